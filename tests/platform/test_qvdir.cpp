/*
 * Exercises CQVDirectory against a real temporary tree: listing with FindFirst and FindNext,
 * creating, checking and removing directories, deleting and renaming files, saving and restoring
 * the working directory, and choosing a temporary path with SetTempPath. A path is given with
 * SetPath, and the later calls act on it; FindNext continues the listing that the last FindFirst
 * began. Most results are 1 or 0, while Rename returns LXR_OK or LXR_FAIL. Two tests drop to an
 * unprivileged user through RunUnprivileged so that permission checks take effect, and they skip
 * when that cannot be done.
 */
#include "platform/qvdir.h"

#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/unprivileged.h"
#include "tests/support/testutil.h"

namespace {

using lxtest::CwdGuard;
using lxtest::Exists;
using lxtest::ModeOf;
using lxtest::TempDir;
using lxtest::WriteFile;

// Lists a directory through FindFirst/FindNext as (path, kind) pairs.
std::vector<std::pair<std::string, int>> Listing(CQVDirectory& dir, const char* pattern,
                                                 uint16_t size = 1024) {
    // The search order is not fixed, so entries are sorted before comparing; the 1025-byte buffer
    // leaves room for the default size of 1024.
    std::vector<std::pair<std::string, int>> entries;
    char buffer[1025];
    for (int kind = dir.FindFirst(pattern, buffer, size); kind != QVDIR_ENTRY_NONE;
         kind = dir.FindNext(buffer, size))
        entries.emplace_back(buffer, kind);
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(Directory, FindReportsFullPathsAndKindsWithoutDotEntries) {
    TempDir tmp;
    WriteFile(tmp / "d/file", "");
    WriteFile(tmp / "d/.hidden", "");
    lxtest::MakeDirs(tmp / "d/sub");
    lxtest::MakeDirs(tmp / "elsewhere");
    ASSERT_EQ(symlink((tmp / "elsewhere").c_str(), (tmp / "d/link").c_str()), 0);

    CQVDirectory dir;
    dir.SetPath((tmp / "d").c_str());
    // Hidden entries are listed but "." and ".." are not, and each entry is the directory path
    // joined to the name.
    const std::vector<std::pair<std::string, int>> expected = {
        {tmp / "d/.hidden", QVDIR_ENTRY_FILE},
        {tmp / "d/file", QVDIR_ENTRY_FILE},
        {tmp / "d/link", QVDIR_ENTRY_FILE},  // a link to a directory is not entered
        {tmp / "d/sub", QVDIR_ENTRY_DIRECTORY},
    };
    EXPECT_EQ(Listing(dir, "*"), expected);

    // A trailing "/" on the directory does not double the separator.
    dir.SetPath((tmp / "d/").c_str());
    EXPECT_EQ(Listing(dir, "f*"),
              (std::vector<std::pair<std::string, int>>{{tmp / "d/file", QVDIR_ENTRY_FILE}}));

    char buffer[1025];
    // Once a listing is exhausted, further FindNext calls keep returning QVDIR_ENTRY_NONE.
    EXPECT_EQ(dir.FindNext(buffer, 1024), QVDIR_ENTRY_NONE);
    EXPECT_EQ(dir.FindNext(buffer, 1024), QVDIR_ENTRY_NONE);

    CQVDirectory empty;
    empty.SetPath((tmp / "d/sub").c_str());
    // An empty directory and a missing one both end the listing at once, with the same result.
    EXPECT_EQ(empty.FindFirst("*", buffer, 1024), QVDIR_ENTRY_NONE);
    CQVDirectory missing;
    missing.SetPath((tmp / "missing").c_str());
    EXPECT_EQ(missing.FindFirst("*", buffer, 1024), QVDIR_ENTRY_NONE);
}

TEST(Directory, FindSkipsPathsThatDoNotFitTheCallersSize) {
    TempDir tmp;
    WriteFile(tmp / "a", "");
    WriteFile(tmp / "abcdef", "");
    CQVDirectory dir;
    dir.SetPath(tmp.path().c_str());
    // Room for tmp/a and its terminator, not for tmp/abcdef.
    const uint16_t size = static_cast<uint16_t>((tmp / "a").size() + 1);
    char buffer[1025];
    memset(buffer, 'X', sizeof buffer);
    // An entry too long for size is skipped rather than cut short, so only tmp/a is listed.
    EXPECT_EQ(Listing(dir, "*", size),
              (std::vector<std::pair<std::string, int>>{{tmp / "a", QVDIR_ENTRY_FILE}}));
    ASSERT_EQ(dir.FindFirst("abc*", buffer, size), QVDIR_ENTRY_NONE);
    // After the refused match, the byte at index size still holds the 'X' fill, so nothing was
    // written past the caller's size.
    EXPECT_EQ(buffer[size], 'X');
}

TEST(Directory, CreateIsValidAndDeleteDirectory) {
    TempDir tmp;
    CQVDirectory dir;
    EXPECT_EQ(dir.IsValid(), 0);  // empty path
    dir.SetPath((tmp / "new").c_str());
    EXPECT_EQ(dir.IsValid(), 0);
    EXPECT_EQ(dir.Create(), 1);
    EXPECT_TRUE(lxtest::IsDir(tmp / "new"));
    EXPECT_EQ(dir.Create(), 1);  // already there
    // A null path is ignored and the stored path is kept, as GetPath shows.
    dir.SetPath(nullptr);
    EXPECT_STREQ(dir.GetPath(), (tmp / "new").c_str());

    CQVDirectory orphan;
    orphan.SetPath((tmp / "no/parent").c_str());
    // Create makes only the last directory, so a missing parent makes it fail.
    EXPECT_EQ(orphan.Create(), 0);

    WriteFile(tmp / "plain", "");
    CQVDirectory file;
    file.SetPath((tmp / "plain").c_str());
    // IsValid is 0 for a path that names a plain file.
    EXPECT_EQ(file.IsValid(), 0);

    WriteFile(tmp / "new/x", "");
    // A directory with an entry left in it is not removed.
    EXPECT_EQ(dir.DeleteDirectory(), 0);
    unlink((tmp / "new/x").c_str());
    EXPECT_EQ(dir.DeleteDirectory(), 1);
    EXPECT_FALSE(Exists(tmp / "new"));
}

TEST(Directory, DeleteFileRemovesLinksWithoutTouchingTargets) {
    TempDir tmp;
    WriteFile(tmp / "target", "keep", 0444);
    ASSERT_EQ(symlink((tmp / "target").c_str(), (tmp / "link").c_str()), 0);
    WriteFile(tmp / "readonly", "", 0400);
    CQVDirectory dir;
    // Only the link goes; the target keeps its contents and its 0444 mode.
    EXPECT_EQ(dir.DeleteFile((tmp / "link").c_str()), 1);
    EXPECT_FALSE(Exists(tmp / "link"));
    EXPECT_EQ(ModeOf(tmp / "target"), 0444u);
    EXPECT_EQ(dir.DeleteFile((tmp / "readonly").c_str()), 1);
    EXPECT_FALSE(Exists(tmp / "readonly"));
    // A missing path and a file without write permission both count as success.
    EXPECT_EQ(dir.DeleteFile((tmp / "missing").c_str()), 1);
    // Not a file: nothing is removed and its mode is left alone.
    lxtest::MakeDirs(tmp / "subdir", 0750);
    EXPECT_EQ(dir.DeleteFile((tmp / "subdir").c_str()), 1);
    EXPECT_EQ(ModeOf(tmp / "subdir"), 0750u);
    // Only a null path gives 0 here.
    EXPECT_EQ(dir.DeleteFile(nullptr), 0);
}

TEST(Directory, PermissionDeniedAsUnprivilegedUser) {
    TempDir tmp;
    chmod(tmp.path().c_str(), 0755);
    // Owner (root) may write; others may not.
    WriteFile(tmp / "rootdir/file", "x");
    lxtest::MakeDirs(tmp / "mine");
    // mine and its target belong to the unprivileged user, while rootdir stays writable only by
    // its owner.
    chown((tmp / "mine").c_str(), lxtest::UnprivilegedUid(), lxtest::UnprivilegedGid());
    WriteFile(tmp / "mine/target", "t", 0444);
    chown((tmp / "mine/target").c_str(), lxtest::UnprivilegedUid(), lxtest::UnprivilegedGid());
    ASSERT_EQ(symlink((tmp / "mine/target").c_str(), (tmp / "rootdir/link").c_str()), 0);

    // Each failed expectation returns its own code, so the outcome names the first step that went
    // wrong; 0 means every step held and -1 means no unprivileged run was possible.
    const int outcome = lxtest::RunUnprivileged([&] {
        CQVDirectory dir;
        if (isWritable((tmp / "rootdir").c_str()) != 0) return 1;
        if (isWritable((tmp / "mine").c_str()) != 1) return 2;
        if (dir.DeleteFile((tmp / "rootdir/file").c_str()) != 0) return 3;
        // The link cannot be replaced; its target must not be chmod-ed on the way.
        WriteFile(tmp / "mine/from", "f");
        if (dir.Rename((tmp / "mine/from").c_str(), (tmp / "rootdir/link").c_str()) != LXR_FAIL)
            return 4;
        return 0;
    });
    LX_SKIP_IF_NOT_RUN(outcome);
    EXPECT_EQ(outcome, 0);
    // Back in this process, the file the unprivileged user could not delete is still there, and
    // the link target's mode is untouched.
    EXPECT_TRUE(Exists(tmp / "rootdir/file"));
    EXPECT_EQ(ModeOf(tmp / "mine/target"), 0444u);
}

TEST(Directory, RenameReplacesTheTarget) {
    TempDir tmp;
    WriteFile(tmp / "from", "new", 0640);
    WriteFile(tmp / "to", "old");
    CQVDirectory dir;
    // The existing target is replaced by the source file, which keeps its contents and its 0640
    // mode.
    EXPECT_EQ(dir.Rename((tmp / "from").c_str(), (tmp / "to").c_str()), LXR_OK);
    EXPECT_EQ(lxtest::ReadFile(tmp / "to"), "new");
    EXPECT_EQ(ModeOf(tmp / "to"), 0640u);
    EXPECT_FALSE(Exists(tmp / "from"));
    // With the source gone, or with either path null, Rename gives LXR_FAIL.
    EXPECT_EQ(dir.Rename((tmp / "from").c_str(), (tmp / "to").c_str()), LXR_FAIL);
    EXPECT_EQ(dir.Rename(nullptr, (tmp / "to").c_str()), LXR_FAIL);
    EXPECT_EQ(dir.Rename((tmp / "to").c_str(), nullptr), LXR_FAIL);
}

TEST(Directory, CurrentDirRoundTripAndFailureKeepsThePath) {
    TempDir tmp;
    lxtest::MakeDirs(tmp / "a");
    lxtest::MakeDirs(tmp / "b");
    CwdGuard guard;
    ASSERT_EQ(chdir((tmp / "a").c_str()), 0);
    CQVDirectory saved;
    // SetCurrentDir stores the working directory as the path, and MakeCurrentDir changes back to
    // it.
    ASSERT_EQ(saved.SetCurrentDir(), 1);
    EXPECT_STREQ(saved.GetPath(), (tmp / "a").c_str());
    ASSERT_EQ(chdir((tmp / "b").c_str()), 0);
    EXPECT_EQ(saved.MakeCurrentDir(), 1);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), tmp / "a");

    // getcwd fails once the working directory is gone.
    ASSERT_EQ(chdir((tmp / "b").c_str()), 0);
    ASSERT_EQ(rmdir((tmp / "b").c_str()), 0);
    // When getcwd fails, SetCurrentDir returns 0 and the path stored earlier is kept.
    EXPECT_EQ(saved.SetCurrentDir(), 0);
    EXPECT_STREQ(saved.GetPath(), (tmp / "a").c_str());

    CQVDirectory gone;
    gone.SetPath((tmp / "b").c_str());
    // MakeCurrentDir gives 0 when the stored directory no longer exists.
    EXPECT_EQ(gone.MakeCurrentDir(), 0);
}

TEST(Directory, SetTempPathUsesAWritableWorkingDirectory) {
    TempDir tmp;
    CwdGuard guard;
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    CQVDirectory dir;
    dir.SetPath("/kept");
    // An empty or a null name fails and leaves the earlier path unchanged.
    EXPECT_EQ(dir.SetTempPath(0, ""), 0);
    EXPECT_EQ(dir.SetTempPath(0, nullptr), 0);
    EXPECT_STREQ(dir.GetPath(), "/kept");

    EXPECT_EQ(dir.SetTempPath(0, "qvsetup"), 1);
    EXPECT_STREQ(dir.GetPath(), (tmp / "qvsetup").c_str());
    // A leading "/" on the name is not doubled after the directory, and the first argument makes
    // no difference for these two calls.
    EXPECT_EQ(dir.SetTempPath(7, "/qvsetup"), 1);
    EXPECT_STREQ(dir.GetPath(), (tmp / "qvsetup").c_str());
}

TEST(Directory, SetTempPathFallsBackToTmpWhenTheProcessMayNotWrite) {
    TempDir tmp;
    chmod(tmp.path().c_str(), 0755);
    // Owned by root with the owner-write bit set, but not writable for others.
    lxtest::MakeDirs(tmp / "start", 0755);
    const int outcome = lxtest::RunUnprivileged([&] {
        if (chdir((tmp / "start").c_str()) != 0) return 1;
        CQVDirectory dir;
        // The starting directory is not writable for the unprivileged user, so SetTempPath must
        // fall back to /tmp.
        if (dir.SetTempPath(0, "qvsetup") != 1) return 2;
        return std::string(dir.GetPath()) == "/tmp/qvsetup" ? 0 : 3;
    });
    LX_SKIP_IF_NOT_RUN(outcome);
    EXPECT_EQ(outcome, 0);
}

TEST(Directory, SetTempPathAtRootDoesNotDoubleTheSlash) {
    CwdGuard guard;
    ASSERT_EQ(chdir("/"), 0);
    CQVDirectory dir;
    ASSERT_EQ(dir.SetTempPath(0, "qvsetup"), 1);
    // Whether "/" is writable depends on who runs the test, so the expected path follows
    // isWritable; either way only one slash comes before the name.
    const std::string expected = isWritable("/") ? "/qvsetup" : "/tmp/qvsetup";
    EXPECT_EQ(std::string(dir.GetPath()), expected);
}

}  // namespace
