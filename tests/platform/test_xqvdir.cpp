/*
 * Checks CQVDirectory::Destroy on real trees: a recursive destroy removes every entry, hidden and
 * read-only ones included, while a non-recursive one removes only an empty directory. Symbolic
 * links are removed as entries and not followed, so what they point to keeps its contents and
 * mode, and a path that is itself a link is refused.
 */
#include "platform/xqvdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/qvdir.h"
#include "tests/support/testutil.h"

namespace {

using lxtest::Exists;
using lxtest::ListTree;
using lxtest::ModeOf;
using lxtest::TempDir;
using lxtest::WriteFile;

// Destroy acts on the path given by SetPath; the helper passes on its 1 or 0.
int Destroy(const std::string& path, int recursive) {
    CQVDirectory dir;
    dir.SetPath(path.c_str());
    return dir.Destroy(recursive);
}

TEST(DirectoryDestroy, RecursiveRemovesTheTreeButNotWhatLinksPointTo) {
    TempDir tmp;
    const std::string tree = tmp / "tree";
    WriteFile(tree + "/top.txt", "1");
    WriteFile(tree + "/.hidden", "2");
    WriteFile(tree + "/.hiddendir/inner", "3");
    WriteFile(tree + "/a/b/c/deep.bin", "4", 0400);
    lxtest::MakeDirs(tree + "/empty");
    WriteFile(tmp / "outside/keep.txt", "5", 0444);
    chmod((tmp / "outside").c_str(), 0750);
    ASSERT_EQ(symlink((tmp / "outside").c_str(), (tree + "/linkdir").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "outside/keep.txt").c_str(), (tree + "/a/linkfile").c_str()), 0);

    EXPECT_EQ(Destroy(tree, 1), 1);
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ(ListTree(tmp / "outside"), (std::vector<std::string>{"keep.txt"}));
    EXPECT_EQ(lxtest::ReadFile(tmp / "outside/keep.txt"), "5");
    EXPECT_EQ(ModeOf(tmp / "outside"), 0750u);
    EXPECT_EQ(ModeOf(tmp / "outside/keep.txt"), 0444u);
}

TEST(DirectoryDestroy, NonRecursiveRemovesOnlyAnEmptyDirectory) {
    TempDir tmp;
    WriteFile(tmp / "full/f", "x");
    lxtest::MakeDirs(tmp / "empty");
    EXPECT_EQ(Destroy(tmp / "full", 0), 0);
    EXPECT_TRUE(Exists(tmp / "full/f"));
    EXPECT_EQ(Destroy(tmp / "empty", 0), 1);
    EXPECT_FALSE(Exists(tmp / "empty"));
    // A missing path counts as already destroyed.
    EXPECT_EQ(Destroy(tmp / "missing", 1), 1);
}

TEST(DirectoryDestroy, APathThatIsALinkIsNotEmptiedThroughTheLink) {
    TempDir tmp;
    WriteFile(tmp / "real/f", "x");
    ASSERT_EQ(symlink((tmp / "real").c_str(), (tmp / "alias").c_str()), 0);
    // Destroying through a link fails and leaves the real directory's file in place.
    EXPECT_EQ(Destroy(tmp / "alias", 1), 0);
    EXPECT_EQ(lxtest::ReadFile(tmp / "real/f"), "x");
}

}  // namespace
