// CLXString: reference-counted, copy-on-write, zero-terminated byte string.
// Copies share one character block until one of them changes; every empty
// string shares one static block, so empty strings never allocate.
#ifndef LX_FOUNDATION_LXSTRING_H
#define LX_FOUNDATION_LXSTRING_H

#include <cstdint>

// Header of a character block; the characters follow it directly.
struct CStringData {
    int32_t nRefCount;  // strings sharing the block; NIL_REF_COUNT for the empty block
    int32_t nLength;    // characters in use, terminator not counted
    int32_t nCapacity;  // characters the block can hold, terminator not counted

    // The shared empty block carries this count and is never counted or freed.
    static const int32_t NIL_REF_COUNT = -2000000000;

    char* data() { return reinterpret_cast<char*>(this + 1); }
};

// The shared empty block: a header and four zero bytes of characters.
struct LXStringInitData {
    CStringData header;
    char chars[4];
};

extern LXStringInitData rgInitData;
extern CStringData* const afxDataNil;
extern char* const afxPchNil;
char* AfxGetEmptyString();

class CLXString {
public:
    constexpr CLXString() noexcept
        : m_pszData(rgInitData.chars), m_ulLastField(0), m_pLastFieldEnd(nullptr)
    {
    }
    CLXString(const CLXString& src);
    CLXString(const char* psz);
    CLXString(char ch, int n);
    CLXString(const char* p, int n);
    ~CLXString();

    CLXString& operator=(const CLXString& src);
    CLXString& operator=(const char* psz);
    CLXString& operator=(char ch);
    void Empty();

    operator const char*() const { return m_pszData; }
    int GetLength() const { return GetData()->nLength; }
    CStringData* GetData() const { return reinterpret_cast<CStringData*>(m_pszData) - 1; }

    CLXString& operator+=(const char* psz);
    CLXString& operator+=(char ch);
    CLXString& operator+=(const CLXString& s);
    void AppendEndOfLine();
    void AppendULONG(uint32_t value);

    friend CLXString operator+(const CLXString& a, const CLXString& b);
    friend CLXString operator+(const CLXString& a, const char* b);
    friend CLXString operator+(const char* a, const CLXString& b);
    friend CLXString operator+(const CLXString& a, char b);
    friend CLXString operator+(char a, const CLXString& b);

    CLXString Mid(int first) const;
    CLXString Mid(int first, int count) const;
    CLXString Left(int count) const;
    CLXString Right(int count) const;
    CLXString SpanIncluding(const char* set) const;
    CLXString SpanExcluding(const char* set) const;
    // Fields count from 1; the string remembers where the last one ended so
    // that reading fields in increasing order does not rescan the text.
    CLXString NthField(char delimiter, uint32_t n);
    int CountFields(char delimiter) const;

    int Find(char ch) const;
    int Find(const char* text) const;
    int ReverseFind(char ch) const;
    int FindOneOf(const char* set) const;
    int FindAndReplace(const char* find, const char* replace, int all);

    void TrimLeft();
    void TrimRight();
    void MakeUpper();
    void MakeLower();
    void Center(int16_t width);
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    char* GetBuffer(int n);
    void ReleaseBuffer(int n = -1);
    char* GetBufferSetLength(int n);
    void FreeExtra();
    int SetMinBufSize(int n);

    // Building blocks of the operations above.
    void Init();
    void Release();
    static void SafeRelease(CStringData* data);
    void ExactAllocBuffer(int n);
    void OptAllocBuffer(int n);
    void AllocCopy(CLXString& dest, int count, int index, int extra) const;
    void CopyBeforeWrite();
    void AllocBeforeWrite(int n);
    void AssignCopy(int n, const char* p);
    void ConcatCopy(int lenA, const char* textA, int lenB, const char* textB);
    void ConcatInPlace(int n, const char* p);

private:
    bool IsNil() const { return GetData()->nRefCount == CStringData::NIL_REF_COUNT; }
    // Moves the text and its terminator into a new block of exactly
    // capacity characters (at least the length; 0 gives the shared empty
    // block), keeps the length and lets go of the old block.
    void MoveToNewBlock(int capacity);
    // Sets length and terminator; the shared empty block is left untouched.
    void SetLength(int n);
    void ForgetField()
    {
        m_ulLastField = 0;
        m_pLastFieldEnd = nullptr;
    }

    char* m_pszData;
    uint32_t m_ulLastField;
    const char* m_pLastFieldEnd;
};

// A fresh empty string; its bit pattern is copied into raw storage to make
// empty strings without running a constructor.
extern CLXString LXEmptyString;

void ConstructElements(CLXString* elements, int count);
void DestructElements(CLXString* elements, int count);
uint32_t HashKey(const char* key);
int safe_isspace(char c);

#endif
