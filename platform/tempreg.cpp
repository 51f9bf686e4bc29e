/*
 * Keeps registered temporary paths in a fixed array of slots, whose kind tells whether each holds
 * nothing, a file or a directory. Normal code writes the path before setting the kind and frees a
 * slot by resetting only the kind. A signal handler calling RemoveRegisteredTemps therefore sees
 * only complete paths.
 */
#include "platform/tempreg.h"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {

enum : sig_atomic_t { SLOT_FREE, SLOT_FILE, SLOT_DIR };

struct TempSlot {
    // volatile sig_atomic_t is the type a handler may read and write in a single access.
    volatile sig_atomic_t kind;
    char path[PATH_MAX];
};

TempSlot gTempSlots[TEMP_REGISTRY_SLOTS];

// Holds the signals that end a program with a cleanup.
class CCleanupSignalsHeld {
public:
    CCleanupSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGHUP);
        sigprocmask(SIG_BLOCK, &held, &m_Saved);
    }
    ~CCleanupSignalsHeld() { sigprocmask(SIG_SETMASK, &m_Saved, nullptr); }
    CCleanupSignalsHeld(const CCleanupSignalsHeld&) = delete;
    CCleanupSignalsHeld& operator=(const CCleanupSignalsHeld&) = delete;

private:
    sigset_t m_Saved;
};

}  // namespace

bool RegisterTempPath(const char* path, bool directory) {
    const size_t length = strlen(path);
    if (length >= PATH_MAX) return false;
    for (TempSlot& slot : gTempSlots) {
        if (slot.kind != SLOT_FREE) continue;
        memcpy(slot.path, path, length + 1);
        // A handler sees the slot only with its whole path.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot.kind = directory ? SLOT_DIR : SLOT_FILE;
        return true;
    }
    return false;
}

void ForgetTempPath(const char* path) {
    for (TempSlot& slot : gTempSlots) {
        // Only the first matching slot is freed, so a path registered twice needs two calls.
        if (slot.kind != SLOT_FREE && strcmp(slot.path, path) == 0) {
            slot.kind = SLOT_FREE;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            return;
        }
    }
}

void DiscardTempPath(const char* path, bool directory) {
    if (directory)
        rmdir(path);
    else
        unlink(path);
    ForgetTempPath(path);
}

int MakeRegisteredTempFile(char* pathTemplate) {
    // Held signals are delivered once held's destructor restores the saved mask, by which point
    // the slot is filled.
    CCleanupSignalsHeld held;
    const int fd = mkstemp(pathTemplate);
    if (fd >= 0) RegisterTempPath(pathTemplate, false);
    return fd;
}

char* MakeRegisteredTempDir(char* pathTemplate) {
    CCleanupSignalsHeld held;
    char* made = mkdtemp(pathTemplate);
    if (made) RegisterTempPath(made, true);
    return made;
}

void RemoveRegisteredTemps() {
    // Files go first so that directories are empty by the time rmdir runs.
    const sig_atomic_t order[] = {SLOT_FILE, SLOT_DIR};
    for (sig_atomic_t kind : order) {
        for (TempSlot& slot : gTempSlots) {
            if (slot.kind != kind) continue;
            if (kind == SLOT_FILE)
                unlink(slot.path);
            else
                rmdir(slot.path);
            slot.kind = SLOT_FREE;
        }
    }
}
