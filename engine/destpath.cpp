/*
 * Picks and checks the directory an installation goes into. An explicit or configured path is only
 * normalized. The default is built from the product name under "/opt/" or under the home's
 * ".local/opt/", then normalized the same way. Every path this file returns has passed
 * NormalizeDestination, so it is absolute, has no "." or ".." component, no repeated or trailing
 * slash, and is not "/".
 */
#include "engine/destpath.h"

#include <limits.h>
#include <string.h>

namespace {

const size_t MAX_NAME_BYTES = 255;

}  // namespace

bool IsSafeProductName(const char* name) {
    if (!name || !*name || strlen(name) > MAX_NAME_BYTES) return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    for (const char* at = name; *at; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        // Bytes 0x80 and above pass, so names in a multibyte encoding are accepted; only "/",
        // control bytes and DEL are refused.
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

bool NormalizeDestination(const char* path, CLXString* normalized, CLXString* error) {
    if (!path || path[0] != '/') {
        error->Format("the destination \"%s\" is not an absolute path", path ? path : "");
        return false;
    }
    CLXString result;
    for (const char* at = path; *at;) {
        while (*at == '/') ++at;
        const char* end = strchr(at, '/');
        if (!end) end = at + strlen(at);
        const size_t length = size_t(end - at);
        // Reached only when the slashes run to the end of the string, as with a trailing "/".
        if (length == 0) break;
        if ((length == 1 && at[0] == '.') || (length == 2 && at[0] == '.' && at[1] == '.')) {
            error->Format("the destination \"%s\" has a \".\" or \"..\" component", path);
            return false;
        }
        result += '/';
        result += CLXString(at, int(length));
        at = end;
    }
    if (result.GetLength() == 0) {
        *error = "the destination cannot be the root directory";
        return false;
    }
    if (result.GetLength() >= PATH_MAX - 64) {
        *error = "the destination path is too long";
        return false;
    }
    *normalized = result;
    return true;
}

bool ChooseDestination(const DestinationChoice& choice, CLXString* destination, CLXString* error) {
    // An empty given string counts as not given and falls through to the configured destination,
    // then to the default.
    if (choice.given && *choice.given) return NormalizeDestination(choice.given, destination, error);
    if (choice.configured && *choice.configured) return NormalizeDestination(choice.configured, destination, error);
    if (!choice.product || !*choice.product) {
        *error = "no destination given and no product name to choose one; use -dest DIR";
        return false;
    }
    if (!IsSafeProductName(choice.product)) {
        error->Format("the product name \"%s\" cannot be a directory name; use -dest DIR", choice.product);
        return false;
    }
    CLXString path;
    // Root always gets "/opt/<product>"; the home directory is consulted only for other users.
    if (choice.root) {
        path = "/opt/";
    } else {
        if (!choice.home || choice.home[0] != '/') {
            *error = "no home directory to install into; use -dest DIR";
            return false;
        }
        path = choice.home;
        path += "/.local/opt/";
    }
    path += choice.product;
    return NormalizeDestination(path, destination, error);
}
