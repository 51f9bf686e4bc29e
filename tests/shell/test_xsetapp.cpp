// The platform-independent shell: its interface by position, the option
// lookup, the extraction callbacks and the workspace.
#include "shell/xsetapp.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/qvztar.h"
#include "com/lxbuffer.h"
#include "shell/workspace.h"
#include "tests/shell/shelltest.h"
#include "tests/support/testutil.h"

using shelltest::Report;
using shelltest::TestShellApp;

using shelltest::SlotOf;

namespace {

// Positions are counted from 1, and the list order is the expected slot order, so the i-th entry
// must sit in slot i+1.
TEST(ShellApp, OperationsKeepTheirSlots) {
    using X = XQVSetupShellApp;
    const std::vector<size_t> slots = {
        SlotOf(&X::QueryInterface),     SlotOf(&X::AddRef),          SlotOf(&X::Release),
        SlotOf(&X::DeArchiveOpaqueDone), SlotOf(&X::DeArchiveDone),  SlotOf(&X::DeArchiveWarning),
        SlotOf(&X::DeArchiveSize),      SlotOf(&X::InitInstance),    SlotOf(&X::TermInstance),
        SlotOf(&X::ReportError),        SlotOf(&X::GetOption),       SlotOf(&X::SetProgress),
        SlotOf(&X::CloseApp),           SlotOf(&X::DisposeArchive),  SlotOf(&X::SetInstalStatus),
        SlotOf(&X::GetInstalStatus),    SlotOf(&X::PeekMessages),    SlotOf(&X::IsSetupAlreadyRunning),
        SlotOf(&X::IsFullPathName),     SlotOf(&X::MakeFullPathName), SlotOf(&X::GetFreeDiskSpace),
    };
    for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], i + 1) << "operation " << i + 1;
    // The concrete class's overrides keep the interface's slots: GetFreeDiskSpace is the 21st
    // entry above and InitInstance the 8th.
    EXPECT_EQ(SlotOf(&CQVSetupShellApp::GetFreeDiskSpace), 21u);
    EXPECT_EQ(SlotOf(&CQVSetupShellApp::InitInstance), 8u);
    // The extraction engine reaches the callbacks through the interface.
    EXPECT_EQ(SlotOf(&IQVFileDeArchiveResponse::DeArchiveSize), 7u);
}

// Taken together the cases give these rules: an option matches only as a whole word at the start
// of the line or after a space (a tab does not separate), case counts, and a prefix of a longer
// option does not match. The value runs to the next " -", keeps inner spaces, drops surrounding
// spaces, and may itself start with '-'. An option with no value is found with "", and a missing
// option leaves the value untouched.
TEST(ShellApp, GetOption) {
    struct Case {
        const char* cmdLine;
        const char* name;
        int32_t found;
        // "keep" is the value before the call, so it shows that GetOption did not write.
        const char* value;  // after the call; "keep" when left untouched
    };
    const Case cases[] = {
        {"setup -postponereboot -p", "-p", 1, ""},
        {"setup -postponereboot", "-p", 0, "keep"},
        {"setup -dest /opt/x y -s", "-dest", 1, "/opt/x y"},
        {"setup -cfg -s", "-cfg", 1, "-s"},
        {"setup -dest", "-dest", 1, ""},
        {"setup x-dest /a", "-dest", 0, "keep"},
        {"setup -dest /a-b -c/d", "-dest", 1, "/a-b"},
        {"setup -dest    /spaced   -s", "-dest", 1, "/spaced"},
        {"-s", "-s", 1, ""},
        {"setup -S", "-s", 0, "keep"},
        {"setup\t-s", "-s", 0, "keep"},
        {"/opt/-s/setup -p", "-s", 0, "keep"},
    };
    for (const Case& c : cases) {
        TestShellApp* app = TestShellApp::Create(c.cmdLine);
        CLXString value("keep");
        EXPECT_EQ(app->GetOption(c.name, &value), c.found) << c.cmdLine << " / " << c.name;
        EXPECT_STREQ(value, c.value) << c.cmdLine << " / " << c.name;
        // A null value pointer is accepted and gives the same found result.
        EXPECT_EQ(app->GetOption(c.name, nullptr), c.found);
        app->Release();
    }
}

// Each test gets a new app made after TestShellApp::Reset, and TearDown releases it.
class ShellAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestShellApp::Reset();
        app = TestShellApp::Create();
    }
    void TearDown() override { app->Release(); }

    TestShellApp* app = nullptr;
};

TEST_F(ShellAppTest, FreeSpaceCheckAtTheBoundaryAndBeyond32Bits) {
    // With payload 13384854 and 1000000000 bytes free, 985566570 is the largest size accepted:
    // 985566570 + 13384854 + 0x100000 (1048576) = 1000000000 exactly. One byte more aborts with
    // report 7 naming the workspace.
    const uint32_t payload = 13384854;
    app->SetPayloadSize(payload);
    app->SetWorkspacePath("/w/qvsetup");
    TestShellApp::freeSpace = 1000000000;
    EXPECT_EQ(app->DeArchiveSize(985566570), LXR_OK);
    EXPECT_TRUE(TestShellApp::reports.empty());
    EXPECT_EQ(app->DeArchiveSize(985566571), LXR_ABORT);
    ASSERT_EQ(TestShellApp::reports.size(), 1u);
    EXPECT_EQ(TestShellApp::reports[0].id, 7u);
    EXPECT_EQ(TestShellApp::reports[0].arg, "/w/qvsetup");

    // A 32-bit sum would wrap to about 14 MB and pass.
    TestShellApp::freeSpace = 0xFFFFFFFFu;
    EXPECT_EQ(app->DeArchiveSize(0xFFFFFFFFu), LXR_ABORT);
    // Here the size + payload + 0x100000 sum is exactly 0xFFFFFFFF, equal to the free space, so it
    // passes as the boundary case did.
    EXPECT_EQ(app->DeArchiveSize(0xFFFFFFFFu - 0x100000 - payload), LXR_OK);
}

// Taken together the cases give these rules: the name follows "PRODUCT" and any spaces after it,
// anywhere in the block, and ends at '|', a newline or a NUL. Without the marker the whole block
// counts, with leading spaces dropped and trailing ones kept. The first occurrence wins, and an
// empty name or a block starting with NUL gives no name and no running-setup check.
TEST_F(ShellAppTest, ProductNameFromTheOpaqueBlock) {
    struct Case {
        std::string block;
        const char* name;  // null: no name, so no running-setup check
    };
    const Case cases[] = {
        {"PRODUCT Hello World|1.0|x\nSECOND line", "Hello World"},
        {"  Plain name  ", "Plain name  "},
        {"header PRODUCT   Spaced |v", "Spaced "},
        {"PRODUCT Line\nPRODUCT other", "Line"},
        {std::string("PRODUCT A\0B", 11), "A"},
        {std::string("\0PRODUCT A", 10), nullptr},
        {"PRODUCT |1.0", nullptr},
    };
    // Progress is shown first because, as the next test shows, without it no name is read; its
    // output is captured to keep it out of the log.
    testing::internal::CaptureStdout();
    app->ShowProgress();
    for (const Case& c : cases) {
        TestShellApp::runningChecks.clear();
        CLXBuffer* block = new CLXBuffer;
        block->AddRef();
        block->Set(reinterpret_cast<const unsigned char*>(c.block.data()), uint32_t(c.block.size()));
        EXPECT_EQ(app->DeArchiveOpaqueDone(LXR_OK, block), LXR_OK);
        block->Release();
        // The expected checks: exactly one with the name, or none.
        const std::vector<std::string> expected = c.name ? std::vector<std::string>{c.name} : std::vector<std::string>{};
        EXPECT_EQ(TestShellApp::runningChecks, expected) << c.block;
    }
    app->HideProgress();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(TestShellApp::reports.empty());
}

TEST_F(ShellAppTest, RunningSetupStopsTheExtractionUnlessSilent) {
    CLXBuffer* block = new CLXBuffer;
    block->AddRef();
    *block = "PRODUCT Hello";
    // Silent: the name is not read.
    TestShellApp::alreadyRunning = 1;
    EXPECT_EQ(app->DeArchiveOpaqueDone(LXR_OK, block), LXR_OK);
    EXPECT_TRUE(TestShellApp::runningChecks.empty());

    testing::internal::CaptureStdout();
    app->ShowProgress();
    // With progress shown the running setup cancels the extraction and is reported with id 8.
    EXPECT_EQ(app->DeArchiveOpaqueDone(LXR_OK, block), LXR_CANCELLED);
    app->HideProgress();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(TestShellApp::reports.size(), 1u);
    EXPECT_EQ(TestShellApp::reports[0].id, 8u);
    // A null block is accepted and gives LXR_OK.
    EXPECT_EQ(app->DeArchiveOpaqueDone(LXR_OK, nullptr), LXR_OK);
    block->Release();
}

// DeArchiveDone always answers LXR_OK. LXR_CANCELLED gives INSTAL_CANCELLED, and any other failure
// gives INSTAL_FAILED. Only LXR_INVALID_FILE and LXR_OUT_OF_MEMORY bring message 2, and
// DeArchiveWarning reports for the same statuses.
TEST_F(ShellAppTest, FailedExtractionStatusAndMessages) {
    struct Case {
        LXRESULT status;
        uint16_t install;
        bool message2;
    };
    const Case cases[] = {
        {LXR_CANCELLED, INSTAL_CANCELLED, false},
        {LXR_ABORT, INSTAL_FAILED, false},
        {LXR_INVALID_FILE, INSTAL_FAILED, true},
        {LXR_OUT_OF_MEMORY, INSTAL_FAILED, true},
    };
    for (const Case& c : cases) {
        TestShellApp::reports.clear();
        // The status is set back to success before each case, so whatever follows was set by
        // DeArchiveDone.
        app->SetInstalStatus(INSTAL_SUCCESS);
        EXPECT_EQ(app->DeArchiveDone(c.status), LXR_OK);
        EXPECT_EQ(app->GetInstalStatus(), c.install) << std::hex << c.status;
        EXPECT_EQ(TestShellApp::reports.size(), c.message2 ? 1u : 0u) << std::hex << c.status;
        if (c.message2) {
            EXPECT_EQ(TestShellApp::reports[0].id, 2u);
        }

        TestShellApp::reports.clear();
        EXPECT_EQ(app->DeArchiveWarning(c.status), LXR_OK);
        EXPECT_EQ(TestShellApp::reports.size(), c.message2 ? 1u : 0u) << std::hex << c.status;
    }
    // A warning with LXR_OK still produces one report.
    EXPECT_EQ(app->DeArchiveWarning(LXR_OK), LXR_OK);
    EXPECT_EQ(TestShellApp::reports.size(), 1u);
}

// The names in the order they are tried: qvsetup, qvsetu0 .. qvsetu9,
// qvset10 .. qvset99, qvse100 .. qvse998.
std::string WorkspaceName(int attempt) {
    // The number is attempt-2 and replaces the final letters so the name stays seven characters:
    // attempt 2 gives qvsetu0, 12 gives qvset10, 102 gives qvse100, and 1000 gives qvse998.
    if (attempt == 1) return "qvsetup";
    if (attempt <= 11) return "qvsetu" + std::to_string(attempt - 2);
    if (attempt <= 101) return "qvset" + std::to_string(attempt - 2);
    return "qvse" + std::to_string(attempt - 2);
}

TEST_F(ShellAppTest, WorkspaceNamesSkipTakenOnes) {
    const mode_t oldMask = umask(022);
    struct Case {
        int taken;  // the first names already hold a file
        std::string chosen;
    };
    // With 0, 1, 11 or 101 names taken, the next free one is chosen; with all 1000 taken, creation
    // fails.
    const Case cases[] = {{0, "qvsetup"}, {1, "qvsetu0"}, {11, "qvset10"}, {101, "qvse100"}, {1000, ""}};
    for (const Case& c : cases) {
        lxtest::TempDir dir;
        for (int attempt = 1; attempt <= c.taken; ++attempt)
            lxtest::WriteFile(dir / WorkspaceName(attempt) + "/keep", "x");
        // The workspace is created under the working directory; CwdGuard restores the old one when
        // each case ends.
        lxtest::CwdGuard cwd;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        TestShellApp::reports.clear();
        if (c.chosen.empty()) {
            EXPECT_EQ(app->CreateWorkspace(), 0);
            ASSERT_EQ(TestShellApp::reports.size(), 1u);
            EXPECT_EQ(TestShellApp::reports[0].id, 3u);
            // After every name fails, report 3 names the last path tried, qvse998, and no
            // workspace path is kept.
            EXPECT_EQ(TestShellApp::reports[0].arg, dir / "qvse998");
            EXPECT_EQ(app->WorkspacePath(), nullptr) << "nothing left to remove";
            continue;
        }
        ASSERT_EQ(app->CreateWorkspace(), 1) << c.taken;
        EXPECT_EQ(app->WorkspacePath(), dir / c.chosen);
        struct stat st;
        ASSERT_EQ(lstat((dir / c.chosen).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        // TermInstance removes the workspace.
        app->TermInstance();
        EXPECT_FALSE(lxtest::Exists(dir / c.chosen));
        // Each taken name counts twice, as its directory and its file, so the count shows that
        // none was removed.
        EXPECT_EQ(lxtest::ListTree(dir.path()).size(), size_t(2 * c.taken)) << "taken names untouched";
    }
    umask(oldMask);
}

TEST_F(ShellAppTest, WorkspaceNeverTakesOverWhatIsThere) {
    lxtest::TempDir dir;
    lxtest::TempDir elsewhere;
    lxtest::CwdGuard cwd;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* chosen;
    };
    // An empty leftover directory still yields qvsetup, while a plain file or a link to a
    // directory makes the shell move on to qvsetu0.
    const Case cases[] = {
        {"empty leftover directory", [&] { lxtest::MakeDirs(dir / "qvsetup"); }, "qvsetup"},
        {"file", [&] { lxtest::WriteFile(dir / "qvsetup", "x"); }, "qvsetu0"},
        {"link to an empty directory",
         [&] { ASSERT_EQ(symlink(elsewhere.path().c_str(), (dir / "qvsetup").c_str()), 0); }, "qvsetu0"},
    };
    for (const Case& c : cases) {
        c.plant();
        ASSERT_EQ(app->CreateWorkspace(), 1) << c.what;
        EXPECT_EQ(app->WorkspacePath(), dir / c.chosen) << c.what;
        app->TermInstance();
        lxtest::RemoveTree(dir / "qvsetup");
        EXPECT_TRUE(lxtest::ListTree(dir.path()).empty()) << c.what;
    }
    // The link's target must still exist, so the link was never followed.
    EXPECT_TRUE(lxtest::IsDir(elsewhere.path()));
}

// A working directory this user may not write sends the workspace to /tmp.
TEST_F(ShellAppTest, WorkspaceFallsBackToTmp) {
    lxtest::TempDir dir;
    // Mode 0555 leaves the working directory unwritable, so the workspace cannot go there.
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    const std::string cwdPath = dir.path();
    auto check = [&] {
        if (chdir(cwdPath.c_str()) != 0) return 10;
        TestShellApp* user = TestShellApp::Create();
        int code = 0;
        if (!user->CreateWorkspace()) {
            code = 11;
        } else {
            std::string path = user->WorkspacePath();
            struct stat st;
            // The 9 characters "/tmp/qvse" are common to every workspace name under /tmp, and the
            // directory must belong to the effective user.
            if (path.compare(0, 9, "/tmp/qvse") != 0) code = 12;
            else if (lstat(path.c_str(), &st) != 0 || st.st_uid != geteuid()) code = 13;
            user->TermInstance();
            if (lxtest::Exists(path)) code = 14;
        }
        user->Release();
        return code;
    };
    // Root would be let in anyway.
    int result = geteuid() == 0 ? lxtest::RunAsUser(lxtest::UnprivilegedUid(), lxtest::UnprivilegedGid(), check)
                                : lxtest::InChild(check);
    if (result == -1) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(result, 0);
}

// The archive of the tree in dir, as the builder makes it.
std::string MakePayload(const std::string& dir) {
    lxtest::TempDir out;
    lxtest::CwdGuard cwd;
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
    CQVZTarFile* archive = new CQVZTarFile;
    archive->AddRef();
    CLXString sources[2] = {CLXString("*"), CLXString()};
    testing::internal::CaptureStdout();
    EXPECT_EQ(archive->Archive((out / "payload.qzt").c_str(), 0, sources, nullptr), LXR_OK);
    testing::internal::GetCapturedStdout();
    archive->Release();
    return lxtest::ReadFile(out / "payload.qzt");
}

// After Ctrl-C the first progress report refuses: the extraction ends as
// cancelled, the engine is never looked for and the workspace goes.
TEST(ShellAppSignals, InterruptCancelsTheExtraction) {
    lxtest::TempDir product;
    lxtest::WriteFile(product / "a.txt", std::string(5000, 'a'));
    lxtest::WriteFile(product / "doc/b.txt", "b");
    const std::string payload = MakePayload(product.path());
    lxtest::TempDir work;
    // SIGINT is raised before InitInstance, so the signal is already pending when extraction
    // starts. InitInstance still returns 1, but the status must be cancelled, with one progress
    // report, no error reports and an empty work directory after TermInstance.
    int result = lxtest::InChild([&] {
        TestShellApp::Reset();
        ShellSignalsInstall();
        raise(SIGINT);
        if (chdir(work.path().c_str()) != 0) return 19;
        TestShellApp* app = TestShellApp::Create();
        app->SetPayload(payload);
        int code = app->XQVSetupShellApp::InitInstance("setup -s") == 1 ? 0 : 20;
        if (app->GetInstalStatus() != INSTAL_CANCELLED) code = 21;
        if (TestShellApp::progress.size() != 1) code = 22;
        if (!TestShellApp::reports.empty()) code = 23;
        app->TermInstance();
        app->Release();
        return code;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(lxtest::ListTree(work.path()).empty());
}

}  // namespace
