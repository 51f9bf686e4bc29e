/*
 * DLLAccess wraps dlopen and dlsym around one current library. open prefixes the name with the
 * directory registered for its type, loads it, records name and version, and hands the registry to
 * the library; close only clears the open flag and name. Error text, name and version are heap
 * copies owned by the object and freed in the destructor.
 */
#include "platform/dllacces.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/lxstring.h"
#include "platform/dllpath.h"

int32_t g_bReportVKACreateInstancePointer = 0;

namespace {

// Sizes of the path and version work areas, terminator included.
const size_t PATH_AREA = 1024;
const size_t VERSION_AREA = 20;

// The old copy is freed only after the new one exists, so a null text or failed strdup leaves the
// field unchanged.
void ReplaceCopy(char*& field, const char* text) {
    if (!text) return;
    char* copy = strdup(text);
    if (!copy) return;
    free(field);
    field = copy;
}

// The loader's message for the failure just seen; never null.
const char* LoaderError() {
    const char* text = dlerror();
    return text ? text : "unknown loader error";
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Joins entry, "/" and rest into area; false when it does not fit.
bool JoinPath(char (&area)[PATH_AREA], const char* entry, size_t entryLength, const char* rest) {
    // %.*s limits entry to entryLength characters because entry runs on past its separator.
    // snprintf returns the untruncated length, so a result of sizeof area or more means the text
    // was cut.
    int written = snprintf(area, sizeof area, "%.*s/%s", static_cast<int>(entryLength), entry, rest);
    return written >= 0 && static_cast<size_t>(written) < sizeof area;
}

}  // namespace

// m_pszError stays null until the first setErrorString, so GetErrorText can return null.
DLLAccess::DLLAccess()
    : m_pHandle(nullptr),
      m_nError(DLL_OK),
      m_pszError(nullptr),
      m_bOpen(0),
      m_pszDllName(nullptr),
      m_pszVersion(nullptr) {}

// The open result is dropped; check GetError afterwards.
DLLAccess::DLLAccess(const char* name, uint16_t type) : DLLAccess() {
    open(name, type);
}

DLLAccess::~DLLAccess() {
    if (m_bOpen) close();
    free(m_pszError);
    free(m_pszDllName);
    free(m_pszVersion);
}

int32_t DLLAccess::open(const char* name, uint16_t type) {
    if (m_bOpen) {
        m_nError = DLL_OPEN_ERROR;
        setErrorString("DLL already open");
        return DLL_OPEN_ERROR;
    }
    // A null name sets the code but leaves the previous error text.
    if (!name) {
        m_nError = DLL_OPEN_ERROR;
        return DLL_OPEN_ERROR;
    }
    CLXString path;
    // The registered text is used as a prefix directly; no '/' is inserted before name.
    if (type != 0) path = GetDLLAccessPath()->GetPath(type);
    path += name;

    void* handle = dlopen(path, RTLD_LAZY);
    if (!handle) {
        m_nError = DLL_OPEN_ERROR;
        setErrorString(LoaderError());
        return DLL_OPEN_ERROR;
    }
    m_pHandle = handle;
    m_nError = DLL_OK;
    m_bOpen = 1;
    setErrorString("");
    setDLLName(path);
    // A version found for an earlier library says nothing about this one.
    free(m_pszVersion);
    m_pszVersion = nullptr;
    findVersion(path);

    // When the symbol is absent, getSymbol stores the loader's message, which remains as the error
    // text of this successful open.
    if (void* receiver = getSymbol("SetDLLAccessPath"))
        GetDLLAccessPath()->PassDLLAccessPath(reinterpret_cast<PFNSETDLLACCESSPATH>(receiver));
    if (g_bReportVKACreateInstancePointer) {
        printf("    Entry Point %s %p\n", name, getSymbol("VKACreateInstance"));
        fflush(stdout);
    }
    // Missing optional entry points are not a failure of the open.
    m_nError = DLL_OK;
    return DLL_OK;
}

int32_t DLLAccess::close() {
    if (!m_bOpen) {
        m_nError = DLL_OPEN_ERROR;
        setErrorString("DLL not loaded");
        return DLL_OPEN_ERROR;
    }
    // The handle is kept loaded on purpose; see the class comment.
    m_nError = DLL_OK;
    // m_pHandle and m_pszVersion are kept; a later successful open replaces both.
    m_bOpen = 0;
    setErrorString("");
    setDLLName("");
    return DLL_OK;
}

void* DLLAccess::getSymbol(const char* symbolName) {
    if (!m_bOpen) {
        m_nError = DLL_SYMBOL_ERROR;
        setErrorString("DLL not loaded");
        return nullptr;
    }
    // Clears any stale message so the one read after dlsym belongs to this lookup.
    dlerror();
    void* address = symbolName ? dlsym(m_pHandle, symbolName) : nullptr;
    if (!address) {
        m_nError = DLL_SYMBOL_ERROR;
        setErrorString(LoaderError());
    }
    return address;
}

uint32_t DLLAccess::CreateName(const char* shortName, const char* longName, char* buffer,
                               uint32_t& length) {
    return CreateName(shortName, longName, buffer, length, 6, 0);
}

uint32_t DLLAccess::CreateName(const char*, const char* longName, char* buffer, uint32_t& length,
                               uint32_t major, uint32_t minor) {
    if (!longName) longName = "";
    // Example: "libfoo" needs 38 although "libfoo.so.6.0" is 13 characters; ".so.", "." and two
    // ten-digit numbers plus the terminator take at most 26, so snprintf below never truncates.
    const uint32_t required = static_cast<uint32_t>(strlen(longName)) + EXTRA_BUF_LEN;
    if (!buffer || length < required) {
        if (buffer && length > 0) buffer[0] = '\0';
        length = 0;
        return required;
    }
    int written = snprintf(buffer, length, "%s.so.%u.%u", longName, major, minor);
    length = static_cast<uint32_t>(written);
    return length;
}

void DLLAccess::setErrorString(const char* text) {
    ReplaceCopy(m_pszError, text);
}

void DLLAccess::setDLLName(const char* text) {
    ReplaceCopy(m_pszDllName, text);
}

void DLLAccess::setVersion(const char* text) {
    ReplaceCopy(m_pszVersion, text);
}

void DLLAccess::findVersion(const char* path) {
    // Both separators are accepted: ":" is the usual one on this platform.
    const char* const separators = ":;";
    CLXString list;
    if (const char* ldPath = getenv("LD_LIBRARY_PATH")) {
        list = ldPath;
        // The ';' keeps the default directories a separate item whichever separator
        // LD_LIBRARY_PATH uses.
        list += ';';
    }
    list += "/usr/lib;/lib";
    // The first item under which the file exists decides, even if its version is too long to keep;
    // empty items such as "::" are skipped.
    for (const char* entry = list; *entry;) {
        const size_t length = strcspn(entry, separators);
        if (length > 0 && versionFromEntry(entry, length, path)) return;
        entry += length;
        if (*entry) ++entry;
    }
}

bool DLLAccess::versionFromEntry(const char* entry, size_t entryLength, const char* path) {
    char candidate[PATH_AREA];
    if (!JoinPath(candidate, entry, entryLength, path)) return false;
    struct stat st;
    // lstat so a symbolic link is seen as a link rather than followed.
    if (lstat(candidate, &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_AREA];
        ssize_t got = readlink(candidate, target, sizeof target - 1);
        if (got < 0) return false;
        target[got] = '\0';
        if (!JoinPath(candidate, entry, entryLength, target)) return false;
    }
    char resolved[PATH_MAX];
    if (!realpath(candidate, resolved)) return false;

    // The version is what follows the last letter, less its separator.
    const char* end = resolved + strlen(resolved);
    // Example: "/usr/lib/libfoo.so.1.2.3" backs up to ".1.2.3" after the letter o, and the step
    // below drops the dot, giving "1.2.3"; a name ending in a letter gives an empty version.
    const char* run = end;
    while (run > resolved && !IsLetter(run[-1])) --run;
    if (run < end) ++run;
    const size_t versionLength = static_cast<size_t>(end - run);
    // A version too long for its area is not a version number; keep none.
    if (versionLength < VERSION_AREA) setVersion(run);
    return true;
}
