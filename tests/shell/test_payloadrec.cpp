// The payload record and finding it in a file.
#include "shell/payloadrec.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/testutil.h"

namespace {

// Builds the record through FillPayloadRecord, so tests see the same bytes the packer writes.
std::string Record(uint32_t length, uint32_t crc) {
    unsigned char record[PAYLOAD_RECORD_SIZE];
    FillPayloadRecord(record, length, crc);
    return std::string(reinterpret_cast<char*>(record), sizeof record);
}

TEST(PayloadRecord, MarkerThenLittleEndianLengthAndCrc) {
    const std::string record = Record(0x01020304, 0xA1B2C3D4);
    // After the marker come the length and the checksum, four bytes each, least significant byte
    // first.
    EXPECT_EQ(record.substr(PAYLOAD_MARKER_SIZE), std::string("\x04\x03\x02\x01\xD4\xC3\xB2\xA1", 8));
    uint32_t length = 0;
    uint32_t crc = 0;
    ASSERT_EQ(ParsePayloadRecord(reinterpret_cast<const unsigned char*>(record.data()), &length, &crc), 1);
    EXPECT_EQ(length, 0x01020304u);
    EXPECT_EQ(crc, 0xA1B2C3D4u);
    std::string damaged = record;
    damaged[3] ^= 1;
    // A single changed bit makes the record unreadable, and parsing returns 0.
    EXPECT_EQ(ParsePayloadRecord(reinterpret_cast<const unsigned char*>(damaged.data()), &length, &crc), 0);
    EXPECT_EQ(GetPayloadLength(), 0u) << "a program that was not packed records no payload";
}

TEST(PayloadRecord, FoundAnywhereInAFileAndCounted) {
    struct Case {
        std::string content;
        uint32_t stopAfter;
        int found;
        uint64_t first;
    };
    // A stop count of 0 counts every record; 1 stops after the first. first is the offset of the
    // first record found.
    const std::string rec = Record(7, 9);
    // Reads are done in 64 KiB pieces: one record straddles the first seam.
    const std::string seam = std::string(65536 - 10, 'x') + rec + "tail";
    const Case cases[] = {
        {"no marker here", 0, 0, 0},
        {rec, 0, 1, 0},
        {seam, 0, 1, 65526},
        {"ab" + rec + "cd" + rec, 0, 2, 2},
        {"ab" + rec + "cd" + rec, 1, 1, 2},
        {rec.substr(0, PAYLOAD_MARKER_SIZE - 1), 0, 0, 0},
    };
    lxtest::TempDir dir;
    for (const Case& c : cases) {
        lxtest::WriteFile(dir / "f", c.content);
        FILE* file = fopen((dir / "f").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        // Preset to a value no case expects; it is checked only when a record was found.
        uint64_t first = 12345;
        EXPECT_EQ(FindPayloadMarker(file, c.stopAfter, &first), c.found) << c.content.size();
        if (c.found) {
            EXPECT_EQ(first, c.first) << c.content.size();
        }
        fclose(file);
    }
}

}  // namespace
