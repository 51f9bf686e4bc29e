/*
 * The console setup shell: it finds the payload appended to its own executable, checks it against
 * the CRC-32 in the payload record and hands it to the base shell for extraction. LoadPayload maps
 * the file's tail when it can and otherwise reads it into a heap array; DisposeArchive frees
 * whichever it got. A pending signal becomes a cancellation at start-up, on progress and when
 * extraction ends. Errors are printed unless -s is given.
 */
#include "shell/setshapp.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <new>

#include "platform/ckydataf.h"
#include "shell/payloadrec.h"
#include "shell/workspace.h"

// Looked up by id, not by position; an id with no entry, such as 6, prints as an unknown error.
const ShellMessage gShellErrors[SHELL_MESSAGE_COUNT] = {
    {1, "Setup file corrupted, possible download error.\n"
        "Please download this file again or contact your system administrator."},
    {2, "Setup decompression failed, possible download error.\n"
        "Please download this file again or contact your system administrator."},
    {3, "Could not create %s directory for temporary files.\n"
        "Please make sure the disk is not full or write-protected."},
    {4, "Setup Error"},
    {5, "Installer component %s is missing or corrupted."},
    {7, "Could not copy temporary files to %s directory: not enough free disk space.\n"
        "Please increase the amount of free disk space and try again."},
    {8, "Another instance of this setup program is already running."},
};

static_assert(sizeof(CQVSetupShellApp) == sizeof(XQVSetupShellApp),
              "the shell is destroyed as its base class and must not add fields");

namespace {

// Where the running program's own file can be opened, whatever path or
// link it was started through.
const char SELF_EXE[] = "/proc/self/exe";

// The payload as mapped from the running program's file. Nobody can write
// to an executable while it runs, so the mapped bytes stay those whose
// CRC-32 was checked.
struct PayloadMapping {
    // base and length describe the whole mapping for munmap; data is where the payload starts
    // inside it.
    void* base;
    size_t length;
    const unsigned char* data;
};
// Empty until MapPayload succeeds; DisposeArchive tells mapped data from heap data by comparing
// with data.
PayloadMapping gPayloadMapping = {nullptr, 0, nullptr};

uint32_t PayloadCrc(const unsigned char* data, uint32_t length) {
    return uint32_t(crc32(crc32(0, Z_NULL, 0), data, length));
}

enum MapOutcome { MAP_NOT_DONE, MAP_DONE, MAP_BAD_CRC };

// Maps the last length bytes of the program's file, followed by a zero
// byte (the rest of the file's last page). MAP_NOT_DONE leaves the reading
// to the ordinary path.
MapOutcome MapPayload(uint32_t length, unsigned char** out) {
    int fd = open(SELF_EXE, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return MAP_NOT_DONE;
    struct stat st;
    const long page = sysconf(_SC_PAGESIZE);
    // Mapping is tried only when the file holds more than the payload and its size is not a page
    // multiple, so the rest of the last page supplies the zero byte after the payload.
    bool fits = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && page > 0 && length > 0 &&
                uint64_t(length) < uint64_t(st.st_size) && st.st_size % page != 0;
    void* base = MAP_FAILED;
    uint64_t start = 0;
    if (fits) {
        const uint64_t offset = uint64_t(st.st_size) - length;
        // With 4096-byte pages, size 10000 and payload 3000, the payload starts at 7000 and the
        // mapping at 4096; the mapping spans 5904 bytes and data lies 2904 bytes in.
        start = offset - offset % uint64_t(page);
        base = mmap(nullptr, size_t(uint64_t(st.st_size) - start), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd,
                    off_t(start));
    }
    close(fd);
    if (base == MAP_FAILED) return MAP_NOT_DONE;
    const size_t mapped = size_t(uint64_t(st.st_size) - start);
    unsigned char* data = static_cast<unsigned char*>(base) + (mapped - length);
    // A bad CRC is final: LoadPayload reports it without trying the read path.
    if (PayloadCrc(data, length) != GetPayloadCrc()) {
        munmap(base, mapped);
        return MAP_BAD_CRC;
    }
    gPayloadMapping = {base, mapped, data};
    *out = data;
    return MAP_DONE;
}

}  // namespace

// Copies the first entry with this id and a nonempty text, cut to length - 1 characters; otherwise
// writes "Unknown Error #id".
void My_LoadString(uint32_t id, char* buffer, uint32_t length) {
    if (!buffer || length == 0) return;
    for (const ShellMessage& message : gShellErrors) {
        if (message.id != id || !message.text || !*message.text) continue;
        snprintf(buffer, length, "%s", message.text);
        return;
    }
    snprintf(buffer, length, "Unknown Error #%d", int(id));
}

// Joins with single spaces and stops before an argument that would leave no room for the NUL; only
// the first argument is ever cut. Size 8 with setup and -s: "setup" is 5, adding " -s" makes 8, so
// "setup" and 5 are returned.
uint32_t JoinCommandLine(int argc, char** argv, char* buffer, uint32_t size) {
    if (!buffer || size == 0) return 0;
    uint32_t used = 0;
    buffer[0] = '\0';
    for (int i = 0; i < argc; ++i) {
        const uint32_t separator = i > 0 ? 1 : 0;
        const size_t length = strlen(argv[i]);
        if (used + separator + length >= size) {
            if (i > 0) break;
            used = size - 1;
            memcpy(buffer, argv[i], used);
            break;
        }
        if (separator) buffer[used++] = ' ';
        memcpy(buffer + used, argv[i], length);
        used += uint32_t(length);
    }
    buffer[used] = '\0';
    return used;
}

int32_t CQVSetupShellApp::LoadPayload(const char* cmdLine) {
    unsigned char* mapped = nullptr;
    switch (MapPayload(GetPayloadLength(), &mapped)) {
    case MAP_DONE:
        m_pArchiveData = mapped;
        m_ulArchiveSize = GetPayloadLength();
        return 1;
    case MAP_BAD_CRC:
        printf("Error: Unable to read archive file!\n");
        return 0;
    case MAP_NOT_DONE:
        break;
    }
    CKyDataFile* file = CKyDataFile::Construct(0);
    if (!file) {
        printf("Error: Out of Memory!\n");
        return 0;
    }
    if (file->Open(SELF_EXE, 0, 0) != LXR_OK) {
        // Only where /proc is missing: the path the shell was started by.
        char self[CMDLINE_SIZE];
        snprintf(self, sizeof self, "%s", cmdLine ? cmdLine : "");
        // Keeps the text before the first space or newline.
        self[strcspn(self, " \n")] = '\0';
        if (file->Open(self, 0, 0) != LXR_OK) {
            delete file;
            printf("Error: Could not open archive.qzt file!\n");
            return 0;
        }
    }
    const uint32_t length = GetPayloadLength();
    file->Seek(0, 2);
    const uint32_t fileSize = uint32_t(file->Tell());
    unsigned char* data = nullptr;
    // An unpacked shell records no payload.
    bool ok = length > 0 && length < fileSize;
    if (ok) {
        file->Seek(fileSize - length, 0);
        // The extra byte takes the zero written after the CRC check, which a mapped payload also
        // has.
        data = new (std::nothrow) unsigned char[size_t(length) + 1];
        if (!data) {
            file->Close();
            delete file;
            printf("Error: Out of Memory!\n");
            return 0;
        }
    }
    for (uint32_t done = 0; ok && done < length;) {
        const int32_t got = file->Read(data + done, length - done);
        // A short read carries on from where it stopped; a result of 0 or less ends the loop as a
        // failure.
        ok = got > 0;
        if (ok) done += uint32_t(got);
    }
    file->Close();
    delete file;
    // The whole payload is checked before anything is written.
    if (ok) ok = PayloadCrc(data, length) == GetPayloadCrc();
    if (!ok) {
        delete[] data;
        printf("Error: Unable to read archive file!\n");
        return 0;
    }
    data[length] = 0;
    m_pArchiveData = data;
    m_ulArchiveSize = length;
    return 1;
}

int32_t CQVSetupShellApp::InitInstance(const char* cmdLine) {
    // Without a payload, the base initialisation is skipped and the corrupted-setup error is
    // reported.
    if (!LoadPayload(cmdLine)) {
        // The option lookup behind ReportError reads the command line.
        m_strCmdLine = cmdLine;
        ReportError(IDS_SETUP_CORRUPTED, nullptr);
        return 0;
    }
    int32_t result = XQVSetupShellApp::InitInstance(cmdLine);
    if (ShellSignalPending()) SetInstalStatus(INSTAL_CANCELLED);
    return result;
}

LXRESULT CQVSetupShellApp::DeArchiveDone(LXRESULT status) {
    // Only a success becomes a cancellation; a failure keeps its own status.
    if (status == LXR_OK && ShellSignalPending()) status = LXR_CANCELLED;
    return XQVSetupShellApp::DeArchiveDone(status);
}

void CQVSetupShellApp::ReportError(uint32_t id, const char* arg) {
    // The -s option silences every report.
    if (GetOption("-s", nullptr)) return;
    char title[MESSAGE_SIZE];
    char text[MESSAGE_SIZE];
    char message[MESSAGE_SIZE];
    My_LoadString(IDS_ERROR_TITLE, title, sizeof title);
    My_LoadString(id, text, sizeof text);
    // Texts come from the table above; a long argument is cut.
    snprintf(message, sizeof message, text, arg ? arg : "");
    printf("%s: %s\n", title, message);
}

int32_t CQVSetupShellApp::SetProgress(uint16_t percent) {
    // A pending signal answers 0, asking the caller to stop, before the base sees the percent.
    if (ShellSignalPending()) return 0;
    return XQVSetupShellApp::SetProgress(percent);
}

void CQVSetupShellApp::CloseApp() {}

void CQVSetupShellApp::DisposeArchive() {
    // Mapped data goes back through munmap with the recorded range; anything else is freed with
    // delete[], as LoadPayload's heap array needs. The reset makes a second call do nothing.
    if (m_pArchiveData && m_pArchiveData == gPayloadMapping.data) {
        munmap(gPayloadMapping.base, gPayloadMapping.length);
        gPayloadMapping = {nullptr, 0, nullptr};
    } else {
        delete[] m_pArchiveData;
    }
    m_pArchiveData = nullptr;
}

void CQVSetupShellApp::PeekMessages() {}

int32_t CQVSetupShellApp::IsFullPathName(const char* path) { return path && path[0] == '/' ? 1 : 0; }

void CQVSetupShellApp::MakeFullPathName(CLXString* path, const CLXString& base) {
    CLXString full;
    // Base "/tmp" and path "a/b" give "/tmp/a/b".
    full.Format("%s%c%s", static_cast<const char*>(base), '/', static_cast<const char*>(*path));
    *path = full;
}

uint32_t CQVSetupShellApp::GetFreeDiskSpace(const char* path) {
    if (!path || !*path) return 0;
    struct statvfs fs;
    // A file system that cannot say how much room it has does not block
    // the installation; writing will tell.
    if (statvfs(path, &fs) != 0) return 0xFFFFFFFFu;
    // Available blocks times fragment size, capped at 0xFFFFFFFF: 2,000,000 blocks of 4096 bytes
    // is 8,192,000,000, so the cap is returned.
    const uint64_t available = uint64_t(fs.f_bavail) * fs.f_frsize;
    return available > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(available);
}
