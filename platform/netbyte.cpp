#include "platform/netbyte.h"

#include <string.h>

uint16_t WToNet(uint16_t w) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
    uint16_t out;
    memcpy(&out, bytes, sizeof out);
    return out;
}

uint16_t WToHost(uint16_t w) {
    uint8_t bytes[2];
    memcpy(bytes, &w, sizeof bytes);
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

uint32_t DwToNet(uint32_t dw) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(dw >> 24), static_cast<uint8_t>(dw >> 16),
                              static_cast<uint8_t>(dw >> 8), static_cast<uint8_t>(dw)};
    uint32_t out;
    memcpy(&out, bytes, sizeof out);
    return out;
}

uint32_t DwToHost(uint32_t dw) {
    uint8_t bytes[4];
    memcpy(bytes, &dw, sizeof bytes);
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

int TestBigEndian() {
    const uint32_t probe = 255;
    uint8_t first;
    memcpy(&first, &probe, 1);
    return first == 0 ? 1 : 0;
}

void SwapWordBytes(uint16_t* words, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        words[i] = static_cast<uint16_t>(words[i] << 8 | words[i] >> 8);
}

void SwapDWordBytes(uint32_t* dwords, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t v = dwords[i];
        dwords[i] = v << 24 | (v & 0xFF00u) << 8 | (v >> 8 & 0xFF00u) | v >> 24;
    }
}
