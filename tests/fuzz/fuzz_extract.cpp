// An archive read from memory through QVMemFile, as the installer reads its
// payload. An input that does not start with ".qzt" is taken as the member
// stream itself (the records as they are inflated) and put into an archive
// with an empty file table, so that mutations reach the member records
// rather than only breaking the zlib stream. The archive is read first in
// verify mode, then extracted into an empty directory,
// then extracted again over the result with two symbolic links planted in
// the destination that point outside it. Besides the sanitizers' checks it
// stops on these broken promises:
//  - verify and extraction into an empty directory disagree;
//  - anything is created outside the destination, or an existing file is
//    changed;
//  - a repeated extraction over existing members succeeds;
//  - a failed run gives no reason;
//  - the size or opaque callback comes twice or after a file was written,
//    or the completion does not come exactly once;
//  - a file descriptor stays open after the run.
#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "archive/qvztar.h"
#include "shell/memfile.h"
#include "tests/archive/ztarfixture.h"
#include "tests/fuzz/fuzzentry.h"

namespace {

// Entries of dir other than "." and "..".
int CountEntries(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    FUZZ_CHECK(d != nullptr);
    int count = 0;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++count;
    closedir(d);
    return count;
}

int CountOpenFds() { return CountEntries("/proc/self/fd"); }

class Response final : public IQVFileDeArchiveResponse {
public:
    explicit Response(const std::string& dest) : m_strDest(dest) {}

    LXRESULT QueryInterface(const _GUID&, void** out) override {
        *out = nullptr;
        return LXR_NO_INTERFACE;
    }
    // Lives on the stack of the run.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    LXRESULT DeArchiveOpaqueDone(LXRESULT, IVKABuffer*) override {
        FUZZ_CHECK(++m_nOpaqueCalls == 1);
        FUZZ_CHECK(CountEntries(m_strDest) == m_nDestEntries);
        return LXR_OK;
    }
    LXRESULT DeArchiveDone(LXRESULT status) override {
        ++m_nDoneCalls;
        m_lResult = status;
        return LXR_OK;
    }
    LXRESULT DeArchiveWarning(LXRESULT) override { return LXR_OK; }
    LXRESULT DeArchiveSize(uint32_t) override {
        FUZZ_CHECK(++m_nSizeCalls == 1);
        FUZZ_CHECK(CountEntries(m_strDest) == m_nDestEntries);
        return LXR_OK;
    }

    std::string m_strDest;
    int m_nDestEntries = 0;  // what the destination held before the run
    int m_nOpaqueCalls = 0;
    int m_nSizeCalls = 0;
    int m_nDoneCalls = 0;
    LXRESULT m_lResult = LXR_OK;
};

LXRESULT Run(const uint8_t* data, size_t size, const std::string& dest, bool verify) {
    QVMemFile* source = new QVMemFile(data, uint32_t(size), nullptr);
    source->AddRef();
    Response response(dest);
    response.m_nDestEntries = CountEntries(dest);
    CQVZTarFile* archive = new CQVZTarFile;
    archive->AddRef();
    archive->SetVerifyOnly(verify);
    static_cast<IQVFileArchive*>(archive)->DeArchive(source, dest.c_str(), &response);
    FUZZ_CHECK(response.m_nDoneCalls == 1);
    if (response.m_lResult != LXR_OK) FUZZ_CHECK(archive->GetFailureReason()[0] != '\0');
    archive->Release();
    source->Release();
    return response.m_lResult;
}

// Every entry below dir: its kind, and a file's contents.
void Snapshot(const std::string& dir, const std::string& rel, std::map<std::string, std::string>* out) {
    DIR* d = opendir(dir.c_str());
    FUZZ_CHECK(d != nullptr);
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        const std::string path = dir + "/" + e->d_name;
        const std::string name = rel + e->d_name;
        struct stat st;
        FUZZ_CHECK(lstat(path.c_str(), &st) == 0);
        if (S_ISDIR(st.st_mode)) {
            (*out)[name + "/"] = "dir";
            Snapshot(path, name + "/", out);
        } else if (S_ISREG(st.st_mode)) {
            std::string content;
            FILE* f = fopen(path.c_str(), "rb");
            FUZZ_CHECK(f != nullptr);
            char block[4096];
            for (size_t got; (got = fread(block, 1, sizeof block, f)) > 0;) content.append(block, got);
            fclose(f);
            (*out)[name] = "file:" + content;
        } else {
            (*out)[name] = "other";
        }
    }
    closedir(d);
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

int FuzzExtract(const uint8_t* input, size_t inputSize) {
    std::string wrapped;
    if (inputSize < 4 || memcmp(input, ".qzt", 4) != 0)
        wrapped = ztartest::ArchiveBytes(ztartest::TableBody({}), "",
                                         ztartest::Deflate(std::string(reinterpret_cast<const char*>(input), inputSize)));
    const uint8_t* data = wrapped.empty() ? input : reinterpret_cast<const uint8_t*>(wrapped.data());
    const size_t size = wrapped.empty() ? inputSize : wrapped.size();
    char rootArea[] = "/tmp/qzt-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(rootArea) != nullptr);
    const std::string root = rootArea;
    const std::string dest = root + "/dest";
    const std::string outside = root + "/outside";
    FUZZ_CHECK(mkdir(dest.c_str(), 0755) == 0 && mkdir(outside.c_str(), 0755) == 0);
    const int fds = CountOpenFds();

    const LXRESULT verified = Run(data, size, dest, true);
    FUZZ_CHECK(CountEntries(dest) == 0);
    const LXRESULT extracted = Run(data, size, dest, false);
    FUZZ_CHECK(verified == extracted);
    FUZZ_CHECK(CountEntries(root) == 2 && CountEntries(outside) == 0);

    std::map<std::string, std::string> before;
    Snapshot(dest, "", &before);
    // Members under ln/ or named lf must not reach outside through them.
    bool planted = true;
    for (const char* name : {"ln", "ln/", "lf", "lf/"}) planted = planted && before.count(name) == 0;
    if (planted) {
        FUZZ_CHECK(symlink(outside.c_str(), (dest + "/ln").c_str()) == 0);
        FUZZ_CHECK(symlink((outside + "/lf").c_str(), (dest + "/lf").c_str()) == 0);
    }
    const LXRESULT again = Run(data, size, dest, false);
    FUZZ_CHECK(CountEntries(outside) == 0);
    std::map<std::string, std::string> after;
    Snapshot(dest, "", &after);
    if (planted) {
        after.erase("ln");
        after.erase("lf");
    }
    FUZZ_CHECK(after == before);
    FUZZ_CHECK(before.empty() || again != LXR_OK);

    FUZZ_CHECK(CountOpenFds() == fds);
    nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
