/*
 * Checks the byte-order helpers and the IPv4 address routines: host and network order conversions,
 * in-place word swaps, parsing dotted text with QVinet_addr, formatting with QVInetNtoa and
 * NetLongToAscii, the dotted-address check and four-byte alignment. BytesOf and FromBytes let each
 * assertion name the exact bytes in memory, so the expectations hold on hosts of either byte
 * order. Address parsing is driven by a table of text and expected bytes, where an empty byte list
 * stands for text the parser must refuse.
 */
#include "platform/netbyte.h"

#include <string.h>

#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "com/lxbuffer.h"

namespace {

// Copies the object representation of value, so the vector shows the bytes in the order the host
// stores them; for a uint32_t holding 1, the first byte is 0 only on a big-endian host.
template <typename T>
std::vector<uint8_t> BytesOf(T value) {
    std::vector<uint8_t> bytes(sizeof value);
    memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Inverse of BytesOf; bytes must hold at least sizeof(T) entries, because memcpy reads that many.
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
    // TestBigEndian must report 1 exactly when the most significant byte of 1 is stored first,
    // which is when byte 0 is zero.
    EXPECT_EQ(TestBigEndian(), BytesOf(one)[0] == 0 ? 1 : 0);
}

TEST(ByteOrder, SwapsReverseBytesOfTheCountedElementsOnly) {
    uint16_t words[3] = {0x0102, 0x0304, 0x0506};
    SwapWordBytes(words, 2);
    EXPECT_EQ(words[0], 0x0201);
    EXPECT_EQ(words[1], 0x0403);
    EXPECT_EQ(words[2], 0x0506);
    // Counts of zero and below leave the array untouched, as the unchanged first word confirms.
    SwapWordBytes(words, 0);
    SwapWordBytes(words, -1);
    EXPECT_EQ(words[0], 0x0201);

    uint32_t dwords[2] = {0x01020304u, 0xA0B0C0D0u};
    SwapDWordBytes(dwords, 1);
    EXPECT_EQ(dwords[0], 0x04030201u);
    EXPECT_EQ(dwords[1], 0xA0B0C0D0u);
}

}  // namespace

namespace {

struct AddrCase {
    const char* text;
    std::vector<uint8_t> bytes;  // empty: the text is malformed
};

class AddressParse : public testing::TestWithParam<AddrCase> {};

TEST_P(AddressParse, BytesInMemoryAreThePartsInTextOrder) {
    const AddrCase& c = GetParam();
    const uint32_t value = QVinet_addr(c.text);
    if (c.bytes.empty())
        EXPECT_EQ(value, 0xFFFFFFFFu) << '"' << c.text << '"';
    else
        EXPECT_EQ(BytesOf(value), c.bytes) << '"' << c.text << '"';
}

// With fewer than four parts, the last part fills all the remaining low bytes: "1.2.65535" puts
// 65535 into the last two bytes and "1.16777215" into the last three, and one more overflows. A
// leading 0 means octal and 0x or 0X means hex; text may go on after white space but not after any
// other character.
const AddrCase kAddrCases[] = {
    {"127.0.0.1", {0x7F, 0, 0, 1}},
    {"0x7f.1", {0x7F, 0, 0, 1}},
    {"010.0.0.1", {8, 0, 0, 1}},
    {"10.1", {10, 0, 0, 1}},
    {"1.2.3.4 and more", {1, 2, 3, 4}},
    {"1.2.3.4\t", {1, 2, 3, 4}},
    {"1.2.3.4\n", {1, 2, 3, 4}},
    {"1.2.3", {1, 2, 0, 3}},
    {"1.2.65535", {1, 2, 0xFF, 0xFF}},
    {"1.16777215", {1, 0xFF, 0xFF, 0xFF}},
    {"3232235777", {192, 168, 1, 1}},
    {"0xC0A80101", {192, 168, 1, 1}},
    {"0x", {0, 0, 0, 0}},
    {"0X10.0.0.0xFf", {16, 0, 0, 255}},
    {"09.0.0.1", {9, 0, 0, 1}},  // 8 and 9 count in octal parts, weighted by 8
    {"0", {0, 0, 0, 0}},
    {"255.255.255.255", {0xFF, 0xFF, 0xFF, 0xFF}},
    {"", {}},
    {"a.b.c.d", {}},
    {"1.2.3.4.5", {}},
    {"1.2.3.256", {}},
    {"1.2.3.4x", {}},
    {"1..2", {}},
    {"1.2.3.", {}},
    {".1.2.3", {}},
    {" 1.2.3.4", {}},
    {"1.2.65536", {}},
    {"1.16777216", {}},
    {"0x1g", {}},
    {"1.2.3.4\xa0", {}},  // bytes above 0x7F are not white space
};

INSTANTIATE_TEST_SUITE_P(Table, AddressParse, testing::ValuesIn(kAddrCases));

TEST(AddressText, ParserStopsAtTheTerminator) {
    // The texts end exactly at the end of an allocation, so a read past the
    // terminator shows up under the address sanitizer.
    for (const char* text : {"1", "0", "0x", "1.", "1.2.3.4", "0x7f."}) {
        std::unique_ptr<char[]> exact(new char[strlen(text) + 1]);
        memcpy(exact.get(), text, strlen(text) + 1);
        QVinet_addr(exact.get());
    }
    // A null text is refused with the same value as malformed text.
    EXPECT_EQ(QVinet_addr(nullptr), 0xFFFFFFFFu);
}

TEST(AddressText, NtoaWritesDottedTextIntoOneStaticArea) {
    const char* first = QVInetNtoa(0x7F000001u);
    EXPECT_STREQ(first, "127.0.0.1");
    const char* second = QVInetNtoa(0);
    EXPECT_STREQ(second, "0.0.0.0");
    // Both calls return the same pointer, so a caller must copy the text before the next call
    // overwrites it.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(QVInetNtoa(0xFFFFFFFFu), "255.255.255.255");
}

TEST(AddressText, NetLongToAsciiSetsTheWholeSixteenByteArea) {
    CLXBuffer* buffer = new CLXBuffer;
    buffer->AddRef();
    for (const auto& c : {std::make_pair(0xC0A80001u, std::string("192.168.0.1")),
                          std::make_pair(0xFFFFFFFFu, std::string("255.255.255.255"))}) {
        ASSERT_EQ(NetLongToAscii(c.first, buffer), LXR_OK);
        unsigned char* data = nullptr;
        uint32_t length = 0;
        buffer->Get(data, length);
        // The length is 16 whatever the text length, and the bytes after the text are zero, so the
        // data also reads as a C string.
        ASSERT_EQ(length, 16u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data)), c.second);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 16),
                  c.second + std::string(16 - c.second.size(), '\0'));
    }
    buffer->Release();
    EXPECT_EQ(NetLongToAscii(1, nullptr), LXR_NULL_POINTER);
}

TEST(AddressText, IsNumericAddr) {
    struct {
        const char* text;
        int expected;
    } cases[] = {
        {"10.0.0.1", 1}, {"10.0.1", 0}, {"host.a.b.c", 0}, {"1.2.3.4.", 0},
        {"1.2.3.4.5", 0}, {"1.2.c.4", 0}, {"1-2.3.4.5", 1}, {"", 0},
        {"x1.2.3.4", 1},  // the first character is not examined
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNumericAddr(c.text, static_cast<uint32_t>(strlen(c.text))), c.expected)
            << c.text;
    EXPECT_EQ(IsNumericAddr(nullptr, 4), 0);
    // Only length characters count: "10.0.0.1" cut to "10.0.0." ends in a dot.
    EXPECT_EQ(IsNumericAddr("10.0.0.1", 7), 0);
}

TEST(AddressText, FourByteAlignRoundsUpWithoutWrapping) {
    // The result is 32 bits wide, so 65533 and 65535 round up to 65536 instead of wrapping to 0 as
    // a uint16_t would.
    const std::pair<uint16_t, uint32_t> cases[] = {
        {0, 0}, {1, 4}, {3, 4}, {4, 4}, {5, 8}, {65533, 65536}, {65535, 65536}};
    for (const auto& c : cases) EXPECT_EQ(FourByteAlign(c.first), c.second) << c.first;
}

}  // namespace
