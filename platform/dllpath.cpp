/*
 * Keeps a map from library type name to directory, filled from path blocks or SetPath calls and
 * turned back into a block by PassDLLAccessPath; the numeric overloads reach the same entries
 * through zm_pszDllTypeNames. It also puts directories in front of PATH and remembers the value
 * from before the first change. It owns the heap copy of each PATH entry it installs until the
 * environment no longer points into it. The destructor restores PATH before releasing that copy.
 */
#include "platform/dllpath.h"

#include <stdlib.h>
#include <string.h>

#include <new>

namespace {

const int PATH_MAP_BLOCK_SIZE = 10;

}  // namespace

// Indexed by type number 0 to MAX_DLL_TYPE, and these texts are the map's keys, so
// SetPath(DT_Codecs, d) and SetPath("DT_Codecs", d) store the same entry.
const char* const DLLAccessPath::zm_pszDllTypeNames[MAX_DLL_TYPE + 1] = {
    "DT_NotDef", "DT_Plugins", "DT_Codecs", "DT_EncSDK", "DT_Common", "DT_Update",
};

DLLAccessPath Setshell;

DLLAccessPath* GetDLLAccessPath() {
    return &Setshell;
}

extern "C" LXRESULT SetDLLAccessPath(const char* block) {
    return Setshell.SetAccessPaths(block);
}

DLLAccessPath::DLLAccessPath()
    : m_lRefCount(0), m_mapPaths(PATH_MAP_BLOCK_SIZE), m_pszEnvEntry(nullptr) {}

DLLAccessPath::~DLLAccessPath() {
    RestoreEnvironment();
    ReleaseEnvironmentEntry();
}

int32_t DLLAccessPath::AddRef() {
    return ++m_lRefCount;
}

int32_t DLLAccessPath::Release() {
    if (--m_lRefCount > 0) return m_lRefCount;
    delete this;
    return 0;
}

LXRESULT DLLAccessPath::SetAccessPaths(const char* block) {
    LXRESULT result = LXR_OK;
    // Each entry starts just past the previous one's NUL. An empty entry (the block's final NUL)
    // or a non-OK result ends the loop. For the single entry "DT_Codecs=/opt/c" the name is
    // "DT_Codecs" and the directory "/opt/c".
    for (const char* entry = block; entry && *entry && result == LXR_OK;
         entry += strlen(entry) + 1) {
        const char* equals = strchr(entry, '=');
        if (!equals) continue;
        CLXString name(entry, static_cast<int>(equals - entry));
        result = SetPath(name, equals + 1);
    }
    return result;
}

LXRESULT DLLAccessPath::SetPath(uint16_t type, const char* directory) {
    const char* name = GetLibTypeName(type);
    return name ? SetPath(name, directory) : LXR_FAIL;
}

LXRESULT DLLAccessPath::SetPath(const char* typeName, const char* directory) {
    if (!typeName || !directory || !*directory) return LXR_OK;
    CLXString stored(directory);
    // Only a directory without a trailing slash gets one, so "/opt/c" and "/opt/c/" both store
    // "/opt/c/". A later SetPath for the same name replaces the entry.
    if (directory[strlen(directory) - 1] != '/') stored += '/';
    m_mapPaths[typeName] = stored;
    return LXR_OK;
}

const char* DLLAccessPath::GetPath(uint16_t type) const {
    const char* name = GetLibTypeName(type);
    return name ? GetPath(name) : nullptr;
}

const char* DLLAccessPath::GetPath(const char* typeName) const {
    CLXString directory;
    if (!typeName || !m_mapPaths.Lookup(typeName, directory)) return nullptr;
    // The copy shares the map's block, which outlives it.
    return directory;
}

LXRESULT DLLAccessPath::PassDLLAccessPath(PFNSETDLLACCESSPATH function) const {
    size_t size = 0;
    CLXString name, directory;
    for (POSITION pos = m_mapPaths.GetStartPosition(); pos;) {
        m_mapPaths.GetNextAssoc(pos, name, directory);
        // Each entry takes its name, the '=', its directory and a NUL. For "DT_Codecs" and
        // "/opt/c/" that is 9+1+7+1 = 18 bytes, and one more byte is allocated below for the
        // closing NUL.
        size += name.GetLength() + directory.GetLength() + 2;
    }
    if (size == 0) return LXR_OK;
    char* block = new (std::nothrow) char[size + 1];
    if (!block) return LXR_FAIL;
    char* end = block;
    for (POSITION pos = m_mapPaths.GetStartPosition(); pos;) {
        m_mapPaths.GetNextAssoc(pos, name, directory);
        memcpy(end, static_cast<const char*>(name), name.GetLength());
        end += name.GetLength();
        *end++ = '=';
        memcpy(end, static_cast<const char*>(directory), directory.GetLength() + 1);
        end += directory.GetLength() + 1;
    }
    *end = '\0';
    if (function) function(block);
    delete[] block;
    return LXR_OK;
}

LXRESULT DLLAccessPath::AddPathToEnvironment(const char* directory) {
    if (!directory) return LXR_OK;
    const char* current = getenv("PATH");
    CLXString old(current ? current : "");
    if (m_strPathEnv.GetLength() == 0) m_strPathEnv = "PATH=" + old;
    CLXString entry = "PATH=" + CLXString(directory);
    // With PATH "/bin" and directory "/opt/x" the entry is "PATH=/opt/x:/bin". With no PATH set it
    // is just "PATH=/opt/x".
    if (old.GetLength() > 0) entry += ":" + old;
    return PutEnvironment(entry);
}

LXRESULT DLLAccessPath::RestoreEnvironment() {
    if (m_strPathEnv.GetLength() == 0) return LXR_OK;
    LXRESULT result = PutEnvironment(m_strPathEnv);
    m_strPathEnv.Empty();
    return result;
}

LXRESULT DLLAccessPath::PutEnvironment(const char* entry) {
    char* copy = strdup(entry);
    if (!copy) return LXR_FAIL;
    // putenv keeps the pointer instead of copying the text, which is why the string comes from
    // strdup and must outlive this call.
    if (putenv(copy) != 0) {
        free(copy);
        return LXR_FAIL;
    }
    // The environment now points at the copy; the previous entry is unused.
    free(m_pszEnvEntry);
    m_pszEnvEntry = copy;
    return LXR_OK;
}

void DLLAccessPath::ReleaseEnvironmentEntry() {
    if (!m_pszEnvEntry) return;
    // While the environment still points into our entry, hand it a copy of
    // its own first; if that fails the entry must stay.
    const char* value = getenv("PATH");
    // This compares addresses, not text. Only when PATH's value is the bytes right after "PATH="
    // in the owned entry does setenv have to copy it elsewhere before the free.
    if (value == m_pszEnvEntry + strlen("PATH=") && setenv("PATH", value, 1) != 0) return;
    free(m_pszEnvEntry);
    m_pszEnvEntry = nullptr;
}

const char* DLLAccessPath::GetLibTypeName(uint16_t type) {
    return type <= MAX_DLL_TYPE ? zm_pszDllTypeNames[type] : nullptr;
}

int32_t DLLAccessPath::GetNumPaths() const {
    return m_mapPaths.GetCount();
}
