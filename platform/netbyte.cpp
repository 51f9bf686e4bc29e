/*
 * Converts 16- and 32-bit values between host and network order by explicit byte placement and
 * swaps bytes in arrays. It also formats and parses dotted IPv4 text with its own C-locale
 * character tests. The parser accepts one to four parts, and the last part fills all the remaining
 * low bits.
 */
#include "platform/netbyte.h"

#include <stdio.h>
#include <string.h>

#include "com/interfaces.h"

namespace {

const uint32_t ADDR_NONE = 0xFFFFFFFFu;
const size_t ADDR_TEXT_LEN = 16;

// Character classes of the C locale, whatever locale the process has set.
bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool IsAlpha(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Value of a hexadecimal digit, or -1.
int HexValue(unsigned char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Network order places the most significant byte first, for any width.
template <typename T>
T ToNetOrder(T value) {
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<uint8_t>(value >> 8 * (sizeof bytes - 1 - i));
    T out;
    memcpy(&out, bytes, sizeof out);
    return out;
}

template <typename T>
T FromNetOrder(T value) {
    uint8_t bytes[sizeof(T)];
    memcpy(bytes, &value, sizeof bytes);
    T out = 0;
    for (uint8_t byte : bytes)
        out = static_cast<T>(out << 8 | byte);
    return out;
}

// Writes the dotted text and zeroes the rest of the area.
void FormatAddress(uint32_t address, char (&area)[ADDR_TEXT_LEN]) {
    memset(area, 0, sizeof area);
    snprintf(area, sizeof area, "%u.%u.%u.%u", address >> 24, address >> 16 & 0xFF,
             address >> 8 & 0xFF, address & 0xFF);
}

// Reads one part starting at a digit; leaves p on the first character
// after it. Octal parts take 8 and 9 too, weighted by 8.
uint32_t ParsePart(const unsigned char*& p) {
    uint32_t value = 0;
    if (*p != '0') {
        for (; IsDigit(*p); ++p) value = value * 10 + (*p - '0');
        return value;
    }
    ++p;
    if (*p == 'x' || *p == 'X') {
        ++p;
        for (int digit; (digit = HexValue(*p)) >= 0; ++p) value = value * 16 + digit;
        return value;
    }
    // A lone "0" ends here with value 0, and "010" gives 8.
    for (; IsDigit(*p); ++p) value = value * 8 + (*p - '0');
    return value;
}

}  // namespace

uint16_t WToNet(uint16_t w) {
    return ToNetOrder(w);
}

uint16_t WToHost(uint16_t w) {
    return FromNetOrder(w);
}

uint32_t DwToNet(uint32_t dw) {
    return ToNetOrder(dw);
}

uint32_t DwToHost(uint32_t dw) {
    return FromNetOrder(dw);
}

int TestBigEndian() {
    const uint32_t probe = 255;
    uint8_t first;
    memcpy(&first, &probe, 1);
    // 255 is 0x000000FF, so the first byte in memory is 0 only on a big-endian host.
    return first == 0 ? 1 : 0;
}

void SwapWordBytes(uint16_t* words, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        words[i] = static_cast<uint16_t>(words[i] << 8 | words[i] >> 8);
}

void SwapDWordBytes(uint32_t* dwords, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t v = dwords[i];
        // For example, 0x11223344 becomes 0x44332211.
        dwords[i] = v << 24 | (v & 0xFF00u) << 8 | (v >> 8 & 0xFF00u) | v >> 24;
    }
}

int32_t IsNumericAddr(const char* text, uint32_t length) {
    if (!text || length == 0) return 0;
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
    int32_t result = IsDigit(t[length - 1]) ? 1 : 0;
    int dots = 0;
    for (uint32_t i = length - 1; i > 0; --i) {
        if (t[i] == '.') ++dots;
        else if (IsAlpha(t[i])) result = 0;
    }
    return dots == 3 ? result : 0;
}

LXRESULT NetLongToAscii(uint32_t address, IVKABuffer* buffer) {
    if (!buffer) return LXR_NULL_POINTER;
    char area[ADDR_TEXT_LEN];
    FormatAddress(address, area);
    return buffer->Set(reinterpret_cast<const unsigned char*>(area), ADDR_TEXT_LEN);
}

const char* QVInetNtoa(uint32_t address) {
    static char area[ADDR_TEXT_LEN];
    FormatAddress(address, area);
    return area;
}

uint32_t QVinet_addr(const char* text) {
    if (!text) return ADDR_NONE;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    uint32_t parts[4];
    int count = 0;
    for (;;) {
        if (!IsDigit(*p)) return ADDR_NONE;
        parts[count++] = ParsePart(p);
        if (*p != '.') break;
        // A dot after the fourth part is an error.
        if (count == 4) return ADDR_NONE;
        ++p;
    }
    if (*p != '\0' && !IsSpace(*p)) return ADDR_NONE;

    uint32_t value = parts[0];
    switch (count) {
    case 2:
        if (parts[1] > 0xFFFFFFu) return ADDR_NONE;
        // In the shorter forms the last part fills the remaining low bits, so "10.1" gives
        // 0x0A000001 and "10.1.2" gives 0x0A010002.
        value = parts[0] << 24 | parts[1];
        break;
    case 3:
        if (parts[2] > 0xFFFFu) return ADDR_NONE;
        value = parts[0] << 24 | parts[1] << 16 | parts[2];
        break;
    case 4:
        if (parts[3] > 0xFFu) return ADDR_NONE;
        value = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
        break;
    }
    return DwToNet(value);
}

uint32_t FourByteAlign(uint16_t n) {
    // Adding 3 in 32 bits keeps 65535 from wrapping: it becomes 65538, which is masked down to
    // 65536.
    return (static_cast<uint32_t>(n) + 3) & ~3u;
}
