// Byte order conversions between host and network (big-endian) order, and
// the dotted IPv4 address text helpers.
#ifndef LX_PLATFORM_NETBYTE_H
#define LX_PLATFORM_NETBYTE_H

#include <stdint.h>

// The conversions work by byte placement, so they are right on hosts of
// either byte order.
uint16_t WToNet(uint16_t w);
uint16_t WToHost(uint16_t w);
uint32_t DwToNet(uint32_t dw);
uint32_t DwToHost(uint32_t dw);
int TestBigEndian();
void SwapWordBytes(uint16_t* words, int32_t count);
void SwapDWordBytes(uint32_t* dwords, int32_t count);

#endif
