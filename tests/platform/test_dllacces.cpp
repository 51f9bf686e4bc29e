/*
 * Loads the two builds of the test library with DLLAccess and checks open, close, symbol lookup
 * and the error code and text each step leaves. It also covers the link to the path registry: an
 * open by type resolves the name under the registered directory, and opening the component build
 * hands it the current path block. CreateName's buffer rule and versions read along
 * LD_LIBRARY_PATH come last.
 */
#include "platform/dllacces.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/dllpath.h"
#include "tests/support/testutil.h"

namespace {

using lxtest::TempDir;

typedef int (*AddFn)(int, int);
typedef int (*ReceivedFn)(char*, size_t, size_t*);

const char* const kTestLib = LX_TESTLIB_PATH;
const char* const kPlainLib = LX_PLAINLIB_PATH;

// Without a '/', rfind gives npos, so DirName returns the whole path and BaseName, starting at
// npos + 1 = 0, does too.
std::string DirName(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

std::string BaseName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The block the library received most recently, and how many it received.
std::string ReceivedBlock(DLLAccess& lib, int* calls) {
    auto received = reinterpret_cast<ReceivedFn>(lib.getSymbol("LxTestReceivedBlock"));
    EXPECT_NE(received, nullptr);
    char block[4096];
    size_t length = 0;
    *calls = received ? received(block, sizeof block, &length) : -1;
    return std::string(block, length);
}

std::string g_expectedBlock;

// Registered with Setshell as the receiver, it records the block as bytes so the test can compare
// it with what the library got.
LXRESULT KeepBlock(const char* block) {
    g_expectedBlock = lxtest::BlockBytes(block);
    return 0;
}

TEST(LibraryLoader, OpenCloseAndSymbols) {
    DLLAccess lib;
    EXPECT_EQ(lib.getSymbol("LxTestAdd"), nullptr);
    EXPECT_EQ(lib.GetError(), DLLAccess::DLL_SYMBOL_ERROR);
    EXPECT_STREQ(lib.GetErrorText(), "DLL not loaded");

    const std::string missing = std::string(kTestLib) + ".missing";
    EXPECT_EQ(lib.open(missing.c_str()), 1);
    EXPECT_EQ(lib.GetError(), DLLAccess::DLL_OPEN_ERROR);
    EXPECT_NE(std::string(lib.GetErrorText()).find(".missing"), std::string::npos)
        << lib.GetErrorText();

    ASSERT_EQ(lib.open(kTestLib), 0);
    EXPECT_EQ(lib.GetError(), DLLAccess::DLL_OK);
    EXPECT_STREQ(lib.GetDLLName(), kTestLib);
    // A second open on an open object fails; the first library stays loaded, as the lookup below
    // shows.
    EXPECT_EQ(lib.open(kPlainLib), 1);
    EXPECT_STREQ(lib.GetErrorText(), "DLL already open");

    auto add = reinterpret_cast<AddFn>(lib.getSymbol("LxTestAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_EQ(lib.getSymbol("LxTestNoSuchSymbol"), nullptr);
    EXPECT_EQ(lib.GetError(), DLLAccess::DLL_SYMBOL_ERROR);
    EXPECT_NE(std::string(lib.GetErrorText()).find("LxTestNoSuchSymbol"), std::string::npos);

    EXPECT_EQ(lib.close(), 0);
    EXPECT_STREQ(lib.GetErrorText(), "");
    // Closing twice reports the open-error code, unlike the symbol-error code seen before any
    // open.
    EXPECT_EQ(lib.close(), 1);
    EXPECT_EQ(lib.GetError(), DLLAccess::DLL_OPEN_ERROR);
    EXPECT_STREQ(lib.GetErrorText(), "DLL not loaded");
    EXPECT_EQ(lib.getSymbol("LxTestAdd"), nullptr);
    // The library stays mapped after close.
    EXPECT_EQ(add(20, 22), 42);

    // The same object can open again after close.
    EXPECT_EQ(lib.open(kPlainLib), 0);
}

TEST(LibraryLoader, RegisteredDirectoryAndPathBlock) {
    const std::string dir = DirName(kTestLib);
    Setshell.SetPath(static_cast<uint16_t>(DT_Plugins), dir.c_str());
    // Type 0 never consults the registry, even with DT_NotDef registered.
    Setshell.SetPath(static_cast<uint16_t>(DT_NotDef), "/nonexistent");
    Setshell.PassDLLAccessPath(KeepBlock);

    DLLAccess byType;
    ASSERT_EQ(byType.open(BaseName(kTestLib).c_str(), DT_Plugins), 0) << byType.GetErrorText();
    EXPECT_EQ(std::string(byType.GetDLLName()), dir + "/" + BaseName(kTestLib));
    int calls = 0;
    const std::string block = ReceivedBlock(byType, &calls);
    EXPECT_GE(calls, 1);
    EXPECT_EQ(block, g_expectedBlock);
    EXPECT_NE(block.find("DT_Plugins=" + dir + "/"), std::string::npos);

    DLLAccess byPath;
    EXPECT_EQ(byPath.open(kTestLib, DT_NotDef), 0) << byPath.GetErrorText();
    ReceivedBlock(byPath, &calls);
    // Opening the same file again reuses the loaded library and its globals, so the counter
    // includes the first open too.
    EXPECT_GE(calls, 2);

    // A library without the receiver opens all the same.
    DLLAccess plain;
    // The plain build lacks SetDLLAccessPath, so no block is handed over and open still succeeds.
    EXPECT_EQ(plain.open(kPlainLib), 0);
    EXPECT_EQ(plain.GetError(), DLLAccess::DLL_OK);
}

TEST(LibraryLoader, EntryPointReport) {
    for (const char* path : {kTestLib, kPlainLib}) {
        DLLAccess probe;
        ASSERT_EQ(probe.open(path), 0);
        char expected[64];
        snprintf(expected, sizeof expected, "%p", probe.getSymbol("VKACreateInstance"));

        // The global flag makes open print the entry-point line; it is reset at once so later
        // opens stay quiet.
        g_bReportVKACreateInstancePointer = 1;
        testing::internal::CaptureStdout();
        DLLAccess lib;
        const int32_t rc = lib.open(path);
        const std::string out = testing::internal::GetCapturedStdout();
        g_bReportVKACreateInstancePointer = 0;
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(lib.GetError(), DLLAccess::DLL_OK);
        EXPECT_EQ(out, std::string("    Entry Point ") + path + " " + expected + "\n");
    }
}

TEST(LibraryLoader, CreateNameNeedsRoomForTheLongNamePlus32) {
    char buffer[64];
    uint32_t length = 38;
    // The long name 'seteng' has 6 characters, so 38 bytes suffice; on success length becomes the
    // name's length, 13.
    EXPECT_EQ(DLLAccess::CreateName("sete", "seteng", buffer, length), 13u);
    EXPECT_STREQ(buffer, "seteng.so.6.0");
    EXPECT_EQ(length, 13u);

    length = 37;
    // With 37 the call returns the 38 it needs, empties the buffer and sets length to 0.
    EXPECT_EQ(DLLAccess::CreateName("sete", "seteng", buffer, length), 38u);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(buffer, "");

    length = 64;
    // Version parts are printed in full: 'libx.so.' has 8 characters, 4294967295 has 10 and '.12'
    // has 3, 21 in all.
    EXPECT_EQ(DLLAccess::CreateName("x", "libx", buffer, length, 4294967295u, 12), 21u);
    EXPECT_STREQ(buffer, "libx.so.4294967295.12");
}

// The library is found along LD_LIBRARY_PATH (split at ":" or ";"),
// following a link, and the numbers at the end of its real name are kept.
TEST(LibraryLoader, VersionIsFoundAlongTheLibrarySearchPath) {
    TempDir tmp;
    lxtest::EnvGuard env("LD_LIBRARY_PATH");
    lxtest::CwdGuard cwd;
    const std::string real = tmp / "liblxv.so.2.5";
    lxtest::WriteFile(real, lxtest::ReadFile(kPlainLib), 0755);
    ASSERT_EQ(symlink("liblxv.so.2.5", (tmp / "liblxv.so").c_str()), 0);
    lxtest::WriteFile(tmp / "liblxw.so.1.2.3.4.5.6.7.8.9.10", lxtest::ReadFile(kPlainLib), 0755);
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);

    // A 3000-character first entry must not keep the search from reaching the real directory.
    const std::string longEntry(3000, 'a');
    for (const std::string& searchPath :
         {"/nonexistent:" + tmp.path(), "/nonexistent;" + tmp.path(),
          longEntry + ":" + tmp.path() + ":/more"}) {
        setenv("LD_LIBRARY_PATH", searchPath.c_str(), 1);
        DLLAccess lib;
        // The name is found through the symlink, and the version comes from the target's name,
        // liblxv.so.2.5.
        ASSERT_EQ(lib.open("./liblxv.so"), 0) << lib.GetErrorText();
        ASSERT_NE(lib.GetVersion(), nullptr) << searchPath.substr(0, 40);
        EXPECT_STREQ(lib.GetVersion(), "2.5");
    }

    // An absolute path is looked up under each entry and normally not found.
    DLLAccess absolute;
    ASSERT_EQ(absolute.open(real.c_str()), 0);
    EXPECT_EQ(absolute.GetVersion(), nullptr);

    // A version longer than its work area is not kept.
    DLLAccess tooLong;
    ASSERT_EQ(tooLong.open("./liblxw.so.1.2.3.4.5.6.7.8.9.10"), 0);
    EXPECT_EQ(tooLong.GetVersion(), nullptr);
}

}  // namespace
