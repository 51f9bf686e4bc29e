// qzt: builds, lists, verifies and unpacks payload archives.
// Exit status: 0 success, 1 failure (one line on standard error), 2 usage.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "archive/qvztar.h"
#include "com/lxbuffer.h"
#include "foundation/lxstring.h"
#include "platform/tempreg.h"
#include "tools/qztpack.h"
#include "tools/qztread.h"

#ifndef QZT_VERSION
#define QZT_VERSION "unknown"
#endif

namespace {

// Exit statuses returned by main and every command; the pack and read commands return the same
// numbers 0, 1 and 2.
const int QZT_EXIT_OK = 0;
const int QZT_EXIT_FAIL = 1;
const int QZT_EXIT_USAGE = 2;

const char USAGE[] =
    "usage: qzt create [--opaque FILE | --opaque-text TEXT] ARCHIVE SOURCE...\n"
    "       qzt list    ARCHIVE|INSTALLER\n"
    "       qzt verify  ARCHIVE|INSTALLER\n"
    "       qzt extract ARCHIVE|INSTALLER [DESTDIR]\n"
    "       qzt pack    [--stub STUB] [--product TEXT | --opaque FILE]\n"
    "                   [--engine LIB | --no-engine] -o INSTALLER DIR\n"
    "       qzt --help | --version\n"
    "\n"
    "  create   build ARCHIVE from SOURCE files, shell patterns and directories\n"
    "           (relative to the working directory); --opaque puts the bytes of\n"
    "           FILE, --opaque-text the TEXT, into the archive's opaque block\n"
    "  list     print the file table: the member count, then each member's size\n"
    "  verify   check the whole archive without writing anything\n"
    "  extract  unpack into DESTDIR (default: the working directory)\n"
    "  pack     make INSTALLER from the setup shell STUB (default: setupshell\n"
    "           next to qzt) and a payload built from inside DIR; the opaque\n"
    "           block is \"PRODUCT TEXT\" or FILE's bytes; the setup engine is\n"
    "           DIR's own seteng.so.6.0, else LIB, else ../lib/seteng.so.6.0\n"
    "           next to qzt, unless --no-engine; the payload also carries\n"
    "           setup.manifest, DIR's files with their modes, sizes and CRC-32\n";

// Prints one line naming the problem and returns the usage status 2, so each command can end with
// "return UsageError(...)".
int UsageError(const char* problem) {
    fprintf(stderr, "qzt: %s (see qzt --help)\n", problem);
    return QZT_EXIT_USAGE;
}

// Only "*", "?" and "[" make a source a shell pattern; such a source skips the existence check in
// PrepareSources.
bool HasPatternChars(const char* text) { return strpbrk(text, "*?[") != nullptr; }

// Compares the last strlen(tail) bytes; a text shorter than tail never matches, which keeps the
// pointer arithmetic inside the string.
bool EndsWith(const CLXString& text, const char* tail) {
    const int length = int(strlen(tail));
    return text.GetLength() >= length && strcmp(static_cast<const char*>(text) + text.GetLength() - length, tail) == 0;
}

// Strips every trailing slash but keeps a lone "/", so "a//" becomes "a" and "/" stays "/".
CLXString WithoutTrailingSlashes(const char* path) {
    CLXString source(path);
    while (source.GetLength() > 1 && EndsWith(source, "/")) source = source.Left(source.GetLength() - 1);
    return source;
}

// The builder's walk never matches ".": "DIR/." is the directory DIR, and
// "." the working directory's contents, which "*" gives with no directory
// part for top-level files.
CLXString WalkableSource(CLXString source) {
    // Each pass drops a final "/." and any slashes before it: "src/./." becomes "src/." and then
    // "src"; "./." becomes "." and then "*".
    while (source.GetLength() > 2 && EndsWith(source, "/."))
        source = WithoutTrailingSlashes(source.Left(source.GetLength() - 2));
    if (strcmp(source, ".") == 0) source = "*";
    return source;
}

// A plain source that does not exist is an error (a pattern may match
// nothing); "dir/" means the directory dir.
bool PrepareSources(int count, char** args, CLXString* sources) {
    // Stops at the first missing source, after one error line that names it as typed; lstat counts
    // a dangling symbolic link as present.
    for (int i = 0; i < count; ++i) {
        const CLXString source = WithoutTrailingSlashes(args[i]);
        struct stat st;
        if (!HasPatternChars(source) && lstat(source, &st) != 0) {
            fprintf(stderr, "qzt: %s: %s\n", args[i], strerror(errno));
            return false;
        }
        // sources[i] gets the trimmed, walkable form, not the word as typed.
        sources[i] = WalkableSource(source);
    }
    return true;
}

// Maps the builder's result to the phrase printed after "qzt: ARCHIVE:"; any other code is
// reported as a general build failure.
const char* DescribeBuildFailure(LXRESULT result) {
    switch (result) {
    case LXR_WRITE_FAILED: return "cannot write the archive";
    case LXR_OUT_OF_MEMORY: return "out of memory";
    default: return "cannot build the archive";
    }
}

int RunCreate(int argc, char** argv) {
    const char* opaqueFile = nullptr;
    const char* opaqueText = nullptr;
    int i = 0;
    // Options come first and each takes the next word, hence the step of 2; "--" ends them, so an
    // ARCHIVE name starting with "--" needs it. For "create --opaque-text hi out.qzt a b",
    // opaqueText is "hi", i stops at 2, ARCHIVE is out.qzt and there are two sources.
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        bool file = strcmp(argv[i], "--opaque") == 0;
        bool text = strcmp(argv[i], "--opaque-text") == 0;
        if (!file && !text) return UsageError("create: unknown option");
        if (i + 1 >= argc) return UsageError("create: option needs a value");
        // A second --opaque or --opaque-text, even a repeat of the same option, is refused.
        if (opaqueFile || opaqueText) return UsageError("create: only one opaque block");
        (file ? opaqueFile : opaqueText) = argv[i + 1];
    }
    if (i >= argc) return UsageError("create: missing ARCHIVE");
    const char* archivePath = argv[i++];
    int sourceCount = argc - i;
    if (sourceCount == 0) return UsageError("create: missing SOURCE");

    // One slot more than there are sources: the last stays empty and ends the list given to
    // Archive, as the empty second entry does in the pack command's payload build.
    CLXString* sources = new (std::nothrow) CLXString[sourceCount + 1];
    if (!sources) {
        fprintf(stderr, "qzt: out of memory\n");
        return QZT_EXIT_FAIL;
    }
    int status = QZT_EXIT_FAIL;
    CLXBuffer* opaque = nullptr;
    // Both helpers print their own error line, so when ready is false nothing more is printed and
    // status stays 1; the && skips QztMakeOpaque after a bad source.
    const bool ready =
        PrepareSources(sourceCount, argv + i, sources) && QztMakeOpaque(opaqueFile, opaqueText, &opaque);
    CQVZTarFile* archive = ready ? new (std::nothrow) CQVZTarFile : nullptr;
    if (archive) {
        // The object is made with no reference; this AddRef and the Release below hold it for the
        // duration of Archive.
        archive->AddRef();
        LXRESULT result = archive->Archive(archivePath, 0, sources, opaque);
        if (result == LXR_OK)
            status = QZT_EXIT_OK;
        else
            fprintf(stderr, "qzt: %s: %s\n", archivePath, DescribeBuildFailure(result));
        archive->Release();
    } else if (ready) {
        fprintf(stderr, "qzt: out of memory\n");
    }
    // QztMakeOpaque leaves opaque null when there is no block, so only a real buffer is released.
    if (opaque) opaque->Release();
    delete[] sources;
    return status;
}

// Runs as the signal handler: it removes every registered temporary path and leaves with _exit,
// which skips atexit handlers and stdio flushing, using the shell's convention of 128 plus the
// signal number, e.g. 130 for SIGINT.
void RemoveTempsAndExit(int signalNumber) {
    RemoveRegisteredTemps();
    _exit(128 + signalNumber);
}

// Ctrl-C, SIGTERM and SIGHUP end qzt without temporary files left behind.
// A signal ignored at the start (nohup, a background job) stays ignored.
void RemoveTempsOnSignals() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = RemoveTempsAndExit;
    // A full mask blocks the other handled signals while the handler runs, so the removal cannot
    // be interrupted by a second handler call.
    sigfillset(&action.sa_mask);
    const int handled[] = {SIGINT, SIGTERM, SIGHUP};
    for (int signalNumber : handled) {
        struct sigaction old;
        // Reading the old action first is what keeps an inherited SIG_IGN in place; a failed query
        // leaves that signal untouched.
        if (sigaction(signalNumber, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(signalNumber, &action, nullptr);
    }
}

// Only create and pack write temporary files, so only they install the handlers.
int RunCreateCleanly(int argc, char** argv) {
    RemoveTempsOnSignals();
    return RunCreate(argc, argv);
}

int RunPackCleanly(int argc, char** argv) {
    RemoveTempsOnSignals();
    return QztPack(argc, argv);
}

int RunList(int argc, char** argv) {
    // With no word the message asks for ARCHIVE; with two or more it reports too many.
    if (argc != 1) return UsageError(argc ? "list: too many arguments" : "list: missing ARCHIVE");
    return QztReadArchive(argv[0], QZT_READ_LIST, nullptr);
}

int RunVerify(int argc, char** argv) {
    if (argc != 1) return UsageError(argc ? "verify: too many arguments" : "verify: missing ARCHIVE");
    return QztReadArchive(argv[0], QZT_READ_VERIFY, nullptr);
}

int RunExtract(int argc, char** argv) {
    if (argc < 1) return UsageError("extract: missing ARCHIVE");
    if (argc > 2) return UsageError("extract: too many arguments");
    // mkdir creates only the last path component; EEXIST is accepted so an existing DESTDIR,
    // including the default ".", is reused.
    const char* destDir = argc == 2 ? argv[1] : ".";
    if (mkdir(destDir, 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "qzt: %s: %s\n", destDir, strerror(errno));
        return QZT_EXIT_FAIL;
    }
    return QztReadArchive(argv[0], QZT_READ_EXTRACT, destDir);
}

struct QztCommand {
    const char* name;
    int (*run)(int argc, char** argv);
};

// Commands are matched by exact name in this order; each runner gets only the words after the
// command word.
const QztCommand gCommands[] = {
    {"create", RunCreateCleanly},
    {"list", RunList},
    {"verify", RunVerify},
    {"extract", RunExtract},
    {"pack", RunPackCleanly},
};

}  // namespace

int main(int argc, char** argv) {
    // A file size limit fails the write (EFBIG) instead of killing qzt, so
    // that partial outputs and temporary files are still removed.
    signal(SIGXFSZ, SIG_IGN);
    // Checked before argv[1] is read.
    if (argc < 2) return UsageError("missing command");
    const char* command = argv[1];
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0) {
        fputs(USAGE, stdout);
        return QZT_EXIT_OK;
    }
    if (strcmp(command, "--version") == 0) {
        printf("qzt %s\n", QZT_VERSION);
        return QZT_EXIT_OK;
    }
    for (const QztCommand& entry : gCommands) {
        // argc - 2 and argv + 2 skip the program name and the command word.
        if (strcmp(command, entry.name) == 0) return entry.run(argc - 2, argv + 2);
    }
    fprintf(stderr, "qzt: unknown command %s (see qzt --help)\n", command);
    return QZT_EXIT_USAGE;
}
