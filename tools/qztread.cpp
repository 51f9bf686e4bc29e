/*
 * Runs list, verify and extract through the archive engine. QztReadArchive opens the file, finds
 * the archive region, either a whole bare archive or an installer's tail, and hands it to
 * RunEngine, which connects a CQVZTarFile, a CQztFileSource serving that region, and a
 * CQztResponse collecting the outcome. Listing stops the engine as soon as the member count
 * arrives and then prints the table; list and verify run the engine in verify-only mode, so only
 * extract writes members. Each path returns 0 for success or 1 after one line on standard error.
 */
#include "tools/qztread.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <new>

#include "archive/qvztar.h"
#include "com/guids.h"
#include "com/lxbuffer.h"
#include "tools/qztpack.h"

namespace {

// The IUnknown part of qzt's objects of one interface: they answer
// IID_IUnknown and iid with their Interface face, start with a count of 0
// and destroy themselves when it falls back to 0.
template <class Interface, const _GUID& iid>
class CQztObject : public Interface {
public:
    // On success the caller receives an added reference; any other interface is refused with *out
    // null.
    LXRESULT QueryInterface(const _GUID& asked, void** out) override {
        if (asked == IID_IUnknown || asked == iid) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return LXR_OK;
        }
        *out = nullptr;
        return LXR_NO_INTERFACE;
    }
    uint32_t AddRef() override { return uint32_t(++m_lRefCount); }
    uint32_t Release() override {
        // The object deletes itself when the count reaches 0 or below, so a Release right after
        // construction, at count 0, drops it to -1 and also deletes it.
        if (--m_lRefCount > 0) return uint32_t(m_lRefCount);
        delete this;
        return 0;
    }

protected:
    // Protected so the objects are destroyed only through Release.
    virtual ~CQztObject() = default;

private:
    int32_t m_lRefCount = 0;
};

// A region of an open file as a file object: reads are served at the size
// asked for, and the end of the region is reported as LXR_END_OF_DATA.
class CQztFileSource final : public CQztObject<IVKAFileObject, IID_IVKAFileObject> {
public:
    CQztFileSource(FILE* file, uint64_t length) : m_pFile(file), m_ullLeft(length) {}

    LXRESULT Init(uint32_t accessFlags, IVKAFileResponse* response) override {
        // Refused unless the lowest bit of accessFlags is set; a response is kept with a reference
        // until Close, and InitDone is reported at once.
        if (!(accessFlags & 1)) return LXR_UNEXPECTED;
        m_pResponse = response;
        if (!response) return LXR_OK;
        response->AddRef();
        return response->InitDone(LXR_OK);
    }
    LXRESULT GetFilename(const char*&) override { return LXR_UNEXPECTED; }
    LXRESULT Close() override {
        if (!m_pResponse) return LXR_OK;
        m_pResponse->CloseDone(LXR_OK);
        m_pResponse->Release();
        m_pResponse = nullptr;
        return LXR_OK;
    }
    LXRESULT Read(uint32_t count) override {
        // The request is cut to what is left of the region: with 1200 bytes left, requests of 512
        // give 512, 512 and 176 bytes, and the next one delivers LXR_END_OF_DATA.
        if (count > m_ullLeft) count = uint32_t(m_ullLeft);
        if (count == 0) return Deliver(LXR_END_OF_DATA, nullptr);
        CLXBuffer* buffer = new (std::nothrow) CLXBuffer;
        if (!buffer) return LXR_OUT_OF_MEMORY;
        buffer->AddRef();
        LXRESULT result = buffer->SetSize(count);
        if (result == LXR_OK) {
            // Reads from the stream's current position, which QztReadArchive has set to the
            // region's start; no seeks happen here.
            size_t got = fread(buffer->GetBuffer(), 1, count, m_pFile);
            if (got < count) {
                // The file changed under us or cannot be read.
                m_nReadError = ferror(m_pFile) ? errno : EIO;
                result = Deliver(LXR_INVALID_FILE, nullptr);
            } else {
                m_ullLeft -= count;
                result = Deliver(LXR_OK, buffer);
            }
        }
        // This reference is dropped after ReadDone, so a response that keeps the buffer must add
        // its own.
        buffer->Release();
        return result;
    }
    LXRESULT Write(IVKABuffer*) override { return LXR_UNEXPECTED; }
    LXRESULT Seek(uint32_t, int32_t) override { return LXR_UNEXPECTED; }
    LXRESULT Advise(uint32_t) override { return LXR_UNEXPECTED; }

    int ReadError() const { return m_nReadError; }

private:
    ~CQztFileSource() override = default;

    LXRESULT Deliver(LXRESULT status, IVKABuffer* buffer) {
        LXRESULT result = m_pResponse ? m_pResponse->ReadDone(status, buffer) : LXR_OK;
        // A non-OK status is returned whatever the response answers; otherwise the response's own
        // result is returned.
        return status != LXR_OK ? status : result;
    }

    IVKAFileResponse* m_pResponse = nullptr;
    FILE* m_pFile;
    uint64_t m_ullLeft;
    int m_nReadError = 0;
};

// Stops a listing once the file table has been read.
class CQztResponse final : public CQztObject<IQVFileDeArchiveResponse, IID_IQVFileDeArchiveResponse> {
public:
    explicit CQztResponse(bool stopAfterTable) : m_bStopAfterTable(stopAfterTable) {}

    LXRESULT DeArchiveOpaqueDone(LXRESULT, IVKABuffer*) override { return LXR_OK; }
    LXRESULT DeArchiveDone(LXRESULT status) override {
        // Only the final status is kept; warnings and the opaque block are accepted and ignored.
        m_lResult = status;
        return LXR_OK;
    }
    LXRESULT DeArchiveWarning(LXRESULT) override { return LXR_OK; }
    // In list mode the first member count ends the run with LXR_ABORT, and TableRead records that
    // the table was reached.
    LXRESULT DeArchiveSize(uint32_t) override {
        if (!m_bStopAfterTable) return LXR_OK;
        m_bTableRead = true;
        return LXR_ABORT;
    }

    LXRESULT Result() const { return m_lResult; }
    bool TableRead() const { return m_bTableRead; }

private:
    ~CQztResponse() override = default;

    bool m_bStopAfterTable;
    bool m_bTableRead = false;
    // Stays LXR_FAIL if the engine never reports completion, so that case counts as a failure.
    LXRESULT m_lResult = LXR_FAIL;
};

const char* DescribeResult(LXRESULT result) {
    switch (result) {
    case LXR_INVALID_FILE: return "not a valid archive";
    case LXR_WRITE_FAILED: return "cannot write a member";
    case LXR_OUT_OF_MEMORY: return "out of memory";
    case LXR_CANCELLED: return "cancelled";
    default: return "cannot read the archive";
    }
}

// Where the payload lies in the file: a bare archive is the whole file,
// an installer's payload its tail.
bool LocatePayload(FILE* file, const char* path, uint64_t* offset, uint64_t* length) {
    struct stat st;
    // Only a regular file has a size and positions the payload lookup can rely on.
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "qzt: %s: not a regular file\n", path);
        return false;
    }
    return QztLocatePayload(file, path, uint64_t(st.st_size), offset, length);
}

void ReportFailure(const char* path, CQVZTarFile* archive, LXRESULT result, int readError) {
    const char* member = archive->GetFailedMember();
    const char* reason = archive->GetFailureReason();
    // The most specific message wins: member with reason, then the reason alone, then the source's
    // read error, then a phrase for the result code.
    if (*member)
        fprintf(stderr, "qzt: %s: member %s: %s\n", path, member, reason);
    else if (*reason)
        fprintf(stderr, "qzt: %s: %s\n", path, reason);
    else if (readError)
        fprintf(stderr, "qzt: %s: read error: %s\n", path, strerror(readError));
    else
        fprintf(stderr, "qzt: %s: %s\n", path, DescribeResult(result));
}

int RunEngine(const char* path, FILE* file, uint64_t length, QztReadMode mode, const char* destDir) {
    CQVZTarFile* archive = new (std::nothrow) CQVZTarFile;
    CQztFileSource* source = new (std::nothrow) CQztFileSource(file, length);
    CQztResponse* response = new (std::nothrow) CQztResponse(mode == QZT_READ_LIST);
    int status = 1;
    // On a partial allocation failure the archive, never referenced, is deleted directly, while
    // the others are released at count 0, which deletes them.
    if (!archive || !source || !response) {
        fprintf(stderr, "qzt: %s: out of memory\n", path);
        delete archive;
        if (source) source->Release();
        if (response) response->Release();
        return 1;
    }
    archive->AddRef();
    source->AddRef();
    response->AddRef();
    // List and verify read the whole archive without writing; "." is passed as the directory when
    // nothing is written.
    archive->SetVerifyOnly(mode != QZT_READ_EXTRACT);
    archive->DeArchive(source, mode == QZT_READ_EXTRACT ? destDir : ".", response);
    LXRESULT result = response->Result();
    // In list mode the abort leaves result other than LXR_OK, so the table check must come first.
    if (mode == QZT_READ_LIST && response->TableRead()) {
        archive->DumpHeaderText();
        status = 0;
    } else if (result == LXR_OK) {
        if (mode == QZT_READ_VERIFY) printf("%s: valid\n", path);
        status = 0;
    } else {
        ReportFailure(path, archive, result, source->ReadError());
    }
    archive->Release();
    source->Release();
    response->Release();
    return status;
}

}  // namespace

int QztReadArchive(const char* path, QztReadMode mode, const char* destDir) {
    FILE* file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "qzt: %s: %s\n", path, strerror(errno));
        return 1;
    }
    // The engine asks for 512 bytes at a time; larger reads underneath
    // save most of the system calls.
    setvbuf(file, nullptr, _IOFBF, 1 << 16);
    uint64_t offset = 0;
    uint64_t length = 0;
    int status = 1;
    if (LocatePayload(file, path, &offset, &length)) {
        // The payload lookup leaves the position wherever its reads ended, so the region's start
        // is sought again.
        if (fseeko(file, off_t(offset), SEEK_SET) == 0)
            status = RunEngine(path, file, length, mode, destDir);
        else
            fprintf(stderr, "qzt: %s: %s\n", path, strerror(errno));
    }
    fclose(file);
    return status;
}
