// The setup manifest: its text form, scanning a tree into one, and
// checking an unpacked payload against one.
#include "engine/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

const std::string kHeader = "SETUP-MANIFEST 1\n";

std::vector<std::string> Lines(CSetupManifest& manifest) {
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < manifest.GetCount(); ++i) {
        const CManifestEntry* e = manifest.GetAt(i);
        char head[64];
        if (e->m_ucKind == MANIFEST_FILE)
            snprintf(head, sizeof head, "F %04o %llu %08x ", unsigned(e->m_ulMode), (unsigned long long)e->m_ullSize,
                     unsigned(e->m_ulCrc));
        else
            snprintf(head, sizeof head, "D %04o ", unsigned(e->m_ulMode));
        lines.push_back(head + std::string(e->m_strPath));
    }
    return lines;
}

uint32_t Crc(const std::string& data) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

TEST(Manifest, AwkwardNamesSurviveFormatAndParse) {
    const std::vector<std::string> names = {
        "a b/ c ",  "it's \"quoted\"", "back\\slash", "-dash", "tab\there", "cr\r", "ünï/cödé", "x/y/z",
    };
    CSetupManifest written;
    CLXString error;
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_TRUE(written.AddFile(names[i].c_str(), 0755 - uint32_t(i), i * 1000, 0xdeadbeefu - uint32_t(i), &error))
            << error;
    ASSERT_TRUE(written.AddDirectory("empty dir", 0700, &error));
    const std::string text(written.Format());
    EXPECT_EQ(text.compare(0, kHeader.size(), kHeader), 0);
    EXPECT_NE(text.find("\nF 0755 0 deadbeef a b/ c \n"), std::string::npos) << text;

    CSetupManifest read;
    ASSERT_TRUE(read.Parse(text.data(), text.size(), &error)) << error;
    EXPECT_EQ(Lines(read), Lines(written));
    const CManifestEntry* entry = read.Find("it's \"quoted\"");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_ulMode, 0754u);
    EXPECT_EQ(entry->m_ullSize, 1000u);
    EXPECT_EQ(read.CountFiles(), names.size());
    EXPECT_EQ(read.TotalFileBytes(), 28000u);
}

TEST(Manifest, DamagedTextIsRefusedWithItsLine) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"", "empty (not a setup manifest)"},
        {"SETUP-MANIFEST 2\n", "line 1: not a setup manifest (expected \"SETUP-MANIFEST 1\")"},
        {kHeader + "F 0644 3 0000000a a", "line 2: cut short (no line feed at the end)"},
        {kHeader + "F 0644 3 0000000a a\nX 0644 b\n", "line 3: expected an entry starting with F or D"},
        {kHeader + "F 644 3 0000000a a\n", "line 2: expected \"F <mode> <size> <crc> <path>\""},
        {kHeader + "F 0648 3 0000000a a\n", "line 2: expected \"F <mode> <size> <crc> <path>\""},
        {kHeader + "F 0644 -3 0000000a a\n", "line 2: expected \"F <mode> <size> <crc> <path>\""},
        {kHeader + "F 0644 18446744073709551616 0000000a a\n", "line 2: expected \"F <mode> <size> <crc> <path>\""},
        {kHeader + "F 0644 3 000000a a\n", "line 2: expected \"F <mode> <size> <crc> <path>\""},
        {kHeader + "F 0644 3 0000000g a\n", "line 2: expected \"F <mode> <size> <crc> <path>\""},
        {kHeader + "F 0644  3 0000000a a\n", "line 2: expected \"F <mode> <size> <crc> <path>\""},
        {kHeader + "D 0755\n", "line 2: expected \"D <mode> <path>\""},
        {kHeader + "F 0644 3 0000000a \n", "line 2: \"\" cannot be listed in the manifest: an empty path"},
        {kHeader + "F 0644 3 0000000a /etc/passwd\n",
         "line 2: \"/etc/passwd\" cannot be listed in the manifest: an absolute path"},
        {kHeader + "F 0644 3 0000000a a/../../b\n",
         "line 2: \"a/../../b\" cannot be listed in the manifest: a path with a \".\" or \"..\" component"},
        {kHeader + "D 0755 a//b\n", "line 2: \"a//b\" cannot be listed in the manifest: a path with an empty component"},
        {kHeader + "D 0755 a/\n", "line 2: \"a/\" cannot be listed in the manifest: a path with an empty component"},
        {kHeader + "F 0644 3 0000000a uninstall.sh\n",
         "line 2: \"uninstall.sh\" is a name the installer keeps for itself"},
        {kHeader + std::string("F 0644 3 0000000a a\0b\n", 22), "line 2: a NUL byte"},
        {kHeader + "F 0644 3 0000000a a\nD 0755 b\nF 0644 3 0000000a a\n", "\"a\" is listed twice"},
        {kHeader + "F 0644 3 0000000a a\nF 0644 3 0000000a a b\nD 0755 a/c\n", "\"a/c\" is listed below the file \"a\""},
    };
    for (const Case& c : cases) {
        CSetupManifest manifest;
        CLXString error;
        EXPECT_FALSE(manifest.Parse(c.text.data(), c.text.size(), &error)) << c.text;
        EXPECT_EQ(std::string(error), c.error) << c.text;
        EXPECT_EQ(manifest.GetCount(), 0u);
    }
    // A reserved name is reserved at the top only.
    const std::string nested = kHeader + "F 0644 3 0000000a doc/uninstall.sh\n";
    CSetupManifest manifest;
    CLXString error;
    EXPECT_TRUE(manifest.Parse(nested.data(), nested.size(), &error)) << error;
}

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        lxtest::WriteFile(root + "/bin/tool", "#!/bin/sh\n", 0750);
        chmod((root + "/bin").c_str(), 0755);
        lxtest::WriteFile(root + "/my file", "data", 0600);
        lxtest::MakeDirs(root + "/empty");
        chmod((root + "/empty").c_str(), 0700);
    }

    lxtest::TempDir tmp;
    const std::string root = tmp / "tree";
};

TEST_F(ScanTest, ListsFilesAndDirectoriesWithModesSizesAndChecksums) {
    lxtest::WriteFile(tmp / "outside", "linked data", 0640);
    ASSERT_EQ(symlink((tmp / "outside").c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ(symlink(tmp.path().c_str(), (root + "/dirlink").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (root + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0644), 0);

    // As the archive builder adds them: a link to a file is that file;
    // other links and special files are left out.
    CSetupManifest manifest;
    CLXString error;
    ASSERT_TRUE(manifest.Scan(root.c_str(), MANIFEST_SCAN_FOLLOW_LINKS | MANIFEST_SCAN_CHECKSUMS, &error)) << error;
    char expected[5][64];
    snprintf(expected[0], 64, "F 0750 10 %08x bin/tool", Crc("#!/bin/sh\n"));
    snprintf(expected[1], 64, "F 0640 11 %08x link", Crc("linked data"));
    snprintf(expected[2], 64, "F 0600 4 %08x my file", Crc("data"));
    EXPECT_EQ(Lines(manifest), (std::vector<std::string>{"D 0755 bin", expected[0], "D 0700 empty", expected[1],
                                                         expected[2]}));

    // Where nothing is to be followed, a link fails the scan.
    EXPECT_FALSE(manifest.Scan(root.c_str(), 0, &error));
    EXPECT_NE(std::string(error).find("is neither a regular file nor a directory"), std::string::npos) << error;
    EXPECT_EQ(manifest.GetCount(), 0u);
}

TEST_F(ScanTest, RefusesNamesItCannotList) {
    lxtest::WriteFile(root + "/doc/line\nfeed.txt", "x");
    CSetupManifest manifest;
    CLXString error;
    EXPECT_FALSE(manifest.Scan(root.c_str(), MANIFEST_SCAN_CHECKSUMS, &error));
    EXPECT_EQ(std::string(error), "\"doc/line?feed.txt\" cannot be listed in the manifest: a name with a line feed");
}

TEST_F(ScanTest, PayloadMustMatchTheManifest) {
    CSetupManifest listed;
    CLXString error;
    ASSERT_TRUE(listed.Scan(root.c_str(), MANIFEST_SCAN_CHECKSUMS, &error)) << error;
    struct Case {
        const char* what;
        void (*change)(const std::string& root);
        std::string error;  // empty: matches
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&) {}, ""},
        {"an empty directory did not travel", [](const std::string& r) { rmdir((r + "/empty").c_str()); }, ""},
        {"modes are not compared", [](const std::string& r) { chmod((r + "/my file").c_str(), 0644); }, ""},
        {"an unlisted file", [](const std::string& r) { lxtest::WriteFile(r + "/bin/extra", ""); },
         "\"bin/extra\" is in the payload but not in its manifest"},
        {"a missing file", [](const std::string& r) { unlink((r + "/bin/tool").c_str()); },
         "\"bin/tool\" is listed in the manifest but missing from the payload"},
        {"a different size", [](const std::string& r) { lxtest::WriteFile(r + "/my file", "dat"); },
         "\"my file\" is damaged: 3 bytes, its manifest says 4"},
        {"a directory for a file",
         [](const std::string& r) {
             unlink((r + "/my file").c_str());
             lxtest::MakeDirs(r + "/my file");
         },
         "\"my file\" is a directory in the payload but a file in its manifest"},
    };
    for (const Case& c : cases) {
        lxtest::RemoveTree(root);
        SetUp();
        c.change(root);
        CSetupManifest found;
        ASSERT_TRUE(found.Scan(root.c_str(), 0, &error)) << error;
        const bool matches = listed.Matches(found, &error);
        EXPECT_EQ(matches, c.error.empty()) << c.what;
        if (!matches) {
            EXPECT_EQ(std::string(error), c.error) << c.what;
        }
    }
}

}  // namespace
