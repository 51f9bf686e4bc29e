// Writes the seed corpus of every fuzz target: fuzz_seeds OUTDIR creates
// OUTDIR/<target>/<seed> files. The archives are made by the builder from
// a small tree, so the seeds follow the format as it is written today.
#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/qvztar.h"
#include "com/lxbuffer.h"
#include "serial/qvinfcod.h"
#include "tests/archive/ztarfixture.h"

namespace {

// Succeeds only when every byte is written and fclose reports no error, so a buffered write
// failing at close is also caught.
bool WriteFile(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

// An unreadable file gives an empty string, which Build returns like a failed archive.
std::string ReadFile(const std::string& path) {
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return bytes;
    char block[4096];
    for (size_t got; (got = fread(block, 1, sizeof block, file)) > 0;) bytes.append(block, got);
    fclose(file);
    return bytes;
}

// With FTW_DEPTH each directory is visited after its contents, so remove finds it empty; a nonzero
// result stops the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Builds an archive in the working directory from sources; empty on failure.
std::string Build(const std::vector<std::string>& sources, const char* opaqueText) {
    // The source list is closed by an empty CLXString entry.
    std::vector<CLXString> list;
    for (const std::string& source : sources) list.push_back(CLXString(source.c_str()));
    list.push_back(CLXString());
    CLXBuffer* opaque = nullptr;
    // A null opaqueText passes no opaque buffer; otherwise its bytes without the NUL are stored.
    if (opaqueText) {
        opaque = new CLXBuffer;
        opaque->AddRef();
        opaque->Set(reinterpret_cast<const unsigned char*>(opaqueText), uint32_t(strlen(opaqueText)));
    }
    CQVZTarFile* archive = new CQVZTarFile;
    archive->AddRef();
    // The archive is written one level up, outside the tree the source patterns match; every build
    // overwrites the same file.
    LXRESULT result = archive->Archive("../out.qzt", 0, list.data(), opaque);
    archive->Release();
    if (opaque) opaque->Release();
    return result == LXR_OK ? ReadFile("../out.qzt") : std::string();
}

// Four bytes at offset at, most significant first; the string must hold at least at + 4 bytes.
uint32_t BigEndian32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | uint8_t(bytes[at + i]);
    return value;
}

std::string Hex(const std::string& bytes) {
    // Two characters per byte plus the terminator DumpToHex writes.
    std::vector<char> text(2 * bytes.size() + 1);
    CQVInfoEncoder::DumpToHex(text.data(), reinterpret_cast<const unsigned char*>(bytes.data()), uint32_t(bytes.size()));
    return text.data();
}

std::string Vododev(const std::string& bytes) {
    // Six characters for each started group of four bytes plus the terminator: 5 bytes take 13.
    std::vector<char> text(6 * ((bytes.size() + 3) / 4) + 1);
    CQVInfoEncoder::DumpToVododev(text.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  uint32_t(bytes.size()));
    return text.data();
}

// "pattern\0name" and similar NUL-separated seeds.
std::string Joined(const std::vector<std::string>& pieces) {
    std::string bytes;
    // {"*.txt", "a.txt"} becomes "*.txt\0a.txt"; pieces are separated, not terminated.
    for (size_t i = 0; i < pieces.size(); ++i) bytes += (i ? std::string(1, '\0') : std::string()) + pieces[i];
    return bytes;
}

class Corpus {
public:
    explicit Corpus(const std::string& root) : m_Root(root) {}

    // Creates the target's directory on first use; one counter numbers seeds across all targets,
    // so no two seed names repeat.
    bool Add(const std::string& target, const std::string& bytes) {
        const std::string dir = m_Root + "/" + target;
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
        return WriteFile(dir + "/seed-" + std::to_string(++m_nCount), bytes);
    }

private:
    std::string m_Root;
    int m_nCount = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds OUTDIR\n");
        return 2;
    }
    char scratchArea[] = "/tmp/qzt-seeds-XXXXXX";
    char* outPath = nullptr;
    // realpath makes OUTDIR absolute before the working directory changes; its result is freed
    // right after copying.
    if ((mkdir(argv[1], 0755) != 0 && errno != EEXIST) || !(outPath = realpath(argv[1], nullptr)) ||
        !mkdtemp(scratchArea)) {
        perror("fuzz_seeds");
        return 1;
    }
    // The archives are built from inside the scratch tree.
    const std::string out = outPath;
    free(outPath);
    const std::string scratch = scratchArea;
    const std::string tree = scratch + "/tree";
    std::string random;
    // A fixed linear congruential sequence gives the same 700 bytes every run, taken from bits 16
    // to 23 of each state.
    for (uint32_t x = 12345; random.size() < 700; x = x * 1103515245u + 12345u) random += char(x >> 16);
    bool ok = mkdir(tree.c_str(), 0755) == 0 && mkdir((tree + "/dir").c_str(), 0755) == 0 &&
              mkdir((tree + "/dir/sub").c_str(), 0755) == 0 && mkdir((tree + "/ln").c_str(), 0755) == 0 &&
              WriteFile(tree + "/a.txt", "hello\n") && WriteFile(tree + "/empty", "") &&
              WriteFile(tree + "/lf", "link target\n") && WriteFile(tree + "/ln/x", "x") &&
              WriteFile(tree + "/dir/b.txt", std::string(1500, 'b')) && WriteFile(tree + "/dir/sub/c.bin", random) &&
              chdir(tree.c_str()) == 0;

    std::vector<std::string> archives;
    if (ok) {
        archives.push_back(Build({"*"}, "PRODUCT Fuzz|1.0"));
        archives.push_back(Build({"a.txt"}, nullptr));
        archives.push_back(Build({"dir"}, "x"));
        archives.push_back(Build({"nothing-matches*"}, nullptr));
        // At least 12 bytes keeps the table length read at offset 4 in bounds; a failed build
        // returns an empty string and fails this.
        for (const std::string& archive : archives) ok = ok && archive.size() >= 12;
    }
    // Leaves the scratch tree before removing it; the scratch directory is removed whether or not
    // the builds worked.
    if (chdir("/") != 0) ok = false;
    nftw(scratch.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (!ok) {
        fprintf(stderr, "fuzz_seeds: cannot build the seed archives\n");
        return 1;
    }

    Corpus corpus(out);
    for (const std::string& archive : archives) {
        // The big-endian word at offset 4 gives the length of the body that starts at offset 8.
        const uint32_t table = BigEndian32(archive, 4);
        const std::string body = archive.substr(8, table);
        const std::string stream = ztartest::Inflate(archive.substr(ztartest::StreamOffset(archive)));
        // Count-byte 0 seeds run no operations and send the body, its hex and its Vododev text to
        // the text checks; the eight-byte prefix is count 7 then operations 2, 3, 2, 4, 10, 11 and
        // 12, the last reading the rest as an object.
        ok = ok && corpus.Add("fuzz_extract", archive) && corpus.Add("fuzz_extract", stream) &&
             corpus.Add("fuzz_header", body) &&
             corpus.Add("fuzz_header", archive.substr(0, 8 + table + 4)) &&
             corpus.Add("fuzz_infostream", std::string(1, '\0') + body) &&
             // Read the count, a name, a size, a name as C text, skip, end check.
             corpus.Add("fuzz_infostream", std::string("\x07\x02\x03\x02\x04\x0a\x0b\x0c", 8) + body) &&
             corpus.Add("fuzz_infostream", std::string(1, '\0') + Hex(body)) &&
             corpus.Add("fuzz_infostream", std::string(1, '\0') + Vododev(body));
    }
    // Count 1 with operation 0x0d detaches the decoder, leaving base64 text for the text checks.
    corpus.Add("fuzz_infostream", std::string("\x01\x0d", 2) + "QmFzZTY0IHRleHQ=");
    // Each pair is a pattern and a name, covering stars, '?', sets, ranges, an inverted set, ']'
    // as first member and an unclosed '['.
    const std::vector<std::vector<std::string>> matches = {
        {"*", ".hidden"}, {"*.txt", "a.txt"}, {"a*b*c", "aXbYc"}, {"*a", "banana"}, {"??", "ab"},
        {"[abc]x", "bx"}, {"[!a-c]", "d"}, {"[a-]", "-"}, {"[]]", "]"}, {"[abc", "[abc"},
        {"[!]", "[!]"}, {"\\*", "\\x"}, {"*[0-9]?*", "file7ab"},
    };
    for (const auto& pair : matches) ok = ok && corpus.Add("fuzz_pmatch", Joined(pair));
    for (const char* address : {"127.0.0.1", "0x7f.1", "010.0.0.1", "10.1", "1.2.3.4 rest", "1.2.3.256", "09.0xff.1"})
        ok = ok && corpus.Add("fuzz_inetaddr", address);
    // Each first piece starts with the fuzz_options id, load length and join length bytes, then
    // the option name: "\x03\x40\x20-dest" gives id 3, a 64-byte load buffer, a 32-byte join
    // buffer and name -dest.
    const std::vector<std::vector<std::string>> options = {
        {"\x03\x40\x20-dest", "setup -dest /opt/x y -s", "/work/qvsetup"},
        {"\x05\xff\xff-p", "setup\t-postponereboot\t-p", "seteng.so.6.0"},
        {"\x07\x10\x08-cfg", "setup -cfg -s", "%s%n"},
        {"\x02\x01\x01x", "x-dest /a", ""},
    };
    for (const auto& option : options) ok = ok && corpus.Add("fuzz_options", Joined(option));
    if (!ok) {
        fprintf(stderr, "fuzz_seeds: cannot write the corpus into %s\n", out.c_str());
        return 1;
    }
    return 0;
}
