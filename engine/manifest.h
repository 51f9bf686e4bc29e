// The setup manifest: the list of a product's files and directories that
// qzt pack writes into an installer's payload as the top-level member
// "setup.manifest". The setup engine checks the unpacked payload against
// it and restores the permission bits from it (extraction does not keep
// them).
//
// The text is one entry per line, each line ended by a line feed:
//   SETUP-MANIFEST 1
//   F <mode> <size> <crc> <path>
//   D <mode> <path>
// mode: four octal digits (permission bits, 07777 at most); size: the
// file's length in decimal; crc: the CRC-32 of its contents in eight hex
// digits; path: relative, "/"-separated, and the rest of the line exactly
// as it is, so spaces, quotes and any byte but a line feed or NUL survive.
// No path is absolute, ends in "/", has an empty, "." or ".." component,
// or takes a name the installer keeps for itself (ManifestIsReserved).
// Entries are written sorted by path (byte order).
#ifndef LX_ENGINE_MANIFEST_H
#define LX_ENGINE_MANIFEST_H

#include <stddef.h>
#include <stdint.h>

#include "foundation/lxstring.h"

// The payload member holding the manifest.
#define SETUP_MANIFEST_NAME "setup.manifest"
// What an installation holds besides the product: the list of what was
// installed and the script that removes it.
#define INSTALL_LIST_NAME ".install-manifest"
#define UNINSTALL_SCRIPT_NAME "uninstall.sh"

enum : uint8_t {
    MANIFEST_FILE = 'F',
    MANIFEST_DIRECTORY = 'D',
};

// Scan flags.
enum : uint32_t {
    // As the archive builder does: a link to a regular file counts as that
    // file; other links and anything that is neither a regular file nor a
    // directory are left out. Without it they fail the scan.
    MANIFEST_SCAN_FOLLOW_LINKS = 1,
    // Reads every file for its CRC-32 (otherwise 0).
    MANIFEST_SCAN_CHECKSUMS = 2,
};

struct CManifestEntry {
    CLXString m_strPath;
    uint8_t m_ucKind = MANIFEST_FILE;
    uint32_t m_ulMode = 0;
    uint64_t m_ullSize = 0;
    uint32_t m_ulCrc = 0;
};

class CSetupManifest {
public:
    static const uint32_t MAX_MODE = 07777;
    // Longest path an entry may carry.
    static const uint32_t MAX_PATH = 4095;

    CSetupManifest() = default;
    ~CSetupManifest();
    CSetupManifest(const CSetupManifest&) = delete;
    CSetupManifest& operator=(const CSetupManifest&) = delete;

    // Each adds an entry; false with the reason when the path cannot be
    // listed.
    bool AddFile(const char* path, uint32_t mode, uint64_t size, uint32_t crc, CLXString* error);
    bool AddDirectory(const char* path, uint32_t mode, CLXString* error);
    // Drops the entry for path; false when there is none.
    bool Remove(const char* path);
    void RemoveAll();

    // Replaces the entries by those of a manifest's text; false with
    // "line N: reason", or the reason a path is listed twice or below a
    // file (the manifest is then empty).
    bool Parse(const char* text, size_t length, CLXString* error);
    // Parse of a file's contents; messages start with "path: ".
    bool Load(const char* path, CLXString* error);
    // The text form.
    CLXString Format();
    // Writes the text form to a new or truncated file.
    bool Save(const char* path, CLXString* error);

    // Replaces the entries by what the tree below root holds (see the
    // scan flags); false with the reason, naming the entry concerned.
    bool Scan(const char* root, uint32_t flags, CLXString* error);

    // Every entry of found (a scan of an unpacked payload) must be listed
    // here with the same kind (and size, for files), and every file listed
    // here must be in found; directories listed here may be missing from
    // found (empty directories travel in the manifest only). false with
    // the first difference.
    bool Matches(CSetupManifest& found, CLXString* error);

    // Entries in path order.
    uint32_t GetCount();
    const CManifestEntry* GetAt(uint32_t index);
    const CManifestEntry* Find(const char* path);
    uint32_t CountFiles() const;
    uint64_t TotalFileBytes() const;

private:
    bool Add(CManifestEntry* entry, CLXString* error);
    void Sort();
    bool CheckNesting(CLXString* error);
    bool ParseLine(const char* line, size_t length, CLXString* error);
    bool ScanDirectory(const char* root, const CLXString& rel, uint32_t flags, CLXString* error);
    bool ScanEntry(const char* root, const CLXString& rel, uint32_t flags, CLXString* error);

    CManifestEntry** m_ppEntries = nullptr;
    uint32_t m_ulCount = 0;
    uint32_t m_ulCapacity = 0;
    bool m_bSorted = true;
};

// Why path cannot be an entry's path (see above), or null when it can.
const char* ManifestPathProblem(const char* path);
// The top-level names an installer keeps for itself: the manifest, the
// engine library, the installation list and the uninstall script.
bool ManifestIsReserved(const char* path);
// path with line feeds and other control bytes shown as "?", for messages
// that must stay on one line.
CLXString ManifestPrintable(const char* path);
// ManifestPrintable(path) in double quotes.
CLXString ManifestQuoted(const char* path);
// The CRC-32 of the file at path and its size; false with errno set.
bool ManifestChecksumFile(const char* path, uint32_t* crc, uint64_t* size);

#endif
