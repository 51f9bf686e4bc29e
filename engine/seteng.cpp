/*
 * Implements the setup engine object: reference counting, initialization from the payload's
 * product line and an optional configuration file, and RunSetup. RunSetup resolves the
 * destination, checks the unpacked payload in the working directory against its setup.manifest and
 * hands the copy to CInstallStager. Initialize must succeed before RunSetup. While RunSetup runs,
 * SIGINT, SIGTERM and SIGHUP set the same cancellation flag that Cancel sets, reached through a
 * file-level pointer. Errors pass through Fail, which keeps the text for GetLastErrorText and
 * prints it on stderr after closing any dotted progress line on stdout.
 */
#include "engine/seteng.h"

#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "com/lxbuffer.h"
#include "engine/destpath.h"
#include "engine/manifest.h"

namespace {

const int32_t MODE_SILENT = 0;
const int32_t MODE_PROGRESS = 1;
const uint32_t MAX_TEST_PAUSE_MS = 60000;

// The cancellation flag of the engine whose RunSetup is running.
std::atomic<int32_t>* volatile gRunningCancel = nullptr;
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
const int kStopSignalCount = int(sizeof kStopSignals / sizeof kStopSignals[0]);

// Only an atomic store through a pointer read once, so a signal arriving when no RunSetup is
// running does nothing.
extern "C" void OnStopSignal(int) {
    std::atomic<int32_t>* flag = gRunningCancel;
    if (flag) flag->store(1);
}

// Routes the stop signals to a cancellation flag for its lifetime and
// then puts the previous handlers back.
class CSignalScope {
public:
    explicit CSignalScope(std::atomic<int32_t>* flag) {
        // The flag is published before any handler is installed, so a signal caught by the first
        // handler already finds it.
        gRunningCancel = flag;
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART restarts system calls cut short by a stop signal, so the install goes on
        // until it checks the flag.
        action.sa_flags = SA_RESTART;
        // Records for each signal whether its old handler was saved; only those are put back.
        for (int i = 0; i < kStopSignalCount; ++i) m_bSaved[i] = sigaction(kStopSignals[i], &action, &m_Saved[i]) == 0;
    }
    ~CSignalScope() {
        for (int i = 0; i < kStopSignalCount; ++i)
            if (m_bSaved[i]) sigaction(kStopSignals[i], &m_Saved[i], nullptr);
        // Cleared only after the old handlers are back in place.
        gRunningCancel = nullptr;
    }
    CSignalScope(const CSignalScope&) = delete;
    CSignalScope& operator=(const CSignalScope&) = delete;

private:
    struct sigaction m_Saved[kStopSignalCount];
    bool m_bSaved[kStopSignalCount];
};

// A null text gives an empty buffer rather than a failure.
LXRESULT TextBuffer(const char* text, IVKABuffer** out) {
    if (!out) return LXR_NULL_POINTER;
    return CLXBuffer::FromCharArray(text ? text : "", out);
}

// HOME, else the user database's home directory; null when neither.
const char* HomeDirectory() {
    const char* home = getenv("HOME");
    // An empty HOME counts as unset.
    if (home && *home) return home;
    struct passwd* user = getpwuid(geteuid());
    return user && user->pw_dir && *user->pw_dir ? user->pw_dir : nullptr;
}

uint32_t TestPauseMilliseconds() {
    const char* text = getenv("SETENG_TEST_PAUSE_MS");
    if (!text || !*text) return 0;
    const unsigned long value = strtoul(text, nullptr, 10);
    // Text that is not a number reads as 0, and 90000 is cut to 60000.
    return value > MAX_TEST_PAUSE_MS ? MAX_TEST_PAUSE_MS : uint32_t(value);
}

}  // namespace

LXRESULT CSetupEngine::QueryInterface(const _GUID& iid, void** out) {
    if (!out) return LXR_NULL_POINTER;
    // Only IUnknown is answered, handing out the object as ISetupEngine with a new reference.
    if (iid == IID_IUnknown) {
        *out = static_cast<ISetupEngine*>(this);
        AddRef();
        return LXR_OK;
    }
    *out = nullptr;
    return LXR_NO_INTERFACE;
}

uint32_t CSetupEngine::AddRef() { return uint32_t(++m_lRefCount); }

uint32_t CSetupEngine::Release() {
    // The object deletes itself when the last reference goes, so it must not be touched after
    // that.
    if (--m_lRefCount > 0) return uint32_t(m_lRefCount);
    delete this;
    return 0;
}

// Closing the progress line first puts the error on a line of its own.
LXRESULT CSetupEngine::Fail(LXRESULT code, const char* text) {
    m_strLastError = text;
    EndProgressLine();
    fprintf(stderr, "Setup Error: %s\n", text);
    fflush(stderr);
    return code;
}

LXRESULT CSetupEngine::ReadConfiguration(IVKABuffer* configPath) {
    unsigned char* data = nullptr;
    uint32_t length = 0;
    if (configPath->Get(data, length) != LXR_OK || !data || length == 0)
        return Fail(LXR_FAIL, "the configuration file has no name");
    const char* path = reinterpret_cast<const char*>(data);
    // The buffer must hold a NUL within its length to be used as a C string; an empty name is
    // refused separately.
    if (!memchr(path, '\0', length)) return Fail(LXR_FAIL, "the configuration file's name is not NUL-terminated");
    if (!*path) return Fail(LXR_FAIL, "the configuration file has no name");
    CLXString error;
    if (!m_Config.Load(path, &error)) return Fail(LXR_INVALID_FILE, error);
    return LXR_OK;
}

// The third argument is unused. State from an earlier call is reset first, and m_bInitialized is
// set only at the end, so a failed configuration leaves RunSetup refusing to run.
LXRESULT CSetupEngine::Initialize(IVKABuffer* opaque, IVKABuffer* configPath, uint32_t) {
    m_bInitialized = 0;
    m_bRebootRequired = 0;
    m_ulProgress = 0;
    m_strProduct.Empty();
    m_strVersion.Empty();
    m_Config.Clear();
    unsigned char* data = nullptr;
    uint32_t length = 0;
    // The product line is optional: the result is ignored and missing fields stay empty.
    if (opaque && opaque->Get(data, length) == LXR_OK) ParseProductLine(data, length, &m_strProduct, &m_strVersion);
    if (configPath) {
        const LXRESULT read = ReadConfiguration(configPath);
        if (read != LXR_OK) return read;
    }
    // Non-empty configuration values override the payload's product and version.
    if (m_Config.m_strProduct.GetLength() > 0) m_strProduct = m_Config.m_strProduct;
    if (m_Config.m_strVersion.GetLength() > 0) m_strVersion = m_Config.m_strVersion;
    m_bInitialized = 1;
    return LXR_OK;
}

LXRESULT CSetupEngine::Shutdown() {
    m_bInitialized = 0;
    return LXR_OK;
}

bool CSetupEngine::ResolveDestination(CLXString* destination, CLXString* error) {
    DestinationChoice choice;
    choice.given = m_strGivenDestination;
    choice.configured = m_Config.m_strDestination;
    choice.product = m_strProduct;
    choice.root = geteuid() == 0;
    // When running as root, no home directory is passed to ChooseDestination.
    choice.home = choice.root ? nullptr : HomeDirectory();
    return ChooseDestination(choice, destination, error);
}

// Gives e.g. "Foo 1.2", "Foo" when there is no version, or "the product" when there is no name.
CLXString CSetupEngine::ProductLabel() const {
    if (m_strProduct.GetLength() == 0) return CLXString("the product");
    if (m_strVersion.GetLength() == 0) return m_strProduct;
    return m_strProduct + " " + m_strVersion;
}

void CSetupEngine::StageProgress(uint32_t percent) {
    m_ulProgress = percent > 100 ? 100 : percent;
    if (!m_bProgressLineOpen) return;
    // One dot per full ten percent, counting the dots already shown: reports of 35 and then 72
    // print 3 dots and then 4 more, and 10 at most.
    for (; m_ulDotsShown < m_ulProgress / 10; ++m_ulDotsShown) putchar('.');
    fflush(stdout);
}

void CSetupEngine::EndProgressLine() {
    if (!m_bProgressLineOpen) return;
    m_bProgressLineOpen = 0;
    putchar('\n');
    fflush(stdout);
}

LXRESULT CSetupEngine::Install(const CLXString& destination) {
    struct stat st;
    // Paths are relative because the payload is unpacked in the working directory.
    if (lstat(SETUP_MANIFEST_NAME, &st) != 0)
        return Fail(LXR_INVALID_FILE,
                    "the installer carries no " SETUP_MANIFEST_NAME " (it was not made by qzt pack); nothing was installed");
    CLXString error;
    CSetupManifest manifest;
    CSetupManifest found;
    if (!manifest.Load(SETUP_MANIFEST_NAME, &error)) return Fail(LXR_INVALID_FILE, error);
    // With no flags, a link or a special file fails the scan and no checksums are read, so only
    // kinds and sizes are compared.
    if (!found.Scan(".", 0, &error)) return Fail(LXR_INVALID_FILE, "the payload: " + error);
    // These two are reserved names that the manifest never lists, so they are dropped before the
    // comparison.
    found.Remove(SETUP_MANIFEST_NAME);
    found.Remove(SETENG_LIBRARY_NAME);
    if (!manifest.Matches(found, &error)) return Fail(LXR_INVALID_FILE, error);

    const CLXString label = ProductLabel();
    if (m_lMode == MODE_PROGRESS) {
        printf("Installing %s into %s ", static_cast<const char*>(label), static_cast<const char*>(destination));
        fflush(stdout);
        // StageProgress prints its dots only while this line is open.
        m_bProgressLineOpen = 1;
        m_ulDotsShown = 0;
    }
    StageRequest request;
    request.destination = destination;
    request.productLabel = label;
    // The stager watches the same flag that Cancel and the stop signals set.
    request.cancel = &m_lCancel;
    request.progress = this;
    request.pauseMilliseconds = TestPauseMilliseconds();
    CInstallStager stager(manifest, request);
    const LXRESULT result = stager.Install(&error);
    // A cancel does not go through Fail. It prints to stdout unless the mode is silent and leaves
    // "cancelled" as the error text.
    if (result == LXR_CANCELLED) {
        EndProgressLine();
        m_strLastError = "cancelled";
        if (m_lMode != MODE_SILENT) printf("Installation cancelled; nothing was changed.\n");
        return result;
    }
    if (result != LXR_OK) return Fail(result, error);
    // Set directly, so no further dots are printed before " done" closes the line.
    m_ulProgress = 100;
    if (m_bProgressLineOpen) fputs(" done", stdout);
    EndProgressLine();
    // Modes other than silent and progress get a summary line instead of dots.
    if (m_lMode != MODE_SILENT && m_lMode != MODE_PROGRESS)
        printf("Installed %s into %s (%u files)\n", static_cast<const char*>(label),
               static_cast<const char*>(destination), manifest.CountFiles());
    fflush(stdout);
    if (stager.GetWarning()[0]) fprintf(stderr, "Setup Warning: %s\n", stager.GetWarning());
    // Whether a reboot is required comes only from the configuration's reboot key.
    m_bRebootRequired = m_Config.m_bReboot;
    return LXR_OK;
}

LXRESULT CSetupEngine::RunSetup() {
    m_bRebootRequired = 0;
    m_ulProgress = 0;
    if (!m_bInitialized) return Fail(LXR_UNEXPECTED, "the setup engine was not initialized");
    // Nothing here clears m_lCancel, so once Cancel has run, every later RunSetup returns here
    // without a message or a new error text.
    if (m_lCancel.load() != 0) return LXR_CANCELLED;
    CLXString destination;
    CLXString error;
    if (!ResolveDestination(&destination, &error)) return Fail(LXR_FAIL, error);
    // Stop signals reach the cancel flag only while Install runs; the old handlers return when
    // signals goes out of scope.
    CSignalScope signals(&m_lCancel);
    return Install(destination);
}

LXRESULT CSetupEngine::Cancel() {
    m_lCancel.store(1);
    return LXR_OK;
}

uint32_t CSetupEngine::GetProgress() { return m_ulProgress.load(); }

LXRESULT CSetupEngine::SetMode(int32_t mode) {
    m_lMode = mode;
    return LXR_OK;
}

int32_t CSetupEngine::GetMode() { return m_lMode; }

LXRESULT CSetupEngine::GetDestination(IVKABuffer** out) {
    CLXString destination;
    CLXString error;
    // When resolution fails, its error is dropped and the destination given by SetDestination,
    // possibly empty, is returned.
    if (!ResolveDestination(&destination, &error)) destination = m_strGivenDestination;
    return TextBuffer(destination, out);
}

LXRESULT CSetupEngine::GetLastErrorText(IVKABuffer** out) { return TextBuffer(m_strLastError, out); }

int32_t CSetupEngine::GetPostponeReboot() { return m_lPostponeReboot; }

LXRESULT CSetupEngine::SetDestination(const char* destination) {
    // A null destination counts as empty.
    m_strGivenDestination = destination ? destination : "";
    return LXR_OK;
}

LXRESULT CSetupEngine::SetPostponeReboot(int32_t postpone) {
    m_lPostponeReboot = postpone;
    return LXR_OK;
}

int32_t CSetupEngine::IsRebootRequired() { return m_bRebootRequired; }

extern "C" LXRESULT VKACreateInstance(ISetupEngine** engine) {
    if (!engine) return LXR_NULL_POINTER;
    // The nothrow new turns an allocation failure into LXR_OUT_OF_MEMORY with *engine left null.
    CSetupEngine* created = new (std::nothrow) CSetupEngine;
    *engine = created;
    if (!created) return LXR_OUT_OF_MEMORY;
    // The caller owns the reference taken here and must Release it.
    created->AddRef();
    return LXR_OK;
}
