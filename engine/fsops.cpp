/*
 * File-system steps of an installation. Tree removal works through directory descriptors, using
 * unlinkat and fstatat relative to an open parent and never following links. Directory chains are
 * created while recording what was made, so FsRemoveCreated can undo them in reverse. New files
 * are created exclusively, and a path is resolved even when its tail does not exist yet. RemoveAt
 * and EmptyDirectory call each other, one level per nested directory.
 */
#include "engine/fsops.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsDotOrDotDot(const char* name) {
    // The name comes from readdir, so it holds at least one character plus its terminator and
    // name[2] is read only after name[1] matched.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool RemoveAt(int parentFd, const char* name);

// Empties the directory open as fd. Removing entries while the listing
// is read may make it skip some, so it is read again until a pass finds
// nothing left.
bool EmptyDirectory(int fd) {
    // At most 8 passes; a pass that removes everything it sees is followed by one that sees
    // nothing and returns true.
    for (int pass = 0; pass < 8; ++pass) {
        // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate
        // is listed and fd stays open for the RemoveAt calls.
        const int listFd = dup(fd);
        DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
        if (!dir) {
            if (listFd >= 0) close(listFd);
            return false;
        }
        // The duplicate shares its file offset with fd, so each pass rewinds to list from the
        // first entry again.
        rewinddir(dir);
        int seen = 0;
        bool ok = true;
        for (struct dirent* entry; (entry = readdir(dir)) != nullptr;) {
            if (IsDotOrDotDot(entry->d_name)) continue;
            ++seen;
            if (!RemoveAt(fd, entry->d_name)) ok = false;
        }
        closedir(dir);
        if (!ok) return false;
        if (seen == 0) return true;
    }
    return true;
}

// Removes the entry name of the directory parentFd; true when it is gone.
bool RemoveAt(int parentFd, const char* name) {
    // Without AT_REMOVEDIR this removes files and links (the link itself) and fails on
    // directories, which continue below; an entry that is already gone counts as removed.
    if (unlinkat(parentFd, name, 0) == 0 || errno == ENOENT) return true;
    struct stat st;
    if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // A non-directory that unlinkat could not remove stays a failure.
    if (!S_ISDIR(st.st_mode)) return false;
    const bool mine = st.st_uid == geteuid();
    // A directory of ours that denies reading or writing is opened up:
    // it is about to go anyway.
    if (mine && (st.st_mode & 0700) != 0700) fchmodat(parentFd, name, 0700, 0);
    // O_NOFOLLOW makes the open fail if the entry has become a link since fstatat, rather than
    // descending into the link's target.
    const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool emptied = EmptyDirectory(fd);
    close(fd);
    // The directory is removed only after it has been emptied, so recursion depth follows the
    // depth of the tree.
    return emptied && (unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}  // namespace

CLXString FsParentOf(const char* path) {
    const char* slash = strrchr(path, '/');
    // Names without a slash, and "/x" itself, have "/" as their parent.
    if (!slash || slash == path) return CLXString("/");
    return CLXString(path, int(slash - path));
}

CLXString FsBaseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return CLXString(slash ? slash + 1 : path);
}

bool FsRemoveTree(const char* path) {
    const CLXString parent = FsParentOf(path);
    const CLXString base = FsBaseName(path);
    // The parent is opened so that RemoveAt works relative to it; a missing parent means path is
    // already gone.
    const int parentFd = open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return errno == ENOENT;
    const bool gone = RemoveAt(parentFd, base);
    close(parentFd);
    return gone;
}

bool FsMakeDirs(const char* path, CLXStringList* created) {
    CLXString prefix;
    for (const char* at = path; *at;) {
        // Searching from at+1 keeps each component's leading slash, so "/a/b" yields the prefixes
        // "/a" and then "/a/b".
        const char* slash = strchr(at + 1, '/');
        const char* end = slash ? slash : at + strlen(at);
        prefix += CLXString(at, int(end - at));
        at = end;
        struct stat st;
        if (lstat(prefix, &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            // A link to a directory leads on like one.
            if (S_ISLNK(st.st_mode) && stat(prefix, &st) == 0 && S_ISDIR(st.st_mode)) continue;
            errno = ENOTDIR;
            return false;
        }
        // lstat errors other than ENOENT, such as EACCES, stop the walk with errno left as set.
        if (errno != ENOENT) return false;
        if (mkdir(prefix, 0755) != 0) {
            // EEXIST means the directory appeared between lstat and mkdir; it is not recorded,
            // because this call did not create it.
            if (errno != EEXIST) return false;
            continue;
        }
        // mkdir honours the umask; the directories made here are meant to
        // be reachable.
        chmod(prefix, 0755);
        created->AddTailString(prefix);
    }
    return true;
}

void FsRemoveCreated(const CLXStringList& created) {
    for (POSITION pos = created.GetTailPosition(); pos;) {
        const CLXString* dir = static_cast<const CLXString*>(created.GetPrev(pos));
        // rmdir fails on a directory that is not empty, so such directories stay in place; the
        // results are ignored.
        rmdir(*dir);
    }
}

int FsIsEmptyDir(const char* path) {
    DIR* dir = opendir(path);
    if (!dir) return -1;
    int empty = 1;
    // The scan stops at the first entry that is not "." or "..".
    for (struct dirent* entry; empty && (entry = readdir(dir)) != nullptr;)
        if (!IsDotOrDotDot(entry->d_name)) empty = 0;
    closedir(dir);
    return empty;
}

bool FsWriteAll(int fd, const void* data, size_t length) {
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t put = write(fd, at, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A zero-byte write is reported as EIO, so a false result always comes with errno set.
            if (put == 0) errno = EIO;
            return false;
        }
        at += put;
        length -= size_t(put);
    }
    return true;
}

bool FsWriteNewFile(const char* path, const char* data, size_t length, mode_t mode) {
    // O_EXCL with O_NOFOLLOW fails if anything, a link included, already exists at path. The file
    // starts at 0600 and gets mode by fchmod only after its contents are written; fchmod is not
    // reduced by the umask.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = FsWriteAll(fd, data, length) && fchmod(fd, mode) == 0;
    // errno from a failed write or fchmod is kept across close; a close failure after success is
    // reported with close's own errno.
    const int err = errno;
    if (close(fd) != 0 && ok) return false;
    errno = err;
    return ok;
}

CLXString FsCanonicalPath(const char* path) {
    CLXString existing(path);
    CLXString rest;
    for (;;) {
        char resolved[PATH_MAX];
        // realpath fails while existing is missing, so the last component moves into rest and its
        // parent is tried. For "/opt/new/app" with only "/opt" present, rest becomes "app", then
        // "new/app", and the result is "/opt/new/app".
        if (realpath(existing, resolved)) {
            CLXString result(resolved);
            // The separator is skipped when the resolved prefix is "/", which avoids a doubled
            // slash.
            if (result.GetLength() > 1 && rest.GetLength() > 0) result += '/';
            result += rest;
            return result;
        }
        // Reaching "/" without a resolved ancestor returns path unchanged.
        if (existing.GetLength() <= 1) return CLXString(path);
        const CLXString base = FsBaseName(existing);
        rest = rest.GetLength() > 0 ? base + "/" + rest : base;
        existing = FsParentOf(existing);
    }
}
