// CLXBuffer: the reference-counted byte buffer behind IVKABuffer.
// Contents of up to 16 bytes live inside the object; larger contents live
// in a heap block of exactly the requested size, taken from the class-wide
// IMalloc allocator when one is installed, else from malloc.
#ifndef LX_COM_LXBUFFER_H
#define LX_COM_LXBUFFER_H

#include <cstdint>

#include "com/interfaces.h"

class CLXString;

class CLXBuffer : public IVKABuffer {
public:
    CLXBuffer();
    // Adopts data, which must come from malloc: the buffer frees it with
    // free when it is done with it. A null data is an empty buffer.
    CLXBuffer(unsigned char* data, uint32_t length);
    CLXBuffer(const CLXBuffer&) = delete;
    CLXBuffer& operator=(const CLXBuffer&) = delete;

    // Answers IID_IUnknown and IID_IVKABuffer with the object itself.
    LXRESULT QueryInterface(const _GUID& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    LXRESULT Get(unsigned char*& data, uint32_t& length) override;
    // Replaces the contents by a copy; LXR_UNEXPECTED while shared,
    // LXR_OUT_OF_MEMORY (buffer left empty) when no storage can be had.
    LXRESULT Set(const unsigned char* data, uint32_t length) override;
    // Changes the number of bytes in use, keeping the bytes already there;
    // growing leaves the new bytes undefined, shrinking keeps the storage.
    LXRESULT SetSize(uint32_t length) override;
    uint32_t GetSize() override;
    // Writable up to the storage's capacity (the largest size set so far
    // on the current storage); null for a buffer never set.
    unsigned char* GetBuffer() override;
    virtual ~CLXBuffer();

    // Each stores the text with its terminating zero byte.
    CLXBuffer& operator=(const CLXString& text);
    CLXBuffer& operator=(const unsigned char* text);
    CLXBuffer& operator=(const char* text);

    // A new buffer holding text and its terminator, with one reference for
    // the caller; LXR_FAIL for a null text.
    static LXRESULT FromCharArray(const char* text, IVKABuffer** out);
    // The same with length bytes of text.
    static LXRESULT FromCharArray(const char* text, uint32_t length, IVKABuffer** out);

    // Installs the allocator for heap blocks (null: no change) and counts
    // it up. Install it before buffers are created and release it only
    // after the last one is gone.
    static void SetAllocator(IMalloc* allocator);
    static void ReleaseAllocator();

private:
    enum { INLINE_LENGTH = 16 };

    // Storage for n bytes without touching the current contents; null
    // when none could be had.
    unsigned char* ObtainStorage(uint32_t n, int32_t& bNotFromAllocator);
    static void FreeStorage(unsigned char* block, int32_t bNotFromAllocator);
    bool HoldsHeapBlock() const;
    void Forget();

    int32_t m_lRefCount;
    unsigned char* m_pData;
    uint32_t m_ulLength;
    uint32_t m_ulAllocLength;
    int32_t m_bNotFromAllocator;
    unsigned char m_InlineData[INLINE_LENGTH];

    static IMalloc* m_zMallocInterface;
};

#endif
