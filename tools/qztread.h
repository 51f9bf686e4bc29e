// Reading archives for the qzt commands: the payload is located in the
// named file (a bare archive, or later the payload of an installer), read
// through a file object and handed to the extraction engine in the mode the
// command needs. Failures are reported here, as one line on standard error.
#ifndef LX_TOOLS_QZTREAD_H
#define LX_TOOLS_QZTREAD_H

enum QztReadMode {
    QZT_READ_LIST,     // print the file table
    QZT_READ_VERIFY,   // check everything, write nothing
    QZT_READ_EXTRACT   // unpack into the destination
};

// 0 on success, 1 on failure (after one line on standard error).
int QztReadArchive(const char* path, QztReadMode mode, const char* destDir);

#endif
