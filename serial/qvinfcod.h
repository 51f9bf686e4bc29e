// Binary info stream: objects that implement IQVStreamableObj write their
// fields through CQVInfoEncoder and read them back through CQVInfoDecoder.
// The primitives written back to back are the whole encoding; integers are
// big-endian, strings carry a length prefix and no terminator. The encoder can
// also turn its output into hex or Vododev text, and the decoder can decode an
// object straight from such text. Base64 conversion is offered as static
// routines only.
#ifndef LX_SERIAL_QVINFCOD_H
#define LX_SERIAL_QVINFCOD_H

#include <stdint.h>

#include "com/interfaces.h"
#include "com/lxresult.h"
#include "com/unknownimp.h"
#include "foundation/lxstring.h"

// Growable byte storage. The capacity is always a multiple of the grow size
// and strictly greater than the last position asked for. Results 1 and 0
// mean success and failure.
class CQVSimpleBuffer {
public:
    enum { DEFAULT_GROW_SIZE = 1024 };

    CQVSimpleBuffer();
    CQVSimpleBuffer(uint32_t ulInitialSize, uint32_t ulGrowSize);
    ~CQVSimpleBuffer();
    CQVSimpleBuffer(const CQVSimpleBuffer&) = delete;
    CQVSimpleBuffer& operator=(const CQVSimpleBuffer&) = delete;

    int IsValidOffset(uint32_t ulPos) const;
    int EnsureValidOffset(uint32_t ulPos);
    // Makes bytes [position, position + count) valid; a count of 0 needs
    // nothing, a range past 32 bits fails.
    int EnsureValidRange(uint32_t ulPos, uint32_t ulCount);
    int SafeMemCopy(uint32_t ulPos, const void* pSource, uint32_t ulCount);
    // n = 0 frees the storage; otherwise RoundUpToGrowSize(n) bytes, the old
    // contents kept as far as they fit. On failure the old storage stays.
    int Resize(uint32_t ulSize);
    // (n / grow size + 1) * grow size; 0 when that does not fit in 32 bits.
    uint32_t RoundUpToGrowSize(uint32_t ulSize);
    void Free();

    unsigned char* GetData() const { return m_pData; }
    uint32_t GetCapacity() const { return m_ulCapacity; }
    uint32_t GetGrowSize() const { return m_ulGrowSize; }

private:
    uint32_t m_ulCapacity;
    unsigned char* m_pData;
    uint32_t m_ulGrowSize;
};

// Writes primitives into a growable buffer. A primitive whose bytes cannot be
// stored (storage could not grow, or a string longer than its length field
// can express: String and StringCat 255 bytes, LargeString 65535) writes
// nothing, keeps the write position and returns 0, so the output never holds
// a length that disagrees with the bytes after it.
class CQVInfoEncoder : public IQVObjOutStream, public CUnknownIMP {
public:
    enum { MAX_STRING_LEN = 255, MAX_LARGE_STRING_LEN = 65535 };

    CQVInfoEncoder();
    ~CQVInfoEncoder() override;
    CQVInfoEncoder(const CQVInfoEncoder&) = delete;
    CQVInfoEncoder& operator=(const CQVInfoEncoder&) = delete;

    // IUnknown, delegated to the CUnknownIMP part
    LXRESULT QueryInterface(const _GUID& iid, void** ppv) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    // IQVObjOutStream
    uint32_t Initialize() override;
    uint32_t WriteObj(IQVStreamableObj* pObj) override;
    uint32_t WriteObj(IQVStreamableObj& obj) override;
    uint32_t WriteUCHAR(uint8_t uc) override;
    uint32_t WriteUINT16(uint16_t us) override;
    uint32_t WriteUINT32(uint32_t ul) override;
    uint32_t WriteString(const char* psz) override;
    uint32_t WriteStringCat(const char* psz1, const char* psz2, const char* psz3) override;
    uint32_t WriteLargeString(const char* psz) override;
    // A null source writes count zero bytes.
    uint32_t WriteBuffer(const char* pBuf, uint32_t ulCount) override;
    // Patch bytes written earlier; the write position never moves. Returns 0
    // and writes nothing unless position + 2 (+ 4) lies below the capacity.
    uint32_t WriteUINT16At(uint32_t ulPos, uint16_t us) override;
    uint32_t WriteUINT32At(uint32_t ulPos, uint32_t ul) override;
    const unsigned char* GetBuffer() override;
    uint32_t GetLength() override;
    uint32_t GetOffset() override;

    // Initialize, then WriteObj.
    uint32_t EncodeObj(IQVStreamableObj* pObj);
    uint32_t EncodeObj(IQVStreamableObj& obj);

    // Turn the binary output into text in place; 1 when a text form was
    // made. Vododev first pads the binary output with zero bytes to a
    // multiple of four.
    int Hex();
    int Vododev();
    // Initialize, WriteObj, then Hex or Vododev; 0 also when the object's
    // write fails.
    int HexEncodeObj(IQVStreamableObj* pObj);
    int HexEncodeObj(IQVStreamableObj& obj);
    int VododevEncodeObj(IQVStreamableObj* pObj);
    int VododevEncodeObj(IQVStreamableObj& obj);

    // Text conversions into caller-supplied buffers.
    static char ToHexNibble(uint8_t uc);
    // pOut holds 2 * count + 1 characters.
    static void DumpToHex(char* pOut, const unsigned char* pIn, uint32_t ulCount);
    static char MapToVododev(uint8_t ucDigit);
    // ulWord holds four bytes in memory order; writes six characters.
    static void ToVododev(uint32_t ulWord, char* pOut);
    // pOut holds 6 * ceil(count / 4) + 1 characters; a short last group is
    // encoded as if padded with zero bytes.
    static void DumpToVododev(char* pOut, const unsigned char* pIn, uint32_t ulCount);
    static char MapToMIMEBase64(uint8_t uc);
    // pIn is read up to its terminator (ulCount is not used); pOut holds
    // 4 * ceil(n / 3) + 1 characters for n input bytes.
    static void DumpToMIMEBase64(char* pOut, const char* pIn, uint32_t ulCount);

    static CQVInfoEncoder* CreateObject();
    static LXRESULT CreateObject(CQVInfoEncoder** ppObj);
    static LXRESULT CreateInstance(IUnknown* pOuter, IUnknown** ppUnk);
    static LXRESULT CreateInstance(IUnknown** ppUnk);

    // The 41 Vododev digit characters, digits, upper-case letters and five
    // lower-case letters, all safe unquoted in shells and URLs.
    static const char zVododevChars[41];
    static const char zMIMEBase64Chars[64];

protected:
    LXRESULT _ActualQI(const _GUID& iid, void** ppv) override;

private:
    typedef void (*TextDumper)(char* pOut, const unsigned char* pIn, uint32_t ulCount);
    // Makes the text form, ulTextLength characters written by pfnDump from
    // the binary output; 0 when no storage can be had.
    int MakeText(uint32_t ulTextLength, TextDumper pfnDump);
    void FreeText();

    CQVSimpleBuffer m_Buffer;
    uint32_t m_ulWritePos;
    char* m_pszText;
    int32_t m_bOwnsText;
    uint32_t m_ulTextLength;
};

// Reads primitives from a byte block the caller owns and keeps alive while
// reading. A primitive that needs more bytes than remain (or a detached
// decoder) refuses: it returns 0, leaves the read offset where it was and
// leaves its target zero, empty or null. An object's read built on such a
// primitive then fails, so truncated or lying data is rejected.
class CQVInfoDecoder : public IQVObjInStream, public CUnknownIMP {
public:
    CQVInfoDecoder();
    ~CQVInfoDecoder() override;
    CQVInfoDecoder(const CQVInfoDecoder&) = delete;
    CQVInfoDecoder& operator=(const CQVInfoDecoder&) = delete;

    // IUnknown, delegated to the CUnknownIMP part
    LXRESULT QueryInterface(const _GUID& iid, void** ppv) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    // IQVObjInStream
    uint32_t Initialize() override;
    // A null data pointer attaches nothing (length 0), whatever the length.
    uint32_t Initialize(unsigned char* pData, uint32_t ulLength) override;
    uint32_t ReadObj(IQVStreamableObj* pObj) override;
    uint32_t ReadObj(IQVStreamableObj& obj) override;
    uint32_t ReadUCHAR(uint8_t& uc) override;
    uint32_t ReadUINT16(uint16_t& us) override;
    uint32_t ReadUINT32(uint32_t& ul) override;
    uint32_t ReadString(CLXString& str) override;
    // The array is allocated with new[] and freed by the caller with delete[].
    uint32_t ReadAndAllocCString(char*& psz) override;
    uint32_t ReadLargeString(CLXString& str) override;
    uint32_t ReadAndAllocLargeCString(char*& psz) override;
    // A refused read zero-fills the destination.
    uint32_t ReadBuffer(char* pDest, uint32_t ulCount) override;
    // 1 when fewer than four unread bytes remain.
    uint32_t IsEndOfData() override;
    // Offsets beyond the length are ignored.
    uint32_t Seek(uint32_t ulOffset) override;
    // Stops at the length.
    uint32_t SkipForward(uint32_t ulCount) override;
    uint32_t GetOffset() override;
    unsigned char* GetBuffer() override;
    uint32_t GetLength() override;

    // Attach the data and read the object; 1 when the object read succeeded
    // and consumed at least one byte. A null data pointer gives 0 and
    // changes nothing.
    int DecodeObj(const unsigned char* pData, uint32_t ulLength, IQVStreamableObj* pObj);
    int DecodeObj(const unsigned char* pData, uint32_t ulLength, IQVStreamableObj& obj);
    int DecodeObj(const char* pData, uint32_t ulLength, IQVStreamableObj* pObj);
    int DecodeObj(const char* pData, uint32_t ulLength, IQVStreamableObj& obj);

    // Decode an object from text made by the encoder's Hex or Vododev. The
    // forms without a count read the text to its terminator. A count the
    // encoder cannot produce (odd for hex, not a multiple of 6 for Vododev)
    // fails. The decoder is detached again when these return.
    int HexDecodeObj(const char* pszText, IQVStreamableObj* pObj);
    int HexDecodeObj(const char* pszText, uint32_t ulCount, IQVStreamableObj* pObj);
    int HexDecodeObj(const char* pszText, IQVStreamableObj& obj);
    int HexDecodeObj(const char* pszText, uint32_t ulCount, IQVStreamableObj& obj);
    int VododevDecodeObj(const char* pszText, IQVStreamableObj* pObj);
    int VododevDecodeObj(const char* pszText, uint32_t ulCount, IQVStreamableObj* pObj);
    int VododevDecodeObj(const char* pszText, IQVStreamableObj& obj);
    int VododevDecodeObj(const char* pszText, uint32_t ulCount, IQVStreamableObj& obj);

    // Text conversions into caller-supplied buffers; the counted routines
    // read exactly count characters.
    static uint8_t FromHexNibble(char ch);
    // pOut holds ceil(count / 2) bytes; an unpaired last character gives a
    // byte whose low nibble is 0. Returns the bytes written.
    static uint32_t SetFromHex(const char* pIn, unsigned char* pOut, uint32_t ulCount);
    static uint8_t MapFromVododev(char ch);
    // Reads six characters; returns four bytes as a word in memory order.
    static uint32_t FromVododev(const char* pIn);
    // pOut holds 4 * (count / 6) bytes; a short last group is ignored.
    static uint32_t SetFromVododev(const char* pIn, unsigned char* pOut, uint32_t ulCount);
    static uint8_t MapFromMIMEBase64(char ch);
    // pIn is read up to its terminator or its first "=" (ulCount is not
    // used); pOut holds 3 * ceil(m / 4) + 1 bytes for m input characters.
    // A NUL follows the bytes written; returns their number.
    static uint32_t SetFromMIMEBase64(const char* pIn, unsigned char* pOut, uint32_t ulCount);

    static CQVInfoDecoder* CreateObject();
    static LXRESULT CreateObject(CQVInfoDecoder** ppObj);
    static LXRESULT CreateInstance(IUnknown* pOuter, IUnknown** ppUnk);
    static LXRESULT CreateInstance(IUnknown** ppUnk);

    // Digit value of each Vododev character by byte value; 0 for bytes
    // outside the alphabet.
    static const uint8_t zDeVododevMap[256];

protected:
    LXRESULT _ActualQI(const _GUID& iid, void** ppv) override;

private:
    uint32_t Remaining() const { return m_ulLength - m_ulOffset; }
    uint32_t ReadLengthByte(uint32_t& ulLen);
    uint32_t ReadLengthWord(uint32_t& ulLen);
    // Finish a string read whose length field (ulLenBytes long, 0 when it was
    // refused) started at ulStart; a refusal moves the offset back there.
    uint32_t TakeString(uint32_t ulStart, uint32_t ulLenBytes, uint32_t ulLen, CLXString& str);
    uint32_t TakeCString(uint32_t ulStart, uint32_t ulLenBytes, uint32_t ulLen, char*& psz);
    typedef uint32_t (*TextReader)(const char* pIn, unsigned char* pOut, uint32_t ulCount);
    // Turns ulCount characters into ulBytes bytes with pfnRead in a work
    // array, decodes the object from them and detaches again.
    int DecodeText(const char* pszText, uint32_t ulCount, uint32_t ulBytes, TextReader pfnRead,
                   IQVStreamableObj* pObj);

    unsigned char* m_pData;
    uint32_t m_ulLength;
    uint32_t m_ulOffset;
};

#endif
