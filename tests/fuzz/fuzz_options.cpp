// The shell's command line: JoinCommandLine over fuzzed arguments,
// GetOption of the application object over a fuzzed command line with a
// fuzzed option name, and the message texts of My_LoadString and
// ReportError with a fuzzed argument, each against a plain model.
//
// Input: a message id selector, a buffer length, a join buffer length,
// then "name\0command line\0argument"; the command line's tab-separated
// pieces are also the arguments joined by JoinCommandLine. Broken
// promises: a result differs from the model, or a buffer is overrun (the
// buffers are allocated at exactly the size given, for the sanitizers).
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shell/setshapp.h"
#include "tests/fuzz/fuzzentry.h"

namespace {

// The shell with a command line set directly; it adds no fields.
class OptionsApp final : public CQVSetupShellApp {
public:
    OptionsApp() : CQVSetupShellApp(0) {}
    void SetCommandLine(const char* line) { m_strCmdLine = line; }
};

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// 1 and the value when name is a whole space-separated word of line.
int ModelOption(const std::string& line, const std::string& name, std::string* value) {
    if (name.empty()) return 0;
    for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
        const size_t end = at + name.size();
        if ((at > 0 && line[at - 1] != ' ') || (end < line.size() && line[end] != ' ')) continue;
        std::string rest = line.substr(end);
        size_t first = 0;
        while (first < rest.size() && IsSpace(rest[first])) ++first;
        rest = rest.substr(first);
        rest = rest.substr(0, rest.find(" -"));
        while (!rest.empty() && IsSpace(rest.back())) rest.pop_back();
        *value = rest;
        return 1;
    }
    return 0;
}

std::string MessageText(uint32_t id) {
    for (const ShellMessage& message : gShellErrors)
        if (message.id == id && message.text && *message.text) return message.text;
    return "Unknown Error #" + std::to_string(int32_t(id));
}

// The text with its %s replaced by the argument.
std::string ModelMessage(uint32_t id, const std::string& arg) {
    std::string text = MessageText(id);
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, arg);
    return text;
}

void CheckJoin(const std::string& line, uint32_t size) {
    std::vector<std::string> words;
    for (size_t start = 0;;) {
        const size_t tab = line.find('\t', start);
        words.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    char* buffer = size ? new char[size] : nullptr;
    const uint32_t length = JoinCommandLine(int(argv.size()), argv.data(), buffer, size);
    if (size == 0) {
        FUZZ_CHECK(length == 0);
        return;
    }
    const std::string joined(buffer, strnlen(buffer, size));
    delete[] buffer;
    FUZZ_CHECK(joined.size() == length && length < size);
    // Whole words, as many as fit; only a first word longer than the
    // buffer is cut inside.
    std::string expected;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string next = i == 0 ? words[0] : " " + words[i];
        if (expected.size() + next.size() >= size) {
            if (i == 0) expected = words[0].substr(0, size - 1);
            break;
        }
        expected += next;
    }
    FUZZ_CHECK(joined == expected);
}

void CheckLoadString(uint32_t id, uint32_t length) {
    char* buffer = length ? new char[length] : nullptr;
    My_LoadString(id, buffer, length);
    if (!buffer) return;
    FUZZ_CHECK(std::string(buffer, strnlen(buffer, length)) == MessageText(id).substr(0, length - 1));
    delete[] buffer;
}

// Standard output goes to a file, so that what ReportError prints can be
// read back.
std::string CaptureReport(OptionsApp* app, uint32_t id, const char* arg) {
    static FILE* sink = nullptr;
    if (!sink) {
        sink = tmpfile();
        FUZZ_CHECK(sink != nullptr);
        fflush(stdout);
        FUZZ_CHECK(dup2(fileno(sink), STDOUT_FILENO) == STDOUT_FILENO);
    }
    fflush(stdout);
    FUZZ_CHECK(ftruncate(STDOUT_FILENO, 0) == 0 && lseek(STDOUT_FILENO, 0, SEEK_SET) == 0);
    app->ReportError(id, arg);
    fflush(stdout);
    std::string printed;
    char block[512];
    for (ssize_t got; (got = pread(STDOUT_FILENO, block, sizeof block, off_t(printed.size()))) > 0;)
        printed.append(block, size_t(got));
    return printed;
}

}  // namespace

int FuzzOptions(const uint8_t* data, size_t size) {
    if (size < 3 || size > 8192) return 0;
    const uint32_t id = data[0] < 200 ? data[0] % 10u : 0x80000000u + data[0];
    const uint32_t loadLength = data[1];
    const uint32_t joinSize = data[2];
    const std::string input(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::string name = input.c_str();
    const size_t lineStart = name.size() + 1;
    const std::string line = lineStart < input.size() ? std::string(input.c_str() + lineStart) : std::string();
    const size_t argStart = lineStart + line.size() + 1;
    const bool hasArg = argStart < input.size();
    const std::string arg = hasArg ? std::string(input.c_str() + argStart) : std::string();

    CheckJoin(line, joinSize);
    CheckLoadString(id, loadLength);

    OptionsApp* app = new OptionsApp;
    app->AddRef();
    app->SetCommandLine(line.c_str());
    CLXString value("unchanged");
    std::string expected = "unchanged";
    const int found = ModelOption(line, name, &expected);
    FUZZ_CHECK(app->GetOption(name.c_str(), &value) == found);
    FUZZ_CHECK(std::string(static_cast<const char*>(value), size_t(value.GetLength())) == expected);
    FUZZ_CHECK(app->GetOption(name.c_str(), nullptr) == found);

    std::string ignored;
    const bool silent = ModelOption(line, "-s", &ignored) == 1;
    const std::string printed = CaptureReport(app, id, hasArg ? arg.c_str() : nullptr);
    const std::string title = MessageText(4);
    const size_t cut = CQVSetupShellApp::MESSAGE_SIZE - 1;
    FUZZ_CHECK(printed == (silent ? "" : title + ": " + ModelMessage(id, arg).substr(0, cut) + "\n"));
    app->Release();
    return 0;
}
