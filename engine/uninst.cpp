/*
 * Builds and recognizes the uninstall files of an installation. ListText turns the manifest's file
 * entries and the directories made in the stage into the list's lines, with the directories sorted
 * so inner ones come first. UninstallWriteFiles puts a header holding the quoted destination in
 * front of SCRIPT_BODY and writes both files with their modes. UninstallIsInstallation recognizes
 * a list written here by its opening marker, which lets the stager replace a non-empty
 * destination.
 */
#include "engine/uninst.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/fsops.h"

namespace {

// UninstallIsInstallation compares these exact bytes, so changing them stops existing
// installations from being recognized as replaceable.
const char LIST_MARKER[] = "# Quorvane installation list: ";

// Everything after the destination line; the script reads the list with
// "while IFS= read -r" and takes each path as one word.
const char SCRIPT_BODY[] =
    "list=\"$dest/" INSTALL_LIST_NAME "\"\n"
    "\n"
    "# True when a directory on the way from $dest to the relative path $1\n"
    "# is a symbolic link or missing: nothing behind one is touched.\n"
    "leads_through_link() {\n"
    "    rest=$1\n"
    "    prefix=$dest\n"
    "    while :; do\n"
    "        case $rest in\n"
    "            */*) ;;\n"
    "            *) return 1 ;;\n"
    "        esac\n"
    "        prefix=$prefix/${rest%%/*}\n"
    "        rest=${rest#*/}\n"
    "        if [ -L \"$prefix\" ] || [ ! -d \"$prefix\" ]; then\n"
    "            return 0\n"
    "        fi\n"
    "    done\n"
    "}\n"
    "\n"
    "if [ -L \"$dest\" ] || [ ! -d \"$dest\" ] || [ -L \"$list\" ] || [ ! -f \"$list\" ]; then\n"
    "    printf 'uninstall: %s is missing; nothing was removed\\n' \"$list\" >&2\n"
    "    exit 1\n"
    "fi\n"
    "status=0\n"
    "while IFS= read -r line; do\n"
    "    case $line in\n"
    "        \"F \"*) path=${line#F } ;;\n"
    "        *) continue ;;\n"
    "    esac\n"
    "    leads_through_link \"$path\" && continue\n"
    "    if [ -L \"$dest/$path\" ] || [ -f \"$dest/$path\" ]; then\n"
    "        rm -f -- \"$dest/$path\" || status=1\n"
    "    fi\n"
    "done < \"$list\"\n"
    "while IFS= read -r line; do\n"
    "    case $line in\n"
    "        \"D \"*) path=${line#D } ;;\n"
    "        *) continue ;;\n"
    "    esac\n"
    "    leads_through_link \"$path\" && continue\n"
    "    if [ ! -L \"$dest/$path\" ] && [ -d \"$dest/$path\" ]; then\n"
    "        rmdir -- \"$dest/$path\" 2>/dev/null\n"
    "    fi\n"
    "done < \"$list\"\n"
    "rm -f -- \"$dest/" UNINSTALL_SCRIPT_NAME "\" \"$list\" || status=1\n"
    "rmdir -- \"$dest\" 2>/dev/null\n"
    "exit $status\n";

int CompareDescending(const void* a, const void* b) {
    // Arguments are swapped for a descending sort, so "a/b" comes before "a" and each child
    // precedes its parent.
    return strcmp(**static_cast<const CLXString* const*>(b), **static_cast<const CLXString* const*>(a));
}

CLXString ListText(const char* productLabel, CSetupManifest& installed, const CLXStringList& directories) {
    CLXString text(LIST_MARKER);
    text += ManifestPrintable(productLabel);
    text += '\n';
    for (uint32_t i = 0; i < installed.GetCount(); ++i) {
        const CManifestEntry* entry = installed.GetAt(i);
        if (entry->m_ucKind != MANIFEST_FILE) continue;
        text += "F ";
        text += entry->m_strPath;
        text += '\n';
    }
    // Innermost first, so that each directory is emptied before its parent.
    const int count = directories.GetCount();
    // At least one slot is allocated so an empty directory list never asks malloc for zero bytes.
    const CLXString** sorted = static_cast<const CLXString**>(malloc(sizeof(CLXString*) * size_t(count > 0 ? count : 1)));
    // An empty result signals allocation failure; a real list is never empty because it starts
    // with the marker line.
    if (!sorted) return CLXString();
    int n = 0;
    for (POSITION pos = directories.GetHeadPosition(); pos;) sorted[n++] = directories.GetNext(pos);
    qsort(sorted, size_t(n), sizeof *sorted, CompareDescending);
    for (int i = 0; i < n; ++i) {
        text += "D ";
        text += *sorted[i];
        text += '\n';
    }
    free(sorted);
    return text;
}

}  // namespace

// Example: it's becomes 'it'\''s' (close quote, escaped quote, reopen), so sh reads the
// destination as one literal word.
CLXString UninstallShellQuote(const char* text) {
    CLXString quoted("'");
    for (const char* at = text; *at; ++at) {
        if (*at == '\'')
            quoted += "'\\''";
        else
            quoted += *at;
    }
    quoted += '\'';
    return quoted;
}

bool UninstallWriteFiles(const char* dir, const char* destination, const char* productLabel,
                         CSetupManifest& installed, const CLXStringList& directories, CLXString* error) {
    const CLXString list = ListText(productLabel, installed, directories);
    CLXString script("#!/bin/sh\n# Removes ");
    script += ManifestPrintable(productLabel);
    script += " from the directory below: the files and directories listed in\n# " INSTALL_LIST_NAME
              ", then this script and the list. Anything else is left alone.\ndest=";
    script += UninstallShellQuote(destination);
    script += '\n';
    script += SCRIPT_BODY;
    const CLXString listPath = CLXString(dir) + "/" INSTALL_LIST_NAME;
    const CLXString scriptPath = CLXString(dir) + "/" UNINSTALL_SCRIPT_NAME;
    // The empty list from ListText is how allocation failure shows up here.
    if (list.GetLength() == 0) {
        *error = "out of memory";
        return false;
    }
    // The list is 0644; the script is 0755 so it can be run directly.
    if (!FsWriteNewFile(listPath, list, size_t(list.GetLength()), 0644) ||
        !FsWriteNewFile(scriptPath, script, size_t(script.GetLength()), 0755)) {
        error->Format("cannot write the uninstall files: %s", strerror(errno));
        return false;
    }
    return true;
}

bool UninstallIsInstallation(const char* dir) {
    const CLXString listPath = CLXString(dir) + "/" INSTALL_LIST_NAME;
    // O_NONBLOCK keeps the open from blocking on a FIFO; fstat then rejects anything but a regular
    // file, and O_NOFOLLOW a linked list.
    const int fd = open(listPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // Only the marker's bytes are read, without its NUL; a shorter file fails the exact-length
    // read and is not ours.
    char start[sizeof LIST_MARKER - 1];
    const bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read(fd, start, sizeof start) == ssize_t(sizeof start) &&
                      memcmp(start, LIST_MARKER, sizeof start) == 0;
    close(fd);
    return ours;
}
