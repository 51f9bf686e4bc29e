#include "platform/xqvdir.h"

#include <sys/stat.h>

#include "platform/qvdir.h"

namespace {

const uint16_t ENTRY_PATH_SIZE = 1024;

bool IsSymbolicLink(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

void XQVDirectory::SetPath(const char* path) {
    if (path) m_strPath = path;
}

int32_t XQVDirectory::Destroy(int32_t recursive) {
    if (!IsValid()) return 1;
    // A link to a directory is not this directory: emptying it would delete
    // the target's contents.
    if (IsSymbolicLink(m_strPath)) return 0;
    if (recursive) {
        char entry[ENTRY_PATH_SIZE + 1];
        for (int32_t kind = FindFirst("*", entry, ENTRY_PATH_SIZE); kind != QVDIR_ENTRY_NONE;
             kind = FindNext(entry, ENTRY_PATH_SIZE)) {
            // Failures inside the tree show up as the final rmdir failing.
            if (kind == QVDIR_ENTRY_FILE) {
                DeleteFile(entry);
            } else {
                CQVDirectory child;
                child.SetPath(entry);
                child.Destroy(1);
            }
        }
    }
    return DeleteDirectory();
}

int32_t XQVDirectory::IsRemovable() {
    return 0;
}

int32_t XQVDirectory::IsWritable() {
    return 1;
}
