// The registry of the directories in which each type of shared library
// lives, the path block through which it is handed between separately built
// components, and the process-wide instance Setshell.
#ifndef LX_PLATFORM_DLLPATH_H
#define LX_PLATFORM_DLLPATH_H

#include <stdint.h>

#include "com/lxresult.h"
#include "foundation/lxmapss.h"
#include "foundation/lxstring.h"

// Library type numbers, indexes of DLLAccessPath::zm_pszDllTypeNames.
enum {
    DT_NotDef = 0,
    DT_Plugins = 1,
    DT_Codecs = 2,
    DT_EncSDK = 3,
    DT_Common = 4,
    DT_Update = 5,
};

// Receives a path block: entries "name=directory", each ending in a NUL,
// and one more NUL after the last. The receiver copies what it keeps.
typedef LXRESULT (*PFNSETDLLACCESSPATH)(const char* block);

class DLLAccessPath {
public:
    static const uint16_t MAX_DLL_TYPE = 5;
    static const char* const zm_pszDllTypeNames[MAX_DLL_TYPE + 1];

    DLLAccessPath();
    // Restores PATH if it was changed.
    virtual ~DLLAccessPath();
    DLLAccessPath(const DLLAccessPath&) = delete;
    DLLAccessPath& operator=(const DLLAccessPath&) = delete;

    virtual int32_t AddRef();
    // Deletes the object when the count drops to 0 or below.
    virtual int32_t Release();

    // Registers every "name=directory" entry of the block (split at the
    // first "="; entries without one are skipped). A null block is empty.
    LXRESULT SetAccessPaths(const char* block);
    // LXR_FAIL for a type above 5.
    LXRESULT SetPath(uint16_t type, const char* directory);
    // Stores directory with a trailing "/"; a null or empty directory
    // changes nothing.
    LXRESULT SetPath(const char* typeName, const char* directory);
    // The directory for the type, valid until that entry is replaced or the
    // registry destroyed; null when none is registered.
    const char* GetPath(uint16_t type) const;
    const char* GetPath(const char* typeName) const;
    // Calls function with the registry as a path block, unless it is empty.
    LXRESULT PassDLLAccessPath(PFNSETDLLACCESSPATH function) const;
    // Puts directory in front of PATH; the value before the first call is
    // remembered for RestoreEnvironment.
    LXRESULT AddPathToEnvironment(const char* directory);
    LXRESULT RestoreEnvironment();
    static const char* GetLibTypeName(uint16_t type);
    int32_t GetNumPaths() const;

private:
    // Hands "NAME=value" to the environment, keeping its storage alive for
    // as long as the environment may use it.
    LXRESULT PutEnvironment(const char* entry);
    // Frees the owned entry, moving the environment off it first.
    void ReleaseEnvironmentEntry();

    int32_t m_lRefCount;
    CLXMapStringToString m_mapPaths;
    CLXString m_strPathEnv;
    // The entry the environment holds now, owned here.
    char* m_pszEnvEntry;
};

// The registry of the process, alive from before main until exit.
extern DLLAccessPath Setshell;
// Never null.
DLLAccessPath* GetDLLAccessPath();

// Fills Setshell from a path block. Exported under this exact name so that
// a loader can hand the block to a component.
extern "C" __attribute__((visibility("default"))) LXRESULT SetDLLAccessPath(const char* block);

#endif
