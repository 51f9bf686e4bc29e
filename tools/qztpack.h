// qzt pack, which makes an installer from the setup shell stub and a
// product tree, the opaque block that create and pack put in an archive,
// and the lookup of an installer's payload for the reading commands.
#ifndef LX_TOOLS_QZTPACK_H
#define LX_TOOLS_QZTPACK_H

#include <stdint.h>
#include <stdio.h>

class CLXBuffer;

// qzt pack [--stub STUB] [--product TEXT | --opaque FILE]
//          [--engine LIB | --no-engine] -o INSTALLER DIR
// argv holds the words after "pack". Exit status: 0, 1 after one line on
// standard error, 2 for a usage error.
int QztPack(int argc, char** argv);

// The opaque block made of the bytes of the file named file, or else of
// text; *out is null when there are none. false after one line on
// standard error when the file cannot be read or the block would exceed
// the archive's limit.
bool QztMakeOpaque(const char* file, const char* text, CLXBuffer** out);

// Where the archive in file (fileSize bytes, named path) lies. A file that
// starts with an archive's signature, or carries no payload record, is a
// bare archive; an installer's payload is the last LEN bytes its record
// names, and its CRC-32 must match. false after one line on standard error
// when the installer's payload is missing, cut short or damaged.
bool QztLocatePayload(FILE* file, const char* path, uint64_t fileSize, uint64_t* offset,
                      uint64_t* length);

#endif
