// Installers and the builder under faults of the machine they run on: a
// full file system, an installer the user may not read, a working
// directory that disappears, every workspace name taken.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/hardening/hardening.h"

namespace {

// system runs the line through the shell. Only the exit status of command -v decides; its output
// is discarded.
bool HaveTool(const char* name) {
    return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The same generator as the damaged-payload tests. Different seeds give files of different
// content.
std::string Noise(size_t size, uint32_t seed) {
    std::string bytes;
    for (uint32_t x = seed; bytes.size() < size; x = x * 1103515245u + 12345u) bytes += char(x >> 16);
    return bytes;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The words that run command with a file size limit of limit bytes.
std::vector<std::string> Limited(const std::string& limit, const std::vector<std::string>& command) {
    std::vector<std::string> words = {"prlimit", "--fsize=" + limit};
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        lxtest::MakeDirs(run);
        m_TmpBefore = hardening::TmpWorkspaces();
    }
    void TearDown() override {
        EXPECT_EQ(hardening::LeftInTmp(m_TmpBefore), std::set<std::string>()) << "workspaces left in /tmp";
    }

    // The log is removed first, so Lines(log) shows only this run's engine calls. A signal only
    // fails an expectation, and the result is still returned for the caller's checks.
    lxtest::RunResult Run(const std::vector<std::string>& words, const std::string& cwd) {
        lxtest::RunOptions options;
        options.cwd = cwd;
        options.env = {"TESTENG_LOG=" + log};
        unlink(log.c_str());
        lxtest::RunResult result = lxtest::RunProgram(words, options);
        EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
        return result;
    }

    lxtest::TempDir tmp;
    const std::string product = tmp / "product";
    const std::string installer = tmp / "setup";
    const std::string run = tmp / "run";
    const std::string log = tmp / "engine.log";
    std::set<std::string> m_TmpBefore;
};

TEST_F(Faults, FileSizeLimitIsACleanWriteFailure) {
    if (!HaveTool("prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    // 300000 bytes, far above the 65536-byte limit below, so writing the unpacked file must run
    // into it.
    lxtest::WriteFile(product + "/data/big.bin", Noise(300000, 1));
    hardening::Pack(product, installer);
    lxtest::RunResult result = Run(Limited("65536", hardening::Command({installer})), run);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(EndsWith(result.out, hardening::kDecompression)) << result.out;
    EXPECT_TRUE(lxtest::ListTree(run).empty());
    // An empty log means the engine never ran.
    EXPECT_TRUE(hardening::Lines(log).empty());
}

// A file system of its own, in a mount namespace that ends with the run.
TEST_F(Faults, SmallFileSystem) {
    if (!HaveTool("unshare") || system("unshare --mount true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no private mount namespace here (unshare --mount)";
    for (int i = 0; i < 12; ++i) lxtest::WriteFile(product + "/file" + std::to_string(i), Noise(3000, uint32_t(i)));
    hardening::Pack(product, installer);
    // $1 holds the tmpfs options and $2 the directory. The script mounts a tmpfs over run inside
    // the private namespace, runs the remaining words there, and then prints "left:" followed by
    // what the run left behind. It exits with the command's status, or with 99 if the mount fails
    // and 98 if the cd fails.
    const std::string script =
        "opts=$1; dir=$2; shift 2\n"
        "mount -t tmpfs -o \"$opts\" lxtest \"$dir\" || exit 99\n"
        "cd \"$dir\" || exit 98\n"
        "\"$@\"; rc=$?\n"
        "cd /\n"
        "printf 'left:%s\\n' \"$(ls -A \"$dir\")\"\n"
        "exit $rc\n";
    struct Case {
        const char* options;
        const char* message;
    };
    // Too small for the size check; enough room but too few inodes.
    const Case cases[] = {{"size=64k", hardening::kNoSpacePrefix}, {"size=16m,nr_inodes=6", hardening::kDecompression}};
    for (const Case& c : cases) {
        // The "sh" after the script becomes $0, so c.options and run arrive as $1 and $2.
        std::vector<std::string> words = {"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                                          c.options, run};
        for (const std::string& word : hardening::Command({installer})) words.push_back(word);
        lxtest::RunResult result = Run(words, tmp.path());
        // Status 99 is the script's mount failure, not a status of the installer.
        if (result.exitCode == 99) GTEST_SKIP() << "tmpfs cannot be mounted here";
        EXPECT_EQ(result.exitCode, 2) << c.options << ": " << result.out << result.err;
        EXPECT_NE(result.out.find(c.message), std::string::npos) << c.options << ": " << result.out;
        // An empty ls -A leaves "left:" alone on the last line.
        EXPECT_TRUE(EndsWith(result.out, "\nleft:\n")) << c.options << ": " << result.out;
        EXPECT_TRUE(hardening::Lines(log).empty()) << c.options;
    }
}

// Root reads any file, so the run is made as an unprivileged user.
TEST_F(Faults, UnreadableInstaller) {
    if (!lxtest::Emulator().empty()) GTEST_SKIP() << "the emulator must read a program to run it";
    lxtest::WriteFile(product + "/a.txt", "a");
    hardening::Pack(product, installer);
    // The directories are opened up so that the unprivileged user can reach run. Mode 0111 lets
    // the installer be executed but not read.
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(run.c_str(), 0777), 0);
    ASSERT_EQ(chmod(installer.c_str(), 0111), 0);
    const std::string expected = std::string("Error: Could not open archive.qzt file!\n") + hardening::kCorrupted;
    // The lambda runs as the unprivileged user, and the int it returns becomes outcome.
    const int outcome = lxtest::RunAsUser(lxtest::UnprivilegedUid(), lxtest::UnprivilegedGid(), [&] {
        lxtest::RunOptions options;
        options.cwd = run;
        lxtest::RunResult result = lxtest::RunProgram({installer}, options);
        if (!result.exited) return 10;
        if (result.exitCode != 2) return 11;
        if (result.out != expected) return 12;
        return lxtest::ListTree(run).empty() ? 0 : 13;
    });
    // 10 signal, 11 exit status, 12 output, 13 something left behind.
    EXPECT_EQ(outcome, 0);
}

TEST_F(Faults, WorkingDirectoryRemovedBeforeStart) {
    lxtest::WriteFile(product + "/a.txt", "a");
    hardening::Pack(product, installer);
    const std::string gone = tmp / "gone";
    lxtest::MakeDirs(gone);
    // The shell enters gone, removes it, drops it from the arguments, and execs the installer. The
    // installer therefore starts in a working directory that no longer exists.
    std::vector<std::string> words = {"sh", "-c", "cd \"$1\" && rmdir \"$1\" && shift && exec \"$@\"", "sh", gone};
    for (const std::string& word : hardening::Command({installer, "-s"})) words.push_back(word);
    lxtest::RunResult result = Run(words, tmp.path());
    // With no working directory the workspace goes to /tmp.
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::vector<std::string> calls = hardening::Lines(log);
    // With -s the engine logs seven calls, and the first one carries cwd= followed by the
    // workspace path.
    ASSERT_EQ(calls.size(), 7u);
    const std::string workspace = calls[0].substr(calls[0].find("cwd=") + 4);
    // Compares only the first nine characters, so any workspace under /tmp/qvse passes.
    EXPECT_EQ(workspace.compare(0, 9, "/tmp/qvse"), 0) << workspace;
    EXPECT_FALSE(lxtest::Exists(workspace));
    EXPECT_FALSE(lxtest::Exists(gone));
}

TEST_F(Faults, WorkingDirectoryRemovedWhileTheEngineRuns) {
    lxtest::WriteFile(product + "/a.txt", "a");
    hardening::Pack(product, installer);
    const std::string start = run + "/start";
    lxtest::MakeDirs(start);
    // TESTENG_SLEEP keeps the engine running. The test waits for RunSetup in the log before
    // removing the start directory and sending SIGTERM.
    hardening::Started started = hardening::Start(hardening::Command({installer, "-s"}), start,
                                                  {"TESTENG_LOG=" + log, "TESTENG_SLEEP=60"});
    ASSERT_GT(started.pid, 0);
    ASSERT_TRUE(lxtest::WaitForLine(log, "RunSetup")) << "the engine never ran";
    lxtest::RemoveTree(start);
    kill(started.pid, SIGTERM);
    // Finish returns 128 plus the signal for a signalled end, so 1 means the installer caught
    // SIGTERM and exited by itself.
    EXPECT_EQ(hardening::Finish(started), 1);
    EXPECT_TRUE(lxtest::ListTree(run).empty());
    const std::vector<std::string> calls = hardening::Lines(log);
    ASSERT_FALSE(calls.empty());
    // Release must be the last engine call even after the directory was removed.
    EXPECT_EQ(calls.back(), "Release");
}

TEST_F(Faults, EveryWorkspaceNameTaken) {
    lxtest::WriteFile(product + "/a.txt", "a");
    hardening::Pack(product, installer);
    // Attempt 0 uses qvsetup. Attempt n writes the digits of n - 1 over the end of the previous
    // name: attempt 1 gives qvsetu0, attempt 11 gives qvset10, attempt 101 gives qvse100, and
    // attempt 999 gives qvse998. That makes 1000 directories in all, each holding a kept file that
    // contains its own name.
    std::string name = "qvsetup";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (attempt > 0) {
            const std::string digits = std::to_string(attempt - 1);
            name.replace(name.size() - digits.size(), digits.size(), digits);
        }
        lxtest::WriteFile(run + "/" + name + "/kept", name);
    }
    ASSERT_EQ(name, "qvse998");
    const std::vector<std::string> before = lxtest::ListTree(run);
    lxtest::RunResult result = Run(hardening::Command({installer}), run);
    EXPECT_EQ(result.exitCode, 2);
    // The message names the last name tried, qvse998.
    EXPECT_EQ(result.out, "Setup Error: Could not create " + run +
                              "/qvse998 directory for temporary files.\n"
                              "Please make sure the disk is not full or write-protected.\n");
    // The run neither added nor removed an entry, and the spot check below shows the existing ones
    // keep their contents.
    EXPECT_EQ(lxtest::ListTree(run), before);
    EXPECT_EQ(lxtest::ReadFile(run + "/qvse100/kept"), "qvse100");
    EXPECT_TRUE(hardening::Lines(log).empty());
}

class BuilderFaults : public Faults {
protected:
    // qzt runs in product, so big.bin is found by a relative name. TMPDIR points at scratch so
    // that the builder's temporary files land where the tests can check them.
    void SetUp() override {
        Faults::SetUp();
        lxtest::WriteFile(product + "/big.bin", Noise(300000, 2));
        lxtest::MakeDirs(out);
        lxtest::MakeDirs(scratch);
        options.cwd = product;
        options.env = {"TMPDIR=" + scratch};
    }

    std::vector<std::string> Pack(const std::string& output) const {
        return hardening::Command({qzt, "pack", "--engine", packtest::TestEngine(), "-o", output, product});
    }

    const std::string out = tmp / "out";
    const std::string scratch = tmp / "tmpdir";  // TMPDIR
    const std::string full = out + "/full";
    const std::string qzt = lxtest::BinPath("qzt");
    lxtest::RunOptions options;
};

// No partial archive or installer and no temporary file is left.
TEST_F(BuilderFaults, FileSizeLimit) {
    if (!HaveTool("prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    lxtest::RunResult result =
        lxtest::RunProgram(Limited("65536", hardening::Command({qzt, "create", out + "/a.qzt", "big.bin"})), options);
    EXPECT_TRUE(result.exited) << "create ended by signal " << result.signal;
    EXPECT_EQ(result.exitCode, 1) << result.err;
    // No partial a.qzt may remain.
    EXPECT_TRUE(lxtest::ListTree(out).empty());

    result = lxtest::RunProgram(Limited("65536", Pack(out + "/setup")), options);
    EXPECT_TRUE(result.exited) << "pack ended by signal " << result.signal;
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_TRUE(lxtest::ListTree(out).empty());
    EXPECT_TRUE(lxtest::ListTree(scratch).empty());
}

// A write that fails at the end, once the member stream or the payload is
// complete, leaves an earlier archive or installer as it was. (Each pack
// makes a new manifest, whose time may change the payload's size by a
// few bytes.)
TEST_F(BuilderFaults, FileSizeLimitKeepsEarlierOutputs) {
    if (!HaveTool("prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    const std::string archive = out + "/a.qzt";
    const std::string setup = out + "/setup";
    const std::vector<std::string> create = hardening::Command({qzt, "create", archive, "big.bin"});
    ASSERT_EQ(lxtest::RunProgram(create, options).exitCode, 0);
    ASSERT_EQ(lxtest::RunProgram(Pack(setup), options).exitCode, 0);
    // One byte below the archive's full size, so the write fails only at its very end. The
    // installer is cut 1000 bytes short, well beyond the few bytes a new manifest may change, so
    // that write still fails near its end.
    const std::string archiveCut = std::to_string(lxtest::ReadFile(archive).size() - 1);
    const std::string setupCut = std::to_string(lxtest::ReadFile(setup).size() - 1000);
    // Marker contents, so any replacement of the earlier outputs shows up.
    lxtest::WriteFile(archive, "earlier archive");
    lxtest::WriteFile(setup, "earlier installer", 0755);

    lxtest::RunResult result = lxtest::RunProgram(Limited(archiveCut, create), options);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    result = lxtest::RunProgram(Limited(setupCut, Pack(setup)), options);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(lxtest::ReadFile(archive), "earlier archive");
    EXPECT_EQ(lxtest::ReadFile(setup), "earlier installer");
    EXPECT_EQ(lxtest::ListTree(out), (std::vector<std::string>{"a.qzt", "setup"}));
    EXPECT_TRUE(lxtest::ListTree(scratch).empty());
}

// A device that fails every write: a copy of /dev/full where device nodes
// can be made, else a link to it.
std::string FullDevice(const std::string& path) {
    // Major 1, minor 7 are the numbers of /dev/full on Linux. Making a device node usually needs
    // privilege, so a symbolic link is the fallback. An empty string means neither could be made.
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) return "device";
    return symlink("/dev/full", path.c_str()) == 0 ? "link" : "";
}

std::string KindOf(const std::string& path) {
    struct stat st;
    // lstat reports a link as a link instead of following it to the device.
    if (lstat(path.c_str(), &st) != 0) return "missing";
    return S_ISCHR(st.st_mode) ? "device" : S_ISLNK(st.st_mode) ? "link" : "other";
}

// The write fails, and the device given as the output stays.
TEST_F(BuilderFaults, CreateIntoAFullDevice) {
    const std::string kind = FullDevice(full);
    ASSERT_NE(kind, "");
    lxtest::RunResult result = lxtest::RunProgram(hardening::Command({qzt, "create", full, "big.bin"}), options);
    EXPECT_EQ(result.exitCode, 1) << kind << ": " << result.err;
    EXPECT_EQ(KindOf(full), kind);
    // Nothing may appear next to the device, such as a partial archive.
    EXPECT_EQ(lxtest::ListTree(out), std::vector<std::string>{"full"});
}

// A device given as the output is refused, not replaced by the installer.
TEST_F(BuilderFaults, PackIntoAFullDevice) {
    const std::string kind = FullDevice(full);
    ASSERT_NE(kind, "");
    lxtest::RunResult result = lxtest::RunProgram(Pack(full), options);
    EXPECT_EQ(result.exitCode, 1) << kind << ": " << result.err;
    EXPECT_EQ(KindOf(full), kind);
    EXPECT_EQ(lxtest::ListTree(out), std::vector<std::string>{"full"});
    // No temporary file may remain in TMPDIR.
    EXPECT_TRUE(lxtest::ListTree(scratch).empty());
}

}  // namespace
