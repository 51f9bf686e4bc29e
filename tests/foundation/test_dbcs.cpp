/*
 * Checks that the DBCS helpers work byte by byte. DBCSEnabled is -1 until something queries it and
 * 0 afterwards, no byte counts as a lead byte, and stepping, searching and comparing treat each
 * byte as one character.
 */
#include "foundation/dbcs.h"

#include <gtest/gtest.h>

namespace {

// Read during static initialisation, before anything queried the mode.
const int32_t gModeAtStart = DBCSEnabled;

TEST(Dbcs, ModeIsUndeterminedUntilQueriedThenOff)
{
    EXPECT_EQ(gModeAtStart, -1);
    EXPECT_EQ(GetDBCSCodePage(), 0);
    // Reset before each helper so that each one is shown to settle the undetermined mode by
    // itself.
    DBCSEnabled = -1;
    LXGetNextChar("x");
    EXPECT_EQ(DBCSEnabled, 0);
    DBCSEnabled = -1;
    LXFindChar("x", 'x');
    EXPECT_EQ(DBCSEnabled, 0);
    DBCSEnabled = -1;
    EXPECT_EQ(LXIsDBCSEnabled(), 0);
    EXPECT_EQ(DBCSEnabled, 0);
}

TEST(Dbcs, SteppingAndSearchingAreSingleByte)
{
    const char* text = "a/b/c";
    EXPECT_EQ(LXGetNextChar(text), text + 1);
    EXPECT_EQ(LXGetPrevChar(text, text + 3), text + 2);
    EXPECT_EQ(LXGetNextChar(nullptr), nullptr);
    EXPECT_EQ(LXGetPrevChar(text, nullptr), nullptr);
    EXPECT_EQ(LXFindChar(text, '/'), text + 1);
    EXPECT_EQ(LXReverseFindChar(text, '/'), text + 3);
    EXPECT_EQ(LXFindChar(text, 'x'), nullptr);
    EXPECT_EQ(LXReverseFindChar(text, 'x'), nullptr);
    // An empty needle matches at the very start.
    EXPECT_EQ(LXFindString(text, ""), text);
    EXPECT_EQ(LXFindString(text, "b/c"), text + 2);
    EXPECT_EQ(LXFindString(text, "c/"), nullptr);
    EXPECT_EQ(LXIsEqual(text, 'a'), 1);
    EXPECT_EQ(LXIsEqual(text, 'b'), 0);
    EXPECT_EQ(LXIsEqual(nullptr, 'a'), 0);
    for (int byte = 0; byte < 256; ++byte)
        EXPECT_EQ(LXIsLeadByte(static_cast<char>(byte)), 0) << byte;
}

TEST(Dbcs, CompareStrings)
{
    // A null string is less than any other and two nulls are equal; only the first n bytes count,
    // so abcd and abce are equal over 3.
    EXPECT_EQ(LXCompareStrings(nullptr, nullptr, 5), 0);
    EXPECT_EQ(LXCompareStrings(nullptr, "a", 5), -1);
    EXPECT_EQ(LXCompareStrings("a", nullptr, 5), 1);
    EXPECT_EQ(LXCompareStrings("abcd", "abce", 3), 0);
    EXPECT_LT(LXCompareStrings("abcd", "abce", 4), 0);
    EXPECT_GT(LXCompareStrings("b", "a", 1), 0);
}

}  // namespace
