// The payload archive (".qzt"): its file table (ZTarFileHeader), the
// streaming extraction engine and the builder (CQVZTarFile).
//
// An archive is ".qzt", a big-endian header length H, the file table (H
// bytes of info stream), a big-endian opaque length P, P opaque bytes, and
// one zlib stream that inflates to 512-byte tar-like records: a header
// record per member followed by its data records.
//
// Extraction never creates or writes anything outside the destination
// directory: member prefixes and names are checked before anything is
// created for a member (a ".." component, a name holding "/" or an empty
// name fails the run), directories are walked relative to a descriptor of
// the destination without following symbolic links, and member files are
// created exclusively (an existing file or link at the path fails the run).
// A prefix that begins with "/" is taken relative to the destination, as
// are empty and "." components.
#ifndef LX_ARCHIVE_QVZTAR_H
#define LX_ARCHIVE_QVZTAR_H

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <zlib.h>

#include "com/interfaces.h"
#include "com/lxresult.h"
#include "com/unknownimp.h"
#include "foundation/lxslist.h"
#include "foundation/lxstring.h"

// Extraction states of CQVZTarFile.
enum : uint8_t {
    ZTAR_STATE_SIGNATURE = 0,
    ZTAR_STATE_HEADER = 1,
    ZTAR_STATE_OPAQUE_LENGTH = 2,
    ZTAR_STATE_OPAQUE = 3,
    ZTAR_STATE_CHUNKS = 4,
    ZTAR_STATE_FAILED = 5
};

// One file table entry: a member's base name and data length.
struct ZTarFileEntry {
    CLXString m_strName;
    uint32_t m_ulSize;
};

// The archive's file table.
class ZTarFileHeader : public IQVStreamableObj, public CUnknownIMP {
public:
    // The file table holds at most this many entries.
    static const uint32_t MAX_ENTRIES = 65535;
    // ZTarFileHeader::Read accepts file tables up to this length.
    static const uint32_t MAX_READ_BODY = 16384;

    ZTarFileHeader();
    ~ZTarFileHeader() override;
    ZTarFileHeader(const ZTarFileHeader&) = delete;
    ZTarFileHeader& operator=(const ZTarFileHeader&) = delete;

    static LXRESULT CreateObject(ZTarFileHeader** out);
    static ZTarFileHeader* CreateObject();
    static LXRESULT CreateInstance(IUnknown* outer, IUnknown** out);
    static LXRESULT CreateInstance(IUnknown** out);

    LXRESULT QueryInterface(const _GUID& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    LXRESULT WriteObjToBits(IQVObjOutStream* stream) override;
    LXRESULT ReadObjFromBits(IQVObjInStream* stream) override;
    LXRESULT _ActualQI(const _GUID& iid, void** out) override;
    LXRESULT FinalConstruct() override;

    // Appends an entry; 0 when it cannot be allocated.
    int AddFile(const char* name, uint32_t size);
    void FileInformation(uint16_t& count, uint32_t& totalSize);
    // Signature, H and the file table to / from a stdio stream; the byte
    // count (8 + H) or -1.
    int Write(FILE* file);
    int Read(FILE* file);

    uint32_t GetCount() const { return m_ulCount; }
    CLXSimpleList* GetEntries() const { return m_pEntries; }

    uint32_t m_ulCount;
    CLXSimpleList* m_pEntries;  // of ZTarFileEntry*, owned
};

struct ZTarPathSet;

class CQVZTarFile final : public z_stream_s, public IVKAFileResponse, public IQVFileArchive {
public:
    static const uint32_t BLOCK_SIZE = 512;
    // Output of the look-ahead inflater (a multiple of BLOCK_SIZE).
    static const uint32_t AHEAD_SIZE = 128 * 1024;
    static const uint32_t WRITE_BUFFER_SIZE = 64 * 1024;
    static const uint32_t MAX_OPAQUE = 16384;
    static const uint32_t MAX_PATH_LEN = 1024;

    CQVZTarFile();
    ~CQVZTarFile();
    CQVZTarFile(const CQVZTarFile&) = delete;
    CQVZTarFile& operator=(const CQVZTarFile&) = delete;

    // IUnknown, shared by both faces.
    LXRESULT QueryInterface(const _GUID& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    // IVKAFileResponse
    LXRESULT InitDone(LXRESULT status) override;
    LXRESULT CloseDone(LXRESULT status) override;
    LXRESULT ReadDone(LXRESULT status, IVKABuffer* buffer) override;
    LXRESULT WriteDone(LXRESULT status) override;
    LXRESULT SeekDone(LXRESULT status) override;

    // The class's own operations, after the response slots.
    virtual void DumpHeaderText();
    virtual LXRESULT DeArchiveSetup(const char* destDir, IQVFileDeArchiveResponse* response);
    virtual LXRESULT Read(FILE* file, uint32_t count);
    virtual void SetInitialReadState();

    // IQVFileArchive
    LXRESULT Archive(const char* outputPath, uint16_t flags, CLXString* sources,
                     IVKABuffer* opaque) override;
    LXRESULT DeArchive(IVKAFileObject* file, const char* destDir,
                       IQVFileDeArchiveResponse* response) override;
    LXRESULT DeArchive(const char* archivePath, const char* destDir,
                       IQVFileDeArchiveResponse* response) override;

    // Octal fields of member records.
    static void to_octal(int32_t value, char* field, int32_t n);
    static void to_octal_sp(int32_t value, char* field, int32_t n);
    static int32_t octal_to_int(const unsigned char* text, int32_t n);

    // Verify mode: every record, size and the whole stream are processed and
    // member paths are checked as extraction would check them in an empty
    // destination, but nothing is created.
    void SetVerifyOnly(int verify) { m_bVerifyOnly = verify ? 1 : 0; }
    // Why the last run failed: the member concerned ("prefix/name" as
    // recorded, empty when the failure is not about one member) and a
    // short reason; both empty when nothing failed or the run was stopped
    // by a callback or the source.
    const char* GetFailedMember() const { return m_szFailMember; }
    const char* GetFailureReason() const { return m_szFailReason; }
    // The file table of the last build or of the archive being read.
    ZTarFileHeader* GetHeader() const { return m_pHeader; }

    // Builder steps.
    int WriteHeader(FILE* file);
    int AddFilesToArchive(const char* dir, const char* pattern, FILE* out);
    int AddFileToArchive(const char* dir, const char* name, FILE* out);
    int Copy(FILE* out, const char* path);
    // Builder extension: the next Archive call adds, after the members of
    // its sources, a top-level member memberName holding the file at
    // sourcePath (any path, unlike the sources). Such a member is required:
    // a file that cannot be added fails the build. 0 when the name is
    // empty, holds "/" or does not fit a member record, or when the
    // request cannot be stored. A build that fails before adding members
    // keeps the requests for the next one.
    int AddExtraMember(const char* memberName, const char* sourcePath);

private:
    LXRESULT handle_chunk();
    int32_t uncompress_chunk();
    void TakePendingChunk();
    int StepInflate();
    void AheadAdvance(uint64_t target);
    int AheadCall(uint32_t inputLimit, uint64_t outputEnd);
    void AheadResolve();
    void AheadCompact();
    LXRESULT open_output_file(const char* prefix, const char* name, FILE** out);

    void ResetRun();
    void ClearPending();
    void EndInflate();
    void CloseMemberDirs();
    LXRESULT Fail(LXRESULT code, const char* reason);
    LXRESULT FailErrno(LXRESULT code, const char* what, const char* path, int err);
    LXRESULT BeginMember();
    LXRESULT WriteMemberData();
    LXRESULT EndOfMembers();
    LXRESULT CloseOutput();
    LXRESULT OpenMemberDir(const char* prefix, int* dirFd);
    LXRESULT CheckVerifyPath(const char* prefix, const char* name);
    LXRESULT ReadHeaderBody(const unsigned char* data, uint32_t size);

    int MakeTempNextTo(const char* outputPath, char* path);
    FILE* CreateTemp(const char* outputPath);
    void RemoveTemp(FILE* temp);
    LXRESULT FinishBuild(const char* outputPath);
    LXRESULT ReplaceOutput(const char* outputPath, const struct stat* existing);
    LXRESULT WriteThrough(const char* outputPath);
    int WriteArchiveFile(FILE* out, int* err);
    LXRESULT OutputFailure(const char* outputPath, int err);
    void DiscardOutput(const char* outputPath, const struct stat& written);
    int CheckRegularFile(const char* path, const struct stat& st);
    int AddOpenFile(const char* dir, const char* name, const char* path, const struct stat& st, FILE* in,
                    FILE* out);
    int AddFileFromPath(const char* dir, const char* name, const char* path, FILE* out);
    int AddExtraMembers(FILE* out);
    void LookUpOwner(uint32_t uid, uint32_t gid);
    int BuildRecord(const char* dir, const char* name, const struct stat& st);
    int CopyMemberData(FILE* in, const char* path, uint32_t size, FILE* out);
    int DeflateOut(FILE* out, int flush, const char* errorFormat);
    int WriteOut(FILE* out, const void* data, size_t size);

public:
    int32_t m_lRefCount;
    IVKABuffer* m_pOpaqueBuffer;
    unsigned char m_CompressedBuffer[BLOCK_SIZE];
    unsigned char m_RecordBuffer[BLOCK_SIZE];
    FILE* m_pInputFile;
    FILE* m_pOutputFile;
    int32_t m_bStreamEnded;
    int32_t m_bInputExhausted;
    unsigned char* m_pCurrentHeader;
    ZTarFileHeader* m_pHeader;
    IVKAFileObject* m_pFileObject;
    char* m_pszDestDir;
    uint32_t m_ulReadSize;
    IQVFileDeArchiveResponse* m_pResponse;
    CLXSimpleList* m_pPendingBuffers;
    int32_t m_lMemberSize;
    int32_t m_lMemberWritten;
    uint8_t m_ucState;
    int32_t m_nMemberPhase;

private:
    int32_t m_bVerifyOnly;
    int32_t m_bInflateActive;
    int m_nZlibError;
    // Destination directory and the directory of the last member, kept open
    // so members of one directory do not walk their prefix again.
    int m_nDestFd;
    int m_nMemberDirFd;
    char m_szMemberDirKey[MAX_PATH_LEN];
    ZTarPathSet* m_pVerifyPaths;
    char m_szMember[MAX_PATH_LEN];
    char m_szFailMember[MAX_PATH_LEN];
    char m_szFailReason[512];
    // Builder: the first failure's code, and the temporary file of the
    // member stream and its identity.
    LXRESULT m_lBuildError;
    char m_szTempPath[MAX_PATH_LEN];
    dev_t m_TempDev;
    ino_t m_TempIno;
    uint32_t m_ulCachedUid;
    uint32_t m_ulCachedGid;
    int32_t m_bUidCached;
    int32_t m_bGidCached;
    char m_szUserName[32];
    char m_szGroupName[32];
    // Builder extension: member name, source path, member name, ...
    CLXStringList m_ExtraMembers;
    // Extraction inflates ahead of the records in large steps, and replays
    // the record-sized inflate steps (a 512-byte output, the input of one
    // delivered chunk) from what it learned: positions are counts of
    // inflated bytes since the start of the member stream.
    struct AheadState {
        uint64_t base;          // stream position of m_AheadBuffer[0]
        uint64_t out;           // inflated so far
        uint64_t resolved;      // last record end whose step outcome is known
        uint64_t exhaustedAt;   // record end whose step took the last input byte
        uint64_t eventOut;      // where the stream ended or failed
        uint32_t chunkLeft;     // input bytes of the current chunk not yet inflated
        int32_t chunkDone;      // the current chunk is inflated to its end
        int32_t event;          // Z_OK, Z_STREAM_END or the zlib failure met
        int32_t eventAtFill;    // the event belongs to the step that filled eventOut
        int32_t eventInputLeft; // input remained after the end of the stream
        // The replayed steps: record bounds, output and input state.
        uint64_t recordStart;
        uint64_t recordEnd;
        uint64_t stepOut;
        int32_t stepInputLeft;
        int32_t stepEvent;      // Z_OK until a step meets the end or a failure
    } m_Ahead;
    unsigned char m_AheadBuffer[AHEAD_SIZE];
    // The stdio buffer of the member file being written.
    unsigned char m_WriteBuffer[WRITE_BUFFER_SIZE];
};

#endif
