// The support code is what every other test trusts; check the parts whose
// faults would make other tests pass wrongly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/testutil.h"

using namespace lxtest;

// RunProgram reports a normal end and a signal end differently. After an exit, exited is true,
// exitCode holds the code, and stdout and stderr are kept apart. After "kill -TERM $$" the shell
// has killed itself, so exited stays false and signal holds SIGTERM.
TEST(TestSupport, RunReportsExitCodeOutputAndSignal) {
    RunResult ok = RunProgram({"sh", "-c", "printf out; printf err >&2; exit 3"});
    EXPECT_TRUE(ok.exited);
    EXPECT_EQ(3, ok.exitCode);
    EXPECT_EQ("out", ok.out);
    EXPECT_EQ("err", ok.err);

    RunResult killed = RunProgram({"sh", "-c", "kill -TERM $$"});
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(SIGTERM, killed.signal);
}

// pwd shows the temp dir because cwd is applied before exec. The quoted echo keeps the space in
// the variable's value. cat copies the input and then ends, because RunProgram closes the input
// pipe once the input is written.
TEST(TestSupport, RunAppliesWorkingDirectoryEnvironmentAndInput) {
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    options.env = {"LXTEST_VALUE=a b"};
    options.input = "typed";
    RunResult r = RunProgram({"sh", "-c", "pwd; echo \"$LXTEST_VALUE\"; cat"}, options);
    EXPECT_EQ(dir.path() + "\na b\ntyped", r.out);
}

// Started in the background: output on a pipe or thrown away, and the
// status an exit or a signal gives.
TEST(TestSupport, StartedProgramsAndTheirStatus) {
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    options.env = {"LXTEST_VALUE=a b"};
    int out = -1;
    // Standard input is /dev/null, so "read x" gets end of file at once and the script goes on to
    // "no input" and exit 3.
    const pid_t piped = StartProgram({"sh", "-c", "pwd; echo \"$LXTEST_VALUE\"; read x; echo no input; exit 3"},
                                     options, &out);
    ASSERT_GT(piped, 0);
    std::string text;
    char block[256];
    // The child holds the only write end, so read returns 0 once it has exited.
    for (ssize_t got; (got = read(out, block, sizeof block)) > 0;) text.append(block, size_t(got));
    close(out);
    EXPECT_EQ(dir.path() + "\na b\nno input\n", text);
    EXPECT_EQ(3, WaitProgram(piped));

    // No pipe is given, so output is thrown away; the script writes its log inside options.cwd,
    // which is why the wait below watches dir/log.
    const pid_t quiet = StartProgram({"sh", "-c", "echo first > log; echo RunSetup >> log; kill -TERM $$"}, options);
    ASSERT_GT(quiet, 0);
    EXPECT_TRUE(WaitForLine(dir / "log", "RunSetup"));
    EXPECT_EQ(128 + SIGTERM, WaitProgram(quiet));
    // The first WaitProgram already reaped this child, so waitpid fails and -1 comes back.
    EXPECT_EQ(-1, WaitProgram(quiet)) << "no such child any more";
}

TEST(TestSupport, RunKillsAProgramThatOverrunsItsTime) {
    RunOptions options;
    options.timeoutSeconds = 1;
    // With a one-second limit, Collect kills the process group before sleep ends, so timedOut is
    // set and there is no normal exit.
    RunResult r = RunProgram({"sleep", "30"}, options);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.exited);
}

TEST(TestSupport, TempDirIsRemovedWithoutFollowingLinks) {
    TempDir outside;
    WriteFile(outside / "keep.txt", "keep");
    std::string inner;
    {
        TempDir dir;
        inner = dir.path();
        WriteFile(dir / "a/b/.hidden", "x");
        // The link points at a directory holding keep.txt. ListTree shows it as "link" with no
        // trailing "/", and keep.txt must survive the removal, which shows the link was unlinked
        // and not descended into.
        ASSERT_EQ(0, symlink(outside.path().c_str(), (dir / "link").c_str()));
        EXPECT_EQ((std::vector<std::string>{"a/", "a/b/", "a/b/.hidden", "link"}),
                  ListTree(dir.path()));
    }
    EXPECT_FALSE(Exists(inner));
    EXPECT_EQ("keep", ReadFile(outside / "keep.txt"));
}

TEST(TestSupport, RunAsUserDropsPrivileges) {
    // Switching user ids needs an effective uid of 0.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    EXPECT_EQ(0, RunAsUser(UnprivilegedUid(), UnprivilegedGid(),
                           [] { return geteuid() == UnprivilegedUid() ? 0 : 1; }));
}

TEST(TestSupport, InChildGivesTheResultOrMinusOneForAnAbnormalEnd) {
    EXPECT_EQ(7, InChild([] { return 7; }));
    // SIGKILL ends the child abnormally, so InChild gives -1 and not the 0 that would follow.
    EXPECT_EQ(-1, InChild([] {
        raise(SIGKILL);
        return 0;
    }));
}
