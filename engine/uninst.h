// The uninstall files of an installation: the list of what was installed
// (".install-manifest") and the script that removes exactly that
// ("uninstall.sh"), both at the top of the installation directory.
//
// The list's first line marks it as ours; then one line per file
// ("F <path>") and one per directory ("D <path>", innermost first), paths
// relative to the installation directory. The script reads it line by
// line (never evaluating it) and removes the files listed, then the
// listed directories that became empty, then itself and the list, then
// the installation directory if it is empty. It leaves anything else
// alone and never follows a symbolic link.
#ifndef LX_ENGINE_UNINST_H
#define LX_ENGINE_UNINST_H

#include "engine/manifest.h"
#include "foundation/lxslist.h"
#include "foundation/lxstring.h"

// Writes both files into dir (the staged installation) for an
// installation at destination. installed holds the product's entries;
// directories holds every directory created below dir (relative paths).
// false with the reason.
bool UninstallWriteFiles(const char* dir, const char* destination, const char* productLabel,
                         CSetupManifest& installed, const CLXStringList& directories, CLXString* error);

// Whether dir holds an installation list of ours, i.e. is an earlier
// installation that may be replaced.
bool UninstallIsInstallation(const char* dir);

// text quoted for sh: in single quotes, a single quote written as '\''.
CLXString UninstallShellQuote(const char* text);

#endif
