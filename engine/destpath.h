// Where an installation goes: "-dest" if given, else the configuration's
// destination, else the default, which is /opt/<product> for root and
// <home>/.local/opt/<product> for anyone else.
#ifndef LX_ENGINE_DESTPATH_H
#define LX_ENGINE_DESTPATH_H

#include "foundation/lxstring.h"

struct DestinationChoice {
    const char* given = nullptr;       // "-dest"; null or empty when not given
    const char* configured = nullptr;  // the configuration's destination
    const char* product = nullptr;     // product name, for the default
    bool root = false;                 // installing as root
    const char* home = nullptr;        // the home directory, for the default
};

// The destination in canonical form (see NormalizeDestination); false with
// the reason when it cannot be chosen.
bool ChooseDestination(const DestinationChoice& choice, CLXString* destination, CLXString* error);

// An absolute path with repeated and trailing "/" removed; false for a
// relative path, "/" itself, a "." or ".." component or an overlong path.
bool NormalizeDestination(const char* path, CLXString* normalized, CLXString* error);

// A product name that can be a directory name of its own: not empty, not
// "." or "..", no "/" and no control characters, at most 255 bytes.
bool IsSafeProductName(const char* name);

#endif
