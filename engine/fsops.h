// File system steps of an installation. Removal never follows symbolic
// links: a link is removed itself, never what it points to.
#ifndef LX_ENGINE_FSOPS_H
#define LX_ENGINE_FSOPS_H

#include <stddef.h>
#include <sys/types.h>

#include "foundation/lxslist.h"
#include "foundation/lxstring.h"

// Removes path and everything below it; true when path is gone afterwards.
// Directories of this user that deny writing are opened up first.
bool FsRemoveTree(const char* path);

// Creates the missing directories on the way to and including path (mode
// 0755), adding each one created to created, outermost first. false with
// errno set when one cannot be created or a component is not a directory.
bool FsMakeDirs(const char* path, CLXStringList* created);
// Removes the directories in created that are empty, innermost first.
void FsRemoveCreated(const CLXStringList& created);

// 1 when path is an empty directory, 0 when it holds something, -1 with
// errno set when it cannot be read.
int FsIsEmptyDir(const char* path);

// Creates path as a new file (never replacing anything) holding length
// bytes of data, with the given mode; false with errno set.
bool FsWriteNewFile(const char* path, const char* data, size_t length, mode_t mode);

// Writes all of data to fd; false with errno set.
bool FsWriteAll(int fd, const void* data, size_t length);

// The real path of path's deepest existing ancestor (path itself when it
// exists) followed by the rest of path; path is absolute and normalized.
CLXString FsCanonicalPath(const char* path);

// The directory part of a normalized absolute path ("/" for "/x") and its
// last component.
CLXString FsParentOf(const char* path);
CLXString FsBaseName(const char* path);

#endif
