// The reference setup engine: installs the product files of the unpacked
// payload (the working directory while it runs) into the destination.
//
// Initialize reads the product line of the opaque block and the
// configuration file (see engine/setcfg.h). RunSetup chooses the
// destination (see engine/destpath.h), checks the payload against its
// manifest (engine/manifest.h) and installs it (engine/stager.h) with the
// uninstall files (engine/uninst.h).
//
// Output: nothing on standard output in mode 0 ("-s"), a progress line in
// mode 1 ("-p"), a summary line otherwise; a failure prints one line on
// standard error in every mode. While RunSetup runs, SIGINT, SIGTERM and
// SIGHUP (and Cancel) make it stop, clean up and return LXR_CANCELLED; the
// previous handlers are restored before it returns.
//
// For tests, the environment variable SETENG_TEST_PAUSE_MS makes RunSetup
// wait that many milliseconds after each file it stages.
#ifndef LX_ENGINE_SETENG_H
#define LX_ENGINE_SETENG_H

#include <stdint.h>

#include <atomic>

#include "engine/setcfg.h"
#include "engine/setupengine.h"
#include "engine/stager.h"
#include "foundation/lxstring.h"

class CSetupEngine final : public ISetupEngine, private IStageProgress {
public:
    CSetupEngine() = default;
    CSetupEngine(const CSetupEngine&) = delete;
    CSetupEngine& operator=(const CSetupEngine&) = delete;

    LXRESULT QueryInterface(const _GUID& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    LXRESULT Initialize(IVKABuffer* opaque, IVKABuffer* configPath, uint32_t resourceHandle) override;
    LXRESULT Shutdown() override;
    LXRESULT RunSetup() override;
    LXRESULT Cancel() override;
    uint32_t GetProgress() override;
    LXRESULT SetMode(int32_t mode) override;
    int32_t GetMode() override;
    LXRESULT GetDestination(IVKABuffer** out) override;
    LXRESULT GetLastErrorText(IVKABuffer** out) override;
    int32_t GetPostponeReboot() override;
    LXRESULT SetDestination(const char* destination) override;
    LXRESULT SetPostponeReboot(int32_t postpone) override;
    int32_t IsRebootRequired() override;

private:
    ~CSetupEngine() = default;

    void StageProgress(uint32_t percent) override;
    // Records and prints (on standard error) a failure; returns code.
    LXRESULT Fail(LXRESULT code, const char* text);
    LXRESULT ReadConfiguration(IVKABuffer* configPath);
    bool ResolveDestination(CLXString* destination, CLXString* error);
    LXRESULT Install(const CLXString& destination);
    CLXString ProductLabel() const;
    void EndProgressLine();

    int32_t m_lRefCount = 0;
    int32_t m_lMode = -1;
    int32_t m_lPostponeReboot = 0;
    int32_t m_bInitialized = 0;
    int32_t m_bRebootRequired = 0;
    std::atomic<int32_t> m_lCancel{0};
    std::atomic<uint32_t> m_ulProgress{0};
    uint32_t m_ulDotsShown = 0;
    int32_t m_bProgressLineOpen = 0;
    CLXString m_strGivenDestination;
    CLXString m_strProduct;
    CLXString m_strVersion;
    CLXString m_strLastError;
    CSetupConfig m_Config;
};

#endif
