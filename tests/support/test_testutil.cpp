// The support code is what every other test trusts; check the parts whose
// faults would make other tests pass wrongly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/testutil.h"

using namespace lxtest;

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

TEST(TestSupport, RunAppliesWorkingDirectoryEnvironmentAndInput) {
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    options.env = {"LXTEST_VALUE=a b"};
    options.input = "typed";
    RunResult r = RunProgram({"sh", "-c", "pwd; echo \"$LXTEST_VALUE\"; cat"}, options);
    EXPECT_EQ(dir.path() + "\na b\ntyped", r.out);
}

TEST(TestSupport, RunKillsAProgramThatOverrunsItsTime) {
    RunOptions options;
    options.timeoutSeconds = 1;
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
        ASSERT_EQ(0, symlink(outside.path().c_str(), (dir / "link").c_str()));
        EXPECT_EQ((std::vector<std::string>{"a/", "a/b/", "a/b/.hidden", "link"}),
                  ListTree(dir.path()));
    }
    EXPECT_FALSE(Exists(inner));
    EXPECT_EQ("keep", ReadFile(outside / "keep.txt"));
}

TEST(TestSupport, RunAsUserDropsPrivileges) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    EXPECT_EQ(0, RunAsUser(UnprivilegedUid(), UnprivilegedGid(),
                           [] { return geteuid() == UnprivilegedUid() ? 0 : 1; }));
}
