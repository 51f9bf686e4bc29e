// A directory named by path, with the platform-independent part of its
// operations: the recursive removal and the constant answers.
#ifndef LX_PLATFORM_XQVDIR_H
#define LX_PLATFORM_XQVDIR_H

#include <stdint.h>

#include "com/lxresult.h"
#include "foundation/lxstring.h"

// Entry kinds reported by FindFirst and FindNext.
enum {
    QVDIR_ENTRY_FILE = 0,  // anything that is not a directory, links included
    QVDIR_ENTRY_DIRECTORY = 1,
    QVDIR_ENTRY_NONE = 2,  // nothing more found
};

class XQVDirectory {
public:
    XQVDirectory() {}
    XQVDirectory(const XQVDirectory&) = delete;
    XQVDirectory& operator=(const XQVDirectory&) = delete;

    const char* GetPath() const { return m_strPath; }

    // A null path is ignored.
    virtual void SetPath(const char* path);
    virtual int32_t SetTempPath(uint32_t kind, const char* name) = 0;
    virtual int32_t Create() = 0;
    virtual int32_t IsValid() = 0;
    // Removes the directory; with recursive set, everything in it first.
    // Symbolic links are removed as links, never entered. 1 when the
    // directory is gone (or never was a directory), else 0.
    virtual int32_t Destroy(int32_t recursive);
    virtual int32_t DeleteFile(const char* path) = 0;
    virtual int32_t SetCurrentDir() = 0;
    virtual int32_t MakeCurrentDir() = 0;
    virtual int32_t IsRemovable();
    virtual int32_t IsWritable();
    virtual int32_t FindFirst(const char* pattern, char* buffer, uint16_t size) = 0;
    virtual int32_t FindNext(char* buffer, uint16_t size) = 0;
    virtual LXRESULT Rename(const char* from, const char* to) = 0;
    virtual int32_t DeleteDirectory() = 0;

protected:
    // Objects are destroyed as the platform class, never through this one.
    ~XQVDirectory() {}

    CLXString m_strPath;
};

#endif
