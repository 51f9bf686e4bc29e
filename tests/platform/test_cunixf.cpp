/*
 * Exercises CUnixFile against real files in temporary directories. The object holds one descriptor
 * at a time: Open and Create replace it, Close and Delete drop it, and the destructor closes only
 * what is still held, descriptor 0 included. Failures without a file keep the previous errno as
 * the last error, system failures store errno, and Delete stores its own LXR code.
 */
#include "platform/cunixf.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/platform/unprivileged.h"
#include "tests/support/testutil.h"

namespace {

using lxtest::ModeOf;
using lxtest::TempDir;
using lxtest::WriteFile;

// F_GETFD fails for a number that is not an open descriptor and changes nothing, so this probes
// whether a number is in use.
bool DescriptorIsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(UnixFile, WithoutAFileEveryOperationFailsAndKeepsTheLastError) {
    TempDir dir;
    CUnixFile file;
    // Before any Open the descriptor reads -1000; after the failed Open below it reads -1.
    EXPECT_EQ(file.GetFd(), -1000);
    // Leave a known last error behind, then check nothing below touches it.
    EXPECT_EQ(file.Open((dir / "missing").c_str(), 0, 0), LXR_OPEN_FAILED);
    EXPECT_EQ(file.GetLastError(), ENOENT);
    EXPECT_EQ(file.GetFd(), -1);

    // Each call below must fail without replacing that ENOENT.
    char byte = 0;
    EXPECT_EQ(file.Tell(), -1);
    EXPECT_EQ(file.Read(&byte, 1), -1);
    EXPECT_EQ(file.Write(&byte, 1), -1);
    EXPECT_EQ(file.Close(), LXR_INVALID_FILE);
    EXPECT_EQ(file.Seek(0, 0), LXR_INVALID_FILE);
    EXPECT_EQ(file.Rewind(), LXR_INVALID_FILE);
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_EQ(file.GetLastError(), ENOENT);
}

TEST(UnixFile, ReadWriteSeekTellOnARealFile) {
    TempDir dir;
    const std::string path = dir / "data";
    CUnixFile file;
    // Create opens the new file for writing on this object; the Open below replaces that
    // descriptor with a read-only one on the same file.
    ASSERT_EQ(file.Create(path.c_str(), 0600, 0), LXR_OK);
    EXPECT_EQ(file.Write("hello world", 11), 11);
    EXPECT_EQ(file.GetSize(), 11u);
    ASSERT_EQ(file.Open(path.c_str(), O_RDONLY, 0), LXR_OK);

    EXPECT_EQ(file.Seek(0, 2), LXR_OK);
    EXPECT_EQ(file.Tell(), 11);
    EXPECT_EQ(file.Rewind(), LXR_OK);
    char buf[16] = {};
    EXPECT_EQ(file.Read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // Offsets from 0x80000000 on move backwards.
    EXPECT_EQ(file.Seek(0xFFFFFFFFu, 1), LXR_OK);
    // 0xFFFFFFFF is -1 as a signed 32-bit value, so after reading five bytes the position moves
    // from 5 back to 4.
    EXPECT_EQ(file.Tell(), 4);
    // Past the end is allowed; a read there is end of file, not an error.
    EXPECT_EQ(file.Seek(100, 0), LXR_OK);
    EXPECT_EQ(file.Read(buf, sizeof buf), 0);
    EXPECT_EQ(file.GetLastError(), 0);
    // Before the start is refused by the system.
    EXPECT_EQ(file.Seek(0xFFFFFFF0u, 0), LXR_INVALID_FILE);
    // 0xFFFFFFF0 from origin 0 means offset -16; the refused lseek leaves EINVAL as the last
    // error.
    EXPECT_EQ(file.GetLastError(), EINVAL);
    // Writing to a read-only descriptor reports errno.
    EXPECT_EQ(file.Write("x", 1), -1);
    EXPECT_EQ(file.GetLastError(), EBADF);
}

TEST(UnixFile, OpenWithCreateBitLeavesMode0644) {
    TempDir dir;
    const std::string existing = dir / "existing";
    WriteFile(existing, "keep", 0600);
    CUnixFile file;
    ASSERT_EQ(file.Open(existing.c_str(), O_RDWR | O_CREAT, 0), LXR_OK);
    // The mode argument is 0, yet the existing 0600 file ends up 0644 and keeps its contents.
    EXPECT_EQ(ModeOf(existing), 0644u);
    EXPECT_EQ(lxtest::ReadFile(existing), "keep");

    const std::string fresh = dir / "fresh";
    ASSERT_EQ(file.Open(fresh.c_str(), O_WRONLY | O_CREAT, 0), LXR_OK);
    EXPECT_EQ(ModeOf(fresh), 0644u);
}

TEST(UnixFile, DescriptorIsClosedExactlyOnce) {
    TempDir dir;
    WriteFile(dir / "a", "a");
    WriteFile(dir / "b", "b");
    // Heap-allocated so its destructor can run later, after its old descriptor number has gone to
    // another file.
    auto* first = new CUnixFile;
    ASSERT_EQ(first->Open((dir / "a").c_str(), 0, 0), LXR_OK);
    const int fd = first->GetFd();
    EXPECT_EQ(first->Close(), LXR_OK);
    EXPECT_LE(first->GetFd(), 0);
    EXPECT_EQ(first->Close(), LXR_INVALID_FILE);

    // The number is free again; destroying the first object must not close
    // the file that now uses it.
    CUnixFile second;
    ASSERT_EQ(second.Open((dir / "b").c_str(), 0, 0), LXR_OK);
    // open returns the lowest free number, so the second file receives the number the first one
    // closed.
    ASSERT_EQ(second.GetFd(), fd);
    delete first;
    EXPECT_TRUE(DescriptorIsOpen(fd));

    // Reopening closes the file held before.
    ASSERT_EQ(second.Open((dir / "a").c_str(), 0, 0), LXR_OK);
    // The old descriptor is closed before the new open, so the same lowest number comes back.
    EXPECT_EQ(second.GetFd(), fd);
}

TEST(UnixFile, DescriptorZeroIsAFile) {
    TempDir dir;
    WriteFile(dir / "f", "z");
    const int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    close(0);
    int got = -1;
    char byte = 0;
    {
        CUnixFile file;
        EXPECT_EQ(file.Open((dir / "f").c_str(), 0, 0), LXR_OK);
        EXPECT_EQ(file.GetFd(), 0);
        got = file.Read(&byte, 1);
    }
    // Checked before stdin is put back, because dup2 makes 0 open again either way.
    const bool closedByDestructor = !DescriptorIsOpen(0);
    dup2(savedStdin, 0);
    close(savedStdin);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(byte, 'z');
    EXPECT_TRUE(closedByDestructor);
}

TEST(UnixFile, DeleteResultsAndLastError) {
    TempDir dir;
    const std::string path = dir / "victim";
    WriteFile(path, "x");
    CUnixFile file;
    ASSERT_EQ(file.Open(path.c_str(), 0, 0), LXR_OK);
    EXPECT_EQ(file.Delete(path.c_str()), LXR_OK);
    EXPECT_FALSE(lxtest::Exists(path));
    EXPECT_LT(file.GetFd(), 0);
    EXPECT_EQ(file.GetLastError(), 0);

    EXPECT_EQ(file.Delete(path.c_str()), LXR_OPEN_FAILED);
    // Unlike system failures, this one stores the LXR code itself as the last error, not errno.
    EXPECT_EQ(file.GetLastError(), LXR_OPEN_FAILED);

    // A link is removed itself; its target stays.
    WriteFile(dir / "target", "t");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(file.Delete((dir / "link").c_str()), LXR_OK);
    EXPECT_FALSE(lxtest::Exists(dir / "link"));
    EXPECT_EQ(lxtest::ReadFile(dir / "target"), "t");
}

TEST(UnixFile, DeleteInReadOnlyDirectoryIsAccessDenied) {
    TempDir dir;
    const std::string locked = dir / "locked";
    WriteFile(locked + "/f", "x");
    // The parent stays searchable while the locked directory loses write permission, so unlinking
    // inside it fails without privileges.
    chmod(dir.path().c_str(), 0755);
    chmod(locked.c_str(), 0555);
    auto attempt = [&] {
        CUnixFile file;
        LXRESULT rc = file.Delete((locked + "/f").c_str());
        if (rc != LXR_ACCESS_DENIED) return 1;
        return file.GetLastError() == LXR_ACCESS_DENIED ? 0 : 2;
    };
    const int outcome = lxtest::RunUnprivileged(attempt);
    LX_SKIP_IF_NOT_RUN(outcome);
    EXPECT_EQ(outcome, 0);
    EXPECT_TRUE(lxtest::Exists(locked + "/f"));
}

TEST(UnixFile, TemporaryFileNameIsReservedByCreatingTheFile) {
    CUnixFile file;
    char first[L_tmpnam] = {};
    char second[L_tmpnam] = {};
    ASSERT_EQ(file.GetTemporaryFileName("ignored", first), 1);
    ASSERT_EQ(file.GetTemporaryFileName("ignored", second), 1);
    EXPECT_STRNE(first, second);
    struct stat st;
    ASSERT_EQ(lstat(first, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The file is created empty with mode 0600, so the name is taken and a later call gets a
    // different one.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    unlink(first);
    unlink(second);
}

}  // namespace
