// Byte order conversions between host and network (big-endian) order, and
// the dotted IPv4 address text helpers.
#ifndef LX_PLATFORM_NETBYTE_H
#define LX_PLATFORM_NETBYTE_H

#include <stdint.h>

#include "com/lxresult.h"

class IVKABuffer;

// The conversions work by byte placement, so they are right on hosts of
// either byte order.
uint16_t WToNet(uint16_t w);
uint16_t WToHost(uint16_t w);
uint32_t DwToNet(uint32_t dw);
uint32_t DwToHost(uint32_t dw);
int TestBigEndian();
void SwapWordBytes(uint16_t* words, int32_t count);
void SwapDWordBytes(uint32_t* dwords, int32_t count);

// 1 when the text of the given length looks like a dotted address: exactly
// three dots after the first character, no letters, and a digit at the end.
int32_t IsNumericAddr(const char* text, uint32_t length);
// Sets the buffer to the 16-byte area holding the dotted text of address
// (a host value, its bits 24-31 first) and its terminator.
LXRESULT NetLongToAscii(uint32_t address, IVKABuffer* buffer);
// The dotted text of address in one static area, overwritten by every call.
const char* QVInetNtoa(uint32_t address);
// Parses a dotted address (1 to 4 parts, each decimal, octal with a leading
// 0 or hexadecimal with 0x) into network order; 0xFFFFFFFF on error.
uint32_t QVinet_addr(const char* text);
// n rounded up to a multiple of 4, without wrapping at 65536.
uint32_t FourByteAlign(uint16_t n);

#endif
