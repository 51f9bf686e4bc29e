/*
 * Covers DLLAccessPath, a registry from library-type names to directories. Entries arrive singly
 * through SetPath or as a block of NUL-ended 'name=dir' strings closed by an empty one, and each
 * stored directory ends in one '/'. PassDLLAccessPath turns the registry back into such a block
 * for a receiver, AddPathToEnvironment and RestoreEnvironment prepend to and restore PATH, and a
 * reference count governs lifetime.
 */
#include "platform/dllpath.h"

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testutil.h"

namespace {

// '<unset>' tells an unset PATH apart from an empty one.
std::string Path() {
    const char* value = getenv("PATH");
    return value ? value : "<unset>";
}

std::vector<std::string> g_received;

LXRESULT Receive(const char* block) {
    g_received.push_back(lxtest::BlockBytes(block));
    return 0;
}

TEST(LibraryPaths, BlockEntriesAreStoredWithATrailingSlash) {
    DLLAccessPath registry;
    // 'no-equals' has no '=' and is skipped; 'DT_Update=x=y' splits at the first '='; the empty
    // entry after it ends the block.
    const char block[] = "DT_Plugins=/a\0DT_Codecs=/b/\0no-equals\0DT_Update=x=y\0\0DT_EncSDK=/z\0";
    EXPECT_EQ(registry.SetAccessPaths(block), LXR_OK);
    EXPECT_STREQ(registry.GetPath(DT_Plugins), "/a/");
    EXPECT_STREQ(registry.GetPath(DT_Codecs), "/b/");
    EXPECT_STREQ(registry.GetPath("DT_Update"), "x=y/");
    // The empty entry ended the block.
    EXPECT_EQ(registry.GetPath(DT_EncSDK), nullptr);
    EXPECT_EQ(registry.GetNumPaths(), 3);

    const char keepCommon[] = "DT_Common=/c\0\0";
    const char emptyCommon[] = "DT_Common=\0\0";
    registry.SetAccessPaths(keepCommon);
    // An empty value returns LXR_OK but does not replace the stored directory.
    EXPECT_EQ(registry.SetAccessPaths(emptyCommon), LXR_OK);
    EXPECT_STREQ(registry.GetPath(DT_Common), "/c/");

    const char nothing[] = "\0DT_NotDef=/n\0\0";
    EXPECT_EQ(registry.SetAccessPaths(nothing), LXR_OK);
    EXPECT_EQ(registry.SetAccessPaths(nullptr), LXR_OK);
    EXPECT_EQ(registry.GetPath(DT_NotDef), nullptr);
}

TEST(LibraryPaths, TypeNumbersAboveFiveAreRefused) {
    DLLAccessPath registry;
    // Type numbers 0 to 5 have names; 6 has none and is refused.
    EXPECT_EQ(registry.SetPath(static_cast<uint16_t>(6), "/x"), LXR_FAIL);
    EXPECT_EQ(registry.GetPath(static_cast<uint16_t>(6)), nullptr);
    EXPECT_EQ(DLLAccessPath::GetLibTypeName(6), nullptr);
    EXPECT_STREQ(DLLAccessPath::GetLibTypeName(0), "DT_NotDef");
    EXPECT_STREQ(DLLAccessPath::GetLibTypeName(5), "DT_Update");
    EXPECT_EQ(registry.SetPath(static_cast<uint16_t>(5), "/u"), LXR_OK);
    EXPECT_STREQ(registry.GetPath("DT_Update"), "/u/");
    // A null directory is accepted but stores nothing, so only DT_Update counts.
    EXPECT_EQ(registry.SetPath("AnyName", nullptr), LXR_OK);
    EXPECT_EQ(registry.GetPath("AnyName"), nullptr);
    EXPECT_EQ(registry.GetNumPaths(), 1);
}

TEST(LibraryPaths, GetPathTextLivesUntilItsEntryIsReplaced) {
    DLLAccessPath registry;
    registry.SetPath(DT_Codecs, "/codecs");
    const char* text = registry.GetPath(DT_Codecs);
    for (int i = 0; i < 40; ++i)
        registry.SetPath(("Other" + std::to_string(i)).c_str(), "/o");
    EXPECT_STREQ(text, "/codecs/");
}

TEST(LibraryPaths, PassDLLAccessPathHandsOverTheWholeRegistry) {
    DLLAccessPath registry;
    g_received.clear();
    EXPECT_EQ(registry.PassDLLAccessPath(Receive), LXR_OK);
    // An empty registry does not call the receiver at all.
    EXPECT_TRUE(g_received.empty());

    registry.SetPath(DT_Codecs, "/c");
    EXPECT_EQ(registry.PassDLLAccessPath(Receive), LXR_OK);
    ASSERT_EQ(g_received.size(), 1u);
    // 15 bytes: the 13 characters of the entry, its NUL, and the NUL that closes the block.
    EXPECT_EQ(g_received[0], std::string("DT_Codecs=/c/\0", 15));

    registry.SetPath(DT_Common, "/common");
    registry.PassDLLAccessPath(Receive);
    ASSERT_EQ(g_received.size(), 2u);
    // Each entry with its own NUL, 13 + 1 and 18 + 1 bytes; the order of entries in the block is
    // not fixed.
    const std::string codecs("DT_Codecs=/c/\0", 14), common("DT_Common=/common/\0", 19);
    EXPECT_TRUE(g_received[1] == codecs + common + '\0' || g_received[1] == common + codecs + '\0')
        << g_received[1];

    // A receiver fills another registry with the same view.
    DLLAccessPath copy;
    EXPECT_EQ(copy.SetAccessPaths(g_received[1].c_str()), LXR_OK);
    EXPECT_STREQ(copy.GetPath(DT_Common), "/common/");
    EXPECT_STREQ(copy.GetPath(DT_Codecs), "/c/");
}

TEST(LibraryPaths, PathIsExtendedWithColonsAndRestored) {
    lxtest::EnvGuard guard("PATH");
    setenv("PATH", "/usr/bin:/bin", 1);
    {
        DLLAccessPath registry;
        EXPECT_EQ(registry.AddPathToEnvironment(nullptr), LXR_OK);
        EXPECT_EQ(Path(), "/usr/bin:/bin");
        EXPECT_EQ(registry.AddPathToEnvironment("/one"), LXR_OK);
        // Each added directory goes in front, joined by ':'.
        EXPECT_EQ(Path(), "/one:/usr/bin:/bin");
        EXPECT_EQ(registry.AddPathToEnvironment("/two"), LXR_OK);
        EXPECT_EQ(Path(), "/two:/one:/usr/bin:/bin");
        EXPECT_EQ(registry.RestoreEnvironment(), LXR_OK);
        EXPECT_EQ(Path(), "/usr/bin:/bin");
        EXPECT_EQ(registry.RestoreEnvironment(), LXR_OK);
        EXPECT_EQ(Path(), "/usr/bin:/bin");
        // Left changed: the destructor restores it.
        registry.AddPathToEnvironment("/three");
    }
    // The environment must not point into the destroyed registry's storage.
    EXPECT_EQ(Path(), "/usr/bin:/bin");
}

TEST(LibraryPaths, UnsetPathIsRestoredAsEmpty) {
    lxtest::EnvGuard guard("PATH");
    unsetenv("PATH");
    DLLAccessPath registry;
    EXPECT_EQ(registry.AddPathToEnvironment("/x"), LXR_OK);
    EXPECT_EQ(Path(), "/x");
    EXPECT_EQ(registry.RestoreEnvironment(), LXR_OK);
    // A PATH that was unset comes back empty, not unset.
    EXPECT_EQ(Path(), "");
}

TEST(LibraryPaths, ReleaseDestroysAtZero) {
    DLLAccessPath* registry = new DLLAccessPath;
    EXPECT_EQ(registry->AddRef(), 1);
    EXPECT_EQ(registry->AddRef(), 2);
    // AddRef and Release return the new count; at 0 Release deletes the object, so it is not
    // touched again.
    EXPECT_EQ(registry->Release(), 1);
    // The leak check of the sanitizer build sees it if this does not delete.
    EXPECT_EQ(registry->Release(), 0);
}

TEST(LibraryPaths, ExportedSetterFillsTheProcessRegistry) {
    // The exported getter returns the process-wide Setshell, and the exported setter fills it from
    // a block.
    EXPECT_EQ(GetDLLAccessPath(), &Setshell);
    const char block[] = "LxTestLibraryType=/process/wide\0\0";
    EXPECT_EQ(SetDLLAccessPath(block), LXR_OK);
    EXPECT_STREQ(GetDLLAccessPath()->GetPath("LxTestLibraryType"), "/process/wide/");
}

}  // namespace
