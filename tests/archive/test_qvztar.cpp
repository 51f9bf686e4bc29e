/*
 * Tests CQVZTarFile, which both builds and reads archives. An archive is a .qzt signature, a
 * big-endian table length, a file table, a four-byte opaque length with the opaque block, and a
 * zlib stream of 512-byte tar records. Extraction runs through Extract, either from a MemSource
 * via the response interface, where the result arrives in the Recorder's DeArchiveDone, or from a
 * file by name; results, events, reads and failure texts are compared. Builder tests go through
 * Build and read the records back with ReadRecords. The last section compares, for randomized
 * streams and chunk plans, the reads at which extraction creates members with those of PlainRun, a
 * plain reference loop.
 */
#include "archive/qvztar.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "com/lxbuffer.h"
#include "serial/qvinfcod.h"
#include "tests/archive/ztarfixture.h"
#include "tests/com/slotcall.h"
#include "tests/support/testutil.h"

using namespace ztartest;
using lxtest::TempDir;

namespace {

// Like the installer's in-memory payload file: reads are served at the size
// asked for, the end is LXR_END_OF_DATA with no buffer, and read number
// stopAtRead (counting from 1) delivers its data as a stop request.
class MemSource final : public IVKAFileObject {
public:
    explicit MemSource(const std::string& data, int stopAtRead = 0) : m_data(data), m_stopAtRead(stopAtRead) {}

    LXRESULT QueryInterface(const _GUID& iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IVKAFileObject) {
            *out = static_cast<IVKAFileObject*>(this);
            AddRef();
            return LXR_OK;
        }
        *out = nullptr;
        return LXR_NO_INTERFACE;
    }
    uint32_t AddRef() override { return uint32_t(++m_refs); }
    // Counts only; the object is never freed. Extract checks that the count is back at 1 after the
    // archive is released.
    uint32_t Release() override { return uint32_t(--m_refs); }  // lives on the test's stack

    LXRESULT Init(uint32_t access, IVKAFileResponse* response) override {
        // Bit 1 of access must be set. The start is reported through InitDone before returning.
        if (!(access & 1)) return LXR_UNEXPECTED;
        m_response = response;
        response->AddRef();
        response->InitDone(LXR_OK);
        return LXR_OK;
    }
    LXRESULT GetFilename(const char*&) override { return LXR_UNEXPECTED; }
    LXRESULT Close() override {
        ++closes;
        // Each call is counted, but CloseDone is reported only once, releasing the response Init
        // kept.
        if (m_response) {
            m_response->CloseDone(LXR_OK);
            m_response->Release();
            m_response = nullptr;
        }
        return LXR_OK;
    }
    LXRESULT Read(uint32_t count) override {
        reads.push_back(count);
        // A read asked for after the data is used up reports the end through ReadDone with no
        // buffer and returns it as well. A short last piece is served as it is.
        size_t n = std::min<size_t>(count, m_data.size() - m_pos);
        if (n == 0) {
            m_response->ReadDone(LXR_END_OF_DATA, nullptr);
            return LXR_END_OF_DATA;
        }
        CLXBuffer* buffer = new CLXBuffer;
        buffer->AddRef();
        // The reader has the buffer only during ReadDone. It is released right after, so anything
        // the reader keeps must be counted.
        buffer->Set(reinterpret_cast<const unsigned char*>(m_data.data() + m_pos), uint32_t(n));
        m_pos += n;
        // Read number stopAtRead still delivers its bytes, with LXR_CANCELLED as the status. It
        // returns that status whatever the response answered.
        LXRESULT status = int(reads.size()) == m_stopAtRead ? LXR_CANCELLED : LXR_OK;
        LXRESULT result = m_response->ReadDone(status, buffer);
        buffer->Release();
        return status != LXR_OK ? status : result;
    }
    LXRESULT Write(IVKABuffer*) override { return LXR_UNEXPECTED; }
    LXRESULT Seek(uint32_t, int32_t) override { return LXR_UNEXPECTED; }
    LXRESULT Advise(uint32_t) override { return LXR_UNEXPECTED; }

    std::vector<uint32_t> reads;
    int closes = 0;
    int32_t m_refs = 1;

private:
    std::string m_data;
    size_t m_pos = 0;
    int m_stopAtRead;
    IVKAFileResponse* m_response = nullptr;
};

std::string Hex(LXRESULT r) {
    char text[16];
    // Eight hex digits, so that result codes compare as text inside event strings.
    snprintf(text, sizeof text, "%08x", uint32_t(r));
    return text;
}

// Records the extraction callbacks in order.
class Recorder final : public IQVFileDeArchiveResponse {
public:
    LXRESULT QueryInterface(const _GUID& iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IQVFileDeArchiveResponse) {
            *out = static_cast<IQVFileDeArchiveResponse*>(this);
            AddRef();
            return LXR_OK;
        }
        *out = nullptr;
        return LXR_NO_INTERFACE;
    }
    uint32_t AddRef() override { return uint32_t(++m_refs); }
    uint32_t Release() override { return uint32_t(--m_refs); }

    // The status must be OK every time. The event shows the block's bytes as text, or null when
    // there is no block.
    LXRESULT DeArchiveOpaqueDone(LXRESULT status, IVKABuffer* opaque) override {
        EXPECT_EQ(status, LXR_OK);
        events.push_back(opaque ? "opaque:" + std::string(reinterpret_cast<char*>(opaque->GetBuffer()),
                                                        opaque->GetSize())
                                : "opaque:null");
        return opaqueResult;
    }
    LXRESULT DeArchiveDone(LXRESULT status) override {
        events.push_back("done:" + Hex(status));
        // For a memory source this is the only place where the run's result can be read.
        doneResult = status;
        return LXR_OK;
    }
    LXRESULT DeArchiveWarning(LXRESULT) override {
        events.push_back("warning");
        return LXR_OK;
    }
    LXRESULT DeArchiveSize(uint32_t total) override {
        events.push_back("size:" + std::to_string(total));
        // sizeResult and opaqueResult let a test stop the run at either callback.
        return sizeResult;
    }

    std::vector<std::string> events;
    LXRESULT doneResult = LXR_OK;
    LXRESULT sizeResult = LXR_OK;
    LXRESULT opaqueResult = LXR_OK;
    int32_t m_refs = 1;
};

// Memory drives DeArchive through a MemSource; File writes the bytes to a file and uses the
// file-name form.
enum class Source { Memory, File };
const Source kSources[] = {Source::Memory, Source::File};
const char* Name(Source s) { return s == Source::Memory ? "memory" : "file"; }

struct RunOptions {
    bool verify = false;
    int stopAtRead = 0;
    LXRESULT sizeResult = LXR_OK;
    LXRESULT opaqueResult = LXR_OK;
};

struct Outcome {
    LXRESULT result = LXR_OK;
    std::vector<std::string> events;
    std::vector<uint32_t> reads;
    int closes = 0;
    std::string member;
    std::string reason;
    std::vector<std::string> table;  // "name:size" of the file table read
};

// Runs one extraction of bytes into dest and collects everything a test compares. The response and
// the memory source both live on this stack frame, so the archive object must have let go of them
// by the time it is released.
Outcome Extract(Source source, const std::string& bytes, const std::string& dest, const RunOptions& options = {}) {
    Outcome out;
    Recorder recorder;
    recorder.sizeResult = options.sizeResult;
    recorder.opaqueResult = options.opaqueResult;
    MemSource mem(bytes, options.stopAtRead);
    TempDir holder;
    CQVZTarFile* archive = new CQVZTarFile;
    archive->AddRef();
    archive->SetVerifyOnly(options.verify);
    IQVFileArchive* face = archive;
    if (source == Source::Memory) {
        // The run's result reaches the caller through DeArchiveDone.
        EXPECT_EQ(face->DeArchive(&mem, dest.c_str(), &recorder), LXR_OK);
        out.result = recorder.doneResult;
    } else {
        // The archive file lives in holder, a directory of its own, so it never appears in dest.
        lxtest::WriteFile(holder / "a.qzt", bytes);
        out.result = face->DeArchive((holder / "a.qzt").c_str(), dest.c_str(), &recorder);
    }
    out.member = archive->GetFailedMember();
    out.reason = archive->GetFailureReason();
    // The table is listed as name:size only when the archive holds a header object; otherwise it
    // stays empty.
    if (ZTarFileHeader* header = archive->GetHeader()) {
        POSITION pos = header->GetEntries()->GetHeadPosition();
        while (pos) {
            auto* e = static_cast<ZTarFileEntry*>(header->GetEntries()->GetNext(pos));
            out.table.push_back(std::string(e->m_strName) + ":" + std::to_string(e->m_ulSize));
        }
    }
    archive->Release();
    out.events = recorder.events;
    out.reads = mem.reads;
    out.closes = mem.closes;
    EXPECT_EQ(recorder.m_refs, 1) << "the archive object keeps the response counted up";
    EXPECT_EQ(mem.m_refs, 1) << "the archive object keeps the source counted up";
    return out;
}

Outcome ExtractMemory(const std::string& bytes, const std::string& dest, const RunOptions& options = {}) {
    return Extract(Source::Memory, bytes, dest, options);
}

// Deterministic bytes from shift-and-xor steps: the same size and seed always give the same
// string. The tests use it as data that deflate barely shrinks.
std::string Pattern(size_t size, unsigned seed) {
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return data;
}

// Builds an archive with sources taken relative to cwd.
LXRESULT Build(const std::string& cwd, const std::string& output, const std::vector<std::string>& sources,
               const std::string* opaque = nullptr) {
    // The previous working directory comes back when here goes out of scope, whatever the
    // expectations find.
    lxtest::CwdGuard here;
    EXPECT_EQ(chdir(cwd.c_str()), 0) << cwd;
    std::vector<CLXString> list;
    for (const std::string& source : sources) list.emplace_back(source.c_str());
    // Archive gets only a pointer, so an empty string ends the list of sources.
    list.emplace_back();
    CLXBuffer* buffer = nullptr;
    if (opaque) {
        buffer = new CLXBuffer;
        buffer->AddRef();
        buffer->Set(reinterpret_cast<const unsigned char*>(opaque->data()), uint32_t(opaque->size()));
    }
    CQVZTarFile* archive = new CQVZTarFile;
    archive->AddRef();
    // A null buffer builds an archive without opaque data.
    LXRESULT result = static_cast<IQVFileArchive*>(archive)->Archive(output.c_str(), 0, list.data(), buffer);
    archive->Release();
    if (buffer) buffer->Release();
    return result;
}

// The inflated member stream of an archive file.
std::string Records(const std::string& archive) { return Inflate(archive.substr(StreamOffset(archive))); }

struct RecordInfo {
    std::string path;  // prefix/name as recorded
    uint32_t size;
    bool checksumOk;
};

// Walks the records of a member stream.
std::vector<RecordInfo> ReadRecords(const std::string& records, bool* wellFormed) {
    std::vector<RecordInfo> out;
    *wellFormed = records.size() % 512 == 0;
    size_t at = 0;
    while (*wellFormed && at < records.size()) {
        const unsigned char* r = reinterpret_cast<const unsigned char*>(records.data() + at);
        // The 100-byte name field is at offset 0 and the 155-byte prefix at 345. Either may fill
        // its field with no terminator, hence strnlen.
        std::string name(reinterpret_cast<const char*>(r), strnlen(reinterpret_cast<const char*>(r), 100));
        std::string prefix(reinterpret_cast<const char*>(r + 345), strnlen(reinterpret_cast<const char*>(r + 345), 155));
        // The size is 11 octal digits at offset 124.
        uint32_t size = uint32_t(strtoul(std::string(reinterpret_cast<const char*>(r + 124), 11).c_str(), nullptr, 8));
        unsigned sum = 0;
        // The checksum sums all 512 bytes as unsigned values and counts its own 8-byte field at
        // 148 as spaces.
        for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : r[i];
        unsigned stored = unsigned(strtoul(std::string(reinterpret_cast<const char*>(r + 148), 6).c_str(), nullptr, 8));
        out.push_back({prefix.empty() ? name : prefix + "/" + name, size, sum == stored});
        // The next record follows the header and the data rounded up to whole records: a 513-byte
        // member takes 512 * (1 + 2) = 1536 bytes.
        at += 512 * (1 + (size + 511) / 512);
        // A size that runs past the stream marks it malformed and ends the walk.
        if (at > records.size()) *wellFormed = false;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Format

TEST(ZTarOctal, FieldFormsAndParsing) {
    // to_octal_sp writes n right-aligned digits padded with spaces, then a space and a NUL;
    // to_octal writes just the n digits. Each field is preset with x, so a byte written past the
    // expected form shows up.
    struct Case {
        int32_t value;
        int n;
        bool withSpace;
        std::string expected;
    } cases[] = {
        {0, 6, true, std::string("     0 \0", 8)},
        {0100755, 6, true, std::string("100755 \0", 8)},
        {0644, 6, false, "   644"},
        {01000000 + 0123, 6, false, "   123"},  // ids above 262143 lose their high digits
        {512, 11, true, std::string("       1000 \0", 13)},
        {0x7fffffff, 11, false, "17777777777"},
    };
    for (const Case& c : cases) {
        char field[16];
        memset(field, 'x', sizeof field);
        if (c.withSpace)
            CQVZTarFile::to_octal_sp(c.value, field, c.n);
        else
            CQVZTarFile::to_octal(c.value, field, c.n);
        EXPECT_EQ(std::string(field, c.expected.size()), c.expected) << c.value;
        EXPECT_EQ(field[c.expected.size()], 'x') << "wrote past the field for " << c.value;
    }
    struct Parse {
        std::string text;
        int32_t expected;
    } parses[] = {
        {"       1000 ", 512},
        {std::string("00000012\0x7", 11), 0127},  // other bytes are skipped, not ends
        {"00000000089", 0},
        {"17777777777", 0x7fffffff},
        {"20000000000", INT32_MIN},  // 2^31 and more come out negative
    };
    // octal_to_int reads 11 bytes and uses only octal digits. "       1000 " gives 1 * 512 = 512,
    // and "00000000089" gives 0 because 8 and 9 are skipped.
    for (const Parse& p : parses)
        EXPECT_EQ(CQVZTarFile::octal_to_int(reinterpret_cast<const unsigned char*>(p.text.data()), 11), p.expected)
            << p.text;
}

TEST(ZTarFileHeader, WritesAndReadsTheUncompressedHeader) {
    ZTarFileHeader header;
    std::string longName(255, 'n');
    header.AddFile("alpha", 10);
    // The largest size, so that the total below wraps.
    header.AddFile(longName.c_str(), 0xFFFFFFFFu);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    std::string body = TableBody({{"alpha", 10}, {longName, 0xFFFFFFFFu}});
    // Write returns the number of bytes written: 8 for the signature and the big-endian body
    // length, then the body.
    ASSERT_EQ(header.Write(file), int(8 + body.size()));
    rewind(file);
    // One byte more than expected is asked for, so anything written past the header shows up as a
    // length mismatch.
    std::string written(8 + body.size() + 1, '\0');
    written.resize(fread(&written[0], 1, written.size(), file));
    EXPECT_EQ(written, ".qzt" + BE32(uint32_t(body.size())) + body);

    rewind(file);
    ZTarFileHeader back;
    EXPECT_EQ(back.Read(file), int(8 + body.size()));
    fclose(file);
    ASSERT_EQ(back.GetCount(), 2u);
    auto* first = static_cast<ZTarFileEntry*>(back.GetEntries()->GetHead());
    auto* second = static_cast<ZTarFileEntry*>(back.GetEntries()->GetTail());
    EXPECT_STREQ(first->m_strName, "alpha");
    EXPECT_EQ(std::string(second->m_strName), longName);
    // 10 + 0xFFFFFFFF is 2^32 + 9, which the 32-bit total keeps as 9.
    uint16_t count = 0;
    uint32_t total = 0;
    back.FileInformation(count, total);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(total, 9u);  // modulo 2^32

    std::string good = TableBody({{"a", 1}});
    struct Bad {
        const char* what;
        std::string bytes;
    } bad[] = {
        {"bad signature", ".qzx" + BE32(uint32_t(good.size())) + good},
        {"short signature", ".qz"},
        {"missing length", ".qzt\0\0"},
        {"body cut short", ".qzt" + BE32(uint32_t(good.size())) + good.substr(0, good.size() - 1)},
        {"body over 16384 bytes", ".qzt" + BE32(16385) + std::string(16385, '\0')},
        {"undecodable body", ".qzt" + BE32(8) + std::string(8, '\xff')},
    };
    // Each malformed header makes Read return -1, including a body length one byte over 16384.
    for (const Bad& b : bad) {
        FILE* f = tmpfile();
        fwrite(b.bytes.data(), 1, b.bytes.size(), f);
        rewind(f);
        ZTarFileHeader h;
        EXPECT_EQ(h.Read(f), -1) << b.what;
        fclose(f);
    }
}

TEST(ZTarFileHeader, TableDecodingRules) {
    // DecodeObj returns 1 only for an accepted table. Up to three bytes after the last entry are
    // accepted, but four are not. TableBody's second argument overrides the count it writes for
    // the entries.
    std::string two = TableBody({{"one", 1}, {"two", 2}});
    struct Case {
        const char* what;
        std::string body;
        bool accepted;
    } cases[] = {
        {"complete table", two, true},
        {"three trailing bytes", two + "xyz", true},
        {"four trailing bytes", two + "wxyz", false},
        {"ends inside an entry", two.substr(0, two.size() - 2), false},
        {"ends inside a name", TableBody({{"one", 1}}, 1).substr(0, 6), false},
        {"count larger than the entries", TableBody({{"one", 1}}, 2), false},
        {"more than 65535 entries", TableBody({}, 65536), false},
        {"too short for a count", "\0\0\0", false},
    };
    for (const Case& c : cases) {
        ZTarFileHeader header;
        CQVInfoDecoder decoder;
        int decoded = decoder.DecodeObj(reinterpret_cast<const unsigned char*>(c.body.data()),
                                        uint32_t(c.body.size()), &header);
        EXPECT_EQ(decoded == 1, c.accepted) << c.what;
    }
}

TEST(ZTarFileHeader, AnswersItsInterfaces) {
    IUnknown* identity = nullptr;
    // The identity answers the streamable interface but not IVKABuffer, which leaves null. The
    // last Release returning 0 shows that the reference taken by the query was given back.
    ASSERT_EQ(ZTarFileHeader::CreateInstance(&identity), LXR_OK);
    void* face = nullptr;
    EXPECT_EQ(identity->QueryInterface(IID_IQVStreamableObj, &face), LXR_OK);
    ASSERT_NE(face, nullptr);
    static_cast<IQVStreamableObj*>(face)->Release();
    EXPECT_EQ(identity->QueryInterface(IID_IVKABuffer, &face), LXR_NO_INTERFACE);
    EXPECT_EQ(face, nullptr);
    EXPECT_EQ(identity->Release(), 0u);
}

// ---------------------------------------------------------------------------
// Extraction

std::vector<MemberSpec> SampleMembers() {
    // Sizes sit around record bounds (0, 1, 512, 513, 1000), and prefixes share directories, so a
    // and a/b are created once and then reused.
    return {
        {"", "top.txt", "hello\n"},
        {"a/b", "deep.bin", Pattern(1000, 1)},
        {"", "empty", ""},
        {"a", "exact512", Pattern(512, 2)},
        {"c", "x", "1"},
        {"a", "y", Pattern(513, 3)},
        {"a/b", "z", "z"},
    };
}

void ExpectTree(const std::string& dest, const std::vector<MemberSpec>& members) {
    for (const MemberSpec& m : members) {
        std::string path = dest + "/" + (m.prefix.empty() ? "" : m.prefix + "/") + m.name;
        EXPECT_EQ(lxtest::ReadFile(path), m.data) << path;
    }
}

TEST(ZTarExtract, UnpacksMembersWithCallbacksInOrder) {
    std::vector<MemberSpec> members = SampleMembers();
    std::string archive = MakeArchive(members, "PRODUCT Demo|1");
    // The size callback gets the file table's total: 6 + 1000 + 0 + 512 + 1 + 513 + 1 = 2033.
    uint32_t total = 6 + 1000 + 512 + 1 + 513 + 1;
    std::string body = TableBody({{"top.txt", 6}, {"deep.bin", 1000}, {"empty", 0}, {"exact512", 512}, {"x", 1},
                                  {"y", 513}, {"z", 1}});
    for (Source source : kSources) {
        TempDir dest;
        // With and without a trailing "/" the destination is the same.
        Outcome out = Extract(source, archive, source == Source::Memory ? dest.path() : dest.path() + "/");
        EXPECT_EQ(out.result, LXR_OK) << Name(source);
        EXPECT_EQ(out.events, (std::vector<std::string>{"size:" + std::to_string(total), "opaque:PRODUCT Demo|1",
                                                        "done:" + Hex(LXR_OK)}))
            << Name(source);
        ExpectTree(dest.path(), members);
        // ListTree marks directories with a trailing slash. Nothing is created beyond the members
        // and their directories.
        EXPECT_EQ(lxtest::ListTree(dest.path()),
                  (std::vector<std::string>{"a/", "a/b/", "a/b/deep.bin", "a/b/z", "a/exact512", "a/y", "c/", "c/x",
                                            "empty", "top.txt"}));
        if (source == Source::Memory) {
            // The memory source is read at exactly the sizes the reader asks for: 8 for the
            // signature and table length, the table body, 4 for the opaque length, 14 for PRODUCT
            // Demo|1, then the member stream in 512-byte chunks.
            ASSERT_GE(out.reads.size(), 5u);
            EXPECT_EQ(out.reads[0], 8u);
            EXPECT_EQ(out.reads[1], body.size());
            EXPECT_EQ(out.reads[2], 4u);
            EXPECT_EQ(out.reads[3], 14u);
            EXPECT_TRUE(std::all_of(out.reads.begin() + 4, out.reads.end(), [](uint32_t n) { return n == 512; }));
            EXPECT_EQ(out.closes, 1);
        } else {
            // The file-name form keeps the table in the header object that GetHeader returns.
            EXPECT_EQ(out.table.size(), 7u);
            EXPECT_EQ(out.table[1], "deep.bin:1000");
        }
    }
}

TEST(ZTarExtract, AcceptsTheFormsTheFormatAllows) {
    std::string records = Member("", "f", "data");
    std::string table = TableBody({{"f", 4}});
    // Each form extracts f from both kinds of source with three events; only the opaque event
    // differs. A table that names other files and sizes still extracts, since extraction follows
    // the records. Bytes after the zlib stream are ignored.
    struct Case {
        const char* what;
        std::string bytes;
        std::string opaqueEvent;
    } cases[] = {
        {"opaque block of 16384 bytes", ArchiveBytes(table, std::string(16384, 'o'), Deflate(records)),
         "opaque:" + std::string(16384, 'o')},
        {"no opaque block", ArchiveBytes(table, "", Deflate(records)), "opaque:null"},
        {"three trailing table bytes", ArchiveBytes(table + "abc", "o", Deflate(records)), "opaque:o"},
        {"bytes after the zlib stream", ArchiveBytes(table, "", Deflate(records) + "trailing garbage"),
         "opaque:null"},
        {"file table that disagrees", ArchiveBytes(TableBody({{"other", 99}, {"more", 1}}), "", Deflate(records)),
         "opaque:null"},
    };
    for (const Case& c : cases) {
        for (Source source : kSources) {
            TempDir dest;
            Outcome out = Extract(source, c.bytes, dest.path());
            EXPECT_EQ(out.result, LXR_OK) << c.what << " / " << Name(source);
            ASSERT_EQ(out.events.size(), 3u) << c.what;
            EXPECT_EQ(out.events[1], c.opaqueEvent) << c.what;
            EXPECT_EQ(lxtest::ReadFile(dest / "f"), "data") << c.what << " / " << Name(source);
        }
    }
    TempDir dest;
    // An archive with no members still reports a zero total and an absent opaque block before
    // done.
    Outcome none = Extract(Source::Memory, MakeArchive({}), dest.path());
    EXPECT_EQ(none.result, LXR_OK);
    EXPECT_EQ(none.events, (std::vector<std::string>{"size:0", "opaque:null", "done:" + Hex(LXR_OK)}));
}

TEST(ZTarExtract, MalformedArchivesFail) {
    // A 3000-byte member spans several records, so damage can land inside its data.
    std::string records = Member("", "f", Pattern(3000, 4)) + Member("d", "g", "gg");
    std::string table = TableBody({{"f", 3000}, {"g", 2}});
    std::string stream = Deflate(records);
    // A header that claims 3000 bytes, followed by only 1024 bytes of data.
    std::string cutMember = Record("", "f", 3000) + Pattern(1024, 5);
    const LXRESULT INVALID = LXR_INVALID_FILE;
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<LXRESULT> memory;  // the in-memory source may see it at the end of its data
        LXRESULT file;
        const char* reason;
        const char* member;
    } cases[] = {
        {"empty archive", "", {LXR_FAIL}, INVALID, "too short", ""},
        {"bad signature", ".qzx" + ArchiveBytes(table, "", stream).substr(4), {INVALID}, INVALID, "signature", ""},
        {"H of 2^24 or more", ".qzt\x01" + ArchiveBytes(table, "", stream).substr(5), {INVALID}, INVALID, "signature", ""},
        {"H = 0", ".qzt" + BE32(0) + BE32(0) + stream, {LXR_FAIL}, INVALID, "table is missing", ""},
        {"four trailing table bytes", ArchiveBytes(table + "wxyz", "", stream), {INVALID}, INVALID, "table is invalid", ""},
        {"65536 table entries", ArchiveBytes(TableBody({}, 65536), "", stream), {INVALID}, INVALID, "table is invalid", ""},
        {"opaque length 16385", ArchiveBytes(table, std::string(16385, 'o'), stream), {INVALID}, INVALID, "too large", ""},
        {"archive ends in the opaque length", ".qzt" + BE32(uint32_t(table.size())) + table + "\0\0", {INVALID, LXR_FAIL}, INVALID, "length is missing", ""},
        {"records not a multiple of 512", ArchiveBytes(table, "", Deflate(records + "tail")), {INVALID, LXR_FAIL}, INVALID, "inside a record", ""},
        {"truncated zlib stream", ArchiveBytes(table, "", stream.substr(0, stream.size() / 2)), {LXR_FAIL}, INVALID, "ends before", "f"},
        {"damaged zlib stream", ArchiveBytes(table, "", "\x78\xda" + Pattern(700, 6)), {INVALID, LXR_FAIL}, INVALID, "damaged", ""},
        {"member cut short by the end of the stream", ArchiveBytes(table, "", Deflate(cutMember)), {INVALID, LXR_FAIL}, INVALID, "cut short", "f"},
        {"negative size field", ArchiveBytes(table, "", Deflate(Record("p", "neg", 0, "20000000000 "))), {INVALID}, INVALID, "negative", "p/neg"},
    };
    // For the memory form the result must be one of the listed codes; the file form has exactly
    // one. Both forms must name the reason and the member, and end with exactly one done event
    // that carries the result.
    for (const Case& c : cases) {
        for (Source source : kSources) {
            TempDir dest;
            Outcome out = Extract(source, c.bytes, dest.path());
            if (source == Source::Memory)
                EXPECT_NE(std::find(c.memory.begin(), c.memory.end(), out.result), c.memory.end())
                    << c.what << ": " << Hex(out.result);
            else
                EXPECT_EQ(out.result, c.file) << c.what << ": " << Hex(out.result);
            EXPECT_NE(out.reason.find(c.reason), std::string::npos) << c.what << ": " << out.reason;
            EXPECT_EQ(out.member, c.member) << c.what;
            ASSERT_FALSE(out.events.empty()) << c.what;
            EXPECT_EQ(out.events.back(), "done:" + Hex(out.result)) << c.what;
            EXPECT_EQ(std::count_if(out.events.begin(), out.events.end(),
                                    [](const std::string& e) { return e.compare(0, 5, "done:") == 0; }),
                      1)
                << c.what;
        }
    }
}

TEST(ZTarExtract, UnsafeMembersAreRefusedBeforeAnythingIsCreated) {
    // Every unsafe member path ends the run with LXR_INVALID_FILE before any file or directory is
    // made, so dest stays empty.
    struct Case {
        std::string prefix;
        std::string name;
        const char* reason;
    } cases[] = {
        {"..", "x", "path leaves the destination"},
        {"a/../..", "x", "path leaves the destination"},
        {"a", "..", "path leaves the destination"},
        {"a", "b/c", "contains"},
        {"a", "", "empty name"},
        {"a", ".", "invalid name"},
    };
    for (const Case& c : cases) {
        TempDir top;
        lxtest::MakeDirs(top / "dest");
        Outcome out = ExtractMemory(MakeArchive({{c.prefix, c.name, "evil"}}), top / "dest");
        EXPECT_EQ(out.result, LXR_INVALID_FILE) << c.prefix << "|" << c.name;
        EXPECT_NE(out.reason.find(c.reason), std::string::npos) << out.reason;
        // The member is named as prefix/name, even when the name is empty.
        EXPECT_EQ(out.member, c.prefix + "/" + c.name);
        EXPECT_EQ(lxtest::ListTree(top.path()), std::vector<std::string>{"dest/"}) << c.prefix << "|" << c.name;
    }
    // A leading "/", empty and "." components stay inside the destination.
    TempDir dest;
    Outcome out = ExtractMemory(MakeArchive({{"/abs//./dir", "f", "in"}}), dest.path());
    EXPECT_EQ(out.result, LXR_OK);
    EXPECT_EQ(lxtest::ReadFile(dest / "abs/dir/f"), "in");
}

TEST(ZTarExtract, NeverWritesThroughExistingEntries) {
    // The destination already holds a file, a link to a directory outside it and a link to a file
    // outside it. The first member is written, then the second fails with LXR_WRITE_FAILED, and
    // nothing in outside changes.
    struct Case {
        std::string prefix;
        std::string name;
        const char* reason;
    } cases[] = {
        {"", "exists", "already exists"},
        {"", "filelink", "already exists"},
        {"dirlink", "f", "dirlink is a symbolic link"},
        {"dirlink/sub", "f", "dirlink is a symbolic link"},
        {"exists", "f", "exists is not a directory"},
    };
    for (const Case& c : cases) {
        TempDir top;
        lxtest::WriteFile(top / "outside/secret", "secret");
        lxtest::WriteFile(top / "dest/exists", "old");
        ASSERT_EQ(symlink("../outside", (top / "dest/dirlink").c_str()), 0);
        ASSERT_EQ(symlink("../outside/secret", (top / "dest/filelink").c_str()), 0);
        // The first member shows that work done before a failure stays in place.
        Outcome out = Extract(Source::File, MakeArchive({{"", "first", "1"}, {c.prefix, c.name, "new"}}), top / "dest");
        EXPECT_EQ(out.result, LXR_WRITE_FAILED) << c.prefix << "|" << c.name;
        EXPECT_NE(out.reason.find(c.reason), std::string::npos) << out.reason;
        EXPECT_EQ(lxtest::ReadFile(top / "dest/first"), "1") << "members before the failure remain";
        EXPECT_EQ(lxtest::ReadFile(top / "dest/exists"), "old");
        EXPECT_EQ(lxtest::ListTree(top / "outside"), std::vector<std::string>{"secret"});
        EXPECT_EQ(lxtest::ReadFile(top / "outside/secret"), "secret");
    }
}

TEST(ZTarExtract, StopRequestDuringChunksEndsTheRun) {
    std::string big = Pattern(100000, 7);  // incompressible: many chunks
    std::string archive = MakeArchive({{"", "big", big}, {"", "after", "x"}});
    TempDir dest;
    // Read 20 delivers its chunk as a stop request.
    Outcome out = ExtractMemory(archive, dest.path(), RunOptions{false, 20, LXR_OK, LXR_OK});
    EXPECT_EQ(out.result, LXR_CANCELLED);
    EXPECT_EQ(out.reason, "") << "a stop is not a failure";
    EXPECT_EQ(out.events.back(), "done:" + Hex(LXR_CANCELLED));
    EXPECT_EQ(out.reads.size(), 20u) << "nothing is read after the stop request";
    EXPECT_EQ(out.closes, 1);
    ASSERT_TRUE(lxtest::Exists(dest / "big"));
    std::string partial = lxtest::ReadFile(dest / "big");
    EXPECT_GT(partial.size(), 0u);
    EXPECT_LT(partial.size(), big.size());
    // What was written of big is a prefix of its data.
    EXPECT_EQ(partial, big.substr(0, partial.size()));
    EXPECT_FALSE(lxtest::Exists(dest / "after"));
}

TEST(ZTarExtract, CallbackResultsStopTheRun) {
    std::string archive = MakeArchive({{"", "f", "data"}}, "op");
    // An abort from DeArchiveSize ends the run before the opaque block is even reported; a cancel
    // from DeArchiveOpaqueDone ends it right after. Either way no member is extracted, and done
    // carries the callback's code.
    struct Case {
        LXRESULT sizeResult;
        LXRESULT opaqueResult;
        std::vector<std::string> events;
    } cases[] = {
        {LXR_ABORT, LXR_OK, {"size:4", "done:" + Hex(LXR_ABORT)}},
        {LXR_OK, LXR_CANCELLED, {"size:4", "opaque:op", "done:" + Hex(LXR_CANCELLED)}},
    };
    for (const Case& c : cases) {
        TempDir dest;
        Outcome out = ExtractMemory(archive, dest.path(), RunOptions{false, 0, c.sizeResult, c.opaqueResult});
        EXPECT_EQ(out.result, c.sizeResult != LXR_OK ? c.sizeResult : c.opaqueResult);
        EXPECT_EQ(out.events, c.events);
        EXPECT_TRUE(lxtest::ListTree(dest.path()).empty());
    }
}

TEST(ZTarExtract, VerifyModeAgreesWithExtractionIntoAnEmptyDirectory) {
    // A header for 3000 bytes, followed by only one record of data.
    std::string cut = Record("", "f", 3000) + Pattern(512, 8);
    struct Case {
        const char* what;
        std::string bytes;
        LXRESULT expected;
        const char* reason;
    } cases[] = {
        {"good archive", MakeArchive(SampleMembers()), LXR_OK, ""},
        {"same member twice", MakeArchive({{"a", "f", "1"}, {"a", "f", "2"}}), LXR_WRITE_FAILED, "already exists"},
        {"same path spelled twice", MakeArchive({{"a/b", "f", "1"}, {"a/./b/", "f", "2"}}), LXR_WRITE_FAILED, "already exists"},
        {"prefix through a member file", MakeArchive({{"", "a", "1"}, {"a/b", "f", "2"}}), LXR_WRITE_FAILED, "a is not a directory"},
        {"member file where a directory is", MakeArchive({{"a/b", "f", "1"}, {"a", "b", "2"}}), LXR_WRITE_FAILED, "already exists"},
        {"traversal", MakeArchive({{"x/../..", "f", "1"}}), LXR_INVALID_FILE, "leaves the destination"},
        {"member cut short", ArchiveBytes(TableBody({{"f", 3000}}), "", Deflate(cut)), LXR_INVALID_FILE, "cut short"},
        {"bad signature", "nothing like an archive", LXR_INVALID_FILE, "signature"},
    };
    for (const Case& c : cases) {
        TempDir scratch;
        // The stdio source reports failures by their own code; the in-memory
        // source turns those found after its end of data into LXR_FAIL.
        Outcome verified = Extract(Source::File, c.bytes, scratch / "never-created", RunOptions{true});
        // Verify mode never creates the destination.
        EXPECT_FALSE(lxtest::Exists(scratch / "never-created")) << c.what;
        TempDir dest;
        Outcome extracted = Extract(Source::File, c.bytes, dest.path());
        // Verify mode must find every failure that real extraction finds, at the same member and
        // with the same reason, including duplicates and paths that go through a member file.
        EXPECT_EQ(verified.result, c.expected) << c.what << ": " << verified.reason;
        EXPECT_EQ(extracted.result, c.expected) << c.what << ": " << extracted.reason;
        EXPECT_EQ(verified.reason, extracted.reason) << c.what;
        EXPECT_EQ(verified.member, extracted.member) << c.what;
        EXPECT_NE(verified.reason.find(c.reason), std::string::npos) << c.what << ": " << verified.reason;
        EXPECT_EQ(verified.events.size(), extracted.events.size()) << c.what;
    }
}

TEST(ZTarExtract, ObjectFacesAndTheFileNameForm) {
    CQVZTarFile* archive = new CQVZTarFile;
    archive->AddRef();
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(archive->QueryInterface(IID_IUnknown, &a), LXR_OK);
    EXPECT_EQ(archive->QueryInterface(IID_IVKAFileResponse, &b), LXR_OK);
    // IUnknown and IVKAFileResponse give the same pointer; IQVFileArchive cannot be reached by a
    // query.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, static_cast<void*>(static_cast<IVKAFileResponse*>(archive)));
    EXPECT_EQ(archive->QueryInterface(IID_IQVFileArchive, &a), LXR_NO_INTERFACE);
    EXPECT_EQ(a, nullptr);
    // 4 counts the first AddRef, the two successful queries and this call.
    EXPECT_EQ(archive->AddRef(), 4u);
    // The reader never writes or seeks, so those completions are unexpected; a close completion is
    // accepted.
    EXPECT_EQ(archive->WriteDone(LXR_OK), LXR_UNEXPECTED);
    EXPECT_EQ(archive->SeekDone(LXR_OK), LXR_UNEXPECTED);
    EXPECT_EQ(archive->CloseDone(LXR_OK), LXR_OK);

    // The class's own operations follow the response slots, by position.
    void* response = static_cast<IVKAFileResponse*>(archive);
    EXPECT_EQ(CallSlot<LXRESULT>(response, 7, LXR_OK), LXR_UNEXPECTED);  // WriteDone
    // Slot 10 takes the destination and adds the trailing slash.
    EXPECT_EQ(CallSlot<LXRESULT>(response, 10, "some/dir", static_cast<IQVFileDeArchiveResponse*>(nullptr)), LXR_OK);
    EXPECT_STREQ(archive->m_pszDestDir, "some/dir/");
    archive->m_ucState = ZTAR_STATE_FAILED;
    archive->m_ulReadSize = 99;
    // A failed object goes back to expecting the signature, with an 8-byte first read, the same
    // size the memory test sees first.
    CallSlot<void>(response, 12);  // SetInitialReadState
    EXPECT_EQ(archive->m_ucState, ZTAR_STATE_SIGNATURE);
    EXPECT_EQ(archive->m_ulReadSize, 8u);

    Recorder recorder;
    testing::internal::CaptureStderr();
    // DeArchive by file name is slot 6 of the archive face.
    EXPECT_EQ(CallSlot<LXRESULT>(static_cast<void*>(static_cast<IQVFileArchive*>(archive)), 6, "/nonexistent/a.qzt",
                                 "/tmp", static_cast<IQVFileDeArchiveResponse*>(&recorder)),
              LXR_FAIL);
    // A file that cannot be opened is reported on standard error and gives LXR_FAIL with no
    // callbacks at all.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open /nonexistent/a.qzt\n");
    EXPECT_TRUE(recorder.events.empty()) << "no DeArchiveDone when the archive cannot be opened";
    // Three Releases undo the queries and the extra AddRef; the last one frees the object.
    for (int i = 0; i < 3; ++i) archive->Release();
    EXPECT_EQ(archive->Release(), 0u);
}

// ---------------------------------------------------------------------------
// Builder

TEST(ZTarBuild, RoundTripThroughTheReader) {
    TempDir top;
    // A 99-character name fits the name field. A 120-character one is cut to 99 there with a
    // warning, while the file table keeps it whole.
    std::string n99(99, 'm');
    std::string n120(120, 'l');
    std::string high = "hi\xe9gh";  // a byte of 128 or more: the checksum sums unsigned bytes
    std::map<std::string, std::string> files = {
        {"top.txt", "top\n"},       {"empty", ""},
        {"exact", Pattern(512, 9)}, {"sub/dir/nested.bin", Pattern(3000, 10)},
        {"sub/" + n99, "99"},       {"sub/" + n120, "120"},
        {"sub/dir/" + high, "high"},
    };
    for (const auto& f : files) lxtest::WriteFile(top / ("src/" + f.first), f.second);
    std::string opaque = "PRODUCT Round Trip|1.0";
    testing::internal::CaptureStderr();
    // Built from inside src with "*", so members are recorded relative to it.
    ASSERT_EQ(Build(top / "src", top / "out.qzt", {"*"}, &opaque), LXR_OK);
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find(n120), std::string::npos) << "the cut name is reported: " << warnings;
    EXPECT_EQ(warnings.find(n99), std::string::npos);

    std::string archive = lxtest::ReadFile(top / "out.qzt");
    bool wellFormed = false;
    std::vector<RecordInfo> records = ReadRecords(Records(archive), &wellFormed);
    EXPECT_TRUE(wellFormed) << "whole records, no end marker";
    ASSERT_EQ(records.size(), files.size());
    for (const RecordInfo& r : records) EXPECT_TRUE(r.checksumOk) << r.path;

    TempDir dest;
    Outcome out = Extract(Source::File, archive, dest.path());
    ASSERT_EQ(out.result, LXR_OK);
    EXPECT_EQ(out.events[1], "opaque:" + opaque);
    EXPECT_EQ(out.table.size(), files.size());
    EXPECT_NE(std::find(out.table.begin(), out.table.end(), n120 + ":3"), out.table.end())
        << "the file table keeps the whole name";
    for (const auto& f : files) {
        // The cut member is extracted under its first 99 characters.
        std::string path = f.first == "sub/" + n120 ? "sub/" + n120.substr(0, 99) : f.first;
        EXPECT_EQ(lxtest::ReadFile(dest / path), f.second) << path;
    }
}

TEST(ZTarBuild, EmptySourceListGivesTheEmptyArchive) {
    TempDir top;
    // With no sources the archive is the signature, a four-byte table, a zero opaque length and
    // the zlib stream, with no temporary file left beside it.
    ASSERT_EQ(Build(top.path(), top / "empty.qzt", {}), LXR_OK);
    EXPECT_EQ(lxtest::ReadFile(top / "empty.qzt"),
              ".qzt" + BE32(4) + BE32(0) + BE32(0) + std::string("\x78\xda\x03\x00\x00\x00\x00\x01", 8));
    EXPECT_EQ(lxtest::ListTree(top.path()), std::vector<std::string>{"empty.qzt"}) << "no temporary file left";
}

TEST(ZTarBuild, DirectoryPartsFollowTheSources) {
    TempDir top;
    lxtest::WriteFile(top / "tree/a.txt", "a");
    lxtest::WriteFile(top / "tree/sub/b.txt", "b");
    lxtest::WriteFile(top / "tree/c.dat", "c");
    // Member paths are recorded as the sources name them, relative to the build's directory. A
    // directory source is walked, a pattern picks its matches, and an absolute path is kept as it
    // stands.
    struct Case {
        std::vector<std::string> sources;
        std::vector<std::string> members;
    } cases[] = {
        {{"tree"}, {"tree/a.txt", "tree/c.dat", "tree/sub/b.txt"}},
        {{"tree/*.txt"}, {"tree/a.txt"}},
        {{"tree/sub/b.txt", "tree/c.dat"}, {"tree/c.dat", "tree/sub/b.txt"}},
        {{top / "tree/c.dat"}, {top / "tree/c.dat"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Build(top.path(), top / "o.qzt", c.sources), LXR_OK);
        bool wellFormed = false;
        std::vector<std::string> members;
        for (const RecordInfo& r : ReadRecords(Records(lxtest::ReadFile(top / "o.qzt")), &wellFormed))
            members.push_back(r.path);
        std::sort(members.begin(), members.end());
        EXPECT_EQ(members, c.members) << c.sources[0];
    }
    // Inside the tree with "*", top-level members have no directory part.
    ASSERT_EQ(Build(top / "tree", top / "o.qzt", {"*"}), LXR_OK);
    TempDir dest;
    ASSERT_EQ(Extract(Source::File, lxtest::ReadFile(top / "o.qzt"), dest.path()).result, LXR_OK);
    EXPECT_EQ(lxtest::ListTree(dest.path()), (std::vector<std::string>{"a.txt", "c.dat", "sub/", "sub/b.txt"}));
}

TEST(ZTarBuild, SkipsWhatTheReaderCannotRecreate) {
    TempDir top;
    // The source holds a file, a directory, a FIFO, a link to the file, a link to the directory, a
    // dangling link, and a socket when one can be bound.
    lxtest::WriteFile(top / "src/plain", "plain");
    lxtest::WriteFile(top / "src/target/inner", "inner");
    ASSERT_EQ(mkfifo((top / "src/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("target", (top / "src/dirlink").c_str()), 0);
    ASSERT_EQ(symlink("plain", (top / "src/filelink").c_str()), 0);
    ASSERT_EQ(symlink("missing", (top / "src/dangling").c_str()), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (top / "src/sock").c_str());
    // bind can fail, for example when the path is too long for sun_path, so the socket checks run
    // only when the socket exists.
    bool haveSocket = sock >= 0 && bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;

    testing::internal::CaptureStderr();
    ASSERT_EQ(Build(top / "src", top / "out.qzt", {"*"}), LXR_OK);
    std::string warnings = testing::internal::GetCapturedStderr();
    if (sock >= 0) close(sock);
    EXPECT_NE(warnings.find("fifo is a FIFO"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("dirlink is a directory"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("Can't stat dangling, skipping"), std::string::npos) << warnings;
    if (haveSocket) {
        EXPECT_NE(warnings.find("sock is a socket"), std::string::npos) << warnings;
    }

    TempDir dest;
    Outcome out = Extract(Source::File, lxtest::ReadFile(top / "out.qzt"), dest.path());
    ASSERT_EQ(out.result, LXR_OK);
    // Only regular files, followed file links and the real directory come out; the linked
    // directory is not archived a second time.
    EXPECT_EQ(lxtest::ListTree(dest.path()),
              (std::vector<std::string>{"filelink", "plain", "target/", "target/inner"}));
    EXPECT_EQ(lxtest::ReadFile(dest / "filelink"), "plain") << "a link to a file archives its content";
    // Three table entries: plain, filelink and target/inner.
    EXPECT_EQ(out.table.size(), 3u);
}

TEST(ZTarBuild, RefusesOpaqueBlocksTheReaderWouldReject) {
    TempDir top;
    lxtest::WriteFile(top / "src/f", "f");
    // One byte over the reader's 16384-byte limit: the build fails, names the size and leaves no
    // output.
    std::string tooBig(16385, 'o');
    testing::internal::CaptureStderr();
    EXPECT_EQ(Build(top / "src", top / "out.qzt", {"f"}, &tooBig), LXR_FAIL);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("16385"), std::string::npos);
    EXPECT_EQ(lxtest::ListTree(top.path()), (std::vector<std::string>{"src/", "src/f"}));

    std::string largest(16384, 'o');
    ASSERT_EQ(Build(top / "src", top / "out.qzt", {"f"}, &largest), LXR_OK);
    TempDir dest;
    Outcome out = Extract(Source::Memory, lxtest::ReadFile(top / "out.qzt"), dest.path());
    EXPECT_EQ(out.result, LXR_OK);
    EXPECT_EQ(out.events[1], "opaque:" + largest);
}

// Runs a build in a child process whose files may not grow beyond limit.
LXRESULT BuildWithFileSizeLimit(const std::string& cwd, const std::string& output, rlim_t limit) {
    // The limit and the signal setting are confined to a child process. The child exits 0 only
    // when the build reports LXR_WRITE_FAILED, and any other outcome comes back as LXR_FAIL.
    const int result = lxtest::InChild([&] {
        signal(SIGXFSZ, SIG_IGN);  // a write over the limit then fails with EFBIG
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        // Standard output and error go to /dev/null, so the build's messages stay out of the test
        // log.
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        return Build(cwd, output, {"*"}) == LXR_WRITE_FAILED ? 0 : 1;
    });
    return result == 0 ? LXR_WRITE_FAILED : LXR_FAIL;
}

TEST(ZTarBuild, WriteFailuresLeaveNothingBehind) {
    TempDir top;
    lxtest::MakeDirs(top / "out");
    // Six files of 20000 barely compressible bytes make an archive far larger than the first
    // limit.
    for (int i = 0; i < 6; ++i) lxtest::WriteFile(top / ("src/f" + std::to_string(i)), Pattern(20000, unsigned(20 + i)));
    ASSERT_EQ(Build(top / "src", top / "out/full.qzt", {"*"}), LXR_OK);
    rlim_t fullSize = lxtest::ReadFile(top / "out/full.qzt").size();
    ASSERT_EQ(unlink((top / "out/full.qzt").c_str()), 0);
    // The temporary file fails first; then one byte short of the archive,
    // the temporary file fits but the final copy does not.
    for (rlim_t limit : {rlim_t(4000), fullSize - 1}) {
        EXPECT_EQ(BuildWithFileSizeLimit(top / "src", top / "out/a.qzt", limit), LXR_WRITE_FAILED) << limit;
        EXPECT_TRUE(lxtest::ListTree(top / "out").empty()) << "limit " << limit;
    }
}

// An archive at the output is replaced only by a complete one, which
// takes over its mode; a new archive gets the mode the umask allows. A
// symbolic link given as the output is written through.
TEST(ZTarBuild, OutputIsReplacedOnlyByACompleteArchive) {
    TempDir top;
    lxtest::MakeDirs(top / "out");
    for (int i = 0; i < 4; ++i) lxtest::WriteFile(top / ("src/f" + std::to_string(i)), Pattern(20000, unsigned(30 + i)));
    // A new archive's mode follows the umask: with 027 set, the group loses write and others lose
    // everything, which gives 0640 here.
    const mode_t savedMask = umask(027);
    const LXRESULT fresh = Build(top / "src", top / "out/a.qzt", {"*"});
    umask(savedMask);
    ASSERT_EQ(fresh, LXR_OK);
    EXPECT_EQ(lxtest::ModeOf(top / "out/a.qzt"), mode_t(0640));
    const std::string archive = lxtest::ReadFile(top / "out/a.qzt");

    lxtest::WriteFile(top / "out/a.qzt", "an earlier archive", 0604);
    // One byte short of the archive's size, so the build fails only at the end and must leave the
    // earlier archive in place.
    EXPECT_EQ(BuildWithFileSizeLimit(top / "src", top / "out/a.qzt", archive.size() - 1), LXR_WRITE_FAILED);
    ASSERT_TRUE(lxtest::Exists(top / "out/a.qzt")) << "the earlier archive is kept";
    EXPECT_EQ(lxtest::ReadFile(top / "out/a.qzt"), "an earlier archive");
    EXPECT_EQ(lxtest::ListTree(top / "out"), std::vector<std::string>{"a.qzt"}) << "no temporary file left";
    ASSERT_EQ(Build(top / "src", top / "out/a.qzt", {"*"}), LXR_OK);
    EXPECT_EQ(lxtest::ReadFile(top / "out/a.qzt"), archive);
    // A complete archive that replaces an existing one takes over that file's mode.
    EXPECT_EQ(lxtest::ModeOf(top / "out/a.qzt"), mode_t(0604));
    EXPECT_EQ(lxtest::ListTree(top / "out"), std::vector<std::string>{"a.qzt"});

    ASSERT_EQ(symlink("a.qzt", (top / "out/link.qzt").c_str()), 0);
    lxtest::WriteFile(top / "out/a.qzt", "an earlier archive", 0604);
    struct stat before;
    ASSERT_EQ(stat((top / "out/a.qzt").c_str(), &before), 0);
    ASSERT_EQ(Build(top / "src", top / "out/link.qzt", {"*"}), LXR_OK);
    struct stat after;
    ASSERT_EQ(stat((top / "out/a.qzt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the link's target is written, not replaced";
    EXPECT_EQ(lxtest::ReadFile(top / "out/link.qzt"), archive);
    EXPECT_EQ(lxtest::ListTree(top / "out"), (std::vector<std::string>{"a.qzt", "link.qzt"}));
}

TEST(ZTarBuild, FileThatChangesSizeWhileReadFailsTheBuild) {
    // Kernel files report a size that differs from what reading gives.
    struct Case {
        std::string source;
        const char* message;
    } cases[] = {
        {"/proc/self/status", "grew"},
        {"/sys/devices/system/cpu/online", "shrank"},
    };
    for (const Case& c : cases) {
        struct stat st;
        // A kernel file that is absent on this system skips its case.
        if (stat(c.source.c_str(), &st) != 0) continue;
        TempDir top;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Build(top.path(), top / "out.qzt", {c.source}), LXR_FAIL) << c.source;
        std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
        // The failed build leaves nothing in top.
        EXPECT_TRUE(lxtest::ListTree(top.path()).empty()) << c.source;
    }
}

TEST(ZTarBuild, TarReadersAcceptTheMemberStream) {
    TempDir top;
    lxtest::WriteFile(top / "src/top.txt", "top");
    lxtest::WriteFile(top / "src/sub/dir/nested.bin", Pattern(3000, 11));
    lxtest::WriteFile(top / "src/empty", "");
    ASSERT_EQ(Build(top / "src", top / "out.qzt", {"*"}), LXR_OK);
    std::string stream = Records(lxtest::ReadFile(top / "out.qzt"));
    // Names and sizes as tarfile prints them, in sorted order. The empty file and the nested path
    // exercise both the name fields and the sizes.
    std::vector<std::string> expected = {"empty 0", "sub/dir/nested.bin 3000", "top.txt 3"};

    lxtest::RunOptions input;
    input.input = stream;
    // tar lists the stream from standard input. Only its success and one name and size in its
    // verbose listing are checked.
    lxtest::RunResult tar = lxtest::RunProgram({"tar", "-tvf", "-"}, input);
    ASSERT_TRUE(tar.exited);
    EXPECT_EQ(tar.exitCode, 0) << tar.err;
    EXPECT_NE(tar.out.find("sub/dir/nested.bin"), std::string::npos) << tar.out;
    EXPECT_NE(tar.out.find("3000"), std::string::npos) << tar.out;

    lxtest::RunResult which = lxtest::RunProgram({"sh", "-c", "command -v python3"});
    if (which.exitCode != 0) GTEST_SKIP() << "python3 is not installed; its tarfile check is skipped";
    // tarfile reads the stream in streaming mode and lists only regular files, sorted.
    lxtest::RunResult py = lxtest::RunProgram(
        {"python3", "-c",
         "import sys, tarfile\n"
         "with tarfile.open(fileobj=sys.stdin.buffer, mode='r|') as t:\n"
         "    names = sorted('%s %d' % (m.name, m.size) for m in t if m.isfile())\n"
         "print('\\n'.join(names))\n"},
        input);
    ASSERT_TRUE(py.exited);
    EXPECT_EQ(py.exitCode, 0) << py.err;
    EXPECT_EQ(py.out, expected[0] + "\n" + expected[1] + "\n" + expected[2] + "\n");
}

}  // namespace

// ---------------------------------------------------------------------------
// Record schedule
//
// Records are processed only while delivered chunks are waiting, so they lag
// behind the reads, and which records are processed before each read decides
// what a stop request finds and where a failure ends the run. The reference
// below is the plain pull loop: records inflated one at a time into a
// 512-byte output, straight from the chunks as delivered. The extraction
// must keep its schedule exactly, whatever it does inside.

namespace {

// What a source delivers during the chunk state.
struct ChunkPlan {
    std::vector<uint32_t> sizes;  // delivered sizes, in turn (the rest: 512)
    int stopAtRead = 0;           // chunk read (from 1) delivered as a stop request
    bool zeroAtEnd = false;       // the end comes as empty chunks (stdio-like)
    std::string existing;         // member whose file exists beforehand
};

struct Schedule {
    LXRESULT result = LXR_OK;
    std::vector<int> membersBeforeRead;  // members created before each chunk read
    // Two runs agree when they end with the same result after the same reads, with the same number
    // of members made before each read.
    bool operator==(const Schedule& o) const {
        return result == o.result && membersBeforeRead == o.membersBeforeRead;
    }
};

std::ostream& operator<<(std::ostream& os, const Schedule& s) {
    os << Hex(s.result) << " reads " << s.membersBeforeRead.size() << ":";
    for (int m : s.membersBeforeRead) os << " " << m;
    return os;
}

// Counts of the steps where the plain loop's record filled exactly as its
// chunk ran out, and where a step met the stream's end or a failure right
// after filling its record: the cases a faster inflater is most likely to
// get wrong.
struct Coverage {
    int exhaustedAtFill = 0;
    int eventAtFill = 0;
};

class PlainRun {
public:
    // A reference for the extraction's member stage. Chunks are queued as they are read, records
    // inflate one at a time into a 512-byte buffer, and each header record counts a member. It
    // keeps the stage's result and the member count before each chunk read.
    PlainRun(const std::string& stream, const ChunkPlan& plan, Coverage* coverage)
        : m_stream(stream), m_plan(plan), m_coverage(coverage) {}

    Schedule Run() {
        Schedule out;
        // Only the member stream is inflated here, so header reads do not appear in the schedule.
        memset(&m_z, 0, sizeof m_z);
        inflateInit(&m_z);
        LXRESULT result = LXR_OK;
        while (result == LXR_OK && !m_failed) {
            // Recorded before each read, just as PlannedSource does when a chunk is asked for.
            out.membersBeforeRead.push_back(m_members);
            result = Read();
            if (result != LXR_OK) break;
            if (m_failed) {
                result = LXR_FAIL;
                break;
            }
            if (m_ended) break;
        }
        // Reaching the end of data is a success only when draining found no failure.
        if (result == LXR_END_OF_DATA) result = m_failed ? LXR_FAIL : LXR_OK;
        inflateEnd(&m_z);
        out.result = result;
        return out;
    }

private:
    LXRESULT Read() {
        ++m_reads;
        // Plan sizes are used in turn; reads past them take 512, clamped to what remains.
        uint32_t size = m_reads <= int(m_plan.sizes.size()) ? m_plan.sizes[size_t(m_reads - 1)] : 512;
        size = uint32_t(std::min<size_t>(size, m_stream.size() - m_pos));
        // The end reported as END_OF_DATA first drains what is queued. With zeroAtEnd, the empty
        // chunk is queued like any other.
        if (size == 0 && !m_plan.zeroAtEnd) {
            Drain();
            return LXR_END_OF_DATA;
        }
        std::string chunk = m_stream.substr(m_pos, size);
        m_pos += size;
        // A stop request consumes the chunk without queuing it, drains only the chunks delivered
        // before it, and ends as cancelled.
        if (m_reads == m_plan.stopAtRead) {
            Drain();
            return LXR_CANCELLED;
        }
        m_pending.push_back(chunk);
        return HandleChunk();
    }

    // At the end all queued chunks are worked off. With m_exhausted set, input that runs out
    // inside a record becomes a failure instead of a wait.
    void Drain() {
        if (m_failed) return;
        m_exhausted = true;
        while (HandleChunk() == LXR_OK) {
        }
    }

    LXRESULT Fail(LXRESULT code) {
        m_failed = true;
        m_phase = 0;
        return code;
    }

    // Returns 512 for a filled record, the byte count of a short last record when the stream ends,
    // 0 when the input runs out first, and -1 on an inflate error. A new chunk is taken only when
    // the previous one is used up.
    int Uncompress() {
        if (m_z.avail_out == 0) {
            m_z.next_out = m_record;
            m_z.avail_out = 512;
        }
        if (m_z.avail_in == 0) {
            if (m_pending.empty()) return 0;
            m_input = m_pending.front();
            m_pending.erase(m_pending.begin());
            m_z.next_in = reinterpret_cast<Bytef*>(&m_input[0]);
            m_z.avail_in = uInt(m_input.size());
        }
        for (;;) {
            const uInt roomBefore = m_z.avail_out;
            int z = inflate(&m_z, Z_NO_FLUSH);
            // A fill is a step that took the last free byte of the record.
            const bool filled = m_z.avail_out == 0 && roomBefore > 0;
            if (filled && (z == Z_STREAM_END || (z != Z_OK))) ++m_coverage->eventAtFill;
            if (filled && z == Z_OK && m_z.avail_in == 0) ++m_coverage->exhaustedAtFill;
            if (z == Z_STREAM_END) {
                m_ended = true;
            } else if (z != Z_OK) {
                m_ended = true;
                return -1;
            }
            // A full record is returned at once, even when input is left in the current chunk.
            if (m_z.avail_out == 0) return 512;
            if (m_ended) return int(512 - m_z.avail_out);
            if (m_z.avail_in == 0) return 0;
        }
    }

    // A stream that ends while a member's data is still due is invalid; otherwise the members are
    // complete.
    LXRESULT EndOfMembers() { return m_phase == 1 ? Fail(LXR_INVALID_FILE) : LXR_END_OF_DATA; }

    LXRESULT HandleChunk() {
        for (;;) {
            int n = Uncompress();
            if (n < 0) return Fail(LXR_INVALID_FILE);
            // No record: if the stream has ended, the members must be complete; before the end,
            // more chunks are awaited; once the input is exhausted, the data stopped inside a
            // record.
            if (n == 0) {
                if (m_ended) return EndOfMembers();
                if (!m_exhausted) return LXR_OK;
                return Fail(LXR_INVALID_FILE);
            }
            // A short record at the stream's end is invalid.
            if (n != 512) return Fail(LXR_INVALID_FILE);
            if (m_phase == 0) {
                // A header record: a member whose name already exists fails here, before it is
                // counted. A size above 0 makes the following records its data.
                std::string name(reinterpret_cast<const char*>(m_record), strnlen(reinterpret_cast<const char*>(m_record), 100));
                if (name == m_plan.existing) return Fail(LXR_WRITE_FAILED);
                ++m_members;
                m_left = CQVZTarFile::octal_to_int(m_record + 124, 11);
                if (m_left > 0) m_phase = 1;
            } else {
                // Data records count the size down, by at most 512 each: 1000 bytes take two
                // records, leaving 488 after the first.
                m_left -= std::min(m_left, 512);
                if (m_left == 0) m_phase = 0;
            }
            // The loop goes on only while another chunk is queued; records still inside the
            // current chunk wait for the next call. So a first chunk that inflates to three
            // records yields one record at its own read and the rest at later reads.
            if (m_pending.empty()) return m_ended ? EndOfMembers() : LXR_OK;
        }
    }

    const std::string m_stream;
    const ChunkPlan m_plan;
    Coverage* m_coverage;
    z_stream m_z;
    unsigned char m_record[512];
    std::vector<std::string> m_pending;
    std::string m_input;
    size_t m_pos = 0;
    int m_reads = 0;
    int m_members = 0;
    int m_phase = 0;
    int32_t m_left = 0;
    bool m_ended = false;
    bool m_exhausted = false;
    bool m_failed = false;
};

// Serves an archive as ChunkPlan says once the header has been read, and
// counts the member files present when each chunk is asked for.
class PlannedSource final : public IVKAFileObject {
public:
    PlannedSource(const std::string& data, size_t streamOffset, const ChunkPlan& plan, const std::string& dest)
        : m_data(data), m_streamOffset(streamOffset), m_plan(plan), m_dest(dest) {}

    LXRESULT QueryInterface(const _GUID&, void** out) override {
        *out = nullptr;
        return LXR_NO_INTERFACE;
    }
    // Fixed counts, as the source lives on the test's stack.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    LXRESULT Init(uint32_t, IVKAFileResponse* response) override {
        m_response = response;
        return response->InitDone(LXR_OK);
    }
    LXRESULT GetFilename(const char*&) override { return LXR_UNEXPECTED; }
    LXRESULT Close() override { return LXR_OK; }
    LXRESULT Read(uint32_t count) override {
        // Reads before the member stream are header reads. They are served at the size asked for
        // and are not counted.
        const bool chunkState = m_pos >= m_streamOffset;
        if (chunkState) {
            // Members have no prefix, so every tree entry is a member file, apart from the one
            // made beforehand.
            const int files = int(lxtest::ListTree(m_dest).size()) - (m_plan.existing.empty() ? 0 : 1);
            membersBeforeRead.push_back(files);
            const size_t read = membersBeforeRead.size();
            // The plan may shrink a read but never grow it.
            if (read <= m_plan.sizes.size()) count = std::min(count, m_plan.sizes[read - 1]);
        }
        size_t n = std::min<size_t>(count, m_data.size() - m_pos);
        // With zeroAtEnd the end comes as empty buffers, as from a stdio source; otherwise it
        // comes as END_OF_DATA.
        if (n == 0 && !(chunkState && m_plan.zeroAtEnd)) {
            m_response->ReadDone(LXR_END_OF_DATA, nullptr);
            return LXR_END_OF_DATA;
        }
        CLXBuffer* buffer = new CLXBuffer;
        buffer->AddRef();
        buffer->SetSize(uint32_t(n));
        if (n) memcpy(buffer->GetBuffer(), m_data.data() + m_pos, n);
        m_pos += n;
        // A stop request still hands over its bytes and then returns cancelled.
        const bool stop = chunkState && int(membersBeforeRead.size()) == m_plan.stopAtRead;
        LXRESULT status = stop ? LXR_CANCELLED : LXR_OK;
        LXRESULT result = m_response->ReadDone(status, buffer);
        buffer->Release();
        return stop ? status : result;
    }
    LXRESULT Write(IVKABuffer*) override { return LXR_UNEXPECTED; }
    LXRESULT Seek(uint32_t, int32_t) override { return LXR_UNEXPECTED; }
    LXRESULT Advise(uint32_t) override { return LXR_UNEXPECTED; }

    std::vector<int> membersBeforeRead;

private:
    const std::string m_data;
    const size_t m_streamOffset;
    const ChunkPlan m_plan;
    const std::string m_dest;
    size_t m_pos = 0;
    IVKAFileResponse* m_response = nullptr;
};

// Members m0, m1, ... over the given member stream (file table sizes do not
// matter to extraction).
std::string ScheduleArchive(const std::string& stream) { return ArchiveBytes(TableBody({}), "", stream); }

Schedule ExtractWithPlan(const std::string& stream, const ChunkPlan& plan) {
    TempDir dest;
    if (!plan.existing.empty()) lxtest::WriteFile(dest / plan.existing, "old");
    const std::string archive = ScheduleArchive(stream);
    // The member stream is the archive's tail, so its offset is the difference of the two sizes.
    PlannedSource source(archive, archive.size() - stream.size(), plan, dest.path());
    Recorder recorder;
    CQVZTarFile* object = new CQVZTarFile;
    object->AddRef();
    // The run's result is taken from DeArchiveDone.
    static_cast<IQVFileArchive*>(object)->DeArchive(&source, dest.path().c_str(), &recorder);
    object->Release();
    Schedule out;
    out.result = recorder.doneResult;
    out.membersBeforeRead = source.membersBeforeRead;
    return out;
}

class Rng {
public:
    // Deterministic for each seed. Below(n) gives 0 to n-1, so n must not be 0.
    explicit Rng(uint32_t seed) : m_x(seed * 2654435761u + 12345u) {}
    uint32_t Next() {
        m_x ^= m_x << 13;
        m_x ^= m_x >> 17;
        m_x ^= m_x << 5;
        return m_x;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint32_t m_x;
};

std::string MemberData(Rng& rng, size_t size) {
    static const char* const kWordsList[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta "};
    std::string data;
    switch (rng.Below(4)) {
    case 0: data.assign(size, char('a' + rng.Below(3))); break;  // long matches
    case 1:
        while (data.size() < size) data += kWordsList[rng.Below(6)];
        break;
    case 2:
        while (data.size() < size) data += char('a' + rng.Below(26));  // literals, short matches
        break;
    default: data = Pattern(size, rng.Next()); break;  // stored blocks
    }
    // The word lists overshoot the size; this trims them to it.
    data.resize(size);
    return data;
}

// The records of a few members with sizes around record bounds and beyond.
std::string ScheduleRecords(Rng& rng, int* memberCount) {
    // Sizes at and around record bounds. Two draws in three take one of these; the rest take a
    // size below 30000. Each stream gets one to six members.
    static const uint32_t kSizes[] = {0, 1, 511, 512, 513, 1024, 3000, 9000, 40000};
    std::string records;
    *memberCount = 1 + int(rng.Below(6));
    for (int i = 0; i < *memberCount; ++i) {
        uint32_t size = rng.Below(3) ? kSizes[rng.Below(9)] : rng.Below(30000);
        records += Member("", "m" + std::to_string(i), MemberData(rng, size));
    }
    return records;
}

// Deflates records with varied settings, in pieces, with flushes between
// some of them so that block ends fall at and near record ends. The
// positions (in the output) where a new block begins after a full flush
// are reported through blockStarts.
std::string VariedDeflate(Rng& rng, const std::string& records, std::vector<size_t>* blockStarts) {
    static const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    static const int kFlushes[] = {Z_NO_FLUSH, Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH};
    z_stream z;
    memset(&z, 0, sizeof z);
    // Level 0 to 9, memory level 1 to 9 and one of five strategies, all drawn from the seed.
    const int level = int(rng.Below(10));
    deflateInit2(&z, level, Z_DEFLATED, 15, 1 + int(rng.Below(9)), kStrategies[rng.Below(5)]);
    // The output is sized so that no deflate call runs out of room, which lets each piece go in
    // with a single call.
    std::string out(deflateBound(&z, uLong(records.size())) + 4096 + records.size() / 8, '\0');
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    size_t at = 0;
    while (at < records.size()) {
        // Pieces are either 1 to 8 whole records or 1 to 3000 bytes, so flushes fall both at
        // record ends and between them.
        size_t piece = rng.Below(2) ? 512 * (1 + rng.Below(8)) : 1 + rng.Below(3000);
        piece = std::min(piece, records.size() - at);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(records.data() + at));
        z.avail_in = uInt(piece);
        at += piece;
        // The last piece finishes the stream.
        const int flush = at < records.size() ? kFlushes[rng.Below(6)] : Z_FINISH;
        deflate(&z, flush);
        // After a full flush the next block starts at total_out.
        if (flush == Z_FULL_FLUSH && blockStarts) blockStarts->push_back(z.total_out);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

ChunkPlan RandomSizes(Rng& rng) {
    ChunkPlan plan;
    // One plan in three has 400 sizes: three draws in four take 1 to 512 bytes and the rest just 1
    // to 8. The other plans read 512 bytes at a time.
    if (rng.Below(3) == 0) {
        for (int i = 0; i < 400; ++i) plan.sizes.push_back(rng.Below(4) ? 1 + rng.Below(512) : 1 + rng.Below(8));
    }
    return plan;
}

void ExpectSameSchedule(const std::string& stream, const ChunkPlan& plan, Coverage* coverage,
                        const std::string& what) {
    // Both runs see the same stream and plan; the coverage counts come only from the reference
    // run.
    Schedule plain = PlainRun(stream, plan, coverage).Run();
    Schedule actual = ExtractWithPlan(stream, plan);
    EXPECT_EQ(actual, plain) << what;
}

}  // namespace

TEST(ZTarSchedule, RecordsAreProcessedAtTheReadsOfThePlainLoop) {
    Coverage coverage;
    // Each of the 90 seeds builds its own records and stream, then checks one plan in several
    // ways.
    for (uint32_t seed = 1; seed <= 90; ++seed) {
        Rng rng(seed);
        int members = 0;
        const std::string records = ScheduleRecords(rng, &members);
        std::vector<size_t> blockStarts;
        const std::string stream = VariedDeflate(rng, records, &blockStarts);
        const std::string what = "seed " + std::to_string(seed);

        ChunkPlan plan = RandomSizes(rng);
        ExpectSameSchedule(stream, plan, &coverage, what + " whole");
        plan.zeroAtEnd = true;
        // Bytes after the end of the zlib stream, seen through empty chunks.
        ExpectSameSchedule(stream + "trailing", plan, &coverage, what + " whole, stdio-like end");

        // Cut short, at any byte, seen through either kind of end.
        const size_t cut = rng.Below(uint32_t(stream.size()));
        plan.zeroAtEnd = rng.Below(2) == 0;
        ExpectSameSchedule(stream.substr(0, cut), plan, &coverage, what + " cut at " + std::to_string(cut));

        // A stop request finds the members of the chunks delivered before it.
        plan.zeroAtEnd = false;
        // The stop read runs from 1 to two past the stream's whole-record count, so it may fall on
        // the last reads or never come.
        plan.stopAtRead = 1 + int(rng.Below(uint32_t(stream.size() / 512 + 2)));
        ExpectSameSchedule(stream, plan, &coverage, what + " stop at " + std::to_string(plan.stopAtRead));
        plan.stopAtRead = 0;

        // A member that cannot be created ends the run where its header is met.
        plan.existing = "m" + std::to_string(rng.Below(uint32_t(members)));
        ExpectSameSchedule(stream, plan, &coverage, what + " existing " + plan.existing);
        plan.existing.clear();

        // Damage where a new block begins: everything before it inflates.
        if (!blockStarts.empty()) {
            std::string damaged = stream;
            damaged[blockStarts[rng.Below(uint32_t(blockStarts.size()))]] = char(0x06);  // reserved block type
            ExpectSameSchedule(damaged, plan, &coverage, what + " invalid block");
        }
        std::string badCheck = stream;
        // One of the last four bytes, the zlib check value, is damaged, so every record inflates
        // and the failure comes only at the end.
        badCheck[badCheck.size() - 1 - rng.Below(4)] ^= char(0x5a);
        ExpectSameSchedule(badCheck, plan, &coverage, what + " bad check");
    }
    // The sample meets the cases that matter.
    EXPECT_GT(coverage.exhaustedAtFill, 20);
    EXPECT_GT(coverage.eventAtFill, 20);
}

TEST(ZTarSchedule, MatchReachingBeforeTheStreamFailsWhenItsOutputIsDue) {
    // A stream deflated against a preset dictionary, then stripped of it:
    // its first match into the dictionary, at the marker, reaches before
    // the start. zlib reports that only when it has room to copy the match,
    // so a record that ends right before it is still complete.
    std::string marker;
    for (int i = 0; i < 64; ++i) marker += char(0xC0 + (i * 7) % 64);
    Coverage coverage;
    int failingOnRecordEnds = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        Rng rng(seed);
        // zlib takes the marker's first byte as a literal.
        const size_t at = 512 * (2 + rng.Below(6)) - 1 + (rng.Below(2) ? 0 : rng.Below(4));
        std::string data;
        while (data.size() < 6000) data += char('a' + rng.Below(26));
        const size_t dataAt = at - 512;  // the member's data starts at record 1
        data.replace(dataAt, marker.size(), marker);
        const std::string records = Member("", "m0", data) + Member("", "m1", "after");

        z_stream z;
        memset(&z, 0, sizeof z);
        deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
        // The marker becomes the preset dictionary, so its copy in the data is coded as a match
        // into it.
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(marker.data()), uInt(marker.size()));
        std::string out(deflateBound(&z, uLong(records.size())) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(records.data()));
        z.avail_in = uInt(records.size());
        z.next_out = reinterpret_cast<Bytef*>(&out[0]);
        z.avail_out = uInt(out.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        out.resize(z.total_out);
        deflateEnd(&z);
        // Without the dictionary flag and identifier.
        unsigned char flags = uint8_t(out[1]) & 0xC0;
        flags = uint8_t(flags + 31 - (uint32_t(uint8_t(out[0])) * 256 + flags) % 31);
        // Bytes 2 to 5, the dictionary identifier, are dropped.
        const std::string stream = out.substr(0, 1) + char(flags) + out.substr(6);
        // Inflate gives the output produced before the failure, so its length is where the stream
        // fails.
        const size_t failsAt = Inflate(stream).size();
        ASSERT_GE(failsAt, at) << "the stream fails at the marker";
        ASSERT_LT(failsAt, at + marker.size());
        // Counts failures that fall exactly on a record end, the case described above; more than
        // 10 are required.
        if (failsAt % 512 == 0) ++failingOnRecordEnds;

        // Four random chunk plans for each stream.
        for (int plans = 0; plans < 4; ++plans) {
            ExpectSameSchedule(stream, RandomSizes(rng), &coverage, "seed " + std::to_string(seed));
        }
    }
    EXPECT_GT(failingOnRecordEnds, 10);
}
