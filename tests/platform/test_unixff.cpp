#include "platform/unixff.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    int expected;
};

class PatternMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(PatternMatch, WholeNameAgainstWholePattern) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(pmatch(c.pattern, c.name), c.expected)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
}

const MatchCase kMatchCases[] = {
    // "*" and the empty pattern
    {"*", "anything", 1}, {"*", ".", 1}, {"*", "..", 1}, {"*", ".hidden", 1}, {"*", "", 1},
    {"", "", 1}, {"", "a", 0},
    {"*.txt", "a.txt", 1}, {"*.txt", ".txt", 1}, {"*.txt", "a.txt.bak", 0},
    {"*.txt", "a.txt.txt", 1},
    {"a*b*c", "aXbYc", 1}, {"a*b*c", "abc", 1}, {"a*b*c", "abcb", 0}, {"*a", "banana", 1},
    {"**a", "banana", 1}, {"a*", "a", 1}, {"*x*", "abc", 0},
    // "?"
    {"?", "", 0}, {"??", "ab", 1}, {"??", "a", 0}, {"??", "abc", 0}, {"*?", "", 0},
    // bracket expressions
    {"[abc]x", "bx", 1}, {"[abc]x", "dx", 0}, {"[!abc]x", "dx", 1}, {"[!abc]x", "ax", 0},
    {"[a-c]", "b", 1}, {"[a-c]", "d", 0}, {"[!a-c]", "d", 1}, {"[!a-c]", "b", 0},
    {"[a-]", "-", 1}, {"[a-]", "a", 1}, {"[-a]", "-", 1}, {"[]]", "]", 1}, {"[!]]", "a", 1},
    {"[!]]", "]", 0}, {"[c-a]", "b", 0}, {"[a]", "", 0}, {"[!a]", "", 0},
    // "[" without a closing "]" is an ordinary character
    {"[abc", "[abc", 1}, {"[abc", "a", 0}, {"[!]", "[!]", 1}, {"[!]", "a", 0},
    {"[", "[", 1}, {"[!", "[!", 1}, {"a[", "a[", 1},
    // no escapes, no special "/"
    {"\\*", "\\anything", 1}, {"\\*", "*", 0}, {"a/*", "a/b/c", 1}, {"A", "a", 0},
    // bytes above 0x7F compare as unsigned codes in ranges
    {"[a-\xff]", "\xe9", 1}, {"[!\x01-\x7f]", "\x80", 1},
};

INSTANTIATE_TEST_SUITE_P(Table, PatternMatch, testing::ValuesIn(kMatchCases));

TEST(PatternMatchLimits, NullTextsMatchNothing) {
    EXPECT_EQ(pmatch(nullptr, "a"), 0);
    EXPECT_EQ(pmatch("*", nullptr), 0);
}

// Many stars against a long name that almost matches: must finish quickly
// and without deep recursion.
TEST(PatternMatchLimits, LongStarPatternsStayBounded) {
    std::string pattern;
    for (int i = 0; i < 20000; ++i) pattern += "*a";
    pattern += "b";
    const std::string name(20000, 'a');
    EXPECT_EQ(pmatch(pattern.c_str(), name.c_str()), 0);
    EXPECT_EQ(pmatch((pattern.substr(0, pattern.size() - 1) + "*").c_str(), name.c_str()), 1);
}

// Unclosed "[" are ordinary characters; a long run of them must not make
// every retry rescan the rest of the pattern.
TEST(PatternMatchLimits, LongRunsOfUnclosedBracketsStayBounded) {
    const std::string pattern = "*" + std::string(3000, '[') + "y";
    const std::string name(4000, '[');
    EXPECT_EQ(pmatch(pattern.c_str(), name.c_str()), 0);
    EXPECT_EQ(pmatch(pattern.c_str(), (name + "y").c_str()), 1);
    // With a "]" at the end the whole run is one set holding "[" and "y".
    EXPECT_EQ(pmatch((pattern + "]").c_str(), name.c_str()), 1);
    EXPECT_EQ(pmatch((pattern + "]").c_str(), (name + "]").c_str()), 0);
}

}  // namespace
