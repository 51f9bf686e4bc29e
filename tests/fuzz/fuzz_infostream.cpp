// The binary info stream and its text forms, checked against a plain model.
//
// Input: a count byte n, then n operation bytes, then the stream bytes.
// Each operation byte drives one decoder primitive over the stream (low
// four bits: which; high four bits: a small argument); the model says what
// each must return, where the read offset must end up and what a read
// must deliver, and every value read must encode back to the bytes it was
// read from. The stream bytes then go through every text form: decoded
// as hex and Vododev text (counted and terminated forms, and the static
// routines, whose output buffers are allocated at exactly the documented
// size), encoded and decoded back, and through base64 both ways.
#include <string.h>

#include <string>
#include <vector>

#include "serial/qvinfcod.h"
#include "tests/fuzz/fuzzentry.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An object whose fields are all remaining bytes of the stream.
class RawObj final : public IQVStreamableObj {
public:
    // Offers no other interface: out is cleared and LXR_NO_INTERFACE returned.
    LXRESULT QueryInterface(const _GUID&, void** out) override {
        *out = nullptr;
        return LXR_NO_INTERFACE;
    }
    // RawObj lives on the stack, so the counts are fixed values and Release never deletes it.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    // Writes every held byte as one buffer; an empty object writes nothing and succeeds, and a
    // short write count becomes LXR_FAIL.
    LXRESULT WriteObjToBits(IQVObjOutStream* stream) override {
        if (m_Bytes.empty()) return LXR_OK;
        return stream->WriteBuffer(reinterpret_cast<const char*>(m_Bytes.data()), uint32_t(m_Bytes.size())) ==
                       m_Bytes.size()
                   ? LXR_OK
                   : LXR_FAIL;
    }
    // Takes every byte from the current offset to the end, so afterwards the decoder sits at its
    // length and the caller expects Left() bytes.
    LXRESULT ReadObjFromBits(IQVObjInStream* stream) override {
        const uint32_t left = stream->GetLength() - stream->GetOffset();
        // The 0xAA fill makes any byte that ReadBuffer fails to deliver differ from the stream in
        // the later comparisons.
        m_Bytes.assign(left, 0xAA);
        if (left == 0) return LXR_OK;
        return stream->ReadBuffer(reinterpret_cast<char*>(m_Bytes.data()), left) == left ? LXR_OK : LXR_FAIL;
    }

    // The object's whole content, compared byte for byte against the stream and against the hex
    // and Vododev results.
    Bytes m_Bytes;
};

// Apply selects by the whole operation byte modulo OP_COUNT (15), while the argument is its high
// four bits; for example 0x23 is 35, giving 5 (OP_LARGE_STRING) with argument 2.
enum Op {
    OP_UCHAR,
    OP_UINT16,
    OP_UINT32,
    OP_STRING,
    OP_CSTRING,
    OP_LARGE_STRING,
    OP_LARGE_CSTRING,
    OP_BUFFER,
    OP_SEEK,
    OP_SEEK_BEYOND,
    OP_SKIP,
    OP_END_OF_DATA,
    OP_OBJECT,
    OP_DETACH,
    OP_ATTACH,
    OP_COUNT
};

// Reads n bytes most significant first: bytes 01 02 with n 2 give 0x0102. n must be at most 4 for
// the value to fit.
uint32_t BigEndian(const uint8_t* p, int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = value << 8 | p[i];
    return value;
}

// The bytes the encoder writes for a primitive must be the bytes read.
void CheckEncodes(uint32_t written, CQVInfoEncoder& encoder, const uint8_t* expected, uint32_t count) {
    // written is the Write call's return; both it and the encoder's length must equal the
    // primitive's size.
    FUZZ_CHECK(written == count && encoder.GetLength() == count);
    FUZZ_CHECK(memcmp(encoder.GetBuffer(), expected, count) == 0);
}

class Model {
public:
    // Attaches at once, so the first operation reads from offset 0.
    Model(const uint8_t* data, uint32_t length) : m_pData(data), m_ulLength(length) { Attach(); }

    // Each case moves the model's offset and attached length as the decoder should; the shared
    // check at the end then compares both after every operation, including failed reads.
    void Apply(uint8_t op) {
        const uint32_t arg = op >> 4;
        switch (op % OP_COUNT) {
        case OP_UCHAR: Integer(1); break;
        case OP_UINT16: Integer(2); break;
        case OP_UINT32: Integer(4); break;
        case OP_STRING: String(1, false); break;
        case OP_CSTRING: String(1, true); break;
        case OP_LARGE_STRING: String(2, false); break;
        case OP_LARGE_CSTRING: String(2, true); break;
        case OP_BUFFER: Buffer(arg * 3); break;
        case OP_SEEK: Seek(arg * 5); break;
        case OP_SEEK_BEYOND: Seek(m_ulAttached + 1 + arg); break;
        // Argument 15 asks for a skip of 0xFFFFFFFF, which must stop at the end rather than wrap;
        // other arguments skip 0 to 98 bytes.
        case OP_SKIP: Skip(arg == 15 ? 0xFFFFFFFFu : arg * 7); break;
        // Fewer than four unread bytes counts as end of data, so a stream with 3 bytes left must
        // report 1 and one with 4 left must report 0.
        case OP_END_OF_DATA: FUZZ_CHECK(m_Decoder.IsEndOfData() == (Left() < 4 ? 1u : 0u)); break;
        case OP_OBJECT: Object(); break;
        case OP_DETACH:
            // With no arguments Initialize detaches the stream; the decoder must then report
            // length and offset 0.
            m_Decoder.Initialize();
            m_ulAttached = 0;
            m_ulOffset = 0;
            break;
        case OP_ATTACH: Attach(); break;
        }
        FUZZ_CHECK(m_Decoder.GetOffset() == m_ulOffset && m_Decoder.GetLength() == m_ulAttached);
    }

private:
    // Never underflows: every operation keeps m_ulOffset at or below m_ulAttached.
    uint32_t Left() const { return m_ulAttached - m_ulOffset; }
    const uint8_t* Here() const { return m_pData + m_ulOffset; }

    void Attach() {
        m_Decoder.Initialize(const_cast<uint8_t*>(m_pData), m_ulLength);
        // A null data pointer attaches nothing, so the expected length is 0 whatever m_ulLength
        // holds.
        m_ulAttached = m_pData ? m_ulLength : 0;
        m_ulOffset = 0;
    }

    // A short read must return 0 and zero the target over the 0xEE and 0xDEADBEEF sentinels; a
    // full read returns n and the big-endian value, which must encode back, so bytes 12 34 read as
    // UINT16 give 0x1234 and write 12 34.
    void Integer(int n) {
        const bool fits = Left() >= uint32_t(n);
        uint32_t value = 0xDEADBEEF;
        uint32_t got = 0;
        CQVInfoEncoder encoder;
        uint32_t written = 0;
        if (n == 1) {
            uint8_t v = 0xEE;
            got = m_Decoder.ReadUCHAR(v);
            value = v;
            written = encoder.WriteUCHAR(v);
        } else if (n == 2) {
            uint16_t v = 0xEEEE;
            got = m_Decoder.ReadUINT16(v);
            value = v;
            written = encoder.WriteUINT16(v);
        } else {
            got = m_Decoder.ReadUINT32(value);
            written = encoder.WriteUINT32(value);
        }
        // A failed read leaves the offset unchanged, which Apply's shared check confirms against
        // the decoder.
        if (!fits) {
            FUZZ_CHECK(got == 0 && value == 0);
            return;
        }
        FUZZ_CHECK(got == uint32_t(n) && value == BigEndian(Here(), n));
        CheckEncodes(written, encoder, Here(), uint32_t(n));
        m_ulOffset += uint32_t(n);
    }

    // A prefix of lengthBytes bytes (1 or 2) gives the text length; the read fits only when prefix
    // and whole text remain. With 5 bytes left and prefix 03, 5 - 1 >= 3 fits and the read covers
    // 4 bytes.
    void String(int lengthBytes, bool allocated) {
        // Without room for the prefix the length is taken as 0 and fits is false.
        const uint32_t length = Left() >= uint32_t(lengthBytes) ? BigEndian(Here(), lengthBytes) : 0;
        const bool fits = Left() >= uint32_t(lengthBytes) && Left() - uint32_t(lengthBytes) >= length;
        std::string text = "x";
        uint32_t got = 0;
        if (allocated) {
            // A non-null dummy, so a failing read must visibly set psz to null.
            char* psz = reinterpret_cast<char*>(1);
            got = lengthBytes == 1 ? m_Decoder.ReadAndAllocCString(psz) : m_Decoder.ReadAndAllocLargeCString(psz);
            FUZZ_CHECK(fits == (psz != nullptr));
            if (psz) {
                // The allocated copy ends with a NUL right after exactly length bytes.
                FUZZ_CHECK(psz[length] == '\0');
                text.assign(psz, length);
                delete[] psz;
            }
        } else {
            CLXString str("x");
            got = lengthBytes == 1 ? m_Decoder.ReadString(str) : m_Decoder.ReadLargeString(str);
            // A failed read must leave the string empty, replacing the initial text.
            FUZZ_CHECK(fits || str.GetLength() == 0);
            text.assign(static_cast<const char*>(str), size_t(str.GetLength()));
            // The CLXString text may be shorter than length, so only an upper bound is checked;
            // the comparison below covers just the bytes it holds.
            if (fits) FUZZ_CHECK(text.size() <= length);
        }
        if (!fits) {
            FUZZ_CHECK(got == 0);
            return;
        }
        const uint32_t total = uint32_t(lengthBytes) + length;
        FUZZ_CHECK(got == total);
        FUZZ_CHECK(memcmp(text.data(), Here() + lengthBytes, text.size()) == 0);
        if (allocated) FUZZ_CHECK(text.size() == length);
        // Text without NUL bytes encodes back to what was read.
        if (text.size() == length && memchr(text.data(), 0, text.size()) == nullptr) {
            // Only text read in full and free of NUL bytes can round-trip, since WriteString and
            // WriteLargeString take a C string.
            CQVInfoEncoder encoder;
            const uint32_t written =
                lengthBytes == 1 ? encoder.WriteString(text.c_str()) : encoder.WriteLargeString(text.c_str());
            CheckEncodes(written, encoder, Here(), total);
        }
        m_ulOffset += total;
    }

    // The area has one guard byte past count that must keep its 'z', catching a write beyond the
    // requested size.
    void Buffer(uint32_t count) {
        std::vector<char> area(count + 1, 'z');
        const uint32_t got = m_Decoder.ReadBuffer(area.data(), count);
        FUZZ_CHECK(area[count] == 'z');
        if (count == 0) {
            FUZZ_CHECK(got == 0);
            return;
        }
        // A short buffer read returns 0 and zero-fills the whole area rather than copying a
        // partial prefix.
        if (Left() < count) {
            FUZZ_CHECK(got == 0);
            for (uint32_t i = 0; i < count; ++i) FUZZ_CHECK(area[i] == 0);
            return;
        }
        FUZZ_CHECK(got == count && memcmp(area.data(), Here(), count) == 0);
        m_ulOffset += count;
    }

    // A seek past the attached length must leave the decoder's offset unchanged; seeking to
    // exactly the length is accepted and leaves nothing to read.
    void Seek(uint32_t offset) {
        m_Decoder.Seek(offset);
        if (offset <= m_ulAttached) m_ulOffset = offset;
    }

    void Skip(uint32_t count) {
        m_Decoder.SkipForward(count);
        // Skipping as far as or beyond what is left lands exactly at the end: with 10 bytes left,
        // 7 moves 7 and 0xFFFFFFFF moves 10.
        m_ulOffset = count < Left() ? m_ulOffset + count : m_ulAttached;
    }

    // ReadObj hands the decoder to RawObj, which takes everything left, so got and the object's
    // size both equal Left() and the offset ends at the length.
    void Object() {
        RawObj obj;
        const uint32_t got = m_Decoder.ReadObj(&obj);
        FUZZ_CHECK(got == Left() && obj.m_Bytes.size() == Left());
        // The memcmp is skipped for an empty object.
        FUZZ_CHECK(obj.m_Bytes.empty() || memcmp(obj.m_Bytes.data(), Here(), Left()) == 0);
        m_ulOffset = m_ulAttached;
    }

    CQVInfoDecoder m_Decoder;
    // Points into the fuzzer's input, which outlives the model.
    const uint8_t* m_pData;
    uint32_t m_ulLength;
    uint32_t m_ulAttached = 0;  // the length the decoder should report
    uint32_t m_ulOffset = 0;
};

// Any character outside the hex digits counts as 0.
int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

Bytes HexModel(const uint8_t* text, uint32_t count) {
    Bytes out;
    for (uint32_t i = 0; i < count; i += 2)
        out.push_back(uint8_t(HexValue(text[i]) << 4 | (i + 1 < count ? HexValue(text[i + 1]) : 0)));
    return out;
}

int VododevValue(uint8_t c) {
    // NUL and characters not among the 41 table entries count as 0.
    const char* at = c ? static_cast<const char*>(memchr(CQVInfoEncoder::zVododevChars, c, 41)) : nullptr;
    return at ? int(at - CQVInfoEncoder::zVododevChars) : 0;
}

// Six digits, least significant first, make one big-endian word.
Bytes VododevModel(const uint8_t* text, uint32_t count) {
    Bytes out;
    // A trailing group of fewer than six characters is dropped. 41^6 exceeds 2^32, so large digits
    // wrap word and the model keeps its low 32 bits.
    for (uint32_t i = 0; i + 6 <= count; i += 6) {
        uint32_t word = 0;
        for (int k = 5; k >= 0; --k) word = word * 41 + uint32_t(VododevValue(text[i + uint32_t(k)]));
        // The word goes out most significant byte first.
        for (int k = 3; k >= 0; --k) out.push_back(uint8_t(word >> (8 * k)));
    }
    return out;
}

void CheckTextDecoding(const uint8_t* data, uint32_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const std::string terminated(text, size);

    // The static routines, into buffers of exactly the documented size.
    Bytes hex((size + 1) / 2);
    // Buffers of exactly (size+1)/2 and size/6*4 bytes let the sanitizers catch any write past
    // them; 7 characters give 4 hex bytes and 4 Vododev bytes.
    FUZZ_CHECK(CQVInfoDecoder::SetFromHex(text, hex.data(), size) == hex.size());
    FUZZ_CHECK(hex == HexModel(data, size));
    Bytes vododev(size / 6 * 4);
    FUZZ_CHECK(CQVInfoDecoder::SetFromVododev(text, vododev.data(), size) == vododev.size());
    FUZZ_CHECK(vododev == VododevModel(data, size));

    // The object forms: counted over the raw bytes, terminated over the
    // bytes before the first NUL.
    RawObj obj;
    CQVInfoDecoder decoder;
    // The counted forms accept only a non-empty even length for hex and a non-empty multiple of
    // six for Vododev, returning 1 then and 0 otherwise.
    const bool hexForm = size > 0 && size % 2 == 0;
    FUZZ_CHECK(decoder.HexDecodeObj(text, size, &obj) == (hexForm ? 1 : 0));
    if (hexForm) FUZZ_CHECK(obj.m_Bytes == hex);
    // The decoder must not stay attached once HexDecodeObj returns.
    FUZZ_CHECK(decoder.GetLength() == 0);
    const bool vododevForm = size > 0 && size % 6 == 0;
    FUZZ_CHECK(decoder.VododevDecodeObj(text, size, &obj) == (vododevForm ? 1 : 0));
    if (vododevForm) FUZZ_CHECK(obj.m_Bytes == vododev);
    // The terminated forms see only the text before the first NUL, so their rule uses that length
    // instead of size.
    const uint32_t textLength = uint32_t(strlen(terminated.c_str()));
    FUZZ_CHECK(decoder.HexDecodeObj(terminated.c_str(), &obj) == (textLength > 0 && textLength % 2 == 0 ? 1 : 0));
    FUZZ_CHECK(decoder.VododevDecodeObj(terminated.c_str(), &obj) == (textLength > 0 && textLength % 6 == 0 ? 1 : 0));
}

void CheckTextEncoding(const uint8_t* data, uint32_t size) {
    RawObj obj;
    obj.m_Bytes.assign(data, data + size);
    RawObj back;
    CQVInfoEncoder encoder;
    CQVInfoDecoder decoder;

    // Succeeds only for a non-empty object, giving two characters per byte that must equal
    // DumpToHex's output, which also writes a NUL after them.
    FUZZ_CHECK(encoder.HexEncodeObj(&obj) == (size > 0 ? 1 : 0));
    if (size > 0) {
        FUZZ_CHECK(encoder.GetLength() == 2 * size);
        std::vector<char> dumped(2 * size + 1);
        CQVInfoEncoder::DumpToHex(dumped.data(), data, size);
        FUZZ_CHECK(memcmp(dumped.data(), encoder.GetBuffer(), 2 * size) == 0 && dumped[2 * size] == '\0');
        FUZZ_CHECK(decoder.HexDecodeObj(reinterpret_cast<const char*>(encoder.GetBuffer()), encoder.GetLength(), &back) == 1);
        FUZZ_CHECK(back.m_Bytes == obj.m_Bytes);
    }

    FUZZ_CHECK(encoder.VododevEncodeObj(&obj) == (size > 0 ? 1 : 0));
    if (size > 0) {
        // Vododev works in groups of four bytes to six characters: 5 bytes make 2 groups, 12
        // characters, and decode back as 8 bytes ending in three zero bytes.
        const uint32_t groups = (size + 3) / 4;
        FUZZ_CHECK(encoder.GetLength() == 6 * groups);
        std::vector<char> dumped(6 * groups + 1);
        CQVInfoEncoder::DumpToVododev(dumped.data(), data, size);
        FUZZ_CHECK(memcmp(dumped.data(), encoder.GetBuffer(), 6 * groups) == 0 && dumped[6 * groups] == '\0');
        FUZZ_CHECK(decoder.VododevDecodeObj(reinterpret_cast<const char*>(encoder.GetBuffer()), encoder.GetLength(), &back) == 1);
        Bytes padded = obj.m_Bytes;
        padded.resize(4 * groups, 0);
        FUZZ_CHECK(back.m_Bytes == padded);
    }

    // Base64 works on text: the bytes before the first NUL.
    const std::string text(reinterpret_cast<const char*>(data), size);
    // n counts bytes before the first NUL; all 4*((n+2)/3) encoded characters must be written
    // before the terminator.
    const size_t n = strlen(text.c_str());
    std::vector<char> encoded(4 * ((n + 2) / 3) + 1);
    CQVInfoEncoder::DumpToMIMEBase64(encoded.data(), text.c_str(), uint32_t(n));
    FUZZ_CHECK(strlen(encoded.data()) == encoded.size() - 1);
    // Decoding stops before the first '=' padding; m characters need at most 3*((m+3)/4) bytes,
    // and the extra byte must still be 0 after the decoded text.
    const size_t m = strcspn(encoded.data(), "=");
    Bytes decoded(3 * ((m + 3) / 4) + 1);
    const uint32_t got = CQVInfoDecoder::SetFromMIMEBase64(encoded.data(), decoded.data(), uint32_t(m));
    FUZZ_CHECK(got == n && decoded[got] == 0 && memcmp(decoded.data(), text.data(), n) == 0);

    // Any text decodes within its buffer.
    const size_t raw = strcspn(text.c_str(), "=");
    // Text that did not come from the encoder must also decode into fewer bytes than this buffer
    // holds.
    Bytes any(3 * ((raw + 3) / 4) + 1);
    FUZZ_CHECK(CQVInfoDecoder::SetFromMIMEBase64(text.c_str(), any.data(), uint32_t(raw)) < any.size());
}

}  // namespace

int FuzzInfoStream(const uint8_t* data, size_t size) {
    // Inputs above 0x100000 bytes are skipped.
    if (size == 0 || size > 0x100000) return 0;
    // At most 31 operations, fewer when the input is shorter: for 5 bytes with count byte 40, 40 %
    // 32 = 8 exceeds 4, so all 4 remaining bytes become operations and the stream is empty.
    const size_t opCount = data[0] % 32 < size - 1 ? data[0] % 32 : size - 1;
    const uint8_t* ops = data + 1;
    const uint8_t* stream = ops + opCount;
    const uint32_t length = uint32_t(size - 1 - opCount);

    Model model(stream, length);
    for (size_t i = 0; i < opCount; ++i) model.Apply(ops[i]);

    CheckTextDecoding(stream, length);
    CheckTextEncoding(stream, length);
    return 0;
}
