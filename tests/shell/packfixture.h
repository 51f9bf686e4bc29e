// Shared by the end-to-end tests: a small product tree, qzt pack, and what
// a packed installer holds.
#ifndef LX_TESTS_SHELL_PACKFIXTURE_H
#define LX_TESTS_SHELL_PACKFIXTURE_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "shell/payloadrec.h"
#include "tests/support/testutil.h"

namespace packtest {

// The engine library built for the tests.
inline std::string TestEngine() { return LX_TEST_ENGINE; }

inline lxtest::RunResult Qzt(const std::vector<std::string>& args, const std::string& cwd = "") {
    lxtest::RunOptions options;
    options.cwd = cwd;
    lxtest::RunResult result = lxtest::RunBuilt("qzt", args, options);
    EXPECT_TRUE(result.exited) << "qzt ended by signal " << result.signal;
    return result;
}

// A product: a script, a configuration file and a nested document.
inline void WriteProduct(const std::string& dir) {
    lxtest::WriteFile(dir + "/bin/hello.sh", "#!/bin/sh\necho hello\n", 0755);
    lxtest::WriteFile(dir + "/etc/hello.conf", "greeting=hello\n");
    lxtest::WriteFile(dir + "/doc/guide/readme.txt", std::string(3000, 'r'));
}

inline uint32_t BigEndian32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | uint8_t(bytes[at + i]);
    return value;
}

struct Installer {
    std::string stub;     // bytes before the payload
    std::string payload;  // the archive
    uint32_t length = 0;  // from the record
    uint32_t crc = 0;
    size_t recordAt = 0;
};

// Splits an installer file through its payload record.
inline Installer Split(const std::string& file) {
    Installer parts;
    unsigned char marker[PAYLOAD_MARKER_SIZE];
    GetPayloadMarker(marker);
    parts.recordAt = file.find(std::string(reinterpret_cast<char*>(marker), sizeof marker));
    if (parts.recordAt == std::string::npos || parts.recordAt + PAYLOAD_RECORD_SIZE > file.size()) return parts;
    ParsePayloadRecord(reinterpret_cast<const unsigned char*>(file.data()) + parts.recordAt, &parts.length,
                       &parts.crc);
    if (parts.length > file.size()) return parts;
    parts.stub = file.substr(0, file.size() - parts.length);
    parts.payload = file.substr(file.size() - parts.length);
    return parts;
}

inline uint32_t Crc32(const std::string& bytes) {
    return uint32_t(crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

// The installer's stub with its payload record set to length and crc,
// followed by payload.
inline std::string Rebuild(const Installer& parts, const std::string& payload, uint32_t length, uint32_t crc) {
    std::string file = parts.stub;
    FillPayloadRecord(reinterpret_cast<unsigned char*>(&file[parts.recordAt]), length, crc);
    return file + payload;
}

// The same with the payload's true length and CRC-32.
inline std::string Rebuild(const Installer& parts, const std::string& payload) {
    return Rebuild(parts, payload, uint32_t(payload.size()), Crc32(payload));
}

// The dots the progress line shows while a payload is read: 8 bytes, the
// file table, 4 bytes, the opaque block, then 512 bytes at a time, a dot
// for each multiple of ten percent reached exactly.
inline std::string ExpectedDots(const std::string& payload) {
    const uint64_t size = payload.size();
    const uint32_t table = BigEndian32(payload, 4);
    const uint32_t opaque = BigEndian32(payload, 8 + table);
    std::vector<uint64_t> positions = {8, 8 + uint64_t(table), 12 + uint64_t(table)};
    uint64_t position = positions.back();
    if (opaque > 0) positions.push_back(position += opaque);
    while (position < size) positions.push_back(position = std::min<uint64_t>(position + 512, size));
    std::string dots;
    uint64_t highest = 0;
    for (uint64_t p : positions) {
        uint64_t percent = p * 100 / size;
        if (percent <= highest) continue;
        highest = percent;
        if (percent % 10 == 0) dots += '.';
    }
    return dots;
}

inline std::string ProgressLine(const std::string& payload) {
    return "\nExtracting files for Quorvane installation..." + ExpectedDots(payload) + "\n";
}

}  // namespace packtest

#endif
