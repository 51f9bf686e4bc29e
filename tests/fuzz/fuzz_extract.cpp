// libFuzzer target: an archive read from memory, as the installer reads its
// payload, first in verify mode and then extracted into a scratch directory.
// Besides the sanitizers' checks it stops on two broken promises: verify
// and extraction into an empty directory disagree, or something was
// created outside the destination.
#include <dirent.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "archive/qvztar.h"
#include "com/lxbuffer.h"

namespace {

class MemSource final : public IVKAFileObject {
public:
    MemSource(const uint8_t* data, size_t size) : m_pData(data), m_ulLeft(size) {}

    LXRESULT QueryInterface(const _GUID&, void** out) override {
        *out = nullptr;
        return LXR_NO_INTERFACE;
    }
    uint32_t AddRef() override { return uint32_t(++m_lRefs); }
    uint32_t Release() override { return uint32_t(--m_lRefs); }
    LXRESULT Init(uint32_t, IVKAFileResponse* response) override {
        m_pResponse = response;
        response->InitDone(LXR_OK);
        return LXR_OK;
    }
    LXRESULT GetFilename(const char*&) override { return LXR_UNEXPECTED; }
    LXRESULT Close() override {
        m_pResponse = nullptr;
        return LXR_OK;
    }
    LXRESULT Read(uint32_t count) override {
        size_t n = count < m_ulLeft ? count : m_ulLeft;
        if (n == 0) {
            m_pResponse->ReadDone(LXR_END_OF_DATA, nullptr);
            return LXR_END_OF_DATA;
        }
        CLXBuffer* buffer = new CLXBuffer;
        buffer->AddRef();
        buffer->Set(m_pData, uint32_t(n));
        m_pData += n;
        m_ulLeft -= n;
        LXRESULT result = m_pResponse->ReadDone(LXR_OK, buffer);
        buffer->Release();
        return result;
    }
    LXRESULT Write(IVKABuffer*) override { return LXR_UNEXPECTED; }
    LXRESULT Seek(uint32_t, int32_t) override { return LXR_UNEXPECTED; }
    LXRESULT Advise(uint32_t) override { return LXR_UNEXPECTED; }

private:
    const uint8_t* m_pData;
    size_t m_ulLeft;
    int32_t m_lRefs = 1;
    IVKAFileResponse* m_pResponse = nullptr;
};

class Response final : public IQVFileDeArchiveResponse {
public:
    LXRESULT QueryInterface(const _GUID&, void** out) override {
        *out = nullptr;
        return LXR_NO_INTERFACE;
    }
    uint32_t AddRef() override { return uint32_t(++m_lRefs); }
    uint32_t Release() override { return uint32_t(--m_lRefs); }
    LXRESULT DeArchiveOpaqueDone(LXRESULT, IVKABuffer*) override { return LXR_OK; }
    LXRESULT DeArchiveDone(LXRESULT status) override {
        m_lResult = status;
        return LXR_OK;
    }
    LXRESULT DeArchiveWarning(LXRESULT) override { return LXR_OK; }
    LXRESULT DeArchiveSize(uint32_t) override { return LXR_OK; }

    LXRESULT m_lResult = LXR_OK;

private:
    int32_t m_lRefs = 1;
};

LXRESULT Run(const uint8_t* data, size_t size, const std::string& dest, bool verify) {
    MemSource source(data, size);
    Response response;
    CQVZTarFile* archive = new CQVZTarFile;
    archive->AddRef();
    archive->SetVerifyOnly(verify);
    archive->DeArchive(&source, dest.c_str(), &response);
    archive->Release();
    return response.m_lResult;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Entries of dir other than "." and "..".
int CountEntries(const char* dir) {
    DIR* d = opendir(dir);
    int count = 0;
    while (struct dirent* e = d ? readdir(d) : nullptr)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++count;
    if (d) closedir(d);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static char root[] = "/tmp/qzt-fuzz-XXXXXX";
    static const bool made = mkdtemp(root) != nullptr;
    if (!made) abort();
    std::string dest = std::string(root) + "/dest";
    mkdir(dest.c_str(), 0755);
    LXRESULT verified = Run(data, size, dest, true);
    if (CountEntries(dest.c_str()) != 0) abort();
    LXRESULT extracted = Run(data, size, dest, false);
    if (verified != extracted) abort();
    if (CountEntries(root) != 1) abort();
    nftw(dest.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
