// The lower limit for unpacking an archive: inflate its member stream with
// large buffers and discard the output. Prints the inflated byte count.
//
//   qzt_inflate_limit ARCHIVE
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <vector>

namespace {

uint32_t BigEndian(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Positions the file at the member stream.
bool SkipHeader(FILE* file) {
    unsigned char word[8];
    if (fread(word, 1, 8, file) != 8 || memcmp(word, ".qzt", 4) != 0) return false;
    if (fseek(file, long(BigEndian(word + 4)), SEEK_CUR) != 0) return false;
    if (fread(word, 1, 4, file) != 4) return false;
    return fseek(file, long(BigEndian(word)), SEEK_CUR) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: qzt_inflate_limit ARCHIVE\n");
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    if (!file || !SkipHeader(file)) {
        fprintf(stderr, "qzt_inflate_limit: %s is not a readable archive\n", argv[1]);
        return 1;
    }
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK) return 1;
    // 64 KiB of input and 256 KiB of output per call; the output is overwritten each round and
    // only its length is kept.
    std::vector<unsigned char> in(1 << 16), out(1 << 18);
    uint64_t total = 0;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            stream.avail_in = uInt(fread(in.data(), 1, in.size(), file));
            stream.next_in = in.data();
            // End of file before the stream's end leaves result short of Z_STREAM_END, which is
            // reported as damage below.
            if (stream.avail_in == 0) break;
        }
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) break;
        // Bytes produced by this call: the buffer size less what inflate left unused.
        total += out.size() - stream.avail_out;
    }
    inflateEnd(&stream);
    fclose(file);
    if (result != Z_STREAM_END) {
        fprintf(stderr, "qzt_inflate_limit: the member stream of %s is damaged\n", argv[1]);
        return 1;
    }
    printf("%llu\n", static_cast<unsigned long long>(total));
    return 0;
}
