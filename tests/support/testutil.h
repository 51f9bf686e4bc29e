// Helpers shared by the tests: scratch directories, file contents, and
// running programs as subprocesses (through the emulator for programs of
// this build when the host cannot execute them natively).
#ifndef LX_TESTS_SUPPORT_TESTUTIL_H
#define LX_TESTS_SUPPORT_TESTUTIL_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace lxtest {

// A fresh directory under /tmp, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

private:
    std::string m_path;
};

// Writes a file (creating missing parent directories) and sets its mode.
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);    // lstat succeeds
bool IsDir(const std::string& path);     // lstat says directory
// Permission bits (mode & 07777) of path, following links; a failing stat
// fails the test.
mode_t ModeOf(const std::string& path);
void MakeDirs(const std::string& path, mode_t mode = 0755);
void RemoveTree(const std::string& path);  // never follows symbolic links
// Relative paths of every entry below root ("a", "a/b.txt"), sorted;
// directories carry a trailing "/".
std::vector<std::string> ListTree(const std::string& root);

// Restores the working directory on destruction.
class CwdGuard {
public:
    CwdGuard();
    ~CwdGuard();
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;

private:
    std::string m_saved;
};

// Restores an environment variable, or its absence, on destruction.
class EnvGuard {
public:
    explicit EnvGuard(const std::string& name);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string m_name;
    bool m_set;
    std::string m_value;
};

// The bytes of a block of NUL-terminated entries ended by an empty one
// ("A=1\0B=2\0\0"), the final NUL included.
std::string BlockBytes(const char* block);

struct RunOptions {
    std::string cwd;                     // empty: the current directory
    std::vector<std::string> env;        // "NAME=value" entries added or replaced
    std::vector<std::string> unsetEnv;   // names removed from the environment
    std::string input;                   // written to standard input
    bool emulated = false;               // prefix the build's emulator
    int timeoutSeconds = 120;            // the process group is killed after it
};

struct RunResult {
    bool exited = false;      // normal exit (then exitCode is valid)
    int exitCode = -1;
    int signal = 0;           // terminating signal when !exited
    bool timedOut = false;
    std::string out;
    std::string err;
};

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts a program in the background with options' working directory,
// environment and emulator (input and timeout do not apply), standard
// input and standard error on /dev/null and SIGPIPE at its default.
// Standard output is thrown away, or with out given goes to a pipe whose
// read end *out receives. The process id, or -1 when it could not start.
pid_t StartProgram(const std::vector<std::string>& argv, const RunOptions& options, int* out = nullptr);
// Waits for a started program: its exit status, or 128 + the signal that
// ended it; -1 when there is no such child.
int WaitProgram(pid_t pid);
// Waits (a minute at most) until the file holds a line starting with
// prefix; false when none came.
bool WaitForLine(const std::string& path, const std::string& prefix);

// Runs a program of this build (bin/NAME), through the emulator if one is set.
RunResult RunBuilt(const std::string& program, const std::vector<std::string>& args,
                   RunOptions options = {});

// The emulator command words of this build; empty when programs run natively.
std::vector<std::string> Emulator();
std::string BuildDir();
std::string SourceDir();
std::string BinPath(const std::string& program);  // BuildDir()/bin/program

// Runs fn in a child process (for signals and process-wide state); fn's
// result (its low 8 bits), or -1 when the child could not be started or
// ended abnormally.
int InChild(const std::function<int()>& fn);

// Runs fn in a child process under the given user and group ids (as root,
// to test what permission checks root would bypass); returns fn's result,
// or -1 if the child could not be run or ended abnormally.
int RunAsUser(uid_t uid, gid_t gid, const std::function<int()>& fn);
// An unprivileged user id for RunAsUser ("nobody" when it exists).
uid_t UnprivilegedUid();
gid_t UnprivilegedGid();

}  // namespace lxtest

#endif
