// The Linux shell: messages, the joined command line, free space and the
// progress refusal after an interrupting signal.
#include "shell/setshapp.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>

#include <string>
#include <vector>

#include "shell/workspace.h"
#include "tests/shell/shelltest.h"
#include "tests/support/testutil.h"

using shelltest::TestShellApp;

namespace {

// The text stored for id 5, with %s filled in later by ReportError's argument.
const char kComponentText[] = "Installer component %s is missing or corrupted.";

TEST(MyLoadString, FindsTextsCutsThemAndNamesUnknownIds) {
    char buffer[256];
    // Id 5 is known, id 6 has no text and gets a generated "Unknown Error #N", and a 6-byte buffer
    // keeps 5 characters of id 4's text plus the NUL.
    My_LoadString(5, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, kComponentText);
    My_LoadString(6, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Unknown Error #6");
    My_LoadString(4, buffer, 6);
    EXPECT_STREQ(buffer, "Setup");
}

// The qualified call runs CQVSetupShellApp's own ReportError rather than any override in
// TestShellApp, and its stdout is captured and returned.
std::string Reported(const char* cmdLine, uint32_t id, const char* arg) {
    TestShellApp* app = TestShellApp::Create(cmdLine);
    testing::internal::CaptureStdout();
    app->CQVSetupShellApp::ReportError(id, arg);
    std::string out = testing::internal::GetCapturedStdout();
    app->Release();
    return out;
}

TEST(ReportError, PrintsTitleAndTextUnlessSilent) {
    EXPECT_EQ(Reported("setup", 5, "seteng.so.6.0"),
              "Setup Error: Installer component seteng.so.6.0 is missing or corrupted.\n");
    EXPECT_EQ(Reported("setup", 1, nullptr),
              "Setup Error: Setup file corrupted, possible download error.\n"
              "Please download this file again or contact your system administrator.\n");
    EXPECT_EQ(Reported("setup", 6, nullptr), "Setup Error: Unknown Error #6\n");
    // With -s on the command line ReportError prints nothing at all.
    EXPECT_EQ(Reported("setup -s", 5, "x"), "");
}

TEST(ReportError, ALongArgumentIsCut) {
    // 1000 characters cannot fit the 256-byte formatted text, so the argument is cut and the
    // sentence after %s is lost.
    const std::string longArg(1000, 'a');
    // The formatted text is held in 256 bytes: 255 characters, of which
    // "Installer component " takes 20.
    EXPECT_EQ(Reported("setup", 5, longArg.c_str()),
              "Setup Error: Installer component " + std::string(255 - 20, 'a') + "\n");
}

// The buffer is size+8 bytes pre-filled with '#', so buffer[size] is a sentinel that shows any
// write beyond the size given to JoinCommandLine; the returned length must equal the
// NUL-terminated text's length.
std::string Joined(const std::vector<std::string>& words, uint32_t size) {
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    std::vector<char> buffer(size + 8, '#');
    uint32_t length = JoinCommandLine(int(argv.size()), argv.data(), buffer.data(), size);
    std::string text(buffer.data());
    EXPECT_EQ(length, text.size());
    EXPECT_EQ(buffer[size], '#') << "wrote past the buffer";
    return text;
}

TEST(JoinCommandLine, SingleSpacesAndCutsAtAWordBoundary) {
    EXPECT_EQ(Joined({"/a b/setup", "-dest", "/opt/x y"}, 4096), "/a b/setup -dest /opt/x y");
    // "setup -s -dest" is 14 characters, which fits 15 bytes with its NUL; at 14 bytes the whole
    // word "-dest" is dropped rather than cut.
    EXPECT_EQ(Joined({"setup", "-s", "-dest", "/opt"}, 15), "setup -s -dest");  // 14 + NUL
    EXPECT_EQ(Joined({"setup", "-s", "-dest", "/opt"}, 14), "setup -s");
    // A first word longer than the buffer is cut mid-word to size-1 = 7 characters, since dropping
    // it would leave nothing.
    EXPECT_EQ(Joined({std::string(20, 'p'), "-s"}, 8), std::string(7, 'p'));
    EXPECT_EQ(Joined({}, 8), "");
}

TEST(GetFreeDiskSpace, AsksTheFileSystem) {
    lxtest::TempDir dir;
    TestShellApp* app = TestShellApp::Create();
    struct statvfs fs;
    ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
    // Free space is available blocks times fragment size, capped at 0xFFFFFFFF because the shell
    // reports it in 32 bits.
    uint64_t expected = uint64_t(fs.f_bavail) * fs.f_frsize;
    if (expected > 0xFFFFFFFFu) expected = 0xFFFFFFFFu;
    EXPECT_EQ(app->CQVSetupShellApp::GetFreeDiskSpace(dir.path().c_str()), expected);
    // An empty path gives 0.
    EXPECT_EQ(app->CQVSetupShellApp::GetFreeDiskSpace(""), 0u);
    app->Release();
}

// The first Ctrl-C, SIGTERM or SIGHUP makes the next progress report
// refuse, which cancels the extraction, and an extraction that completes
// anyway counts as cancelled, so the engine is not started.
TEST(Signals, InterruptCancelsTheExtraction) {
    // Each signal runs in its own child process so the installed handlers and the pending signal
    // do not leak into the test process.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        int result = lxtest::InChild([sig] {
            TestShellApp::Reset();
            ShellSignalsInstall();
            TestShellApp* app = TestShellApp::Create();
            // Before any signal SetProgress returns 1 to let the extraction go on; the codes 10 to
            // 12 tell which step failed.
            int code = app->CQVSetupShellApp::SetProgress(10) == 1 ? 0 : 10;
            raise(sig);
            if (app->CQVSetupShellApp::SetProgress(20) != 0) code = 11;
            app->CQVSetupShellApp::DeArchiveDone(LXR_OK);
            // Even though DeArchiveDone is told the extraction succeeded, the pending signal must
            // leave the status INSTAL_CANCELLED and produce no error report.
            if (app->GetInstalStatus() != INSTAL_CANCELLED || !TestShellApp::reports.empty()) code = 12;
            app->Release();
            return code;
        });
        EXPECT_EQ(result, 0) << "signal " << sig;
    }
}

}  // namespace
