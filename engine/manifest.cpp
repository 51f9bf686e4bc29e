/*
 * Reads, writes, builds and compares setup manifests. A manifest is a header line followed by one
 * "F" or "D" line per payload entry: an octal mode, then for files a decimal size and a hex
 * CRC-32, then the relative path. CSetupManifest owns heap-allocated entries in a growing pointer
 * array sorted lazily by path: Add clears m_bSorted only when order breaks, and GetAt, Find,
 * CheckNesting and Format sort before use. Parse and Load fill it from text, Scan from a directory
 * tree, Format and Save write it back, and Matches compares a scanned payload with the listed
 * entries.
 */
#include "engine/manifest.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <new>

#include "engine/setupengine.h"

namespace {

const char HEADER_LINE[] = "SETUP-MANIFEST 1";
// Manifests are small; a larger file is not one.
const size_t MAX_MANIFEST_BYTES = 64u << 20;

// qsort and bsearch pass pointers to array elements, which are themselves entry pointers, so each
// is dereferenced once; the order is strcmp byte order.
int ComparePaths(const void* a, const void* b) {
    const CManifestEntry* left = *static_cast<CManifestEntry* const*>(a);
    const CManifestEntry* right = *static_cast<CManifestEntry* const*>(b);
    return strcmp(left->m_strPath, right->m_strPath);
}

// Reads exactly count digits of the given base; false on anything else.
bool ReadFixedDigits(const char*& at, const char* end, int count, int base, uint32_t* value) {
    // Digits at or above base are refused, so '8' in the octal mode or 'g' in the CRC fails. Four
    // octal digits give at most 07777, and eight hex digits fit 32 bits.
    if (end - at < count) return false;
    uint32_t result = 0;
    for (int i = 0; i < count; ++i, ++at) {
        const char c = *at;
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0 || digit >= base) return false;
        result = result * uint32_t(base) + uint32_t(digit);
    }
    *value = result;
    return true;
}

// Reads decimal digits up to the next space; false on overflow or none.
bool ReadDecimal(const char*& at, const char* end, uint64_t* value) {
    uint64_t result = 0;
    const char* start = at;
    for (; at < end && *at >= '0' && *at <= '9'; ++at) {
        const uint64_t digit = uint64_t(*at - '0');
        // The overflow test runs before the multiply: a result of 1844674407370955161 with digit 6
        // exceeds (UINT64_MAX-6)/10 = 1844674407370955160 and is refused, while digit 5 passes and
        // gives exactly UINT64_MAX.
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    // Any non-digit ends the number; the caller's ReadSpace then requires it to be a space. No
    // digits at all returns false.
    return at > start;
}

bool ReadSpace(const char*& at, const char* end) {
    if (at >= end || *at != ' ') return false;
    ++at;
    return true;
}

// An empty rel gives root itself with no trailing slash, which is how Scan lists the top
// directory.
CLXString JoinPath(const char* root, const CLXString& rel) {
    CLXString path(root);
    if (rel.GetLength() > 0) {
        path += '/';
        path += rel;
    }
    return path;
}

}  // namespace

const char* ManifestPathProblem(const char* path) {
    if (!path || !*path) return "an empty path";
    if (strlen(path) > CSetupManifest::MAX_PATH) return "a path too long";
    // A line feed in a name would split its entry across two manifest lines.
    if (strchr(path, '\n')) return "a name with a line feed";
    if (path[0] == '/') return "an absolute path";
    // Walks the components between slashes; "a//b" and a trailing "a/" both produce an empty
    // component.
    for (const char* at = path;;) {
        const char* slash = strchr(at, '/');
        const size_t length = slash ? size_t(slash - at) : strlen(at);
        if (length == 0) return "a path with an empty component";
        if ((length == 1 && at[0] == '.') || (length == 2 && at[0] == '.' && at[1] == '.'))
            return "a path with a \".\" or \"..\" component";
        if (!slash) return nullptr;
        at = slash + 1;
    }
}

// Compares the whole path, so only top-level names are reserved and "sub/<name>" passes.
bool ManifestIsReserved(const char* path) {
    static const char* const names[] = {SETUP_MANIFEST_NAME, SETENG_LIBRARY_NAME, INSTALL_LIST_NAME,
                                        UNINSTALL_SCRIPT_NAME};
    for (const char* name : names)
        if (strcmp(path, name) == 0) return true;
    return false;
}

CLXString ManifestPrintable(const char* path) {
    CLXString text(path);
    const int length = text.GetLength();
    char* chars = text.GetBuffer(length);
    // Control bytes and DEL are rewritten to '?' in place at the same length, so messages never
    // carry them raw.
    for (int i = 0; i < length; ++i)
        if (static_cast<unsigned char>(chars[i]) < 0x20 || chars[i] == 0x7f) chars[i] = '?';
    text.ReleaseBuffer(length);
    return text;
}

CLXString ManifestQuoted(const char* path) {
    CLXString text("\"");
    text += ManifestPrintable(path);
    text += '"';
    return text;
}

bool ManifestChecksumFile(const char* path, uint32_t* crc, uint64_t* size) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Size is the count of bytes actually read, not the size stat reported.
    uLong sum = crc32(0, Z_NULL, 0);
    uint64_t total = 0;
    unsigned char area[65536];
    ssize_t got;
    while ((got = read(fd, area, sizeof area)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int err = errno;
            close(fd);
            errno = err;
            return false;
        }
        sum = crc32(sum, area, uInt(got));
        total += uint64_t(got);
    }
    close(fd);
    *crc = uint32_t(sum);
    *size = total;
    return true;
}

CSetupManifest::~CSetupManifest() {
    // Entries are owned and deleted by RemoveAll; the pointer array came from realloc, so free
    // releases it.
    RemoveAll();
    free(m_ppEntries);
}

void CSetupManifest::RemoveAll() {
    for (uint32_t i = 0; i < m_ulCount; ++i) delete m_ppEntries[i];
    m_ulCount = 0;
    // An empty list counts as sorted; the array keeps its capacity for reuse.
    m_bSorted = true;
}

bool CSetupManifest::Add(CManifestEntry* entry, CLXString* error) {
    // A null entry means the caller's allocation failed. Add owns the entry and deletes it on
    // every failure path.
    if (!entry) {
        *error = "out of memory";
        return false;
    }
    if (const char* problem = ManifestPathProblem(entry->m_strPath)) {
        error->Format("%s cannot be listed in the manifest: %s",
                      static_cast<const char*>(ManifestQuoted(entry->m_strPath)), problem);
        delete entry;
        return false;
    }
    if (m_ulCount == m_ulCapacity) {
        // Capacity doubles from 64. A doubling that wraps to 0 is not larger than the old
        // capacity, so it ends as out of memory instead of shrinking the array.
        const uint32_t capacity = m_ulCapacity ? m_ulCapacity * 2 : 64;
        void* grown = capacity > m_ulCapacity ? realloc(m_ppEntries, sizeof(CManifestEntry*) * capacity) : nullptr;
        if (!grown) {
            delete entry;
            *error = "out of memory";
            return false;
        }
        m_ppEntries = static_cast<CManifestEntry**>(grown);
        m_ulCapacity = capacity;
    }
    // Paths appended in strictly increasing order keep m_bSorted set and need no sort; an equal or
    // smaller path clears it.
    if (m_ulCount > 0 && strcmp(m_ppEntries[m_ulCount - 1]->m_strPath, entry->m_strPath) >= 0) m_bSorted = false;
    m_ppEntries[m_ulCount++] = entry;
    return true;
}

bool CSetupManifest::AddFile(const char* path, uint32_t mode, uint64_t size, uint32_t crc, CLXString* error) {
    CManifestEntry* entry = new (std::nothrow) CManifestEntry;
    if (entry) {
        entry->m_strPath = path;
        entry->m_ucKind = MANIFEST_FILE;
        // The kind is stored in m_ucKind; mode keeps only the bits within MAX_MODE.
        entry->m_ulMode = mode & MAX_MODE;
        entry->m_ullSize = size;
        entry->m_ulCrc = crc;
    }
    return Add(entry, error);
}

bool CSetupManifest::AddDirectory(const char* path, uint32_t mode, CLXString* error) {
    CManifestEntry* entry = new (std::nothrow) CManifestEntry;
    if (entry) {
        entry->m_strPath = path;
        entry->m_ucKind = MANIFEST_DIRECTORY;
        entry->m_ulMode = mode & MAX_MODE;
    }
    return Add(entry, error);
}

void CSetupManifest::Sort() {
    if (m_bSorted) return;
    qsort(m_ppEntries, m_ulCount, sizeof(CManifestEntry*), ComparePaths);
    m_bSorted = true;
}

uint32_t CSetupManifest::GetCount() { return m_ulCount; }

const CManifestEntry* CSetupManifest::GetAt(uint32_t index) {
    Sort();
    // Indices refer to path order after sorting, so an index from before a later Add may name a
    // different entry.
    return index < m_ulCount ? m_ppEntries[index] : nullptr;
}

const CManifestEntry* CSetupManifest::Find(const char* path) {
    Sort();
    // The stack key carries only the path, the one field ComparePaths reads; bsearch wants a
    // pointer to an element, hence &keyPointer.
    CManifestEntry key;
    key.m_strPath = path;
    CManifestEntry* keyPointer = &key;
    void* found = bsearch(&keyPointer, m_ppEntries, m_ulCount, sizeof(CManifestEntry*), ComparePaths);
    return found ? *static_cast<CManifestEntry**>(found) : nullptr;
}

bool CSetupManifest::Remove(const char* path) {
    const CManifestEntry* entry = Find(path);
    if (!entry) return false;
    uint32_t at = 0;
    while (m_ppEntries[at] != entry) ++at;
    delete m_ppEntries[at];
    memmove(m_ppEntries + at, m_ppEntries + at + 1, sizeof(CManifestEntry*) * (m_ulCount - at - 1));
    --m_ulCount;
    return true;
}

uint32_t CSetupManifest::CountFiles() const {
    uint32_t files = 0;
    for (uint32_t i = 0; i < m_ulCount; ++i) files += m_ppEntries[i]->m_ucKind == MANIFEST_FILE ? 1 : 0;
    return files;
}

uint64_t CSetupManifest::TotalFileBytes() const {
    uint64_t total = 0;
    for (uint32_t i = 0; i < m_ulCount; ++i)
        if (m_ppEntries[i]->m_ucKind == MANIFEST_FILE) total += m_ppEntries[i]->m_ullSize;
    return total;
}

// In path order, the paths below p ("p/...") directly follow p's lower
// bound "p/"; nothing may lie below a file, and no path may repeat.
bool CSetupManifest::CheckNesting(CLXString* error) {
    Sort();
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        const CManifestEntry* entry = m_ppEntries[i];
        // After sorting, equal paths are adjacent, so comparing neighbours finds every repeat.
        if (i + 1 < m_ulCount && strcmp(entry->m_strPath, m_ppEntries[i + 1]->m_strPath) == 0) {
            error->Format("%s is listed twice", static_cast<const char*>(ManifestQuoted(entry->m_strPath)));
            return false;
        }
        if (entry->m_ucKind != MANIFEST_FILE) continue;
        // Binary search among the entries after i for the first path not below "p/". Any path
        // starting with "p/" sorts there. For the file "lib" with "lib-x" and "lib/a", "lib-x"
        // sorts before "lib/" because '-' is below '/', so the search lands on "lib/a" and the
        // prefix test reports it.
        const CLXString below = entry->m_strPath + "/";
        uint32_t low = i + 1;
        uint32_t high = m_ulCount;
        while (low < high) {
            const uint32_t middle = low + (high - low) / 2;
            if (strcmp(m_ppEntries[middle]->m_strPath, below) < 0)
                low = middle + 1;
            else
                high = middle;
        }
        if (low < m_ulCount && strncmp(m_ppEntries[low]->m_strPath, below, size_t(below.GetLength())) == 0) {
            error->Format("%s is listed below the file %s",
                          static_cast<const char*>(ManifestQuoted(m_ppEntries[low]->m_strPath)),
                          static_cast<const char*>(ManifestQuoted(entry->m_strPath)));
            return false;
        }
    }
    return true;
}

bool CSetupManifest::ParseLine(const char* line, size_t length, CLXString* error) {
    const char* at = line;
    const char* end = line + length;
    // A NUL would cut the path short once it is used as a C string.
    if (memchr(line, '\0', length)) {
        *error = "a NUL byte";
        return false;
    }
    // An empty line yields kind '\0' and fails with the generic message.
    const char kind = length > 0 ? *at++ : '\0';
    uint32_t mode = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    // Fields are separated by exactly one space. "F 0644 12 0a1b2c3d bin/tool" gives mode 0644,
    // size 12, CRC 0x0a1b2c3d and the path "bin/tool".
    bool ok = (kind == MANIFEST_FILE || kind == MANIFEST_DIRECTORY) && ReadSpace(at, end) &&
              ReadFixedDigits(at, end, 4, 8, &mode) && ReadSpace(at, end);
    if (ok && kind == MANIFEST_FILE)
        ok = ReadDecimal(at, end, &size) && ReadSpace(at, end) && ReadFixedDigits(at, end, 8, 16, &crc) &&
             ReadSpace(at, end);
    if (!ok) {
        *error = kind == MANIFEST_FILE ? "expected \"F <mode> <size> <crc> <path>\""
                 : kind == MANIFEST_DIRECTORY ? "expected \"D <mode> <path>\""
                                              : "expected an entry starting with F or D";
        return false;
    }
    // The rest of the line, spaces included, is the path; Add checks it with ManifestPathProblem.
    const CLXString path(at, int(end - at));
    if (ManifestIsReserved(path)) {
        error->Format("%s is a name the installer keeps for itself", static_cast<const char*>(ManifestQuoted(path)));
        return false;
    }
    return kind == MANIFEST_FILE ? AddFile(path, mode, size, crc, error) : AddDirectory(path, mode, error);
}

bool CSetupManifest::Parse(const char* text, size_t length, CLXString* error) {
    RemoveAll();
    const char* at = text;
    const char* end = text + length;
    for (uint32_t number = 1; at < end; ++number) {
        const char* newline = static_cast<const char*>(memchr(at, '\n', size_t(end - at)));
        CLXString problem;
        // Every line, the last included, must end in a line feed.
        if (!newline)
            problem = "cut short (no line feed at the end)";
        else if (number == 1 && (size_t(newline - at) != strlen(HEADER_LINE) || memcmp(at, HEADER_LINE, strlen(HEADER_LINE)) != 0))
            problem = "not a setup manifest (expected \"" + CLXString(HEADER_LINE) + "\")";
        else if (number > 1)
            ParseLine(at, size_t(newline - at), &problem);
        if (problem.GetLength() > 0) {
            error->Format("line %u: %s", number, static_cast<const char*>(problem));
            RemoveAll();
            return false;
        }
        // Reached only with a line feed found, since a missing one has already set problem and
        // returned.
        at = newline + 1;
    }
    // Empty input never enters the loop, so it is caught here.
    if (length == 0) {
        *error = "empty (not a setup manifest)";
        return false;
    }
    // Nesting needs the complete sorted list, so it is checked once after every line; a failure
    // leaves the manifest empty.
    if (CheckNesting(error)) return true;
    RemoveAll();
    return false;
}

bool CSetupManifest::Load(const char* path, CLXString* error) {
    RemoveAll();
    // O_NOFOLLOW makes a link at path fail to open.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    CLXString problem;
    if (fd < 0 || fstat(fd, &st) != 0)
        problem = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = "not a regular file";
    else if (uint64_t(st.st_size) > MAX_MANIFEST_BYTES)
        problem = "too large for a setup manifest";
    // The extra byte keeps the allocation nonzero for an empty file, which then reaches Parse with
    // length 0 and is reported as empty.
    char* text = problem.GetLength() == 0 ? static_cast<char*>(malloc(size_t(st.st_size) + 1)) : nullptr;
    if (problem.GetLength() == 0 && !text) problem = "out of memory";
    size_t done = 0;
    // Reading stops at the size fstat gave; a file that shrank meanwhile reads 0 early and is
    // reported as changed.
    while (text && done < size_t(st.st_size)) {
        const ssize_t got = read(fd, text + done, size_t(st.st_size) - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            problem = got < 0 ? strerror(errno) : "changed while it was read";
            break;
        }
        done += size_t(got);
    }
    if (fd >= 0) close(fd);
    // Parse writes its reason into problem, and this function adds the path in front of it.
    if (problem.GetLength() == 0) Parse(text, done, &problem);
    free(text);
    if (problem.GetLength() == 0) return true;
    error->Format("%s: %s", path, static_cast<const char*>(problem));
    return false;
}

CLXString CSetupManifest::Format() {
    // Entries come out in path order with the fixed widths ParseLine expects: the directory "bin"
    // with mode 0755 becomes "D 0755 bin", so Format's output parses back.
    Sort();
    CLXString text(HEADER_LINE);
    text += '\n';
    CLXString line;
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        const CManifestEntry* entry = m_ppEntries[i];
        if (entry->m_ucKind == MANIFEST_FILE)
            line.Format("F %04o %llu %08x ", unsigned(entry->m_ulMode), static_cast<unsigned long long>(entry->m_ullSize),
                        unsigned(entry->m_ulCrc));
        else
            line.Format("D %04o ", unsigned(entry->m_ulMode));
        text += line;
        text += entry->m_strPath;
        text += '\n';
    }
    return text;
}

bool CSetupManifest::Save(const char* path, CLXString* error) {
    const CLXString text = Format();
    // "wb" truncates any existing file at path; errno is kept so a failed fopen or fwrite is
    // reported rather than fclose's result.
    FILE* file = fopen(path, "wb");
    bool ok = file && fwrite(static_cast<const char*>(text), 1, size_t(text.GetLength()), file) == size_t(text.GetLength());
    const int err = errno;
    if (file && fclose(file) != 0) ok = false;
    if (ok) return true;
    error->Format("%s: %s", path, strerror(file ? errno : err));
    return false;
}

bool CSetupManifest::Scan(const char* root, uint32_t flags, CLXString* error) {
    RemoveAll();
    if (ScanDirectory(root, CLXString(), flags, error)) return true;
    RemoveAll();
    return false;
}

bool CSetupManifest::ScanDirectory(const char* root, const CLXString& rel, uint32_t flags, CLXString* error) {
    const CLXString path = JoinPath(root, rel);
    DIR* dir = opendir(path);
    if (!dir) {
        error->Format("%s: %s", static_cast<const char*>(ManifestPrintable(path)), strerror(errno));
        return false;
    }
    bool ok = true;
    // errno is reset before each readdir, since ScanEntry may set it in between; afterwards a null
    // entry with errno 0 is the end of the listing and anything else is a read error.
    for (struct dirent* entry; ok && (errno = 0, entry = readdir(dir)) != nullptr;) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        CLXString child(rel);
        if (child.GetLength() > 0) child += '/';
        child += name;
        ok = ScanEntry(root, child, flags, error);
    }
    if (ok && errno != 0) {
        error->Format("%s: %s", static_cast<const char*>(ManifestPrintable(path)), strerror(errno));
        ok = false;
    }
    closedir(dir);
    return ok;
}

bool CSetupManifest::ScanEntry(const char* root, const CLXString& rel, uint32_t flags, CLXString* error) {
    const CLXString path = JoinPath(root, rel);
    struct stat st;
    // lstat sees a link as a link, so a link to a directory is never descended as one.
    if (lstat(path, &st) != 0) {
        error->Format("%s: %s", static_cast<const char*>(ManifestPrintable(path)), strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode))
        return AddDirectory(rel, st.st_mode, error) && ScanDirectory(root, rel, flags, error);
    const bool follow = (flags & MANIFEST_SCAN_FOLLOW_LINKS) != 0;
    // A dangling link is left out, as the archive builder leaves it out.
    if (follow && S_ISLNK(st.st_mode) && stat(path, &st) != 0) return true;
    if (!S_ISREG(st.st_mode)) {
        // With following on, other kinds are left out without error, a link to a directory
        // included; without it, a link is an error.
        if (follow) return true;
        error->Format("%s is neither a regular file nor a directory", static_cast<const char*>(ManifestQuoted(rel)));
        return false;
    }
    uint32_t crc = 0;
    // Without MANIFEST_SCAN_CHECKSUMS the size comes from stat and the CRC stays 0.
    uint64_t size = uint64_t(st.st_size);
    if ((flags & MANIFEST_SCAN_CHECKSUMS) && !ManifestChecksumFile(path, &crc, &size)) {
        error->Format("%s: cannot be read: %s", static_cast<const char*>(ManifestPrintable(path)), strerror(errno));
        return false;
    }
    return AddFile(rel, st.st_mode, size, crc, error);
}

bool CSetupManifest::Matches(CSetupManifest& found, CLXString* error) {
    // First pass: each found entry must be listed with the same kind and, for files, the same
    // size; the CRC is not compared here.
    for (uint32_t i = 0; i < found.GetCount(); ++i) {
        const CManifestEntry* actual = found.GetAt(i);
        const CManifestEntry* listed = Find(actual->m_strPath);
        const char* path = actual->m_strPath;
        if (!listed) {
            error->Format("%s is in the payload but not in its manifest",
                          static_cast<const char*>(ManifestQuoted(path)));
            return false;
        }
        if (listed->m_ucKind != actual->m_ucKind) {
            error->Format("%s is a %s in the payload but a %s in its manifest",
                          static_cast<const char*>(ManifestQuoted(path)),
                          actual->m_ucKind == MANIFEST_FILE ? "file" : "directory",
                          listed->m_ucKind == MANIFEST_FILE ? "file" : "directory");
            return false;
        }
        if (listed->m_ucKind == MANIFEST_FILE && listed->m_ullSize != actual->m_ullSize) {
            error->Format("%s is damaged: %llu bytes, its manifest says %llu",
                          static_cast<const char*>(ManifestQuoted(path)),
                          static_cast<unsigned long long>(actual->m_ullSize),
                          static_cast<unsigned long long>(listed->m_ullSize));
            return false;
        }
    }
    // Second pass: only listed files must be present in found; a listed directory missing from
    // found is not reported.
    for (uint32_t i = 0; i < GetCount(); ++i) {
        const CManifestEntry* listed = GetAt(i);
        if (listed->m_ucKind == MANIFEST_FILE && !found.Find(listed->m_strPath)) {
            error->Format("%s is listed in the manifest but missing from the payload",
                          static_cast<const char*>(ManifestQuoted(listed->m_strPath)));
            return false;
        }
    }
    return true;
}
