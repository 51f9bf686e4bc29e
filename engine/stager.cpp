/*
 * Installs a checked payload into its destination in stages. Install checks the destination and
 * whether it overlaps the payload, makes a hidden staging directory beside the destination, and
 * copies every manifest entry into it while checking size and CRC-32. It then writes the uninstall
 * files, sets directory modes and renames the stage into place. m_nState, set by CheckDestination,
 * decides whether Commit uses a plain rename or an exchange with an earlier installation.
 * m_strStage and m_CreatedParents record what exists on disk, so Cleanup (run on failure and by
 * the destructor) can remove it.
 */
#include "engine/stager.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include "engine/fsops.h"
#include "engine/uninst.h"

namespace {

// Bytes per read; the buffer is a local array in CopyFile, so raising this enlarges that stack
// frame.
const size_t COPY_CHUNK = 65536;
// Keeps the staging directory's name within a file name's limit.
const int MAX_STAGE_BASE = 200;
// Directories implied by a file's path, and the installation's top.
const mode_t IMPLIED_DIR_MODE = 0755;

// a is b or lies below it.
bool IsWithin(const CLXString& a, const CLXString& b) {
    const int n = b.GetLength();
    if (strncmp(a, b, size_t(n)) != 0) return false;
    // A bare prefix match would put /opt/app2 inside /opt/app, so the next character must be a
    // slash or the end. Example: b "/opt/app" (n 8) with a "/opt/app/x" has a[8] '/', true; with a
    // "/opt/app2" it has '2', false. When b is "/", every absolute a matches.
    return a.GetLength() == n || static_cast<const char*>(a)[n] == '/' || (n == 1 && b[0] == '/');
}

}  // namespace

CInstallStager::CInstallStager(CSetupManifest& manifest, const StageRequest& request)
    : m_Manifest(manifest), m_Request(request) {}

// After a successful Install the stage name and the parent list are both empty, so this removes
// nothing; after a failure or mid-install it removes both.
CInstallStager::~CInstallStager() { Cleanup(); }

// A null cancel pointer means the installation is never cancelled.
bool CInstallStager::Cancelled() const { return m_Request.cancel && m_Request.cancel->load() != 0; }

void CInstallStager::Cleanup() {
    // The stage tree goes first, then the parents CreateStage made; emptying both makes a repeated
    // call, such as the destructor's, do nothing.
    if (m_strStage.GetLength() > 0) FsRemoveTree(m_strStage);
    m_strStage.Empty();
    FsRemoveCreated(m_CreatedParents);
    m_CreatedParents.RemoveAll();
}

bool CInstallStager::CheckDestination(CLXString* error) {
    const char* dest = m_Request.destination;
    struct stat st;
    // lstat rather than stat, so a symbolic link at the destination is seen as itself; ENOENT and
    // ENOTDIR both count as nothing there yet.
    if (lstat(dest, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            m_nState = DEST_MISSING;
            return true;
        }
        error->Format("%s: %s", dest, strerror(errno));
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        error->Format("the destination %s is a symbolic link; give the directory itself", dest);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error->Format("the destination %s exists and is not a directory", dest);
        return false;
    }
    // Tested before emptiness because an earlier installation is not empty but may still be
    // replaced.
    if (UninstallIsInstallation(dest)) {
        m_nState = DEST_EARLIER;
        return true;
    }
    const int empty = FsIsEmptyDir(dest);
    // A negative result is an error whose reason is taken from errno.
    if (empty < 0) {
        error->Format("%s: %s", dest, strerror(errno));
        return false;
    }
    if (!empty) {
        error->Format("the destination %s exists, is not empty and is not an earlier installation; "
                      "refusing to install there",
                      dest);
        return false;
    }
    m_nState = DEST_EMPTY;
    return true;
}

// Replacing or removing a directory that holds the running installer's
// own files, or installing into them, would destroy one or the other.
bool CInstallStager::CheckOverlap(CLXString* error) {
    char resolved[4096];
    // realpath needs an existing path, which the payload is; the destination may not exist yet and
    // is canonicalized separately.
    if (!realpath(m_Request.source, resolved)) {
        error->Format("cannot resolve the payload directory: %s", strerror(errno));
        return false;
    }
    const CLXString source(resolved);
    const CLXString dest = FsCanonicalPath(m_Request.destination);
    // Both directions are refused: a destination above the workspace would be replaced over it,
    // and one below it would be copied into itself.
    if (IsWithin(source, dest)) {
        error->Format("the destination %s holds the installer's own workspace", m_Request.destination);
        return false;
    }
    if (IsWithin(dest, source)) {
        error->Format("the destination %s lies inside the installer's workspace", m_Request.destination);
        return false;
    }
    return true;
}

bool CInstallStager::CreateStage(CLXString* error) {
    // The stage sits in the destination's parent so the final rename stays on one file system;
    // parents made here are recorded for removal on failure.
    const CLXString parent = FsParentOf(m_Request.destination);
    if (!FsMakeDirs(parent, &m_CreatedParents)) {
        error->Format("cannot create %s: %s", static_cast<const char*>(parent), strerror(errno));
        return false;
    }
    CLXString pattern(parent);
    // Example: destination /opt/app gives /opt/.app.stage-XXXXXX; with parent "/" no second slash
    // is added. A 200-byte base plus the dot and 13-byte suffix stays within a 255-byte name.
    if (pattern.GetLength() > 1) pattern += '/';
    pattern += '.';
    pattern += FsBaseName(m_Request.destination).Left(MAX_STAGE_BASE);
    pattern += ".stage-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so it works directly on the string's buffer, and
    // ReleaseBuffer then adopts the final name.
    char* area = pattern.GetBuffer(pattern.GetLength());
    if (!mkdtemp(area)) {
        error->Format("cannot create a staging directory in %s: %s", static_cast<const char*>(parent), strerror(errno));
        return false;
    }
    pattern.ReleaseBuffer();
    m_strStage = pattern;
    return true;
}

// Directories are made private while the stage is filled; their modes
// are set once everything is in place.
bool CInstallStager::MakeStageDirs(const char* rel, bool includeSelf, CLXString* error) {
    for (const char* at = rel;;) {
        const char* slash = strchr(at, '/');
        if (!slash && !includeSelf) return true;
        const CLXString dir = slash ? CLXString(rel, int(slash - rel)) : CLXString(rel);
        const CLXString path = m_strStage + "/" + dir;
        // EEXIST is accepted because an earlier entry may have made the prefix; only directories
        // made here enter m_StageDirs, in creation order, so every parent precedes its children.
        if (mkdir(path, 0700) == 0) {
            m_StageDirs.AddTailString(dir);
        } else if (errno != EEXIST) {
            error->Format("cannot create %s: %s", static_cast<const char*>(ManifestQuoted(path)), strerror(errno));
            return false;
        }
        if (!slash) return true;
        at = slash + 1;
    }
}

LXRESULT CInstallStager::CopyFile(const CManifestEntry& entry, CLXString* error) {
    const CLXString from = CLXString(m_Request.source) + "/" + entry.m_strPath;
    const CLXString to = m_strStage + "/" + entry.m_strPath;
    // O_NOFOLLOW refuses a symbolic link at the payload path's last component.
    const int in = open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        error->Format("cannot read %s from the payload: %s", static_cast<const char*>(ManifestQuoted(entry.m_strPath)),
                      strerror(errno));
        return LXR_FAIL;
    }
    // O_EXCL keeps an existing name in the stage from being written through; the file stays 0600
    // until its mode is set after the checks.
    const int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        error->Format("cannot create %s: %s", static_cast<const char*>(ManifestQuoted(to)), strerror(errno));
        close(in);
        return LXR_WRITE_FAILED;
    }
    unsigned char area[COPY_CHUNK];
    // Size and CRC are taken over the bytes actually read, so a payload file that differs from its
    // manifest entry is caught below.
    uLong crc = crc32(0, Z_NULL, 0);
    uint64_t size = 0;
    LXRESULT result = LXR_OK;
    for (;;) {
        // Checked before each chunk, so a large file stops within one 64 KiB read of a cancel.
        if (Cancelled()) {
            result = LXR_CANCELLED;
            break;
        }
        const ssize_t got = read(in, area, sizeof area);
        // An interrupted read is retried, and the cancel check at the loop head runs first.
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) break;
        if (got < 0) {
            error->Format("cannot read %s from the payload: %s",
                          static_cast<const char*>(ManifestQuoted(entry.m_strPath)),
                          strerror(errno));
            result = LXR_FAIL;
            break;
        }
        if (!FsWriteAll(out, area, size_t(got))) {
            error->Format("cannot write %s: %s", static_cast<const char*>(ManifestQuoted(to)), strerror(errno));
            result = LXR_WRITE_FAILED;
            break;
        }
        crc = crc32(crc, area, uInt(got));
        size += uint64_t(got);
        m_ullDone += uint64_t(got);
        // Progress counts bytes over all files: m_ullTotal 200 and m_ullDone 50 report 25. A zero
        // total skips the division.
        if (m_Request.progress && m_ullTotal > 0) m_Request.progress->StageProgress(uint32_t(m_ullDone * 100 / m_ullTotal));
    }
    close(in);
    // When both differ, the size is named rather than the CRC.
    if (result == LXR_OK && (size != entry.m_ullSize || uint32_t(crc) != entry.m_ulCrc)) {
        error->Format("%s in the payload is damaged: its %s does not match the manifest",
                      static_cast<const char*>(ManifestQuoted(entry.m_strPath)),
                      size != entry.m_ullSize ? "size" : "CRC-32");
        result = LXR_INVALID_FILE;
    }
    if (result == LXR_OK && fchmod(out, mode_t(entry.m_ulMode)) != 0) {
        error->Format("cannot set the mode of %s: %s", static_cast<const char*>(ManifestQuoted(to)), strerror(errno));
        result = LXR_WRITE_FAILED;
    }
    // close is checked because a deferred write error can appear there; after an earlier failure
    // its result is ignored and the first reason kept.
    if (close(out) != 0 && result == LXR_OK) {
        error->Format("cannot write %s: %s", static_cast<const char*>(ManifestQuoted(to)), strerror(errno));
        result = LXR_WRITE_FAILED;
    }
    return result;
}

// Sleeps in short steps so that a cancellation is noticed at once; false
// when cancelled.
bool CInstallStager::Pause() {
    // Waits round up to 10 ms steps: 25 ms sleeps at 0, 10 and 20, three steps.
    for (uint32_t waited = 0; waited < m_Request.pauseMilliseconds; waited += 10) {
        if (Cancelled()) return false;
        struct timespec step = {0, 10 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
    return !Cancelled();
}

LXRESULT CInstallStager::CopyAll(CLXString* error) {
    m_ullTotal = m_Manifest.TotalFileBytes();
    for (uint32_t i = 0; i < m_Manifest.GetCount(); ++i) {
        const CManifestEntry& entry = *m_Manifest.GetAt(i);
        const bool isDir = entry.m_ucKind == MANIFEST_DIRECTORY;
        // Each entry's parents are made first, so the manifest need not list a directory before
        // its contents.
        if (!MakeStageDirs(entry.m_strPath, isDir, error)) return LXR_WRITE_FAILED;
        if (isDir) continue;
        const LXRESULT copied = CopyFile(entry, error);
        if (copied != LXR_OK) return copied;
        if (m_Request.pauseMilliseconds > 0 && !Pause()) return LXR_CANCELLED;
    }
    // 100 is reported at the end even when the total was zero.
    if (m_Request.progress) m_Request.progress->StageProgress(100);
    return LXR_OK;
}

// Directory modes (innermost first, so a parent that denies writing
// cannot get in the way) and the uninstall files.
bool CInstallStager::FinishStage(CLXString* error) {
    // Written before any modes are set, while every staged directory is still 0700 and writable.
    if (!UninstallWriteFiles(m_strStage, m_Request.destination, m_Request.productLabel, m_Manifest, m_StageDirs, error))
        return false;
    // From the tail is innermost first, since each directory was made after its parent. Manifest
    // directories get their own mode; those made only as parents get 0755.
    for (POSITION pos = m_StageDirs.GetTailPosition(); pos;) {
        const CLXString* dir = static_cast<const CLXString*>(m_StageDirs.GetPrev(pos));
        const CManifestEntry* entry = m_Manifest.Find(*dir);
        const mode_t mode = entry && entry->m_ucKind == MANIFEST_DIRECTORY ? mode_t(entry->m_ulMode) : IMPLIED_DIR_MODE;
        if (chmod(m_strStage + "/" + *dir, mode) != 0) {
            error->Format("cannot set the mode of %s: %s",
                          static_cast<const char*>(ManifestQuoted(*dir)), strerror(errno));
            return false;
        }
    }
    // The stage top becomes the installation directory and is opened up last.
    if (chmod(m_strStage, IMPLIED_DIR_MODE) == 0) return true;
    error->Format("cannot set the mode of %s: %s", static_cast<const char*>(m_strStage), strerror(errno));
    return false;
}

// The one step that makes the new installation visible. An earlier
// installation is swapped with the stage in one exchange where the file
// system can, else moved aside first (and back should the second rename
// fail); either way the old tree ends up at a private name and goes.
bool CInstallStager::Commit(CLXString* error) {
    const char* dest = m_Request.destination;
    if (m_nState != DEST_EARLIER) {
        // For a missing or empty destination a plain rename suffices; renaming over an empty
        // directory succeeds.
        if (rename(m_strStage, dest) == 0) {
            m_strStage.Empty();
            return true;
        }
        error->Format("cannot move the new installation to %s: %s", dest, strerror(errno));
        return false;
    }
    // After an exchange the old tree sits at the stage's name, so that is what gets removed.
    CLXString old = m_strStage;
    if (renameat2(AT_FDCWD, m_strStage, AT_FDCWD, dest, RENAME_EXCHANGE) != 0) {
        // EINVAL or ENOSYS means the exchange is not supported here; any other error stops with
        // both trees where they were.
        if (errno != EINVAL && errno != ENOSYS) {
            error->Format("cannot replace the installation in %s: %s", dest, strerror(errno));
            return false;
        }
        old = m_strStage + ".old";
        if (rename(dest, old) != 0) {
            error->Format("cannot move the earlier installation in %s aside: %s", dest, strerror(errno));
            return false;
        }
        if (rename(m_strStage, dest) != 0) {
            const int err = errno;
            // Puts the earlier installation back so the destination is as it was before.
            rename(old, dest);
            error->Format("cannot move the new installation to %s: %s", dest, strerror(err));
            return false;
        }
    }
    // From here the new installation is in place; failing to remove the old tree only leaves a
    // warning.
    m_strStage.Empty();
    if (!FsRemoveTree(old))
        m_strWarning.Format("the earlier installation could not be removed completely from %s", static_cast<const char*>(old));
    return true;
}

LXRESULT CInstallStager::Install(CLXString* error) {
    // These checks create nothing, so a failure here has nothing to clean up.
    if (!m_Request.destination || !CheckDestination(error) || !CheckOverlap(error)) return LXR_FAIL;
    if (Cancelled()) return LXR_CANCELLED;
    LXRESULT result = CreateStage(error) ? CopyAll(error) : LXR_WRITE_FAILED;
    if (result == LXR_OK && !FinishStage(error)) result = LXR_WRITE_FAILED;
    // The last cancel check; once Commit succeeds the installation is visible and is not undone.
    if (result == LXR_OK && Cancelled()) result = LXR_CANCELLED;
    if (result == LXR_OK && !Commit(error)) result = LXR_WRITE_FAILED;
    if (result != LXR_OK) {
        Cleanup();
        return result;
    }
    // Parents made for the destination now hold it.
    m_CreatedParents.RemoveAll();
    return LXR_OK;
}
