// Shared by the hardening tests: installers packed with the test engine,
// rebuilt around a changed payload, started in the background, and the
// leftovers a run may have left in /tmp.
#ifndef LX_TESTS_HARDENING_HARDENING_H
#define LX_TESTS_HARDENING_HARDENING_H

#include <stdint.h>
#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "tests/shell/packfixture.h"
#include "tests/support/testutil.h"

namespace hardening {

// How many cases a sweep runs, relative to the cheapest build.
const int SCALE = LX_HARDENING_SCALE;

const char kCorrupted[] =
    "Setup Error: Setup file corrupted, possible download error.\n"
    "Please download this file again or contact your system administrator.\n";
const char kDecompression[] =
    "Setup Error: Setup decompression failed, possible download error.\n"
    "Please download this file again or contact your system administrator.\n";
const char kNoSpacePrefix[] = "Setup Error: Could not copy temporary files to ";

// Entries of /tmp whose names start like a workspace's.
std::set<std::string> TmpWorkspaces();
// Waits (a few seconds at most) for entries of /tmp that are not in
// before and look like workspaces to go, since a test running at the same
// time may hold one for a moment; those still there.
std::set<std::string> LeftInTmp(const std::set<std::string>& before);

// Packs productDir into an installer with the test engine; fails the test
// when qzt fails.
void Pack(const std::string& productDir, const std::string& installer);

// The command words that start a program of this build (the emulator
// first, where one is needed).
std::vector<std::string> Command(const std::vector<std::string>& words);

// A program started in the background with its standard output on a pipe.
struct Started {
    pid_t pid = -1;
    int out = -1;  // read end of standard output
};
Started Start(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env);
// Reads standard output until it holds text at least count times after
// the first occurrence of after; false when the program closed it first.
bool ReadUntil(Started& started, const std::string& after, char text, int count, std::string* seen);
// Waits for the end: the exit status, or 128 + the signal.
int Finish(Started& started);

// Lines of a file; none when it does not exist.
std::vector<std::string> Lines(const std::string& path);

}  // namespace hardening

#endif
