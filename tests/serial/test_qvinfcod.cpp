/*
 * Tests the binary stream pair CQVInfoEncoder and CQVInfoDecoder and their growable storage
 * CQVSimpleBuffer. The encoder writes big-endian integers, length-prefixed strings and raw bytes,
 * and it can turn what it wrote into hex or Vododev text in place; static helpers convert between
 * bytes and hex, Vododev or Base64 text. The decoder reads the same forms back, refusing any read
 * that needs more bytes than remain and leaving its offset where it was. Record streams one field
 * of each kind, so EncodeObj and DecodeObj and their text forms can be checked by round trip and
 * by truncation. The last tests check the factories, QueryInterface and reference counts,
 * including a decoder aggregated in an outer object.
 */
#include "serial/qvinfcod.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com/guids.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A fresh or reset encoder has no buffer, so a null pointer becomes an empty vector instead of
// being read.
Bytes Output(CQVInfoEncoder& enc) {
    const unsigned char* p = enc.GetBuffer();
    return p == nullptr ? Bytes() : Bytes(p, p + enc.GetLength());
}

// Views the encoder's bytes as exactly GetLength characters, for checking the text forms.
std::string Text(CQVInfoEncoder& enc) {
    return std::string(reinterpret_cast<const char*>(enc.GetBuffer()), enc.GetLength());
}

// A streamable record with one field of every primitive. Its read fails as
// soon as a primitive is refused, and, like the archive header, when four
// or more bytes are left over.
class Record : public IQVStreamableObj {
public:
    // Fields in the order the stream methods handle them; name and cname carry a one-byte length,
    // while large and clarge carry a two-byte one.
    uint8_t uc = 0;
    uint16_t us = 0;
    uint32_t ul = 0;
    std::string name;
    std::string large;
    std::string cname;
    std::string clarge;
    char raw[3] = {0, 0, 0};
    // writeNothing makes the write return writeResult without emitting a byte, and after a full
    // write writeResult is returned, so tests can hand EncodeObj an empty object or a failing one.
    bool writeNothing = false;
    LXRESULT writeResult = LXR_OK;

    // large is 300 bytes, more than a one-byte length can hold.
    static Record Sample() {
        Record r;
        r.uc = 0x7F;
        r.us = 0xBEEF;
        r.ul = 0xDEADBEEF;
        r.name = "na";
        r.large = std::string(300, 'L');
        r.cname = "c";
        r.clarge = "cl";
        memcpy(r.raw, "xyz", 3);
        return r;
    }

    // raw is compared with memcmp because its three bytes have no terminator.
    bool operator==(const Record& o) const {
        return uc == o.uc && us == o.us && ul == o.ul && name == o.name && large == o.large &&
               cname == o.cname && clarge == o.clarge && memcmp(raw, o.raw, 3) == 0;
    }

    LXRESULT QueryInterface(const _GUID&, void** ppv) override {
        *ppv = nullptr;
        return LXR_NO_INTERFACE;
    }
    // The counts are constant because Record lives on the stack and is never freed through
    // Release.
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }

    LXRESULT WriteObjToBits(IQVObjOutStream* s) override {
        if (writeNothing)
            return writeResult;
        // Each write must return the bytes it emitted: a string costs its length plus one, and a
        // large string its length plus two.
        bool ok = s->WriteUCHAR(uc) == 1 && s->WriteUINT16(us) == 2 && s->WriteUINT32(ul) == 4 &&
                  s->WriteString(name.c_str()) == name.size() + 1 &&
                  s->WriteLargeString(large.c_str()) == large.size() + 2 &&
                  s->WriteString(cname.c_str()) == cname.size() + 1 &&
                  s->WriteLargeString(clarge.c_str()) == clarge.size() + 2 && s->WriteBuffer(raw, 3) == 3;
        return ok ? writeResult : LXR_FAIL;
    }

    LXRESULT ReadObjFromBits(IQVObjInStream* s) override {
        CLXString strName, strLarge;
        char* pszC = nullptr;
        char* pszCL = nullptr;
        // The && chain stops at the first refused read, and the later reads are not attempted.
        bool ok = s->ReadUCHAR(uc) && s->ReadUINT16(us) && s->ReadUINT32(ul) && s->ReadString(strName) &&
                  s->ReadLargeString(strLarge) && s->ReadAndAllocCString(pszC) &&
                  s->ReadAndAllocLargeCString(pszCL) && s->ReadBuffer(raw, 3);
        name.assign(strName, strName.GetLength());
        large.assign(strLarge, strLarge.GetLength());
        cname = pszC ? pszC : "";
        clarge = pszCL ? pszCL : "";
        // The decoder's arrays are freed with delete[]; a pointer left null by a refused read is
        // deleted harmlessly.
        delete[] pszC;
        delete[] pszCL;
        // IsEndOfData is true only when fewer than four bytes remain, so a record followed by four
        // spare bytes fails, as the framing tests check.
        return ok && s->IsEndOfData() ? LXR_OK : LXR_FAIL;
    }
};

// Reads nothing and reports success.
class NoOp : public Record {
public:
    // Consumes no bytes yet reports success; DecodeObj must treat this as failure.
    LXRESULT ReadObjFromBits(IQVObjInStream*) override { return LXR_OK; }
};

// ---------------------------------------------------------------------------
// CQVSimpleBuffer

TEST(SimpleBuffer, RoundsUpStrictlyAboveTheRequest) {
    CQVSimpleBuffer buf;
    // The result is the smallest multiple of the grow size strictly above the request, so 1023
    // gives 1024 and 1024 gives 2048; when no such multiple fits in 32 bits the result is 0.
    EXPECT_EQ(1024u, buf.RoundUpToGrowSize(0));
    EXPECT_EQ(1024u, buf.RoundUpToGrowSize(1023));
    EXPECT_EQ(2048u, buf.RoundUpToGrowSize(1024));
    EXPECT_EQ(0u, buf.RoundUpToGrowSize(UINT32_MAX));  // does not fit

    // A grow size of 0 leaves the new buffer empty; rounding then uses 1024, which GetGrowSize
    // reports afterwards.
    CQVSimpleBuffer zeroGrow(0, 0);
    EXPECT_EQ(0u, zeroGrow.GetCapacity());
    // The initial size rounds the same way: 5 with a grow size of 10 gives 10, and 10 gives 20.
    EXPECT_EQ(10u, CQVSimpleBuffer(5, 10).GetCapacity());
    EXPECT_EQ(20u, CQVSimpleBuffer(10, 10).GetCapacity());
    EXPECT_EQ(1024u, zeroGrow.RoundUpToGrowSize(10));
    EXPECT_EQ(1024u, zeroGrow.GetGrowSize());
}

TEST(SimpleBuffer, ResizeKeepsContentsAndCanShrink) {
    CQVSimpleBuffer buf(0, 16);
    EXPECT_EQ(nullptr, buf.GetData());
    EXPECT_EQ(0, buf.SafeMemCopy(0, "x", 0));
    ASSERT_EQ(1, buf.EnsureValidOffset(0));  // position 0 of empty storage
    EXPECT_EQ(16u, buf.GetCapacity());
    // Bytes 14 to 17 need offset 17 to be valid, and the smallest multiple of 16 above 17 is 32.
    ASSERT_EQ(1, buf.SafeMemCopy(14, "abcd", 4));  // grows through index 17
    EXPECT_EQ(32u, buf.GetCapacity());
    EXPECT_EQ(1, buf.IsValidOffset(31));
    EXPECT_EQ(0, buf.IsValidOffset(32));
    EXPECT_EQ(0, memcmp(buf.GetData() + 14, "abcd", 4));

    // Resize(15) rounds to 16 and keeps the first 16 bytes, so "ab" at 14 and 15 survives and "cd"
    // is cut off.
    ASSERT_EQ(1, buf.Resize(15));
    EXPECT_EQ(16u, buf.GetCapacity());
    EXPECT_EQ(0, memcmp(buf.GetData() + 14, "ab", 2));

    EXPECT_EQ(1, buf.EnsureValidOffset(15));
    EXPECT_EQ(16u, buf.GetCapacity());
    // Resize(0) frees the storage instead of rounding up.
    ASSERT_EQ(1, buf.Resize(0));
    EXPECT_EQ(nullptr, buf.GetData());
    EXPECT_EQ(0u, buf.GetCapacity());
}

TEST(SimpleBuffer, RefusesSizesBeyond32Bits) {
    CQVSimpleBuffer buf;
    ASSERT_EQ(1, buf.SafeMemCopy(0, "ab", 2));
    // A copy that ends past 32 bits is refused, and so is one whose end wraps; neither changes the
    // capacity or the contents.
    EXPECT_EQ(0, buf.SafeMemCopy(UINT32_MAX - 1, "ab", 2));
    EXPECT_EQ(0, buf.SafeMemCopy(UINT32_MAX, "ab", 2));  // position + count wraps
    EXPECT_EQ(0, buf.EnsureValidOffset(UINT32_MAX));
    EXPECT_EQ(1024u, buf.GetCapacity());
    EXPECT_EQ(0, memcmp(buf.GetData(), "ab", 2));
}

// ---------------------------------------------------------------------------
// Encoder primitives

TEST(Encoder, FreshEncoderIsEmpty) {
    CQVInfoEncoder enc;
    EXPECT_EQ(0u, enc.GetLength());
    EXPECT_EQ(0u, enc.GetOffset());
    EXPECT_EQ(nullptr, enc.GetBuffer());
}

TEST(Encoder, PrimitivesWriteBigEndianWireBytes) {
    struct Case {
        const char* what;
        std::function<uint32_t(CQVInfoEncoder&)> write;
        Bytes wire;
    };
    // A null string is written as an empty one; WriteStringCat joins its three parts and skips
    // null ones; a null source makes WriteBuffer write zeros.
    const Case cases[] = {
        {"UCHAR", [](CQVInfoEncoder& e) { return e.WriteUCHAR(0xAB); }, {0xAB}},
        {"UINT16", [](CQVInfoEncoder& e) { return e.WriteUINT16(0x0102); }, {1, 2}},
        {"UINT32", [](CQVInfoEncoder& e) { return e.WriteUINT32(0x01020304); }, {1, 2, 3, 4}},
        {"UINT32 high", [](CQVInfoEncoder& e) { return e.WriteUINT32(0xF0E0D0C0); }, {0xF0, 0xE0, 0xD0, 0xC0}},
        {"String null", [](CQVInfoEncoder& e) { return e.WriteString(nullptr); }, {0}},
        {"String abc", [](CQVInfoEncoder& e) { return e.WriteString("abc"); }, {3, 'a', 'b', 'c'}},
        {"StringCat", [](CQVInfoEncoder& e) { return e.WriteStringCat("a", nullptr, "bc"); }, {3, 'a', 'b', 'c'}},
        {"StringCat nulls", [](CQVInfoEncoder& e) { return e.WriteStringCat(nullptr, nullptr, nullptr); }, {0}},
        {"LargeString empty", [](CQVInfoEncoder& e) { return e.WriteLargeString(""); }, {0, 0}},
        {"LargeString null", [](CQVInfoEncoder& e) { return e.WriteLargeString(nullptr); }, {0, 0}},
        {"LargeString ab", [](CQVInfoEncoder& e) { return e.WriteLargeString("ab"); }, {0, 2, 'a', 'b'}},
        {"Buffer", [](CQVInfoEncoder& e) { return e.WriteBuffer("x\0y", 3); }, {'x', 0, 'y'}},
        {"Buffer null source", [](CQVInfoEncoder& e) { return e.WriteBuffer(nullptr, 3); }, {0, 0, 0}},
    };
    // Every case starts after one byte, so each write must append at the current offset and move
    // it by exactly the count it returns.
    for (const Case& c : cases) {
        CQVInfoEncoder enc;
        enc.WriteUCHAR(0x55);  // not at position 0
        EXPECT_EQ(c.wire.size(), c.write(enc)) << c.what;
        Bytes expected{0x55};
        expected.insert(expected.end(), c.wire.begin(), c.wire.end());
        EXPECT_EQ(expected, Output(enc)) << c.what;
        EXPECT_EQ(expected.size(), enc.GetOffset()) << c.what;
    }
}

TEST(Encoder, StringsTooLongForTheirLengthFieldAreRefused) {
    // Lengths at and just past the limits of the one-byte and two-byte length fields.
    const std::string s255(255, 'a'), s256(256, 'b'), s65535(65535, 'c'), s65536(65536, 'd');
    struct Case {
        const char* what;
        std::function<uint32_t(CQVInfoEncoder&)> write;
        uint32_t result;  // 0: refused
    };
    const Case cases[] = {
        {"String 255", [&](CQVInfoEncoder& e) { return e.WriteString(s255.c_str()); }, 256},
        {"String 256", [&](CQVInfoEncoder& e) { return e.WriteString(s256.c_str()); }, 0},
        {"StringCat 255", [&](CQVInfoEncoder& e) { return e.WriteStringCat(s255.c_str() + 5, "12", "345"); }, 256},
        {"StringCat 256", [&](CQVInfoEncoder& e) { return e.WriteStringCat(s255.c_str(), nullptr, "x"); }, 0},
        {"LargeString 65535", [&](CQVInfoEncoder& e) { return e.WriteLargeString(s65535.c_str()); }, 65537},
        {"LargeString 65536", [&](CQVInfoEncoder& e) { return e.WriteLargeString(s65536.c_str()); }, 0},
    };
    // A refused string writes nothing, so the offset and length stay at the two bytes of the
    // leading UINT16.
    for (const Case& c : cases) {
        CQVInfoEncoder enc;
        enc.WriteUINT16(0x0102);
        EXPECT_EQ(c.result, c.write(enc)) << c.what;
        EXPECT_EQ(2u + c.result, enc.GetOffset()) << c.what;
        EXPECT_EQ(2u + c.result, enc.GetLength()) << c.what;
        if (c.result == 0)
            continue;
        // The length field agrees with the bytes after it.
        const Bytes out = Output(enc);
        // The length prefix is two big-endian bytes for results above 256, which only large
        // strings reach, and otherwise one byte.
        const uint32_t len = c.result > 256 ? (out[2] << 8 | out[3]) : out[2];
        EXPECT_EQ(out.size(), (c.result > 256 ? 4u : 3u) + len) << c.what;
    }
}

TEST(Encoder, WriteAtPatchesWithinCapacityOnly) {
    CQVInfoEncoder enc;
    enc.WriteUINT32(0);
    // The At writers patch bytes already inside the capacity without moving the offset.
    EXPECT_EQ(4u, enc.WriteUINT32At(0, 0x0A0B0C0D));
    EXPECT_EQ(2u, enc.WriteUINT16At(2, 0x0102));
    EXPECT_EQ(4u, enc.GetOffset());
    EXPECT_EQ((Bytes{0x0A, 0x0B, 1, 2}), Output(enc));

    // Capacity is now 1024: the last accepted positions and the first refused.
    EXPECT_EQ(4u, enc.WriteUINT32At(1019, 1));
    EXPECT_EQ(2u, enc.WriteUINT16At(1021, 1));
    // The last byte a patch may touch here is 1022: a four-byte patch at 1020 or a two-byte one at
    // 1022 would touch 1023 and is refused.
    EXPECT_EQ(0u, enc.WriteUINT32At(1020, 1));
    EXPECT_EQ(0u, enc.WriteUINT16At(1022, 1));
    EXPECT_EQ(0u, enc.WriteUINT32At(UINT32_MAX - 1, 1));
    EXPECT_EQ(4u, enc.GetOffset());

    CQVInfoEncoder empty;
    // With no storage at all, every patch is refused.
    EXPECT_EQ(0u, empty.WriteUINT32At(0, 1));
    EXPECT_EQ(0u, empty.GetOffset());
}

TEST(Encoder, WriteThatCannotBeStoredKeepsTheLength) {
    CQVInfoEncoder enc;
    enc.WriteUCHAR(1);
    EXPECT_EQ(0u, enc.WriteBuffer(nullptr, UINT32_MAX));  // storage beyond 32 bits
    enc.WriteUCHAR(2);
    EXPECT_EQ(0u, enc.WriteBuffer("x", UINT32_MAX));      // position + count wraps
    // Both refused writes leave the length at the two single bytes written around them.
    EXPECT_EQ(2u, enc.GetLength());
    EXPECT_EQ((Bytes{1, 2}), Output(enc));
}

TEST(Encoder, GrowsPastTheGrowSize) {
    CQVInfoEncoder enc;
    Bytes expected;
    // 700 two-byte values make 1400 bytes, past one 1024-byte grow step, so the buffer must grow
    // and keep the earlier bytes.
    for (uint32_t i = 0; i < 700; i++) {
        enc.WriteUINT16(static_cast<uint16_t>(i));
        expected.push_back(static_cast<unsigned char>(i >> 8));
        expected.push_back(static_cast<unsigned char>(i));
    }
    EXPECT_EQ(expected, Output(enc));
    // Initialize returns the encoder to its fresh state: no length and no buffer.
    enc.Initialize();
    EXPECT_EQ(0u, enc.GetLength());
    EXPECT_EQ(nullptr, enc.GetBuffer());
}

// ---------------------------------------------------------------------------
// Object framing

TEST(Framing, EncodeAndDecodeRoundTrip) {
    Record in = Record::Sample();
    CQVInfoEncoder enc;
    enc.WriteUCHAR(9);  // EncodeObj starts afresh
    const uint32_t written = enc.EncodeObj(in);
    // 1 + 2 + 4 for the integers, 3 for "na", 302 for the 300-byte large string, 2 for "c", 4 for
    // "cl" as a large string, and 3 raw bytes: 321 in all.
    ASSERT_EQ(1 + 2 + 4 + 3 + 302 + 2 + 4 + 3u, written);
    EXPECT_EQ(written, enc.GetLength());
    // WriteObj appends at the offset instead of starting afresh, and returns the same byte count.
    EXPECT_EQ(written, enc.WriteObj(&in));  // appends a second copy
    EXPECT_EQ(2 * written, enc.GetOffset());

    const Bytes wire = Output(enc);
    Record out;
    CQVInfoDecoder dec;
    // DecodeObj is given exactly the first copy's length and consumes all of it.
    ASSERT_EQ(1, dec.DecodeObj(wire.data(), written, out));
    EXPECT_TRUE(out == in);
    EXPECT_EQ(written, dec.GetOffset());

    Record viaChars;
    // Three spare bytes are allowed because fewer than four remain; this overload takes char data
    // and a pointer to the object.
    EXPECT_EQ(1, dec.DecodeObj(reinterpret_cast<const char*>(wire.data()), written + 3, &viaChars));
    EXPECT_TRUE(viaChars == in);
    dec.Initialize(const_cast<unsigned char*>(wire.data()), written);
    // ReadObj reads from the current offset and returns the bytes consumed; a null object gives 0.
    EXPECT_EQ(written, dec.ReadObj(&viaChars));
    EXPECT_EQ(0u, dec.ReadObj(nullptr));
}

TEST(Framing, ObjectFailuresGiveZero) {
    CQVInfoEncoder enc;
    Record nothing;
    nothing.writeNothing = true;
    EXPECT_EQ(0u, enc.EncodeObj(nothing));
    // An object that writes nothing, or a null one, gives 0.
    EXPECT_EQ(0u, enc.EncodeObj(nullptr));

    Record failing = Record::Sample();
    failing.writeResult = LXR_FAIL;
    EXPECT_EQ(0u, enc.EncodeObj(&failing));
    EXPECT_LT(0u, enc.GetOffset());  // the stream is not rewound

    // Four bytes left over make the record's own read fail.
    Record in = Record::Sample();
    enc.EncodeObj(in);
    enc.WriteUINT32(0);
    CQVInfoDecoder dec;
    Record out;
    EXPECT_EQ(0, dec.DecodeObj(enc.GetBuffer(), enc.GetLength(), out));

    // Success without consuming a byte counts as failure.
    NoOp noop;
    EXPECT_EQ(0, dec.DecodeObj(enc.GetBuffer(), enc.GetLength(), noop));
}

TEST(Framing, DecodeWithNullDataChangesNothing) {
    const unsigned char data[] = {1, 2, 3, 4, 5};
    CQVInfoDecoder dec;
    dec.Initialize(const_cast<unsigned char*>(data), 5);
    dec.SkipForward(2);
    Record r;
    // Both overloads refuse null data and leave the decoder's buffer, length and offset 2 as they
    // were.
    EXPECT_EQ(0, dec.DecodeObj(static_cast<const unsigned char*>(nullptr), 5, r));
    EXPECT_EQ(0, dec.DecodeObj(static_cast<const char*>(nullptr), 5, &r));
    EXPECT_EQ(data, dec.GetBuffer());
    EXPECT_EQ(5u, dec.GetLength());
    EXPECT_EQ(2u, dec.GetOffset());
}

TEST(Framing, EveryTruncationOfARecordIsRejected) {
    Record in = Record::Sample();
    CQVInfoEncoder enc;
    const uint32_t n = enc.EncodeObj(in);
    ASSERT_LT(0u, n);
    // Each length from 0 to n - 1 cuts the record inside some field, and every such cut must make
    // DecodeObj fail.
    for (uint32_t len = 0; len < n; len++) {
        // Exact-size heap copy, so a read past the end is caught by ASan.
        std::unique_ptr<unsigned char[]> copy(new unsigned char[len + 1]);
        memcpy(copy.get(), enc.GetBuffer(), len);
        Record out;
        CQVInfoDecoder dec;
        EXPECT_EQ(0, dec.DecodeObj(copy.get(), len, out)) << "length " << len;
    }
}

// ---------------------------------------------------------------------------
// Decoder primitives

TEST(Decoder, ReadsBigEndianAndStrings) {
    // Four bytes for a UINT32, then "abc" after the one-byte length 3, then "xy" after the
    // two-byte length 0, 2.
    const unsigned char data[] = {1, 2, 3, 4, 3, 'a', 'b', 'c', 0, 2, 'x', 'y'};
    CQVInfoDecoder dec;
    dec.Initialize(const_cast<unsigned char*>(data), sizeof data);
    uint32_t ul = 0;
    EXPECT_EQ(4u, dec.ReadUINT32(ul));
    EXPECT_EQ(0x01020304u, ul);
    CLXString str;
    // ReadString returns the bytes consumed, the length byte included, so "abc" gives 4.
    EXPECT_EQ(4u, dec.ReadString(str));
    EXPECT_STREQ("abc", str);
    EXPECT_EQ(3, str.GetLength());
    EXPECT_EQ(8u, dec.GetOffset());
    char* psz = nullptr;
    EXPECT_EQ(4u, dec.ReadAndAllocLargeCString(psz));
    EXPECT_STREQ("xy", psz);
    delete[] psz;

    // Seek(0) rewinds, so the first two bytes read again as 0x0102.
    dec.Seek(0);
    uint16_t us = 0;
    EXPECT_EQ(2u, dec.ReadUINT16(us));
    EXPECT_EQ(0x0102, us);
}

TEST(Decoder, ReadsNeedingMoreThanRemainsAreRefused) {
    struct Case {
        const char* what;
        Bytes data;  // read starts after the first byte
        std::function<uint32_t(CQVInfoDecoder&, std::string&)> read;
    };
    // Each reader starts from a stale value and reports what its output holds afterwards, written
    // as "0" when the output was cleared.
    auto u8 = [](CQVInfoDecoder& d, std::string& got) {
        uint8_t v = 0xEE;
        uint32_t r = d.ReadUCHAR(v);
        got = std::to_string(v);
        return r;
    };
    auto u16 = [](CQVInfoDecoder& d, std::string& got) {
        uint16_t v = 0xEEEE;
        uint32_t r = d.ReadUINT16(v);
        got = std::to_string(v);
        return r;
    };
    auto u32 = [](CQVInfoDecoder& d, std::string& got) {
        uint32_t v = 0xEEEEEEEE;
        uint32_t r = d.ReadUINT32(v);
        got = std::to_string(v);
        return r;
    };
    auto str = [](CQVInfoDecoder& d, std::string& got) {
        CLXString s("stale");
        uint32_t r = d.ReadString(s);
        got = std::string(s) == "" ? "0" : std::string(s);
        return r;
    };
    auto cstr = [](CQVInfoDecoder& d, std::string& got) {
        char stale[] = "x";
        char* p = stale;
        uint32_t r = d.ReadAndAllocCString(p);
        got = p == nullptr ? "0" : p;
        if (p != stale)
            delete[] p;
        return r;
    };
    auto lstr = [](CQVInfoDecoder& d, std::string& got) {
        CLXString s("stale");
        uint32_t r = d.ReadLargeString(s);
        got = std::string(s) == "" ? "0" : std::string(s);
        return r;
    };
    auto lcstr = [](CQVInfoDecoder& d, std::string& got) {
        char stale[] = "x";
        char* p = stale;
        uint32_t r = d.ReadAndAllocLargeCString(p);
        got = p == nullptr ? "0" : p;
        if (p != stale)
            delete[] p;
        return r;
    };
    auto buf = [](CQVInfoDecoder& d, std::string& got) {
        char v[4] = {'x', 'x', 'x', 'x'};
        uint32_t r = d.ReadBuffer(v, 4);
        // A refused buffer read must zero the whole destination instead of leaving the 'x' fill.
        got = memcmp(v, "\0\0\0\0", 4) == 0 ? "0" : "dirty";
        return r;
    };
    // Every case needs more bytes than remain after the first; "LargeString lying" claims 65535
    // bytes but holds one.
    const Case cases[] = {
        {"UCHAR", {9}, u8},
        {"UINT16", {9, 1}, u16},
        {"UINT32", {9, 1, 2, 3}, u32},
        {"String no length", {9}, str},
        {"String short", {9, 4, 'a', 'b', 'c'}, str},
        {"CString short", {9, 4, 'a', 'b', 'c'}, cstr},
        {"CString no length", {9}, cstr},
        {"LargeString half length", {9, 0}, lstr},
        {"LargeString short", {9, 0, 4, 'a', 'b', 'c'}, lstr},
        {"LargeString lying", {9, 0xFF, 0xFF, 'a'}, lstr},
        {"LargeCString short", {9, 0, 4, 'a', 'b', 'c'}, lcstr},
        {"LargeCString half length", {9, 1}, lcstr},
        {"Buffer", {9, 1, 2, 3}, buf},
    };
    for (const Case& c : cases) {
        // Exact-size heap copy, so a read past the end is caught by ASan.
        std::unique_ptr<unsigned char[]> data(new unsigned char[c.data.size()]);
        memcpy(data.get(), c.data.data(), c.data.size());
        CQVInfoDecoder dec;
        dec.Initialize(data.get(), static_cast<uint32_t>(c.data.size()));
        dec.Seek(1);
        std::string got;
        // A refused read returns 0, clears its output and leaves the offset at 1.
        EXPECT_EQ(0u, c.read(dec, got)) << c.what;
        EXPECT_EQ("0", got) << c.what;
        EXPECT_EQ(1u, dec.GetOffset()) << c.what;
    }
}

TEST(Decoder, DetachedDecoderReadsNothing) {
    const unsigned char data[] = {1, 2, 3, 4};
    CQVInfoDecoder dec;
    dec.Initialize(nullptr, 4);  // a length without data
    // A length given with a null pointer is not kept.
    EXPECT_EQ(0u, dec.GetLength());
    uint32_t ul = 7;
    EXPECT_EQ(0u, dec.ReadUINT32(ul));
    // The refused read still clears its output.
    EXPECT_EQ(0u, ul);
    // With no bytes at all, fewer than four remain, so the decoder is at the end of its data.
    EXPECT_EQ(1u, dec.IsEndOfData());

    dec.Initialize(const_cast<unsigned char*>(data), 4);
    // Initialize with no arguments detaches the decoder from its data.
    dec.Initialize();
    EXPECT_EQ(nullptr, dec.GetBuffer());
    EXPECT_EQ(0u, dec.ReadUINT32(ul));
}

TEST(Decoder, EndOfDataSeekAndSkip) {
    const unsigned char data[7] = {};
    CQVInfoDecoder dec;
    dec.Initialize(const_cast<unsigned char*>(data), 7);
    dec.Seek(3);
    // IsEndOfData turns true once fewer than four bytes remain: offset 3 of 7 leaves 4 bytes, and
    // offset 4 leaves 3.
    EXPECT_EQ(0u, dec.IsEndOfData());
    dec.Seek(4);
    EXPECT_EQ(1u, dec.IsEndOfData());

    dec.Seek(7);
    EXPECT_EQ(7u, dec.GetOffset());
    // A seek past the end leaves the offset at 7.
    dec.Seek(8);
    EXPECT_EQ(7u, dec.GetOffset());
    dec.Seek(2);
    dec.SkipForward(3);
    EXPECT_EQ(5u, dec.GetOffset());
    // A skip past the end stops at the length: 5 + 3 would be 8, and a skip of UINT32_MAX does not
    // wrap.
    dec.SkipForward(3);
    EXPECT_EQ(7u, dec.GetOffset());
    dec.Seek(2);
    dec.SkipForward(UINT32_MAX);
    EXPECT_EQ(7u, dec.GetOffset());

    // A buffer of 3 bytes is at its end from the start; a buffer of 4 is not.
    dec.Initialize(const_cast<unsigned char*>(data), 3);
    EXPECT_EQ(1u, dec.IsEndOfData());
    dec.Initialize(const_cast<unsigned char*>(data), 4);
    EXPECT_EQ(0u, dec.IsEndOfData());
}

// ---------------------------------------------------------------------------
// Hex

TEST(HexText, ConvertsBothWays) {
    const unsigned char in[] = {0x00, 0xAB, 0x7F};
    std::unique_ptr<char[]> text(new char[2 * 3 + 1]);
    // DumpToHex writes two uppercase digits per byte and a terminator, so text needs 2 * count + 1
    // characters.
    CQVInfoEncoder::DumpToHex(text.get(), in, 3);
    EXPECT_STREQ("00AB7F", text.get());
    EXPECT_EQ('0', CQVInfoEncoder::ToHexNibble(16));

    struct Case {
        const char* text;
        Bytes bytes;
    };
    // Hex digits of either case are read and any other character counts as 0, so "G1" gives 0x01;
    // an unpaired last digit fills the high nibble, so "ABC" gives 0xAB, 0xC0.
    const Case cases[] = {
        {"00ab7f", {0x00, 0xAB, 0x7F}},
        {"00AB7F", {0x00, 0xAB, 0x7F}},
        {"G1", {0x01}},   // not a hex digit: 0
        {"ABC", {0xAB, 0xC0}},  // unpaired last character
        {"", {}},
    };
    for (const Case& c : cases) {
        const uint32_t count = static_cast<uint32_t>(strlen(c.text));
        // Exact-size heap buffers, so a read or write past them is caught by ASan.
        std::unique_ptr<char[]> src(new char[count]);
        memcpy(src.get(), c.text, count);
        std::unique_ptr<unsigned char[]> out(new unsigned char[(count + 1) / 2 + 1]);
        // The return value is the number of bytes written, (count + 1) / 2.
        ASSERT_EQ(c.bytes.size(), CQVInfoDecoder::SetFromHex(src.get(), out.get(), count)) << c.text;
        EXPECT_EQ(c.bytes, Bytes(out.get(), out.get() + c.bytes.size())) << c.text;
    }
}

TEST(HexText, EncodesObjectsInPlace) {
    CQVInfoEncoder enc;
    Record nothing;
    nothing.writeNothing = true;
    // An object that writes nothing gives 0 and leaves no buffer behind.
    EXPECT_EQ(0, enc.HexEncodeObj(nothing));
    EXPECT_EQ(nullptr, enc.GetBuffer());
    EXPECT_EQ(0, enc.Hex());  // nothing written

    enc.WriteBuffer("\x01\x02\xFE", 3);
    enc.WriteUINT16(0xA0B0);
    // Hex turns the five bytes into ten digits in place: the length becomes the text length and
    // the offset stays at the byte count.
    ASSERT_EQ(1, enc.Hex());
    EXPECT_EQ(10u, enc.GetLength());
    EXPECT_EQ("0102FEA0B0", Text(enc));
    EXPECT_EQ(5u, enc.GetOffset());
    // Once the bytes are converted, neither Hex nor Vododev converts again.
    EXPECT_EQ(0, enc.Hex());
    EXPECT_EQ(0, enc.Vododev());
    enc.Initialize();
    EXPECT_EQ(nullptr, enc.GetBuffer());

    Record failing = Record::Sample();
    failing.writeResult = LXR_FAIL;
    EXPECT_EQ(0, enc.HexEncodeObj(&failing));
    EXPECT_EQ(enc.GetOffset(), enc.GetLength());  // no text form
}

TEST(HexText, DecodesObjectsFromText) {
    Record in = Record::Sample();
    CQVInfoEncoder enc;
    ASSERT_EQ(1, enc.HexEncodeObj(&in));
    const std::string text = Text(enc);

    CQVInfoDecoder dec;
    Record out;
    // The text is read up to its terminator and decoded into a work array, and the decoder is
    // detached from that array afterwards.
    ASSERT_EQ(1, dec.HexDecodeObj(text.c_str(), out));
    EXPECT_TRUE(out == in);
    EXPECT_EQ(nullptr, dec.GetBuffer());  // detached from the freed work array

    Record again;
    EXPECT_EQ(1, dec.HexDecodeObj(text.c_str(), static_cast<uint32_t>(text.size()), &again));
    // Text cut short by one or two digits must fail.
    EXPECT_EQ(0, dec.HexDecodeObj(text.c_str(), static_cast<uint32_t>(text.size()) - 1, again));
    EXPECT_EQ(0, dec.HexDecodeObj(text.c_str(), static_cast<uint32_t>(text.size()) - 2, again));
    EXPECT_EQ(0, dec.HexDecodeObj(nullptr, again));
    // Null and empty text both fail.
    EXPECT_EQ(0, dec.HexDecodeObj("", &again));
}

// ---------------------------------------------------------------------------
// Vododev

TEST(VododevText, AlphabetAndReverseMapAreInverse) {
    // The alphabet has 41 characters; each must be alphanumeric and unique, and the two maps must
    // invert each other digit by digit.
    const std::string alphabet(CQVInfoEncoder::zVododevChars, 41);
    for (int digit = 0; digit < 41; digit++) {
        const char ch = alphabet[digit];
        EXPECT_TRUE(isalnum(static_cast<unsigned char>(ch))) << digit;  // safe in shells and URLs
        EXPECT_EQ(alphabet.find(ch), static_cast<size_t>(digit)) << "repeated " << ch;
        EXPECT_EQ(ch, CQVInfoEncoder::MapToVododev(static_cast<uint8_t>(digit)));
        EXPECT_EQ(digit, CQVInfoDecoder::MapFromVododev(ch));
    }
    // Characters outside the alphabet map to 0 in the reverse table, the same value as the
    // alphabet's first character.
    for (int byte = 0; byte < 256; byte++) {
        if (alphabet.find(static_cast<char>(byte)) == std::string::npos) {
            EXPECT_EQ(0, CQVInfoDecoder::zDeVododevMap[byte]) << byte;
        }
    }
}

TEST(VododevText, DigitsOfAWordLeastSignificantFirst) {
    struct Case {
        unsigned char bytes[4];
        int digits[6];
    };
    // The four bytes as stored in memory are read most significant first and written as six
    // base-41 digits, least significant first; 41^6 exceeds 2^32, so six digits always suffice.
    // 0x29 is 41, which gives digits 0 then 1, and 0xFFFFFFFF is 37*41^5 + 2*41^4 + 38*41^3 +
    // 10*41^2 + 12*41 + 36.
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x29}, {0, 1, 0, 0, 0, 0}},
        {{0xFF, 0xFF, 0xFF, 0xFF}, {36, 12, 10, 38, 2, 37}},
        {{0x00, 0x00, 0x00, 0x00}, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        uint32_t word;
        memcpy(&word, c.bytes, 4);
        char text[6];
        CQVInfoEncoder::ToVododev(word, text);
        std::string expected;
        for (int d : c.digits)
            expected += CQVInfoEncoder::zVododevChars[d];
        EXPECT_EQ(expected, std::string(text, 6));
        const uint32_t back = CQVInfoDecoder::FromVododev(text);
        EXPECT_EQ(0, memcmp(&back, c.bytes, 4));
    }
}

TEST(VododevText, DumpAndSetRoundTrip) {
    const unsigned char in[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    // Eight bytes are two groups of four, each written as six characters, plus the terminator.
    std::unique_ptr<char[]> text(new char[6 * 8 / 4 + 1]);
    CQVInfoEncoder::DumpToVododev(text.get(), in, 8);
    EXPECT_EQ(12u, strlen(text.get()));

    // A short last group is padded; the output holds 6 * ceil(count / 4) + 1.
    std::unique_ptr<char[]> shortText(new char[6 * 2 + 1]);
    CQVInfoEncoder::DumpToVododev(shortText.get(), in, 5);
    const unsigned char padded[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0, 0, 0};
    std::unique_ptr<char[]> paddedText(new char[6 * 2 + 1]);
    CQVInfoEncoder::DumpToVododev(paddedText.get(), padded, 8);
    EXPECT_STREQ(paddedText.get(), shortText.get());

    // Only whole groups of six are read; the output holds 4 * (count / 6).
    std::unique_ptr<unsigned char[]> out(new unsigned char[8]);
    EXPECT_EQ(8u, CQVInfoDecoder::SetFromVododev(text.get(), out.get(), 12));
    EXPECT_EQ(0, memcmp(in, out.get(), 8));
    // Eleven characters hold one whole group, and five hold none.
    EXPECT_EQ(4u, CQVInfoDecoder::SetFromVododev(text.get(), out.get(), 11));
    EXPECT_EQ(0u, CQVInfoDecoder::SetFromVododev(text.get(), out.get(), 5));
}

TEST(VododevText, EncoderPadsToWholeGroups) {
    CQVInfoEncoder enc;
    enc.WriteBuffer("abcde", 5);
    // Five bytes are padded to two groups, so the offset becomes 8 padded bytes and the text 12
    // characters followed by a terminator.
    ASSERT_EQ(1, enc.Vododev());
    EXPECT_EQ(8u, enc.GetOffset());
    EXPECT_EQ(12u, enc.GetLength());
    EXPECT_EQ(12u, Text(enc).size());
    EXPECT_EQ(0, enc.GetBuffer()[12]);
    EXPECT_EQ(0, enc.Vododev());

    CQVInfoEncoder four;
    four.WriteUINT32(0x29);
    // WriteUINT32 stores 0x29 big-endian, which the group reads as 41: digits 0 then 1, then four
    // zeros.
    ASSERT_EQ(1, four.Vododev());
    EXPECT_EQ(4u, four.GetOffset());
    EXPECT_EQ(std::string(1, CQVInfoEncoder::zVododevChars[0]) + CQVInfoEncoder::zVododevChars[1] +
                  std::string(4, CQVInfoEncoder::zVododevChars[0]),
              Text(four));
}

TEST(VododevText, DecodesObjectsFromText) {
    Record in = Record::Sample();  // 321 bytes: three bytes of padding
    CQVInfoEncoder enc;
    ASSERT_EQ(1, enc.VododevEncodeObj(in));
    const std::string text = Text(enc);
    // Only whole groups are written: 324 padded bytes give 81 groups of six characters.
    ASSERT_EQ(0u, text.size() % 6);

    CQVInfoDecoder dec;
    Record out;
    // The three padding bytes are fewer than four, so Record's end-of-data check still passes.
    ASSERT_EQ(1, dec.VododevDecodeObj(text.c_str(), &out));
    EXPECT_TRUE(out == in);
    EXPECT_EQ(nullptr, dec.GetBuffer());

    // Seven characters hold only one group, and dropping the last group cuts the record; both
    // fail.
    EXPECT_EQ(0, dec.VododevDecodeObj(text.c_str(), 7, out));
    EXPECT_EQ(0, dec.VododevDecodeObj(text.c_str(), static_cast<uint32_t>(text.size()) - 6, out));
    EXPECT_EQ(0, dec.VododevDecodeObj(nullptr, &out));
    EXPECT_EQ(0, dec.VododevDecodeObj("", out));

    Record nothing;
    nothing.writeNothing = true;
    EXPECT_EQ(0, enc.VododevEncodeObj(&nothing));
    EXPECT_EQ(nullptr, enc.GetBuffer());
}

// ---------------------------------------------------------------------------
// Base64

TEST(Base64Text, Rfc4648VectorsBothWays) {
    struct Case {
        const char* plain;
        const char* encoded;
    };
    // Standard Base64 test vectors; a count of 0 makes both directions read their input up to its
    // terminator.
    const Case cases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
                          {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        const size_t n = strlen(c.plain);
        // Exactly the documented sizes, so a write past them is caught by ASan.
        std::unique_ptr<char[]> text(new char[4 * ((n + 2) / 3) + 1]);
        CQVInfoEncoder::DumpToMIMEBase64(text.get(), c.plain, 0);
        EXPECT_STREQ(c.encoded, text.get());

        const size_t m = strlen(c.encoded);
        std::unique_ptr<unsigned char[]> out(new unsigned char[3 * ((m + 3) / 4) + 1]);
        EXPECT_EQ(n, CQVInfoDecoder::SetFromMIMEBase64(c.encoded, out.get(), 0)) << c.encoded;
        // The decoded bytes are followed by a zero, so they read as a C string.
        EXPECT_STREQ(c.plain, reinterpret_cast<char*>(out.get()));
    }
}

TEST(Base64Text, DecodesShortGroupsAndStrayCharacters) {
    struct Case {
        const char* text;
        Bytes bytes;
    };
    // Decoding stops at the first "=". "Z" is 25, or 011001, which shifted into a byte is 0x64; in
    // "Zm\n9" the values 25, 38, 0 and 61 give 0x66, 0x60 and 0x3D.
    const Case cases[] = {
        {"Zg", {'f'}},                 // no padding
        {"Z", {0x64}},                 // one character: its six bits, low bits zero
        {"Zm8=Zm9v", {'f', 'o'}},      // nothing after the first "="
        {"Zm\n9", {0x66, 0x60, 0x3D}},  // a line break counts as the value 0
        {"////", {0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        const size_t m = strlen(c.text);
        std::unique_ptr<unsigned char[]> out(new unsigned char[3 * ((m + 3) / 4) + 1]);
        ASSERT_EQ(c.bytes.size(), CQVInfoDecoder::SetFromMIMEBase64(c.text, out.get(), 0)) << c.text;
        EXPECT_EQ(c.bytes, Bytes(out.get(), out.get() + c.bytes.size())) << c.text;
        EXPECT_EQ(0, out[c.bytes.size()]) << c.text;
    }
    EXPECT_EQ(0, CQVInfoDecoder::MapFromMIMEBase64('='));
    EXPECT_EQ(63, CQVInfoDecoder::MapFromMIMEBase64('/'));
}

// ---------------------------------------------------------------------------
// Factories and QueryInterface

template <class T>
void CheckFactoriesAndInterfaces(const _GUID& ownIid, const _GUID& otherIid) {
    T* obj = nullptr;
    ASSERT_EQ(LXR_OK, T::CreateObject(&obj));
    ASSERT_NE(nullptr, obj);
    void* face = nullptr;
    ASSERT_EQ(LXR_OK, obj->QueryInterface(ownIid, &face));
    void* unk = nullptr;
    ASSERT_EQ(LXR_OK, obj->QueryInterface(IID_IUnknown, &unk));
    EXPECT_NE(face, unk);  // the CUnknownIMP part
    EXPECT_EQ(static_cast<CUnknownIMP*>(obj), unk);
    // other starts non-null so that the test can see a refused QueryInterface clear it.
    void* other = &other;
    EXPECT_EQ(LXR_NO_INTERFACE, obj->QueryInterface(otherIid, &other));
    EXPECT_EQ(nullptr, other);
    // After CreateObject and the two successful QueryInterface calls, two releases bring the count
    // to zero and destroy the object.
    EXPECT_EQ(1u, obj->Release());
    EXPECT_EQ(0u, obj->Release());  // destroyed; ASan reports a leak otherwise

    // The overload without arguments returns a bare object, which is freed with delete.
    T* plain = T::CreateObject();
    ASSERT_NE(nullptr, plain);
    delete plain;

    EXPECT_EQ(LXR_NULL_POINTER, T::CreateInstance(nullptr));
    IUnknown* identity = nullptr;
    // CreateInstance hands back the IUnknown with one reference, as AddRef returning 2 shows.
    ASSERT_EQ(LXR_OK, T::CreateInstance(&identity));
    ASSERT_NE(nullptr, identity);
    EXPECT_EQ(2u, identity->AddRef());
    EXPECT_EQ(1u, identity->Release());
    EXPECT_EQ(0u, identity->Release());
}

// Counts the references an aggregated stream hands to its outer object.
class Outer : public IUnknown {
public:
    // Counts AddRef and Release without ever deleting, because Outer lives on the stack; its
    // QueryInterface refuses every interface.
    uint32_t refs = 0;
    LXRESULT QueryInterface(const _GUID&, void** ppv) override {
        *ppv = nullptr;
        return LXR_NO_INTERFACE;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
};

TEST(Factories, AggregatedStreamCountsTheOuterObject) {
    Outer outer;
    IUnknown* inner = nullptr;
    ASSERT_EQ(LXR_OK, CQVInfoDecoder::CreateInstance(&outer, &inner));
    void* face = nullptr;
    // Getting the stream interface from the inner object counts a reference against the outer
    // object, which goes to 1.
    ASSERT_EQ(LXR_OK, inner->QueryInterface(IID_IQVObjInStream, &face));
    EXPECT_EQ(1u, outer.refs);
    IQVObjInStream* stream = static_cast<IQVObjInStream*>(face);
    stream->AddRef();
    EXPECT_EQ(2u, outer.refs);
    void* other = nullptr;
    EXPECT_EQ(LXR_NO_INTERFACE, stream->QueryInterface(IID_IQVObjInStream, &other));  // asks the outer object
    stream->Release();
    stream->Release();
    EXPECT_EQ(0u, outer.refs);
    EXPECT_EQ(0u, inner->Release());  // destroys the stream; ASan reports a leak otherwise
}

TEST(Factories, EncoderAnswersItsInterfaces) {
    CheckFactoriesAndInterfaces<CQVInfoEncoder>(IID_IQVObjOutStream, IID_IQVObjInStream);
}

TEST(Factories, DecoderAnswersItsInterfaces) {
    CheckFactoriesAndInterfaces<CQVInfoDecoder>(IID_IQVObjInStream, IID_IQVObjOutStream);
}

}  // namespace
