// CQVSetupShellApp: the setup shell on Linux. It loads the payload from
// the end of its own executable file and supplies the platform operations
// of XQVSetupShellApp. Also here: the message table and its lookup.
#ifndef LX_SHELL_SETSHAPP_H
#define LX_SHELL_SETSHAPP_H

#include <stdint.h>

#include "shell/xsetapp.h"

struct ShellMessage {
    uint32_t id;
    const char* text;  // a printf format with at most one %s
};

enum { SHELL_MESSAGE_COUNT = 7 };
extern const ShellMessage gShellErrors[SHELL_MESSAGE_COUNT];

// Fills buffer (length bytes, terminator included) with the text of id,
// or "Unknown Error #<id>" when the table has none.
void My_LoadString(uint32_t id, char* buffer, uint32_t length);

// Joins the arguments with single spaces into buffer (size bytes with the
// terminator). Words that would not fit are left out, so a long command
// line is cut at a word boundary; only a first word longer than the buffer
// is cut inside. Returns the length.
uint32_t JoinCommandLine(int argc, char** argv, char* buffer, uint32_t size);

class CQVSetupShellApp : public XQVSetupShellApp {
public:
    // The joined command line is at most this long, terminator included.
    static const uint32_t CMDLINE_SIZE = 4096;
    // Message texts and formatted messages are cut to this size.
    static const uint32_t MESSAGE_SIZE = 256;

    explicit CQVSetupShellApp(uint32_t resourceHandle) : XQVSetupShellApp(resourceHandle) {}

    // Loads and checks the payload, then runs the installation. 1 when the
    // base InitInstance ran and returned 1.
    int32_t InitInstance(const char* cmdLine) override;
    // An extraction that completes after an interrupting signal counts as
    // cancelled: the engine is not started.
    LXRESULT DeArchiveDone(LXRESULT status) override;
    void ReportError(uint32_t id, const char* arg) override;
    // Refuses once an interrupting signal has arrived, which cancels the
    // extraction.
    int32_t SetProgress(uint16_t percent) override;
    void CloseApp() override;
    void DisposeArchive() override;
    void PeekMessages() override;
    int32_t IsFullPathName(const char* path) override;
    void MakeFullPathName(CLXString* path, const CLXString& base) override;
    // The space this user may fill on path's file system, in bytes, at
    // most 0xFFFFFFFF; 0 for an empty path.
    uint32_t GetFreeDiskSpace(const char* path) override;

private:
    // Reads the payload from the end of this executable into
    // m_pArchiveData; 0 after printing why it failed.
    int32_t LoadPayload(const char* cmdLine);
};

#endif
