// The setup engine interface: what a setup engine library delivered in an
// installer's payload offers to the setup shell.
//
// The library is the file "seteng.so.6.0" at the top of the payload. The
// shell unpacks the payload into a fresh workspace, makes the workspace the
// current directory, opens the library and calls its exported entry point
// "VKACreateInstance" with the address of an ISetupEngine pointer that it
// has set to null. The entry point stores a new engine there carrying one
// reference for the shell.
//
// The shell then calls, each only when its condition holds and in this
// order: SetMode, SetPostponeReboot, Initialize, SetDestination, RunSetup,
// Shutdown, IsRebootRequired, Release. Everything runs on the shell's one
// thread; the library is never unloaded.
//
// The shell calls the operations by position, so their order is the
// binary interface: never reorder, insert or remove one, and never declare
// a destructor here.
#ifndef LX_ENGINE_SETUPENGINE_H
#define LX_ENGINE_SETUPENGINE_H

#include <stdint.h>

#include "com/guids.h"
#include "com/interfaces.h"
#include "com/lxresult.h"

class ISetupEngine : public IUnknown {
public:
    // 4. Prepares the installation. opaque is the payload's opaque block
    // (first line "PRODUCT name|..."), null when it has none. configPath is
    // the absolute path given with "-cfg" followed by its NUL byte, null
    // without one. Both are valid for the call only; AddRef what you keep.
    // LXR_OK when ready; anything else fails the installation.
    virtual LXRESULT Initialize(IVKABuffer* opaque, IVKABuffer* configPath,
                                uint32_t resourceHandle) = 0;
    // 5. Ends the installation; called after a failed Initialize as well.
    virtual LXRESULT Shutdown() = 0;
    // 6. Installs. LXR_OK: installed; LXR_CANCELLED: cancelled; any other
    // code: failed.
    virtual LXRESULT RunSetup() = 0;
    // 7. Asks a running RunSetup to stop; RunSetup then returns LXR_CANCELLED.
    virtual LXRESULT Cancel() = 0;
    // 8. How far RunSetup has got, in percent (0..100).
    virtual uint32_t GetProgress() = 0;
    // 9. 0: silent ("-s"); 1: the "-p" mode. Not called without either.
    virtual LXRESULT SetMode(int32_t mode) = 0;
    // 10. The mode last set, -1 when SetMode was never called.
    virtual int32_t GetMode() = 0;
    // 11. A new buffer holding the destination text and its NUL, one
    // reference for the caller.
    virtual LXRESULT GetDestination(IVKABuffer** out) = 0;
    // 12. A new buffer holding the text of the last failure and its NUL,
    // one reference for the caller.
    virtual LXRESULT GetLastErrorText(IVKABuffer** out) = 0;
    // 13. The value last given to SetPostponeReboot (0 when never called).
    virtual int32_t GetPostponeReboot() = 0;
    // 14. The "-dest" value, surrounding double quotes removed; called after
    // a successful Initialize, before RunSetup, only when one was given.
    virtual LXRESULT SetDestination(const char* destination) = 0;
    // 15. Called with 1 when "-postponereboot" was given, before Initialize.
    virtual LXRESULT SetPostponeReboot(int32_t postpone) = 0;
    // 16. Nonzero when the installation needs a reboot to complete.
    virtual int32_t IsRebootRequired() = 0;
};

// Slot numbers of ISetupEngine, counting QueryInterface as 1.
enum SetupEngineSlot {
    SETENG_SLOT_QUERYINTERFACE = 1,
    SETENG_SLOT_ADDREF = 2,
    SETENG_SLOT_RELEASE = 3,
    SETENG_SLOT_INITIALIZE = 4,
    SETENG_SLOT_SHUTDOWN = 5,
    SETENG_SLOT_RUNSETUP = 6,
    SETENG_SLOT_CANCEL = 7,
    SETENG_SLOT_GETPROGRESS = 8,
    SETENG_SLOT_SETMODE = 9,
    SETENG_SLOT_GETMODE = 10,
    SETENG_SLOT_GETDESTINATION = 11,
    SETENG_SLOT_GETLASTERRORTEXT = 12,
    SETENG_SLOT_GETPOSTPONEREBOOT = 13,
    SETENG_SLOT_SETDESTINATION = 14,
    SETENG_SLOT_SETPOSTPONEREBOOT = 15,
    SETENG_SLOT_ISREBOOTREQUIRED = 16,
    SETENG_SLOT_COUNT = 16
};

// The library's file name and its entry point's exported name.
#define SETENG_LIBRARY_NAME "seteng.so.6.0"
#define SETENG_ENTRY_POINT_NAME "VKACreateInstance"

// The entry point: stores a new engine (one reference for the caller) in
// *engine, or leaves it null. The shell ignores the result.
extern "C" {
typedef LXRESULT (*PFNVKACREATEINSTANCE)(ISetupEngine** engine);
}

// Engine libraries define the entry point with this declaration, so that
// it is exported under exactly this name.
extern "C" __attribute__((visibility("default"))) LXRESULT VKACreateInstance(ISetupEngine** engine);

#endif
