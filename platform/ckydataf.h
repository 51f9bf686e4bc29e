// The abstract, unbuffered data file the rest of the system programs
// against; Construct hands out the platform's implementation.
#ifndef LX_PLATFORM_CKYDATAF_H
#define LX_PLATFORM_CKYDATAF_H

#include <stdint.h>

#include "com/lxresult.h"

class IVKABuffer;

class CKyDataFile {
public:
    // The kind selector is accepted for every platform and ignored here.
    static CKyDataFile* Construct(uint32_t kind);

    CKyDataFile() : m_lLastError(0) {}
    virtual ~CKyDataFile() {}
    CKyDataFile(const CKyDataFile&) = delete;
    CKyDataFile& operator=(const CKyDataFile&) = delete;

    // 0, an errno value of the failing call, or (for Delete) a result code.
    virtual int32_t GetLastError() { return m_lLastError; }
    virtual int32_t GetTemporaryFileName(const char* prefix, char* buffer);
    virtual LXRESULT Create(const char* path, uint16_t mode, int32_t reserved) = 0;
    virtual LXRESULT Open(const char* path, uint16_t flags, int32_t reserved) = 0;
    virtual LXRESULT OpenShared(const char* path, uint16_t flags, uint16_t share,
                                int32_t reserved);
    virtual LXRESULT Close() = 0;
    virtual uint32_t GetSize();
    virtual LXRESULT Seek(uint32_t offset, uint16_t origin) = 0;
    virtual int32_t Tell() = 0;
    virtual int32_t Read(void* buffer, uint32_t count) = 0;
    virtual LXRESULT ReadToBuffer(uint32_t count, IVKABuffer** buffer);
    virtual int32_t Write(const void* buffer, uint32_t count) = 0;
    virtual LXRESULT Rewind() = 0;
    // All I/O is unbuffered; these change nothing.
    virtual int32_t set_buffered_read(char on);
    virtual int32_t set_buffered_write(char on);
    virtual int32_t GetFd() = 0;
    virtual LXRESULT Delete(const char* path) = 0;

protected:
    int32_t m_lLastError;
};

#endif
