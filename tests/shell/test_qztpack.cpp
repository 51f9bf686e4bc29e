// qzt pack, and qzt reading installers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/qvztar.h"
#include "tests/shell/packfixture.h"
#include "tests/support/testutil.h"

using lxtest::RunResult;
using packtest::Qzt;

namespace {

class PackTest : public ::testing::Test {
protected:
    // Every test packs the same tree unless it passes another directory.
    void SetUp() override { packtest::WriteProduct(product); }

    RunResult Pack(std::vector<std::string> options, const std::string& dir = "") {
        std::vector<std::string> args = {"pack"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-o", installer, dir.empty() ? product : dir});
        return Qzt(args);
    }

    // The members qzt extract unpacks from the installer.
    std::vector<std::string> Extracted() {
        // Removing the output first lets each call list only the latest extraction.
        const std::string dest = tmp / "out";
        lxtest::RemoveTree(dest);
        RunResult result = Qzt({"extract", installer, dest});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return lxtest::ListTree(dest);
    }

    lxtest::TempDir tmp;
    const std::string product = tmp / "product";
    const std::string installer = tmp / "setup";
};

TEST_F(PackTest, StubRecordThenPayload) {
    RunResult packed = Pack({"--product", "Hello|1.0", "--engine", packtest::TestEngine()});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const std::string file = lxtest::ReadFile(installer);
    packtest::Installer parts = packtest::Split(file);
    const std::string stub = lxtest::ReadFile(lxtest::BinPath("setupshell"));

    // The installer starts with an exact-size copy of the stub; only its record differs.
    ASSERT_EQ(parts.stub.size(), stub.size());
    ASSERT_GT(parts.length, 0u);
    // The record's checksum is zlib's crc32 over the whole payload.
    EXPECT_EQ(parts.crc, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(parts.payload.data()), uInt(parts.payload.size()))));
    // The stub's bytes, with only the record's two values filled in.
    EXPECT_EQ(parts.stub.substr(0, parts.recordAt + PAYLOAD_MARKER_SIZE), stub.substr(0, parts.recordAt + PAYLOAD_MARKER_SIZE));
    EXPECT_EQ(parts.stub.substr(parts.recordAt + PAYLOAD_RECORD_SIZE), stub.substr(parts.recordAt + PAYLOAD_RECORD_SIZE));
    EXPECT_EQ(parts.payload.compare(0, 4, ".qzt"), 0);
    // After the four-byte ".qzt" tag comes a big-endian table size; after the table come the
    // opaque block's length and then its bytes. "PRODUCT Hello|1.0" is 17 bytes.
    const uint32_t table = packtest::BigEndian32(parts.payload, 4);
    EXPECT_EQ(packtest::BigEndian32(parts.payload, 8 + table), 17u);
    EXPECT_EQ(parts.payload.substr(12 + table, 17), "PRODUCT Hello|1.0");
    struct stat st;
    ASSERT_EQ(stat(installer.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // Top-level files have no directory part; the engine from outside the
    // tree becomes the top-level member seteng.so.6.0, the manifest of the
    // tree the member setup.manifest.
    EXPECT_EQ(Extracted(), (std::vector<std::string>{"bin/", "bin/hello.sh", "doc/", "doc/guide/", "doc/guide/readme.txt",
                                                     "etc/", "etc/hello.conf", "seteng.so.6.0", "setup.manifest"}));
    EXPECT_EQ(lxtest::ReadFile(tmp / "out/seteng.so.6.0"), lxtest::ReadFile(packtest::TestEngine()));
    RunResult verified = Qzt({"verify", installer});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    RunResult listed = Qzt({"list", installer});
    EXPECT_EQ(listed.exitCode, 0);
    // Five files: the three product files, the engine and the manifest.
    EXPECT_NE(listed.out.find("# files    : 5\n"), std::string::npos) << listed.out;
}

TEST_F(PackTest, ChoosesTheEngine) {
    const std::string reference = lxtest::BuildDir() + "/lib/seteng.so.6.0";
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool ownEngine;   // the tree has its own seteng.so.6.0
        std::string engine;  // expected content; empty: no engine member
    };
    // The tree's own seteng.so.6.0 wins even over --engine. With no option, the reference engine
    // from the build is used, and --no-engine packs none.
    const Case cases[] = {
        {"the tree's own", {"--engine", packtest::TestEngine()}, true, "own engine"},
        {"--engine", {"--engine", packtest::TestEngine()}, false, lxtest::ReadFile(packtest::TestEngine())},
        {"the reference engine next to qzt", {}, false, lxtest::ReadFile(reference)},
        {"--no-engine", {"--no-engine"}, false, ""},
    };
    for (const Case& c : cases) {
        // The cases share one product tree, so each case writes or removes the tree's own engine.
        if (c.ownEngine)
            lxtest::WriteFile(product + "/seteng.so.6.0", "own engine");
        else
            unlink((product + "/seteng.so.6.0").c_str());
        RunResult packed = Pack(c.options);
        ASSERT_EQ(packed.exitCode, 0) << c.what << ": " << packed.err;
        std::vector<std::string> members = Extracted();
        const bool hasEngine = std::find(members.begin(), members.end(), "seteng.so.6.0") != members.end();
        EXPECT_EQ(hasEngine, !c.engine.empty()) << c.what;
        if (hasEngine) {
            EXPECT_EQ(lxtest::ReadFile(tmp / "out/seteng.so.6.0"), c.engine) << c.what;
        }
        // Even when the tree and --engine both provide one, the archive holds at most one engine
        // member.
        EXPECT_EQ(std::count(members.begin(), members.end(), "seteng.so.6.0"), hasEngine ? 1 : 0) << c.what;
    }
}

TEST_F(PackTest, OpaqueBlockFromAFile) {
    // A 16-byte file with a newline and a NUL is stored byte for byte as the opaque block.
    lxtest::WriteFile(tmp / "opaque", std::string("PRODUCT X|2\n\0raw", 16));
    ASSERT_EQ(Pack({"--opaque", tmp / "opaque", "--no-engine"}).exitCode, 0);
    packtest::Installer parts = packtest::Split(lxtest::ReadFile(installer));
    const uint32_t table = packtest::BigEndian32(parts.payload, 4);
    EXPECT_EQ(packtest::BigEndian32(parts.payload, 8 + table), 16u);
    EXPECT_EQ(parts.payload.substr(12 + table, 16), std::string("PRODUCT X|2\n\0raw", 16));
}

TEST_F(PackTest, UsageErrors) {
    // Missing -o or directory, two directories, --product with --opaque, --engine with
    // --no-engine, an unknown option and --stub without a value all exit with 2.
    const std::vector<std::vector<std::string>> cases = {
        {"pack"},
        {"pack", product},
        {"pack", "-o", installer},
        {"pack", "-o", installer, product, product},
        {"pack", "--product", "A", "--opaque", "f", "-o", installer, product},
        {"pack", "--engine", "e", "--no-engine", "-o", installer, product},
        {"pack", "--bogus", "-o", installer, product},
        {"pack", "-o", installer, product, "--stub"},
    };
    for (const auto& args : cases) {
        RunResult result = Qzt(args);
        EXPECT_EQ(result.exitCode, 2) << args.size();
        EXPECT_NE(result.err, "") << args.size();
    }
    EXPECT_FALSE(lxtest::Exists(installer));
}

// A failure leaves neither an installer nor a temporary file behind.
TEST_F(PackTest, FailuresLeaveNothingBehind) {
    lxtest::WriteFile(installer, "previous");
    unsigned char record[PAYLOAD_RECORD_SIZE];
    // A record with zero length and checksum, written twice into one file, makes a stub the packer
    // must refuse.
    FillPayloadRecord(record, 0, 0);
    const std::string rec(reinterpret_cast<char*>(record), sizeof record);
    lxtest::WriteFile(tmp / "twice", "a" + rec + "b" + rec);
    lxtest::WriteFile(tmp / "nostub", "no record in here");
    // This pack overwrites "previous"; each failing case below must leave its result untouched.
    ASSERT_EQ(Pack({"--no-engine"}).exitCode, 0);
    const std::string packedOnce = lxtest::ReadFile(installer);
    lxtest::WriteFile(tmp / "packed", packedOnce);

    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string dir;
    };
    const Case cases[] = {
        {"engine missing", {"--engine", tmp / "missing.so"}, ""},
        {"stub without record", {"--stub", tmp / "nostub"}, ""},
        {"record twice", {"--stub", tmp / "twice"}, ""},
        {"stub already packed", {"--stub", tmp / "packed"}, ""},
        {"stub missing", {"--stub", tmp / "missing"}, ""},
        {"opaque file missing", {"--opaque", tmp / "missing", "--no-engine"}, ""},
        {"DIR missing", {"--no-engine"}, tmp / "missing"},
    };
    for (const Case& c : cases) {
        RunResult result = Pack(c.options, c.dir);
        EXPECT_EQ(result.exitCode, 1) << c.what;
        EXPECT_NE(result.err, "") << c.what;
        // The message must be exactly one line: its only newline is the last character.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << c.what << ": one line: " << result.err;
        EXPECT_EQ(lxtest::ReadFile(installer), packedOnce) << c.what;
        // The listing proves that no temporary file remains next to the installer.
        EXPECT_EQ(lxtest::ListTree(tmp.path()),
                  (std::vector<std::string>{"nostub", "packed", "product/", "product/bin/", "product/bin/hello.sh",
                                            "product/doc/", "product/doc/guide/", "product/doc/guide/readme.txt",
                                            "product/etc/", "product/etc/hello.conf", "setup", "twice"}))
            << c.what;
    }
}

TEST_F(PackTest, ReadingDamagedInstallersFails) {
    ASSERT_EQ(Pack({"--no-engine"}).exitCode, 0);
    const std::string whole = lxtest::ReadFile(installer);
    std::string flipped = whole;
    // Forty bytes before the end lies inside the payload, so the checksum no longer matches.
    flipped[whole.size() - 40] ^= 1;
    struct Case {
        const char* what;
        std::string file;
    };
    const Case cases[] = {
        {"cut short", whole.substr(0, whole.size() - 1)},
        {"payload changed", flipped},
        {"stub without a payload", lxtest::ReadFile(lxtest::BinPath("setupshell"))},
    };
    for (const Case& c : cases) {
        lxtest::WriteFile(tmp / "bad", c.file);
        const std::vector<std::vector<std::string>> commands = {
            {"list", tmp / "bad"}, {"verify", tmp / "bad"}, {"extract", tmp / "bad", tmp / "dest"}};
        for (const auto& command : commands) {
            RunResult result = Qzt(command);
            EXPECT_EQ(result.exitCode, 1) << c.what << " / " << command[0];
            EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << c.what << ": one line: " << result.err;
        }
        // Extraction of a damaged installer must not create or fill the destination.
        EXPECT_TRUE(lxtest::ListTree(tmp / "dest").empty()) << c.what;
    }
}

TEST(ArchiveExtraMember, AMissingSourceFailsTheBuild) {
    lxtest::TempDir dir;
    CQVZTarFile* archive = new CQVZTarFile;
    archive->AddRef();
    // A name with a directory part is refused with 0, as is an empty name.
    EXPECT_EQ(archive->AddExtraMember("a/b", "/etc/hostname"), 0);
    EXPECT_EQ(archive->AddExtraMember("", "/etc/hostname"), 0);
    // A top-level name is accepted with 1 even though its source is missing; the failure comes
    // from Archive.
    ASSERT_EQ(archive->AddExtraMember("seteng.so.6.0", (dir / "missing").c_str()), 1);
    CLXString sources[1] = {CLXString()};
    // The messages of the failing build are captured only to keep them out of the test output.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_NE(archive->Archive((dir / "out.qzt").c_str(), 0, sources, nullptr), LXR_OK);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // A failed build leaves no output archive.
    EXPECT_FALSE(lxtest::Exists(dir / "out.qzt"));
    archive->Release();
}

}  // namespace
