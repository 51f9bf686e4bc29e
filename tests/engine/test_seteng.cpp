// The reference engine loaded as the shell loads it, driven in-process:
// the operations the shell never calls, and what the others leave behind.
#include <dlfcn.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "com/lxbuffer.h"
#include "engine/manifest.h"
#include "engine/setupengine.h"
#include "tests/support/testutil.h"

namespace {

// Copies every byte the buffer holds, a trailing NUL included, into a string and then releases the
// buffer, so each caller hands over its reference; the engine's text getters are compared with
// that NUL in place.
std::string Text(IVKABuffer* buffer) {
    unsigned char* data = nullptr;
    uint32_t length = 0;
    buffer->Get(data, length);
    std::string text(reinterpret_cast<char*>(data), length);
    buffer->Release();
    return text;
}

// Wraps the bytes in a new buffer; the caller owns the returned reference and must Release it.
IVKABuffer* Buffer(const std::string& bytes) {
    IVKABuffer* buffer = nullptr;
    CLXBuffer::FromCharArray(bytes.data(), uint32_t(bytes.size()), &buffer);
    return buffer;
}

// Counts SIGINT deliveries; the install test puts CountSignal in place only to check that RunSetup
// restores whatever handler it found.
int gTestSignals = 0;
void CountSignal(int) { ++gTestSignals; }

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The library is loaded by path from the build directory, and the engine is made through
        // its exported entry point.
        void* library = dlopen((lxtest::BuildDir() + "/lib/" SETENG_LIBRARY_NAME).c_str(), RTLD_LAZY);
        ASSERT_NE(library, nullptr) << dlerror();
        auto create = reinterpret_cast<PFNVKACREATEINSTANCE>(dlsym(library, SETENG_ENTRY_POINT_NAME));
        ASSERT_NE(create, nullptr);
        create(&engine);
        ASSERT_NE(engine, nullptr);

        // An unpacked payload, as the shell leaves it for the engine.
        lxtest::WriteFile(workspace + "/bin/run", "#!/bin/sh\n", 0755);
        // The mode 0640 is checked again on the installed copy, so the install must keep
        // permissions as well as contents.
        lxtest::WriteFile(workspace + "/etc/app.conf", "x=1\n", 0640);
        CSetupManifest manifest;
        CLXString error;
        // The manifest records the payload files with their checksums and is saved beside them;
        // the cancel test's listing expects it as workspace/setup.manifest.
        ASSERT_TRUE(manifest.Scan(workspace.c_str(), MANIFEST_SCAN_CHECKSUMS, &error)) << error;
        ASSERT_TRUE(manifest.Save((workspace + "/" SETUP_MANIFEST_NAME).c_str(), &error)) << error;
        // Every test then runs with the workspace as its working directory.
        ASSERT_EQ(chdir(workspace.c_str()), 0);
    }
    // Release must report a count of zero, so no test may keep a reference to the engine past its
    // end.
    void TearDown() override {
        if (engine) {
            EXPECT_EQ(engine->Release(), 0u);
        }
    }

    // Initialize with the product line and, unless empty, a configuration
    // file holding config.
    LXRESULT Init(const std::string& config) {
        // Each call builds a fresh product buffer and releases its own references once Initialize
        // returns.
        IVKABuffer* opaque = Buffer("PRODUCT Hello|1.0");
        IVKABuffer* path = nullptr;
        if (!config.empty()) {
            lxtest::WriteFile(cfg, config);
            // The name is passed with its terminating NUL; the failure test shows the engine
            // rejecting a name without one.
            path = Buffer(cfg + std::string(1, '\0'));
        }
        LXRESULT result = engine->Initialize(opaque, path, 0);
        opaque->Release();
        if (path) path->Release();
        return result;
    }

    std::string Destination() {
        IVKABuffer* out = nullptr;
        engine->GetDestination(&out);
        return Text(out);
    }
    std::string LastError() {
        IVKABuffer* out = nullptr;
        engine->GetLastErrorText(&out);
        return Text(out);
    }

    // tmp comes first because workspace, cfg and dest are built from it and members are
    // initialised in declaration order; cwd is destroyed before tmp.
    lxtest::TempDir tmp;
    lxtest::CwdGuard cwd;
    const std::string workspace = tmp / "workspace";
    const std::string cfg = tmp / "setup.cfg";
    const std::string dest = tmp / "dest";
    ISetupEngine* engine = nullptr;
};

TEST_F(EngineTest, KeepsTheSettingsTheShellNeverReadsBack) {
    // Before any call the mode is -1, reboot postponing is off and the error text is a lone NUL.
    EXPECT_EQ(engine->GetMode(), -1);
    EXPECT_EQ(engine->GetPostponeReboot(), 0);
    EXPECT_EQ(LastError(), std::string(1, '\0'));
    engine->SetMode(1);
    engine->SetPostponeReboot(1);
    EXPECT_EQ(engine->GetMode(), 1);
    EXPECT_EQ(engine->GetPostponeReboot(), 1);

    ASSERT_EQ(Init("destination = /srv/from cfg\n"), LXR_OK);
    // The thirteen characters of the path plus its NUL give the length 14; the space inside the
    // value is kept.
    EXPECT_EQ(Destination(), std::string("/srv/from cfg", 14)) << "the text with its NUL";
    // The doubled slash collapses and the trailing slash is dropped, leaving ten characters plus
    // the NUL.
    engine->SetDestination("/srv//given/");
    EXPECT_EQ(Destination(), std::string("/srv/given", 11));
    ASSERT_EQ(Init("product = Other\n"), LXR_OK);
    EXPECT_EQ(Destination(), std::string("/srv/given", 11)) << "-dest outlives a new Initialize";
}

TEST_F(EngineTest, InstallsAndAnswersProgressAndReboot) {
    // A handler of the test's own goes on SIGINT first, and the earlier one is kept in saved for
    // the end.
    struct sigaction mine = {};
    mine.sa_handler = CountSignal;
    struct sigaction saved;
    ASSERT_EQ(sigaction(SIGINT, &mine, &saved), 0);

    for (const char* reboot : {"no", "yes"}) {
        // Each pass starts with no destination, so the second install does not meet the first
        // one's files.
        lxtest::RemoveTree(dest);
        // Mode 0 must produce no output on stdout; in the failure test its errors appear on
        // stderr.
        engine->SetMode(0);
        ASSERT_EQ(Init(std::string("reboot = ") + reboot + "\n"), LXR_OK);
        engine->SetDestination(dest.c_str());
        EXPECT_EQ(engine->GetProgress(), 0u);
        testing::internal::CaptureStdout();
        EXPECT_EQ(engine->RunSetup(), LXR_OK) << LastError();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "silent";
        // Progress is read after Shutdown and must then be 100, having been 0 right after
        // Initialize.
        EXPECT_EQ(engine->Shutdown(), LXR_OK);
        EXPECT_EQ(engine->GetProgress(), 100u);
        // Whether a reboot is required follows the reboot key of the configuration just read.
        EXPECT_EQ(engine->IsRebootRequired(), strcmp(reboot, "yes") == 0 ? 1 : 0) << reboot;
        EXPECT_EQ(lxtest::ReadFile(dest + "/etc/app.conf"), "x=1\n");
        EXPECT_EQ(lxtest::ModeOf(dest + "/etc/app.conf"), 0640u);
    }

    // The handler in place before RunSetup is back afterwards.
    struct sigaction after;
    ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, CountSignal);
    // The handler saved before the loop goes back so later tests see the process as it was.
    sigaction(SIGINT, &saved, nullptr);
}

TEST_F(EngineTest, CancelBeforeRunSetupInstallsNothing) {
    // An empty string writes no configuration file, which is why the listing below has no
    // setup.cfg.
    ASSERT_EQ(Init(""), LXR_OK);
    engine->SetDestination(dest.c_str());
    EXPECT_EQ(engine->Cancel(), LXR_OK);
    EXPECT_EQ(engine->RunSetup(), LXR_CANCELLED);
    EXPECT_FALSE(lxtest::Exists(dest));
    // Only the workspace as SetUp left it may remain under tmp: no destination and nothing else
    // from the cancelled run.
    EXPECT_EQ(lxtest::ListTree(tmp.path()), (std::vector<std::string>{"workspace/", "workspace/bin/", "workspace/bin/run",
                                                                      "workspace/etc/", "workspace/etc/app.conf",
                                                                      "workspace/setup.manifest"}));
    EXPECT_EQ(engine->IsRebootRequired(), 0);
}

TEST_F(EngineTest, FailuresPrintOneLineAndKeepItsText) {
    // Mode 0 makes each failure print its message on stderr.
    engine->SetMode(0);
    struct Case {
        const char* what;
        std::function<LXRESULT()> step;
        std::string error;
    };
    // The cases run in order on one engine: the first comes before any Initialize, and the last
    // puts a file that is not the installer's into dest.
    const Case cases[] = {
        {"RunSetup first", [&] { return engine->RunSetup(); }, "the setup engine was not initialized"},
        {"bad configuration", [&] { return Init("# settings\nsize = 3\n"); }, cfg + ":2: unknown key \"size\""},
        {"unterminated configuration path",
         [&] {
             // The name is given without its NUL, and no product buffer is passed at all.
             IVKABuffer* path = Buffer(cfg);
             LXRESULT result = engine->Initialize(nullptr, path, 0);
             path->Release();
             return result;
         },
         "the configuration file's name is not NUL-terminated"},
        {"foreign destination",
         [&] {
             lxtest::WriteFile(dest + "/theirs", "keep");
             // An empty configuration leaves the destination to SetDestination; this Initialize's
             // result is not checked.
             Init("");
             engine->SetDestination(dest.c_str());
             return engine->RunSetup();
         },
         "the destination " + dest + " exists, is not empty and is not an earlier installation; refusing to install there"},
    };
    // Each failure must print exactly one line, prefixed with Setup Error, and keep the same text,
    // ending in NUL, as the last error.
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_NE(c.step(), LXR_OK) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Setup Error: " + c.error + "\n") << c.what;
        EXPECT_EQ(LastError(), c.error + std::string(1, '\0')) << c.what;
    }
    // The refused install must leave the foreign file as the only entry in dest.
    EXPECT_EQ(lxtest::ListTree(dest), std::vector<std::string>{"theirs"});
}

// The library's own code and the static libraries in it stay private.
TEST(EngineLibrary, ExportsOnlyTheEntryPoint) {
#ifdef LX_TEST_SANITIZE
    GTEST_SKIP() << "the sanitizer runtimes add exports of their own";
#endif
    // Without nm the symbol table cannot be read, so the test is skipped rather than failed.
    if (system("command -v nm >/dev/null 2>&1") != 0) GTEST_SKIP() << "nm (binutils) is not installed";
    lxtest::RunResult result =
        lxtest::RunProgram({"nm", "-D", "--defined-only", lxtest::BuildDir() + "/lib/" SETENG_LIBRARY_NAME});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> names;
    // Splits the output into lines; a last line without a newline is taken as well, and moving at
    // past the end stops the loop.
    for (size_t at = 0; at < result.out.size();) {
        size_t end = result.out.find('\n', at);
        if (end == std::string::npos) end = result.out.size();
        const std::string line = result.out.substr(at, end - at);
        // The symbol name is the last space-separated field of an nm line.
        if (!line.empty()) names.push_back(line.substr(line.rfind(' ') + 1));
        at = end + 1;
    }
    // Any other defined dynamic symbol, whether from the library or from a static library linked
    // into it, fails the test.
    EXPECT_EQ(names, std::vector<std::string>{SETENG_ENTRY_POINT_NAME});
}

}  // namespace
