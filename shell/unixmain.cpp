// The setup shell's entry point. The exit status is the install status:
// 0 installed, 1 cancelled, 2 failed, 4 installed and a reboot is needed.
#include <new>

#include "shell/setshapp.h"
#include "shell/workspace.h"

int main(int argc, char** argv) {
    ShellSignalsInstall();
    CQVSetupShellApp* app = new (std::nothrow) CQVSetupShellApp(0);
    if (!app) return INSTAL_FAILED;
    app->AddRef();
    char cmdLine[CQVSetupShellApp::CMDLINE_SIZE];
    JoinCommandLine(argc, argv, cmdLine, sizeof cmdLine);
    app->InitInstance(cmdLine);
    app->TermInstance();
    const int status = app->GetInstalStatus();
    app->Release();
    return status;
}
