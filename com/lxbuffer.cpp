/*
 * Implements IVKABuffer as a reference-counted byte buffer whose storage is one of three kinds:
 * the object's own inline array for short lengths, a block from the IMalloc that SetAllocator
 * shares among all buffers, or a malloc block. m_bNotFromAllocator records which of the last two
 * must free a heap block. Set and SetSize refuse to change the contents while more than one
 * reference is held, and both keep a heap block that is already large enough. A buffer starts with
 * a count of 0; FromCharArray raises it to 1 before filling it, and the Release that brings it to
 * 0 deletes it.
 */
#include "com/lxbuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/lxstring.h"

IMalloc* CLXBuffer::m_zMallocInterface = nullptr;

CLXBuffer::CLXBuffer()
    : m_lRefCount(0), m_pData(nullptr), m_ulLength(0), m_ulAllocLength(0), m_bNotFromAllocator(0),
      m_InlineData()
{
}

// Wraps the caller's block without copying; the destructor frees a non-null block with free, so it
// must come from malloc.
CLXBuffer::CLXBuffer(unsigned char* data, uint32_t length)
    : m_lRefCount(0), m_pData(data), m_ulLength(data ? length : 0),
      m_ulAllocLength(data ? length : 0), m_bNotFromAllocator(1), m_InlineData()
{
}

CLXBuffer::~CLXBuffer()
{
    if (HoldsHeapBlock())
        FreeStorage(m_pData, m_bNotFromAllocator);
}

LXRESULT CLXBuffer::QueryInterface(const _GUID& iid, void** out)
{
    if (!out)
        return LXR_NULL_POINTER;
    if (iid != IID_IUnknown && iid != IID_IVKABuffer) {
        *out = nullptr;
        return LXR_NO_INTERFACE;
    }
    AddRef();
    *out = static_cast<IVKABuffer*>(this);
    return LXR_OK;
}

uint32_t CLXBuffer::AddRef()
{
    return static_cast<uint32_t>(++m_lRefCount);
}

uint32_t CLXBuffer::Release()
{
    // The count must be raised before the first Release: from 0 it drops below 1 and the buffer is
    // deleted.
    if (--m_lRefCount > 0)
        return static_cast<uint32_t>(m_lRefCount);
    delete this;
    return 0;
}

LXRESULT CLXBuffer::Get(unsigned char*& data, uint32_t& length)
{
    data = m_pData;
    length = m_ulLength;
    return LXR_OK;
}

LXRESULT CLXBuffer::Set(const unsigned char* data, uint32_t length)
{
    // Other holders must not see the contents change under them.
    if (m_lRefCount > 1)
        return LXR_UNEXPECTED;
    if (!data && length > 0)
        return LXR_FAIL;
    // Inline storage is dropped so a fitting store is chosen below; its bytes stay in place, so a
    // source inside them is still readable.
    if (m_pData == m_InlineData)
        Forget();
    if (HoldsHeapBlock() && m_ulAllocLength < length) {
        FreeStorage(m_pData, m_bNotFromAllocator);
        Forget();
    }
    // A heap block already big enough is reused and keeps its larger m_ulAllocLength: a 100-byte
    // block given 40 bytes stays at 100.
    if (!m_pData) {
        int32_t bNotFromAllocator = 0;
        unsigned char* storage = ObtainStorage(length, bNotFromAllocator);
        if (!storage)
            return LXR_OUT_OF_MEMORY;
        m_pData = storage;
        m_bNotFromAllocator = bNotFromAllocator;
        m_ulAllocLength = length;
    }
    // The source may be this buffer's own bytes.
    if (length > 0)
        std::memmove(m_pData, data, length);
    m_ulLength = length;
    return LXR_OK;
}

LXRESULT CLXBuffer::SetSize(uint32_t length)
{
    if (m_lRefCount > 1)
        return LXR_UNEXPECTED;
    // Storage only grows; shrinking just lowers m_ulLength, and bytes past the old length are left
    // unset.
    if (length > m_ulAllocLength) {
        int32_t bNotFromAllocator = 0;
        unsigned char* storage = ObtainStorage(length, bNotFromAllocator);
        if (!storage)
            return LXR_OUT_OF_MEMORY;
        // When old and new storage are both the inline array, the bytes are already in place.
        if (storage != m_pData && m_ulLength > 0)
            std::memcpy(storage, m_pData, m_ulLength);
        if (HoldsHeapBlock())
            FreeStorage(m_pData, m_bNotFromAllocator);
        m_pData = storage;
        m_bNotFromAllocator = bNotFromAllocator;
        m_ulAllocLength = length;
    }
    m_ulLength = length;
    return LXR_OK;
}

uint32_t CLXBuffer::GetSize()
{
    return m_ulLength;
}

unsigned char* CLXBuffer::GetBuffer()
{
    return m_pData;
}

CLXBuffer& CLXBuffer::operator=(const CLXString& text)
{
    const char* characters = text;
    // The length includes the terminating NUL, and Set's result is not passed on.
    Set(reinterpret_cast<const unsigned char*>(characters), static_cast<uint32_t>(text.GetLength() + 1));
    return *this;
}

CLXBuffer& CLXBuffer::operator=(const unsigned char* text)
{
    return *this = reinterpret_cast<const char*>(text);
}

CLXBuffer& CLXBuffer::operator=(const char* text)
{
    if (text)
        Set(reinterpret_cast<const unsigned char*>(text), static_cast<uint32_t>(std::strlen(text) + 1));
    return *this;
}

LXRESULT CLXBuffer::FromCharArray(const char* text, IVKABuffer** out)
{
    if (!out)
        return LXR_NULL_POINTER;
    if (!text) {
        *out = nullptr;
        return LXR_FAIL;
    }
    return FromCharArray(text, static_cast<uint32_t>(std::strlen(text) + 1), out);
}

LXRESULT CLXBuffer::FromCharArray(const char* text, uint32_t length, IVKABuffer** out)
{
    if (!out)
        return LXR_NULL_POINTER;
    *out = nullptr;
    if (!text)
        return LXR_FAIL;
    CLXBuffer* buffer = new (std::nothrow) CLXBuffer;
    if (!buffer)
        return LXR_OUT_OF_MEMORY;
    // The count is 1 before Set, so Set's check for other holders passes and a failed Set's
    // Release deletes the buffer.
    buffer->AddRef();
    // An empty buffer is no copy of the text: report the failure.
    LXRESULT result = buffer->Set(reinterpret_cast<const unsigned char*>(text), length);
    if (result != LXR_OK) {
        buffer->Release();
        return result;
    }
    *out = buffer;
    return LXR_OK;
}

void CLXBuffer::SetAllocator(IMalloc* allocator)
{
    if (!allocator)
        return;
    // Counted up first, so installing the same allocator again is safe.
    allocator->AddRef();
    if (m_zMallocInterface)
        m_zMallocInterface->Release();
    m_zMallocInterface = allocator;
}

void CLXBuffer::ReleaseAllocator()
{
    IMalloc* allocator = m_zMallocInterface;
    m_zMallocInterface = nullptr;
    if (allocator)
        allocator->Release();
}

// Lengths up to INLINE_LENGTH use the inline array; longer ones come from the installed allocator
// with the flag 0, or from malloc with the flag 1. A null result makes the callers return
// LXR_OUT_OF_MEMORY.
unsigned char* CLXBuffer::ObtainStorage(uint32_t n, int32_t& bNotFromAllocator)
{
    bNotFromAllocator = 0;
    if (n <= INLINE_LENGTH)
        return m_InlineData;
    if (m_zMallocInterface)
        return static_cast<unsigned char*>(m_zMallocInterface->Alloc(n));
    bNotFromAllocator = 1;
    return static_cast<unsigned char*>(std::malloc(n));
}

void CLXBuffer::FreeStorage(unsigned char* block, int32_t bNotFromAllocator)
{
    if (bNotFromAllocator) {
        std::free(block);
        return;
    }
    // A block of an allocator removed too early is left alone: it must
    // never reach free.
    if (m_zMallocInterface)
        m_zMallocInterface->Free(block);
}

bool CLXBuffer::HoldsHeapBlock() const
{
    return m_pData && m_pData != m_InlineData;
}

void CLXBuffer::Forget()
{
    m_pData = nullptr;
    m_ulLength = 0;
    m_ulAllocLength = 0;
}
