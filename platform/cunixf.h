// CKyDataFile over one POSIX file descriptor: every operation is one
// system call, with no buffering, retry or looping over short transfers.
#ifndef LX_PLATFORM_CUNIXF_H
#define LX_PLATFORM_CUNIXF_H

#include "platform/ckydataf.h"

class CUnixFile : public CKyDataFile {
public:
    // The descriptor of an object that has never held a file.
    static const int32_t NO_FILE = -1000;

    CUnixFile() : m_fd(NO_FILE) {}
    ~CUnixFile() override;

    int32_t GetTemporaryFileName(const char* prefix, char* buffer) override;
    LXRESULT Create(const char* path, uint16_t mode, int32_t reserved) override;
    // With O_CREAT the file ends up with mode 0644, new or not.
    LXRESULT Open(const char* path, uint16_t flags, int32_t reserved) override;
    LXRESULT Close() override;
    uint32_t GetSize() override;
    // The offset is taken as signed: 0x80000000 and above move backwards.
    LXRESULT Seek(uint32_t offset, uint16_t origin) override;
    int32_t Tell() override;
    int32_t Read(void* buffer, uint32_t count) override;
    int32_t Write(const void* buffer, uint32_t count) override;
    LXRESULT Rewind() override;
    int32_t GetFd() override { return m_fd; }
    // Removes path (not necessarily the file held, which is closed first);
    // a symbolic link is removed itself, never its target.
    LXRESULT Delete(const char* path) override;

private:
    // Descriptor 0 is a real file when standard input was closed.
    bool IsOpen() const { return m_fd >= 0; }
    void CloseHeld();

    int32_t m_fd;
};

#endif
