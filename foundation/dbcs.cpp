/*
 * Single-byte forms of the character helpers: stepping moves one byte, searches call strchr,
 * strrchr and strstr directly, and the mode query always reports multibyte mode off.
 */
#include "foundation/dbcs.h"

#include <cstring>

int32_t DBCSEnabled = -1;

int LXIsDBCSEnabled()
{
    // Each query stores 0 in the shared flag, so after the first call it no longer reads -1.
    DBCSEnabled = 0;
    return 0;
}

const char* LXGetNextChar(const char* p)
{
    if (!p)
        return nullptr;
    LXIsDBCSEnabled();
    return p + 1;
}

const char* LXGetPrevChar(const char* /*start*/, const char* p)
{
    if (!p)
        return nullptr;
    LXIsDBCSEnabled();
    // start is not consulted; the step is always one byte back.
    return p - 1;
}

int LXIsEqual(const char* p, char c)
{
    return p && *p == c ? 1 : 0;
}

const char* LXFindChar(const char* text, char c)
{
    LXIsDBCSEnabled();
    return std::strchr(text, c);
}

const char* LXReverseFindChar(const char* text, char c)
{
    LXIsDBCSEnabled();
    return std::strrchr(text, c);
}

const char* LXFindString(const char* text, const char* pattern)
{
    LXIsDBCSEnabled();
    return std::strstr(text, pattern);
}

int LXCompareStrings(const char* a, const char* b, unsigned n)
{
    // Null sorts before any text, and two nulls compare equal.
    if (!a && !b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    return std::strncmp(a, b, n);
}

int LXIsLeadByte(char /*c*/)
{
    LXIsDBCSEnabled();
    return 0;
}

int GetDBCSCodePage()
{
    return 0;
}
