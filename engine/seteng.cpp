// The reference setup engine. It keeps the settings the shell hands it and
// answers every operation, but installs nothing: RunSetup succeeds at once.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "com/lxbuffer.h"
#include "engine/setupengine.h"

namespace {

class CSetupEngine final : public ISetupEngine {
public:
    CSetupEngine() = default;
    CSetupEngine(const CSetupEngine&) = delete;
    CSetupEngine& operator=(const CSetupEngine&) = delete;

    LXRESULT QueryInterface(const _GUID& iid, void** out) override {
        if (!out) return LXR_NULL_POINTER;
        if (iid == IID_IUnknown) {
            *out = static_cast<ISetupEngine*>(this);
            AddRef();
            return LXR_OK;
        }
        *out = nullptr;
        return LXR_NO_INTERFACE;
    }
    uint32_t AddRef() override { return uint32_t(++m_lRefCount); }
    uint32_t Release() override {
        if (--m_lRefCount > 0) return uint32_t(m_lRefCount);
        delete this;
        return 0;
    }

    LXRESULT Initialize(IVKABuffer*, IVKABuffer*, uint32_t) override { return LXR_OK; }
    LXRESULT Shutdown() override { return LXR_OK; }
    LXRESULT RunSetup() override {
        if (m_bCancel) return LXR_CANCELLED;
        m_ulProgress = 100;
        return LXR_OK;
    }
    LXRESULT Cancel() override {
        m_bCancel = 1;
        return LXR_OK;
    }
    uint32_t GetProgress() override { return m_ulProgress; }
    LXRESULT SetMode(int32_t mode) override {
        m_lMode = mode;
        return LXR_OK;
    }
    int32_t GetMode() override { return m_lMode; }
    LXRESULT GetDestination(IVKABuffer** out) override { return TextBuffer(m_pszDestination, out); }
    LXRESULT GetLastErrorText(IVKABuffer** out) override { return TextBuffer("", out); }
    int32_t GetPostponeReboot() override { return m_lPostponeReboot; }
    LXRESULT SetDestination(const char* destination) override {
        char* copy = strdup(destination ? destination : "");
        if (!copy) return LXR_OUT_OF_MEMORY;
        free(m_pszDestination);
        m_pszDestination = copy;
        return LXR_OK;
    }
    LXRESULT SetPostponeReboot(int32_t postpone) override {
        m_lPostponeReboot = postpone;
        return LXR_OK;
    }
    int32_t IsRebootRequired() override { return 0; }

private:
    ~CSetupEngine() { free(m_pszDestination); }

    static LXRESULT TextBuffer(const char* text, IVKABuffer** out) {
        if (!out) return LXR_NULL_POINTER;
        return CLXBuffer::FromCharArray(text ? text : "", out);
    }

    int32_t m_lRefCount = 0;
    int32_t m_lMode = -1;
    int32_t m_lPostponeReboot = 0;
    int32_t m_bCancel = 0;
    uint32_t m_ulProgress = 0;
    char* m_pszDestination = nullptr;
};

}  // namespace

extern "C" LXRESULT VKACreateInstance(ISetupEngine** engine) {
    if (!engine) return LXR_NULL_POINTER;
    CSetupEngine* created = new (std::nothrow) CSetupEngine;
    *engine = created;
    if (!created) return LXR_OUT_OF_MEMORY;
    created->AddRef();
    return LXR_OK;
}
