#include "shell/workspace.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const int WORKSPACE_PATH_SIZE = 4096;
// Deeper trees are left to the normal removal; it bounds the stack used
// inside a signal handler.
const int MAX_REMOVE_DEPTH = 64;

volatile sig_atomic_t gSignalCount = 0;
volatile sig_atomic_t gWorkspaceSet = 0;
char gWorkspacePath[WORKSPACE_PATH_SIZE];

const int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The layout the kernel's getdents64 fills in.
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

int32_t RemoveEntryAt(int parentFd, const char* name, int depth);

// Empties the directory open as fd. Entries are removed while the listing
// is read, which may make the kernel skip some, so the listing is read
// again from the start until a pass removes nothing.
void EmptyDirectoryAt(int fd, int depth) {
    alignas(8) char area[1024];
    for (int removed = 1; removed;) {
        removed = 0;
        if (lseek(fd, 0, SEEK_SET) != 0) return;
        for (;;) {
            long got = syscall(SYS_getdents64, fd, area, sizeof area);
            if (got <= 0) break;
            for (long at = 0; at < got;) {
                const LinuxDirent64* entry = reinterpret_cast<const LinuxDirent64*>(area + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                removed += RemoveEntryAt(fd, name, depth);
            }
        }
    }
}

// Removes one entry of the directory parentFd; 1 when it is gone.
int32_t RemoveEntryAt(int parentFd, const char* name, int depth) {
    if (unlinkat(parentFd, name, 0) == 0) return 1;
    struct stat st;
    if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return 0;
    if (depth >= MAX_REMOVE_DEPTH) return 0;
    // A directory of ours that denies reading or writing could be neither
    // opened nor emptied; it is about to go anyway.
    if (st.st_uid == geteuid() && (st.st_mode & 0700) != 0700) fchmodat(parentFd, name, 0700, 0);
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    EmptyDirectoryAt(fd, depth + 1);
    close(fd);
    return unlinkat(parentFd, name, AT_REMOVEDIR) == 0 ? 1 : 0;
}

void BlockWatchedSignals(sigset_t* previous) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kWatchedSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, previous);
}

// SIGPIPE and SIGXFSZ only make the write that caused them fail (EPIPE,
// EFBIG), so a vanished reader of the output or a file size limit ends the
// run through its normal failure path. A handler rather than SIG_IGN:
// programs the engine starts get the default actions back.
void OnWriteSignal(int) {}

void OnSignal(int) {
    if (++gSignalCount < 2) return;
    if (gWorkspaceSet) RemoveTreeSignalSafe(gWorkspacePath);
    _exit(1);
}

}  // namespace

void ShellSignalsInstall() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : kWatchedSignals) sigaddset(&action.sa_mask, sig);
    // Reads and writes of the extraction must not fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (int sig : kWatchedSignals) sigaction(sig, &action, nullptr);
    action.sa_handler = OnWriteSignal;
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
}

int32_t ShellSignalPending() { return gSignalCount > 0 ? 1 : 0; }

int32_t WorkspaceCreate(const char* path) {
    if (!path || strlen(path) >= sizeof gWorkspacePath) return 0;
    // Between mkdir and the registration a second signal would leave the
    // new directory behind.
    sigset_t previous;
    BlockWatchedSignals(&previous);
    int32_t created = 0;
    struct stat st;
    if (mkdir(path, 0755) == 0) {
        created = lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
        if (created) {
            memcpy(gWorkspacePath, path, strlen(path) + 1);
            gWorkspaceSet = 1;
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return created;
}

void WorkspaceRemove() {
    sigset_t previous;
    BlockWatchedSignals(&previous);
    if (gWorkspaceSet) RemoveTreeSignalSafe(gWorkspacePath);
    gWorkspaceSet = 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

int32_t RemoveTreeSignalSafe(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT ? 1 : 0;
    return RemoveEntryAt(AT_FDCWD, path, 0);
}
