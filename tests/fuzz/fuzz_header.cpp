// The archive's file table: the input decoded as a table body through
// CQVInfoDecoder::DecodeObj, and read as the start of an archive through
// ZTarFileHeader::Read on a memory stream. Broken promises:
//  - a table accepted by the decoder leaves four or more bytes unread, or
//    (when no name holds a NUL byte) does not encode back to exactly the
//    bytes it was read from;
//  - ZTarFileHeader::Read accepts what is not ".qzt", a length and a body
//    the decoder accepts, reports a wrong byte count, or disagrees with
//    the decoder about the entries;
//  - a table written by ZTarFileHeader::Write does not read back the same.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive/qvztar.h"
#include "serial/qvinfcod.h"
#include "tests/fuzz/fuzzentry.h"

namespace {

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

std::vector<std::string> Entries(const ZTarFileHeader& header) {
    std::vector<std::string> entries;
    POSITION pos = header.GetEntries()->GetHeadPosition();
    while (pos) {
        const ZTarFileEntry* entry = static_cast<const ZTarFileEntry*>(header.GetEntries()->GetNext(pos));
        entries.push_back(std::string(static_cast<const char*>(entry->m_strName), size_t(entry->m_strName.GetLength())) +
                          "/" + std::to_string(entry->m_ulSize));
    }
    FUZZ_CHECK(entries.size() == header.GetCount());
    return entries;
}

// ZTarFileHeader::Read over bytes held in memory; -1 when they cannot be
// opened as a stream.
int ReadFromMemory(const uint8_t* data, size_t size, ZTarFileHeader* header, long* position) {
    if (size == 0) return -1;
    std::vector<uint8_t> copy(data, data + size);
    FILE* file = fmemopen(copy.data(), size, "rb");
    FUZZ_CHECK(file != nullptr);
    int result = header->Read(file);
    *position = ftell(file);
    fclose(file);
    return result;
}

void CheckDecoded(const uint8_t* data, size_t size) {
    ZTarFileHeader header;
    CQVInfoDecoder decoder;
    if (decoder.DecodeObj(data, uint32_t(size), &header) != 1) return;
    const uint32_t used = decoder.GetOffset();
    FUZZ_CHECK(used <= size && size - used < 4);
    // Names are written as C text: one holding a NUL byte cannot come back.
    for (const std::string& entry : Entries(header))
        if (entry.find('\0') != std::string::npos) return;
    CQVInfoEncoder encoder;
    FUZZ_CHECK(encoder.EncodeObj(&header) == used);
    FUZZ_CHECK(encoder.GetLength() == used && memcmp(encoder.GetBuffer(), data, used) == 0);

    // Written as an archive start and read back.
    char* area = nullptr;
    size_t areaSize = 0;
    FILE* out = open_memstream(&area, &areaSize);
    FUZZ_CHECK(out != nullptr);
    const int written = header.Write(out);
    fclose(out);
    FUZZ_CHECK(written == int(8 + used) && areaSize == size_t(written));
    ZTarFileHeader reread;
    long position = 0;
    if (used <= ZTarFileHeader::MAX_READ_BODY) {
        FUZZ_CHECK(ReadFromMemory(reinterpret_cast<uint8_t*>(area), areaSize, &reread, &position) == written);
        FUZZ_CHECK(Entries(reread) == Entries(header));
    }
    free(area);
}

void CheckRead(const uint8_t* data, size_t size) {
    ZTarFileHeader header;
    long position = 0;
    const int result = ReadFromMemory(data, size, &header, &position);
    if (result < 0) return;
    FUZZ_CHECK(size >= 8 && memcmp(data, ".qzt", 4) == 0);
    const uint32_t body = BigEndian32(data + 4);
    FUZZ_CHECK(body <= ZTarFileHeader::MAX_READ_BODY && size - 8 >= body);
    FUZZ_CHECK(result == int(8 + body) && position == long(result));
    ZTarFileHeader decoded;
    CQVInfoDecoder decoder;
    FUZZ_CHECK(decoder.DecodeObj(data + 8, body, &decoded) == 1);
    FUZZ_CHECK(Entries(decoded) == Entries(header));
}

}  // namespace

int FuzzHeader(const uint8_t* data, size_t size) {
    CheckDecoded(data, size);
    CheckRead(data, size);
    return 0;
}
