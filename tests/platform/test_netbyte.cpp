#include "platform/netbyte.h"

#include <string.h>

#include <vector>

#include <gtest/gtest.h>

namespace {

template <typename T>
std::vector<uint8_t> BytesOf(T value) {
    std::vector<uint8_t> bytes(sizeof value);
    memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

template <typename T>
T FromBytes(std::vector<uint8_t> bytes) {
    T value;
    memcpy(&value, bytes.data(), sizeof value);
    return value;
}

TEST(ByteOrder, ConversionsPlaceBytesMostSignificantFirst) {
    EXPECT_EQ(BytesOf(DwToNet(0x01020304u)), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(DwToHost(FromBytes<uint32_t>({1, 2, 3, 4})), 0x01020304u);
    EXPECT_EQ(BytesOf(WToNet(0x0102)), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(WToHost(FromBytes<uint16_t>({1, 2})), 0x0102);
    EXPECT_EQ(DwToHost(DwToNet(0xFEDCBA98u)), 0xFEDCBA98u);
    EXPECT_EQ(WToHost(WToNet(0xBEEF)), 0xBEEF);
}

TEST(ByteOrder, TestBigEndianMatchesHost) {
    const uint32_t one = 1;
    EXPECT_EQ(TestBigEndian(), BytesOf(one)[0] == 0 ? 1 : 0);
}

TEST(ByteOrder, SwapsReverseBytesOfTheCountedElementsOnly) {
    uint16_t words[3] = {0x0102, 0x0304, 0x0506};
    SwapWordBytes(words, 2);
    EXPECT_EQ(words[0], 0x0201);
    EXPECT_EQ(words[1], 0x0403);
    EXPECT_EQ(words[2], 0x0506);
    SwapWordBytes(words, 0);
    SwapWordBytes(words, -1);
    EXPECT_EQ(words[0], 0x0201);

    uint32_t dwords[2] = {0x01020304u, 0xA0B0C0D0u};
    SwapDWordBytes(dwords, 1);
    EXPECT_EQ(dwords[0], 0x04030201u);
    EXPECT_EQ(dwords[1], 0xA0B0C0D0u);
}

}  // namespace
