// Runs one or more commands in sequence, without a shell between them, and
// prints the wall time of the whole sequence in seconds and the largest peak
// resident set size of the commands in KiB. The commands' own output goes to
// /dev/null. The first command must exit with STATUS (default 0), the
// others with 0; otherwise the sequence ends with status 1.
//
//   qzt_timeit [-C DIR] [-e STATUS] CMD [ARG...] [-- CMD [ARG...]]...
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace {

double Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs argv in dir; the child's peak RSS in KiB through *rss, -1 on failure.
int Run(char** argv, const char* dir, long* rss) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        if (dir && chdir(dir) != 0) _exit(127);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    *rss = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int at = 1;
    const char* dir = nullptr;
    int expected = 0;
    for (; at + 1 < argc; at += 2) {
        if (strcmp(argv[at], "-C") == 0)
            dir = argv[at + 1];
        else if (strcmp(argv[at], "-e") == 0)
            expected = atoi(argv[at + 1]);
        else
            break;
    }
    std::vector<std::vector<char*>> commands(1);
    for (; at < argc; ++at) {
        if (strcmp(argv[at], "--") == 0) {
            commands.emplace_back();
            continue;
        }
        commands.back().push_back(argv[at]);
    }
    long peak = 0;
    double start = Now();
    for (std::vector<char*>& command : commands) {
        if (command.empty()) continue;
        const int want = &command == &commands.front() ? expected : 0;
        command.push_back(nullptr);
        long rss = 0;
        int status = Run(command.data(), dir, &rss);
        if (rss > peak) peak = rss;
        if (status != want) {
            fprintf(stderr, "qzt_timeit: %s failed (status %d)\n", command[0], status);
            return 1;
        }
    }
    printf("%.6f %ld\n", Now() - start, peak);
    return 0;
}
