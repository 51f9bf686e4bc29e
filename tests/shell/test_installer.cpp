// Packed installers run as subprocesses, with the test engine, from
// scratch working directories.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/shell/packfixture.h"
#include "tests/support/testutil.h"

using lxtest::RunResult;

namespace {

// Printed after the archive error only in non-silent runs; a silent run prints the first line
// alone.
const std::string kCorrupted =
    "Setup Error: Setup file corrupted, possible download error.\n"
    "Please download this file again or contact your system administrator.\n";
// Printed after the progress line when the engine library cannot be used.
const std::string kNoEngine = "Setup Error: Installer component seteng.so.6.0 is missing or corrupted.\n";

// Every test starts with a product tree, an empty run directory and an installer packed with the
// test engine, which writes each call it receives to the log file.
class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        packtest::WriteProduct(tmp / "product");
        lxtest::MakeDirs(run);
        Pack({"--engine", packtest::TestEngine()});
    }

    // Packs tmp/product into the installer.
    void Pack(std::vector<std::string> options) {
        std::vector<std::string> args = {"pack", "--product", "Hello World|1.0"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-o", installer, tmp / "product"});
        RunResult packed = packtest::Qzt(args);
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
        payload = packtest::Split(lxtest::ReadFile(installer)).payload;
    }

    // Each run gets TESTENG_LOG, so the engine's calls land in tmp/engine.log; the caller's
    // entries follow it.
    std::vector<std::string> Env(const std::vector<std::string>& extra) const {
        std::vector<std::string> env = {"TESTENG_LOG=" + log};
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // The program defaults to the packed installer and always starts in the run directory, so
    // relative paths and the workspace run/qvsetup are predictable.
    RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  const std::string& program = "") {
        std::vector<std::string> argv = {program.empty() ? installer : program};
        argv.insert(argv.end(), args.begin(), args.end());
        lxtest::RunOptions options;
        options.cwd = run;
        options.env = Env(env);
        options.emulated = true;
        // Removing the previous log makes Log() show only this run's calls, and an empty Log()
        // means the engine was never created.
        unlink(log.c_str());
        RunResult result = lxtest::RunProgram(argv, options);
        EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
        // The shell must remove its extraction workspace on every path, including failures, so the
        // run directory is checked after each run.
        EXPECT_TRUE(lxtest::ListTree(run).empty()) << "the workspace was left behind";
        return result;
    }

    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        // A missing log reads as no calls, which the failure tests rely on.
        if (!lxtest::Exists(log)) return lines;
        std::istringstream in(lxtest::ReadFile(log));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The log of a run with the given calls between creation and
    // Initialize and between Initialize and RunSetup.
    std::vector<std::string> Calls(const std::vector<std::string>& beforeInit, const std::string& cfg,
                                   const std::vector<std::string>& beforeRun) const {
        std::vector<std::string> calls = {"VKACreateInstance cwd=" + workspace};
        calls.insert(calls.end(), beforeInit.begin(), beforeInit.end());
        calls.push_back("Initialize opaque=PRODUCT Hello World|1.0 cfg=" + cfg + " handle=0");
        calls.insert(calls.end(), beforeRun.begin(), beforeRun.end());
        calls.insert(calls.end(), {"RunSetup cwd=" + workspace, "Shutdown", "IsRebootRequired", "Release"});
        return calls;
    }

    lxtest::TempDir tmp;
    const std::string installer = tmp / "setup";
    const std::string run = tmp / "run";
    // The directory the shell extracts into and then hands to the engine as its working directory.
    const std::string workspace = run + "/qvsetup";
    const std::string log = tmp / "engine.log";
    std::string payload;
};

TEST_F(InstallerTest, InstallsAndCleansUp) {
    RunResult result = Run({}, {"TESTENG_SHOW=etc/hello.conf"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, packtest::ProgressLine(payload));
    EXPECT_EQ(result.err, "");
    std::vector<std::string> expected = Calls({}, "null", {});
    // With nothing before Initialize, index 2 is the RunSetup line; TESTENG_SHOW makes the engine
    // append what it read from that extracted file.
    expected[2] += " show=greeting=hello";
    EXPECT_EQ(Log(), expected);
}

TEST_F(InstallerTest, InstallerOfWholePagesInstalls) {
    // The payload is mapped from the installer's file unless the file ends
    // on a page boundary (no zero byte would follow it); then it is read.
    // Each pack makes a new manifest, whose time may change the payload's
    // size by a few bytes: the padding is corrected until the size is right.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::string product = "Hello World|1.0";
    // Each pass pads the product string by the bytes missing to the next page; with 4096-byte
    // pages and a 10000-byte installer, 2288 'x' are added. A changed manifest time can shift the
    // size again, hence up to five tries.
    for (int attempt = 0; attempt < 5 && lxtest::ReadFile(installer).size() % page != 0; ++attempt) {
        product += std::string(page - lxtest::ReadFile(installer).size() % page, 'x');
        RunResult packed = packtest::Qzt({"pack", "--product", product, "--engine", packtest::TestEngine(), "-o",
                                          installer, tmp / "product"});
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
    }
    ASSERT_EQ(lxtest::ReadFile(installer).size() % page, 0u);
    RunResult result = Run({"-s"});
    EXPECT_EQ(result.exitCode, 0);
    std::vector<std::string> expected = Calls({"SetMode 0"}, "null", {});
    // Here index 2 is Initialize, because SetMode 0 comes before it, and it must carry the padded
    // product string.
    expected[2] = "Initialize opaque=PRODUCT " + product + " cfg=null handle=0";
    EXPECT_EQ(Log(), expected);
}

TEST_F(InstallerTest, SilentRunsPrintNothingAndExitWithTheStatus) {
    struct Case {
        std::vector<std::string> env;
        int exitCode;
        bool ran;  // RunSetup was called
    };
    // The two run statuses give exit codes 1 and 2. A required reboot gives 4 only after a
    // successful run; a failing run status takes precedence over it. A failing Initialize gives 2.
    const Case cases[] = {
        {{}, 0, true},
        {{"TESTENG_RUN=0x80040088"}, 1, true},
        {{"TESTENG_RUN=0x80004005"}, 2, true},
        {{"TESTENG_REBOOT=1"}, 4, true},
        {{"TESTENG_RUN=0x80004005", "TESTENG_REBOOT=1"}, 2, true},
        {{"TESTENG_RUN=0x80040088", "TESTENG_REBOOT=1"}, 1, true},
        {{"TESTENG_INIT=0x80004005"}, 2, false},
    };
    for (const Case& c : cases) {
        RunResult result = Run({"-s", "-dest", "/opt/x"}, c.env);
        // Only the first environment entry labels a failure.
        std::string shown = c.env.empty() ? "defaults" : c.env[0];
        EXPECT_EQ(result.exitCode, c.exitCode) << shown;
        EXPECT_EQ(result.out, "") << shown;
        EXPECT_EQ(result.err, "") << shown;
        std::vector<std::string> expected = Calls({"SetMode 0"}, "null", {"SetDestination /opt/x"});
        // Without Initialize, neither the destination nor the run.
        if (!c.ran) expected = {expected[0], expected[1], expected[2], "Shutdown", "IsRebootRequired", "Release"};
        EXPECT_EQ(Log(), expected) << shown;
    }
}

TEST_F(InstallerTest, OptionsReachTheEngine) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> beforeInit;
        std::vector<std::string> beforeRun;
    };
    // -s outranks -p wherever it appears. Mode and postponed reboot go before Initialize and the
    // destination after it. One pair of quotes around the destination is removed, but a lone quote
    // is kept. Following words join the destination until the next option. -dest without a value
    // sends nothing. Options inside other words, such as x-dest or -px, are ignored.
    const Case cases[] = {
        {{"-p"}, {"SetMode 1"}, {}},
        {{"-s", "-p"}, {"SetMode 0"}, {}},
        {{"-postponereboot", "-p"}, {"SetMode 1", "SetPostponeReboot 1"}, {}},
        {{"-postponereboot"}, {"SetPostponeReboot 1"}, {}},
        {{"-dest", "\"/opt/my app\""}, {}, {"SetDestination /opt/my app"}},
        {{"-dest", "\""}, {}, {"SetDestination \""}},
        {{"-dest", "/opt/x", "y", "-p"}, {"SetMode 1"}, {"SetDestination /opt/x y"}},
        {{"-dest"}, {}, {}},
        {{"x-dest", "/a", "-px"}, {}, {}},
    };
    for (const Case& c : cases) {
        RunResult result = Run(c.args);
        EXPECT_EQ(result.exitCode, 0) << c.args[0];
        // The first argument and the argument count identify the failing case.
        EXPECT_EQ(Log(), Calls(c.beforeInit, "null", c.beforeRun)) << c.args[0] << " " << c.args.size();
    }
}

TEST_F(InstallerTest, ConfigurationPathIsMadeAbsolute) {
    struct Case {
        std::vector<std::string> args;
        std::string cfg;
    };
    // A relative path is joined to the working directory (the run directory); an absolute one
    // passes unchanged. -cfg without a value leaves the engine's configuration null.
    const Case cases[] = {
        {{"-cfg", "setup.cfg"}, run + "/setup.cfg\\0"},
        {{"-cfg", "/etc/x.cfg"}, "/etc/x.cfg\\0"},
        {{"-cfg"}, "null"},
    };
    for (const Case& c : cases) {
        RunResult result = Run(c.args);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(Log(), Calls({}, c.cfg, {})) << c.cfg;
    }
}

TEST_F(InstallerTest, DamagedPayloadFailsBeforeAnythingIsWritten) {
    const std::string whole = lxtest::ReadFile(installer);
    std::string flipped = whole;
    // The payload ends the file, so this index is its middle; flipping one bit there must break
    // the checksum.
    flipped[whole.size() - payload.size() / 2] ^= 0x20;
    struct Case {
        const char* what;
        std::string file;
    };
    const Case cases[] = {
        {"cut short", whole.substr(0, whole.size() - 1)},
        {"one bit changed", flipped},
        {"stub without a payload", lxtest::ReadFile(lxtest::BinPath("setupshell"))},
    };
    for (const Case& c : cases) {
        lxtest::WriteFile(installer, c.file, 0755);
        RunResult result = Run({});
        EXPECT_EQ(result.exitCode, 2) << c.what;
        EXPECT_EQ(result.out, "Error: Unable to read archive file!\n" + kCorrupted) << c.what;
        // An empty log shows the engine was never created; the archive is rejected before
        // extraction.
        EXPECT_TRUE(Log().empty()) << c.what;
        result = Run({"-s"});
        EXPECT_EQ(result.exitCode, 2) << c.what;
        // The same damage in a silent run prints only the first error line.
        EXPECT_EQ(result.out, "Error: Unable to read archive file!\n") << c.what;
    }
}

TEST_F(InstallerTest, MissingEngineFails) {
    // With TESTENG_NONE the engine is created but can do nothing further. The shell then reports
    // the component missing and makes no other call.
    RunResult result = Run({}, {"TESTENG_NONE=1"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, packtest::ProgressLine(payload) + kNoEngine);
    EXPECT_EQ(Log(), std::vector<std::string>{"VKACreateInstance cwd=" + workspace});

    // Without an engine member there is nothing to create, so the log stays empty. The silent run
    // below still exits with 2 but prints nothing.
    Pack({"--no-engine"});
    result = Run({});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, packtest::ProgressLine(payload) + kNoEngine);
    EXPECT_TRUE(Log().empty());
    result = Run({"-s"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
}

TEST_F(InstallerTest, ReferenceEngineInstalls) {
    // With no engine option, qzt packs the reference engine built next to it.
    Pack({});
    RunResult result = Run({"-s", "-dest", tmp / "dest"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
}

// The installer finds its own file however it was started.
TEST_F(InstallerTest, StartedThroughSpacesSymlinkOrPath) {
    const std::string spaced = tmp / "my dir/my setup";
    lxtest::WriteFile(spaced, lxtest::ReadFile(installer), 0755);
    RunResult result = Run({"-s"}, {}, spaced);
    EXPECT_EQ(result.exitCode, 0) << "path with spaces";

    ASSERT_EQ(symlink(installer.c_str(), (tmp / "link").c_str()), 0);
    result = Run({"-s"}, {}, tmp / "link");
    EXPECT_EQ(result.exitCode, 0) << "symbolic link";

    const std::string binDir = tmp / "bin";
    lxtest::WriteFile(binDir + "/hello-setup", lxtest::ReadFile(installer), 0755);
    lxtest::RunOptions options;
    options.cwd = run;
    // binDir is placed first so the bare name resolves to this copy.
    options.env = Env({"PATH=" + binDir + ":" + getenv("PATH")});
    std::vector<std::string> argv = lxtest::Emulator();
    // An empty emulator command means the installer runs natively and the shell searches PATH
    // itself.
    if (argv.empty()) {
        argv = {"hello-setup", "-s"};
    } else {
        // The emulator does not search PATH itself; it can still start the
        // program under the bare name it would have been given.
        argv.insert(argv.end(), {"-0", "hello-setup", binDir + "/hello-setup", "-s"});
    }
    // Run() is bypassed here, so the old log and the workspace check are handled by hand.
    unlink(log.c_str());
    result = lxtest::RunProgram(argv, options);
    EXPECT_EQ(result.exitCode, 0) << "bare name found through PATH: " << result.out << result.err;
    // Seven calls: creation, SetMode 0, Initialize, RunSetup, Shutdown, IsRebootRequired and
    // Release.
    EXPECT_EQ(Log().size(), 7u);
    EXPECT_TRUE(lxtest::ListTree(run).empty());
}

TEST_F(InstallerTest, OverlongCommandLineIsCutAtAWord) {
    // 5000 characters; the final -s is beyond the 4095 that are kept.
    std::vector<std::string> args = {"-p"};
    // "-p" plus 500 words of nine characters, each with a separating space, comes to about 5000
    // characters.
    for (int i = 0; i < 500; ++i) args.push_back("word-word");
    args.push_back("-s");
    RunResult result = Run(args);
    EXPECT_EQ(result.exitCode, 0);
    // With the trailing -s cut off, the run is not silent: it prints the progress line, and only
    // SetMode 1 reaches the engine.
    EXPECT_EQ(result.out, packtest::ProgressLine(payload));
    EXPECT_EQ(Log(), Calls({"SetMode 1"}, "null", {}));
}

TEST_F(InstallerTest, InterruptedEngineRunIsCancelledAndCleanedUp) {
    struct Case {
        std::vector<int> signals;
        bool lastSignalWaits;  // the engine run ends before the shell does
    };
    const Case cases[] = {
        {{SIGINT}, true},
        {{SIGTERM}, true},
        {{SIGHUP}, true},
        // The second one ends the run at once, usually before the engine
        // has returned.
        {{SIGINT, SIGTERM}, false},
    };
    for (const Case& c : cases) {
        // The program is started directly rather than through Run(), so the log is cleared here.
        unlink(log.c_str());
        lxtest::RunOptions options;
        options.cwd = run;
        // The engine sleeps in RunSetup, so the signals arrive while the engine is running.
        options.env = Env({"TESTENG_SLEEP=60"});
        options.emulated = true;
        const pid_t pid = lxtest::StartProgram({installer, "-s"}, options);
        // Signals are sent only after RunSetup has been logged, so the run being interrupted is
        // the engine's.
        ASSERT_TRUE(lxtest::WaitForLine(log, "RunSetup")) << "the engine never ran";
        for (int sig : c.signals) kill(pid, sig);
        // Every interrupted run exits with 1 and still removes the workspace.
        EXPECT_EQ(lxtest::WaitProgram(pid), 1) << "signal " << c.signals[0];
        EXPECT_TRUE(lxtest::ListTree(run).empty()) << "signal " << c.signals[0];
        if (c.lastSignalWaits) {
            // After a single signal the shell waits for the engine to return and still releases it
            // last.
            EXPECT_EQ(Log().back(), "Release") << "signal " << c.signals[0];
        }
    }
}

// A signal between the extraction and the run: nothing is installed.
TEST_F(InstallerTest, SignalBeforeTheRunCancelsWithoutRunning) {
    // The engine raises SIGINT inside Initialize, between extraction and the run.
    RunResult result = Run({"-s"}, {"TESTENG_RAISE_IN_INIT=" + std::to_string(SIGINT)});
    EXPECT_EQ(result.exitCode, 1);
    std::vector<std::string> expected = Calls({"SetMode 0"}, "null", {});
    // The run is skipped, but Shutdown, IsRebootRequired and Release still follow Initialize.
    expected.erase(std::find(expected.begin(), expected.end(), "RunSetup cwd=" + workspace));
    EXPECT_EQ(Log(), expected);
}

}  // namespace

namespace {

bool HaveTool(const char* name) {
    // The shell's command -v succeeds only when the tool is found.
    return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Splits on any whitespace, so the last word of an nm line is the symbol name.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Loaded libraries may call back into the stub through exactly these.
TEST(Stub, ExportsOnlyTheLoaderCallbacks) {
#ifdef LX_TEST_SANITIZE
    GTEST_SKIP() << "the sanitizer runtimes add exports of their own";
#endif
    if (!HaveTool("nm")) GTEST_SKIP() << "nm (binutils) is not installed";
    RunResult result = lxtest::RunProgram({"nm", "-D", "--defined-only", lxtest::BinPath("setupshell")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> names;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> words = Words(line);
        // The C library's own marker, which it looks up in every i386 program.
        if (words.empty() || words.back() == "_IO_stdin_used") continue;
        names.push_back(words.back());
    }
    // Sorting makes the comparison independent of nm's output order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"SetDLLAccessPath", "g_bReportVKACreateInstancePointer"}));
}

// Everything else is linked in: the stub runs wherever the C library does.
TEST(Stub, NeedsOnlyTheCLibrary) {
#ifdef LX_TEST_SANITIZE
    GTEST_SKIP() << "the sanitizer build links the C++ runtime dynamically";
#endif
    if (!HaveTool("readelf")) GTEST_SKIP() << "readelf (binutils) is not installed";
    RunResult result = lxtest::RunProgram({"readelf", "-d", lxtest::BinPath("setupshell")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> needed;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
        size_t open = line.find("(NEEDED)");
        if (open == std::string::npos) continue;
        // readelf prints each needed library inside square brackets after "(NEEDED)"; the name is
        // taken from between them.
        size_t from = line.find('[', open);
        size_t to = line.find(']', from);
        needed.push_back(line.substr(from + 1, to - from - 1));
    }
    EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"});
}

TEST(Stub, HoldsOneEmptyPayloadRecord) {
    const std::string stub = lxtest::ReadFile(lxtest::BinPath("setupshell"));
    unsigned char marker[PAYLOAD_MARKER_SIZE];
    GetPayloadMarker(marker);
    // The marker is built at run time, so the test binary's own data does not count as a match.
    const std::string text(reinterpret_cast<char*>(marker), sizeof marker);
    const size_t first = stub.find(text);
    ASSERT_NE(first, std::string::npos);
    // qzt pack refuses a stub whose record occurs twice, so the shell binary must hold exactly
    // one.
    EXPECT_EQ(stub.find(text, first + 1), std::string::npos);
    // The eight bytes after the marker are the length and checksum, both zero in an unpacked stub.
    EXPECT_EQ(stub.substr(first + PAYLOAD_MARKER_SIZE, 8), std::string(8, '\0'));
}

}  // namespace
