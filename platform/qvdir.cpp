/*
 * Implements the directory object with POSIX calls around one stored path, m_strPath. It chooses a
 * writable temp location, and it creates, tests and removes the directory. It lists entries
 * through a CFindFile made for that one directory, which lives from FindFirst until the listing
 * ends or a new one starts. ReportEntry copies each qualifying full path into the caller's buffer.
 */
#include "platform/qvdir.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/findfile.h"

namespace {

const size_t CWD_MAX = 1024;

// Sets the mode of a file that is neither a link (chmod would change the
// link's target) nor a directory (whose mode these file operations must
// not break).
void ChmodPlainEntry(const char* path, mode_t mode) {
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) chmod(path, mode);
}

}  // namespace

int32_t isWritable(const char* path) {
    if (!path) return 0;
    return access(path, W_OK) == 0 ? 1 : 0;
}

CQVDirectory::~CQVDirectory() {
    EndListing();
}

int32_t CQVDirectory::SetTempPath(uint32_t, const char* name) {
    if (!name || !*name) return 0;
    m_strPath.Empty();
    if (!SetCurrentDir() || !isWritable(m_strPath)) {
        m_strPath = "/tmp";
        if (!isWritable(m_strPath)) return 0;
    }
    const int length = m_strPath.GetLength();
    const bool endsWithSlash = length > 0 && GetPath()[length - 1] == '/';
    // With working directory "/home/u" and name "w" the path becomes "/home/u/w". A name starting
    // with '/' is appended without an added slash.
    if (!endsWithSlash && name[0] != '/') m_strPath += '/';
    m_strPath += name;
    return 1;
}

int32_t CQVDirectory::Create() {
    // mkdir's result is ignored and IsValid decides, so an already existing directory also counts
    // as created.
    mkdir(m_strPath, 0755);
    return IsValid();
}

int32_t CQVDirectory::IsValid() {
    if (m_strPath.GetLength() == 0) return 0;
    DIR* dir = opendir(m_strPath);
    if (!dir) return 0;
    closedir(dir);
    return 1;
}

int32_t CQVDirectory::DeleteFile(const char* path) {
    if (!path) return 0;
    ChmodPlainEntry(path, 0600);
    // Any other failure, such as a missing file, still returns 1.
    if (unlink(path) != 0 && errno == EACCES) return 0;
    return 1;
}

int32_t CQVDirectory::SetCurrentDir() {
    char cwd[CWD_MAX + 1];
    if (!getcwd(cwd, sizeof cwd)) return 0;
    m_strPath = cwd;
    return 1;
}

int32_t CQVDirectory::MakeCurrentDir() {
    return chdir(m_strPath) == 0 ? 1 : 0;
}

int32_t CQVDirectory::FindFirst(const char* pattern, char* buffer, uint16_t size) {
    EndListing();
    m_pFinder = CFindFile::CreateFindFile(m_strPath, nullptr, pattern);
    if (!m_pFinder) return QVDIR_ENTRY_NONE;
    return ReportEntry(m_pFinder->FindFirst(), buffer, size);
}

int32_t CQVDirectory::FindNext(char* buffer, uint16_t size) {
    if (!m_pFinder) return QVDIR_ENTRY_NONE;
    return ReportEntry(m_pFinder->FindNext(), buffer, size);
}

int32_t CQVDirectory::ReportEntry(const char* name, char* buffer, uint16_t size) {
    for (; name; name = m_pFinder->FindNext()) {
        if (!IsValidFileDirName(name)) continue;
        const char* fullPath = m_pFinder->GetCurFilePath();
        struct stat st;
        // lstat describes a link itself, so a link to a directory is reported as a file. An entry
        // that cannot be examined ends the listing.
        if (lstat(fullPath, &st) != 0) break;
        const size_t length = strlen(fullPath);
        if (!buffer || length >= size) continue;
        memcpy(buffer, fullPath, length + 1);
        return S_ISDIR(st.st_mode) ? QVDIR_ENTRY_DIRECTORY : QVDIR_ENTRY_FILE;
    }
    EndListing();
    return QVDIR_ENTRY_NONE;
}

void CQVDirectory::EndListing() {
    delete m_pFinder;
    m_pFinder = nullptr;
}

LXRESULT CQVDirectory::Rename(const char* from, const char* to) {
    if (!from || !to) return LXR_FAIL;
    // A target refused for lack of permission is made writable and unlinked again. After that
    // rename the new target is left read-only (0400).
    if (unlink(to) != 0 && errno == EACCES) {
        ChmodPlainEntry(to, 0600);
        if (unlink(to) != 0 && errno == EACCES) return LXR_FAIL;
        const bool renamed = ::rename(from, to) == 0;
        ChmodPlainEntry(to, 0400);
        return renamed ? LXR_OK : LXR_FAIL;
    }
    return ::rename(from, to) == 0 ? LXR_OK : LXR_FAIL;
}

int32_t CQVDirectory::DeleteDirectory() {
    return rmdir(m_strPath) == 0 ? 1 : 0;
}

int32_t CQVDirectory::IsValidFileDirName(const char* name) const {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ? 0 : 1;
}
