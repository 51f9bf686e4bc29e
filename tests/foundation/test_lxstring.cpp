/*
 * Tests for CLXString, a reference-counted string in which every empty value points at one static
 * block. They check each string through its block header (length, capacity and reference count) as
 * well as through its text. The helpers at the top read those fields through GetData and compare
 * the character pointer with afxPchNil. Each test then builds strings, copies or changes them, and
 * checks text, sharing and capacity. Tests on empty strings end by confirming that the static
 * block still holds its starting header and zero bytes.
 */
#include "foundation/lxstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Capacity of the block the string points at; for the shared empty block this reads 0.
int Capacity(const CLXString& s)
{
    return s.GetData()->nCapacity;
}

// Number of strings sharing the block; a fresh private block reads 1 and each copy adds one, which
// is why the copy-on-write test expects 2.
int RefCount(const CLXString& s)
{
    return s.GetData()->nRefCount;
}

// Compares pointers, not text: a private block holding "" fails this even though its text equals
// "".
bool IsSharedEmpty(const CLXString& s)
{
    return static_cast<const char*>(s) == afxPchNil;
}

// The shared empty block must never be written, counted or freed.
void ExpectEmptyBlockIntact()
{
    // The count must keep its exact starting value, so any increment or decrement made by copying
    // or releasing an empty string fails here.
    EXPECT_EQ(rgInitData.header.nRefCount, -2000000000);
    EXPECT_EQ(rgInitData.header.nLength, 0);
    EXPECT_EQ(rgInitData.header.nCapacity, 0);
    EXPECT_EQ(std::memcmp(rgInitData.chars, "\0\0\0\0", 4), 0);
}

TEST(LXStringEmpty, AllEmptyFormsShareTheStaticBlock)
{
    CLXString byDefault;
    CLXString fromEmptyText("");
    CLXString fromNull(static_cast<const char*>(nullptr));
    // The copy taken next keeps "x" alive, so the null assignment only drops one reference and
    // leaves shared with a count of 1.
    CLXString assignedNull("x");
    CLXString shared(assignedNull);
    assignedNull = static_cast<const char*>(nullptr);  // shared block: lets go of it
    for (const CLXString* s : {&byDefault, &fromEmptyText, &fromNull, &assignedNull}) {
        EXPECT_EQ(s->GetLength(), 0);
        EXPECT_STREQ(*s, "");
        EXPECT_TRUE(IsSharedEmpty(*s));
        CLXString copy(*s);
        EXPECT_TRUE(IsSharedEmpty(copy));
    }
    EXPECT_STREQ(shared, "x");
    EXPECT_EQ(RefCount(shared), 1);
    // afxDataNil and AfxGetEmptyString reach the same static header and characters, and
    // LXEmptyString points at them as well.
    EXPECT_EQ(afxDataNil, &rgInitData.header);
    EXPECT_EQ(AfxGetEmptyString(), afxPchNil);
    EXPECT_TRUE(IsSharedEmpty(LXEmptyString));
    ExpectEmptyBlockIntact();
}

TEST(LXStringEmpty, OperationsOnEmptyStringsLeaveTheStaticBlockAlone)
{
    // Each operation gets its own fresh default string; calls that hand out or resize a buffer, or
    // that search and replace, must leave the static block unwritten.
    std::vector<std::function<void(CLXString&)>> ops = {
        [](CLXString& s) { s.ReleaseBuffer(0); },
        [](CLXString& s) { s.ReleaseBuffer(-1); },
        [](CLXString& s) { s.ReleaseBuffer(5); },
        [](CLXString& s) { s.GetBufferSetLength(0); },
        [](CLXString& s) { s.GetBuffer(0); },
        [](CLXString& s) { s.TrimLeft(); s.TrimRight(); },
        [](CLXString& s) { s.MakeUpper(); s.MakeLower(); },
        [](CLXString& s) { s.FreeExtra(); },
        [](CLXString& s) { s = ""; s = CLXString(); s += ""; },
        [](CLXString& s) { s.FindAndReplace("a", "b", 1); },
        [](CLXString& s) { s.NthField(',', 2); s.NthField(',', 3); },
        [](CLXString& s) { s.Empty(); },
    };
    for (auto& op : ops) {
        CLXString s;
        op(s);
        EXPECT_EQ(s.GetLength(), 0);
        ExpectEmptyBlockIntact();
    }
}

TEST(LXStringGrowth, CapacityFollowsTheGrowthRule)
{
    // The expected capacities are twice the length with a floor of 32 up to 2047 (17 gives 34, 100
    // gives 200), but 2048 gets 2064, only 16 more; the constructor, += and operator+ all give the
    // same values.
    struct Case {
        int length;
        int capacity;
    } cases[] = {{1, 32}, {3, 32}, {16, 32}, {17, 34}, {100, 200}, {2047, 4094}, {2048, 2064}};
    for (const Case& c : cases) {
        std::string text(static_cast<size_t>(c.length), 'x');
        CLXString built(text.c_str());
        EXPECT_EQ(Capacity(built), c.capacity) << c.length;
        EXPECT_EQ(built.GetLength(), c.length);

        CLXString appended;
        appended += text.c_str();
        EXPECT_EQ(Capacity(appended), c.capacity) << c.length;
        EXPECT_EQ(Capacity(CLXString("") + text.c_str()), c.capacity) << c.length;
    }
}

TEST(LXStringGrowth, ExactAllocationsAndInPlaceAppends)
{
    // The counted constructors allocate exactly the count, with no rounding up to 32.
    EXPECT_EQ(Capacity(CLXString('x', 5)), 5);
    EXPECT_EQ(Capacity(CLXString("abcdef", 4)), 4);

    CLXString s("abc");  // capacity 32
    const char* block = s;
    s += "defghijklmnopqrstuvwxyz012345";  // 32 characters: still fits
    EXPECT_EQ(static_cast<const char*>(s), block);
    EXPECT_EQ(s.GetLength(), 32);
    s += "!";  // 33 characters: regrown by the rule
    // 66 is twice the new length of 33.
    EXPECT_EQ(Capacity(s), 66);
    EXPECT_STREQ(s, "abcdefghijklmnopqrstuvwxyz012345!");
}

TEST(LXStringConstruct, CountedConstructors)
{
    CLXString filled('z', 3);
    EXPECT_STREQ(filled, "zzz");
    // A zero or negative count yields the shared empty block, not a private block of length zero.
    EXPECT_TRUE(IsSharedEmpty(CLXString('z', 0)));
    EXPECT_TRUE(IsSharedEmpty(CLXString('z', -4)));

    // The counted form copies embedded NUL bytes and still adds a terminator after them, so the
    // 4-byte memcmp covers the final '\0'.
    CLXString withZero("a\0b", 3);
    EXPECT_EQ(withZero.GetLength(), 3);
    EXPECT_EQ(std::memcmp(static_cast<const char*>(withZero), "a\0b", 4), 0);
    EXPECT_TRUE(IsSharedEmpty(CLXString("abc", 0)));
    EXPECT_TRUE(IsSharedEmpty(CLXString("abc", -1)));
}

TEST(LXStringCopyOnWrite, ChangingOneCopyLeavesTheOtherAlone)
{
    // Each change is tried on both sides of a sharing pair, so every mutator must detach before it
    // writes; even ReleaseBuffer(2), FreeExtra and SetMinBufSize count as writes here.
    std::vector<std::pair<const char*, std::function<void(CLXString&)>>> changes = {
        {"append", [](CLXString& s) { s += "!"; }},
        {"append char", [](CLXString& s) { s += '!'; }},
        {"upper", [](CLXString& s) { s.MakeUpper(); }},
        {"lower", [](CLXString& s) { s.MakeLower(); }},
        {"trim left", [](CLXString& s) { s.TrimLeft(); }},
        {"trim right", [](CLXString& s) { s.TrimRight(); }},
        {"center", [](CLXString& s) { s.Center(40); }},
        {"replace", [](CLXString& s) { s.FindAndReplace("b", "X", 1); }},
        {"format", [](CLXString& s) { s.Format("%d", 7); }},
        {"assign text", [](CLXString& s) { s = "other"; }},
        {"assign empty", [](CLXString& s) { s = ""; }},
        {"buffer", [](CLXString& s) { s.GetBuffer(4)[1] = 'Q'; s.ReleaseBuffer(); }},
        {"release buffer", [](CLXString& s) { s.ReleaseBuffer(2); }},
        {"set length", [](CLXString& s) { s.GetBufferSetLength(1); }},
        {"free extra", [](CLXString& s) { s.FreeExtra(); }},
        {"min size", [](CLXString& s) { s.SetMinBufSize(200); }},
    };
    for (auto& change : changes) {
        CLXString original("  aBc  ");
        CLXString copy;
        copy = original;
        // Assigning a CLXString shares its block instead of copying characters, so both strings
        // point at the same text and the count is 2.
        EXPECT_EQ(static_cast<const char*>(copy), static_cast<const char*>(original));
        EXPECT_EQ(RefCount(original), 2);
        change.second(copy);
        EXPECT_STREQ(original, "  aBc  ") << change.first;
        EXPECT_EQ(original.GetLength(), 7) << change.first;

        // And the other way round: the copy keeps the old text.
        CLXString second(original);
        change.second(original);
        EXPECT_STREQ(second, "  aBc  ") << change.first;
    }
}

TEST(LXStringAssign, SelfAppendAndSelfAssign)
{
    CLXString s("abc");
    // Appending a string to itself must read the source before the block is regrown: "abc" becomes
    // "abcabc".
    s += s;
    EXPECT_STREQ(s, "abcabc");

    CLXString shared(s);
    s += s;  // shared block: copied before it is released
    EXPECT_STREQ(s, "abcabcabcabc");
    EXPECT_STREQ(shared, "abcabc");

    const char* block = s;
    CLXString& alias = s;
    s = alias;
    // Self-assignment, whether direct or through a sharing copy, keeps the same block and count.
    EXPECT_EQ(static_cast<const char*>(s), block);
    CLXString same(s);
    s = same;
    EXPECT_EQ(RefCount(s), 2);
    EXPECT_STREQ(s, "abcabcabcabc");

    // A pointer into the string's own block must have its text copied out before the block is
    // released or overwritten; here the block is shared with same, and for p below it is private.
    s = static_cast<const char*>(s) + 3;  // text inside its own shared block
    EXPECT_STREQ(s, "abcabcabc");
    CLXString p("abcdef");
    p = static_cast<const char*>(p) + 2;
    EXPECT_STREQ(p, "cdef");
}

TEST(LXStringAssign, EmptyIntoPrivateKeepsCapacityIntoSharedLetsGo)
{
    CLXString priv;
    // GetBuffer(100) gives a private block of capacity 100, and the later short assignment fits in
    // it, so the block is kept.
    priv.GetBuffer(100);
    priv.ReleaseBuffer(0);
    priv = "some text";
    ASSERT_EQ(Capacity(priv), 100);
    // An empty value assigned to a private block keeps that block and its capacity and only sets
    // the length to 0, whereas a shared block is let go in favour of the static one.
    priv = CLXString();
    EXPECT_EQ(Capacity(priv), 100);
    EXPECT_EQ(priv.GetLength(), 0);
    EXPECT_STREQ(priv, "");

    CLXString a("text");
    CLXString b(a);
    b = CLXString();
    EXPECT_TRUE(IsSharedEmpty(b));
    EXPECT_EQ(RefCount(a), 1);
}

TEST(LXStringConcat, OperatorPlusForms)
{
    CLXString ab("ab");
    EXPECT_STREQ(ab + CLXString("cd"), "abcd");
    EXPECT_STREQ(ab + "cd", "abcd");
    EXPECT_STREQ("cd" + ab, "cdab");
    EXPECT_STREQ(ab + 'c', "abc");
    EXPECT_STREQ('c' + ab, "cab");
    // A null pointer on the right counts as empty text, and empty plus empty stays on the shared
    // block.
    EXPECT_STREQ(ab + static_cast<const char*>(nullptr), "ab");
    EXPECT_TRUE(IsSharedEmpty(CLXString() + ""));
    EXPECT_STREQ(ab, "ab");
}

TEST(LXStringConcat, AppendHelpers)
{
    struct Case {
        uint32_t value;
        const char* text;
    } cases[] = {{42, "42"}, {0, "0"}, {4294967295u, "-1"}, {2147483648u, "-2147483648"},
                 {2147483647u, "2147483647"}};
    for (const Case& c : cases) {
        CLXString s("n=");
        s.AppendULONG(c.value);
        EXPECT_EQ(std::string(s), std::string("n=") + c.text);
    }
    CLXString line("x");
    line.AppendEndOfLine();
    // AppendEndOfLine adds a single line feed with no carriage return.
    EXPECT_STREQ(line, "x\n");
}

TEST(LXStringExtract, MidLeftRightClampCounts)
{
    CLXString s("abcdef");
    // Starts and counts are clamped. A negative start counts as 0, so Mid(-3, 2) gives "ab". A
    // start past the end, or a count of 0 or less, gives "". A very large count stops at the end
    // of the text.
    struct Case {
        CLXString result;
        const char* expected;
    } cases[] = {
        {s.Mid(2, 100), "cdef"}, {s.Mid(10, 2), ""},    {s.Mid(2), "cdef"},
        {s.Mid(6), ""},          {s.Mid(0, 0), ""},     {s.Mid(-3, 2), "ab"},
        {s.Mid(2, -1), ""},      {s.Mid(-5), "abcdef"}, {s.Mid(2, 2147483647), "cdef"},
        {s.Left(100), "abcdef"}, {s.Left(2), "ab"},     {s.Left(-1), ""},
        {s.Right(2), "ef"},      {s.Right(100), "abcdef"}, {s.Right(-2), ""},
        {s.SpanIncluding("cba"), "abc"}, {s.SpanIncluding("x"), ""},
        {s.SpanExcluding("dx"), "abc"},  {s.SpanExcluding("q"), "abcdef"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.result, c.expected);
    // A substring is built into a new block by the growth rule, so three characters get capacity
    // 32.
    EXPECT_EQ(Capacity(s.Mid(1, 3)), 32);
    EXPECT_STREQ(s, "abcdef");
}

TEST(LXStringFields, NthFieldInAndOutOfOrder)
{
    CLXString s("a,,c");
    // Fields are numbered from 1, and field 0 reads as field 1; a field past the last one gives
    // "", as does the empty field between two commas.
    EXPECT_STREQ(s.NthField(',', 1), "a");
    EXPECT_STREQ(s.NthField(',', 2), "");
    EXPECT_STREQ(s.NthField(',', 3), "c");
    EXPECT_STREQ(s.NthField(',', 4), "");
    EXPECT_STREQ(s.NthField(',', 0), "a");
    // The count is the number of separators plus one: "a,,c" has two commas and three fields.
    EXPECT_EQ(s.CountFields(','), 3);

    // Every reading order gives what a fresh string gives for that field.
    const char* texts[] = {"a,,c", ",b,", "one", "", ",,", "x,y,z,", "ab,cd,ef"};
    // The orders go backward and skip fields, so any position NthField keeps between calls on one
    // string must give what a first call gives.
    const std::vector<std::vector<uint32_t>> orders = {
        {1, 2, 3, 4, 5}, {2, 1, 3}, {3, 1, 2}, {2, 3, 4}, {1, 3, 5}, {4, 2, 0, 3}, {5, 1}};
    for (const char* text : texts) {
        for (const auto& order : orders) {
            CLXString reused(text);
            for (uint32_t n : order) {
                CLXString fresh(text);
                EXPECT_STREQ(reused.NthField(',', n), fresh.NthField(',', n))
                    << text << " field " << n;
            }
        }
    }
}

TEST(LXStringFields, ChangesForgetTheRememberedField)
{
    CLXString s("ab,cd");
    EXPECT_STREQ(s.NthField(',', 1), "ab");
    // Each change between reads alters the text, and the expected fields are those of the new
    // text.
    s = "longer first field,x,y";
    EXPECT_STREQ(s.NthField(',', 2), "x");
    s += ",w";
    s.MakeUpper();
    EXPECT_STREQ(s.NthField(',', 4), "W");

    // A copy starts without the memory of its source.
    CLXString t("p,q,r");
    t.NthField(',', 2);
    // u is copied from t after t read field 2, and then gets new text; field 3 must come from
    // "1,2,3".
    CLXString u(t);
    u = "1,2,3";
    EXPECT_STREQ(u.NthField(',', 3), "3");
}

TEST(LXStringFields, CountFields)
{
    struct Case {
        const char* text;
        int fields;
    } cases[] = {{"", 1}, {"abc", 1}, {"a,b", 2}, {",", 2}, {"a,,c,", 4}};
    for (const Case& c : cases)
        EXPECT_EQ(CLXString(c.text).CountFields(','), c.fields) << c.text;
}

TEST(LXStringSearch, FindForms)
{
    CLXString s("a/b/c");
    EXPECT_EQ(s.Find('/'), 1);
    EXPECT_EQ(s.Find('x'), -1);
    EXPECT_EQ(s.ReverseFind('/'), 3);
    EXPECT_EQ(s.ReverseFind('x'), -1);
    EXPECT_EQ(s.Find("b/"), 2);
    // An empty search text matches at position 0.
    EXPECT_EQ(s.Find(""), 0);
    EXPECT_EQ(s.Find("zz"), -1);
    EXPECT_EQ(s.FindOneOf("abc"), -1);
    EXPECT_EQ(CLXString().Find('a'), -1);
}

TEST(LXStringSearch, FindAndReplace)
{
    // all selects replacing every match (1) or only the first (0), and the result is 1 when
    // something was replaced. An empty or null find text, or a null replacement, leaves the string
    // alone and returns 0.
    struct Case {
        const char* text;
        const char* find;
        const char* replace;
        int all;
        const char* expected;
        int result;
    } cases[] = {
        {"banana", "a", "bb", 1, "bbbnbbnbb", 1},
        {"banana", "a", "bb", 0, "bbbnana", 1},
        {"banana", "x", "y", 1, "banana", 0},
        {"banana", "", "y", 1, "banana", 0},
        {"banana", "", "y", 0, "banana", 0},
        {"banana", nullptr, "y", 1, "banana", 0},
        {"banana", "a", nullptr, 1, "banana", 0},
        {"banana", "ana", "", 1, "bna", 1},
        {"aaa", "a", "aa", 1, "aaaaaa", 1},  // inserted text is never rescanned
        {"", "a", "b", 1, "", 0},
    };
    for (const Case& c : cases) {
        CLXString s(c.text);
        EXPECT_EQ(s.FindAndReplace(c.find, c.replace, c.all), c.result) << c.text;
        EXPECT_STREQ(s, c.expected) << c.text;
    }
}

TEST(LXStringChange, TrimAndCase)
{
    // Only the six ASCII white-space characters are trimmed; the length is checked too, because
    // the text comparison alone would pass even if the header length were left stale.
    struct Case {
        const char* text;
        const char* left;
        const char* right;
    } cases[] = {
        {"  \t\n\v\f\rabc \r\n", "abc \r\n", "  \t\n\v\f\rabc"},
        {"a b", "a b", "a b"},
        {"   ", "", ""},
        {" x \xa0", "x \xa0", " x \xa0"},  // bytes above 0x7F are never white space
    };
    for (const Case& c : cases) {
        CLXString left(c.text);
        left.TrimLeft();
        EXPECT_STREQ(left, c.left);
        EXPECT_EQ(left.GetLength(), static_cast<int>(std::strlen(c.left)));
        CLXString right(c.text);
        right.TrimRight();
        EXPECT_STREQ(right, c.right);
        EXPECT_EQ(right.GetLength(), static_cast<int>(std::strlen(c.right)));
    }
    // Case changes touch ASCII letters only, so digits, the underscore and the byte 0xE9 stay as
    // they are.
    CLXString s("aZ09\xe9_q");
    s.MakeUpper();
    EXPECT_STREQ(s, "AZ09\xe9_Q");
    s.MakeLower();
    EXPECT_STREQ(s, "az09\xe9_q");
}

TEST(LXStringChange, CenterPadsOnTheLeftOnly)
{
    // The text is trimmed on both sides, then padded with spaces on the left only. The expected
    // padding is width/2 minus length/2 in integer division, so "abc" at width 10 gets 5 - 1 = 4
    // spaces and "ab" at 7 gets 3 - 1 = 2. A width at or below the trimmed length leaves the
    // trimmed text.
    struct Case {
        const char* text;
        int16_t width;
        const char* expected;
    } cases[] = {
        {"  abc  ", 10, "    abc"}, {"abcd", 4, "abcd"},    {" abcd ", 3, "abcd"},
        {"ab", 7, "  ab"},          {"", 4, "  "},          {"abc", -10, "abc"},
    };
    for (const Case& c : cases) {
        CLXString s(c.text);
        s.Center(c.width);
        EXPECT_STREQ(s, c.expected) << c.text << " " << c.width;
    }
}

TEST(LXStringChange, FormatGrowsToFitLongOutput)
{
    CLXString s;
    s.Format("%s-%d", "ab", 12);
    EXPECT_STREQ(s, "ab-12");
    // Even short output leaves a buffer of at least 512; the 3000-character case then checks that
    // longer output is not cut off.
    EXPECT_GE(Capacity(s), 512);

    std::string longText(3000, 'q');
    s.Format("[%s]%05d", longText.c_str(), 42);
    std::string expected = "[" + longText + "]00042";
    EXPECT_EQ(std::string(s), expected);
    EXPECT_EQ(s.GetLength(), static_cast<int>(expected.size()));

    s.Format("%s", "");
    EXPECT_EQ(s.GetLength(), 0);
}

TEST(LXStringBuffer, GetBufferAndReleaseBuffer)
{
    CLXString s("abc");
    CLXString other(s);
    char* p = s.GetBuffer(10);
    EXPECT_EQ(Capacity(s), 10);  // new block: exactly max(n, length)
    EXPECT_EQ(s.GetLength(), 3);
    std::memcpy(p, "wxyz", 5);
    s.ReleaseBuffer();
    EXPECT_STREQ(s, "wxyz");
    EXPECT_EQ(s.GetLength(), 4);
    EXPECT_STREQ(other, "abc");

    EXPECT_EQ(s.GetBuffer(2), static_cast<const char*>(s));  // big enough: same block
    s.ReleaseBuffer(2);
    EXPECT_STREQ(s, "wx");

    // Out-of-range lengths are clamped to the block.
    s.ReleaseBuffer(1000);
    // The capacity is 10 from GetBuffer(10) above, so 1000 is clamped to 10 and the terminator
    // goes at index 10.
    EXPECT_EQ(s.GetLength(), 10);
    EXPECT_EQ(s[10], '\0');
    // A negative length other than -1 gives 0, while -1 below measures the text up to a
    // terminator.
    s.ReleaseBuffer(-7);
    EXPECT_EQ(s.GetLength(), 0);
    std::memset(s.GetBuffer(-3), 'k', 11);  // fills all 10 characters and the terminator
    // All eleven bytes are 'k', so no terminator lies inside the block; the length stops at the
    // capacity of 10, and a new terminator is written there.
    s.ReleaseBuffer(-1);
    EXPECT_EQ(s.GetLength(), 10);
    EXPECT_EQ(s[10], '\0');

    CLXString t("hello");
    // GetBufferSetLength sets the length and the terminator together, so no ReleaseBuffer is
    // needed; a negative length gives empty text.
    char* q = t.GetBufferSetLength(3);
    EXPECT_EQ(t.GetLength(), 3);
    EXPECT_EQ(q[3], '\0');
    EXPECT_STREQ(t, "hel");
    EXPECT_STREQ(CLXString("ab").GetBufferSetLength(-2), "");
}

TEST(LXStringBuffer, SetMinBufSizeAndFreeExtra)
{
    CLXString s("abc");
    ASSERT_EQ(Capacity(s), 32);
    // SetMinBufSize returns the resulting capacity and never shrinks it: asking for 50 leaves 100.
    EXPECT_EQ(s.SetMinBufSize(100), 100);
    EXPECT_EQ(Capacity(s), 100);
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_EQ(s.SetMinBufSize(50), 100);

    // FreeExtra cuts the capacity down to the length; on an empty string holding a private block
    // it returns to the shared empty block.
    s.FreeExtra();
    EXPECT_EQ(Capacity(s), 3);
    EXPECT_STREQ(s, "abc");

    CLXString e;
    e.GetBuffer(40);
    e.FreeExtra();
    EXPECT_TRUE(IsSharedEmpty(e));
}

TEST(LXStringHelpers, HashKey)
{
    struct Case {
        const char* key;
        uint32_t hash;
    } cases[] = {{"", 0}, {"ab", 3299}, {"a", 97}, {"\xe9", 4294967273u}, {"abc", 108966}};
    for (const Case& c : cases)
        EXPECT_EQ(HashKey(c.key), c.hash) << c.key;
    EXPECT_EQ(HashKey(nullptr), 0u);
}

TEST(LXStringHelpers, SafeIsSpace)
{
    // All 256 byte values are tried, so bytes above 0x7F, passed as negative chars, must not count
    // as space.
    for (int byte = 0; byte < 256; ++byte) {
        bool space = byte == ' ' || (byte >= '\t' && byte <= '\r');
        EXPECT_EQ(safe_isspace(static_cast<char>(byte)) != 0, space) << byte;
    }
}

TEST(LXStringHelpers, ConstructAndDestructElements)
{
    alignas(CLXString) unsigned char raw[3 * sizeof(CLXString)];
    // The storage is filled with 0xAB first, so ConstructElements has to set each slot without
    // relying on what it held.
    std::memset(raw, 0xAB, sizeof raw);
    CLXString* slots = reinterpret_cast<CLXString*>(raw);
    ConstructElements(slots, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(IsSharedEmpty(slots[i]));
    slots[1] = "owned text";
    slots[2] = slots[1];
    DestructElements(slots, 3);  // frees the block; the leak checker notices if not
    // After destruction each slot is left pointing at the shared empty block, which this loop
    // reads back.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(IsSharedEmpty(slots[i]));
}

}  // namespace
