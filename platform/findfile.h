// Enumerates the names in one directory, or in a list of directories read in
// turn, that match a shell-style pattern. The directory access and the
// matching are hooks supplied by the platform implementation.
#ifndef LX_PLATFORM_FINDFILE_H
#define LX_PLATFORM_FINDFILE_H

#include <stddef.h>

class CFindFile {
public:
    // A new finder for this platform, or null when it cannot be made. With
    // delimiters, the search path is a list of directories separated by any
    // of those characters; without, it is one directory.
    static CFindFile* CreateFindFile(const char* searchPath, const char* delimiters,
                                     const char* pattern);

    CFindFile(const char* searchPath, const char* delimiters, const char* pattern);
    virtual ~CFindFile();
    CFindFile(const CFindFile&) = delete;
    CFindFile& operator=(const CFindFile&) = delete;

    // The texts returned here stay valid until the next FindNext or the
    // finder's destruction.
    const char* FindFirst();
    const char* FindNext();
    const char* GetCurFilePath() const { return m_pszCurPath; }
    const char* GetCurDirectory() const { return m_pszCurDir; }
    const char* GetCurFilename() const { return m_pszCurName; }

protected:
    virtual int OS_OpenDirectory(const char* directory) = 0;
    virtual const char* OS_GetNextFile() = 0;
    virtual void OS_CloseDirectory() = 0;
    virtual int OS_InitPattern() = 0;
    virtual int OS_FileMatchesPattern(const char* name) = 0;
    virtual void OS_FreePattern() = 0;

    // True when every text given to the constructor was copied.
    bool CopiesComplete(const char* searchPath, const char* delimiters,
                        const char* pattern) const;

    char* m_pszSearchPath;
    char* m_pszDelimiters;
    char* m_pszPattern;
    char* m_pszCurName;
    char* m_pszCurDir;
    char* m_pszCurPath;
    int m_bActive;

private:
    // Moves m_pszCurDir to the next non-empty item of the search path;
    // false when the list is exhausted (or the copy cannot be made).
    bool TakeNextDirectory();
    // Opens the next directory that can be opened, skipping the others.
    bool OpenNextAvailableDirectory();
    bool SetCurrentMatch(const char* name);
    void ClearCurrentMatch();

    size_t m_ulNextDirOffset;
};

#endif
