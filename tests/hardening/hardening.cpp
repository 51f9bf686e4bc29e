/*
 * Implements the shared helpers: scanning /tmp for names that look like workspaces and waiting for
 * new ones to go, packing through qzt, putting the emulator in front of command words, running a
 * program in the background with its output on a pipe, and reading files as lines. A Started from
 * Start is meant to end in Finish, which waits for the process and only then closes the pipe.
 * ReadUntil can be called any number of times in between with the same growing seen string.
 */
#include "tests/hardening/hardening.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <sstream>

namespace hardening {

namespace {

// Only the nanosecond field is set, so this suits pauses under one second, such as the 100 ms
// LeftInTmp uses.
void Pause(long milliseconds) {
    struct timespec pause = {0, milliseconds * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

}  // namespace

// Matches on the four-letter prefix alone, so both qvsetup and qvse998 count. When /tmp cannot be
// opened the set is empty.
std::set<std::string> TmpWorkspaces() {
    std::set<std::string> names;
    DIR* dir = opendir("/tmp");
    if (!dir) return names;
    while (struct dirent* entry = readdir(dir))
        if (strncmp(entry->d_name, "qvse", 4) == 0) names.insert(entry->d_name);
    closedir(dir);
    return names;
}

std::set<std::string> LeftInTmp(const std::set<std::string>& before) {
    std::set<std::string> left;
    // Up to 50 rounds 100 ms apart, about five seconds. Each round rebuilds left from a fresh
    // scan, so entries that went meanwhile drop out.
    for (int attempt = 0; attempt < 50; ++attempt) {
        left.clear();
        for (const std::string& name : TmpWorkspaces())
            if (!before.count(name)) left.insert(name);
        if (left.empty()) break;
        Pause(100);
    }
    return left;
}

void Pack(const std::string& productDir, const std::string& installer) {
    lxtest::RunResult packed = packtest::Qzt(
        {"pack", "--product", "Hardening|1.0", "--engine", packtest::TestEngine(), "-o", installer, productDir});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
}

std::vector<std::string> Command(const std::vector<std::string>& words) {
    std::vector<std::string> command = lxtest::Emulator();
    command.insert(command.end(), words.begin(), words.end());
    return command;
}

Started Start(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env) {
    lxtest::RunOptions options;
    options.cwd = cwd;
    options.env = env;
    Started started;
    started.pid = lxtest::StartProgram(argv, options, &started.out);
    return started;
}

// Each pass counts text anew from the first occurrence of after in all of seen. Bytes read by
// earlier calls therefore still count. On end of file or a read error it returns false, and seen
// keeps everything read.
bool ReadUntil(Started& started, const std::string& after, char text, int count, std::string* seen) {
    for (;;) {
        const size_t from = seen->find(after);
        if (from != std::string::npos) {
            int found = 0;
            for (size_t i = from + after.size(); i < seen->size(); ++i) found += (*seen)[i] == text;
            if (found >= count) return true;
        }
        char block[256];
        ssize_t got = read(started.out, block, sizeof block);
        if (got <= 0) return false;
        seen->append(block, size_t(got));
    }
}

int Finish(Started& started) {
    const int status = lxtest::WaitProgram(started.pid);
    // Closed only now: output written after the last read still has a reader.
    if (started.out >= 0) close(started.out);
    started.out = -1;
    return status;
}

// A missing file gives an empty vector. getline still returns a last line that has no newline.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    if (!lxtest::Exists(path)) return lines;
    std::istringstream in(lxtest::ReadFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace hardening
