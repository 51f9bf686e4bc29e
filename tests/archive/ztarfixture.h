// Hand-made archives for the archive and qzt tests: every part of the
// format is composed here independently of the builder, so malformed
// archives can be made field by field.
#ifndef LX_TESTS_ARCHIVE_ZTARFIXTURE_H
#define LX_TESTS_ARCHIVE_ZTARFIXTURE_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace ztartest {

inline std::string BE32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char(v >> (24 - 8 * i));
    return s;
}

struct Entry {
    std::string name;
    uint32_t size;
};

// The file table body: count, then per entry a length byte, the name and
// the size.
inline std::string TableBody(const std::vector<Entry>& entries, uint32_t count) {
    std::string body = BE32(count);
    for (const Entry& e : entries) body += char(e.name.size()) + e.name + BE32(e.size);
    return body;
}
inline std::string TableBody(const std::vector<Entry>& entries) {
    return TableBody(entries, uint32_t(entries.size()));
}

// A member header record with the fields the reader uses (and the ustar
// fields a tar reader needs); sizeField overrides the size text.
inline std::string Record(const std::string& prefix, const std::string& name, uint32_t size,
                          const std::string& sizeField = "") {
    std::string r(512, '\0');
    memcpy(&r[0], name.data(), name.size() < 100 ? name.size() : 100);
    memcpy(&r[100], "000644 ", 7);
    memcpy(&r[108], "000000 ", 7);
    memcpy(&r[116], "000000 ", 7);
    char text[16];
    snprintf(text, sizeof text, "%011o ", size);
    std::string sizeText = sizeField.empty() ? std::string(text, 12) : sizeField;
    memcpy(&r[124], sizeText.data(), sizeText.size());
    memcpy(&r[136], "00000000000 ", 12);
    r[156] = '0';
    memcpy(&r[257], "ustar", 6);
    memcpy(&r[263], "00", 2);
    memcpy(&r[345], prefix.data(), prefix.size() < 155 ? prefix.size() : 155);
    memset(&r[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : r) sum += c;
    snprintf(text, sizeof text, "%06o", sum);
    memcpy(&r[148], text, 7);
    return r;
}

// A member: its header record and its data in zero-filled records.
inline std::string Member(const std::string& prefix, const std::string& name, const std::string& data) {
    std::string out = Record(prefix, name, uint32_t(data.size())) + data;
    out.resize(out.size() + (512 - data.size() % 512) % 512, '\0');
    return out;
}

inline std::string Deflate(const std::string& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
              uLong(raw.size()), 9);
    out.resize(size);
    return out;
}

inline std::string Inflate(const std::string& compressed) {
    z_stream z;
    memset(&z, 0, sizeof z);
    inflateInit(&z);
    std::string out;
    char buffer[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = uInt(compressed.size());
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    return out;
}

// ".qzt", H, body, P, opaque, then the given member stream bytes.
inline std::string ArchiveBytes(const std::string& body, const std::string& opaque, const std::string& stream) {
    return ".qzt" + BE32(uint32_t(body.size())) + body + BE32(uint32_t(opaque.size())) + opaque + stream;
}

// A well-formed archive holding the members (prefix, name, data).
struct MemberSpec {
    std::string prefix;
    std::string name;
    std::string data;
};
inline std::string MakeArchive(const std::vector<MemberSpec>& members, const std::string& opaque = "") {
    std::vector<Entry> entries;
    std::string records;
    for (const MemberSpec& m : members) {
        entries.push_back({m.name, uint32_t(m.data.size())});
        records += Member(m.prefix, m.name, m.data);
    }
    return ArchiveBytes(TableBody(entries), opaque, Deflate(records));
}

// Offset of the member stream in a well-formed archive.
inline size_t StreamOffset(const std::string& archive) {
    auto be = [&](size_t at) {
        return (uint32_t(uint8_t(archive[at])) << 24) | (uint32_t(uint8_t(archive[at + 1])) << 16) |
               (uint32_t(uint8_t(archive[at + 2])) << 8) | uint32_t(uint8_t(archive[at + 3]));
    };
    size_t h = be(4);
    return 12 + h + be(8 + h);
}

}  // namespace ztartest

#endif
