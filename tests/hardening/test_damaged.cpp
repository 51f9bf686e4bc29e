// A packed installer with a small payload, damaged in many ways and run
// each time from an empty scratch directory. Whatever the damage, it must
// end normally (no signal), write nothing outside its workspace, leave no
// workspace, and either fail with message 1 (the payload does not match
// its record) or 2 (it does not unpack), or 7 when a changed file table
// announces more than the disk holds, or succeed when the change is
// harmless (bytes after the zlib stream, the product name).
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tests/hardening/hardening.h"

namespace {

using hardening::SCALE;

// CORRUPTED needs exit 2, the archive read error followed by kCorrupted, and no engine call.
// FAILS_OR_HARMLESS accepts either a full engine run with exit 0, or exit 2 with the decompression
// message or, where allowed, the no-space message.
enum Expect { CORRUPTED, FAILS_OR_HARMLESS };

// Outcomes counted by Check and printed by Report; some tests also assert on harmless.
struct Tally {
    int failed = 0;
    int harmless = 0;
};

class DamagedPayload : public ::testing::Test {
protected:
    // Packed once for the whole suite. Each case copies s_Parts.payload before damaging it, so the
    // shared parts stay as packed.
    static void SetUpTestSuite() {
        s_pTmp = new lxtest::TempDir;
        lxtest::WriteFile(*s_pTmp / "product/bin/tool.sh", "#!/bin/sh\necho tool\n", 0755);
        lxtest::WriteFile(*s_pTmp / "product/share/doc/notes.txt", std::string(2000, 'n') + "end\n");
        hardening::Pack(*s_pTmp / "product", *s_pTmp / "packed");
        s_Parts = packtest::Split(lxtest::ReadFile(*s_pTmp / "packed"));
    }
    static void TearDownTestSuite() {
        delete s_pTmp;
        s_pTmp = nullptr;
    }

    void SetUp() override {
        // Fatal, because every offset below is read from the payload.
        ASSERT_FALSE(s_Parts.payload.empty());
        lxtest::MakeDirs(scratch);
        m_TmpBefore = hardening::TmpWorkspaces();
    }
    void TearDown() override {
        EXPECT_EQ(hardening::LeftInTmp(m_TmpBefore), std::set<std::string>()) << "workspaces left in /tmp";
    }

    const std::string& Payload() const { return s_Parts.payload; }
    // Payload layout as read here: a big-endian table length at offset 4, the table from offset 8,
    // a 4-byte big-endian opaque length after it, the opaque block, then the zlib stream. For
    // example, with a table of 100 bytes and an opaque block of 20, the opaque length sits at 108
    // and the stream starts at 12 + 100 + 20 = 132.
    uint32_t TableLength() const { return packtest::BigEndian32(Payload(), 4); }
    uint32_t OpaqueLength() const { return packtest::BigEndian32(Payload(), 8 + TableLength()); }
    size_t StreamStart() const { return 12 + size_t(TableLength()) + OpaqueLength(); }

    // Runs file as the installer; expect says which outcomes are right.
    void Check(const std::string& file, Expect expect, bool mayLackSpace, const std::string& what, Tally* tally) {
        lxtest::WriteFile(installer, file, 0755);
        // Removed so that engine calls logged by an earlier case are not counted for this one.
        unlink(log.c_str());
        lxtest::RunOptions options;
        options.cwd = scratch;
        options.env = {"TESTENG_LOG=" + log};
        options.emulated = true;
        const lxtest::RunResult result = lxtest::RunProgram({installer}, options);
        const std::vector<std::string> calls = hardening::Lines(log);
        // A fatal failure, so the caller's HasFatalFailure check stops the sweep at the first case
        // ended by a signal.
        ASSERT_TRUE(result.exited) << what << ": ended by signal " << result.signal;
        const std::vector<std::string> left = lxtest::ListTree(scratch);
        // The streamed message is built only when the check fails, and left is non-empty then.
        EXPECT_TRUE(left.empty()) << what << ": left " << left.front() << " in the working directory";
        // Emptied so that the next case again starts from an empty scratch directory.
        for (const std::string& entry : left) lxtest::RemoveTree(scratch + "/" + entry);

        if (expect == CORRUPTED) {
            EXPECT_EQ(result.exitCode, 2) << what;
            EXPECT_EQ(result.out, std::string("Error: Unable to read archive file!\n") + hardening::kCorrupted) << what;
            EXPECT_TRUE(calls.empty()) << what;
            ++tally->failed;
            return;
        }
        if (result.exitCode == 0) {
            // Success counts as harmless only when the engine logged all six of its calls.
            EXPECT_EQ(calls.size(), 6u) << what << ": the engine did not run through";
            ++tally->harmless;
            return;
        }
        // The decompression message must end the output; other lines may come before it.
        const bool decompression = result.out.size() >= strlen(hardening::kDecompression) &&
                                   result.out.compare(result.out.size() - strlen(hardening::kDecompression),
                                                      std::string::npos, hardening::kDecompression) == 0;
        // Only regions marked mayLackSpace accept the no-space message. A changed file table may
        // announce more than the disk holds.
        const bool noSpace = mayLackSpace && result.out.find(hardening::kNoSpacePrefix) != std::string::npos;
        EXPECT_EQ(result.exitCode, 2) << what;
        EXPECT_TRUE(decompression || noSpace) << what << ": " << result.out;
        EXPECT_TRUE(calls.empty()) << what << ": the engine ran";
        ++tally->failed;
    }

    static void Report(const char* kind, const Tally& tally) {
        std::cout << "[ sweep    ] " << kind << ": " << tally.failed + tally.harmless << " cases, " << tally.failed
                  << " failed cleanly, " << tally.harmless << " harmless\n";
    }

    static lxtest::TempDir* s_pTmp;
    static packtest::Installer s_Parts;
    lxtest::TempDir tmp;
    const std::string installer = tmp / "setup";
    const std::string scratch = tmp / "scratch";
    const std::string log = tmp / "engine.log";
    std::set<std::string> m_TmpBefore;
};

lxtest::TempDir* DamagedPayload::s_pTmp = nullptr;
packtest::Installer DamagedPayload::s_Parts;

// count offsets spread evenly over [begin, end).
std::vector<size_t> Spread(size_t begin, size_t end, int count) {
    std::vector<size_t> offsets;
    if (end <= begin) return offsets;
    for (int i = 0; i < count; ++i) {
        size_t at = begin + (end - begin) * size_t(i) / size_t(count);
        if (offsets.empty() || offsets.back() != at) offsets.push_back(at);
    }
    return offsets;
}

TEST_F(DamagedPayload, BitFlipsInEveryPart) {
    struct Region {
        const char* name;
        size_t begin, end;
        int count;
        bool mayLackSpace;
    };
    // The six regions below cover the payload end to end, from byte 0 up to its size.
    const size_t tableEnd = 8 + TableLength();
    const size_t stream = StreamStart();
    const Region regions[] = {
        {"signature and table length", 0, 8, 8, false},
        {"file table", 8, tableEnd, 6 * SCALE, true},
        {"opaque block", tableEnd, stream, 4 * SCALE, false},
        {"zlib header", stream, stream + 2, 2, false},
        {"member stream", stream + 2, Payload().size() - 4, 20 * SCALE, false},
        {"Adler-32", Payload().size() - 4, Payload().size(), 4, false},
    };
    Tally tally;
    // Runs across all regions, so successive cases flip bits 0 through 7 in turn instead of always
    // the same bit.
    int bit = 0;
    for (const Region& region : regions) {
        for (size_t at : Spread(region.begin, region.end, region.count)) {
            std::string payload = Payload();
            payload[at] = char(payload[at] ^ (1 << (bit++ % 8)));
            const std::string what = std::string(region.name) + ", byte " + std::to_string(at);
            // Rebuild is given only the damaged payload here, unlike the later passes, which pass
            // the undamaged payload's length and CRC.
            Check(packtest::Rebuild(s_Parts, payload), FAILS_OR_HARMLESS, region.mayLackSpace, what, &tally);
            if (HasFatalFailure()) return;
        }
    }
    // Without a matching CRC-32 nothing is even unpacked.
    for (size_t at : Spread(0, Payload().size(), 3 * SCALE)) {
        std::string payload = Payload();
        payload[at] = char(payload[at] ^ 0x10);
        // The length matches, but the CRC is the undamaged payload's, so the record disagrees with
        // the bytes.
        Check(packtest::Rebuild(s_Parts, payload, uint32_t(payload.size()), packtest::Crc32(Payload())), CORRUPTED,
              false, "unmatched CRC, byte " + std::to_string(at), &tally);
        if (HasFatalFailure()) return;
    }
    Report("bit flips", tally);
}

TEST_F(DamagedPayload, Truncations) {
    Tally tally;
    // Cuts at the boundaries: inside the signature, at the table length field, at the table's end,
    // at the stream start and one past it, and one byte short of the end.
    std::vector<size_t> lengths = {1, 4, 7, 8, 9, 8 + size_t(TableLength()), StreamStart(), StreamStart() + 1,
                                   Payload().size() - 1};
    // Plus cuts spread evenly through the member stream.
    for (size_t length : Spread(StreamStart() + 2, Payload().size() - 1, 10 * SCALE)) lengths.push_back(length);
    for (size_t length : lengths) {
        const std::string what = "cut to " + std::to_string(length) + " bytes";
        Check(packtest::Rebuild(s_Parts, Payload().substr(0, length)), FAILS_OR_HARMLESS, false, what, &tally);
        if (HasFatalFailure()) return;
    }
    // Recorded as it was: the payload the record describes is not there.
    for (size_t length : Spread(1, Payload().size(), 2 * SCALE)) {
        const std::string cut = Payload().substr(0, length);
        Check(packtest::Rebuild(s_Parts, cut, uint32_t(Payload().size()), packtest::Crc32(Payload())), CORRUPTED,
              false, "cut to " + std::to_string(length) + " bytes, record unchanged", &tally);
        if (HasFatalFailure()) return;
    }
    // An empty payload, recorded with length 0 and CRC 0.
    Check(packtest::Rebuild(s_Parts, "", 0, 0), CORRUPTED, false, "no payload at all", &tally);
    EXPECT_EQ(tally.harmless, 0) << "a cut payload never installs";
    Report("truncations", tally);
}

TEST_F(DamagedPayload, AppendedBytes) {
    std::string noise;
    // A linear congruential generator with a fixed seed, so the noise is the same on every run.
    // char(x >> 16) keeps bits 16 to 23 of each state.
    for (uint32_t x = 7; noise.size() < 5000; x = x * 1103515245u + 12345u) noise += char(x >> 16);
    // The four tails are: one zero byte, 100 bytes of noise, 5000 bytes of noise, and a copy of
    // the payload's first 300 bytes.
    const std::string garbage[] = {std::string(1, '\0'), noise.substr(0, 100), noise, Payload().substr(0, 300)};
    Tally tally;
    for (const std::string& tail : garbage) {
        const std::string what = std::to_string(tail.size()) + " bytes appended";
        // Counted in the record: they follow the zlib stream and are never read.
        Check(packtest::Rebuild(s_Parts, Payload() + tail), FAILS_OR_HARMLESS, false, what + ", recorded", &tally);
        if (HasFatalFailure()) return;
        // Not counted: the payload the record describes has moved.
        Check(packtest::Rebuild(s_Parts, Payload()) + tail, CORRUPTED, false, what + ", not recorded", &tally);
        if (HasFatalFailure()) return;
    }
    // Each of the four recorded tails must install; the four unrecorded ones count as failed.
    EXPECT_EQ(tally.harmless, 4);
    Report("appended bytes", tally);
}

TEST_F(DamagedPayload, RecordFields) {
    const uint32_t length = uint32_t(Payload().size());
    const uint32_t crc = packtest::Crc32(Payload());
    struct Case {
        const char* what;
        uint32_t length;
        uint32_t crc;
    };
    std::vector<Case> cases = {
        {"length one short", length - 1, crc},
        {"length one more", length + 1, crc},
        {"length beyond the file", length + uint32_t(s_Parts.stub.size()) + 1, crc},
        {"length of the whole file", length + uint32_t(s_Parts.stub.size()), crc},
        {"length 0xFFFFFFFF", 0xFFFFFFFFu, crc},
    };
    // The step is 8 / SCALE + 1 in integer arithmetic. SCALE 1 gives a step of 9, flipping bits 0,
    // 9, 18 and 27. SCALE 2 gives a step of 5, seven cases. Any SCALE of 9 or more gives a step of
    // 1, all 32 bits.
    for (int bit = 0; bit < 32; bit += 8 / SCALE + 1) cases.push_back({"CRC bit flipped", length, crc ^ (1u << bit)});
    Tally tally;
    for (const Case& c : cases) {
        // Every changed record must be refused before anything is unpacked or the engine runs.
        Check(packtest::Rebuild(s_Parts, Payload(), c.length, c.crc), CORRUPTED, false, c.what, &tally);
        if (HasFatalFailure()) return;
    }
    Report("payload record", tally);
}

}  // namespace
