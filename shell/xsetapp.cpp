/*
 * Drives a setup run from start to finish. InitInstance keeps the command line for GetOption,
 * records the start directory and creates a workspace under a free name. It then has a CQVZTarFile
 * unpack the in-memory payload into the workspace, with this object as the extraction's response.
 * The extraction calls back DeArchiveSize for the space check, DeArchiveOpaqueDone to keep the
 * opaque block, SetProgress along the way, and DeArchiveDone, which runs the engine from the
 * workspace only after a successful extraction. RunEngine maps the engine's result and reboot
 * request into the install status, which starts as failed. TermInstance must follow to free the
 * payload and remove the workspace.
 */
#include "shell/xsetapp.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "archive/qvztar.h"
#include "com/guids.h"
#include "com/lxbuffer.h"
#include "engine/setupengine.h"
#include "platform/dllacces.h"
#include "shell/comdlg.h"
#include "shell/memfile.h"
#include "shell/workspace.h"

namespace {

const uint32_t NAME_BUFFER_SIZE = 256;

// After the failed attempt numbered attempt (from 0), its decimal digits
// overwrite the end of the seven-character name: qvsetup, qvsetu0 ..
// qvsetu9, qvset10 .. qvset99, qvse100 .. qvse998.
void NextWorkspaceName(char* name, uint32_t attempt) {
    char digits[12];
    int count = snprintf(digits, sizeof digits, "%u", attempt);
    // The name keeps seven characters: at most three digits replace its tail, and the terminator
    // stays where it is. After failed attempt 42, count is 2 and the digits land at index 5,
    // giving qvset42.
    memcpy(name + strlen(name) - size_t(count), digits, size_t(count));
}

// The product name in an opaque block: the text after "PRODUCT" up to the
// end of its line and the first "|", left-trimmed.
CLXString ProductName(IVKABuffer* opaque) {
    unsigned char* data = nullptr;
    uint32_t length = 0;
    if (opaque->Get(data, length) != LXR_OK || !data || length == 0) return CLXString();
    CLXString text(reinterpret_cast<const char*>(data), int(length));
    text = CLXString(static_cast<const char*>(text));  // ends at the first NUL
    int at = text.Find("PRODUCT");
    // Without the marker, the whole text up to its first NUL is returned, left-trimmed.
    if (at >= 0) {
        // For the opaque text PRODUCT Demo|1 this leaves " Demo|1". The bar cuts it to " Demo",
        // and the trim gives Demo.
        text = text.Mid(at + int(strlen("PRODUCT")));
        int lineEnd = text.Find('\n');
        if (lineEnd >= 0) text = text.Left(lineEnd);
        int bar = text.Find('|');
        if (bar >= 0) text = text.Left(bar);
    }
    text.TrimLeft();
    return text;
}

}  // namespace

// The status starts as failed, so a run that stops before SetInstalStatus is ever called, such as
// one without a workspace, ends as failed. The count starts at 0, so the creator takes the first
// reference.
XQVSetupShellApp::XQVSetupShellApp(uint32_t resourceHandle)
    : m_ulResourceHandle(resourceHandle),
      m_pArchiveData(nullptr),
      m_ulArchiveSize(0),
      m_pTempDir(nullptr),
      m_pOpaqueData(nullptr),
      m_pProgressDlg(nullptr),
      m_lRefCount(0),
      m_pMemFile(nullptr),
      m_usInstalStatus(INSTAL_FAILED) {}

XQVSetupShellApp::~XQVSetupShellApp() {
    delete m_pTempDir;
    delete m_pProgressDlg;
    if (m_pOpaqueData) m_pOpaqueData->Release();
}

LXRESULT XQVSetupShellApp::QueryInterface(const _GUID& iid, void** out) {
    if (iid == IID_IUnknown || iid == IID_IQVFileDeArchiveResponse) {
        *out = static_cast<IQVFileDeArchiveResponse*>(this);
        AddRef();
        return LXR_OK;
    }
    *out = nullptr;
    return LXR_NO_INTERFACE;
}

uint32_t XQVSetupShellApp::AddRef() { return uint32_t(++m_lRefCount); }

uint32_t XQVSetupShellApp::Release() {
    if (--m_lRefCount > 0) return uint32_t(m_lRefCount);
    // Without a virtual destructor the object is destroyed as this class;
    // the platform classes add no fields of their own.
    this->XQVSetupShellApp::~XQVSetupShellApp();
    ::operator delete(this);
    return 0;
}

int32_t XQVSetupShellApp::CreateWorkspace() {
    delete m_pTempDir;
    m_pTempDir = new (std::nothrow) CQVDirectory;
    char name[11] = "qvsetup";
    for (uint32_t attempt = 0; m_pTempDir && attempt < MAX_WORKSPACE_ATTEMPTS; ++attempt) {
        // The name changes only after a failure, so attempt 1 tries qvsetu0.
        if (attempt > 0) NextWorkspaceName(name, attempt - 1);
        if (!m_pTempDir->SetTempPath(m_ulResourceHandle, name)) continue;
        // An empty leftover of an earlier run is removed and its name
        // reused; anything else under the name makes the attempt fail.
        m_pTempDir->Destroy(0);
        if (m_pTempDir->IsValid()) continue;
        if (WorkspaceCreate(m_pTempDir->GetPath())) return 1;
    }
    // Without a directory object the bare name is shown. The object is then dropped, and the null
    // pointer tells TermInstance there is nothing to remove.
    ReportError(IDS_NO_TEMP_DIRECTORY, m_pTempDir ? m_pTempDir->GetPath() : name);
    delete m_pTempDir;
    m_pTempDir = nullptr;
    return 0;
}

int32_t XQVSetupShellApp::InitInstance(const char* cmdLine) {
    m_strCmdLine = cmdLine;
    // Taken before the engine runs inside the workspace, so that a relative -cfg path still
    // resolves against the directory setup was started from.
    m_StartDir.SetCurrentDir();
    if (!CreateWorkspace()) return 0;

    CQVZTarFile* reader = new (std::nothrow) CQVZTarFile;
    if (!reader) return 1;
    reader->AddRef();
    // A silent run gets no dialog, so the base SetProgress only polls, and the product name is
    // never read.
    if (!GetOption("-s", nullptr)) m_pProgressDlg = new (std::nothrow) QVProgressDlg;
    m_pMemFile = new (std::nothrow) QVMemFile(m_pArchiveData, m_ulArchiveSize, this);
    if (m_pMemFile) {
        m_pMemFile->AddRef();
        static_cast<IQVFileArchive*>(reader)->DeArchive(m_pMemFile, m_pTempDir->GetPath(), this);
        m_pMemFile->Release();
        m_pMemFile = nullptr;
    }
    reader->Release();
    // DeArchiveDone normally frees the dialog already. This covers a run that ended without that
    // call, and deleting null does nothing.
    delete m_pProgressDlg;
    m_pProgressDlg = nullptr;
    return 1;
}

void XQVSetupShellApp::TermInstance() {
    DisposeArchive();
    if (!m_pTempDir) return;
    // Removal relative to directory descriptors takes one call per entry;
    // the directory walk then removes whatever is left (trees deeper than
    // that removal goes).
    WorkspaceRemove();
    m_pTempDir->Destroy(1);
}

int32_t XQVSetupShellApp::GetOption(const char* name, CLXString* value) {
    // For the line "-s -cfg my.cfg -dest /opt", "-s" matches at 0. "-cfg" yields my.cfg: the text
    // after it is trimmed to "my.cfg -dest /opt" and cut before " -dest". "-s" does not match
    // inside "-silent", because no space or end follows it there.
    const char* line = m_strCmdLine;
    const size_t nameLength = strlen(name);
    if (nameLength == 0) return 0;
    const char* found = nullptr;
    for (const char* at = strstr(line, name); at; at = strstr(at + 1, name)) {
        const bool starts = at == line || at[-1] == ' ';
        const bool ends = at[nameLength] == '\0' || at[nameLength] == ' ';
        if (starts && ends) {
            found = at;
            break;
        }
    }
    if (!found) return 0;
    if (value) {
        *value = found + nameLength;
        value->TrimLeft();
        int cut = value->Find(" -");
        if (cut >= 0) *value = value->Left(cut);
        value->TrimRight();
    }
    return 1;
}

int32_t XQVSetupShellApp::SetProgress(uint16_t percent) {
    PeekMessages();
    if (!m_pProgressDlg) return 1;
    return m_pProgressDlg->SetProgress(percent);
}

void XQVSetupShellApp::SetInstalStatus(uint16_t status) { m_usInstalStatus = status; }

uint16_t XQVSetupShellApp::GetInstalStatus() { return m_usInstalStatus; }

int32_t XQVSetupShellApp::IsSetupAlreadyRunning(const char*) { return 0; }

LXRESULT XQVSetupShellApp::DeArchiveSize(uint32_t totalSize) {
    const uint32_t available = GetFreeDiskSpace(m_pTempDir->GetPath());
    // In 64 bits, so that a large total cannot wrap below the space free.
    const uint64_t need = uint64_t(totalSize) + EXTRA_SPACE + m_ulArchiveSize;
    // For example, a total of 0xFFFFF000 plus EXTRA_SPACE would wrap in 32 bits to 0xFF000 plus
    // the payload size and pass. Here it exceeds anything available can hold, so the extraction
    // aborts. DeArchiveDone then gets LXR_ABORT and adds no second message.
    if (need <= available) return LXR_OK;
    ReportError(IDS_NOT_ENOUGH_SPACE, m_pTempDir->GetPath());
    return LXR_ABORT;
}

LXRESULT XQVSetupShellApp::DeArchiveWarning(LXRESULT code) {
    if (code == LXR_OK) return LXR_OK;
    if (code != LXR_ABORT && code != LXR_CANCELLED) ReportError(IDS_DECOMPRESSION_FAILED, nullptr);
    CloseApp();
    return LXR_OK;
}

LXRESULT XQVSetupShellApp::DeArchiveOpaqueDone(LXRESULT, IVKABuffer* opaque) {
    if (!opaque) return LXR_OK;
    opaque->AddRef();
    if (m_pOpaqueData) m_pOpaqueData->Release();
    m_pOpaqueData = opaque;
    // Silent runs do not read the product name.
    if (!m_pProgressDlg) return LXR_OK;
    CLXString name = ProductName(opaque);
    if (name.GetLength() == 0) return LXR_OK;
    if (IsSetupAlreadyRunning(name)) {
        ReportError(IDS_ALREADY_RUNNING, nullptr);
        // Cancelling here ends the extraction; DeArchiveDone then sets INSTAL_CANCELLED without
        // another message.
        return LXR_CANCELLED;
    }
    m_pProgressDlg->SetDisplayName(name);
    return LXR_OK;
}

LXRESULT XQVSetupShellApp::DeArchiveDone(LXRESULT status) {
    delete m_pProgressDlg;
    m_pProgressDlg = nullptr;
    DisposeArchive();
    if (status != LXR_OK) {
        SetInstalStatus(status == LXR_CANCELLED ? INSTAL_CANCELLED : INSTAL_FAILED);
        if (status != LXR_ABORT && status != LXR_CANCELLED) ReportError(IDS_DECOMPRESSION_FAILED, nullptr);
    } else {
        // The current directory is saved and restored around the engine, which runs with the
        // workspace as its current directory. If the workspace cannot be made current, the engine
        // is skipped and the status stays as it was.
        CQVDirectory returnDir;
        returnDir.SetCurrentDir();
        if (m_pTempDir->MakeCurrentDir()) RunEngine();
        returnDir.MakeCurrentDir();
    }
    CloseApp();
    return LXR_OK;
}

void XQVSetupShellApp::RunEngine() {
    char fileName[NAME_BUFFER_SIZE];
    uint32_t length = sizeof fileName;
    DLLAccess::CreateName("sete", "seteng", fileName, length);
    CLXString libraryPath;
    libraryPath.Format("%s%c%s", m_pTempDir->GetPath(), '/', fileName);

    DLLAccess library;
    if (library.open(libraryPath, 0) != DLLAccess::DLL_OK) {
        ReportError(IDS_COMPONENT_MISSING, fileName);
        return;
    }
    ISetupEngine* engine = nullptr;
    void* entry = library.getSymbol(SETENG_ENTRY_POINT_NAME);
    if (entry) reinterpret_cast<PFNVKACREATEINSTANCE>(entry)(&engine);
    if (!engine) {
        ReportError(IDS_COMPONENT_MISSING, fileName);
        library.close();
        return;
    }

    CLXBuffer* config = nullptr;
    CLXString value;
    if (GetOption("-cfg", &value) && value.GetLength() > 0) {
        // The workspace is the current directory at this point, so a relative path is completed
        // against the start directory instead.
        if (!IsFullPathName(value)) MakeFullPathName(&value, CLXString(m_StartDir.GetPath()));
        config = new (std::nothrow) CLXBuffer;
        if (config) {
            config->AddRef();
            *config = value;
        }
    }
    if (GetOption("-s", nullptr))
        engine->SetMode(0);
    else if (GetOption("-p", nullptr))
        engine->SetMode(1);
    if (GetOption("-postponereboot", nullptr)) engine->SetPostponeReboot(1);

    if (engine->Initialize(m_pOpaqueData, config, m_ulResourceHandle) != LXR_OK) {
        SetInstalStatus(INSTAL_FAILED);
    } else {
        if (GetOption("-dest", &value) && value.GetLength() > 0) {
            const int n = value.GetLength();
            // One pair of surrounding quotes is removed: a quoted /opt/app is 10 characters, and
            // Mid(1, 8) gives /opt/app.
            if (n >= 2 && value[0] == '"' && value[n - 1] == '"') value = value.Mid(1, n - 2);
            engine->SetDestination(value);
        }
        // A signal that came while the engine was being prepared cancels
        // the run before anything is installed.
        LXRESULT result = ShellSignalPending() ? LXR_CANCELLED : engine->RunSetup();
        SetInstalStatus(result == LXR_OK ? INSTAL_SUCCESS
                        : result == LXR_CANCELLED ? INSTAL_CANCELLED : INSTAL_FAILED);
    }
    engine->Shutdown();
    // A reboot request only turns a success into INSTAL_REBOOT; cancelled and failed runs keep
    // their status.
    if (engine->IsRebootRequired() && GetInstalStatus() == INSTAL_SUCCESS) SetInstalStatus(INSTAL_REBOOT);
    engine->Release();
    if (config) config->Release();
    library.close();
}
