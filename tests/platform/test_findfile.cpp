/*
 * Drives CFindFile through search paths in temporary directories. A finder is built from a
 * directory list, its delimiters and a name pattern; FindFirst opens the first existing directory
 * and FindNext walks it and then the following ones. Each returned name comes with its directory
 * and full path, dot entries count as names, and FindFirst on an open listing fails.
 */
#include "platform/findfile.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testutil.h"

namespace {

using lxtest::TempDir;
using lxtest::WriteFile;

// The caller owns what CreateFindFile returns; unique_ptr deletes it.
std::unique_ptr<CFindFile> MakeFinder(const std::string& path, const char* delimiters,
                                      const char* pattern) {
    return std::unique_ptr<CFindFile>(
        CFindFile::CreateFindFile(path.c_str(), delimiters, pattern));
}

// Names in stream order, with the full path of each checked on the way.
std::vector<std::string> Collect(CFindFile& finder) {
    std::vector<std::string> names;
    for (const char* name = finder.FindFirst(); name; name = finder.FindNext()) {
        EXPECT_EQ(std::string(finder.GetCurFilePath()),
                  std::string(finder.GetCurDirectory()) + "/" + name);
        names.push_back(name);
    }
    return names;
}

// Directory listing order is not fixed, so names are compared sorted.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FindFile, ListsMatchesIncludingDotEntries) {
    TempDir dir;
    WriteFile(dir / "a.txt", "");
    WriteFile(dir / ".txt", "");
    WriteFile(dir / "b.dat", "");
    auto all = MakeFinder(dir.path(), nullptr, "*");
    // '*' also matches '.', '..' and names starting with a dot.
    EXPECT_EQ(Sorted(Collect(*all)),
              (std::vector<std::string>{".", "..", ".txt", "a.txt", "b.dat"}));
    auto txt = MakeFinder(dir.path(), nullptr, "*.txt");
    EXPECT_EQ(Sorted(Collect(*txt)), (std::vector<std::string>{".txt", "a.txt"}));
    EXPECT_EQ(txt->FindNext(), nullptr);
    // Once the listing has ended, FindNext keeps returning null.
    EXPECT_EQ(txt->FindNext(), nullptr);
}

TEST(FindFile, DirectoryListIsReadInOrderSkippingMissingFirst) {
    TempDir dir;
    WriteFile(dir / "one/a1", "");
    WriteFile(dir / "one/a2", "");
    WriteFile(dir / "two/a3", "");
    WriteFile(dir / "two/b", "");
    const std::string one = dir / "one", two = dir / "two";

    auto both = MakeFinder(one + ":" + two, ":;", "a*");
    std::vector<std::string> names = Collect(*both);
    ASSERT_EQ(names.size(), 3u);
    // Within one directory the order is not fixed, so only that pair is sorted, but all of 'one'
    // must come before 'two'.
    EXPECT_EQ(Sorted({names[0], names[1]}), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(names[2], "a3");

    // A missing first directory and empty items are skipped at the start.
    auto missingFirst = MakeFinder(";;" + (dir / "missing") + ";" + two + ";", ";", "a*");
    EXPECT_EQ(Collect(*missingFirst), (std::vector<std::string>{"a3"}));
    // Without delimiters the whole text is one directory.
    auto noDelims = MakeFinder(one + ":" + two, nullptr, "*");
    // ':' is not a delimiter here, so the single path 'one:two' does not exist and nothing is
    // found.
    EXPECT_EQ(noDelims->FindFirst(), nullptr);
}

TEST(FindFile, CurrentPathDoesNotDoubleTheSeparator) {
    TempDir dir;
    WriteFile(dir / "n", "");
    // With or without a trailing '/', the full path has exactly one separator.
    for (const std::string& base : {dir.path(), dir.path() + "/"}) {
        auto finder = MakeFinder(base, nullptr, "n");
        ASSERT_NE(finder->FindFirst(), nullptr);
        EXPECT_EQ(std::string(finder->GetCurFilePath()), dir / "n");
        EXPECT_STREQ(finder->GetCurFilename(), "n");
    }
}

TEST(FindFile, SecondFindFirstWhileOpenFailsAndNoPatternMatchesAll) {
    TempDir dir;
    WriteFile(dir / "x", "");
    // A null pattern matches every name.
    auto finder = MakeFinder(dir.path(), nullptr, nullptr);
    ASSERT_NE(finder->FindFirst(), nullptr);
    EXPECT_EQ(finder->FindFirst(), nullptr);
    // Every name matches: ".", ".." and "x" (one already taken above).
    int rest = 0;
    while (finder->FindNext()) ++rest;
    EXPECT_EQ(rest, 2);
    // After the listing ran out the stream is closed and a fresh start works.
    EXPECT_NE(finder->FindFirst(), nullptr);
}

TEST(FindFile, NestedFindersKeepTheirOwnPositions) {
    TempDir dir;
    WriteFile(dir / "d1/f", "");
    WriteFile(dir / "d2/f", "");
    auto outer = MakeFinder(dir.path(), nullptr, "d*");
    int inner = 0;
    for (const char* name = outer->FindFirst(); name; name = outer->FindNext()) {
        auto finder = MakeFinder(outer->GetCurFilePath(), nullptr, "f");
        // The inner finder uses the outer's current path while the outer listing stays open; each
        // subdirectory holds one 'f'.
        for (const char* n = finder->FindFirst(); n; n = finder->FindNext()) ++inner;
    }
    EXPECT_EQ(inner, 2);
}

TEST(FindFile, NoSearchPathFindsNothing) {
    std::unique_ptr<CFindFile> finder(CFindFile::CreateFindFile(nullptr, nullptr, "*"));
    ASSERT_TRUE(finder);
    // A null search path still yields a finder, one that finds nothing.
    EXPECT_EQ(finder->FindFirst(), nullptr);
    EXPECT_EQ(finder->FindNext(), nullptr);
}

}  // namespace
