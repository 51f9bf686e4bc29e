// The file finder over POSIX directory streams, and the shell-style pattern
// matcher it uses.
#ifndef LX_PLATFORM_UNIXFF_H
#define LX_PLATFORM_UNIXFF_H

#include <dirent.h>

#include "platform/findfile.h"

// 1 when the whole name matches the whole pattern, else 0. "?" matches one
// character, "*" any run, "[set]" / "[!set]" one character in (or not in)
// the set, with ranges a-z; "\" escapes nothing, "/" and a leading "." are
// ordinary. A null text matches nothing.
int pmatch(const char* pattern, const char* name);

class CUnixFindFile : public CFindFile {
public:
    CUnixFindFile(const char* searchPath, const char* delimiters, const char* pattern);
    ~CUnixFindFile() override;

protected:
    int OS_OpenDirectory(const char* directory) override;
    const char* OS_GetNextFile() override;
    void OS_CloseDirectory() override;
    int OS_InitPattern() override;
    // A finder without a pattern matches every name.
    int OS_FileMatchesPattern(const char* name) override;
    void OS_FreePattern() override;

private:
    DIR* m_pDir;
    struct dirent* m_pLastEntry;
};

#endif
