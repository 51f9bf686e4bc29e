#include "platform/unixff.h"

#include <string.h>

namespace {

typedef unsigned char uchar;

// The closing "]" of a bracket expression starting at open, or null when
// there is none and the "[" is an ordinary character. The first member
// (after "[" or "[!") is never the closing one, so "[]]" holds "]".
// lastClose, the pattern's last "]" (or null), answers the hopeless cases
// at once, so a run of unclosed "[" costs no rescans of the pattern.
const uchar* FindBracketEnd(const uchar* open, const uchar* lastClose) {
    const uchar* first = open + 1;
    if (*first == '!') ++first;
    if (*first == '\0' || !lastClose || lastClose <= first) return nullptr;
    for (const uchar* p = first + 1;; ++p) {
        if (*p == ']') return p;
    }
}

bool InBracketSet(const uchar* open, const uchar* close, uchar c) {
    const uchar* p = open + 1;
    bool invert = *p == '!';
    if (invert) ++p;
    bool found = false;
    while (p < close && !found) {
        // "a-z" is a range unless the "-" is the last member.
        if (p + 2 < close && p[1] == '-') {
            found = p[0] <= c && c <= p[2];
            p += 3;
        } else {
            found = *p == c;
            ++p;
        }
    }
    return found != invert;
}

// Matches the single-character element at p (never "*") against c, which
// is not the end of the name; on success *next is the element after it.
bool MatchElement(const uchar* p, uchar c, const uchar* lastClose, const uchar** next) {
    if (*p == '[') {
        if (const uchar* close = FindBracketEnd(p, lastClose)) {
            *next = close + 1;
            return InBracketSet(p, close, c);
        }
    }
    *next = p + 1;
    return *p == '?' || *p == c;
}

}  // namespace

// Every element but "*" consumes exactly one character, so backtracking to
// the most recent "*" is enough: an earlier star could only take a longer
// run that the later one can take as well. This keeps the work at
// pattern length times name length with no recursion.
int pmatch(const char* pattern, const char* name) {
    if (!pattern || !name) return 0;
    const uchar* p = reinterpret_cast<const uchar*>(pattern);
    const uchar* n = reinterpret_cast<const uchar*>(name);
    const uchar* lastClose = reinterpret_cast<const uchar*>(strrchr(pattern, ']'));
    const uchar* starPattern = nullptr;
    const uchar* starName = nullptr;
    for (;;) {
        if (*p == '*') {
            while (*p == '*') ++p;
            starPattern = p;
            starName = n;
            continue;
        }
        if (*p == '\0') {
            if (*n == '\0') return 1;
        } else if (*n != '\0') {
            const uchar* next;
            if (MatchElement(p, *n, lastClose, &next)) {
                p = next;
                ++n;
                continue;
            }
        }
        // Let the last star take one more character and retry after it.
        if (!starPattern || *starName == '\0') return 0;
        n = ++starName;
        p = starPattern;
    }
}

CUnixFindFile::CUnixFindFile(const char* searchPath, const char* delimiters, const char* pattern)
    : CFindFile(searchPath, delimiters, pattern), m_pDir(nullptr), m_pLastEntry(nullptr) {}

CUnixFindFile::~CUnixFindFile() {
    OS_CloseDirectory();
    OS_FreePattern();
}

int CUnixFindFile::OS_OpenDirectory(const char* directory) {
    if (m_pDir || !directory) return 0;
    m_pDir = opendir(directory);
    return m_pDir ? 1 : 0;
}

const char* CUnixFindFile::OS_GetNextFile() {
    if (!m_pDir) return nullptr;
    m_pLastEntry = readdir(m_pDir);
    return m_pLastEntry ? m_pLastEntry->d_name : nullptr;
}

void CUnixFindFile::OS_CloseDirectory() {
    if (!m_pDir) return;
    closedir(m_pDir);
    m_pDir = nullptr;
    m_pLastEntry = nullptr;
}

int CUnixFindFile::OS_InitPattern() {
    return 1;
}

int CUnixFindFile::OS_FileMatchesPattern(const char* name) {
    return m_pszPattern ? pmatch(m_pszPattern, name) : 1;
}

void CUnixFindFile::OS_FreePattern() {}
