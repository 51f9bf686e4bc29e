// Character stepping and searching. The layer is built for double-byte
// character sets, where one character may take two bytes; on this platform
// the multibyte mode is always off, so every character is one byte and each
// helper is the matching single-byte C library operation.
#ifndef LX_FOUNDATION_DBCS_H
#define LX_FOUNDATION_DBCS_H

#include <cstdint>

// -1 until the mode is first queried, 0 afterwards.
extern int32_t DBCSEnabled;

int LXIsDBCSEnabled();
const char* LXGetNextChar(const char* p);
// start (the beginning of the text) is only needed in multibyte mode.
const char* LXGetPrevChar(const char* start, const char* p);
int LXIsEqual(const char* p, char c);
const char* LXFindChar(const char* text, char c);
const char* LXReverseFindChar(const char* text, char c);
const char* LXFindString(const char* text, const char* pattern);
int LXCompareStrings(const char* a, const char* b, unsigned n);
int LXIsLeadByte(char c);
int GetDBCSCodePage();

#endif
