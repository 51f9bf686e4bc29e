/*
 * Reads the setup configuration file of "key = value" lines into CSetupConfig, and separately
 * picks the product name and version out of the payload's opaque block. Load reads the whole file
 * into a stack buffer and hands it to Parse, which splits it into lines, trims them, drops blank
 * and comment lines and passes each key and value to SetValue. SetValue matches the key against
 * the four known names and keeps a bit mask of keys already seen. Any failure empties the settings
 * and names the file and line. ParseProductLine works on the raw block bytes and stops at the
 * first matching line.
 */
#include "engine/setcfg.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One bit per key, collected in Parse's given mask so that SetValue can refuse a key already seen
// on an earlier line.
enum : uint32_t {
    GIVEN_DESTINATION = 1,
    GIVEN_PRODUCT = 2,
    GIVEN_VERSION = 4,
    GIVEN_REBOOT = 8,
};

// A line feed is not blank, because both parsers split on it before trimming; the carriage return
// of a CRLF line is dropped here.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

CLXString Trimmed(const char* start, const char* end) {
    while (start < end && IsBlank(*start)) ++start;
    while (end > start && IsBlank(end[-1])) --end;
    return CLXString(start, int(end - start));
}

}  // namespace

void CSetupConfig::Clear() {
    m_strDestination.Empty();
    m_strProduct.Empty();
    m_strVersion.Empty();
    m_bReboot = 0;
}

bool CSetupConfig::SetValue(const CLXString& key, const CLXString& value, uint32_t* given, CLXString* problem) {
    struct Key {
        const char* name;
        uint32_t flag;
    };
    static const Key keys[] = {
        {"destination", GIVEN_DESTINATION},
        {"product", GIVEN_PRODUCT},
        {"version", GIVEN_VERSION},
        {"reboot", GIVEN_REBOOT},
    };
    const Key* match = nullptr;
    for (const Key& known : keys)
        if (strcmp(key, known.name) == 0) match = &known;
    if (!match) {
        problem->Format("unknown key \"%s\"", static_cast<const char*>(key));
        return false;
    }
    // This runs before the value check, so a repeated key is reported as given twice even when its
    // value is empty.
    if (*given & match->flag) {
        problem->Format("%s is given twice", match->name);
        return false;
    }
    *given |= match->flag;
    if (value.GetLength() == 0) {
        problem->Format("%s needs a value", match->name);
        return false;
    }
    // The switch is on the flag, so the default case can only be reboot, the one key left.
    switch (match->flag) {
    case GIVEN_DESTINATION:
        if (value[0] != '/') {
            *problem = "destination must be an absolute path";
            return false;
        }
        m_strDestination = value;
        return true;
    case GIVEN_PRODUCT:
        m_strProduct = value;
        return true;
    case GIVEN_VERSION:
        m_strVersion = value;
        return true;
    default:
        if (strcmp(value, "yes") != 0 && strcmp(value, "no") != 0) {
            *problem = "reboot must be yes or no";
            return false;
        }
        m_bReboot = strcmp(value, "yes") == 0 ? 1 : 0;
        return true;
    }
}

bool CSetupConfig::Parse(const char* name, const char* text, size_t length, CLXString* error) {
    Clear();
    uint32_t given = 0;
    const char* end = text + length;
    uint32_t number = 1;
    // number counts lines from 1. at steps past the line feed, or past end on an unterminated last
    // line, which ends the loop. A trailing line feed adds no empty line.
    for (const char* at = text; at < end; ++number) {
        const char* newline = static_cast<const char*>(memchr(at, '\n', size_t(end - at)));
        const char* lineEnd = newline ? newline : end;
        const CLXString line = Trimmed(at, lineEnd);
        at = lineEnd + 1;
        CLXString problem;
        const char* equals = strchr(line, '=');
        // Trimmed copies by length, so an embedded NUL stays in line and strlen stops short of it.
        // This runs before the blank and comment test, so a NUL inside a comment is also an error.
        if (strlen(line) != size_t(line.GetLength()))
            problem = "a NUL byte";
        else if (line.GetLength() == 0 || line[0] == '#')
            continue;
        else if (!equals)
            problem = "expected \"key = value\"";
        else {
            const char* start = line;
            const CLXString key = Trimmed(start, equals);
            CLXString value = Trimmed(equals + 1, start + line.GetLength());
            const int n = value.GetLength();
            // Only a value with a quote at each end loses them: "a b" in quotes becomes a b, while
            // a lone quote (n = 1) stays.
            if (n >= 2 && value[0] == '"' && value[n - 1] == '"') value = value.Mid(1, n - 2);
            if (key.GetLength() == 0)
                problem = "expected \"key = value\"";
            else
                SetValue(key, value, &given, &problem);
        }
        if (problem.GetLength() > 0) {
            error->Format("%s:%u: %s", name, number, static_cast<const char*>(problem));
            // Settings from earlier good lines are dropped too.
            Clear();
            return false;
        }
    }
    return true;
}

bool CSetupConfig::Load(const char* path, CLXString* error) {
    Clear();
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    const char* problem = nullptr;
    if (fd < 0 || fstat(fd, &st) != 0)
        problem = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = "not a regular file";
    // The extra byte tells an oversized file apart. A file of exactly 65536 bytes reads in full,
    // while a 65537th byte makes done exceed MAX_FILE_BYTES.
    char text[MAX_FILE_BYTES + 1];
    size_t done = 0;
    while (!problem) {
        const ssize_t got = read(fd, text + done, sizeof text - done);
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) problem = strerror(errno);
        if (got <= 0) break;
        done += size_t(got);
        if (done > MAX_FILE_BYTES) problem = "too large for a configuration file";
    }
    if (fd >= 0) close(fd);
    // The path starts the messages, e.g. "/etc/x.cfg:3: reboot must be yes or no".
    if (!problem) return Parse(path, text, done, error);
    error->Format("%s: %s", path, problem);
    return false;
}

bool ParseProductLine(const unsigned char* data, uint32_t length, CLXString* name, CLXString* version) {
    name->Empty();
    version->Empty();
    if (!data) return false;
    const char* text = reinterpret_cast<const char*>(data);
    const void* nul = memchr(text, '\0', length);
    const char* end = nul ? static_cast<const char*>(nul) : text + length;
    static const char KEYWORD[] = "PRODUCT";
    const size_t keywordLength = sizeof KEYWORD - 1;
    for (const char* at = text; at < end;) {
        const char* newline = static_cast<const char*>(memchr(at, '\n', size_t(end - at)));
        const char* lineEnd = newline ? newline : end;
        // The keyword must be followed by a blank and something more on the line, so "PRODUCTS x"
        // and a bare "PRODUCT" are skipped.
        if (size_t(lineEnd - at) > keywordLength && memcmp(at, KEYWORD, keywordLength) == 0 &&
            IsBlank(at[keywordLength])) {
            const char* field = at + keywordLength;
            const char* bar = static_cast<const char*>(memchr(field, '|', size_t(lineEnd - field)));
            *name = Trimmed(field, bar ? bar : lineEnd);
            if (bar) {
                const char* next = static_cast<const char*>(memchr(bar + 1, '|', size_t(lineEnd - bar - 1)));
                *version = Trimmed(bar + 1, next ? next : lineEnd);
            }
            // Only the first PRODUCT line counts: if its name is empty, later lines are not tried.
            return name->GetLength() > 0;
        }
        at = lineEnd + 1;
    }
    return false;
}
