// A setup engine for the tests. It appends one line per call it receives
// to the file named by TESTENG_LOG and takes its answers from the
// environment:
//   TESTENG_INIT    result of Initialize (default 0)
//   TESTENG_RUN     result of RunSetup (default 0)
//   TESTENG_REBOOT  result of IsRebootRequired (default 0)
//   TESTENG_SLEEP   seconds RunSetup sleeps first; a signal ends the sleep
//   TESTENG_NONE    when set, VKACreateInstance produces no engine
//   TESTENG_SHOW    a file (relative to the workspace) whose first line
//                   RunSetup adds to its log line
// Numbers may be written in hexadecimal (0x80040088).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "engine/setupengine.h"

namespace {

int32_t EnvNumber(const char* name) {
    const char* text = getenv(name);
    return text ? int32_t(strtoul(text, nullptr, 0)) : 0;
}

void Log(const std::string& line) {
    const char* path = getenv("TESTENG_LOG");
    if (!path) return;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    ssize_t put = write(fd, text.data(), text.size());
    (void)put;
    close(fd);
}

std::string Cwd() {
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? cwd : "?";
}

std::string FirstLine(const char* path) {
    FILE* file = fopen(path, "r");
    if (!file) return "(missing)";
    char line[256] = "";
    if (!fgets(line, sizeof line, file)) line[0] = '\0';
    fclose(file);
    line[strcspn(line, "\n")] = '\0';
    return line;
}

// Printable bytes as they are, NUL as \0, others as \xHH; "null" for none.
std::string Bytes(IVKABuffer* buffer) {
    if (!buffer) return "null";
    unsigned char* data = nullptr;
    uint32_t length = 0;
    buffer->Get(data, length);
    std::string text;
    for (uint32_t i = 0; i < length; ++i) {
        char escaped[8];
        if (data[i] == 0) {
            text += "\\0";
        } else if (data[i] < 0x20 || data[i] >= 0x7f) {
            snprintf(escaped, sizeof escaped, "\\x%02x", data[i]);
            text += escaped;
        } else {
            text += char(data[i]);
        }
    }
    return text;
}

class CTestEngine final : public ISetupEngine {
public:
    LXRESULT QueryInterface(const _GUID&, void** out) override {
        Log("QueryInterface");
        *out = nullptr;
        return LXR_NO_INTERFACE;
    }
    uint32_t AddRef() override {
        Log("AddRef");
        return uint32_t(++m_lRefCount);
    }
    uint32_t Release() override {
        Log("Release");
        if (--m_lRefCount > 0) return uint32_t(m_lRefCount);
        delete this;
        return 0;
    }
    LXRESULT Initialize(IVKABuffer* opaque, IVKABuffer* config, uint32_t handle) override {
        Log("Initialize opaque=" + Bytes(opaque) + " cfg=" + Bytes(config) + " handle=" + std::to_string(handle));
        // A signal that arrives after the extraction, before the run.
        if (int32_t sig = EnvNumber("TESTENG_RAISE_IN_INIT")) raise(sig);
        return EnvNumber("TESTENG_INIT");
    }
    LXRESULT Shutdown() override {
        Log("Shutdown");
        return LXR_OK;
    }
    LXRESULT RunSetup() override {
        std::string line = "RunSetup cwd=" + Cwd();
        if (const char* show = getenv("TESTENG_SHOW")) line += " show=" + FirstLine(show);
        Log(line);
        if (int32_t seconds = EnvNumber("TESTENG_SLEEP")) {
            struct timespec pause = {seconds, 0};
            nanosleep(&pause, nullptr);
        }
        return EnvNumber("TESTENG_RUN");
    }
    LXRESULT Cancel() override { return Unexpected("Cancel"); }
    uint32_t GetProgress() override { return uint32_t(Unexpected("GetProgress")); }
    LXRESULT SetMode(int32_t mode) override {
        Log("SetMode " + std::to_string(mode));
        return LXR_OK;
    }
    int32_t GetMode() override { return Unexpected("GetMode"); }
    LXRESULT GetDestination(IVKABuffer**) override { return Unexpected("GetDestination"); }
    LXRESULT GetLastErrorText(IVKABuffer**) override { return Unexpected("GetLastErrorText"); }
    int32_t GetPostponeReboot() override { return Unexpected("GetPostponeReboot"); }
    LXRESULT SetDestination(const char* destination) override {
        Log(std::string("SetDestination ") + destination);
        return LXR_OK;
    }
    LXRESULT SetPostponeReboot(int32_t postpone) override {
        Log("SetPostponeReboot " + std::to_string(postpone));
        return LXR_OK;
    }
    int32_t IsRebootRequired() override {
        Log("IsRebootRequired");
        return EnvNumber("TESTENG_REBOOT");
    }

private:
    ~CTestEngine() = default;

    // The shell never calls these.
    LXRESULT Unexpected(const char* name) {
        Log(std::string("unexpected ") + name);
        return LXR_FAIL;
    }

    // The reference for the creator.
    int32_t m_lRefCount = 1;
};

}  // namespace

extern "C" LXRESULT VKACreateInstance(ISetupEngine** engine) {
    Log("VKACreateInstance cwd=" + Cwd());
    if (getenv("TESTENG_NONE")) return LXR_FAIL;
    *engine = new CTestEngine;
    return LXR_OK;
}
