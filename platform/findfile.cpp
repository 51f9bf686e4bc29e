/*
 * Walks a search path directory by directory and hands each entry name to the platform hooks for
 * matching. The current match's name and its joined full path are kept as owned heap strings.
 * FindFirst opens the first directory that opens, and FindNext reads on until a match, moving to
 * the next directory when one runs out. m_ulNextDirOffset records where the next directory starts
 * in the search path. All texts are the finder's own copies, freed in the destructor.
 */
#include "platform/findfile.h"

#include <new>
#include <stdlib.h>
#include <string.h>

#include "platform/unixff.h"

namespace {

char* CopyText(const char* text) {
    return text ? strdup(text) : nullptr;
}

}  // namespace

CFindFile* CFindFile::CreateFindFile(const char* searchPath, const char* delimiters,
                                     const char* pattern) {
    CFindFile* finder = new (std::nothrow) CUnixFindFile(searchPath, delimiters, pattern);
    // A null member with a non-null argument means strdup failed; a null argument simply leaves
    // its member null.
    if (finder && !finder->CopiesComplete(searchPath, delimiters, pattern)) {
        delete finder;
        return nullptr;
    }
    return finder;
}

CFindFile::CFindFile(const char* searchPath, const char* delimiters, const char* pattern)
    : m_pszSearchPath(CopyText(searchPath)),
      m_pszDelimiters(CopyText(delimiters)),
      m_pszPattern(CopyText(pattern)),
      m_pszCurName(nullptr),
      m_pszCurDir(nullptr),
      m_pszCurPath(nullptr),
      m_bActive(0),
      m_ulNextDirOffset(0) {}

CFindFile::~CFindFile() {
    ClearCurrentMatch();
    // m_pszCurDir is freed separately because it outlives each match that ClearCurrentMatch frees.
    free(m_pszCurDir);
    free(m_pszPattern);
    free(m_pszDelimiters);
    free(m_pszSearchPath);
}

bool CFindFile::CopiesComplete(const char* searchPath, const char* delimiters,
                               const char* pattern) const {
    return (!searchPath || m_pszSearchPath) && (!delimiters || m_pszDelimiters) &&
           (!pattern || m_pszPattern);
}

const char* CFindFile::FindFirst() {
    // A listing in progress holds its stream open, which cannot be opened
    // twice; it is left undisturbed.
    if (m_bActive || !OS_InitPattern() || !m_pszSearchPath) return nullptr;
    m_ulNextDirOffset = 0;
    if (!OpenNextAvailableDirectory()) return nullptr;
    m_bActive = 1;
    return FindNext();
}

const char* CFindFile::FindNext() {
    if (!m_bActive) return nullptr;
    ClearCurrentMatch();
    for (;;) {
        const char* name = OS_GetNextFile();
        if (name) {
            if (OS_FileMatchesPattern(name)) return SetCurrentMatch(name) ? m_pszCurName : nullptr;
            continue;
        }
        OS_CloseDirectory();
        // From here a directory that cannot be opened ends the search.
        if (!TakeNextDirectory() || !OS_OpenDirectory(m_pszCurDir)) {
            m_bActive = 0;
            return nullptr;
        }
    }
}

bool CFindFile::TakeNextDirectory() {
    free(m_pszCurDir);
    m_pszCurDir = nullptr;
    const char* rest = m_pszSearchPath + m_ulNextDirOffset;
    if (!m_pszDelimiters) {
        // The whole search path is the only directory.
        if (m_ulNextDirOffset > 0) return false;
        // An offset past the string's end marks the single directory as taken, so the next call
        // returns false.
        m_ulNextDirOffset = strlen(m_pszSearchPath) + 1;
        m_pszCurDir = strdup(m_pszSearchPath);
        return m_pszCurDir != nullptr;
    }
    if (m_ulNextDirOffset > strlen(m_pszSearchPath)) return false;
    // Leading delimiters are skipped, so empty items vanish. For "a::b" with ":" the calls give
    // "a" (offset 1), then "b" (offset 4), then false with offset 5.
    rest += strspn(rest, m_pszDelimiters);
    size_t length = strcspn(rest, m_pszDelimiters);
    if (length == 0) {
        m_ulNextDirOffset = strlen(m_pszSearchPath) + 1;
        return false;
    }
    m_ulNextDirOffset = static_cast<size_t>(rest - m_pszSearchPath) + length;
    m_pszCurDir = strndup(rest, length);
    return m_pszCurDir != nullptr;
}

bool CFindFile::OpenNextAvailableDirectory() {
    while (TakeNextDirectory()) {
        if (OS_OpenDirectory(m_pszCurDir)) return true;
    }
    return false;
}

bool CFindFile::SetCurrentMatch(const char* name) {
    size_t dirLength = strlen(m_pszCurDir);
    size_t nameLength = strlen(name);
    // For directory "/tmp" and name "x" the path is "/tmp/x" in 4+1+1+1 = 7 bytes. A directory
    // already ending in '/' gets no second slash.
    bool needsSlash = dirLength == 0 || m_pszCurDir[dirLength - 1] != '/';
    m_pszCurName = strdup(name);
    m_pszCurPath = static_cast<char*>(malloc(dirLength + (needsSlash ? 1 : 0) + nameLength + 1));
    if (!m_pszCurName || !m_pszCurPath) {
        // Either allocation may fail; clearing frees whichever succeeded, so no half-set match
        // remains.
        ClearCurrentMatch();
        return false;
    }
    char* end = m_pszCurPath;
    memcpy(end, m_pszCurDir, dirLength);
    end += dirLength;
    if (needsSlash) *end++ = '/';
    memcpy(end, name, nameLength + 1);
    return true;
}

void CFindFile::ClearCurrentMatch() {
    free(m_pszCurName);
    free(m_pszCurPath);
    m_pszCurName = nullptr;
    m_pszCurPath = nullptr;
}
