// Temporary files and directories a program removes when a signal ends it.
// Paths are registered while they exist and removed by
// RemoveRegisteredTemps, which a signal handler may call: it only unlinks
// and removes directories, with no allocation and no stdio. The storage is
// fixed: a path of PATH_MAX bytes or more, or one beyond
// TEMP_REGISTRY_SLOTS at a time, is not registered (and so not removed).
#ifndef LX_PLATFORM_TEMPREG_H
#define LX_PLATFORM_TEMPREG_H

const int TEMP_REGISTRY_SLOTS = 8;

// false when the path could not be registered.
bool RegisterTempPath(const char* path, bool directory);
// The path is no longer removed; call it once the path is gone or kept.
void ForgetTempPath(const char* path);
// Removes a registered path now (a directory must be empty), then forgets
// it, so that a signal in between finds nothing left behind.
void DiscardTempPath(const char* path, bool directory);

// mkstemp and mkdtemp, registering what they create; SIGINT, SIGTERM and
// SIGHUP are held meanwhile, so that no file exists unregistered.
int MakeRegisteredTempFile(char* pathTemplate);
char* MakeRegisteredTempDir(char* pathTemplate);

// Removes every registered path, files before directories, and forgets
// them. Async-signal-safe.
void RemoveRegisteredTemps();

#endif
