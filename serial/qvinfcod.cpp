/*
 * Holds three cooperating parts. CQVSimpleBuffer is a growable, zero-filled byte store.
 * CQVInfoEncoder writes streamable objects into that store as integers passed through
 * WToNet/DwToNet and as length-prefixed strings, advancing m_ulWritePos; it can then replace what
 * GetBuffer and GetLength report with a hex or base-41 text copy of those bytes. CQVInfoDecoder
 * walks a borrowed byte array with an offset, reading the same layout back with bounds checks; it
 * can first rebuild that array from hex or base-41 text. Initialize resets either side, and Hex or
 * Vododev must come after the writes they convert.
 */
#include "serial/qvinfcod.h"

#include <string.h>

#include <new>

#include "platform/netbyte.h"

// ---------------------------------------------------------------------------
// CQVSimpleBuffer

CQVSimpleBuffer::CQVSimpleBuffer()
    : m_ulCapacity(0), m_pData(nullptr), m_ulGrowSize(DEFAULT_GROW_SIZE) {}

// Resize(0) leaves the buffer empty; a failed allocation also leaves capacity 0, with nothing
// reported to the caller. A grow size of 0 is replaced later by RoundUpToGrowSize.
CQVSimpleBuffer::CQVSimpleBuffer(uint32_t ulInitialSize, uint32_t ulGrowSize)
    : m_ulCapacity(0), m_pData(nullptr), m_ulGrowSize(ulGrowSize) {
    Resize(ulInitialSize);
}

CQVSimpleBuffer::~CQVSimpleBuffer() { Free(); }

int CQVSimpleBuffer::IsValidOffset(uint32_t ulPos) const { return ulPos < m_ulCapacity ? 1 : 0; }

// Afterwards ulPos is an index below capacity, because RoundUpToGrowSize always returns more than
// its argument: with grow size 256, ulPos 300 gives capacity 512.
int CQVSimpleBuffer::EnsureValidOffset(uint32_t ulPos) {
    if (ulPos < m_ulCapacity)
        return 1;
    // Resize(0) would free the storage instead of providing position 0.
    return Resize(ulPos == 0 ? 1 : ulPos);
}

// The last byte of the range is ulPos + ulCount - 1, so only that offset must become valid; the
// first test refuses any range whose end would wrap past 32 bits. For example, ulPos 10 and
// ulCount 5 require offset 14.
int CQVSimpleBuffer::EnsureValidRange(uint32_t ulPos, uint32_t ulCount) {
    if (ulCount == 0)
        return 1;
    if (ulCount - 1 > UINT32_MAX - ulPos)
        return 0;
    return EnsureValidOffset(ulPos + ulCount - 1);
}

// Unlike EnsureValidRange, a zero count is reported as failure here.
int CQVSimpleBuffer::SafeMemCopy(uint32_t ulPos, const void* pSource, uint32_t ulCount) {
    if (ulCount == 0 || !EnsureValidRange(ulPos, ulCount))
        return 0;
    memcpy(m_pData + ulPos, pSource, ulCount);
    return 1;
}

// The buffer can shrink as well as grow; only the bytes that fit are copied. On allocation failure
// the old storage and capacity are left untouched.
int CQVSimpleBuffer::Resize(uint32_t ulSize) {
    if (ulSize == 0) {
        Free();
        return 1;
    }
    const uint32_t ulNewCapacity = RoundUpToGrowSize(ulSize);
    if (ulNewCapacity == 0)
        return 0;
    // Zeroed, so bytes never written still have a defined value.
    unsigned char* pNew = new (std::nothrow) unsigned char[ulNewCapacity]();
    if (pNew == nullptr)
        return 0;
    if (m_pData != nullptr)
        memcpy(pNew, m_pData, m_ulCapacity < ulNewCapacity ? m_ulCapacity : ulNewCapacity);
    delete[] m_pData;
    m_pData = pNew;
    m_ulCapacity = ulNewCapacity;
    return 1;
}

// Always adds one whole step, even for an exact multiple: with grow size 256, 300 becomes 512 and
// 512 becomes 768. It returns 0 when the result does not fit in 32 bits, which Resize treats as
// failure. A zero grow size is replaced by the default here, changing the member.
uint32_t CQVSimpleBuffer::RoundUpToGrowSize(uint32_t ulSize) {
    if (m_ulGrowSize == 0)
        m_ulGrowSize = DEFAULT_GROW_SIZE;
    const uint64_t ullRounded = (static_cast<uint64_t>(ulSize) / m_ulGrowSize + 1) * m_ulGrowSize;
    return ullRounded > UINT32_MAX ? 0 : static_cast<uint32_t>(ullRounded);
}

void CQVSimpleBuffer::Free() {
    delete[] m_pData;
    m_pData = nullptr;
    m_ulCapacity = 0;
}

// ---------------------------------------------------------------------------
// CQVInfoEncoder

const char CQVInfoEncoder::zVododevChars[41] = {
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D',
    'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R',
    'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e'};

// The 64-symbol alphabet indexed by a 6-bit value in MapToMIMEBase64.
const char CQVInfoEncoder::zMIMEBase64Chars[64] = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
    'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
    'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
    'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};

// No storage exists until the first write grows m_Buffer.
CQVInfoEncoder::CQVInfoEncoder()
    : m_Buffer(), m_ulWritePos(0), m_pszText(nullptr), m_bOwnsText(0), m_ulTextLength(0) {}

CQVInfoEncoder::~CQVInfoEncoder() { FreeText(); }

LXRESULT CQVInfoEncoder::QueryInterface(const _GUID& iid, void** ppv) {
    return CUnknownIMP::QueryInterface(iid, ppv);
}

uint32_t CQVInfoEncoder::AddRef() { return CUnknownIMP::AddRef(); }

uint32_t CQVInfoEncoder::Release() { return CUnknownIMP::Release(); }

// Only IQVObjOutStream is handed to AnswerQI, as this object itself.
LXRESULT CQVInfoEncoder::_ActualQI(const _GUID& iid, void** ppv) {
    return AnswerQI(iid, ppv, IID_IQVObjOutStream, static_cast<IQVObjOutStream*>(this));
}

CQVInfoEncoder* CQVInfoEncoder::CreateObject() { return CreateObjectOf<CQVInfoEncoder>(); }

LXRESULT CQVInfoEncoder::CreateObject(CQVInfoEncoder** ppObj) { return CreateObjectOf(ppObj); }

LXRESULT CQVInfoEncoder::CreateInstance(IUnknown* pOuter, IUnknown** ppUnk) {
    return CreateInstanceOf<CQVInfoEncoder>(pOuter, ppUnk);
}

LXRESULT CQVInfoEncoder::CreateInstance(IUnknown** ppUnk) { return CreateInstanceOf<CQVInfoEncoder>(nullptr, ppUnk); }

// Deletes the text only when this encoder allocated it; clearing the length makes GetLength fall
// back to the write position.
void CQVInfoEncoder::FreeText() {
    if (m_bOwnsText)
        delete[] m_pszText;
    m_pszText = nullptr;
    m_bOwnsText = 0;
    m_ulTextLength = 0;
}

// Discards both the text form and the byte storage, so the next write starts at offset 0 in a
// fresh buffer.
uint32_t CQVInfoEncoder::Initialize() {
    FreeText();
    m_Buffer.Free();
    m_ulWritePos = 0;
    return 0;
}

// The result is the number of bytes the object added. It is 0 for a null object, a failure, or an
// object that wrote nothing. Bytes written before a failure stay in the buffer.
uint32_t CQVInfoEncoder::WriteObj(IQVStreamableObj* pObj) {
    if (pObj == nullptr)
        return 0;
    const uint32_t ulStart = GetOffset();
    if (pObj->WriteObjToBits(this) != LXR_OK)
        return 0;
    return GetOffset() - ulStart;
}

uint32_t CQVInfoEncoder::WriteObj(IQVStreamableObj& obj) { return WriteObj(&obj); }

// Anything written earlier, text form included, is discarded first.
uint32_t CQVInfoEncoder::EncodeObj(IQVStreamableObj* pObj) {
    Initialize();
    return WriteObj(pObj);
}

uint32_t CQVInfoEncoder::EncodeObj(IQVStreamableObj& obj) { return EncodeObj(&obj); }

uint32_t CQVInfoEncoder::WriteUCHAR(uint8_t uc) { return WriteBuffer(reinterpret_cast<const char*>(&uc), 1); }

uint32_t CQVInfoEncoder::WriteUINT16(uint16_t us) {
    const uint16_t usNet = WToNet(us);
    return WriteBuffer(reinterpret_cast<const char*>(&usNet), 2);
}

uint32_t CQVInfoEncoder::WriteUINT32(uint32_t ul) {
    const uint32_t ulNet = DwToNet(ul);
    return WriteBuffer(reinterpret_cast<const char*>(&ulNet), 4);
}

uint32_t CQVInfoEncoder::WriteString(const char* psz) { return WriteStringCat(psz, nullptr, nullptr); }

// Up to three pieces are joined under one length byte, and null pieces add nothing. strnlen stops
// one past the limit, so an overlong piece is caught without scanning all of it. For example,
// "ab", "cd" and null give total 4: the encoder writes the byte 4 then "abcd", returns 5 and
// advances by 5.
uint32_t CQVInfoEncoder::WriteStringCat(const char* psz1, const char* psz2, const char* psz3) {
    const char* rgpsz[3] = {psz1, psz2, psz3};
    size_t rgLen[3] = {0, 0, 0};
    size_t total = 0;
    for (int i = 0; i < 3; i++) {
        if (rgpsz[i] != nullptr)
            rgLen[i] = strnlen(rgpsz[i], MAX_STRING_LEN + 1);
        total += rgLen[i];
    }
    if (total > MAX_STRING_LEN)
        return 0;
    // One byte beyond what is written, as the length byte is counted too.
    if (!m_Buffer.EnsureValidRange(m_ulWritePos, static_cast<uint32_t>(total) + 2))
        return 0;
    // The data pointer is taken only after the range check, since growing may move the storage.
    unsigned char* p = m_Buffer.GetData() + m_ulWritePos;
    *p++ = static_cast<unsigned char>(total);
    for (int i = 0; i < 3; i++) {
        if (rgLen[i] != 0)
            memcpy(p, rgpsz[i], rgLen[i]);
        p += rgLen[i];
    }
    m_ulWritePos += static_cast<uint32_t>(total) + 1;
    return static_cast<uint32_t>(total) + 1;
}

// The length goes in a two-byte prefix. A null or empty string writes only that prefix and returns
// 2.
uint32_t CQVInfoEncoder::WriteLargeString(const char* psz) {
    const size_t len = psz == nullptr ? 0 : strnlen(psz, MAX_LARGE_STRING_LEN + 1);
    if (len > MAX_LARGE_STRING_LEN)
        return 0;
    const uint32_t ulLen = static_cast<uint32_t>(len);
    // Room for the length and the text first, so the length is never written
    // without its text.
    if (!m_Buffer.EnsureValidRange(m_ulWritePos, ulLen + 2))
        return 0;
    // The position is saved so that a failed text write can roll back the prefix as well.
    const uint32_t ulStart = m_ulWritePos;
    const uint32_t ulLenBytes = WriteUINT16(static_cast<uint16_t>(ulLen));
    if (ulLenBytes == 0)
        return 0;
    // Skipped for an empty string, because WriteBuffer reports a zero count as failure.
    if (ulLen != 0 && WriteBuffer(psz, ulLen) != ulLen) {
        m_ulWritePos = ulStart;
        return 0;
    }
    return ulLenBytes + ulLen;
}

// A null source writes zero bytes instead; Vododev uses this for padding. A zero count writes
// nothing and returns 0.
uint32_t CQVInfoEncoder::WriteBuffer(const char* pBuf, uint32_t ulCount) {
    if (ulCount == 0 || !m_Buffer.EnsureValidRange(m_ulWritePos, ulCount))
        return 0;
    unsigned char* p = m_Buffer.GetData() + m_ulWritePos;
    if (pBuf != nullptr)
        memcpy(p, pBuf, ulCount);
    else
        memset(p, 0, ulCount);
    m_ulWritePos += ulCount;
    return ulCount;
}

// Patches bytes already in the buffer without moving the write position. The bounds are taken from
// the allocated capacity rather than the write position, and the buffer is never grown here.
uint32_t CQVInfoEncoder::WriteUINT16At(uint32_t ulPos, uint16_t us) {
    const uint32_t ulCapacity = m_Buffer.GetCapacity();
    if (ulPos >= ulCapacity || ulCapacity - ulPos <= 2)
        return 0;
    const uint16_t usNet = WToNet(us);
    memcpy(m_Buffer.GetData() + ulPos, &usNet, 2);
    return 2;
}

uint32_t CQVInfoEncoder::WriteUINT32At(uint32_t ulPos, uint32_t ul) {
    const uint32_t ulCapacity = m_Buffer.GetCapacity();
    if (ulPos >= ulCapacity || ulCapacity - ulPos <= 4)
        return 0;
    const uint32_t ulNet = DwToNet(ul);
    memcpy(m_Buffer.GetData() + ulPos, &ulNet, 4);
    return 4;
}

// Once Hex or Vododev has run, the text form is returned; otherwise it returns the raw bytes,
// which are null before the first write.
const unsigned char* CQVInfoEncoder::GetBuffer() {
    if (m_pszText != nullptr)
        return reinterpret_cast<const unsigned char*>(m_pszText);
    return m_Buffer.GetData();
}

// Follows the same choice as GetBuffer, so the text length and the byte count are never mixed.
uint32_t CQVInfoEncoder::GetLength() { return m_pszText != nullptr ? m_ulTextLength : m_ulWritePos; }

uint32_t CQVInfoEncoder::GetOffset() { return m_ulWritePos; }

// ---------------------------------------------------------------------------
// CQVInfoEncoder text forms

int CQVInfoEncoder::Hex() {
    // Refuses an empty buffer, and refuses a second conversion once text exists.
    if (m_ulWritePos == 0 || m_pszText != nullptr)
        return 0;
    // Keeps 2 * n + 1, the text plus its terminator, within 32 bits; 3 bytes become 6 characters.
    if (m_ulWritePos > (UINT32_MAX - 1) / 2)
        return 0;
    return MakeText(2 * m_ulWritePos, DumpToHex);
}

int CQVInfoEncoder::Vododev() {
    if (m_ulWritePos == 0 || m_pszText != nullptr)
        return 0;
    // This is the number of zero bytes needed to reach a multiple of 4: 5 bytes give 3, while 8
    // give (4 - 0) % 4 = 0. The padding really is written, so GetOffset grows to match.
    const uint32_t ulPad = (4 - m_ulWritePos % 4) % 4;
    if (ulPad != 0 && WriteBuffer(nullptr, ulPad) != ulPad)
        return 0;
    const uint32_t ulGroups = m_ulWritePos / 4;
    // Each 4-byte group becomes 6 characters, and the guard keeps 6 * groups + 1 within 32 bits.
    // For example, 5 bytes pad to 8, which is 2 groups and 12 characters.
    if (ulGroups > (UINT32_MAX - 1) / 6)
        return 0;
    return MakeText(ulGroups * 6, DumpToVododev);
}

// One extra character is allocated for the terminator that each dumper writes. The raw bytes stay
// in m_Buffer; only GetBuffer and GetLength switch to the text.
int CQVInfoEncoder::MakeText(uint32_t ulTextLength, TextDumper pfnDump) {
    char* pszText = new (std::nothrow) char[ulTextLength + 1];
    if (pszText == nullptr)
        return 0;
    pfnDump(pszText, m_Buffer.GetData(), m_ulWritePos);
    m_pszText = pszText;
    m_bOwnsText = 1;
    m_ulTextLength = ulTextLength;
    return 1;
}

// An object that writes no bytes counts as failure here, and no text is made.
int CQVInfoEncoder::HexEncodeObj(IQVStreamableObj* pObj) { return EncodeObj(pObj) != 0 ? Hex() : 0; }

int CQVInfoEncoder::HexEncodeObj(IQVStreamableObj& obj) { return HexEncodeObj(&obj); }

int CQVInfoEncoder::VododevEncodeObj(IQVStreamableObj* pObj) { return EncodeObj(pObj) != 0 ? Vododev() : 0; }

int CQVInfoEncoder::VododevEncodeObj(IQVStreamableObj& obj) { return VododevEncodeObj(&obj); }

// Digits above 9 are uppercase, and a value outside 0-15 maps to '0'.
char CQVInfoEncoder::ToHexNibble(uint8_t uc) {
    if (uc < 10)
        return static_cast<char>('0' + uc);
    if (uc < 16)
        return static_cast<char>('A' + uc - 10);
    return '0';
}

// The high nibble comes first, so the byte 0x3C becomes "3C".
void CQVInfoEncoder::DumpToHex(char* pOut, const unsigned char* pIn, uint32_t ulCount) {
    for (uint32_t i = 0; i < ulCount; i++) {
        *pOut++ = ToHexNibble(pIn[i] >> 4);
        *pOut++ = ToHexNibble(pIn[i] & 0x0F);
    }
    *pOut = '\0';
}

char CQVInfoEncoder::MapToVododev(uint8_t ucDigit) {
    return ucDigit < sizeof zVododevChars ? zVododevChars[ucDigit] : zVododevChars[0];
}

// The word, after DwToNet, is split into six base-41 digits, least significant first. Since 41^6 =
// 4750104241 exceeds 2^32, six digits hold any 32-bit value. The value 42, for example, gives
// digits 1, 1, 0, 0, 0, 0.
void CQVInfoEncoder::ToVododev(uint32_t ulWord, char* pOut) {
    uint32_t ulN = DwToNet(ulWord);
    for (int i = 0; i < 6; i++) {
        pOut[i] = MapToVododev(static_cast<uint8_t>(ulN % 41));
        ulN /= 41;
    }
}

// Each group is loaded in host memory order and reordered by ToVododev. A short final group is
// zero-filled, though Vododev has already padded to whole groups.
void CQVInfoEncoder::DumpToVododev(char* pOut, const unsigned char* pIn, uint32_t ulCount) {
    for (uint32_t i = 0; i < ulCount; i += 4) {
        unsigned char rgGroup[4] = {0, 0, 0, 0};
        memcpy(rgGroup, pIn + i, ulCount - i < 4 ? ulCount - i : 4);
        uint32_t ulWord;
        memcpy(&ulWord, rgGroup, 4);
        ToVododev(ulWord, pOut);
        pOut += 6;
    }
    *pOut = '\0';
}

// The mask keeps any input inside the 64-entry table.
char CQVInfoEncoder::MapToMIMEBase64(uint8_t uc) { return zMIMEBase64Chars[uc & 0x3F]; }

// The input is read up to its first zero byte, and ulCount is ignored. Every 3 bytes become 4
// characters, with '=' for each missing byte, so "ab" gives "YWI=". The output needs 4 * ceil(n /
// 3) + 1 characters.
void CQVInfoEncoder::DumpToMIMEBase64(char* pOut, const char* pIn, uint32_t /*ulCount*/) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pIn != nullptr ? pIn : "");
    while (p[0] != '\0') {
        const bool bHave2 = p[1] != '\0';
        const bool bHave3 = bHave2 && p[2] != '\0';
        const unsigned b1 = p[0];
        const unsigned b2 = bHave2 ? p[1] : 0;
        const unsigned b3 = bHave3 ? p[2] : 0;
        *pOut++ = MapToMIMEBase64(static_cast<uint8_t>(b1 >> 2));
        *pOut++ = MapToMIMEBase64(static_cast<uint8_t>(((b1 & 0x03) << 4) | (b2 >> 4)));
        *pOut++ = bHave2 ? MapToMIMEBase64(static_cast<uint8_t>(((b2 & 0x0F) << 2) | (b3 >> 6))) : '=';
        *pOut++ = bHave3 ? MapToMIMEBase64(static_cast<uint8_t>(b3 & 0x3F)) : '=';
        if (!bHave3)
            break;
        p += 3;
    }
    *pOut = '\0';
}

// ---------------------------------------------------------------------------
// CQVInfoDecoder

const uint8_t CQVInfoDecoder::zDeVododevMap[256] = {
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 00
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 10
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 20
     0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  0,  0,  0,  0,  0,  0,  // 30
     0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,  // 40
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35,  0,  0,  0,  0,  0,  // 50
     0, 36, 37, 38, 39, 40,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 60
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 70
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 80
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 90
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // A0
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // B0
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // C0
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // D0
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // E0
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // F0
};

// The data is borrowed: the decoder never frees it, and the caller must keep it alive while
// reading.
CQVInfoDecoder::CQVInfoDecoder() : m_pData(nullptr), m_ulLength(0), m_ulOffset(0) {}

CQVInfoDecoder::~CQVInfoDecoder() = default;

LXRESULT CQVInfoDecoder::QueryInterface(const _GUID& iid, void** ppv) {
    return CUnknownIMP::QueryInterface(iid, ppv);
}

uint32_t CQVInfoDecoder::AddRef() { return CUnknownIMP::AddRef(); }

uint32_t CQVInfoDecoder::Release() { return CUnknownIMP::Release(); }

LXRESULT CQVInfoDecoder::_ActualQI(const _GUID& iid, void** ppv) {
    return AnswerQI(iid, ppv, IID_IQVObjInStream, static_cast<IQVObjInStream*>(this));
}

CQVInfoDecoder* CQVInfoDecoder::CreateObject() { return CreateObjectOf<CQVInfoDecoder>(); }

LXRESULT CQVInfoDecoder::CreateObject(CQVInfoDecoder** ppObj) { return CreateObjectOf(ppObj); }

LXRESULT CQVInfoDecoder::CreateInstance(IUnknown* pOuter, IUnknown** ppUnk) {
    return CreateInstanceOf<CQVInfoDecoder>(pOuter, ppUnk);
}

LXRESULT CQVInfoDecoder::CreateInstance(IUnknown** ppUnk) { return CreateInstanceOf<CQVInfoDecoder>(nullptr, ppUnk); }

uint32_t CQVInfoDecoder::Initialize() {
    m_pData = nullptr;
    m_ulLength = 0;
    m_ulOffset = 0;
    return 0;
}

// A null pointer forces the length to 0, so every read fails instead of touching it.
uint32_t CQVInfoDecoder::Initialize(unsigned char* pData, uint32_t ulLength) {
    m_pData = pData;
    m_ulLength = pData != nullptr ? ulLength : 0;
    m_ulOffset = 0;
    return 0;
}

uint32_t CQVInfoDecoder::ReadObj(IQVStreamableObj* pObj) {
    if (pObj == nullptr)
        return 0;
    const uint32_t ulStart = GetOffset();
    if (pObj->ReadObjFromBits(this) != LXR_OK)
        return 0;
    return GetOffset() - ulStart;
}

uint32_t CQVInfoDecoder::ReadObj(IQVStreamableObj& obj) { return ReadObj(&obj); }

// Returns 1 only if the object both succeeds and consumes at least one byte.
int CQVInfoDecoder::DecodeObj(const unsigned char* pData, uint32_t ulLength, IQVStreamableObj* pObj) {
    if (pData == nullptr)
        return 0;
    Initialize();
    // The interface takes writable data; the decoder only ever reads it.
    Initialize(const_cast<unsigned char*>(pData), ulLength);
    return ReadObj(pObj) != 0 ? 1 : 0;
}

int CQVInfoDecoder::DecodeObj(const unsigned char* pData, uint32_t ulLength, IQVStreamableObj& obj) {
    return DecodeObj(pData, ulLength, &obj);
}

int CQVInfoDecoder::DecodeObj(const char* pData, uint32_t ulLength, IQVStreamableObj* pObj) {
    return DecodeObj(reinterpret_cast<const unsigned char*>(pData), ulLength, pObj);
}

int CQVInfoDecoder::DecodeObj(const char* pData, uint32_t ulLength, IQVStreamableObj& obj) {
    return DecodeObj(reinterpret_cast<const unsigned char*>(pData), ulLength, &obj);
}

// On failure the value is zeroed and the offset is left where it was; the same holds for the other
// fixed-size reads.
uint32_t CQVInfoDecoder::ReadUCHAR(uint8_t& uc) {
    uc = 0;
    if (Remaining() < 1)
        return 0;
    uc = m_pData[m_ulOffset++];
    return 1;
}

uint32_t CQVInfoDecoder::ReadUINT16(uint16_t& us) {
    us = 0;
    if (Remaining() < 2)
        return 0;
    uint16_t usNet;
    memcpy(&usNet, m_pData + m_ulOffset, 2);
    us = WToHost(usNet);
    m_ulOffset += 2;
    return 2;
}

uint32_t CQVInfoDecoder::ReadUINT32(uint32_t& ul) {
    ul = 0;
    if (Remaining() < 4)
        return 0;
    uint32_t ulNet;
    memcpy(&ulNet, m_pData + m_ulOffset, 4);
    ul = DwToHost(ulNet);
    m_ulOffset += 4;
    return 4;
}

uint32_t CQVInfoDecoder::ReadLengthByte(uint32_t& ulLen) {
    ulLen = 0;
    if (Remaining() < 1)
        return 0;
    ulLen = m_pData[m_ulOffset++];
    return 1;
}

uint32_t CQVInfoDecoder::ReadLengthWord(uint32_t& ulLen) {
    uint16_t usLen = 0;
    const uint32_t ulRead = ReadUINT16(usLen);
    ulLen = usLen;
    return ulRead;
}

// On any failure, including a missing length prefix, the offset returns to ulStart, before the
// prefix, so a failed read consumes nothing. For example, a length byte of 5 with only 3 bytes
// left rewinds the offset and returns 0.
uint32_t CQVInfoDecoder::TakeString(uint32_t ulStart, uint32_t ulLenBytes, uint32_t ulLen, CLXString& str) {
    str.Empty();
    if (ulLenBytes == 0 || Remaining() < ulLen) {
        m_ulOffset = ulStart;
        return 0;
    }
    if (ulLen != 0) {
        char* p = str.GetBuffer(static_cast<int>(ulLen));
        memcpy(p, m_pData + m_ulOffset, ulLen);
        str.ReleaseBuffer(static_cast<int>(ulLen));
        m_ulOffset += ulLen;
    }
    return ulLenBytes + ulLen;
}

// On success the caller owns psz and must release it with delete[]. A zero length still allocates
// an empty string, while failure leaves psz null and rewinds to ulStart.
uint32_t CQVInfoDecoder::TakeCString(uint32_t ulStart, uint32_t ulLenBytes, uint32_t ulLen, char*& psz) {
    psz = nullptr;
    char* pNew = nullptr;
    if (ulLenBytes != 0 && Remaining() >= ulLen)
        pNew = new (std::nothrow) char[ulLen + 1];
    if (pNew == nullptr) {
        m_ulOffset = ulStart;
        return 0;
    }
    memcpy(pNew, m_pData + m_ulOffset, ulLen);
    pNew[ulLen] = '\0';
    m_ulOffset += ulLen;
    psz = pNew;
    return ulLenBytes + ulLen;
}

// Reads the one-byte-prefixed layout produced by WriteString and WriteStringCat.
uint32_t CQVInfoDecoder::ReadString(CLXString& str) {
    const uint32_t ulStart = m_ulOffset;
    uint32_t ulLen;
    const uint32_t ulLenBytes = ReadLengthByte(ulLen);
    return TakeString(ulStart, ulLenBytes, ulLen, str);
}

uint32_t CQVInfoDecoder::ReadAndAllocCString(char*& psz) {
    const uint32_t ulStart = m_ulOffset;
    uint32_t ulLen;
    const uint32_t ulLenBytes = ReadLengthByte(ulLen);
    return TakeCString(ulStart, ulLenBytes, ulLen, psz);
}

// Reads the two-byte-prefixed layout produced by WriteLargeString.
uint32_t CQVInfoDecoder::ReadLargeString(CLXString& str) {
    const uint32_t ulStart = m_ulOffset;
    uint32_t ulLen;
    const uint32_t ulLenBytes = ReadLengthWord(ulLen);
    return TakeString(ulStart, ulLenBytes, ulLen, str);
}

uint32_t CQVInfoDecoder::ReadAndAllocLargeCString(char*& psz) {
    const uint32_t ulStart = m_ulOffset;
    uint32_t ulLen;
    const uint32_t ulLenBytes = ReadLengthWord(ulLen);
    return TakeCString(ulStart, ulLenBytes, ulLen, psz);
}

// When too little data remains, the destination is zero-filled and the offset does not move.
uint32_t CQVInfoDecoder::ReadBuffer(char* pDest, uint32_t ulCount) {
    if (ulCount == 0 || pDest == nullptr)
        return 0;
    if (Remaining() < ulCount) {
        memset(pDest, 0, ulCount);
        return 0;
    }
    memcpy(pDest, m_pData + m_ulOffset, ulCount);
    m_ulOffset += ulCount;
    return ulCount;
}

// Any tail shorter than 4 bytes counts as the end, even though single bytes could still be read.
uint32_t CQVInfoDecoder::IsEndOfData() { return Remaining() < 4 ? 1 : 0; }

// An offset past the end is ignored without error, and the result is 0 either way.
uint32_t CQVInfoDecoder::Seek(uint32_t ulOffset) {
    if (ulOffset <= m_ulLength)
        m_ulOffset = ulOffset;
    return 0;
}

// A skip that reaches or passes the end stops exactly at the end.
uint32_t CQVInfoDecoder::SkipForward(uint32_t ulCount) {
    m_ulOffset = ulCount < Remaining() ? m_ulOffset + ulCount : m_ulLength;
    return 0;
}

uint32_t CQVInfoDecoder::GetOffset() { return m_ulOffset; }

unsigned char* CQVInfoDecoder::GetBuffer() { return m_pData; }

uint32_t CQVInfoDecoder::GetLength() { return m_ulLength; }

// ---------------------------------------------------------------------------
// CQVInfoDecoder text forms

namespace {

// The character count of a text for the counted decoders; 0, which they
// refuse, for a null text or one too long to count in 32 bits.
uint32_t TextCount(const char* pszText) {
    if (pszText == nullptr)
        return 0;
    const size_t len = strlen(pszText);
    return len > UINT32_MAX ? 0 : static_cast<uint32_t>(len);
}

}  // namespace

// The reader must produce exactly ulBytes bytes, or nothing is decoded. The text is turned into a
// temporary array, which is decoded as ordinary data and then freed.
int CQVInfoDecoder::DecodeText(const char* pszText, uint32_t ulCount, uint32_t ulBytes, TextReader pfnRead,
                               IQVStreamableObj* pObj) {
    unsigned char* pWork = new (std::nothrow) unsigned char[ulBytes];
    if (pWork == nullptr)
        return 0;
    if (pfnRead(pszText, pWork, ulCount) != ulBytes) {
        delete[] pWork;
        return 0;
    }
    const int nResult = DecodeObj(pWork, ulBytes, pObj);
    // The work array is about to go; never leave the decoder pointing at it.
    Initialize();
    delete[] pWork;
    return nResult;
}

int CQVInfoDecoder::HexDecodeObj(const char* pszText, IQVStreamableObj* pObj) {
    return HexDecodeObj(pszText, TextCount(pszText), pObj);
}

// The count must be even and nonzero, and only ulCount characters are read, so the text need not
// be terminated. "0A1B" gives the bytes 0x0A and 0x1B.
int CQVInfoDecoder::HexDecodeObj(const char* pszText, uint32_t ulCount, IQVStreamableObj* pObj) {
    if (pszText == nullptr || ulCount == 0 || ulCount % 2 != 0)
        return 0;
    return DecodeText(pszText, ulCount, ulCount / 2, SetFromHex, pObj);
}

int CQVInfoDecoder::HexDecodeObj(const char* pszText, IQVStreamableObj& obj) { return HexDecodeObj(pszText, &obj); }

int CQVInfoDecoder::HexDecodeObj(const char* pszText, uint32_t ulCount, IQVStreamableObj& obj) {
    return HexDecodeObj(pszText, ulCount, &obj);
}

int CQVInfoDecoder::VododevDecodeObj(const char* pszText, IQVStreamableObj* pObj) {
    return VododevDecodeObj(pszText, TextCount(pszText), pObj);
}

// The count must be a nonzero multiple of 6; 12 characters give 8 bytes.
int CQVInfoDecoder::VododevDecodeObj(const char* pszText, uint32_t ulCount, IQVStreamableObj* pObj) {
    if (pszText == nullptr || ulCount == 0 || ulCount % 6 != 0)
        return 0;
    return DecodeText(pszText, ulCount, ulCount / 6 * 4, SetFromVododev, pObj);
}

int CQVInfoDecoder::VododevDecodeObj(const char* pszText, IQVStreamableObj& obj) {
    return VododevDecodeObj(pszText, &obj);
}

int CQVInfoDecoder::VododevDecodeObj(const char* pszText, uint32_t ulCount, IQVStreamableObj& obj) {
    return VododevDecodeObj(pszText, ulCount, &obj);
}

// Both letter cases are accepted. Any other character reads as 0 with no error.
uint8_t CQVInfoDecoder::FromHexNibble(char ch) {
    if (ch >= '0' && ch <= '9')
        return static_cast<uint8_t>(ch - '0');
    if (ch >= 'A' && ch <= 'F')
        return static_cast<uint8_t>(ch - 'A' + 10);
    if (ch >= 'a' && ch <= 'f')
        return static_cast<uint8_t>(ch - 'a' + 10);
    return 0;
}

uint32_t CQVInfoDecoder::SetFromHex(const char* pIn, unsigned char* pOut, uint32_t ulCount) {
    uint32_t ulBytes = 0;
    for (uint32_t i = 0; i < ulCount; i += 2) {
        const uint8_t ucLow = i + 1 < ulCount ? FromHexNibble(pIn[i + 1]) : 0;
        pOut[ulBytes++] = static_cast<unsigned char>((FromHexNibble(pIn[i]) << 4) | ucLow);
    }
    return ulBytes;
}

// The cast to unsigned char keeps characters above 0x7F from producing a negative index.
uint8_t CQVInfoDecoder::MapFromVododev(char ch) { return zDeVododevMap[static_cast<unsigned char>(ch)]; }

// Digit i is weighted by 41^i, matching the order ToVododev emits, and the sum is built in 32-bit
// arithmetic.
uint32_t CQVInfoDecoder::FromVododev(const char* pIn) {
    uint32_t ulN = 0;
    uint32_t ulPower = 1;
    for (int i = 0; i < 6; i++) {
        ulN += MapFromVododev(pIn[i]) * ulPower;
        ulPower *= 41;
    }
    return DwToHost(ulN);
}

// The loop stops before any partial group, so leftover characters are ignored. Each word is stored
// in host memory order, as the encoder loaded it.
uint32_t CQVInfoDecoder::SetFromVododev(const char* pIn, unsigned char* pOut, uint32_t ulCount) {
    uint32_t ulBytes = 0;
    for (uint32_t i = 0; ulCount - i >= 6; i += 6) {
        const uint32_t ulWord = FromVododev(pIn + i);
        memcpy(pOut + ulBytes, &ulWord, 4);
        ulBytes += 4;
    }
    return ulBytes;
}

// Characters outside the alphabet, '=' included, read as 0.
uint8_t CQVInfoDecoder::MapFromMIMEBase64(char ch) {
    if (ch >= 'A' && ch <= 'Z')
        return static_cast<uint8_t>(ch - 'A');
    if (ch >= 'a' && ch <= 'z')
        return static_cast<uint8_t>(ch - 'a' + 26);
    if (ch >= '0' && ch <= '9')
        return static_cast<uint8_t>(ch - '0' + 52);
    if (ch == '+')
        return 62;
    if (ch == '/')
        return 63;
    return 0;
}

// Reading stops at the first terminator or '='. A group of 2, 3 or 4 characters yields 1, 2 or 3
// bytes, and a lone character still yields one, so "YWI=" gives 0x61 0x62. A terminator is also
// stored after the bytes, so pOut needs room for one more than the result.
uint32_t CQVInfoDecoder::SetFromMIMEBase64(const char* pIn, unsigned char* pOut, uint32_t /*ulCount*/) {
    uint32_t ulBytes = 0;
    const char* p = pIn != nullptr ? pIn : "";
    for (;;) {
        uint8_t rgVal[4] = {0, 0, 0, 0};
        int nChars = 0;
        while (nChars < 4 && p[nChars] != '\0' && p[nChars] != '=') {
            rgVal[nChars] = MapFromMIMEBase64(p[nChars]);
            nChars++;
        }
        if (nChars == 0)
            break;
        pOut[ulBytes++] = static_cast<unsigned char>((rgVal[0] << 2) | (rgVal[1] >> 4));
        if (nChars >= 3)
            pOut[ulBytes++] = static_cast<unsigned char>(((rgVal[1] & 0x0F) << 4) | (rgVal[2] >> 2));
        if (nChars == 4)
            pOut[ulBytes++] = static_cast<unsigned char>(((rgVal[2] & 0x03) << 6) | rgVal[3]);
        if (nChars < 4)
            break;
        p += 4;
    }
    pOut[ulBytes] = '\0';
    return ulBytes;
}
