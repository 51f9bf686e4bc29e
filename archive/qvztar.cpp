#include "archive/qvztar.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "com/guids.h"
#include "com/lxbuffer.h"
#include "platform/qvdir.h"
#include "platform/tempreg.h"
#include "serial/qvinfcod.h"

namespace {

// The four signature bytes; ReadDone compares five bytes against this array, so the terminating
// zero is also matched, against the first byte of the table length H.
const char ZTAR_SIGNATURE[] = ".qzt";
// WriteHeader refuses a table body of this many bytes or more, so the top byte of every H it
// writes is zero and passes the five-byte signature check; for example 0x00FFFFFF is accepted.
const uint32_t ZTAR_MAX_HEADER_BODY = 0x1000000;  // H must stay below 2^24

// Member record fields.
const int REC_NAME = 0, REC_NAME_LEN = 100;
// Byte offsets of the member record fields in the ustar header layout; the numeric fields hold
// octal digits that octal_to_int and to_octal_sp convert.
const int REC_MODE = 100, REC_UID = 108, REC_GID = 116;
const int REC_SIZE = 124, REC_MTIME = 136, REC_CHKSUM = 148;
const int REC_TYPEFLAG = 156, REC_MAGIC = 257, REC_VERSION = 263;
const int REC_UNAME = 265, REC_GNAME = 297, REC_DEVMAJOR = 329, REC_DEVMINOR = 337;
const int REC_PREFIX = 345, REC_PREFIX_LEN = 155;
// One less than the field width, so that a name or prefix copied into a zeroed record always keeps
// a zero byte after it.
const size_t MAX_RECORD_NAME = 99;
const size_t MAX_RECORD_PREFIX = 154;
// ReadObjFromBits takes an entry's name length from a single byte, so no longer name can be listed
// in the table.
const size_t MAX_TABLE_NAME = 255;

// Most significant byte first: the bytes 00 00 01 2C give 300.
uint32_t ReadBE32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Copies a record field up to its first zero byte (at most n bytes).
void CopyField(char* out, const unsigned char* field, size_t n) {
    size_t len = 0;
    while (len < n && field[len]) ++len;
    memcpy(out, field, len);
    out[len] = 0;
}

// The offset <= length test keeps the unsigned subtraction from wrapping when the offset is
// already past the end.
bool HasUnread(IQVObjInStream* stream, uint32_t n) {
    uint32_t length = stream->GetLength();
    uint32_t offset = stream->GetOffset();
    return offset <= length && length - offset >= n;
}

// True when text, split at "/", has a ".." component.
bool HasDotDot(const char* text) {
    const char* p = text;
    while (*p) {
        const char* end = strchr(p, '/');
        size_t len = end ? size_t(end - p) : strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.') return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

// The prefix as "a/b/" with empty and "." components dropped (a leading
// "/" therefore means the destination itself); out holds at least
// strlen(prefix) + 2 bytes.
void NormalizePrefix(const char* prefix, char* out) {
    char* o = out;
    const char* p = prefix;
    while (*p) {
        const char* end = strchr(p, '/');
        size_t len = end ? size_t(end - p) : strlen(p);
        if (len > 0 && !(len == 1 && p[0] == '.')) {
            memcpy(o, p, len);
            o += len;
            *o++ = '/';
        }
        if (!end) break;
        p = end + 1;
    }
    *o = 0;
}

}  // namespace

// Paths of the members seen in verify mode, each marked file or directory:
// an open-addressing hash set that grows with the member count.
struct ZTarPathSet {
    // KIND_NONE is also the answer Find gives for an absent key; a slot is empty when its key
    // pointer is null.
    static const int KIND_NONE = 0, KIND_FILE = 1, KIND_DIR = 2;

    // Parallel arrays of m_ulCapacity slots; each non-null key is a heap copy owned by the set,
    // and since nothing is ever removed, a probe may stop at the first empty slot.
    char** m_ppKeys = nullptr;
    uint8_t* m_pKinds = nullptr;
    uint32_t m_ulCapacity = 0;  // a power of two
    // Occupied slots; Add keeps this at or below half of m_ulCapacity, so every probe sequence
    // meets an empty slot.
    uint32_t m_ulCount = 0;

    ZTarPathSet() = default;
    ZTarPathSet(const ZTarPathSet&) = delete;
    ZTarPathSet& operator=(const ZTarPathSet&) = delete;
    // With capacity zero both arrays are still null, so the loop does not run and the deletes
    // receive null pointers.
    ~ZTarPathSet() {
        for (uint32_t i = 0; i < m_ulCapacity; ++i) delete[] m_ppKeys[i];
        delete[] m_ppKeys;
        delete[] m_pKinds;
    }

    // Mixes each byte in by xor and then a multiply with 32-bit wraparound; an empty key returns
    // the starting value unchanged.
    static uint32_t Hash(const char* key) {
        uint32_t h = 2166136261u;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p)
            h = (h ^ *p) * 16777619u;
        return h;
    }

    // Linear probing from the hash masked to the capacity; returns the key's slot, or else the
    // first empty slot on its path. It needs a non-zero power-of-two capacity with at least one
    // empty slot, otherwise the loop would not end.
    uint32_t Slot(const char* key) const {
        uint32_t mask = m_ulCapacity - 1;
        uint32_t i = Hash(key) & mask;
        while (m_ppKeys[i] && strcmp(m_ppKeys[i], key) != 0) i = (i + 1) & mask;
        return i;
    }

    // Before the first Add no arrays exist, and Slot must not run against them.
    int Find(const char* key) const {
        if (m_ulCapacity == 0) return KIND_NONE;
        uint32_t i = Slot(key);
        return m_ppKeys[i] ? m_pKinds[i] : KIND_NONE;
    }

    // Doubles the table, starting at 64 slots; the new arrays are value-initialised to empty. Key
    // pointers move into the new slots without being copied, and if either allocation fails, the
    // old table is left as it was.
    bool Grow() {
        uint32_t capacity = m_ulCapacity ? m_ulCapacity * 2 : 64;
        char** keys = new (std::nothrow) char*[capacity]();
        uint8_t* kinds = new (std::nothrow) uint8_t[capacity]();
        if (!keys || !kinds) {
            delete[] keys;
            delete[] kinds;
            return false;
        }
        char** oldKeys = m_ppKeys;
        uint8_t* oldKinds = m_pKinds;
        uint32_t oldCapacity = m_ulCapacity;
        m_ppKeys = keys;
        m_pKinds = kinds;
        m_ulCapacity = capacity;
        for (uint32_t i = 0; i < oldCapacity; ++i) {
            if (!oldKeys[i]) continue;
            uint32_t slot = Slot(oldKeys[i]);
            m_ppKeys[slot] = oldKeys[i];
            m_pKinds[slot] = oldKinds[i];
        }
        delete[] oldKeys;
        delete[] oldKinds;
        return true;
    }

    // Adds key unless present; false when memory runs out.
    bool Add(const char* key, int kind) {
        // The test is made before looking the key up: with 64 slots the 32nd key still fits (32 *
        // 2 = 64), the 33rd doubles the table to 128, and an empty table grows on its first Add.
        if ((m_ulCount + 1) * 2 > m_ulCapacity && !Grow()) return false;
        uint32_t i = Slot(key);
        // A duplicate keeps its first kind and still counts as success; CheckVerifyPath calls Find
        // first when the difference matters.
        if (m_ppKeys[i]) return true;
        size_t len = strlen(key);
        char* copy = new (std::nothrow) char[len + 1];
        if (!copy) return false;
        memcpy(copy, key, len + 1);
        m_ppKeys[i] = copy;
        m_pKinds[i] = uint8_t(kind);
        ++m_ulCount;
        return true;
    }
};

// ---------------------------------------------------------------------------
// ZTarFileHeader

ZTarFileHeader::ZTarFileHeader() : m_ulCount(0), m_pEntries(new (std::nothrow) CLXSimpleList) {}

// The constructor's list allocation can fail, which leaves m_pEntries null; each entry is owned by
// the list and is deleted before the list itself.
ZTarFileHeader::~ZTarFileHeader() {
    if (!m_pEntries) return;
    POSITION pos = m_pEntries->GetHeadPosition();
    while (pos) delete static_cast<ZTarFileEntry*>(m_pEntries->GetNext(pos));
    delete m_pEntries;
}

LXRESULT ZTarFileHeader::CreateObject(ZTarFileHeader** out) { return CreateObjectOf(out); }

ZTarFileHeader* ZTarFileHeader::CreateObject() { return CreateObjectOf<ZTarFileHeader>(); }

LXRESULT ZTarFileHeader::CreateInstance(IUnknown* outer, IUnknown** out) {
    return CreateInstanceOf<ZTarFileHeader>(outer, out);
}

LXRESULT ZTarFileHeader::CreateInstance(IUnknown** out) { return CreateInstanceOf<ZTarFileHeader>(nullptr, out); }

LXRESULT ZTarFileHeader::QueryInterface(const _GUID& iid, void** out) {
    return CUnknownIMP::QueryInterface(iid, out);
}

uint32_t ZTarFileHeader::AddRef() { return CUnknownIMP::AddRef(); }

uint32_t ZTarFileHeader::Release() { return CUnknownIMP::Release(); }

// Exposes the header as a streamable object, so the info encoder and decoder can call
// WriteObjToBits and ReadObjFromBits on it.
LXRESULT ZTarFileHeader::_ActualQI(const _GUID& iid, void** out) {
    return AnswerQI(iid, out, IID_IQVStreamableObj, static_cast<IQVStreamableObj*>(this));
}

// The entry list is allocated by the constructor.
LXRESULT ZTarFileHeader::FinalConstruct() { return m_pEntries ? LXR_OK : LXR_OUT_OF_MEMORY; }

// Returns 1 or 0; on failure the entry is freed and m_ulCount is left alone, so the count always
// matches the list length, which AddExtraMembers depends on.
int ZTarFileHeader::AddFile(const char* name, uint32_t size) {
    ZTarFileEntry* entry = new (std::nothrow) ZTarFileEntry;
    if (!entry) return 0;
    entry->m_strName = name;
    entry->m_ulSize = size;
    if (!m_pEntries->AddTail(entry)) {
        delete entry;
        return 0;
    }
    ++m_ulCount;
    return 1;
}

// The count is narrowed to 16 bits, and the total is the sum of the listed sizes held in 32 bits.
void ZTarFileHeader::FileInformation(uint16_t& count, uint32_t& totalSize) {
    count = uint16_t(m_ulCount);
    totalSize = 0;
    POSITION pos = m_pEntries->GetHeadPosition();
    while (pos) totalSize += static_cast<ZTarFileEntry*>(m_pEntries->GetNext(pos))->m_ulSize;
}

// A write the stream could not store fails the encoding instead of leaving
// a table that disagrees with itself.
LXRESULT ZTarFileHeader::WriteObjToBits(IQVObjOutStream* stream) {
    // Layout: the entry count as a UINT32, then for each entry its name string and its size as a
    // UINT32; the write calls report how many bytes they stored.
    if (stream->WriteUINT32(m_ulCount) != 4) return LXR_FAIL;
    POSITION pos = m_pEntries->GetHeadPosition();
    while (pos) {
        ZTarFileEntry* entry = static_cast<ZTarFileEntry*>(m_pEntries->GetNext(pos));
        if (stream->WriteString(entry->m_strName) == 0 || stream->WriteUINT32(entry->m_ulSize) != 4)
            return LXR_FAIL;
    }
    return LXR_OK;
}

// Entries decoded before a failure stay in the list and are freed by the destructor.
LXRESULT ZTarFileHeader::ReadObjFromBits(IQVObjInStream* stream) {
    uint32_t count = 0;
    if (!HasUnread(stream, 4)) return LXR_FAIL;
    stream->ReadUINT32(count);
    // Limits how many entries a table can claim before any are allocated.
    if (count > MAX_ENTRIES) return LXR_FAIL;
    // A table that ends inside an entry is refused before anything is read
    // past its end.
    for (uint16_t i = 0; i < count; ++i) {
        if (!HasUnread(stream, 1)) return LXR_FAIL;
        // Peeks at the name's length byte without consuming it; a length byte of 3 requires 1 + 3
        // + 4 = 8 unread bytes before the entry is read.
        uint32_t nameLength = stream->GetBuffer()[stream->GetOffset()];
        if (!HasUnread(stream, 1 + nameLength + 4)) return LXR_FAIL;
        ZTarFileEntry* entry = new (std::nothrow) ZTarFileEntry;
        if (!entry) return LXR_OUT_OF_MEMORY;
        stream->ReadString(entry->m_strName);
        stream->ReadUINT32(entry->m_ulSize);
        if (!m_pEntries->AddTail(entry)) {
            delete entry;
            return LXR_OUT_OF_MEMORY;
        }
        ++m_ulCount;
    }
    // Bytes left over after the last entry make the table invalid.
    return stream->IsEndOfData() ? LXR_OK : LXR_FAIL;
}

// The body is encoded first so that its length can go into the 8-byte head of signature and
// length; returns the total written, for example 48 for a 40-byte body, or -1 after any short
// write.
int ZTarFileHeader::Write(FILE* file) {
    CQVInfoEncoder body;
    if (body.EncodeObj(this) == 0) return -1;
    uint32_t bodyLength = body.GetLength();
    CQVInfoEncoder head;
    head.Initialize();
    head.WriteBuffer(ZTAR_SIGNATURE, 4);
    head.WriteUINT32(bodyLength);
    if (head.GetLength() != 8 || fwrite(head.GetBuffer(), 1, 8, file) != 8) return -1;
    if (fwrite(body.GetBuffer(), 1, bodyLength, file) != bodyLength) return -1;
    return int(8 + bodyLength);
}

// Mirrors Write: it checks the signature, reads the big-endian body length, limits it to
// MAX_READ_BODY, and decodes the body into this header; returns 8 plus the body length, or -1.
int ZTarFileHeader::Read(FILE* file) {
    unsigned char word[4];
    if (fread(word, 1, 4, file) != 4 || memcmp(word, ZTAR_SIGNATURE, 4) != 0) return -1;
    if (fread(word, 1, 4, file) != 4) return -1;
    uint32_t bodyLength = ReadBE32(word);
    if (bodyLength > MAX_READ_BODY) return -1;
    unsigned char* body = new (std::nothrow) unsigned char[bodyLength + 1];
    if (!body) return -1;
    int decoded = 0;
    if (fread(body, 1, bodyLength, file) == bodyLength) {
        CQVInfoDecoder decoder;
        decoded = decoder.DecodeObj(body, bodyLength, this);
    }
    delete[] body;
    return decoded == 1 ? int(8 + bodyLength) : -1;
}

// ---------------------------------------------------------------------------
// CQVZTarFile: construction, interfaces

CQVZTarFile::CQVZTarFile()
    : z_stream_s(),
      m_lRefCount(0),
      m_pOpaqueBuffer(nullptr),
      m_CompressedBuffer(),
      m_RecordBuffer(),
      m_pInputFile(nullptr),
      m_pOutputFile(nullptr),
      m_bStreamEnded(0),
      m_bInputExhausted(0),
      m_pCurrentHeader(nullptr),
      m_pHeader(nullptr),
      m_pFileObject(nullptr),
      m_pszDestDir(nullptr),
      m_ulReadSize(8),
      m_pResponse(nullptr),
      m_pPendingBuffers(new (std::nothrow) CLXSimpleList),
      m_lMemberSize(0),
      m_lMemberWritten(0),
      m_ucState(ZTAR_STATE_SIGNATURE),
      m_nMemberPhase(0),
      m_bVerifyOnly(0),
      m_bInflateActive(0),
      m_nZlibError(Z_OK),
      m_nDestFd(-1),
      m_nMemberDirFd(-1),
      m_szMemberDirKey(),
      m_pVerifyPaths(nullptr),
      m_szMember(),
      m_szFailMember(),
      m_szFailReason(),
      m_lBuildError(LXR_OK),
      m_szTempPath(),
      m_TempDev(0),
      m_TempIno(0),
      m_ulCachedUid(0),
      m_ulCachedGid(0),
      m_bUidCached(0),
      m_bGidCached(0),
      m_szUserName(),
      m_szGroupName(),
      m_Ahead() {
    // zlib's default allocator.
    zalloc = Z_NULL;
    zfree = Z_NULL;
    opaque = Z_NULL;
}

// Inflate state is ended before the files and directory descriptors are closed, and the queued
// buffers are released before their list is deleted.
CQVZTarFile::~CQVZTarFile() {
    EndInflate();
    if (m_pOutputFile) fclose(m_pOutputFile);
    if (m_pInputFile) fclose(m_pInputFile);
    CloseMemberDirs();
    delete m_pHeader;
    if (m_pResponse) m_pResponse->Release();
    if (m_pFileObject) m_pFileObject->Release();
    if (m_pOpaqueBuffer) m_pOpaqueBuffer->Release();
    delete[] m_pszDestDir;
    if (m_pPendingBuffers) {
        ClearPending();
        delete m_pPendingBuffers;
    }
    delete m_pVerifyPaths;
}

LXRESULT CQVZTarFile::QueryInterface(const _GUID& iid, void** out) {
    // Only IUnknown and IVKAFileResponse are answered: the object acts as the response sink that
    // DeArchive hands to a file object.
    if (iid == IID_IUnknown || iid == IID_IVKAFileResponse) {
        *out = static_cast<IVKAFileResponse*>(this);
        AddRef();
        return LXR_OK;
    }
    *out = nullptr;
    return LXR_NO_INTERFACE;
}

uint32_t CQVZTarFile::AddRef() { return uint32_t(++m_lRefCount); }

// The count starts at zero in the constructor, so the creator must AddRef; dropping the last
// reference deletes the object.
uint32_t CQVZTarFile::Release() {
    if (--m_lRefCount > 0) return uint32_t(m_lRefCount);
    delete this;
    return 0;
}

// Extraction only reads, so a close completing is accepted and write or seek completions are
// reported as unexpected.
LXRESULT CQVZTarFile::CloseDone(LXRESULT) { return LXR_OK; }

LXRESULT CQVZTarFile::WriteDone(LXRESULT) { return LXR_UNEXPECTED; }

LXRESULT CQVZTarFile::SeekDone(LXRESULT) { return LXR_UNEXPECTED; }

// Prints the table from the last archive read or built, as held in m_pHeader.
void CQVZTarFile::DumpHeaderText() {
    if (!m_pHeader) {
        printf("QZT Header is invalid\n");
        return;
    }
    printf("# files    : %u\n", m_pHeader->m_ulCount);
    POSITION pos = m_pHeader->m_pEntries->GetHeadPosition();
    while (pos) {
        ZTarFileEntry* entry = static_cast<ZTarFileEntry*>(m_pHeader->m_pEntries->GetNext(pos));
        printf("           : %s(%u bytes)\n", static_cast<const char*>(entry->m_strName), entry->m_ulSize);
    }
}

// ---------------------------------------------------------------------------
// Extraction: set-up and the run

LXRESULT CQVZTarFile::DeArchiveSetup(const char* destDir, IQVFileDeArchiveResponse* response) {
    // The response is swapped with a reference held, and the failure text is cleared. The
    // destination is copied with a trailing "/" so that paths can be appended: "out" becomes
    // "out/", while null or "" becomes "./". The two extra bytes hold that slash and the
    // terminator.
    if (m_pResponse) m_pResponse->Release();
    m_pResponse = response;
    if (response) response->AddRef();
    m_szFailMember[0] = 0;
    m_szFailReason[0] = 0;
    if (!destDir || !*destDir) destDir = ".";
    size_t len = strlen(destDir);
    char* copy = new (std::nothrow) char[len + 2];
    delete[] m_pszDestDir;
    m_pszDestDir = copy;
    if (!copy) return LXR_OUT_OF_MEMORY;
    memcpy(copy, destDir, len + 1);
    // len is at least 1 here, because an empty destination has already been replaced by ".".
    if (copy[len - 1] != '/') {
        copy[len] = '/';
        copy[len + 1] = 0;
    }
    return LXR_OK;
}

// The first read takes 8 bytes: the four signature bytes plus H.
void CQVZTarFile::SetInitialReadState() {
    m_ucState = ZTAR_STATE_SIGNATURE;
    m_ulReadSize = 8;
}

// The previous file object is released and the new one is held; Init receives this object as its
// response, while the FILE overload below starts the run by calling InitDone directly.
LXRESULT CQVZTarFile::DeArchive(IVKAFileObject* file, const char* destDir,
                                IQVFileDeArchiveResponse* response) {
    if (m_pFileObject) m_pFileObject->Release();
    m_pFileObject = file;
    if (!file) return LXR_NULL_POINTER;
    file->AddRef();
    LXRESULT result = DeArchiveSetup(destDir, response);
    if (result != LXR_OK) return result;
    return file->Init(5, static_cast<IVKAFileResponse*>(this));
}

LXRESULT CQVZTarFile::DeArchive(const char* archivePath, const char* destDir,
                                IQVFileDeArchiveResponse* response) {
    // A file object held from an earlier run must not stand in for the file.
    if (m_pFileObject) {
        m_pFileObject->Release();
        m_pFileObject = nullptr;
    }
    LXRESULT result = DeArchiveSetup(destDir, response);
    if (result != LXR_OK) return result;
    if (m_pInputFile) fclose(m_pInputFile);
    m_pInputFile = archivePath ? fopen(archivePath, "rb") : nullptr;
    if (!m_pInputFile) {
        // errno is saved before fprintf can change it.
        int err = errno;
        fprintf(stderr, "Can't open %s\n", archivePath ? archivePath : "(null)");
        snprintf(m_szFailReason, sizeof m_szFailReason, "cannot open: %s", strerror(err));
        return LXR_FAIL;
    }
    return InitDone(LXR_OK);
}

// Turns a blocking fread into the same ReadDone callback a file object delivers; a short read or
// end of file yields a smaller buffer with status LXR_OK. ReadDone takes its own reference on
// anything it keeps, so this one is dropped afterwards.
LXRESULT CQVZTarFile::Read(FILE* file, uint32_t count) {
    if (!file) return LXR_UNEXPECTED;
    CLXBuffer* buffer = new (std::nothrow) CLXBuffer;
    if (!buffer) return LXR_OUT_OF_MEMORY;
    buffer->AddRef();
    LXRESULT result = buffer->SetSize(count);
    if (result == LXR_OK) {
        size_t got = count ? fread(buffer->GetBuffer(), 1, count, file) : 0;
        buffer->SetSize(uint32_t(got));
        result = ReadDone(LXR_OK, buffer);
    }
    buffer->Release();
    return result;
}

// Each queued buffer holds the reference taken when ReadDone queued it.
void CQVZTarFile::ClearPending() {
    if (!m_pPendingBuffers) return;
    while (!m_pPendingBuffers->IsEmpty())
        static_cast<IVKABuffer*>(m_pPendingBuffers->RemoveHead())->Release();
}

// The flag makes this safe to call from both InitDone and the destructor without ending the stream
// twice.
void CQVZTarFile::EndInflate() {
    if (!m_bInflateActive) return;
    inflateEnd(this);
    m_bInflateActive = 0;
}

// Clearing the key forces OpenMemberDir to reopen the member directory on the next run.
void CQVZTarFile::CloseMemberDirs() {
    if (m_nMemberDirFd >= 0 && m_nMemberDirFd != m_nDestFd) close(m_nMemberDirFd);
    if (m_nDestFd >= 0) close(m_nDestFd);
    m_nMemberDirFd = -1;
    m_nDestFd = -1;
    m_szMemberDirKey[0] = 0;
}

// Returns every piece of run state to its starting point so that one object can extract several
// archives; the verify path set is dropped so each run checks its members from scratch.
void CQVZTarFile::ResetRun() {
    SetInitialReadState();
    m_bStreamEnded = 0;
    m_bInputExhausted = 0;
    ClearPending();
    if (m_pOutputFile) fclose(m_pOutputFile);
    m_pOutputFile = nullptr;
    CloseMemberDirs();
    EndInflate();
    m_nMemberPhase = 0;
    m_lMemberSize = 0;
    m_lMemberWritten = 0;
    m_pCurrentHeader = nullptr;
    m_szMember[0] = 0;
    m_szFailMember[0] = 0;
    m_szFailReason[0] = 0;
    delete m_pVerifyPaths;
    m_pVerifyPaths = nullptr;
}

// Runs the whole extraction: reset, start inflate, then read until failure, stream end or the
// source's end. Each ReadDone sets the next read size, for example 8 bytes, then H table bytes,
// then 4, then the opaque length, then BLOCK_SIZE-byte chunks.
LXRESULT CQVZTarFile::InitDone(LXRESULT status) {
    LXRESULT result = status;
    ResetRun();
    zalloc = Z_NULL;
    zfree = Z_NULL;
    opaque = Z_NULL;
    next_in = Z_NULL;
    avail_in = 0;
    // zlib requires next_in, avail_in and the allocator fields to be set before inflateInit, which
    // is why they are assigned just above.
    if (!m_pPendingBuffers || inflateInit(this) != Z_OK) {
        result = Fail(LXR_FAIL, "zlib could not be initialised");
    } else {
        m_bInflateActive = 1;
        avail_out = 0;
        // Zeroing m_Ahead sets all positions to 0 and the events to Z_OK; since stepOut equals
        // recordEnd, the first uncompress_chunk opens the record ending at BLOCK_SIZE and takes a
        // chunk.
        memset(&m_Ahead, 0, sizeof m_Ahead);
    }

    // A non-OK result from a read, a failed state, or a stream end reported by a step stops the
    // loop.
    while (result == LXR_OK) {
        result = m_pFileObject ? m_pFileObject->Read(m_ulReadSize) : Read(m_pInputFile, m_ulReadSize);
        if (result != LXR_OK) break;
        if (m_ucState == ZTAR_STATE_FAILED) {
            result = LXR_FAIL;
            break;
        }
        if (m_bStreamEnded) break;
    }
    // LXR_END_OF_DATA comes from the source or from EndOfMembers through ReadDone, and it counts
    // as success unless the run failed.
    if (result == LXR_END_OF_DATA) result = m_ucState == ZTAR_STATE_FAILED ? LXR_FAIL : LXR_OK;

    // Clean-up happens on every outcome, and only then is the response told the final result.
    EndInflate();
    if (m_pOutputFile) fclose(m_pOutputFile);
    m_pOutputFile = nullptr;
    CloseMemberDirs();
    if (m_pInputFile) fclose(m_pInputFile);
    m_pInputFile = nullptr;
    if (m_pFileObject) m_pFileObject->Close();
    if (m_pResponse) m_pResponse->DeArchiveDone(result);
    return result;
}

// ---------------------------------------------------------------------------
// Extraction: the state machine

LXRESULT CQVZTarFile::Fail(LXRESULT code, const char* reason) {
    if (m_ucState != ZTAR_STATE_FAILED && !m_szFailReason[0]) {
        snprintf(m_szFailMember, sizeof m_szFailMember, "%s", m_szMember);
        snprintf(m_szFailReason, sizeof m_szFailReason, "%s", reason);
    }
    m_ucState = ZTAR_STATE_FAILED;
    if (m_pOutputFile) fclose(m_pOutputFile);
    m_pOutputFile = nullptr;
    m_nMemberPhase = 0;
    return code;
}

// An empty path drops that part of the text, giving for example "write failed: <strerror text>".
LXRESULT CQVZTarFile::FailErrno(LXRESULT code, const char* what, const char* path, int err) {
    char reason[sizeof m_szFailReason];
    if (*path)
        snprintf(reason, sizeof reason, "%s %s: %s", what, path, strerror(err));
    else
        snprintf(reason, sizeof reason, "%s: %s", what, strerror(err));
    return Fail(code, reason);
}

// Replaces any earlier table. After it decodes, the next read is the 4-byte opaque length, and the
// response's answer to the total size becomes the read's result, so a non-OK answer ends the loop
// in InitDone.
LXRESULT CQVZTarFile::ReadHeaderBody(const unsigned char* data, uint32_t size) {
    if (size == 0) return Fail(LXR_INVALID_FILE, "the file table is missing");
    delete m_pHeader;
    m_pHeader = nullptr;
    ZTarFileHeader* header = ZTarFileHeader::CreateObject();
    if (!header) return Fail(LXR_OUT_OF_MEMORY, "out of memory");
    m_pHeader = header;
    CQVInfoDecoder decoder;
    if (decoder.DecodeObj(data, size, header) != 1) return Fail(LXR_INVALID_FILE, "the file table is invalid");
    uint16_t count = 0;
    uint32_t total = 0;
    header->FileInformation(count, total);
    m_ucState = ZTAR_STATE_OPAQUE_LENGTH;
    m_ulReadSize = 4;
    return m_pResponse ? m_pResponse->DeArchiveSize(total) : LXR_OK;
}

// data and size are taken only from a successful read; after a failed read, size stays 0, which
// the early states treat as a truncated archive.
LXRESULT CQVZTarFile::ReadDone(LXRESULT status, IVKABuffer* buffer) {
    uint32_t size = 0;
    const unsigned char* data = nullptr;
    if (status == LXR_OK && buffer) {
        size = buffer->GetSize();
        data = buffer->GetBuffer();
    }
    switch (m_ucState) {
    case ZTAR_STATE_SIGNATURE:
        if (size < 8) return Fail(LXR_INVALID_FILE, "too short to be an archive");
        // The signature and a zero high byte of H.
        if (memcmp(data, ZTAR_SIGNATURE, 5) != 0) return Fail(LXR_INVALID_FILE, "not an archive (bad signature)");
        // H becomes the next read size, so the whole table arrives in one read; the bytes ".qzt"
        // 00 00 01 2C ask for a 300-byte table.
        m_ulReadSize = ReadBE32(data + 4);
        m_ucState = ZTAR_STATE_HEADER;
        return status;
    case ZTAR_STATE_HEADER:
        return ReadHeaderBody(data, size);
    // A length of zero skips the opaque state and reports a null block to the response.
    case ZTAR_STATE_OPAQUE_LENGTH: {
        if (size < 4) return Fail(LXR_INVALID_FILE, "the opaque block length is missing");
        uint32_t opaqueLength = ReadBE32(data);
        if (opaqueLength > MAX_OPAQUE) return Fail(LXR_INVALID_FILE, "the opaque block is too large");
        if (opaqueLength > 0) {
            m_ucState = ZTAR_STATE_OPAQUE;
            m_ulReadSize = opaqueLength;
            return status;
        }
        m_ucState = ZTAR_STATE_CHUNKS;
        m_ulReadSize = BLOCK_SIZE;
        return m_pResponse ? m_pResponse->DeArchiveOpaqueDone(LXR_OK, nullptr) : status;
    }
    // With no response the block is simply skipped; otherwise the block is held in m_pOpaqueBuffer
    // only while the response handles it.
    case ZTAR_STATE_OPAQUE: {
        if (size == 0) return Fail(LXR_INVALID_FILE, "the opaque block is missing");
        m_ucState = ZTAR_STATE_CHUNKS;
        m_ulReadSize = BLOCK_SIZE;
        if (!m_pResponse) return status;
        if (m_pOpaqueBuffer) m_pOpaqueBuffer->Release();
        m_pOpaqueBuffer = buffer;
        buffer->AddRef();
        LXRESULT result = m_pResponse->DeArchiveOpaqueDone(LXR_OK, buffer);
        m_pOpaqueBuffer->Release();
        m_pOpaqueBuffer = nullptr;
        return result;
    }
    // A non-OK status means no more chunks will arrive: the chunks already queued are drained, and
    // running out of input becomes a failure instead of a wait.
    case ZTAR_STATE_CHUNKS:
        if (status != LXR_OK) {
            // The source has ended or asks to stop: process what is left.
            m_bInputExhausted = 1;
            // handle_chunk returns LXR_OK only after emptying the queue with input still expected;
            // it ends with LXR_END_OF_DATA or a failure once m_bInputExhausted is set.
            while (handle_chunk() == LXR_OK) {
            }
            EndInflate();
            // A stopped run ends with the source's status, not a failure.
            if (status != LXR_END_OF_DATA) {
                m_szFailMember[0] = 0;
                m_szFailReason[0] = 0;
            }
            return LXR_OK;
        }
        if (!buffer) return Fail(LXR_INVALID_FILE, "the source delivered no buffer");
        // TakePendingChunk copies a chunk into m_CompressedBuffer, which DeflateOut also treats as
        // BLOCK_SIZE bytes, so nothing larger is queued.
        if (size > BLOCK_SIZE) return Fail(LXR_INVALID_FILE, "the source delivered more than requested");
        // The queue keeps its own reference, released by TakePendingChunk or ClearPending.
        buffer->AddRef();
        if (!m_pPendingBuffers->AddTail(buffer)) {
            buffer->Release();
            return Fail(LXR_OUT_OF_MEMORY, "out of memory");
        }
        return handle_chunk();
    default:
        return status;
    }
}

// ---------------------------------------------------------------------------
// Extraction: inflating
//
// Records come from inflate steps that have a 512-byte output (the rest of
// the current record) and, as input, what is left of the chunk being read;
// where a step ends decides which records are processed before the next
// read. Those steps are replayed from a look-ahead that inflates each chunk
// in a few large calls into m_AheadBuffer.
//
// zlib decodes as far as its input allows and takes each input byte only
// when it needs it, so a step's output is all the chunk allows, up to the
// end of the record; a step that fills its record then decodes on without
// output room (the next literal or match, or an end of block and the next
// block's header), and it may reach the chunk's last byte doing so, which
// makes the next step take a new chunk. The look-ahead learns this exactly:
// its large call keeps the chunk's last byte back, so a record end that it
// passes is followed by decoding that ends before that byte; the last byte
// is inflated with the output cut at record ends; and wherever a call stops
// on a record end, a call with no output room decodes on as the step would.

void CQVZTarFile::TakePendingChunk() {
    // next_in points at the chunk's start, but avail_in stays 0 because each AheadCall offers an
    // explicit byte count; chunkLeft counts the bytes not yet consumed, and an empty chunk starts
    // with no step input.
    IVKABuffer* buffer = static_cast<IVKABuffer*>(m_pPendingBuffers->RemoveHead());
    uint32_t size = buffer->GetSize();
    if (size) memcpy(m_CompressedBuffer, buffer->GetBuffer(), size);
    buffer->Release();
    next_in = m_CompressedBuffer;
    avail_in = 0;
    m_Ahead.chunkLeft = size;
    m_Ahead.chunkDone = 0;
    m_Ahead.stepInputLeft = size > 0;
}

// One inflate call of the look-ahead: at most inputLimit bytes of the
// chunk, output up to the stream position outputEnd.
int CQVZTarFile::AheadCall(uint32_t inputLimit, uint64_t outputEnd) {
    // Positions are offsets in the inflated stream, and the buffer holds positions from base
    // onward: with out = 1000 and outputEnd = 1024 the call has 24 bytes of room.
    const uint32_t room = uint32_t(outputEnd - m_Ahead.out);
    next_out = m_AheadBuffer + (m_Ahead.out - m_Ahead.base);
    avail_out = room;
    avail_in = inputLimit;
    int zresult = inflate(this, Z_NO_FLUSH);
    m_Ahead.out += room - avail_out;
    // zlib moves next_in past what it consumed, so the next call continues from there; resetting
    // avail_in keeps unoffered bytes out of a later call except through its own limit.
    m_Ahead.chunkLeft -= inputLimit - avail_in;
    avail_in = 0;
    return zresult;
}

namespace {

// The one failure that zlib reports only when it has output room: a step
// that fills its record right before such a match still succeeds.
bool NeedsOutputRoom(const char* message) {
    return message && strcmp(message, "invalid distance too far back") == 0;
}

}  // namespace

// The look-ahead stopped on a record end: decode on without output room,
// as the step that fills this record does.
void CQVZTarFile::AheadResolve() {
    int zresult = AheadCall(m_Ahead.chunkLeft, m_Ahead.out);
    // Marks this record end as handled, so the next pass of AheadAdvance, which starts at the same
    // multiple of BLOCK_SIZE, does not resolve it again.
    m_Ahead.resolved = m_Ahead.out;
    if (zresult != Z_OK && zresult != Z_BUF_ERROR) {
        m_Ahead.event = zresult;
        m_Ahead.eventOut = m_Ahead.out;
        m_Ahead.eventAtFill = 1;
        m_Ahead.eventInputLeft = m_Ahead.chunkLeft > 0;
        return;
    }
    // The step that fills this record would also use up the chunk, so the step after it must take
    // a new chunk.
    if (m_Ahead.chunkLeft == 0) m_Ahead.exhaustedAt = m_Ahead.out;
}

// Keeps the record being replayed and what follows it at the front.
void CQVZTarFile::AheadCompact() {
    // Compacts only when less than half of the buffer is free beyond out; everything before
    // recordStart is dropped and base moves up to it, so the record still being replayed stays
    // addressable.
    if (m_Ahead.base + AHEAD_SIZE - m_Ahead.out >= AHEAD_SIZE / 2) return;
    const uint64_t keep = m_Ahead.recordStart;
    memmove(m_AheadBuffer, m_AheadBuffer + (keep - m_Ahead.base), size_t(m_Ahead.out - keep));
    m_Ahead.base = keep;
}

// Inflates the current chunk until the stream position target is reached,
// the chunk is used up, or the stream ends or fails.
void CQVZTarFile::AheadAdvance(uint64_t target) {
    while (m_Ahead.out < target && !m_Ahead.chunkDone && m_Ahead.event == Z_OK) {
        AheadCompact();
        const uint64_t roomEnd = m_Ahead.base + AHEAD_SIZE;
        int zresult;
        // All but the last byte of the chunk are offered with room up to the end of the buffer: a
        // 300-byte chunk first gets a 299-byte call.
        if (m_Ahead.chunkLeft > 1) {
            zresult = AheadCall(m_Ahead.chunkLeft - 1, roomEnd);
        } else {
            // The next record end after out, never out itself: with BLOCK_SIZE 512, out = 1030
            // gives 1536, and out = 1024 also gives 1536.
            const uint64_t recordEnd = (m_Ahead.out / BLOCK_SIZE + 1) * BLOCK_SIZE;
            zresult = AheadCall(m_Ahead.chunkLeft, recordEnd < roomEnd ? recordEnd : roomEnd);
        }
        // Stopped exactly on a multiple of BLOCK_SIZE that has not yet been resolved; at the
        // stream start, out and resolved are both 0, so position 0 never counts.
        const bool onRecordEnd = m_Ahead.out % BLOCK_SIZE == 0 && m_Ahead.out > m_Ahead.resolved;
        if (zresult != Z_OK) {
            m_Ahead.event = zresult;
            m_Ahead.eventOut = m_Ahead.out;
            // eventAtFill records that the step filling this record would meet the event while
            // decoding on without room, except for the one error zlib raises only when it can
            // write; eventInputLeft records whether the chunk still had bytes.
            m_Ahead.eventAtFill = onRecordEnd && !(zresult == Z_DATA_ERROR && NeedsOutputRoom(msg));
            m_Ahead.eventInputLeft = m_Ahead.chunkLeft > 0;
            if (onRecordEnd) m_Ahead.resolved = m_Ahead.out;
            if (onRecordEnd && m_Ahead.chunkLeft == 0) m_Ahead.exhaustedAt = m_Ahead.out;
            return;
        }
        if (onRecordEnd) AheadResolve();
        // Further steps must take a new chunk once this one is consumed.
        if (m_Ahead.chunkLeft == 0) m_Ahead.chunkDone = 1;
    }
}

// One step: the zlib result it gets; the step's output and input state
// are in m_Ahead.
int CQVZTarFile::StepInflate() {
    // An event is sticky: once a step has met it, every later step returns it without decoding.
    if (m_Ahead.stepEvent != Z_OK) return m_Ahead.stepEvent;
    AheadAdvance(m_Ahead.recordEnd);
    const bool fills = m_Ahead.out >= m_Ahead.recordEnd;
    m_Ahead.stepOut = fills ? m_Ahead.recordEnd : m_Ahead.out;
    // A step meets the event if it stops short of its record end, or if the event came exactly at
    // this record end and a filling step would decode into it. For example, a stream end at
    // position 1300 while recordEnd is 1536 leaves stepOut at 1300.
    const bool meetsEvent = m_Ahead.event != Z_OK &&
                            (!fills || (m_Ahead.eventAtFill && m_Ahead.eventOut == m_Ahead.recordEnd));
    if (meetsEvent) {
        m_Ahead.stepEvent = m_Ahead.event;
        if (m_Ahead.event == Z_STREAM_END) m_Ahead.stepInputLeft = m_Ahead.eventInputLeft;
        return m_Ahead.event;
    }
    // A step that fills its record still has input unless the look-ahead used up the chunk at this
    // record end; a step that stops short has consumed all of its input.
    m_Ahead.stepInputLeft = fills && m_Ahead.exhaustedAt != m_Ahead.recordEnd;
    return Z_OK;
}

// Returns BLOCK_SIZE with a full record in m_RecordBuffer, 0 while waiting for input or when the
// stream ended on a record boundary, the partial length when it ended inside a record, and -1 on a
// zlib error stored in m_nZlibError.
int32_t CQVZTarFile::uncompress_chunk() {
    // The last step completed its record, so the window moves on: stepOut 1024 gives recordStart
    // 1024 and recordEnd 1536, and the first call turns 0 and 0 into 0 and BLOCK_SIZE.
    if (m_Ahead.stepOut == m_Ahead.recordEnd) {
        m_Ahead.recordStart = m_Ahead.stepOut;
        m_Ahead.recordEnd = m_Ahead.stepOut + BLOCK_SIZE;
    }
    // A new chunk is taken only after the last step consumed its input; with nothing queued the
    // caller waits for the next read.
    if (!m_Ahead.stepInputLeft) {
        if (m_pPendingBuffers->IsEmpty()) return 0;
        TakePendingChunk();
    }
    int zresult = StepInflate();
    if (zresult == Z_STREAM_END) {
        m_bStreamEnded = 1;
    } else if (zresult != Z_OK) {
        m_bStreamEnded = 1;
        m_nZlibError = zresult;
        return -1;
    }
    if (m_Ahead.stepOut == m_Ahead.recordEnd) {
        memcpy(m_RecordBuffer, m_AheadBuffer + (m_Ahead.recordStart - m_Ahead.base), BLOCK_SIZE);
        return int32_t(BLOCK_SIZE);
    }
    // For example, stepOut 1300 with recordStart 1024 gives 276 bytes, which handle_chunk rejects;
    // 0 means the stream ended on a record boundary.
    if (m_bStreamEnded) return int32_t(m_Ahead.stepOut - m_Ahead.recordStart);
    return 0;
}

LXRESULT CQVZTarFile::handle_chunk() {
    for (;;) {
        int32_t n = uncompress_chunk();
        // No progress without input: the source has ended inside the stream.
        if (n < 0)
            return Fail(LXR_INVALID_FILE, m_nZlibError == Z_BUF_ERROR ? "the archive ends before its member stream"
                                                                      : "the member stream is damaged");
        // Zero with the stream still running waits for more input, unless the source has already
        // ended.
        if (n == 0) {
            if (m_bStreamEnded) return EndOfMembers();
            if (!m_bInputExhausted) return LXR_OK;
            return Fail(LXR_INVALID_FILE, "the archive ends before its member stream");
        }
        if (n != int32_t(BLOCK_SIZE)) return Fail(LXR_INVALID_FILE, "the member stream ends inside a record");
        // With phase 0 the record is a member header; with phase 1 it is data for the member being
        // written.
        LXRESULT result = m_nMemberPhase == 0 ? BeginMember() : WriteMemberData();
        if (result != LXR_OK) return result;
        // Returns to the reader once no chunk is queued, even if the current chunk still holds
        // records; they are decoded on the next call or by the drain loop in ReadDone.
        if (m_pPendingBuffers->IsEmpty()) return m_bStreamEnded ? EndOfMembers() : LXR_OK;
    }
}

// The builder writes no closing records, so the stream's end is the end of the members, and
// LXR_END_OF_DATA is what InitDone turns into success.
LXRESULT CQVZTarFile::EndOfMembers() {
    // A member whose data the stream cut short is a damaged archive.
    if (m_nMemberPhase == 1) return Fail(LXR_INVALID_FILE, "data cut short by the end of the stream");
    LXRESULT result = CloseOutput();
    return result == LXR_OK ? LXR_END_OF_DATA : result;
}

// errno is captured right after fclose, before anything else can change it.
LXRESULT CQVZTarFile::CloseOutput() {
    if (!m_pOutputFile) return LXR_OK;
    int closed = fclose(m_pOutputFile);
    int err = errno;
    m_pOutputFile = nullptr;
    if (closed != 0) return FailErrno(LXR_WRITE_FAILED, "cannot close the file", "", err);
    return LXR_OK;
}

// m_szMember, as "prefix/name", names the member in failure reports until the member is complete.
LXRESULT CQVZTarFile::BeginMember() {
    m_pCurrentHeader = m_RecordBuffer;
    char prefix[REC_PREFIX_LEN + 1];
    char name[REC_NAME_LEN + 1];
    CopyField(prefix, m_RecordBuffer + REC_PREFIX, REC_PREFIX_LEN);
    CopyField(name, m_RecordBuffer + REC_NAME, REC_NAME_LEN);
    snprintf(m_szMember, sizeof m_szMember, "%s%s%s", prefix, *prefix ? "/" : "", name);

    // Eleven octal digits can exceed 32 bits, so a wrapped value can come out negative here;
    // "00000001750" gives 1000.
    int32_t size = octal_to_int(m_RecordBuffer + REC_SIZE, 11);
    if (size < 0) return Fail(LXR_INVALID_FILE, "the size field is negative");
    FILE* file = nullptr;
    LXRESULT result = open_output_file(prefix, name, &file);
    if (result != LXR_OK) return result;
    m_pOutputFile = file;
    m_lMemberSize = size;
    m_lMemberWritten = 0;
    // In verify mode the file is null and the data records are only counted; a zero-size member is
    // complete now, and the next record is again a header.
    if (size > 0) {
        m_nMemberPhase = 1;
        return LXR_OK;
    }
    result = CloseOutput();
    if (result == LXR_OK) m_szMember[0] = 0;
    return result;
}

// Each data record carries up to BLOCK_SIZE bytes and the rest is padding: a 1000-byte member
// writes 512 bytes and then 488, after which the phase returns to header.
LXRESULT CQVZTarFile::WriteMemberData() {
    int32_t remaining = m_lMemberSize - m_lMemberWritten;
    size_t count = remaining > int32_t(BLOCK_SIZE) ? BLOCK_SIZE : size_t(remaining);
    if (count > 0 && m_pOutputFile && fwrite(m_RecordBuffer, 1, count, m_pOutputFile) != count) {
        int err = errno;
        fputs("Bad write\n", stderr);
        return FailErrno(LXR_WRITE_FAILED, "write failed", "", err);
    }
    m_lMemberWritten += int32_t(count);
    if (remaining > int32_t(BLOCK_SIZE)) return LXR_OK;
    m_nMemberPhase = 0;
    LXRESULT result = CloseOutput();
    if (result == LXR_OK) m_szMember[0] = 0;
    return result;
}

// Makes sure the member's directory exists below the destination and
// returns a descriptor of it. Every component is opened relative to its
// parent without following symbolic links.
LXRESULT CQVZTarFile::OpenMemberDir(const char* prefix, int* dirFd) {
    if (m_nDestFd < 0) {
        m_nDestFd = open(m_pszDestDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_nDestFd < 0) return FailErrno(LXR_WRITE_FAILED, "cannot open the destination", m_pszDestDir, errno);
    }
    if (!*prefix) {
        *dirFd = m_nDestFd;
        return LXR_OK;
    }
    // The cache key is the normalized prefix, so "a/./b" and "a/b" share one descriptor.
    if (m_nMemberDirFd >= 0 && strcmp(prefix, m_szMemberDirKey) == 0) {
        *dirFd = m_nMemberDirFd;
        return LXR_OK;
    }
    if (m_nMemberDirFd >= 0) close(m_nMemberDirFd);
    m_nMemberDirFd = -1;
    m_szMemberDirKey[0] = 0;

    char path[REC_PREFIX_LEN + 2];
    snprintf(path, sizeof path, "%s", prefix);
    int current = m_nDestFd;
    // The normalized prefix ends in "/", so every component, the last included, has a slash to cut
    // at.
    for (char* component = path; *component;) {
        char* slash = strchr(component, '/');
        *slash = 0;
        int next = openat(current, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A missing component is created with mode 0755, less the umask, and reopened; EEXIST
        // means it appeared between the two calls.
        if (next < 0 && errno == ENOENT) {
            if (mkdirat(current, component, 0755) == 0 || errno == EEXIST)
                next = openat(current, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // errno is kept before fstatat can change it; fstatat only explains an open refused
        // because the component is a symbolic link.
        int err = errno;
        struct stat st;
        bool isLink = next < 0 && fstatat(current, component, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        // Intermediate descriptors are closed as soon as the next level is open or has failed; the
        // destination descriptor stays open.
        if (current != m_nDestFd) close(current);
        if (next < 0) {
            char reason[sizeof m_szFailReason];
            if (isLink)
                snprintf(reason, sizeof reason, "%s is a symbolic link", path);
            else if (err == ENOTDIR)
                snprintf(reason, sizeof reason, "%s is not a directory", path);
            else
                snprintf(reason, sizeof reason, "cannot create directory %s: %s", path, strerror(err));
            return Fail(LXR_WRITE_FAILED, reason);
        }
        current = next;
        *slash = '/';
        component = slash + 1;
    }
    m_nMemberDirFd = current;
    snprintf(m_szMemberDirKey, sizeof m_szMemberDirKey, "%s", prefix);
    *dirFd = current;
    return LXR_OK;
}

// Verify mode: the checks extraction into an empty destination would make,
// against the members seen so far.
LXRESULT CQVZTarFile::CheckVerifyPath(const char* prefix, const char* name) {
    if (!m_pVerifyPaths) m_pVerifyPaths = new (std::nothrow) ZTarPathSet;
    if (!m_pVerifyPaths) return Fail(LXR_OUT_OF_MEMORY, "out of memory");
    char path[REC_PREFIX_LEN + REC_NAME_LEN + 3];
    snprintf(path, sizeof path, "%s%s", prefix, name);
    // Each "/" is cut in turn to look up an ancestor, then restored before the next search.
    for (char* slash = strchr(path, '/'); slash; slash = strchr(slash + 1, '/')) {
        *slash = 0;
        int kind = m_pVerifyPaths->Find(path);
        if (kind == ZTarPathSet::KIND_FILE) {
            char reason[sizeof m_szFailReason];
            snprintf(reason, sizeof reason, "%s is not a directory", path);
            return Fail(LXR_WRITE_FAILED, reason);
        }
        if (kind == ZTarPathSet::KIND_NONE && !m_pVerifyPaths->Add(path, ZTarPathSet::KIND_DIR))
            return Fail(LXR_OUT_OF_MEMORY, "out of memory");
        *slash = '/';
    }
    if (m_pVerifyPaths->Find(path) != ZTarPathSet::KIND_NONE) return Fail(LXR_WRITE_FAILED, "already exists");
    if (!m_pVerifyPaths->Add(path, ZTarPathSet::KIND_FILE)) return Fail(LXR_OUT_OF_MEMORY, "out of memory");
    return LXR_OK;
}

// The checks run in an order that refuses a bad name before any directory is created.
LXRESULT CQVZTarFile::open_output_file(const char* prefix, const char* name, FILE** out) {
    *out = nullptr;
    // Refused before anything is created for the member.
    if (HasDotDot(prefix) || HasDotDot(name)) return Fail(LXR_INVALID_FILE, "path leaves the destination");
    if (!*name) return Fail(LXR_INVALID_FILE, "empty name");
    if (strchr(name, '/')) return Fail(LXR_INVALID_FILE, "name contains \"/\"");
    if (strcmp(name, ".") == 0) return Fail(LXR_INVALID_FILE, "invalid name \".\"");
    size_t length = strlen(m_pszDestDir) + strlen(prefix) + (*prefix ? 1 : 0) + strlen(name);
    // The length is checked against the raw prefix, before normalization shortens it.
    if (length >= MAX_PATH_LEN) return Fail(LXR_WRITE_FAILED, "path too long");

    char normalized[REC_PREFIX_LEN + 2];
    NormalizePrefix(prefix, normalized);
    // Verify mode stops here with no file, so *out stays null.
    if (m_bVerifyOnly) return CheckVerifyPath(normalized, name);

    int dirFd = -1;
    LXRESULT result = OpenMemberDir(normalized, &dirFd);
    if (result != LXR_OK) return result;
    // O_EXCL and O_NOFOLLOW mean an existing file, or a link at the name, is never written
    // through; a new file gets mode 0666 less the umask.
    int fd = openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return Fail(LXR_WRITE_FAILED, "already exists");
        return FailErrno(LXR_WRITE_FAILED, "cannot create the file", "", errno);
    }
    // The object's write buffer is shared by every member, which works because each member file is
    // closed before the next one is opened.
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        int err = errno;
        close(fd);
        return FailErrno(LXR_WRITE_FAILED, "cannot create the file", "", err);
    }
    // One member file is open at a time: its data goes out in large writes
    // through the object's own buffer.
    setvbuf(file, reinterpret_cast<char*>(m_WriteBuffer), _IOFBF, sizeof m_WriteBuffer);
    *out = file;
    return LXR_OK;
}

// ---------------------------------------------------------------------------
// Octal fields

void CQVZTarFile::to_octal(int32_t value, char* field, int32_t n) {
    for (int32_t i = n - 1; i >= 0; --i) {
        // Writes the digits right to left, three bits each, so only the low 3n bits of value are
        // kept.
        field[i] = char('0' + (value & 7));
        value >>= 3;
    }
    // Leading zeros become spaces except the last digit: 420 with n = 6 becomes "   644", and 0
    // becomes "     0".
    for (int32_t i = 0; i < n - 1 && field[i] == '0'; ++i) field[i] = ' ';
}

// Writes n + 2 bytes: the digits, a space and a zero. The size field (n = 11) therefore spills its
// zero onto the first byte of mtime, and mtime spills onto the checksum; BuildRecord writes the
// fields in ascending order so that each spilled byte is overwritten.
void CQVZTarFile::to_octal_sp(int32_t value, char* field, int32_t n) {
    to_octal(value, field, n);
    field[n] = ' ';
    field[n + 1] = 0;
}

// Any byte that is not an octal digit is skipped, so "   644 " gives 420; the value accumulates in
// 32 bits.
int32_t CQVZTarFile::octal_to_int(const unsigned char* text, int32_t n) {
    uint32_t value = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (text[i] >= '0' && text[i] <= '7') value = (value << 3) + uint32_t(text[i] - '0');
    }
    return int32_t(value);
}

// ---------------------------------------------------------------------------
// Builder

namespace {

// Splits path in place at its last "/"; a leading "/" alone is the root.
void SplitPath(char* path, const char** dir, const char** base) {
    char* slash = strrchr(path, '/');
    if (!slash) {
        *dir = "";
        *base = path;
        return;
    }
    *base = slash + 1;
    *slash = 0;
    *dir = slash == path ? "/" : path;
}

const char* FileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// The umask can only be read by setting it, so it is restored at once; it is process-wide.
mode_t CurrentUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

// The opaque block and a fresh table are kept on the object because WriteHeader writes them only
// after the stream is complete; the uint16_t argument is not used.
LXRESULT CQVZTarFile::Archive(const char* outputPath, uint16_t, CLXString* sources, IVKABuffer* opaqueData) {
    if (m_pOpaqueBuffer) m_pOpaqueBuffer->Release();
    m_pOpaqueBuffer = opaqueData;
    if (opaqueData) opaqueData->AddRef();
    delete m_pHeader;
    m_pHeader = ZTarFileHeader::CreateObject();
    if (!m_pHeader) return LXR_OUT_OF_MEMORY;
    zalloc = Z_NULL;
    zfree = Z_NULL;
    opaque = Z_NULL;
    if (!outputPath || !*outputPath) return LXR_WRITE_FAILED;
    // The reader would refuse the archive.
    if (opaqueData && opaqueData->GetSize() > MAX_OPAQUE) {
        fprintf(stderr, "Opaque block too large: %u bytes (at most %u)\n", opaqueData->GetSize(), MAX_OPAQUE);
        return LXR_FAIL;
    }
    m_lBuildError = LXR_OK;
    FILE* temp = CreateTemp(outputPath);
    if (!temp) return LXR_WRITE_FAILED;
    // Maximum compression level, a 15-bit window and memory level 9, producing the zlib-wrapped
    // stream that inflateInit expects when reading.
    if (deflateInit2(this, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        fputs("Could not init zlib\n", stderr);
        RemoveTemp(temp);
        return LXR_FAIL;
    }
    next_in = Z_NULL;
    avail_in = 0;
    int ok = 1;
    // sources ends at its first empty string; a source that is too long is skipped, while a
    // failing member clears ok and stops the loop.
    for (CLXString* source = sources; ok && source && source->GetLength() > 0; ++source) {
        size_t length = size_t(source->GetLength());
        if (length >= MAX_PATH_LEN) {
            fprintf(stderr, "Warning: source %.64s... is too long, skipping\n", static_cast<const char*>(*source));
            continue;
        }
        char area[MAX_PATH_LEN];
        memcpy(area, static_cast<const char*>(*source), length + 1);
        const char* dir;
        const char* pattern;
        // Each source is split at its last "/" into a directory and a name pattern for
        // CQVDirectory.
        SplitPath(area, &dir, &pattern);
        ok = AddFilesToArchive(dir, pattern, temp);
    }
    if (ok) ok = AddExtraMembers(temp);
    // Extra members apply to one build only, whether it succeeded or not.
    m_ExtraMembers.RemoveAll();
    if (ok) ok = DeflateOut(temp, Z_FINISH, "Error deflating: %d(%s)\n");
    deflateEnd(this);
    if (!ok) {
        RemoveTemp(temp);
        return m_lBuildError != LXR_OK ? m_lBuildError : LXR_FAIL;
    }
    // The temporary file must be complete on disk before Copy rereads it by name.
    if (fclose(temp) != 0) {
        fprintf(stderr, "Can't write temporary file %s: %s\n", m_szTempPath, strerror(errno));
        DiscardTempPath(m_szTempPath, false);
        return LXR_WRITE_FAILED;
    }
    return FinishBuild(outputPath);
}

// Temporary files live next to the output, so that the finished archive
// can be renamed into place. path receives the name; -1 when no file could
// be made.
int CQVZTarFile::MakeTempNextTo(const char* outputPath, char* path) {
    const char* slash = strrchr(outputPath, '/');
    int dirLength = slash ? int(slash - outputPath) : 0;
    int length = slash ? snprintf(path, MAX_PATH_LEN, "%.*s/.qzt-XXXXXX", dirLength, outputPath)
                       : snprintf(path, MAX_PATH_LEN, ".qzt-XXXXXX");
    if (length < 0 || size_t(length) >= MAX_PATH_LEN) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return MakeRegisteredTempFile(path);
}

// The member stream is collected in a temporary file next to the output.
FILE* CQVZTarFile::CreateTemp(const char* outputPath) {
    int fd = MakeTempNextTo(outputPath, m_szTempPath);
    if (fd < 0) {
        fprintf(stderr, "can't create file %s\n", m_szTempPath);
        return nullptr;
    }
    struct stat st;
    FILE* file = fstat(fd, &st) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        close(fd);
        DiscardTempPath(m_szTempPath, false);
        fprintf(stderr, "can't create file %s\n", m_szTempPath);
        return nullptr;
    }
    // The device and inode let AddFileFromPath skip the temporary file when a pattern matches it.
    m_TempDev = st.st_dev;
    m_TempIno = st.st_ino;
    return file;
}

void CQVZTarFile::RemoveTemp(FILE* temp) {
    fclose(temp);
    DiscardTempPath(m_szTempPath, false);
}

// A regular file at the output, or none, is replaced only by a complete
// archive; any other output (a link, a device, a FIFO) is written through.
LXRESULT CQVZTarFile::FinishBuild(const char* outputPath) {
    struct stat st;
    const bool exists = lstat(outputPath, &st) == 0;
    LXRESULT result;
    // An existing regular file, or no file at all (ENOENT), is replaced by rename; anything else,
    // including an lstat failing for another reason, is written through.
    if (exists ? S_ISREG(st.st_mode) : errno == ENOENT)
        result = ReplaceOutput(outputPath, exists ? &st : nullptr);
    else
        result = WriteThrough(outputPath);
    DiscardTempPath(m_szTempPath, false);
    return result;
}

// The archive is written to a second temporary file, with the mode the
// output has (set-id bits aside) or a new file would get, and renamed over
// the output only when complete: a failure leaves an earlier archive as it
// was.
LXRESULT CQVZTarFile::ReplaceOutput(const char* outputPath, const struct stat* existing) {
    // st_mode & 0777 drops the set-id and sticky bits; a new output gets 0666 less the umask,
    // which is 0644 under umask 022.
    mode_t mode = existing ? existing->st_mode & 0777 : 0666 & ~CurrentUmask();
    char finalPath[MAX_PATH_LEN];
    int fd = MakeTempNextTo(outputPath, finalPath);
    FILE* out = fd >= 0 && fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!out) {
        fprintf(stderr, "Can't create archive %s: %s\n", outputPath, strerror(errno));
        if (fd >= 0) {
            close(fd);
            DiscardTempPath(finalPath, false);
        }
        return LXR_WRITE_FAILED;
    }
    int err = 0;
    int ok = WriteArchiveFile(out, &err);
    // The rename happens only after the archive file has been closed successfully, so the output
    // is either the earlier file or the complete archive.
    if (ok && rename(finalPath, outputPath) != 0) {
        ok = 0;
        err = errno;
    }
    if (ok) {
        ForgetTempPath(finalPath);
        return LXR_OK;
    }
    DiscardTempPath(finalPath, false);
    return OutputFailure(outputPath, err);
}

LXRESULT CQVZTarFile::WriteThrough(const char* outputPath) {
    FILE* out = fopen(outputPath, "wb");
    if (!out) {
        fprintf(stderr, "Can't create archive %s: %s\n", outputPath, strerror(errno));
        return LXR_WRITE_FAILED;
    }
    struct stat written;
    const bool regular = fstat(fileno(out), &written) == 0 && S_ISREG(written.st_mode);
    int err = 0;
    if (WriteArchiveFile(out, &err)) return LXR_OK;
    // Only a regular file that was written is removed or emptied; a device or FIFO output is left
    // alone.
    if (regular) DiscardOutput(outputPath, written);
    return OutputFailure(outputPath, err);
}

// Writes the header and the member stream to out and closes it; 0 on
// failure, with the errno of the first failure in err.
int CQVZTarFile::WriteArchiveFile(FILE* out, int* err) {
    // errno is taken right after the writes, and a close failure replaces it only if everything
    // before succeeded, so err always belongs to the first failure.
    int ok = WriteHeader(out) && Copy(out, m_szTempPath) == 0;
    *err = errno;
    if (fclose(out) != 0 && ok) {
        ok = 0;
        *err = errno;
    }
    return ok;
}

// The build's own failure when it had one, else a write failure of the
// output, reported with err.
LXRESULT CQVZTarFile::OutputFailure(const char* outputPath, int err) {
    if (m_lBuildError != LXR_OK) return m_lBuildError;
    fprintf(stderr, "Can't write archive %s: %s\n", outputPath, strerror(err));
    return LXR_WRITE_FAILED;
}

// Never leave a damaged archive behind. Only the file written is removed:
// reached through a symbolic link it is emptied instead, and a device or
// FIFO given as the output is left alone.
void CQVZTarFile::DiscardOutput(const char* outputPath, const struct stat& written) {
    struct stat st;
    if (lstat(outputPath, &st) == 0 && st.st_dev == written.st_dev && st.st_ino == written.st_ino) {
        unlink(outputPath);
        return;
    }
    if (stat(outputPath, &st) == 0 && st.st_dev == written.st_dev && st.st_ino == written.st_ino &&
        truncate(outputPath, 0) != 0)
        fprintf(stderr, "Can't empty %s: %s\n", outputPath, strerror(errno));
}

int CQVZTarFile::WriteHeader(FILE* file) {
    if (!m_pHeader) return 0;
    // The streaming reader refuses file tables of 2^24 bytes or more.
    uint64_t bodyLength = 4;
    // Counts the table as it will be encoded: 4 bytes of count plus, per entry, a length byte, the
    // name and 4 bytes of size; "a.txt" and "b" give 4 + 10 + 6 = 20.
    POSITION pos = m_pHeader->m_pEntries->GetHeadPosition();
    while (pos)
        bodyLength += 5 + uint64_t(static_cast<ZTarFileEntry*>(m_pHeader->m_pEntries->GetNext(pos))->m_strName.GetLength());
    if (bodyLength >= ZTAR_MAX_HEADER_BODY) {
        fprintf(stderr, "The file table is too large (%llu bytes)\n", static_cast<unsigned long long>(bodyLength));
        m_lBuildError = LXR_FAIL;
        return 0;
    }
    if (m_pHeader->Write(file) < 0) return 0;
    // The opaque block follows the table as a 4-byte length and its bytes, matching the two states
    // ReadDone passes through before the chunks.
    uint32_t opaqueLength = m_pOpaqueBuffer ? m_pOpaqueBuffer->GetSize() : 0;
    CQVInfoEncoder encoder;
    encoder.Initialize();
    encoder.WriteUINT32(opaqueLength);
    if (opaqueLength > 0)
        encoder.WriteBuffer(reinterpret_cast<const char*>(m_pOpaqueBuffer->GetBuffer()), opaqueLength);
    uint32_t length = encoder.GetLength();
    // A length other than 4 plus the block means the encoder could not store everything.
    if (length != 4 + opaqueLength) return 0;
    return fwrite(encoder.GetBuffer(), 1, length, file) == length ? 1 : 0;
}

// Returns 0 only for failures that must stop the build; unreadable or skipped entries still return
// 1.
int CQVZTarFile::AddFilesToArchive(const char* dir, const char* pattern, FILE* out) {
    CQVDirectory directory;
    directory.SetPath(dir);
    size_t skip = 0;
    if (!directory.IsValid()) {
        // Patterns relative to the working directory; found paths are cut
        // back to relative ones.
        if (!directory.SetCurrentDir()) return 1;
        // When the directory part is not a valid path (for example "" for a bare pattern), the
        // search runs from the working directory, and skip cuts that prefix from each result: with
        // cwd "/work", "/work/x.txt" becomes "x.txt", and with cwd "/", skip is 1.
        CLXString cwd(directory.GetPath());
        size_t cwdLength = size_t(cwd.GetLength());
        bool endsInSlash = cwdLength > 0 && static_cast<const char*>(cwd)[cwdLength - 1] == '/';
        skip = cwdLength + (endsInSlash ? 0 : 1);
        if (*dir) {
            CLXString path;
            path.Format(endsInSlash ? "%s%s" : "%s/%s", static_cast<const char*>(cwd), dir);
            directory.SetPath(path);
        }
    }
    char found[MAX_PATH_LEN + 1];
    for (int kind = directory.FindFirst(pattern, found, MAX_PATH_LEN); kind != QVDIR_ENTRY_NONE;
         kind = directory.FindNext(found, MAX_PATH_LEN)) {
        size_t length = strlen(found);
        // Results shorter than the prefix to cut cannot be cut and are ignored.
        if (length < skip) continue;
        if (length >= MAX_PATH_LEN - 1) {
            fprintf(stderr, "Warning: path %.64s... is too long, skipping\n", found);
            continue;
        }
        char* rel = found + skip;
        if (kind == QVDIR_ENTRY_DIRECTORY) {
            // Directories are walked recursively with "*", so every regular file below them is
            // added.
            if (!AddFilesToArchive(rel, "*", out)) return 0;
            continue;
        }
        const char* fileDir;
        const char* name;
        SplitPath(rel, &fileDir, &name);
        if (!AddFileToArchive(fileDir, name, out)) return 0;
    }
    return 1;
}

// Prints the warning and returns 0 for any non-regular file, so callers skip it without failing.
int CQVZTarFile::CheckRegularFile(const char* path, const struct stat& st) {
    if (S_ISREG(st.st_mode)) return 1;
    // Reading a FIFO or a device may never end, and the reader creates
    // regular files only.
    fprintf(stderr, "Warning: %s is %s, skipping\n", path, FileKind(st.st_mode));
    return 0;
}

// Names that are too long for the table and paths too long for the buffer are skipped with
// success, so the walk goes on.
int CQVZTarFile::AddFileToArchive(const char* dir, const char* name, FILE* out) {
    printf("CQVZTF::AFTA(%s - %s)\n", dir, name);
    size_t nameLength = strlen(name);
    if (nameLength > MAX_TABLE_NAME) {
        fprintf(stderr, "Warning: file name %s is longer than %u bytes, skipping\n", name, unsigned(MAX_TABLE_NAME));
        return 1;
    }
    char path[MAX_PATH_LEN];
    int pathLength = *dir ? snprintf(path, sizeof path, "%s%c%s", dir, '/', name)
                          : snprintf(path, sizeof path, "%s", name);
    if (pathLength < 0 || size_t(pathLength) >= sizeof path) {
        fprintf(stderr, "Warning: the path of %s is too long, skipping\n", name);
        return 1;
    }
    return AddFileFromPath(dir, name, path, out);
}

// The stat before opening avoids opening FIFOs and devices; O_NONBLOCK keeps an open from waiting
// if one appears in the meantime, and the fstat after it refreshes st so the recorded size is that
// of the file actually opened.
int CQVZTarFile::AddFileFromPath(const char* dir, const char* name, const char* path, FILE* out) {
    struct stat st;
    if (stat(path, &st) != 0) {
        fprintf(stderr, "Can't stat %s, skipping\n", name);
        return 1;
    }
    // Matched by device and inode, since the temporary file can sit in a directory being archived.
    if (st.st_dev == m_TempDev && st.st_ino == m_TempIno) return 1;  // the build's own temporary file
    if (!CheckRegularFile(path, st)) return 1;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FILE* in = nullptr;
    // The member's data is exactly the size of the file opened.
    if (fd >= 0 && fstat(fd, &st) == 0 && CheckRegularFile(path, st)) in = fdopen(fd, "rb");
    if (!in) {
        if (fd >= 0) close(fd);
        // A non-regular file was already reported by CheckRegularFile, so only open or fdopen
        // failures get this message.
        if (fd < 0 || S_ISREG(st.st_mode)) fprintf(stderr, "Can't open file %s for reading, skipping\n", name);
        return 1;
    }
    int ok = AddOpenFile(dir, name, path, st, in, out);
    fclose(in);
    return ok;
}

// A member name must be a bare name that fits the record name field. Names and source paths are
// stored as alternating strings, and if the path cannot be added, the name is removed again to
// keep the list in pairs.
int CQVZTarFile::AddExtraMember(const char* memberName, const char* sourcePath) {
    if (!memberName || !*memberName || strchr(memberName, '/') || strlen(memberName) > MAX_RECORD_NAME)
        return 0;
    if (!sourcePath || !*sourcePath) return 0;
    if (!m_ExtraMembers.AddTailString(memberName)) return 0;
    if (m_ExtraMembers.AddTailString(sourcePath)) return 1;
    m_ExtraMembers.RemoveTailString();
    return 0;
}

// AddFileFromPath reports a skipped file as success, so an unchanged entry count is what shows
// that an extra member was not added, and for extra members that fails the build.
int CQVZTarFile::AddExtraMembers(FILE* out) {
    POSITION pos = m_ExtraMembers.GetHeadPosition();
    while (pos) {
        const char* name = *m_ExtraMembers.GetNext(pos);
        const char* path = *m_ExtraMembers.GetNext(pos);
        printf("CQVZTF::AFTA(%s - %s)\n", "", name);
        const uint32_t before = m_pHeader->m_ulCount;
        if (!AddFileFromPath("", name, path, out)) return 0;
        if (m_pHeader->m_ulCount == before) {
            fprintf(stderr, "Can't add %s as member %s\n", path, name);
            m_lBuildError = LXR_FAIL;
            return 0;
        }
    }
    return 1;
}

int CQVZTarFile::AddOpenFile(const char* dir, const char* name, const char* path, const struct stat& st, FILE* in,
                             FILE* out) {
    // Sizes must fit the 32-bit fields in the table and in the record.
    if (st.st_size > INT32_MAX) {
        fprintf(stderr, "Warning: %s is 2 GiB or larger, skipping\n", path);
        return 1;
    }
    if (m_pHeader->m_ulCount >= ZTarFileHeader::MAX_ENTRIES) {
        fprintf(stderr, "Too many files: an archive holds at most %u\n", unsigned(ZTarFileHeader::MAX_ENTRIES));
        m_lBuildError = LXR_FAIL;
        return 0;
    }
    if (strlen(name) > MAX_RECORD_NAME)
        fprintf(stderr, "Warning: the member record keeps only the first %u bytes of the name of %s\n",
                unsigned(MAX_RECORD_NAME), path);
    if (strlen(dir) > MAX_RECORD_PREFIX)
        fprintf(stderr, "Warning: the member record keeps only the first %u bytes of the directory of %s\n",
                unsigned(MAX_RECORD_PREFIX), path);
    // BuildRecord fails only when the table entry cannot be allocated.
    if (!BuildRecord(dir, name, st)) {
        m_lBuildError = LXR_OUT_OF_MEMORY;
        return 0;
    }
    next_in = m_RecordBuffer;
    avail_in = BLOCK_SIZE;
    // The header record is compressed before the data records, which is the order BeginMember and
    // WriteMemberData expect.
    if (!DeflateOut(out, Z_NO_FLUSH, "*Error deflating : %d(%s)\n")) return 0;
    return CopyMemberData(in, path, uint32_t(st.st_size), out);
}

// Only the last uid and last gid looked up are cached; an unknown id gives an empty name. getpwuid
// and getgrgid return shared storage, so the name is copied at once.
void CQVZTarFile::LookUpOwner(uint32_t uid, uint32_t gid) {
    if (!m_bUidCached || m_ulCachedUid != uid) {
        struct passwd* user = getpwuid(uid_t(uid));
        snprintf(m_szUserName, sizeof m_szUserName, "%s", user ? user->pw_name : "");
        m_ulCachedUid = uid;
        m_bUidCached = 1;
    }
    if (!m_bGidCached || m_ulCachedGid != gid) {
        struct group* group = getgrgid(gid_t(gid));
        snprintf(m_szGroupName, sizeof m_szGroupName, "%s", group ? group->gr_name : "");
        m_ulCachedGid = gid;
        m_bGidCached = 1;
    }
}

// The record starts zeroed, the numeric fields are written in ascending offset order so that each
// spilled terminator is overwritten, and the checksum field holds 8 spaces while every byte is
// summed, as ustar requires.
int CQVZTarFile::BuildRecord(const char* dir, const char* name, const struct stat& st) {
    char* record = reinterpret_cast<char*>(m_RecordBuffer);
    memset(record, 0, BLOCK_SIZE);
    size_t nameLength = strlen(name);
    memcpy(record + REC_NAME, name, nameLength < MAX_RECORD_NAME ? nameLength : MAX_RECORD_NAME);
    to_octal_sp(int32_t(st.st_mode & 0777777), record + REC_MODE, 6);
    to_octal_sp(int32_t(st.st_uid), record + REC_UID, 6);
    to_octal_sp(int32_t(st.st_gid), record + REC_GID, 6);
    to_octal_sp(int32_t(st.st_size), record + REC_SIZE, 11);
    to_octal_sp(int32_t(st.st_mtime), record + REC_MTIME, 11);
    memset(record + REC_CHKSUM, ' ', 8);
    // The table entry is added only after the size has been validated, so the table and the stream
    // list the same members in the same order.
    if (!m_pHeader->AddFile(name, uint32_t(st.st_size))) return 0;
    record[REC_TYPEFLAG] = '0';  // only regular files become members
    memcpy(record + REC_MAGIC, "ustar", 6);
    memcpy(record + REC_VERSION, "00", 2);
    LookUpOwner(uint32_t(st.st_uid), uint32_t(st.st_gid));
    memcpy(record + REC_UNAME, m_szUserName, strlen(m_szUserName));
    memcpy(record + REC_GNAME, m_szGroupName, strlen(m_szGroupName));
    to_octal_sp(0, record + REC_DEVMAJOR, 6);
    to_octal_sp(0, record + REC_DEVMINOR, 6);
    size_t dirLength = strlen(dir);
    memcpy(record + REC_PREFIX, dir, dirLength < MAX_RECORD_PREFIX ? dirLength : MAX_RECORD_PREFIX);
    uint32_t sum = 0;
    // The sum covers the whole record with the checksum field as spaces; those 8 spaces alone
    // contribute 8 * 32 = 256.
    for (uint32_t i = 0; i < BLOCK_SIZE; ++i) sum += m_RecordBuffer[i];
    to_octal_sp(int32_t(sum), record + REC_CHKSUM, 6);
    return 1;
}

// Reads exactly size bytes, one record at a time: a 1000-byte file gives one full record and one
// of 488 bytes padded with 24 zero bytes.
int CQVZTarFile::CopyMemberData(FILE* in, const char* path, uint32_t size, FILE* out) {
    for (uint32_t remaining = size; remaining > 0;) {
        size_t want = remaining < BLOCK_SIZE ? remaining : BLOCK_SIZE;
        size_t got = fread(m_RecordBuffer, 1, want, in);
        if (got < want) {
            if (ferror(in))
                fprintf(stderr, "Can't read %s: %s\n", path, strerror(errno));
            else
                fprintf(stderr, "File %s shrank while it was archived\n", path);
            m_lBuildError = LXR_FAIL;
            return 0;
        }
        // The padding must be zero so that the compressed stream does not depend on what an
        // earlier record left in the buffer.
        if (want < BLOCK_SIZE) memset(m_RecordBuffer + want, 0, BLOCK_SIZE - want);
        next_in = m_RecordBuffer;
        avail_in = BLOCK_SIZE;
        if (!DeflateOut(out, Z_NO_FLUSH, "Error deflating : %d(%s)\n")) return 0;
        remaining -= uint32_t(want);
    }
    // A file that grew would no longer match its recorded size.
    if (fgetc(in) != EOF) {
        // One byte past the recorded size means the file grew while it was being read; the member
        // keeps the size written to its record and the table.
        fprintf(stderr, "File %s grew while it was archived\n", path);
        m_lBuildError = LXR_FAIL;
        return 0;
    }
    return 1;
}

// Deflates into m_CompressedBuffer in BLOCK_SIZE pieces and writes each one out; Z_BUF_ERROR only
// means that no progress was possible on this call.
int CQVZTarFile::DeflateOut(FILE* out, int flush, const char* errorFormat) {
    for (;;) {
        next_out = m_CompressedBuffer;
        avail_out = BLOCK_SIZE;
        int zresult = deflate(this, flush);
        size_t produced = BLOCK_SIZE - avail_out;
        bool failed = zresult != Z_OK && zresult != Z_STREAM_END && zresult != Z_BUF_ERROR;
        // A finishing call that neither ends the stream nor produces output is treated as a
        // failure, since looping on it would make no progress.
        if (flush == Z_FINISH && zresult != Z_STREAM_END && produced == 0) failed = true;
        if (failed) {
            fprintf(stderr, errorFormat, zresult, msg ? msg : "");
            m_lBuildError = LXR_FAIL;
            return 0;
        }
        if (produced > 0 && !WriteOut(out, m_CompressedBuffer, produced)) return 0;
        // With Z_NO_FLUSH, spare output room means deflate took all of its input; with Z_FINISH,
        // only the stream end completes the call.
        if (flush == Z_FINISH ? zresult == Z_STREAM_END : avail_out != 0) return 1;
    }
}

// Records the first write failure of the temporary file as the build's error.
int CQVZTarFile::WriteOut(FILE* out, const void* data, size_t size) {
    if (fwrite(data, 1, size, out) == size) return 1;
    fprintf(stderr, "Can't write temporary file %s: %s\n", m_szTempPath, strerror(errno));
    m_lBuildError = LXR_WRITE_FAILED;
    return 0;
}

// Returns 0 or -1; used to append the temporary member stream to the finished archive.
int CQVZTarFile::Copy(FILE* out, const char* path) {
    FILE* in = fopen(path, "rb");
    if (!in) return -1;
    int result = 0;
    unsigned char block[8192];
    for (;;) {
        size_t got = fread(block, 1, sizeof block, in);
        if (got > 0 && fwrite(block, 1, got, out) != got) {
            result = -1;
            break;
        }
        // A short block ends the copy, and ferror tells a read error apart from the end of the
        // file.
        if (got < sizeof block) {
            if (ferror(in)) result = -1;
            break;
        }
    }
    fclose(in);
    return result;
}
