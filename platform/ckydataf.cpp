/*
 * Default bodies for CKyDataFile's optional operations: Construct always yields a CUnixFile, and
 * the other defaults do nothing, returning 0 or LXR_NOT_IMPLEMENTED.
 */
#include "platform/ckydataf.h"

#include <new>

#include "platform/cunixf.h"

CKyDataFile* CKyDataFile::Construct(uint32_t) {
    // With nothrow, a failed allocation returns null instead of throwing.
    return new (std::nothrow) CUnixFile();
}

int32_t CKyDataFile::GetTemporaryFileName(const char*, char*) {
    return 0;
}

LXRESULT CKyDataFile::OpenShared(const char* path, uint16_t flags, uint16_t, int32_t reserved) {
    return Open(path, flags, reserved);
}

uint32_t CKyDataFile::GetSize() {
    return 0;
}

LXRESULT CKyDataFile::ReadToBuffer(uint32_t, IVKABuffer**) {
    return LXR_NOT_IMPLEMENTED;
}

int32_t CKyDataFile::set_buffered_read(char) {
    return 0;
}

int32_t CKyDataFile::set_buffered_write(char) {
    return 0;
}
