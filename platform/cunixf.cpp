/*
 * CUnixFile keeps one descriptor in m_fd: NO_FILE before any file is held, -1 after one is closed,
 * and IsOpen treats any negative value as closed. Create, Open and Delete first close a held
 * descriptor, so an object holds at most one file. Most calls clear m_lLastError and store errno
 * on failure; Delete stores its result code there instead.
 */
#include "platform/cunixf.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

CUnixFile::~CUnixFile() {
    CloseHeld();
}

void CUnixFile::CloseHeld() {
    if (!IsOpen()) return;
    close(m_fd);
    m_fd = -1;
}

int32_t CUnixFile::GetTemporaryFileName(const char*, char* buffer) {
    if (!buffer) return 0;
    // A bare name could be taken by someone else before the caller creates
    // the file; the name is reserved by creating it empty (mode 0600).
    static const char kTemplate[] = "/tmp/lxtmpXXXXXX";
    static_assert(sizeof kTemplate <= L_tmpnam, "name must fit an L_tmpnam buffer");
    memcpy(buffer, kTemplate, sizeof kTemplate);
    // mkstemp overwrites the six X characters in place and creates the file, so on success buffer
    // holds the reserved name.
    int fd = mkstemp(buffer);
    if (fd < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // Only the name is returned; the empty file stays on disk for the caller to open.
    close(fd);
    return 1;
}

LXRESULT CUnixFile::Create(const char* path, uint16_t mode, int32_t) {
    CloseHeld();
    m_lLastError = 0;
    m_fd = creat(path, mode);
    if (m_fd < 0) {
        m_lLastError = errno;
        return LXR_OPEN_FAILED;
    }
    return LXR_OK;
}

LXRESULT CUnixFile::Open(const char* path, uint16_t flags, int32_t) {
    CloseHeld();
    m_lLastError = 0;
    // The 0600 mode matters only when O_CREAT makes a new file.
    m_fd = open(path, flags, 0600);
    if (m_fd < 0) {
        m_lLastError = errno;
        return LXR_OPEN_FAILED;
    }
    if (flags & O_CREAT) fchmod(m_fd, 0644);
    return LXR_OK;
}

LXRESULT CUnixFile::Close() {
    if (!IsOpen()) return LXR_INVALID_FILE;
    m_lLastError = 0;
    int rc = close(m_fd);
    // The descriptor is gone even when close reports an error.
    m_fd = -1;
    if (rc != 0) {
        m_lLastError = errno;
        return LXR_INVALID_FILE;
    }
    return LXR_OK;
}

uint32_t CUnixFile::GetSize() {
    struct stat st;
    // A closed file and a failed fstat both give 0, like an empty file, without touching
    // m_lLastError.
    if (!IsOpen() || fstat(m_fd, &st) != 0) return 0;
    return static_cast<uint32_t>(st.st_size);
}

LXRESULT CUnixFile::Seek(uint32_t offset, uint16_t origin) {
    if (!IsOpen()) return LXR_INVALID_FILE;
    m_lLastError = 0;
    // Example: offset 0xFFFFFFF6 becomes -10 before widening, so with SEEK_END it lands ten bytes
    // before the end.
    if (lseek(m_fd, static_cast<off_t>(static_cast<int32_t>(offset)), origin) < 0) {
        m_lLastError = errno;
        return LXR_INVALID_FILE;
    }
    return LXR_OK;
}

int32_t CUnixFile::Tell() {
    if (!IsOpen()) return -1;
    m_lLastError = 0;
    off_t position = lseek(m_fd, 0, SEEK_CUR);
    if (position < 0) {
        m_lLastError = errno;
        return -1;
    }
    return static_cast<int32_t>(position);
}

int32_t CUnixFile::Read(void* buffer, uint32_t count) {
    if (!IsOpen()) return -1;
    m_lLastError = 0;
    ssize_t got = read(m_fd, buffer, count);
    if (got < 0) m_lLastError = errno;
    // A short count comes back as is; 0 means end of file and -1 an error.
    return static_cast<int32_t>(got);
}

int32_t CUnixFile::Write(const void* buffer, uint32_t count) {
    if (!IsOpen()) return -1;
    m_lLastError = 0;
    ssize_t put = write(m_fd, buffer, count);
    if (put < 0) m_lLastError = errno;
    return static_cast<int32_t>(put);
}

LXRESULT CUnixFile::Rewind() {
    return Seek(0, SEEK_SET);
}

LXRESULT CUnixFile::Delete(const char* path) {
    CloseHeld();
    m_lLastError = 0;
    if (unlink(path) == 0) return LXR_OK;
    // EACCES maps to LXR_ACCESS_DENIED and every other errno to LXR_OPEN_FAILED.
    m_lLastError = errno == EACCES ? LXR_ACCESS_DENIED : LXR_OPEN_FAILED;
    return m_lLastError;
}
