// pmatch against a plainly written model: the pattern is split into
// elements first, then matched by dynamic programming over all positions.
// Input: "pattern\0name" (no NUL: the whole input is the pattern and the
// name is empty). Broken promise: pmatch and the model disagree; a slow
// match shows up as a libFuzzer timeout.
#include <string.h>

#include <string>
#include <vector>

#include "platform/unixff.h"
#include "tests/fuzz/fuzzentry.h"

namespace {

struct Element {
    enum Kind { LITERAL, ANY, STAR, SET } kind;
    unsigned char literal;
    bool inverted;
    std::vector<std::pair<unsigned char, unsigned char>> ranges;  // single members are ranges c-c
};

// "[" opens a set only when a "]" follows that is not the first member.
std::vector<Element> Parse(const std::string& pattern) {
    std::vector<Element> elements;
    for (size_t i = 0; i < pattern.size();) {
        const unsigned char c = static_cast<unsigned char>(pattern[i]);
        Element e{Element::LITERAL, c, false, {}};
        if (c == '*' || c == '?') {
            e.kind = c == '*' ? Element::STAR : Element::ANY;
            elements.push_back(e);
            ++i;
            continue;
        }
        size_t first = i + 1;
        if (c == '[' && first < pattern.size() && pattern[first] == '!') ++first;
        const size_t close = c == '[' && first < pattern.size() ? pattern.find(']', first + 1) : std::string::npos;
        if (close == std::string::npos) {
            elements.push_back(e);
            ++i;
            continue;
        }
        e.kind = Element::SET;
        e.inverted = first > i + 1;
        for (size_t m = first; m < close;) {
            const unsigned char low = static_cast<unsigned char>(pattern[m]);
            if (m + 2 < close && pattern[m + 1] == '-') {
                e.ranges.push_back({low, static_cast<unsigned char>(pattern[m + 2])});
                m += 3;
            } else {
                e.ranges.push_back({low, low});
                m += 1;
            }
        }
        elements.push_back(e);
        i = close + 1;
    }
    return elements;
}

bool Takes(const Element& e, unsigned char c) {
    if (e.kind == Element::ANY) return true;
    if (e.kind == Element::LITERAL) return e.literal == c;
    bool in = false;
    for (const auto& range : e.ranges) in = in || (range.first <= c && c <= range.second);
    return in != e.inverted;
}

bool ModelMatch(const std::string& pattern, const std::string& name) {
    const std::vector<Element> elements = Parse(pattern);
    const size_t n = name.size();
    // next[j]: the elements from k on match name[j..].
    std::vector<char> next(n + 1, 0);
    next[n] = 1;
    for (size_t k = elements.size(); k-- > 0;) {
        std::vector<char> here(n + 1, 0);
        const Element& e = elements[k];
        for (size_t j = n + 1; j-- > 0;) {
            if (e.kind == Element::STAR)
                here[j] = next[j] || (j < n && here[j + 1]);
            else
                here[j] = j < n && Takes(e, static_cast<unsigned char>(name[j])) && next[j + 1];
        }
        next.swap(here);
    }
    return next[0] != 0;
}

}  // namespace

int FuzzPmatch(const uint8_t* data, size_t size) {
    // Keeps the model's quadratic work small.
    if (size > 1024) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string pattern = input.c_str();
    const size_t nameStart = pattern.size() + 1;
    const std::string name = nameStart < input.size() ? std::string(input.c_str() + nameStart) : std::string();
    FUZZ_CHECK(pmatch(pattern.c_str(), name.c_str()) == (ModelMatch(pattern, name) ? 1 : 0));
    return 0;
}
