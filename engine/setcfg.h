// What the setup engine is told about the installation besides the command
// line: the product line of the payload's opaque block and the
// configuration file named with "-cfg".
//
// The configuration file holds "key = value" lines; blank lines and lines
// starting with "#" are ignored; white space around keys and values is
// dropped, and a value wholly enclosed in double quotes loses them. Keys:
//   destination  absolute directory to install into
//   product      product name (replaces the payload's)
//   version      product version (replaces the payload's)
//   reboot       yes or no: whether the installation needs a reboot
// An unknown key, a key given twice, a line without "=" or a bad value is
// an error naming the file and the line.
#ifndef LX_ENGINE_SETCFG_H
#define LX_ENGINE_SETCFG_H

#include <stddef.h>
#include <stdint.h>

#include "foundation/lxstring.h"

class CSetupConfig {
public:
    // Larger files are refused.
    static const uint32_t MAX_FILE_BYTES = 65536;

    void Clear();
    // Replaces the settings by those of text; name starts the messages
    // ("name:LINE: reason"). Nothing is kept after a failure.
    bool Parse(const char* name, const char* text, size_t length, CLXString* error);
    // Parse of the file at path.
    bool Load(const char* path, CLXString* error);

    CLXString m_strDestination;  // empty when not given
    CLXString m_strProduct;
    CLXString m_strVersion;
    int32_t m_bReboot = 0;

private:
    bool SetValue(const CLXString& key, const CLXString& value, uint32_t* given, CLXString* problem);
};

// The product line of an opaque block: the first line that starts with
// "PRODUCT" and white space, then "name|version|..." (fields trimmed).
// The block ends at its first NUL byte. false when there is no such line
// or its name is empty.
bool ParseProductLine(const unsigned char* data, uint32_t length, CLXString* name, CLXString* version);

#endif
