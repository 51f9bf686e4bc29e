/*
 * Builds installers for the pack command and supplies create and the reading commands with the
 * opaque block and the payload lookup. QztPack parses options, picks the stub and the engine,
 * loads the stub and checks its payload record, then in a registered scratch directory writes a
 * manifest of DIR, builds the payload archive from inside DIR, and assembles stub plus payload
 * into a temporary file renamed over the output. The member count WriteManifest derives is what
 * BuildPayload checks the finished archive against. Scratch paths are registered before use so the
 * signal handlers installed by qzt can remove them, and QztLocatePayload finds the payload at a
 * file's tail through the same record WriteInstaller fills in.
 */
#include "tools/qztpack.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <new>

#include "archive/qvztar.h"
#include "com/lxbuffer.h"
#include "engine/fsops.h"
#include "engine/manifest.h"
#include "engine/setupengine.h"
#include "foundation/lxstring.h"
#include "platform/tempreg.h"
#include "shell/payloadrec.h"

namespace {

const int PACK_OK = 0;
const int PACK_FAIL = 1;
const int PACK_USAGE = 2;

// Pointers into argv; null means the option was not given, which ParsePackOptions uses to reject
// an option given twice.
struct PackOptions {
    const char* stub = nullptr;
    const char* product = nullptr;
    const char* opaqueFile = nullptr;
    const char* engine = nullptr;
    bool noEngine = false;
    const char* output = nullptr;
    const char* dir = nullptr;
};

int PackUsage(const char* problem) {
    fprintf(stderr, "qzt: pack: %s (see qzt --help)\n", problem);
    return PACK_USAGE;
}

// Shared body of PackFail and Complain: prefix, formatted text and newline, all on standard error.
void VComplain(const char* format, va_list args) {
    fputs("qzt: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

// One line on standard error; the exit status of a failure.
__attribute__((format(printf, 1, 2))) int PackFail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VComplain(format, args);
    va_end(args);
    return PACK_FAIL;
}

// One line on standard error; false.
__attribute__((format(printf, 1, 2))) bool Complain(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VComplain(format, args);
    va_end(args);
    return false;
}

// Fills options from the words after "pack"; null, or what is wrong.
const char* ParsePackOptions(int argc, char** argv, PackOptions* options) {
    // Each value option maps to the field it fills, so one lookup serves all five.
    struct ValueOption {
        const char* name;
        const char** value;
    } const valueOptions[] = {
        {"--stub", &options->stub},     {"--product", &options->product}, {"--opaque", &options->opaqueFile},
        {"--engine", &options->engine}, {"-o", &options->output},
    };
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const char* word = argv[i];
        // A word not starting with "-", a lone "-", or any word after "--" is DIR; a second such
        // word is an error.
        if (optionsEnded || word[0] != '-' || word[1] == '\0') {
            if (options->dir) return "only one DIR";
            options->dir = word;
            continue;
        }
        if (strcmp(word, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        if (strcmp(word, "--no-engine") == 0) {
            options->noEngine = true;
            continue;
        }
        const ValueOption* match = nullptr;
        for (const ValueOption& option : valueOptions)
            if (strcmp(word, option.name) == 0) match = &option;
        if (!match) return "unknown option";
        if (i + 1 >= argc) return "option needs a value";
        // A field already set means the option came twice; the value is taken with ++i so the loop
        // then skips it.
        if (*match->value) return "option given twice";
        *match->value = argv[++i];
    }
    // Conflicts and required words are checked only after every word has been read, so their order
    // on the command line does not matter.
    if (options->product && options->opaqueFile) return "--product and --opaque exclude each other";
    if (options->engine && options->noEngine) return "--engine and --no-engine exclude each other";
    if (!options->output) return "missing -o INSTALLER";
    if (!options->dir) return "missing DIR";
    return nullptr;
}

CLXString Absolute(const char* path) {
    // A path starting with "/" is returned unchanged, and if getcwd fails the relative path is
    // returned as given; "out.run" in /work becomes "/work/out.run".
    if (path[0] == '/') return CLXString(path);
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return CLXString(path);
    CLXString full(cwd);
    full += '/';
    full += path;
    return full;
}

// Returns "." for "out.run", "/" for "/out.run" and "dist" for "dist/out.run".
CLXString DirectoryPart(const char* path) {
    const char* slash = strrchr(path, '/');
    if (!slash) return CLXString(".");
    if (slash == path) return CLXString("/");
    return CLXString(path, int(slash - path));
}

// The directory qzt itself lives in; empty when unknown.
CLXString OwnDirectory() {
    char self[PATH_MAX];
    // One byte is kept for the terminator readlink does not write; a failure or an empty result
    // gives the empty string, which the callers treat as unknown.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return CLXString();
    self[length] = '\0';
    return DirectoryPart(self);
}

// The opaque block: "PRODUCT TEXT", or a file's bytes; null with none.
// false after a message.
bool MakeOpaque(const PackOptions& options, CLXBuffer** out) {
    // Without --product the file, if any, is the only source; with it the text is "PRODUCT "
    // followed by the product text, and the size limit applies to that whole text.
    if (!options.product) return QztMakeOpaque(options.opaqueFile, nullptr, out);
    CLXString text("PRODUCT ");
    text += options.product;
    return QztMakeOpaque(nullptr, text, out);
}

// The engine to add as a top-level member: empty when DIR has its own or
// none is wanted. false after a message.
bool ChooseEngine(const PackOptions& options, const CLXString& ownDir, CLXString* engine) {
    engine->Empty();
    struct stat st;
    // An engine file at the top of DIR, even a symbolic link since lstat is used, is carried by
    // the "*" source itself, so nothing is added and --engine is not consulted; --no-engine also
    // leaves engine empty.
    CLXString inTree(options.dir);
    inTree += "/" SETENG_LIBRARY_NAME;
    if (lstat(inTree, &st) == 0 || options.noEngine) return true;
    CLXString chosen;
    if (options.engine) {
        chosen = options.engine;
    } else {
        if (ownDir.GetLength() == 0) return Complain("cannot find the reference engine; use --engine LIB");
        // With qzt in directory BIN, the reference engine is BIN/../lib followed by the engine's
        // file name.
        chosen = ownDir + "/../lib/" SETENG_LIBRARY_NAME;
    }
    // stat follows links, so a link to a regular file is accepted; the path is stored absolute
    // because BuildPayload adds it after changing into DIR.
    if (stat(chosen, &st) != 0) return Complain("engine %s: %s", static_cast<const char*>(chosen), strerror(errno));
    if (!S_ISREG(st.st_mode)) return Complain("engine %s: not a regular file", static_cast<const char*>(chosen));
    *engine = Absolute(chosen);
    return true;
}

// The stub's bytes and the offset of its payload record, which must occur
// exactly once and record no payload yet. false after a message.
bool LoadStub(const char* path, unsigned char** bytes, uint32_t* size, uint64_t* record) {
    FILE* file = fopen(path, "rb");
    if (!file) return Complain("stub %s: %s", path, strerror(errno));
    struct stat st;
    // Only a regular file is searched; found is negative on a read error, and the cases below
    // separate none, one and more than one marker.
    int found = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) ? FindPayloadMarker(file, 2, record) : -1;
    const char* problem = nullptr;
    if (found < 0)
        problem = "cannot be read";
    else if (found == 0)
        problem = "has no payload record: not a setup shell stub";
    else if (found > 1)
        problem = "holds the payload record marker more than once";
    else if (st.st_size > 0x7fffffff)
        problem = "is too large for a setup shell stub";
    *bytes = problem ? nullptr : static_cast<unsigned char*>(malloc(size_t(st.st_size) + 1));
    if (!problem && !*bytes) problem = "out of memory";
    // The marker search has moved the file position, so the whole file is read again from offset
    // 0.
    if (!problem && (fseeko(file, 0, SEEK_SET) != 0 || fread(*bytes, 1, size_t(st.st_size), file) != size_t(st.st_size)))
        problem = "cannot be read";
    fclose(file);
    uint32_t length = 0;
    uint32_t crc = 0;
    if (!problem) {
        *size = uint32_t(st.st_size);
        // The record must lie wholly inside the stub and still hold a zero length; a non-zero
        // length means the stub has already been packed.
        if (*record + PAYLOAD_RECORD_SIZE > *size || !ParsePayloadRecord(*bytes + *record, &length, &crc))
            problem = "has a damaged payload record";
        else if (length != 0)
            problem = "already carries a payload";
    }
    if (!problem) return true;
    // On every failure the buffer is freed and *bytes reset, so the caller frees the bytes only
    // after success.
    free(*bytes);
    *bytes = nullptr;
    return Complain("stub %s %s", path, problem);
}

// What a member record can hold of a file's name and of its directory;
// the archive builder would cut longer ones short.
const int MAX_MEMBER_NAME = 99;
const int MAX_MEMBER_DIRECTORY = 154;

// Lists DIR's product files and directories (as the archive builder will
// add them) in the manifest written to manifestPath. DIR's own engine is
// not part of the product. false after a message; *members is the number
// of members the payload's "*" source must yield.
bool WriteManifest(const char* dir, const char* manifestPath, uint32_t* members) {
    struct stat st;
    // These names are taken by files the installer itself uses; one already in DIR would collide,
    // so it is refused before any scan.
    static const char* const reserved[] = {SETUP_MANIFEST_NAME, INSTALL_LIST_NAME, UNINSTALL_SCRIPT_NAME};
    for (const char* name : reserved) {
        const CLXString path = CLXString(dir) + "/" + name;
        if (lstat(path, &st) == 0)
            return Complain("%s: the name %s is reserved for the installer's own use; rename or remove it",
                            static_cast<const char*>(path), name);
    }
    CSetupManifest manifest;
    CLXString error;
    // The scan follows links and computes checksums; on failure error holds the reason.
    if (!manifest.Scan(dir, MANIFEST_SCAN_FOLLOW_LINKS | MANIFEST_SCAN_CHECKSUMS, &error))
        return Complain("%s: %s", dir, static_cast<const char*>(error));
    // DIR's own engine must be a plain file and leaves the manifest, yet it still becomes a member
    // through "*", hence the count starts at 1; the caller must pass *members as 0.
    if (const CManifestEntry* engine = manifest.Find(SETENG_LIBRARY_NAME)) {
        if (engine->m_ucKind != MANIFEST_FILE)
            return Complain("%s/" SETENG_LIBRARY_NAME ": the setup engine must be a regular file", dir);
        manifest.Remove(SETENG_LIBRARY_NAME);
        *members = 1;
    }
    // Only file entries are counted and checked against the name limits; other kinds stay in the
    // manifest uncounted.
    for (uint32_t i = 0; i < manifest.GetCount(); ++i) {
        const CManifestEntry* entry = manifest.GetAt(i);
        if (entry->m_ucKind != MANIFEST_FILE) continue;
        const CLXString& path = entry->m_strPath;
        const int slash = path.ReverseFind('/');
        // For "docs/readme.txt" slash is 4, so the name part is 10 bytes and the directory part 4;
        // either part over its limit stops the pack instead of letting the builder shorten it.
        if (path.GetLength() - slash - 1 > MAX_MEMBER_NAME || slash > MAX_MEMBER_DIRECTORY)
            return Complain("%s/%s: a payload holds file names of at most %d bytes in directories of at most %d",
                            dir, static_cast<const char*>(ManifestPrintable(path)), MAX_MEMBER_NAME,
                            MAX_MEMBER_DIRECTORY);
        ++*members;
    }
    // Written only after every check above has passed.
    if (!manifest.Save(manifestPath, &error)) return Complain("%s", static_cast<const char*>(error));
    return true;
}

// Builds the payload archive from inside dir with the source "*", the
// engine (if any) as the top-level member seteng.so.6.0 and the manifest
// as setup.manifest. Every file the manifest lists must have become a
// member (the builder skips what it cannot add).
bool BuildPayload(const char* dir, const char* payloadPath, CLXBuffer* opaque, const CLXString& engine,
                  const char* manifestPath, uint32_t members) {
    // The working directory is kept as an open descriptor so fchdir can return to it, while the
    // relative "*" source is walked from inside DIR.
    int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (back < 0) return Complain("cannot open the working directory: %s", strerror(errno));
    if (chdir(dir) != 0) {
        close(back);
        return Complain("%s: %s", dir, strerror(errno));
    }
    CQVZTarFile* archive = new (std::nothrow) CQVZTarFile;
    LXRESULT result = LXR_OUT_OF_MEMORY;
    if (archive) {
        archive->AddRef();
        CLXString sources[2] = {CLXString("*"), CLXString()};
        // members now counts the product files plus any added engine; the extra one checked below
        // is setup.manifest.
        if (engine.GetLength() > 0) ++members;
        // The manifest and the engine join under fixed member names whatever their paths on disk;
        // failing to register either is reported as out of memory.
        if (!archive->AddExtraMember(SETUP_MANIFEST_NAME, manifestPath) ||
            (engine.GetLength() > 0 && !archive->AddExtraMember(SETENG_LIBRARY_NAME, engine)))
            result = LXR_OUT_OF_MEMORY;
        else
            result = archive->Archive(payloadPath, 0, sources, opaque);
        // Example: two product files and an added engine give members 3, so the table must hold 4
        // entries; any other count becomes LXR_INVALID_FILE.
        if (result == LXR_OK && archive->GetHeader()->GetCount() != members + 1) result = LXR_INVALID_FILE;
        archive->Release();
    }
    // The return to the old directory is tried whatever the build result, and a failed return is
    // reported before that result.
    bool returned = fchdir(back) == 0;
    close(back);
    if (!returned) return Complain("cannot return to the working directory: %s", strerror(errno));
    if (result == LXR_INVALID_FILE)
        return Complain("%s: the payload would not hold every file of the manifest (see the warnings above)", dir);
    if (result != LXR_OK) return Complain("%s: cannot build the payload", dir);
    return true;
}

// Writes stub, payload and the filled-in record to fd; false with errno.
bool WriteInstaller(int fd, const unsigned char* stub, uint32_t stubSize, uint64_t recordAt, FILE* payload) {
    // The stub goes out with its record still empty; the record is rewritten in place once length
    // and CRC are known.
    if (!FsWriteAll(fd, stub, stubSize)) return false;
    uLong crc = crc32(0, Z_NULL, 0);
    uint64_t length = 0;
    unsigned char area[65536];
    // The payload is copied in 64 KiB pieces while its CRC-32 and length are summed.
    for (size_t got; (got = fread(area, 1, sizeof area, payload)) > 0;) {
        crc = crc32(crc, area, uInt(got));
        length += got;
        if (!FsWriteAll(fd, area, got)) return false;
    }
    if (ferror(payload)) return false;
    // An empty payload cannot be recorded and the record holds only 32 bits of length; both cases
    // report EFBIG.
    if (length == 0 || length > 0xFFFFFFFFu) {
        errno = EFBIG;
        return false;
    }
    unsigned char record[PAYLOAD_RECORD_SIZE];
    FillPayloadRecord(record, uint32_t(length), uint32_t(crc));
    // pwrite puts the record at its offset inside the stub's copy without moving the file
    // position; the installer is then made executable.
    return pwrite(fd, record, sizeof record, off_t(recordAt)) == ssize_t(sizeof record) && fchmod(fd, 0755) == 0;
}

// The installer goes to a temporary file next to the output and is renamed
// into place only when complete.
int Assemble(const char* output, const unsigned char* stub, uint32_t stubSize, uint64_t recordAt,
             const char* payloadPath) {
    // Reads back the payload file BuildPayload wrote in the scratch directory.
    FILE* payload = fopen(payloadPath, "rb");
    if (!payload) return PackFail("cannot reopen the payload: %s", strerror(errno));
    CLXString tempPath;
    // For "/out/setup.run" the template is "/out/.setup.run.XXXXXX"; it lies in the output's own
    // directory, so the rename below stays within one file system and replaces the output in one
    // step.
    tempPath.Format("%s/.%s.XXXXXX", static_cast<const char*>(DirectoryPart(output)),
                    static_cast<const char*>(FsBaseName(output)));
    // MakeRegisteredTempFile fills the template in place, so it needs the string's writable
    // buffer.
    char* temp = tempPath.GetBuffer(tempPath.GetLength());
    int fd = MakeRegisteredTempFile(temp);
    if (fd < 0) {
        int err = errno;
        fclose(payload);
        return PackFail("%s: %s", output, strerror(err));
    }
    bool ok = WriteInstaller(fd, stub, stubSize, recordAt, payload);
    // errno is saved before fclose and close can overwrite it, so the write's own error is the one
    // reported.
    int err = errno;
    fclose(payload);
    // A close failure counts only when writing succeeded, since it can reveal a write that failed
    // late.
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(temp, output) != 0) {
        ok = false;
        err = errno;
    }
    if (ok) {
        // After the rename the temporary name no longer exists, so it is only dropped from the
        // registry; on failure the file is removed.
        ForgetTempPath(temp);
        return PACK_OK;
    }
    DiscardTempPath(temp, false);
    return PackFail("%s: %s", output, strerror(err));
}

// Absolute, so that an interrupted qzt can remove it from inside DIR.
CLXString MakeScratchDir() {
    // An unset or empty TMPDIR falls back to /tmp.
    const char* base = getenv("TMPDIR");
    CLXString pattern = Absolute(base && *base ? base : "/tmp");
    pattern += "/qzt-pack-XXXXXX";
    char* area = pattern.GetBuffer(pattern.GetLength());
    // An empty result means failure; QztPack then reports the errno of the failed creation.
    if (!MakeRegisteredTempDir(area)) return CLXString();
    pattern.ReleaseBuffer();
    return pattern;
}

}  // namespace

// *out is cleared first, so it is null on every false return and when there is no block.
bool QztMakeOpaque(const char* file, const char* text, CLXBuffer** out) {
    *out = nullptr;
    // One byte more than the limit is read, so an over-long file shows as a length above
    // MAX_OPAQUE instead of being silently cut.
    char data[CQVZTarFile::MAX_OPAQUE + 1];
    const char* bytes = text;
    size_t length = 0;
    if (file) {
        FILE* in = fopen(file, "rb");
        if (!in) return Complain("%s: %s", file, strerror(errno));
        length = fread(data, 1, sizeof data, in);
        const bool readError = ferror(in) != 0;
        fclose(in);
        if (readError) return Complain("%s: read error", file);
        if (length > CQVZTarFile::MAX_OPAQUE)
            return Complain("%s: an opaque block holds at most %u bytes", file, CQVZTarFile::MAX_OPAQUE);
        bytes = data;
    } else if (text) {
        length = strlen(text);
        if (length > CQVZTarFile::MAX_OPAQUE)
            return Complain("an opaque block holds at most %u bytes", CQVZTarFile::MAX_OPAQUE);
    }
    // An empty file, empty text, or neither given makes no block: true with *out null.
    if (length == 0) return true;
    CLXBuffer* buffer = new (std::nothrow) CLXBuffer;
    if (!buffer) return Complain("out of memory");
    // The single reference taken here passes to the caller through *out, and the caller releases
    // it.
    buffer->AddRef();
    if (buffer->Set(reinterpret_cast<const unsigned char*>(bytes), uint32_t(length)) != LXR_OK) {
        buffer->Release();
        return Complain("out of memory");
    }
    *out = buffer;
    return true;
}

// All cheap checks come before any scratch file exists: options, DIR, output, stub path, engine,
// then the stub's contents.
int QztPack(int argc, char** argv) {
    PackOptions options;
    if (const char* problem = ParsePackOptions(argc, argv, &options)) return PackUsage(problem);
    struct stat st;
    if (stat(options.dir, &st) != 0) return PackFail("%s: %s", options.dir, strerror(errno));
    if (!S_ISDIR(st.st_mode)) return PackFail("%s: not a directory", options.dir);
    // The finished installer is renamed into place, which would replace a
    // device or FIFO given as the output.
    if (stat(options.output, &st) == 0 && !S_ISREG(st.st_mode))
        return PackFail("%s: not a regular file", options.output);

    const CLXString ownDir = OwnDirectory();
    CLXString stubPath;
    // Without --stub the stub is setupshell beside the running qzt, found through /proc/self/exe.
    if (options.stub)
        stubPath = options.stub;
    else if (ownDir.GetLength() > 0)
        stubPath = ownDir + "/setupshell";
    else
        return PackFail("cannot find the setup shell stub; use --stub STUB");

    CLXString engine;
    if (!ChooseEngine(options, ownDir, &engine)) return PACK_FAIL;
    unsigned char* stub = nullptr;
    uint32_t stubSize = 0;
    uint64_t recordAt = 0;
    if (!LoadStub(stubPath, &stub, &stubSize, &recordAt)) return PACK_FAIL;
    CLXBuffer* opaque = nullptr;
    int status = PACK_FAIL;
    // Made absolute before BuildPayload changes into DIR; Assemble also derives its temporary name
    // from it.
    const CLXString output = Absolute(options.output);
    const CLXString scratch = MakeScratchDir();
    if (scratch.GetLength() == 0) {
        // Message only; status remains PACK_FAIL and the releases below still run.
        PackFail("cannot create a scratch directory: %s", strerror(errno));
    } else {
        const CLXString payloadPath = scratch + "/payload.qzt";
        const CLXString manifestPath = scratch + "/" SETUP_MANIFEST_NAME;
        // Registered before they exist: the names are ours in the scratch
        // directory.
        RegisterTempPath(payloadPath, false);
        RegisterTempPath(manifestPath, false);
        uint32_t members = 0;
        // The && chain stops at the first failing step, each having printed its own message;
        // Assemble runs only once the payload is complete.
        if (MakeOpaque(options, &opaque) && WriteManifest(options.dir, manifestPath, &members) &&
            BuildPayload(options.dir, payloadPath, opaque, engine, manifestPath, members))
            status = Assemble(output, stub, stubSize, recordAt, payloadPath);
        // Runs on success and failure alike: the two files first, then the emptied scratch
        // directory.
        DiscardTempPath(payloadPath, false);
        DiscardTempPath(manifestPath, false);
        DiscardTempPath(scratch, true);
    }
    if (opaque) opaque->Release();
    free(stub);
    return status;
}

bool QztLocatePayload(FILE* file, const char* path, uint64_t fileSize, uint64_t* offset, uint64_t* length) {
    *offset = 0;
    *length = fileSize;
    char signature[4];
    // A file beginning with the archive's signature is taken as bare without searching for a
    // marker.
    if (fseeko(file, 0, SEEK_SET) == 0 && fread(signature, 1, 4, file) == 4 && memcmp(signature, ".qzt", 4) == 0)
        return true;
    uint64_t recordAt = 0;
    const int found = FindPayloadMarker(file, 1, &recordAt);
    if (found < 0) return Complain("%s: read error", path);
    // No marker means no installer: the whole file goes to the reader, which judges it.
    if (found == 0) return true;
    unsigned char record[PAYLOAD_RECORD_SIZE];
    uint32_t payloadLength = 0;
    uint32_t crc = 0;
    if (recordAt + PAYLOAD_RECORD_SIZE > fileSize || fseeko(file, off_t(recordAt), SEEK_SET) != 0 ||
        fread(record, 1, sizeof record, file) != sizeof record || !ParsePayloadRecord(record, &payloadLength, &crc))
        return Complain("%s: damaged payload record", path);
    // A zero length is a stub that was never packed.
    if (payloadLength == 0) return Complain("%s: a setup shell without a payload", path);
    // The payload must fit between the end of the record and the end of the file; the first check
    // makes recordAt plus the record size at most fileSize, so this subtraction cannot wrap.
    if (payloadLength > fileSize - recordAt - PAYLOAD_RECORD_SIZE)
        return Complain("%s: installer cut short (its payload is %u bytes)", path, payloadLength);
    // The payload is the file's tail: with fileSize 5000 and a 3000-byte payload it starts at
    // offset 2000.
    const uint64_t start = fileSize - payloadLength;
    if (fseeko(file, off_t(start), SEEK_SET) != 0) return Complain("%s: read error", path);
    uLong sum = crc32(0, Z_NULL, 0);
    unsigned char area[65536];
    uint64_t left = payloadLength;
    // Reads stop after payloadLength bytes; a read returning nothing before then is a read error.
    while (left > 0) {
        size_t got = fread(area, 1, left < sizeof area ? size_t(left) : sizeof area, file);
        if (got == 0) return Complain("%s: read error", path);
        sum = crc32(sum, area, uInt(got));
        left -= got;
    }
    // The record holds 32 bits, so the zlib sum is compared as uint32_t; on a mismatch *offset and
    // *length keep the whole-file values.
    if (uint32_t(sum) != crc) return Complain("%s: the payload is damaged (CRC-32 mismatch)", path);
    *offset = start;
    *length = payloadLength;
    return true;
}
