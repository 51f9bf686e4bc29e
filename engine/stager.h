// Installs the files of an unpacked payload into a destination directory,
// atomically: they are copied (never moved: the payload may be on another
// file system) into a staging directory beside the destination, checked
// against the manifest (size and CRC-32) and given their modes, and only
// then renamed into place. An earlier installation there (one holding our
// installation list) is swapped out in the same step and removed
// afterwards. Until that step nothing of the new installation is visible;
// after a failure or a cancellation the staging directory and the parent
// directories created for the destination are removed again and an
// existing installation is untouched.
//
// A destination that exists and is neither empty nor an earlier
// installation is refused: foreign directories are never merged into or
// replaced.
#ifndef LX_ENGINE_STAGER_H
#define LX_ENGINE_STAGER_H

#include <stdint.h>

#include <atomic>

#include "com/lxresult.h"
#include "engine/manifest.h"
#include "foundation/lxslist.h"
#include "foundation/lxstring.h"

// Told how far the copying has got.
class IStageProgress {
public:
    virtual void StageProgress(uint32_t percent) = 0;

protected:
    ~IStageProgress() = default;
};

struct StageRequest {
    const char* source = ".";           // the unpacked payload
    const char* destination = nullptr;  // absolute, normalized
    const char* productLabel = "";      // for the uninstall files
    // Nonzero asks the installation to stop; looked at between steps and
    // while files are copied, up to the final rename.
    const std::atomic<int32_t>* cancel = nullptr;
    IStageProgress* progress = nullptr;  // may be null
    // Waits this long after each file is staged (stopping early when
    // cancelled), so that tests can interrupt an installation midway.
    uint32_t pauseMilliseconds = 0;
};

class CInstallStager {
public:
    // manifest lists the payload's files and directories (already checked
    // against the payload's tree); it must outlive the stager.
    CInstallStager(CSetupManifest& manifest, const StageRequest& request);
    ~CInstallStager();
    CInstallStager(const CInstallStager&) = delete;
    CInstallStager& operator=(const CInstallStager&) = delete;

    // LXR_OK when installed, LXR_CANCELLED when stopped on request, or a
    // failure with the reason in error.
    LXRESULT Install(CLXString* error);
    // After LXR_OK: whether an earlier installation was replaced, and a
    // note when its old tree could not be removed completely.
    bool ReplacedEarlier() const { return m_nState == DEST_EARLIER; }
    const char* GetWarning() const { return m_strWarning; }

private:
    enum { DEST_MISSING, DEST_EMPTY, DEST_EARLIER };

    bool Cancelled() const;
    bool CheckDestination(CLXString* error);
    bool CheckOverlap(CLXString* error);
    bool CreateStage(CLXString* error);
    bool MakeStageDirs(const char* rel, bool includeSelf, CLXString* error);
    LXRESULT CopyFile(const CManifestEntry& entry, CLXString* error);
    LXRESULT CopyAll(CLXString* error);
    bool FinishStage(CLXString* error);
    bool Commit(CLXString* error);
    bool Pause();
    void Cleanup();

    CSetupManifest& m_Manifest;
    StageRequest m_Request;
    int m_nState = DEST_MISSING;
    CLXString m_strStage;             // staging directory, empty when none
    CLXStringList m_CreatedParents;   // made for the destination
    CLXStringList m_StageDirs;        // relative, in creation order
    uint64_t m_ullTotal = 0;
    uint64_t m_ullDone = 0;
    CLXString m_strWarning;
};

#endif
