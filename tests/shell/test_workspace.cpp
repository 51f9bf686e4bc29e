// The workspace: created only new, removed without following links and
// from inside a signal handler.
#include "shell/workspace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/shell/shelltest.h"
#include "tests/support/testutil.h"

namespace {

TEST(RemoveTreeSignalSafe, RemovesEverythingButFollowsNoLink) {
    lxtest::TempDir dir;
    lxtest::TempDir outside;
    // A file outside the tree, reached only through links, that removal must leave intact.
    lxtest::WriteFile(outside / "precious", "keep");
    const std::string root = dir / "ws";
    lxtest::WriteFile(root + "/.hidden", "h");
    lxtest::WriteFile(root + "/a/b/c/deep.txt", "d");
    // More entries than one directory read returns.
    for (int i = 0; i < 300; ++i) lxtest::WriteFile(root + "/many/file-with-a-long-name-" + std::to_string(i), "");
    lxtest::WriteFile(root + "/locked/inside", "x");
    // Mode 0555 removes write permission, so "inside" cannot be unlinked until
    // RemoveTreeSignalSafe grants it on the directory.
    ASSERT_EQ(chmod((root + "/locked").c_str(), 0555), 0);
    // One link points to a directory and one to a file; each must be unlinked itself, never
    // descended into or through.
    ASSERT_EQ(symlink(outside.path().c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ(symlink((outside / "precious").c_str(), (root + "/a/filelink").c_str()), 0);

    EXPECT_EQ(RemoveTreeSignalSafe(root.c_str()), 1);
    EXPECT_FALSE(lxtest::Exists(root));
    EXPECT_EQ(lxtest::ReadFile(outside / "precious"), "keep");
    EXPECT_EQ(RemoveTreeSignalSafe(root.c_str()), 1) << "nothing there is success";
}

// Without root's privileges a directory that denies reading or writing
// can only be emptied after its owner opens it up.
TEST(RemoveTreeSignalSafe, OpensUpItsOwnLockedDirectories) {
    lxtest::TempDir dir;
    // Root ignores permission bits, so as root the check runs as an unprivileged user; otherwise
    // it runs as the current user.
    const uid_t uid = geteuid() == 0 ? lxtest::UnprivilegedUid() : geteuid();
    const gid_t gid = geteuid() == 0 ? lxtest::UnprivilegedGid() : getegid();
    // The temporary directory is given to that user so it can create "ws" inside it.
    ASSERT_EQ(chown(dir.path().c_str(), uid, gid), 0);
    const std::string root = dir / "ws";
    auto check = [&] {
        for (const char* name : {"none", "no-read", "no-write"}) lxtest::WriteFile(root + "/" + name + "/inside", "x");
        // Mode 0 denies everything, 0300 allows write and search but not read, 0500 allows read
        // and search but not write; each must still be emptied.
        if (chmod((root + "/none").c_str(), 0) != 0 || chmod((root + "/no-read").c_str(), 0300) != 0 ||
            chmod((root + "/no-write").c_str(), 0500) != 0)
            return 10;
        if (RemoveTreeSignalSafe(root.c_str()) != 1) return 11;
        return lxtest::Exists(root) ? 12 : 0;
    };
    // RunAsUser returns -1 when it cannot switch user, and the test is then skipped.
    const int result = geteuid() == 0 ? lxtest::RunAsUser(uid, gid, check) : lxtest::InChild(check);
    if (result == -1) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(result, 0);
}

TEST(WorkspaceCreate, OnlyANewDirectoryOfThisUser) {
    lxtest::TempDir dir;
    // A fixed umask of 022 makes the expected mode 0755; the old mask is restored at the end.
    const mode_t oldMask = umask(022);
    const std::string path = dir / "qvsetup";
    lxtest::MakeDirs(path);
    // A directory already at the path makes WorkspaceCreate return 0 without taking it over.
    EXPECT_EQ(WorkspaceCreate(path.c_str()), 0) << "an existing directory is not adopted";
    ASSERT_EQ(rmdir(path.c_str()), 0);

    ASSERT_EQ(WorkspaceCreate(path.c_str()), 1);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    lxtest::WriteFile(path + "/sub/file", "x");
    // WorkspaceRemove takes no path: it removes the one recorded by the last successful
    // WorkspaceCreate, including its contents.
    WorkspaceRemove();
    EXPECT_FALSE(lxtest::Exists(path));
    umask(oldMask);
}

// The first signal is remembered, the second removes the workspace at
// once and ends the process as cancelled.
TEST(WorkspaceSignals, SecondSignalRemovesTheWorkspaceAndExits) {
    lxtest::TempDir dir;
    const std::string path = dir / "qvsetup";
    // In the child the first SIGINT only sets the pending flag and leaves the workspace; SIGTERM
    // then removes it and exits with status 1, so "return 12" is never reached and the parent sees
    // 1.
    int result = lxtest::InChild([&] {
        ShellSignalsInstall();
        if (!WorkspaceCreate(path.c_str())) return 10;
        lxtest::WriteFile(path + "/engine/lib.so", "x");
        raise(SIGINT);
        if (!ShellSignalPending() || !lxtest::Exists(path)) return 11;
        raise(SIGTERM);
        return 12;
    });
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(lxtest::Exists(path));
}

}  // namespace
