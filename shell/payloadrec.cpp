#include "shell/payloadrec.h"

#include <string.h>

namespace {

struct QVPayloadRecord {
    unsigned char marker[PAYLOAD_MARKER_SIZE];
    unsigned char length[4];
    unsigned char crc[4];
};

static_assert(sizeof(QVPayloadRecord) == PAYLOAD_RECORD_SIZE, "the record has no padding");

// The only copy of the marker in the shell's image: it must occur exactly
// once in the file so that the record can be found. volatile keeps the
// compiler from folding the initial zero length into the code that reads
// it; the reads also keep the linker from dropping it.
__attribute__((used)) volatile const QVPayloadRecord gPayloadRecord = {
    {0x7f, 'Q', 'V', 'Z', '-', 'P', 'A', 'Y', 'L', 'O', 'A', 'D', '_', 'L', 'E', 'N', '-', 'R', 'E',
     'C', 0x01, 0xfe, 0x5a, 0xa5},
    {0, 0, 0, 0},
    {0, 0, 0, 0},
};

uint32_t LoadLE32(const volatile unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreLE32(unsigned char* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

uint32_t GetPayloadLength() { return LoadLE32(gPayloadRecord.length); }

uint32_t GetPayloadCrc() { return LoadLE32(gPayloadRecord.crc); }

void GetPayloadMarker(unsigned char* marker) {
    for (int i = 0; i < PAYLOAD_MARKER_SIZE; ++i) marker[i] = gPayloadRecord.marker[i];
}

void FillPayloadRecord(unsigned char* record, uint32_t length, uint32_t crc) {
    GetPayloadMarker(record);
    StoreLE32(record + PAYLOAD_MARKER_SIZE, length);
    StoreLE32(record + PAYLOAD_MARKER_SIZE + 4, crc);
}

int ParsePayloadRecord(const unsigned char* record, uint32_t* length, uint32_t* crc) {
    unsigned char marker[PAYLOAD_MARKER_SIZE];
    GetPayloadMarker(marker);
    if (memcmp(record, marker, PAYLOAD_MARKER_SIZE) != 0) return 0;
    *length = LoadLE32(record + PAYLOAD_MARKER_SIZE);
    *crc = LoadLE32(record + PAYLOAD_MARKER_SIZE + 4);
    return 1;
}

int FindPayloadMarker(FILE* file, uint32_t stopAfter, uint64_t* first) {
    unsigned char marker[PAYLOAD_MARKER_SIZE];
    GetPayloadMarker(marker);
    if (fseeko(file, 0, SEEK_SET) != 0) return -1;
    // Each chunk is scanned together with the last marker-size - 1 bytes
    // of the one before, so an occurrence split between chunks is found.
    const size_t keep = PAYLOAD_MARKER_SIZE - 1;
    unsigned char area[65536];
    size_t held = 0;
    uint64_t areaStart = 0;
    uint32_t found = 0;
    for (;;) {
        size_t got = fread(area + held, 1, sizeof area - held, file);
        if (got == 0) break;
        held += got;
        const unsigned char* end = area + held;
        for (const unsigned char* p = area; p + PAYLOAD_MARKER_SIZE <= end; ++p) {
            p = static_cast<const unsigned char*>(memchr(p, marker[0], size_t(end - p)));
            if (!p || p + PAYLOAD_MARKER_SIZE > end) break;
            if (memcmp(p, marker, PAYLOAD_MARKER_SIZE) != 0) continue;
            if (found++ == 0) *first = areaStart + uint64_t(p - area);
            if (stopAfter && found >= stopAfter) return int(found);
        }
        if (held > keep) {
            memmove(area, area + held - keep, keep);
            areaStart += held - keep;
            held = keep;
        }
    }
    return ferror(file) ? -1 : int(found);
}
