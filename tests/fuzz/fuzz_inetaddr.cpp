// QVinet_addr and IsNumericAddr over arbitrary text, against a model that
// splits the address at its dots first and then reads each part whole.
// Broken promises: the parser and the model disagree; text appended after
// white space changes the result; the dotted text of an address does not
// parse back to it or is not recognised as numeric.
#include <string.h>

#include <string>
#include <vector>

#include "platform/netbyte.h"
#include "tests/fuzz/fuzzentry.h"

namespace {

const uint32_t ADDR_NONE = 0xFFFFFFFFu;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Every base takes the decimal digits, so an octal part takes 8 and 9.
int DigitValue(char c, int base) {
    int value = -1;
    if (IsDigit(c)) value = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value;
}

// One part, wholly digits of its base; false when anything else is in it.
bool ReadPart(const std::string& part, uint32_t* value) {
    if (part.empty() || !IsDigit(part[0])) return false;
    int base = 10;
    size_t from = 0;
    if (part[0] == '0') {
        base = part.size() > 1 && (part[1] == 'x' || part[1] == 'X') ? 16 : 8;
        from = base == 16 ? 2 : 1;
    }
    *value = 0;
    for (size_t i = from; i < part.size(); ++i) {
        const int digit = DigitValue(part[i], base);
        if (digit < 0) return false;
        *value = *value * uint32_t(base) + uint32_t(digit);
    }
    return true;
}

// The address in network order, as bytes in memory.
uint32_t ModelAddr(const char* text) {
    const std::string address(text, strcspn(text, " \t\n\v\f\r"));
    std::vector<uint32_t> parts;
    for (size_t start = 0;;) {
        const size_t dot = address.find('.', start);
        uint32_t value = 0;
        if (!ReadPart(address.substr(start, dot == std::string::npos ? std::string::npos : dot - start), &value))
            return ADDR_NONE;
        parts.push_back(value);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    static const uint32_t lastLimit[] = {0, 0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
    if (parts.size() > 4 || parts.back() > lastLimit[parts.size()]) return ADDR_NONE;
    uint32_t host = parts.back();
    for (size_t i = 0; i + 1 < parts.size(); ++i) host |= parts[i] << (24 - 8 * i);
    uint8_t bytes[4] = {uint8_t(host >> 24), uint8_t(host >> 16), uint8_t(host >> 8), uint8_t(host)};
    uint32_t network;
    memcpy(&network, bytes, 4);
    return network;
}

int32_t ModelNumeric(const char* text, uint32_t length) {
    if (length == 0) return 0;
    int dots = 0;
    bool letters = false;
    for (uint32_t i = 1; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        dots += c == '.';
        letters = letters || (c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'));
    }
    return dots == 3 && !letters && IsDigit(text[length - 1]) ? 1 : 0;
}

}  // namespace

int FuzzInetAddr(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const char* text = input.c_str();
    const uint32_t parsed = QVinet_addr(text);
    FUZZ_CHECK(parsed == ModelAddr(text));
    FUZZ_CHECK(QVinet_addr((std::string(text) + " .x").c_str()) == parsed);
    FUZZ_CHECK(IsNumericAddr(input.data(), uint32_t(size)) == ModelNumeric(input.data(), uint32_t(size)));

    if (size >= 4) {
        uint32_t address = 0;
        for (int i = 0; i < 4; ++i) address = address << 8 | data[i];
        const std::string dotted = QVInetNtoa(address);
        FUZZ_CHECK(dotted.size() <= 15);
        FUZZ_CHECK(QVinet_addr(dotted.c_str()) == DwToNet(address));
        FUZZ_CHECK(IsNumericAddr(dotted.c_str(), uint32_t(dotted.size())) == 1);
    }
    return 0;
}
