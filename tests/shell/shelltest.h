// Shared by the setup shell's unit tests: an application object whose
// platform answers can be injected and whose reports are recorded.
#ifndef LX_TESTS_SHELL_SHELLTEST_H
#define LX_TESTS_SHELL_SHELLTEST_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/qvdir.h"
#include "shell/comdlg.h"
#include "shell/setshapp.h"
#include "tests/support/testutil.h"

namespace shelltest {

struct Report {
    uint32_t id;
    std::string arg;
};

// The application classes may not add fields (the object is destroyed as
// its base), so what a test injects or records lives in statics.
class TestShellApp : public CQVSetupShellApp {
public:
    static std::vector<Report> reports;
    static std::vector<std::string> runningChecks;  // names IsSetupAlreadyRunning saw
    static std::vector<uint16_t> progress;         // percentages SetProgress saw
    static int32_t progressAnswer;                 // 0: refuse, else the base's answer
    static int32_t alreadyRunning;
    static uint32_t freeSpace;

    static void Reset() {
        reports.clear();
        runningChecks.clear();
        progress.clear();
        progressAnswer = 1;
        alreadyRunning = 0;
        freeSpace = 0xFFFFFFFFu;
    }

    // Created with new and ended through Release, like the real shell.
    static TestShellApp* Create(const char* cmdLine = "setup") {
        TestShellApp* app = new TestShellApp;
        app->AddRef();
        app->m_strCmdLine = cmdLine;
        return app;
    }

    void ReportError(uint32_t id, const char* arg) override { reports.push_back({id, arg ? arg : "(null)"}); }
    int32_t SetProgress(uint16_t percent) override {
        progress.push_back(percent);
        return progressAnswer ? CQVSetupShellApp::SetProgress(percent) : 0;
    }
    int32_t IsSetupAlreadyRunning(const char* name) override {
        runningChecks.push_back(name);
        return alreadyRunning;
    }
    uint32_t GetFreeDiskSpace(const char*) override { return freeSpace; }

    using XQVSetupShellApp::CreateWorkspace;
    const char* WorkspacePath() const { return m_pTempDir ? m_pTempDir->GetPath() : nullptr; }
    void SetWorkspacePath(const char* path) {
        if (!m_pTempDir) m_pTempDir = new CQVDirectory;
        m_pTempDir->SetPath(path);
    }
    void SetPayloadSize(uint32_t size) { m_ulArchiveSize = size; }
    // Gives the payload bytes to the object, as the payload load does.
    void SetPayload(const std::string& bytes) {
        DisposeArchive();
        m_pArchiveData = new unsigned char[bytes.size() + 1];
        memcpy(m_pArchiveData, bytes.data(), bytes.size());
        m_pArchiveData[bytes.size()] = 0;
        m_ulArchiveSize = uint32_t(bytes.size());
    }
    void ShowProgress() {
        if (!m_pProgressDlg) m_pProgressDlg = new QVProgressDlg;
    }
    void HideProgress() {
        delete m_pProgressDlg;
        m_pProgressDlg = nullptr;
    }

private:
    TestShellApp() : CQVSetupShellApp(0) {}
};

// The slot a virtual operation occupies, counting from 1: a pointer to a
// virtual member holds 1 + its byte offset in the table.
template <class F>
size_t SlotOf(F member) {
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } rep;
    static_assert(sizeof member == sizeof rep, "two-word member pointers");
    memcpy(&rep, &member, sizeof rep);
    return (rep.ptr & 1) ? (rep.ptr - 1) / sizeof(void*) + 1 : 0;
}

}  // namespace shelltest

#endif
