// XQVSetupShellApp: the platform-independent setup shell. It creates the
// workspace, has the payload unpacked into it (as the extraction's
// response object), hands the setup engine from the payload the options of
// the command line and records the outcome in the install status.
//
// The operations are an interface called by position: the first seven are
// IUnknown's and IQVFileDeArchiveResponse's, the others follow in a fixed
// order. Never reorder, insert or remove one; there is no virtual
// destructor (the object is destroyed only through Release).
#ifndef LX_SHELL_XSETAPP_H
#define LX_SHELL_XSETAPP_H

#include <stdint.h>

#include "com/interfaces.h"
#include "foundation/lxstring.h"
#include "platform/qvdir.h"

class QVMemFile;
class QVProgressDlg;

// Install status values.
enum : uint16_t {
    INSTAL_SUCCESS = 0,
    INSTAL_CANCELLED = 1,
    INSTAL_FAILED = 2,
    INSTAL_REBOOT = 4,
};

// Message ids of gShellErrors.
enum : uint32_t {
    IDS_SETUP_CORRUPTED = 1,
    IDS_DECOMPRESSION_FAILED = 2,
    IDS_NO_TEMP_DIRECTORY = 3,
    IDS_ERROR_TITLE = 4,
    IDS_COMPONENT_MISSING = 5,
    IDS_NOT_ENOUGH_SPACE = 7,
    IDS_ALREADY_RUNNING = 8,
};

class XQVSetupShellApp : public IQVFileDeArchiveResponse {
public:
    // Workspace names tried, "qvsetup" first.
    static const uint32_t MAX_WORKSPACE_ATTEMPTS = 1000;
    // Room the extraction needs beyond the files themselves.
    static const uint32_t EXTRA_SPACE = 0x100000;

    explicit XQVSetupShellApp(uint32_t resourceHandle);
    XQVSetupShellApp(const XQVSetupShellApp&) = delete;
    XQVSetupShellApp& operator=(const XQVSetupShellApp&) = delete;

    // 1-3
    LXRESULT QueryInterface(const _GUID& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    // 4-7
    LXRESULT DeArchiveOpaqueDone(LXRESULT status, IVKABuffer* opaque) override;
    LXRESULT DeArchiveDone(LXRESULT status) override;
    LXRESULT DeArchiveWarning(LXRESULT code) override;
    LXRESULT DeArchiveSize(uint32_t totalSize) override;
    // 8. Creates the workspace and unpacks the payload into it (the engine
    // runs inside); 0 when no workspace could be created.
    virtual int32_t InitInstance(const char* cmdLine);
    // 9. Frees the payload and removes the workspace.
    virtual void TermInstance();
    // 10. One "title: text" line on standard output unless silent.
    virtual void ReportError(uint32_t id, const char* arg) = 0;
    // 11. 1 when name is a whole word of the command line; value (may be
    // null) receives the text after it up to the next " -", trimmed.
    virtual int32_t GetOption(const char* name, CLXString* value);
    // 12. Nonzero to let the extraction go on.
    virtual int32_t SetProgress(uint16_t percent);
    // 13
    virtual void CloseApp() = 0;
    // 14. Frees the payload bytes; later calls do nothing.
    virtual void DisposeArchive() = 0;
    // 15-16
    virtual void SetInstalStatus(uint16_t status);
    virtual uint16_t GetInstalStatus();
    // 17
    virtual void PeekMessages() = 0;
    // 18. There is no check for another running setup: always 0.
    virtual int32_t IsSetupAlreadyRunning(const char* productName);
    // 19-21
    virtual int32_t IsFullPathName(const char* path) = 0;
    virtual void MakeFullPathName(CLXString* path, const CLXString& base) = 0;
    virtual uint32_t GetFreeDiskSpace(const char* path) = 0;

    uint32_t GetResourceHandle() const { return m_ulResourceHandle; }

protected:
    // Deletes the workspace directory object (the directory itself is
    // TermInstance's job) and releases the opaque block.
    ~XQVSetupShellApp();

    // The workspace for this run, or 0 after every name was tried.
    int32_t CreateWorkspace();
    // Loads, runs and releases the setup engine from the workspace.
    void RunEngine();

    uint32_t m_ulResourceHandle;
    unsigned char* m_pArchiveData;
    uint32_t m_ulArchiveSize;
    CQVDirectory* m_pTempDir;
    IVKABuffer* m_pOpaqueData;
    QVProgressDlg* m_pProgressDlg;
    int32_t m_lRefCount;
    QVMemFile* m_pMemFile;
    CLXString m_strCmdLine;
    uint16_t m_usInstalStatus;
    CQVDirectory m_StartDir;
};

#endif
