/*
 * Shared test helpers built on POSIX calls: scratch directories, whole-file reads and writes, tree
 * listing and removal, and running subprocesses. RunProgram forks a child that joins its own
 * process group and has pipes on all three standard streams. ExecChild applies the environment and
 * working directory and execs. Collect drains stdout and stderr until both close or the deadline
 * kills the group, and then the child is reaped and its status decoded into RunResult.
 * StartProgram and WaitProgram split starting from waiting for background runs. InChild and
 * RunAsUser run a function in a forked child and return the low 8 bits of its result.
 */
#include "tests/support/testutil.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace lxtest {

namespace {

// Splits on any run of whitespace, so no word ever holds a space.
std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

void Fail(const std::string& what) {
    // Reads errno at throw time, so call it right after the failing system call, before anything
    // that could change errno.
    throw std::runtime_error(what + ": " + strerror(errno));
}

// Recurses depth-first and appends in readdir order; ListTree sorts afterwards. IsDir uses lstat,
// so a link to a directory is listed as a plain entry and never entered. A directory that cannot
// be opened adds nothing below itself.
void ListInto(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
    std::string dirPath = rel.empty() ? root : root + "/" + rel;
    DIR* dir = opendir(dirPath.c_str());
    if (!dir) return;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string child = rel.empty() ? name : rel + "/" + name;
        if (IsDir(root + "/" + child)) {
            out.push_back(child + "/");
            ListInto(root, child, out);
        } else {
            out.push_back(child);
        }
    }
    closedir(dir);
}

std::vector<std::string> CommandWords(const std::vector<std::string>& argv, const RunOptions& options) {
    std::vector<std::string> words;
    // The emulator words come first, then argv. For example, emulator words {"E","-x"} and argv
    // {"prog","a"} give {"E","-x","prog","a"}.
    if (options.emulated) words = Emulator();
    words.insert(words.end(), argv.begin(), argv.end());
    return words;
}

// In a forked child: applies options' environment and working directory
// and runs words.
[[noreturn]] void ExecChild(std::vector<std::string>& words, const RunOptions& options) {
    // Runs after fork, so these environment changes touch only the child. Unsets are applied
    // before the additions, so a name in both lists ends up set. An entry without '=' is skipped.
    for (const auto& name : options.unsetEnv) unsetenv(name.c_str());
    for (const auto& entry : options.env) {
        size_t eq = entry.find('=');
        if (eq != std::string::npos) setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    // 126 for a failed chdir and 127 for a failed exec let the caller tell these apart in
    // exitCode.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    std::vector<char*> cargv;
    // words is a non-const reference, so &word[0] gives writable pointers that stay valid through
    // execvp.
    for (auto& word : words) cargv.push_back(&word[0]);
    cargv.push_back(nullptr);
    execvp(cargv[0], cargv.data());
    _exit(127);
}

// Reads from the pipes until both close or the deadline passes.
void Collect(int outFd, int errFd, pid_t pid, int timeoutSeconds, RunResult& result) {
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // The deadline has whole-second resolution from time(). Each poll waits at most the remaining
    // seconds times 1000 ms.
    time_t deadline = time(nullptr) + timeoutSeconds;
    int open = 2;
    char buf[65536];
    while (open > 0) {
        int left = static_cast<int>(deadline - time(nullptr));
        if (left <= 0) {
            result.timedOut = true;
            // The negative pid targets the whole process group the child created with setpgid, so
            // grandchildren such as a shell's sleep die too.
            kill(-pid, SIGKILL);
            break;
        }
        int n = poll(fds, 2, left * 1000);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are checked as well as POLLIN, so a closed pipe is read and
            // gives 0, which retires that descriptor. An fd of -1 marks a retired slot.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // After a timeout, pipes that are still open are closed here.
    for (auto& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
}

}  // namespace

TempDir::TempDir() {
    // mkdtemp replaces the XXXXXX in place and creates the directory with mode 0700.
    char templ[] = "/tmp/lxtest.XXXXXX";
    if (!mkdtemp(templ)) Fail("mkdtemp");
    m_path = templ;
}

TempDir::~TempDir() { RemoveTree(m_path); }

void MakeDirs(const std::string& path, mode_t mode) {
    std::string partial;
    std::istringstream parts(path);
    std::string part;
    // An absolute path keeps its leading "/". For "/tmp/x/y" the calls are mkdir("/tmp"),
    // mkdir("/tmp/x") and mkdir("/tmp/x/y"). An existing entry at any step is not an error, and
    // empty parts from "//" are skipped.
    if (!path.empty() && path[0] == '/') partial = "/";
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        partial += part;
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) Fail("mkdir " + partial);
        partial += "/";
    }
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
    size_t slash = path.rfind('/');
    // The requirement slash > 0 keeps a path like "/f" from calling MakeDirs with an empty string.
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
    // The file is created 0600 and only gets its final mode from fchmod after writing, so the mode
    // is exact whatever the umask.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) Fail("open " + path);
    size_t done = 0;
    // Loops because write may accept fewer bytes than asked.
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            close(fd);
            Fail("write " + path);
        }
        done += static_cast<size_t>(n);
    }
    fchmod(fd, mode);
    close(fd);
}

std::string ReadFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) Fail("open " + path);
    std::string content;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) content.append(buf, static_cast<size_t>(n));
    close(fd);
    return content;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    // Uses stat and not lstat, so a link reports its target's bits. A failure records a non-fatal
    // test failure and returns 0 instead of throwing.
    if (stat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << "stat " << path << ": " << strerror(errno);
        return 0;
    }
    return st.st_mode & 07777;
}

void RemoveTree(const std::string& path) {
    struct stat st;
    // lstat makes a symbolic link take the unlink branch, so its target is never entered. A
    // missing path is silently ignored.
    if (lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    chmod(path.c_str(), 0700);  // tests may leave unreadable directories behind
    DIR* dir = opendir(path.c_str());
    if (dir) {
        // Names are gathered and the stream closed before recursing, so entries are never removed
        // while the directory is still being read. Failures of unlink and rmdir are ignored.
        std::vector<std::string> names;
        while (struct dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        for (const auto& name : names) RemoveTree(path + "/" + name);
    }
    rmdir(path.c_str());
}

std::vector<std::string> ListTree(const std::string& root) {
    std::vector<std::string> out;
    ListInto(root, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

CwdGuard::CwdGuard() {
    char saved[PATH_MAX];
    // If getcwd fails, m_saved stays empty and the destructor's chdir check fails as well.
    const bool known = getcwd(saved, sizeof saved) != nullptr;
    EXPECT_TRUE(known) << "getcwd: " << strerror(errno);
    if (known) m_saved = saved;
}

CwdGuard::~CwdGuard() { EXPECT_EQ(chdir(m_saved.c_str()), 0) << m_saved; }

EnvGuard::EnvGuard(const std::string& name) : m_name(name) {
    const char* value = getenv(name.c_str());
    m_set = value != nullptr;
    if (m_set) m_value = value;
}

EnvGuard::~EnvGuard() {
    if (m_set)
        setenv(m_name.c_str(), m_value.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

std::string BlockBytes(const char* block) {
    size_t length = 0;
    while (block[length] != '\0') length += strlen(block + length) + 1;
    return std::string(block, length + 1);
}

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    std::vector<std::string> words = CommandWords(argv, options);

    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) Fail("pipe");
    pid_t pid = fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
        // A process group of its own lets Collect's timeout kill everything the child starts.
        setpgid(0, 0);
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // All six pipe ends are closed after dup2. Without this, a stray write end would keep the
        // parent's reads from ever seeing end of file.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        ExecChild(words, options);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // The input is small; a child that does not read it just gets EPIPE.
    signal(SIGPIPE, SIG_IGN);
    if (!options.input.empty()) {
        ssize_t ignored = write(inPipe[1], options.input.data(), options.input.size());
        (void)ignored;
    }
    // Closing the write end gives the child end of file on stdin, which lets programs like cat
    // finish.
    close(inPipe[1]);

    RunResult result;
    Collect(outPipe[0], errPipe[0], pid, options.timeoutSeconds, result);
    int status = 0;
    // Reaping happens after Collect, including after a timeout kill, so no zombie is left.
    // Interrupted waits are retried.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

pid_t StartProgram(const std::vector<std::string>& argv, const RunOptions& options, int* out) {
    std::vector<std::string> words = CommandWords(argv, options);
    int outPipe[2] = {-1, -1};
    if (out && pipe(outPipe) != 0) return -1;
    // Buffered stdio output is flushed before fork so the child does not write a second copy of
    // it.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out ? outPipe[1] : null, 1);
        dup2(null, 2);
        if (out) {
            close(outPipe[0]);
            close(outPipe[1]);
        }
        // As a shell starts it, whatever this process ignores.
        signal(SIGPIPE, SIG_DFL);
        ExecChild(words, options);
    }
    if (out) {
        // The parent drops its write end so that *out sees end of file once the child and its
        // descendants have closed theirs. If fork failed, the read end is closed too and *out is
        // left unchanged.
        close(outPipe[1]);
        if (pid < 0)
            close(outPipe[0]);
        else
            *out = outPipe[0];
    }
    return pid;
}

int WaitProgram(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // An exit gives its code; a signal end gives 128 + signal, so SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool WaitForLine(const std::string& path, const std::string& prefix) {
    // 3000 tries with a 20 ms pause each is about 60 seconds. The whole file is reread every time,
    // so a line appended later is still found.
    for (int attempt = 0; attempt < 3000; ++attempt) {
        if (Exists(path)) {
            std::istringstream in(ReadFile(path));
            for (std::string line; std::getline(in, line);)
                if (line.compare(0, prefix.size(), prefix) == 0) return true;
        }
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

RunResult RunBuilt(const std::string& program, const std::vector<std::string>& args,
                   RunOptions options) {
    std::vector<std::string> argv{BinPath(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    options.emulated = true;
    return RunProgram(argv, options);
}

std::vector<std::string> Emulator() { return SplitWords(LX_TEST_EMULATOR); }
std::string BuildDir() { return LX_BUILD_DIR; }
std::string SourceDir() { return LX_SOURCE_DIR; }
std::string BinPath(const std::string& program) { return BuildDir() + "/bin/" + program; }

int InChild(const std::function<int()>& fn) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    // _exit skips stdio flushing and atexit handlers in the child; the & 0xff matches what waitpid
    // reports, so 256 comes back as 0.
    if (pid == 0) _exit(fn() & 0xff);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunAsUser(uid_t uid, gid_t gid, const std::function<int()>& fn) {
    const int result = InChild([&] {
        // Supplementary groups and the gid are changed first, because once the uid is dropped the
        // process may no longer change groups.
        if (setgroups(1, &gid) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) return 255;
        const int rc = fn();
        // InChild ends the child with _exit, which does not flush stdio, so fn's buffered output
        // is flushed here.
        fflush(nullptr);
        return rc;
    });
    // 255 marks a failed switch, so fn returning 255 (or anything whose low byte is 255) also
    // comes back as -1.
    return result == 255 ? -1 : result;
}

uid_t UnprivilegedUid() {
    struct passwd* pw = getpwnam("nobody");
    // 65534 is used when the password database has no "nobody" entry.
    return pw ? pw->pw_uid : 65534;
}

gid_t UnprivilegedGid() {
    struct passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_gid : 65534;
}

}  // namespace lxtest
