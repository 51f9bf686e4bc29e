// Opens one shared library, optionally from the directory registered for
// its library type, finds entry points by name and keeps the last error.
// Libraries are never unloaded: addresses taken from them stay valid.
#ifndef LX_PLATFORM_DLLACCES_H
#define LX_PLATFORM_DLLACCES_H

#include <stddef.h>
#include <stdint.h>

// When nonzero, every successful open prints the address of the library's
// "VKACreateInstance". Visible to loaded libraries by this exact name.
extern "C" __attribute__((visibility("default"))) int32_t g_bReportVKACreateInstancePointer;

class DLLAccess {
public:
    // Room CreateName needs beyond the length of the long name.
    static const uint32_t EXTRA_BUF_LEN = 32;

    // Error codes kept in m_nError.
    enum {
        DLL_OK = 0,
        DLL_OPEN_ERROR = 1,    // open or close
        DLL_SYMBOL_ERROR = 2,
    };

    DLLAccess();
    DLLAccess(const char* name, uint16_t type);
    ~DLLAccess();
    DLLAccess(const DLLAccess&) = delete;
    DLLAccess& operator=(const DLLAccess&) = delete;

    // Opens name, inside the registered directory of type when type is
    // nonzero and one is registered. Hands the registry's paths to the
    // library's "SetDLLAccessPath" if it has one. 0 on success, else 1.
    int32_t open(const char* name, uint16_t type = 0);
    // Forgets the library (it stays loaded). 0, or 1 when none was open.
    int32_t close();
    // The entry address, or null.
    void* getSymbol(const char* symbolName);

    // Writes "long.so.major.minor" into buffer when length (the buffer's
    // size) is at least the length of longName + EXTRA_BUF_LEN; returns the
    // characters written and stores them in length. Otherwise leaves the
    // buffer empty, sets length to 0 and returns the size required.
    static uint32_t CreateName(const char* shortName, const char* longName, char* buffer,
                               uint32_t& length);
    static uint32_t CreateName(const char* shortName, const char* longName, char* buffer,
                               uint32_t& length, uint32_t major, uint32_t minor);

    int32_t GetError() const { return m_nError; }
    // "DLL already open", "DLL not loaded", the loader's text, or "".
    const char* GetErrorText() const { return m_pszError; }
    const char* GetDLLName() const { return m_pszDllName; }
    // The version text found along the library search path, or null.
    const char* GetVersion() const { return m_pszVersion; }

private:
    void setErrorString(const char* text);
    void setDLLName(const char* text);
    void setVersion(const char* text);
    // Looks for path under each directory of LD_LIBRARY_PATH, /usr/lib and
    // /lib, and keeps the version numbers at the end of its resolved name.
    void findVersion(const char* path);
    // Resolves entry/path, entry being the first entryLength characters of
    // a search list item (a link target is taken relative to entry), and
    // keeps the version of the result; false when there is no such file.
    bool versionFromEntry(const char* entry, size_t entryLength, const char* path);

    void* m_pHandle;
    int32_t m_nError;
    char* m_pszError;
    int32_t m_bOpen;
    char* m_pszDllName;
    char* m_pszVersion;
};

#endif
