// The workspace directory's safety: it is created only as a new directory
// of this user, and it never outlives the run, not even when the run is
// interrupted by Ctrl-C, SIGTERM or SIGHUP.
//
// The first such signal is only remembered (ShellSignalPending): the
// extraction stops at its next progress report, a running engine is let
// finish, and the workspace is removed on the normal path. A second signal
// removes the registered workspace at once and ends the process with
// status 1 (cancelled).
#ifndef LX_SHELL_WORKSPACE_H
#define LX_SHELL_WORKSPACE_H

#include <stdint.h>

// Installs the handlers for SIGINT, SIGTERM and SIGHUP, and turns SIGPIPE
// and SIGXFSZ into failed writes.
void ShellSignalsInstall();
// Nonzero once one of those signals has arrived.
int32_t ShellSignalPending();

// Creates path as a new directory (mode 0755) and registers it for removal
// on a second signal. 1 only when mkdir itself created it and it is a
// directory owned by this user; an existing name is never taken over.
int32_t WorkspaceCreate(const char* path);
// Removes the registered workspace with everything in it, if it is still
// there, and forgets it.
void WorkspaceRemove();

// Removes path and everything below it without following symbolic links,
// using only async-signal-safe calls. 1 when path is gone afterwards.
int32_t RemoveTreeSignalSafe(const char* path);

#endif
