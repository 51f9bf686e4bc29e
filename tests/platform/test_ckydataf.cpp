/*
 * Checks that a newly constructed CKyDataFile keeps the base defaults: descriptor -1000, no error,
 * a buffered read that reports LXR_NOT_IMPLEMENTED and leaves its out-pointer alone, buffering
 * switches that return 0, and OpenShared opening like Open.
 */
#include "platform/ckydataf.h"

#include <memory>

#include <gtest/gtest.h>

#include "tests/support/testutil.h"

namespace {

TEST(DataFile, ConstructGivesAnEmptyFileAndTheBaseDefaults) {
    std::unique_ptr<CKyDataFile> file(CKyDataFile::Construct(0));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetFd(), -1000);
    EXPECT_EQ(file->GetLastError(), 0);

    // A non-null value that ReadToBuffer could not produce, so an unchanged pointer afterwards
    // shows the call wrote nothing.
    IVKABuffer* untouched = reinterpret_cast<IVKABuffer*>(file.get());
    EXPECT_EQ(file->ReadToBuffer(10, &untouched), LXR_NOT_IMPLEMENTED);
    EXPECT_EQ(untouched, reinterpret_cast<IVKABuffer*>(file.get()));
    EXPECT_EQ(file->set_buffered_read(1), 0);
    EXPECT_EQ(file->set_buffered_write(1), 0);

    // OpenShared is Open with the sharing mode ignored.
    lxtest::TempDir dir;
    lxtest::WriteFile(dir / "f", "abc");
    EXPECT_EQ(file->OpenShared((dir / "f").c_str(), 0, 0xFFFF, 0), LXR_OK);
    EXPECT_EQ(file->GetSize(), 3u);
    EXPECT_EQ(file->OpenShared((dir / "missing").c_str(), 0, 0, 0), LXR_OPEN_FAILED);
}

}  // namespace
