// Writes a deterministic, product-like file tree for the benchmarks: about
// 1500 files in nested directories, a mix of program text, documentation,
// binaries with code-like and table-like content, already-compressed data
// and small configuration files. The same seed always gives the same bytes.
//
//   qzt_corpus DIR [SEED]
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Splitmix64 generator: each Next adds a fixed increment to the state and mixes the sum. The whole
// corpus draws from one instance, so adding, removing or reordering any draw changes every file
// generated after it.
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t Next() {
        // splitmix64
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Reduces a 64-bit draw modulo n, giving 0 to n-1. n must be nonzero; every caller here passes
    // a positive constant or table count.
    uint32_t Below(uint32_t n) { return uint32_t(Next() % n); }
    // Sizes with a long tail: most files small, a few large.
    size_t Size(size_t typical) {
        // u lies strictly between 0 and 1, and cubing it keeps most factors near the 0.15 floor
        // while a few reach about 2.35. For typical 18000, u = 0.5 gives 0.15 + 2.2 * 0.125 =
        // 0.425, so 7650 bytes plus the 0 to 63 added below.
        double u = double(Below(1000000) + 1) / 1000001.0;
        double factor = 0.15 + 2.2 * u * u * u;
        return size_t(double(typical) * factor) + Below(64);
    }

private:
    uint64_t m_state;
};

// Every word starts with a lowercase ASCII letter, which ProseText relies on to capitalize the
// first word of a sentence.
const char* const kWords[] = {
    "the", "install", "file", "directory", "option", "value", "return", "error", "status", "buffer",
    "length", "count", "index", "result", "config", "path", "name", "user", "group", "setup",
    "engine", "archive", "member", "stream", "record", "header", "table", "size", "offset", "data",
    "string", "list", "map", "key", "module", "library", "version", "product", "license", "feature",
    "component", "service", "update", "remove", "create", "check", "verify", "copy", "write", "read",
    "open", "close", "start", "stop", "system", "process", "thread", "memory", "disk", "space",
    "network", "address", "port", "host", "client", "server", "request", "response", "message", "log",
    "level", "debug", "info", "warning", "when", "then", "else", "with", "from", "into",
    "for", "and", "or", "not", "is", "are", "be", "this", "that", "each",
};
const size_t kWordCount = sizeof kWords / sizeof kWords[0];

// SourceText draws with Below(7), so this table must keep exactly seven entries.
const char* const kTypes[] = {"int", "uint32_t", "const char*", "bool", "size_t", "LXRESULT", "void*"};
const char* const kLanguages[] = {"de", "fr", "es", "it", "ja", "pt_BR", "ru", "zh_CN", "nl", "sv"};

std::string Word(Random& rnd) { return kWords[rnd.Below(uint32_t(kWordCount))]; }

// One word, half the time a second word after an underscore, and one time in three a trailing
// digit, as in open_file3; this takes three to five draws.
std::string Identifier(Random& rnd) {
    std::string id = Word(rnd);
    if (rnd.Below(2)) id += "_" + Word(rnd);
    if (rnd.Below(3) == 0) id += std::to_string(rnd.Below(10));
    return id;
}

// Emits a header comment and an include line, then whole functions until the text reaches size,
// then truncates, so the last function is usually cut mid-line.
std::string SourceText(Random& rnd, size_t size) {
    std::string out = "// " + Word(rnd) + " " + Word(rnd) + " " + Word(rnd) + "\n#include \"" + Identifier(rnd) + ".h\"\n\n";
    while (out.size() < size) {
        out += std::string(kTypes[rnd.Below(7)]) + " " + Identifier(rnd) + "(" + kTypes[rnd.Below(7)] + " " +
               Identifier(rnd) + ")\n{\n";
        int lines = 3 + int(rnd.Below(12));
        for (int i = 0; i < lines; ++i) {
            int depth = 1 + int(rnd.Below(3));
            out += std::string(size_t(depth) * 4, ' ');
            switch (rnd.Below(5)) {
            case 0: out += "if (" + Identifier(rnd) + " == " + std::to_string(rnd.Below(256)) + ")\n"; break;
            case 1: out += Identifier(rnd) + " = " + Identifier(rnd) + "(" + Identifier(rnd) + ", " + Identifier(rnd) + ");\n"; break;
            case 2: out += "// " + Word(rnd) + " " + Word(rnd) + " " + Word(rnd) + " " + Word(rnd) + "\n"; break;
            case 3: out += "return " + Identifier(rnd) + ";\n"; break;
            default: out += Identifier(rnd) + "->" + Identifier(rnd) + "(" + std::to_string(rnd.Below(4096)) + ");\n"; break;
            }
        }
        out += "}\n\n";
    }
    // Every generator ends with this resize, so the total printed by main is exactly the sum of
    // the requested sizes.
    out.resize(size);
    return out;
}

std::string ProseText(Random& rnd, size_t size) {
    std::string out;
    while (out.size() < size) {
        int words = 6 + int(rnd.Below(14));
        std::string sentence = Word(rnd);
        sentence[0] = char(sentence[0] - 'a' + 'A');
        for (int i = 1; i < words; ++i) sentence += " " + Word(rnd);
        out += sentence + (rnd.Below(5) == 0 ? ".\n\n" : ". ");
    }
    out.resize(size);
    return out;
}

// A section header, then key = value lines, each preceded one time in eight by a new dotted
// section; values are a number below 100000 or a word, with equal chance.
std::string ConfigText(Random& rnd, size_t size) {
    std::string out = "[" + Word(rnd) + "]\n";
    while (out.size() < size) {
        if (rnd.Below(8) == 0) out += "\n[" + Word(rnd) + "." + Word(rnd) + "]\n";
        out += Identifier(rnd) + " = " + (rnd.Below(2) ? std::to_string(rnd.Below(100000)) : Word(rnd)) + "\n";
    }
    out.resize(size);
    return out;
}

// Code-like bytes: a small instruction vocabulary with varied operands,
// padding between functions and a string table at the end.
std::string BinaryData(Random& rnd, size_t size) {
    // Fifteen entries of one to three bytes: the first byte is always emitted and a later zero
    // ends the entry, so zero cannot serve as a second or third byte. Below(15) must match the
    // entry count.
    static const uint8_t kOpcodes[][3] = {
        {0x55, 0, 0}, {0x48, 0x89, 0xE5}, {0x48, 0x83, 0xEC}, {0x8B, 0x45, 0}, {0x89, 0x45, 0},
        {0xE8, 0, 0}, {0xC3, 0, 0}, {0x0F, 0x84, 0}, {0x74, 0, 0}, {0x75, 0, 0},
        {0x48, 0x8B, 0x05}, {0xB8, 0, 0}, {0x31, 0xC0, 0}, {0x41, 0x57, 0}, {0x5D, 0, 0},
    };
    std::vector<uint32_t> targets;
    // 48 operand values, each a multiple of 16 below 2^24, reused across the file so that operands
    // recur.
    for (int i = 0; i < 48; ++i) targets.push_back(uint32_t(rnd.Next()) & 0xFFFFF0u);
    // The literal is split after \x7f because a hex escape would otherwise absorb the following E;
    // the seven bytes are padded with zeros to a 64-byte header.
    std::string out = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(57, '\0');
    // The last sixth is kept for a string table: for size 180000, code stops near byte 150000, or
    // later if the last function overruns.
    size_t codeEnd = size - size / 6;
    while (out.size() < codeEnd) {
        int instructions = 8 + int(rnd.Below(60));
        for (int i = 0; i < instructions; ++i) {
            const uint8_t* op = kOpcodes[rnd.Below(15)];
            for (int b = 0; b < 3 && (b == 0 || op[b]); ++b) out += char(op[b]);
            // Two operands in three come from targets, the rest are below 256; each is written as
            // 4 or 1 bytes, low byte first.
            uint32_t operand = rnd.Below(3) ? targets[rnd.Below(48)] : uint32_t(rnd.Below(256));
            int width = rnd.Below(2) ? 4 : 1;
            for (int b = 0; b < width; ++b) out += char(operand >> (8 * b));
        }
        out.append(size_t(rnd.Below(16)), char(0x90));
    }
    while (out.size() < size) out += Identifier(rnd) + '\0';
    out.resize(size);
    return out;
}

// Already-compressed data (images, nested archives): incompressible bytes
// behind a short header.
std::string CompressedData(Random& rnd, size_t size) {
    // The signature holds no zero byte, so the C-string constructor keeps all eight; raw 64-bit
    // draws follow in the machine's byte order.
    std::string out = "\x89PNG\r\n\x1a\n";
    while (out.size() < size) {
        uint64_t v = rnd.Next();
        out.append(reinterpret_cast<const char*>(&v), 8);
    }
    out.resize(size);
    return out;
}

// Creates each prefix ending before a '/' and then the whole path, accepting EEXIST, so out/src/a
// makes out, out/src and out/src/a. Starting at 1 keeps a leading '/' from yielding an empty
// prefix.
bool MakeDirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool WriteFile(const std::string& path, const std::string& data, uint64_t& total) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = fwrite(data.data(), 1, data.size(), file) == data.size();
    // fclose comes first in the condition so it runs even after a short fwrite; total grows by the
    // full size whether or not writing succeeded.
    ok = fclose(file) == 0 && ok;
    total += data.size();
    return ok;
}

// ok turns false on the first failed Add and stays false; files counts every Add, failed or not.
struct Corpus {
    std::string root;
    Random rnd;
    uint64_t bytes = 0;
    int files = 0;
    bool ok = true;

    void Add(const std::string& dir, const std::string& name, const std::string& data) {
        std::string path = root + "/" + dir;
        // A failure does not stop generation, so later files get the same draws and bytes.
        if (!MakeDirs(path) || !WriteFile(path + "/" + name, data, bytes)) ok = false;
        ++files;
    }
};

// Sections run in a fixed order and make 1474 Add calls: 24 modules of 22 sources and 11 headers,
// then 150 documents, 80 message files, 30 programs, 90 libraries, 170 images, 12 packs, 110
// configuration files and 40 empty files.
void Generate(Corpus& c) {
    Random& rnd = c.rnd;
    for (int m = 0; m < 24; ++m) {
        std::string module = "src/" + Word(rnd) + std::to_string(m);
        int depth = int(rnd.Below(3));
        for (int d = 0; d < depth; ++d) module += "/" + Word(rnd);
        for (int f = 0; f < 22; ++f) {
            std::string base = Identifier(rnd) + std::to_string(f);
            c.Add(module, base + ".cpp", SourceText(rnd, rnd.Size(18000)));
            if (f % 2 == 0) c.Add(module, base + ".h", SourceText(rnd, rnd.Size(3000)));
        }
    }
    for (int i = 0; i < 150; ++i) c.Add("share/doc/" + Word(rnd), Identifier(rnd) + std::to_string(i) + ".txt", ProseText(rnd, rnd.Size(9000)));
    for (const char* lang : kLanguages) {
        for (int i = 0; i < 8; ++i)
            c.Add(std::string("share/locale/") + lang + "/LC_MESSAGES", Word(rnd) + std::to_string(i) + ".po", ProseText(rnd, rnd.Size(6000)));
    }
    for (int i = 0; i < 30; ++i) c.Add("bin", Identifier(rnd) + std::to_string(i), BinaryData(rnd, rnd.Size(180000)));
    for (int i = 0; i < 90; ++i) c.Add("lib/" + Word(rnd), "lib" + Identifier(rnd) + std::to_string(i) + ".so.1", BinaryData(rnd, rnd.Size(110000)));
    for (int i = 0; i < 170; ++i) c.Add("share/images/" + Word(rnd), "icon_" + std::to_string(i) + ".png", CompressedData(rnd, rnd.Size(14000)));
    for (int i = 0; i < 12; ++i) c.Add("data/packs", Word(rnd) + std::to_string(i) + ".pak", CompressedData(rnd, rnd.Size(400000)));
    for (int i = 0; i < 110; ++i) c.Add("etc/" + Word(rnd) + ".d", Identifier(rnd) + std::to_string(i) + ".conf", ConfigText(rnd, rnd.Size(1500)));
    // Ten empty files in each of var/empty0 to var/empty3; fwrite of zero bytes returns 0, which
    // matches and counts as success.
    for (int i = 0; i < 40; ++i) c.Add("var/empty" + std::to_string(i % 4), "placeholder" + std::to_string(i), std::string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: qzt_corpus DIR [SEED]\n");
        return 2;
    }
    // strtoull takes the leading decimal digits, so a SEED with none becomes 0; without SEED a
    // fixed default is used.
    Corpus corpus{argv[1], Random(argc == 3 ? strtoull(argv[2], nullptr, 10) : 20240611ull)};
    if (!MakeDirs(corpus.root)) {
        fprintf(stderr, "qzt_corpus: cannot create %s\n", argv[1]);
        return 1;
    }
    Generate(corpus);
    if (!corpus.ok) {
        fprintf(stderr, "qzt_corpus: cannot write the corpus under %s\n", argv[1]);
        return 1;
    }
    printf("%d files, %llu bytes\n", corpus.files, static_cast<unsigned long long>(corpus.bytes));
    return 0;
}
