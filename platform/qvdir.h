// The POSIX directory object, and the writability test used to place the
// workspace.
#ifndef LX_PLATFORM_QVDIR_H
#define LX_PLATFORM_QVDIR_H

#include "platform/xqvdir.h"

class CFindFile;

// 1 when path exists and this process may write it, else 0.
int32_t isWritable(const char* path);

class CQVDirectory final : public XQVDirectory {
public:
    CQVDirectory() : m_pFinder(nullptr) {}
    ~CQVDirectory();

    // Sets the path to name inside the working directory, or inside /tmp
    // when the working directory is not writable. The kind is not used.
    int32_t SetTempPath(uint32_t kind, const char* name) override;
    // 1 when the path names a directory afterwards, new or not.
    int32_t Create() override;
    int32_t IsValid() override;
    // 0 only when the removal was refused for lack of permission.
    int32_t DeleteFile(const char* path) override;
    // The path becomes the working directory; unchanged on failure.
    int32_t SetCurrentDir() override;
    int32_t MakeCurrentDir() override;
    // Report full paths (a path that does not fit size bytes with its
    // terminator is skipped, never cut); "." and ".." are never reported.
    int32_t FindFirst(const char* pattern, char* buffer, uint16_t size) override;
    int32_t FindNext(char* buffer, uint16_t size) override;
    LXRESULT Rename(const char* from, const char* to) override;
    int32_t DeleteDirectory() override;

    int32_t IsValidFileDirName(const char* name) const;

private:
    // Delivers the finder's entries from name on, as FindFirst describes.
    int32_t ReportEntry(const char* name, char* buffer, uint16_t size);
    void EndListing();

    CFindFile* m_pFinder;
};

#endif
