/*
 * Reference-counted string whose characters follow a header of reference count, length and
 * capacity in one heap block. Copies share a block and raise its count; operations that write
 * first go through CopyBeforeWrite, AllocBeforeWrite, ConcatInPlace's check or GetBuffer, so a
 * shared block is replaced by a private one before any change. The empty string points at a static
 * block with a marker count that SafeRelease never lowers or frees. NthField remembers where the
 * last field ended so a walk through fields in order can resume, and writing operations call
 * ForgetField first.
 */
#include "foundation/lxstring.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/dbcs.h"

static_assert(sizeof(CStringData) == 12, "block header is three 32-bit integers");
static_assert(sizeof(LXStringInitData) == 16, "the shared empty block is 16 bytes");

// Shared empty block: header with the nil marker and zero length and capacity, followed by zero
// characters.
LXStringInitData rgInitData = {{CStringData::NIL_REF_COUNT, 0, 0}, {0, 0, 0, 0}};
CStringData* const afxDataNil = &rgInitData.header;
char* const afxPchNil = rgInitData.chars;

// ConstructElements copies this object's bytes into raw storage, so it must stay an empty string.
CLXString LXEmptyString;

char* AfxGetEmptyString()
{
    return afxPchNil;
}

namespace {

// A length that does not fit the 32-bit header cannot be held; treat it
// like any other allocation the process cannot satisfy.
[[noreturn]] void TooLong()
{
    std::abort();
}

// Capacity chosen for a requested length: small strings get 32 characters,
// medium ones double, long ones only 16 spare characters.
int GrowthCapacity(int n)
{
    // Example: n=5 gives 32, n=100 gives 200, n=3000 gives 3016; a result near INT32_MAX falls
    // back to exactly n.
    int64_t a = n < 16 ? 16 : n;
    int64_t capacity = (a >= 17 && a <= 2047) ? 2 * a : a + 16;
    if (capacity > INT32_MAX - 16)
        capacity = n;
    return static_cast<int>(capacity);
}

CStringData* NewBlock(int capacity)
{
    // One allocation holds the header, capacity characters and a terminator; this operator new
    // throws std::bad_alloc on failure rather than returning null.
    void* memory = ::operator new(sizeof(CStringData) + static_cast<size_t>(capacity) + 1);
    CStringData* data = static_cast<CStringData*>(memory);
    data->nRefCount = 1;
    // Length starts at capacity; callers set the real length afterwards.
    data->nLength = capacity;
    data->nCapacity = capacity;
    data->data()[capacity] = '\0';
    return data;
}

int TextLength(const char* psz)
{
    if (!psz)
        return 0;
    size_t length = std::strlen(psz);
    if (length > static_cast<size_t>(INT32_MAX))
        TooLong();
    return static_cast<int>(length);
}

}  // namespace

// ---- building blocks

void CLXString::Init()
{
    m_pszData = AfxGetEmptyString();
    ForgetField();
}

void CLXString::SafeRelease(CStringData* data)
{
    // The static empty block is never counted or freed.
    if (data->nRefCount == CStringData::NIL_REF_COUNT)
        return;
    if (--data->nRefCount <= 0)
        ::operator delete(data);
}

void CLXString::Release()
{
    SafeRelease(GetData());
    // After the release the string points at the empty block again.
    Init();
}

void CLXString::ExactAllocBuffer(int n)
{
    // A non-positive size gives the shared empty string rather than a block.
    if (n <= 0) {
        Init();
        return;
    }
    m_pszData = NewBlock(n)->data();
    ForgetField();
}

void CLXString::OptAllocBuffer(int n)
{
    // Grown capacity with the requested length already set and terminated, so callers only copy
    // characters in.
    CStringData* data = NewBlock(GrowthCapacity(n));
    data->nLength = n;
    data->data()[n] = '\0';
    m_pszData = data->data();
    ForgetField();
}

void CLXString::SetLength(int n)
{
    // The shared empty block is never written.
    if (IsNil())
        return;
    GetData()->nLength = n;
    m_pszData[n] = '\0';
}

void CLXString::AllocCopy(CLXString& dest, int count, int index, int extra) const
{
    dest.Release();
    int total = count + extra;
    if (total <= 0)
        return;
    // A nonzero extra asks for exactly count plus extra; a plain copy gets spare capacity for
    // later appends.
    if (extra != 0)
        dest.ExactAllocBuffer(total);
    else
        dest.OptAllocBuffer(total);
    std::memcpy(dest.m_pszData, m_pszData + index, static_cast<size_t>(count));
    dest.SetLength(count);
}

void CLXString::MoveToNewBlock(int capacity)
{
    CStringData* old = GetData();
    int length = old->nLength;
    // The new block is taken first so the characters can be copied from the old one, which is
    // released last.
    ExactAllocBuffer(capacity);
    // A capacity of zero leaves the string empty with nothing to copy.
    if (!IsNil()) {
        std::memcpy(m_pszData, old->data(), static_cast<size_t>(length) + 1);
        GetData()->nLength = length;
    }
    SafeRelease(old);
}

void CLXString::CopyBeforeWrite()
{
    // A block held by this string alone is written in place; otherwise the characters move to a
    // private block of exactly their length.
    if (GetData()->nRefCount < 2)
        return;
    MoveToNewBlock(GetLength());
}

void CLXString::AllocBeforeWrite(int n)
{
    CStringData* data = GetData();
    // The content is not kept: a shared or too small block is dropped and a fresh exact one taken.
    if (data->nRefCount >= 2 || data->nCapacity < n) {
        Release();
        ExactAllocBuffer(n);
    }
}

void CLXString::AssignCopy(int n, const char* p)
{
    if (n < 0 || !p)
        n = 0;
    ForgetField();
    AllocBeforeWrite(n);
    // memmove lets p point into this string's own block.
    if (n > 0)
        std::memmove(m_pszData, p, static_cast<size_t>(n));
    SetLength(n);
}

void CLXString::ConcatCopy(int lenA, const char* textA, int lenB, const char* textB)
{
    int64_t total = static_cast<int64_t>(lenA) + lenB;
    // Two empty parts leave this string untouched; the 64-bit sum catches totals over INT32_MAX.
    if (total <= 0)
        return;
    if (total > INT32_MAX)
        TooLong();
    OptAllocBuffer(static_cast<int>(total));
    if (lenA > 0)
        std::memcpy(m_pszData, textA, static_cast<size_t>(lenA));
    if (lenB > 0)
        std::memcpy(m_pszData + lenA, textB, static_cast<size_t>(lenB));
}

void CLXString::ConcatInPlace(int n, const char* p)
{
    if (n <= 0 || !p)
        return;
    ForgetField();
    CStringData* data = GetData();
    // Appends in place only when the block is private and has room. Example: length 10, capacity
    // 32, appending 5 writes at offset 10 and sets length 15.
    if (data->nRefCount >= 2 || data->nCapacity - data->nLength < n) {
        // The old characters are copied before the old block goes, so a
        // string can be appended to itself.
        ConcatCopy(data->nLength, m_pszData, n, p);
        // data is the old block, still held by this string until this release.
        SafeRelease(data);
        return;
    }
    std::memmove(m_pszData + data->nLength, p, static_cast<size_t>(n));
    SetLength(data->nLength + n);
}

// ---- construction and assignment

CLXString::CLXString(const CLXString& src) : CLXString()
{
    // Copying shares the block and raises its count; the empty block is never counted.
    if (src.IsNil())
        return;
    m_pszData = src.m_pszData;
    ++GetData()->nRefCount;
}

CLXString::CLXString(const char* psz) : CLXString()
{
    int length = TextLength(psz);
    if (length == 0)
        return;
    // Grown capacity, so later appends often need no new block; the two constructors below reserve
    // exactly n.
    OptAllocBuffer(length);
    std::memcpy(m_pszData, psz, static_cast<size_t>(length));
}

CLXString::CLXString(char ch, int n) : CLXString()
{
    if (n <= 0)
        return;
    ExactAllocBuffer(n);
    std::memset(m_pszData, ch, static_cast<size_t>(n));
}

CLXString::CLXString(const char* p, int n) : CLXString()
{
    if (n <= 0 || !p)
        return;
    ExactAllocBuffer(n);
    std::memcpy(m_pszData, p, static_cast<size_t>(n));
}

CLXString::~CLXString()
{
    SafeRelease(GetData());
}

CLXString& CLXString::operator=(const CLXString& src)
{
    // Self-assignment, or two strings already sharing one block, changes nothing.
    if (m_pszData == src.m_pszData)
        return *this;
    if (src.IsNil()) {
        AssignCopy(0, src.m_pszData);
        return *this;
    }
    // The old block is released before the source's is taken and counted.
    Release();
    m_pszData = src.m_pszData;
    ++GetData()->nRefCount;
    return *this;
}

CLXString& CLXString::operator=(const char* psz)
{
    AssignCopy(TextLength(psz), psz);
    return *this;
}

CLXString& CLXString::operator=(char ch)
{
    // Always a one-character string, even when ch is zero.
    AssignCopy(1, &ch);
    return *this;
}

void CLXString::Empty()
{
    Release();
}

// ---- concatenation

CLXString& CLXString::operator+=(const char* psz)
{
    ConcatInPlace(TextLength(psz), psz);
    return *this;
}

CLXString& CLXString::operator+=(char ch)
{
    ConcatInPlace(1, &ch);
    return *this;
}

CLXString& CLXString::operator+=(const CLXString& s)
{
    ConcatInPlace(s.GetLength(), s.m_pszData);
    return *this;
}

void CLXString::AppendEndOfLine()
{
    ConcatInPlace(1, "\n");
}

void CLXString::AppendULONG(uint32_t value)
{
    char text[16];
    int n = std::snprintf(text, sizeof text, "%ld", static_cast<long>(static_cast<int32_t>(value)));
    ConcatInPlace(n, text);
}

CLXString operator+(const CLXString& a, const CLXString& b)
{
    CLXString result;
    // The result gets a fresh grown block, or stays empty when both lengths are zero.
    result.ConcatCopy(a.GetLength(), a.m_pszData, b.GetLength(), b.m_pszData);
    return result;
}

CLXString operator+(const CLXString& a, const char* b)
{
    CLXString result;
    result.ConcatCopy(a.GetLength(), a.m_pszData, TextLength(b), b);
    return result;
}

CLXString operator+(const char* a, const CLXString& b)
{
    CLXString result;
    result.ConcatCopy(TextLength(a), a, b.GetLength(), b.m_pszData);
    return result;
}

CLXString operator+(const CLXString& a, char b)
{
    CLXString result;
    result.ConcatCopy(a.GetLength(), a.m_pszData, 1, &b);
    return result;
}

CLXString operator+(char a, const CLXString& b)
{
    CLXString result;
    result.ConcatCopy(1, &a, b.GetLength(), b.m_pszData);
    return result;
}

// ---- extraction

CLXString CLXString::Mid(int first) const
{
    if (first < 0)
        first = 0;
    // A negative start counts from 0; the count to the end is then clamped by the two-argument
    // form.
    return Mid(first, GetLength() - first);
}

CLXString CLXString::Mid(int first, int count) const
{
    if (first < 0)
        first = 0;
    if (count < 0)
        count = 0;
    int length = GetLength();
    // Example: "hello".Mid(3, 10) copies 2 characters, "lo"; a start past the end gives an empty
    // string.
    if (first > length)
        count = 0;
    else if (count > length - first)
        count = length - first;
    CLXString dest;
    AllocCopy(dest, count, first, 0);
    return dest;
}

CLXString CLXString::Left(int count) const
{
    if (count < 0)
        count = 0;
    if (count > GetLength())
        count = GetLength();
    CLXString dest;
    AllocCopy(dest, count, 0, 0);
    return dest;
}

CLXString CLXString::Right(int count) const
{
    if (count < 0)
        count = 0;
    if (count > GetLength())
        count = GetLength();
    CLXString dest;
    // Example: "hello".Right(3) copies from index 2, giving "llo".
    AllocCopy(dest, count, GetLength() - count, 0);
    return dest;
}

CLXString CLXString::SpanIncluding(const char* set) const
{
    // A null set spans nothing, so the result is empty.
    return Left(static_cast<int>(std::strspn(m_pszData, set ? set : "")));
}

CLXString CLXString::SpanExcluding(const char* set) const
{
    // A null set excludes nothing, so the whole string is returned.
    return Left(static_cast<int>(std::strcspn(m_pszData, set ? set : "")));
}

CLXString CLXString::NthField(char delimiter, uint32_t n)
{
    // Fields are numbered from 1; 0 is taken as 1.
    if (n == 0)
        n = 1;
    // A zero delimiter would be found at the terminator; it never splits.
    auto nextDelimiter = [delimiter](const char* p) {
        return delimiter ? LXFindChar(p, delimiter) : nullptr;
    };

    CLXString result;
    const char* start = m_pszData;
    uint32_t k = n;
    // When an earlier call stopped at a lower field, the walk resumes past that field instead of
    // rescanning. Example: in "a,bb,c" field 2 ends at index 3, so a call for field 3 steps over
    // the comma to index 5 with no delimiter left to cross.
    if (m_ulLastField > 0 && m_ulLastField < n && m_pLastFieldEnd) {
        const char* p = LXGetNextChar(m_pLastFieldEnd);
        if (*p == '\0') {
            ForgetField();
            return result;
        }
        p = LXGetNextChar(p);
        if (*p == '\0') {
            ForgetField();
            return result;
        }
        start = p;
        k = n - m_ulLastField;
    }
    for (; k > 1; --k) {
        const char* found = nextDelimiter(start);
        // Fewer fields than n, or a delimiter as the last character, gives an empty result.
        if (!found || *LXGetNextChar(found) == '\0')
            return result;
        start = LXGetNextChar(found);
    }

    const char* found = nextDelimiter(start);
    // end is the field's last character: just before the next delimiter, or the string's last
    // character. Example: field 2 of "a,bb,c" runs from index 2 to 3, giving "bb".
    const char* end = found ? LXGetPrevChar(m_pszData, found) : start + std::strlen(start) - 1;
    int count = static_cast<int>(end - start + 1);
    if (count > 0)
        AllocCopy(result, count, static_cast<int>(start - m_pszData), 0);
    // Remembered so the next call for a higher field can resume here.
    m_ulLastField = n;
    m_pLastFieldEnd = end;
    return result;
}

int CLXString::CountFields(char delimiter) const
{
    // Fields are the delimiters plus one, so an empty string counts as one field and "a,,b" as
    // three.
    int fields = 1;
    if (!delimiter)
        return fields;
    for (const char* p = LXFindChar(m_pszData, delimiter); p;
         p = LXFindChar(LXGetNextChar(p), delimiter))
        ++fields;
    return fields;
}

// ---- search

int CLXString::Find(char ch) const
{
    const char* p = LXFindChar(m_pszData, ch);
    return p ? static_cast<int>(p - m_pszData) : -1;
}

int CLXString::Find(const char* text) const
{
    if (!text)
        return -1;
    const char* p = LXFindString(m_pszData, text);
    return p ? static_cast<int>(p - m_pszData) : -1;
}

int CLXString::ReverseFind(char ch) const
{
    const char* p = LXReverseFindChar(m_pszData, ch);
    return p ? static_cast<int>(p - m_pszData) : -1;
}

int CLXString::FindOneOf(const char* /*set*/) const
{
    return -1;
}

int CLXString::FindAndReplace(const char* find, const char* replace, int all)
{
    // An empty search text would match forever without advancing.
    if (!find || !replace || *find == '\0')
        return 0;
    int findLength = TextLength(find);
    int replaceLength = TextLength(replace);
    // rest shares this string's block, so the search runs over the original text while the result
    // builds in accumulator.
    CLXString rest(*this);
    CLXString accumulator;
    int replaced = 0;
    for (;;) {
        int position = rest.Find(find);
        if (position < 0)
            break;
        // Example: replacing "ab" with "x" in "cabdab" once gives accumulator "cx" and rest "dab";
        // with all set the loop continues to "cxdx".
        accumulator.ConcatInPlace(position, rest.m_pszData);
        accumulator.ConcatInPlace(replaceLength, replace);
        rest = rest.Mid(position + findLength);
        replaced = 1;
        if (!all)
            break;
    }
    accumulator += rest;
    // The text is rewritten either way; the return is 1 only if a replacement happened.
    AssignCopy(accumulator.GetLength(), accumulator.m_pszData);
    return replaced;
}

// ---- in-place changes

void CLXString::TrimLeft()
{
    ForgetField();
    // Copy-before-write runs first so a shared block is never shifted.
    CopyBeforeWrite();
    const char* p = m_pszData;
    // Counts the leading white-space bytes; the rest, terminator included, moves to the front.
    while (*p && safe_isspace(*p) && LXIsEqual(p, *p))
        p = LXGetNextChar(p);
    int skipped = static_cast<int>(p - m_pszData);
    if (skipped == 0)
        return;
    int length = GetLength() - skipped;
    std::memmove(m_pszData, p, static_cast<size_t>(length) + 1);
    GetData()->nLength = length;
}

void CLXString::TrimRight()
{
    ForgetField();
    CopyBeforeWrite();
    const char* runStart = nullptr;
    // Remembers where the current run of white space began; any other character resets it, so only
    // a run reaching the end is cut. Example: "ab  " is cut at index 2.
    for (const char* p = m_pszData; *p; p = LXGetNextChar(p)) {
        if (safe_isspace(*p) && LXIsEqual(p, *p)) {
            if (!runStart)
                runStart = p;
        } else {
            runStart = nullptr;
        }
    }
    if (runStart)
        SetLength(static_cast<int>(runStart - m_pszData));
}

void CLXString::MakeUpper()
{
    ForgetField();
    CopyBeforeWrite();
    for (int i = 0; i < GetLength(); ++i) {
        // Only ASCII letters change; other bytes are left as they are.
        if (m_pszData[i] >= 'a' && m_pszData[i] <= 'z')
            m_pszData[i] = static_cast<char>(m_pszData[i] - 'a' + 'A');
    }
}

void CLXString::MakeLower()
{
    ForgetField();
    CopyBeforeWrite();
    for (int i = 0; i < GetLength(); ++i) {
        if (m_pszData[i] >= 'A' && m_pszData[i] <= 'Z')
            m_pszData[i] = static_cast<char>(m_pszData[i] - 'A' + 'a');
    }
}

void CLXString::Center(int16_t width)
{
    TrimLeft();
    TrimRight();
    // Example: width 10 and trimmed "abc": half 5, text half 1, so 4 spaces go in front and none
    // at the end. Text whose half length reaches half the width stays trimmed only.
    int16_t half = static_cast<int16_t>(width / 2);
    int16_t textHalf = static_cast<int16_t>(static_cast<int16_t>(GetLength()) / 2);
    if (textHalf >= half)
        return;
    CLXString padded(' ', half - textHalf);
    padded += *this;
    *this = padded;
}

void CLXString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    // First pass measures the output on a copy of the arguments, since a va_list can be walked
    // only once.
    int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0) {
        va_end(args);
        Empty();
        return;
    }
    // The buffer grows to the formatted length, so long output is complete.
    char* buffer = GetBuffer(needed > 512 ? needed : 512);
    // Writes into capacity plus the terminator slot; ReleaseBuffer then takes the length from the
    // terminator.
    std::vsnprintf(buffer, static_cast<size_t>(GetData()->nCapacity) + 1, format, args);
    va_end(args);
    ReleaseBuffer(-1);
}

// ---- direct buffer access

char* CLXString::GetBuffer(int n)
{
    // Returns a private buffer with room for at least n characters and the current text kept; the
    // caller writes and then calls ReleaseBuffer to fix the length.
    if (n < 0)
        n = 0;
    ForgetField();
    CStringData* data = GetData();
    if (data->nRefCount >= 2 || data->nCapacity < n)
        MoveToNewBlock(n > data->nLength ? n : data->nLength);
    return m_pszData;
}

void CLXString::ReleaseBuffer(int n)
{
    ForgetField();
    CopyBeforeWrite();
    int capacity = GetData()->nCapacity;
    // -1 means measure up to the first zero byte, bounded by capacity.
    if (n == -1)
        n = static_cast<int>(strnlen(m_pszData, static_cast<size_t>(capacity)));
    if (n < 0)
        n = 0;
    if (n > capacity)
        n = capacity;
    SetLength(n);
}

char* CLXString::GetBufferSetLength(int n)
{
    if (n < 0)
        n = 0;
    GetBuffer(n);
    SetLength(n);
    return m_pszData;
}

void CLXString::FreeExtra()
{
    // Moves to an exact-size block when capacity exceeds length. Example: length 5, capacity 32
    // becomes capacity 5.
    if (GetData()->nCapacity == GetLength())
        return;
    MoveToNewBlock(GetLength());
}

int CLXString::SetMinBufSize(int n)
{
    // Returns the resulting capacity; the buffer never shrinks here.
    if (GetData()->nCapacity >= n)
        return GetData()->nCapacity;
    MoveToNewBlock(n);
    return n;
}

// ---- free functions

void ConstructElements(CLXString* elements, int count)
{
    // Bitwise copies of the empty string into raw storage, so no constructor or assignment runs
    // and nothing is counted.
    for (int i = 0; i < count; ++i)
        std::memcpy(static_cast<void*>(elements + i), &LXEmptyString, sizeof(CLXString));
}

void DestructElements(CLXString* elements, int count)
{
    // Each element's block is released and the element points at the empty block again.
    for (int i = 0; i < count; ++i)
        elements[i].Empty();
}

uint32_t HashKey(const char* key)
{
    uint32_t hash = 0;
    if (!key)
        return hash;
    // Example: "ab" hashes to 97*33+98 = 3299; bytes over 0x7F add as negative values.
    for (const char* p = key; *p; p = LXGetNextChar(p))
        hash = hash * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    return hash;
}

int safe_isspace(char c)
{
    // Bytes 0x80-0xFF are negative as signed char and never white space.
    if (static_cast<signed char>(c) < 0)
        return 0;
    return std::isspace(static_cast<unsigned char>(c)) ? 1 : 0;
}
