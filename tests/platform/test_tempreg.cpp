// The registry of temporary paths that a signal handler removes.
#include "platform/tempreg.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

using lxtest::TempDir;

TEST(TempRegistry, RemovesWhatIsRegisteredFilesFirst) {
    TempDir top;
    std::string dirTemplate = top / "scratch-XXXXXX";
    // The X's are replaced in place, so after the call dirTemplate holds the name of the directory
    // that was made and registered.
    ASSERT_NE(MakeRegisteredTempDir(&dirTemplate[0]), nullptr);
    const std::string scratch = dirTemplate;
    std::string fileTemplate = scratch + "/.tmp-XXXXXX";
    // The file is made and registered inside the new directory; the descriptor is the caller's to
    // close.
    const int fd = MakeRegisteredTempFile(&fileTemplate[0]);
    ASSERT_GE(fd, 0);
    close(fd);
    lxtest::WriteFile(scratch + "/named", "registered before it was made");
    // A path may be registered before anything exists under it.
    ASSERT_TRUE(RegisterTempPath((scratch + "/named").c_str(), false));
    lxtest::WriteFile(top / "kept", "forgotten");
    ASSERT_TRUE(RegisterTempPath((top / "kept").c_str(), false));
    // ForgetTempPath drops a path without deleting it, which is why "kept" survives the removal
    // below.
    ForgetTempPath((top / "kept").c_str());
    ASSERT_TRUE(lxtest::Exists(fileTemplate));

    RemoveRegisteredTemps();
    // Only "kept" remains, so the files inside scratch were removed before scratch itself, which
    // could not be removed while it still held them.
    EXPECT_EQ(lxtest::ListTree(top.path()), std::vector<std::string>{"kept"});
    // Removed paths are forgotten: what is made anew under their names stays.
    lxtest::WriteFile(scratch + "/named", "made anew");
    RemoveRegisteredTemps();
    EXPECT_EQ(lxtest::ReadFile(scratch + "/named"), "made anew");
}

TEST(TempRegistry, DiscardRemovesAtOnceAndForgets) {
    TempDir top;
    std::string dirTemplate = top / "scratch-XXXXXX";
    ASSERT_NE(MakeRegisteredTempDir(&dirTemplate[0]), nullptr);
    std::string fileTemplate = dirTemplate + "/.tmp-XXXXXX";
    const int fd = MakeRegisteredTempFile(&fileTemplate[0]);
    ASSERT_GE(fd, 0);
    close(fd);

    DiscardTempPath(fileTemplate.c_str(), false);
    DiscardTempPath(dirTemplate.c_str(), true);
    EXPECT_TRUE(lxtest::ListTree(top.path()).empty());
    lxtest::MakeDirs(dirTemplate);
    lxtest::WriteFile(fileTemplate, "made anew");
    // The registry no longer holds either path, so the remade directory and file survive.
    RemoveRegisteredTemps();
    EXPECT_EQ(lxtest::ReadFile(fileTemplate), "made anew");
}

TEST(TempRegistry, FixedStorageRefusesWhatDoesNotFit) {
    TempDir top;
    std::vector<std::string> paths;
    for (int i = 0; i <= TEMP_REGISTRY_SLOTS; ++i) paths.push_back(top / ("f" + std::to_string(i)));
    for (int i = 0; i < TEMP_REGISTRY_SLOTS; ++i) EXPECT_TRUE(RegisterTempPath(paths[size_t(i)].c_str(), false)) << i;
    // With all TEMP_REGISTRY_SLOTS entries in use, one more registration is refused.
    EXPECT_FALSE(RegisterTempPath(paths.back().c_str(), false)) << "every slot taken";
    ForgetTempPath(paths.front().c_str());
    EXPECT_TRUE(RegisterTempPath(paths.back().c_str(), false)) << "a forgotten slot is free again";
    for (const std::string& path : paths) ForgetTempPath(path.c_str());

    const std::string longest(PATH_MAX - 1, 'p');
    EXPECT_TRUE(RegisterTempPath(longest.c_str(), true));
    ForgetTempPath(longest.c_str());
    // A path of PATH_MAX - 1 characters fits with its terminator; a path of PATH_MAX characters
    // does not.
    EXPECT_FALSE(RegisterTempPath(std::string(PATH_MAX, 'p').c_str(), true));
}

}  // namespace
