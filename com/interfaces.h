// The component interfaces. Each is an abstract class made only of pure
// virtual operations; their order is the call layout that separately built
// setup-engine libraries rely on, so operations are never reordered,
// inserted or removed, and no interface declares a destructor (a virtual
// one would add slots). Overloads keep their declaration order, which is
// their slot order.
#ifndef LX_COM_INTERFACES_H
#define LX_COM_INTERFACES_H

#include <cstdint>

#include "com/guids.h"
#include "com/lxresult.h"

class CLXString;

class IUnknown {
public:
    // Counts the object up and stores the face for iid in out, or stores
    // null and returns LXR_NO_INTERFACE.
    virtual LXRESULT QueryInterface(const _GUID& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    // The Release that brings the count to 0 destroys the object.
    virtual uint32_t Release() = 0;
};

// Reference-counted byte buffer.
class IVKABuffer : public IUnknown {
public:
    virtual LXRESULT Get(unsigned char*& data, uint32_t& length) = 0;
    virtual LXRESULT Set(const unsigned char* data, uint32_t length) = 0;
    virtual LXRESULT SetSize(uint32_t length) = 0;
    virtual uint32_t GetSize() = 0;
    virtual unsigned char* GetBuffer() = 0;
};

// Completions of a file object; each is called before the operation that
// causes it returns.
class IVKAFileResponse : public IUnknown {
public:
    virtual LXRESULT InitDone(LXRESULT status) = 0;
    virtual LXRESULT CloseDone(LXRESULT status) = 0;
    virtual LXRESULT ReadDone(LXRESULT status, IVKABuffer* data) = 0;
    virtual LXRESULT WriteDone(LXRESULT status) = 0;
    virtual LXRESULT SeekDone(LXRESULT status) = 0;
};

// A file seen through completion callbacks; bit 0 of the access flags
// asks for reading.
class IVKAFileObject : public IUnknown {
public:
    virtual LXRESULT Init(uint32_t accessFlags, IVKAFileResponse* response) = 0;
    virtual LXRESULT GetFilename(const char*& name) = 0;
    virtual LXRESULT Close() = 0;
    virtual LXRESULT Read(uint32_t count) = 0;
    virtual LXRESULT Write(IVKABuffer* data) = 0;
    virtual LXRESULT Seek(uint32_t offset, int32_t relative) = 0;
    virtual LXRESULT Advise(uint32_t flags) = 0;
};

// Receives the outcome of an extraction.
class IQVFileDeArchiveResponse : public IUnknown {
public:
    virtual LXRESULT DeArchiveOpaqueDone(LXRESULT status, IVKABuffer* opaque) = 0;
    virtual LXRESULT DeArchiveDone(LXRESULT status) = 0;
    virtual LXRESULT DeArchiveWarning(LXRESULT status) = 0;
    virtual LXRESULT DeArchiveSize(uint32_t totalSize) = 0;
};

class IQVFileArchive : public IUnknown {
public:
    virtual LXRESULT Archive(const char* outputPath, uint16_t flags, CLXString* sources,
                             IVKABuffer* opaque) = 0;
    virtual LXRESULT DeArchive(IVKAFileObject* source, const char* destDir,
                               IQVFileDeArchiveResponse* response) = 0;
    virtual LXRESULT DeArchive(const char* archivePath, const char* destDir,
                               IQVFileDeArchiveResponse* response) = 0;
};

class IQVObjOutStream;
class IQVObjInStream;

// An object that writes its fields to, and reads them back from, an
// object stream; a nonzero result is a failure.
class IQVStreamableObj : public IUnknown {
public:
    virtual LXRESULT WriteObjToBits(IQVObjOutStream* stream) = 0;
    virtual LXRESULT ReadObjFromBits(IQVObjInStream* stream) = 0;
};

// Results are byte counts (0 for a failed object write).
class IQVObjOutStream : public IUnknown {
public:
    virtual uint32_t Initialize() = 0;
    virtual uint32_t WriteObj(IQVStreamableObj* obj) = 0;
    virtual uint32_t WriteObj(IQVStreamableObj& obj) = 0;
    virtual uint32_t WriteUCHAR(uint8_t value) = 0;
    virtual uint32_t WriteUINT16(uint16_t value) = 0;
    virtual uint32_t WriteUINT32(uint32_t value) = 0;
    virtual uint32_t WriteString(const char* text) = 0;
    virtual uint32_t WriteStringCat(const char* a, const char* b, const char* c) = 0;
    virtual uint32_t WriteLargeString(const char* text) = 0;
    virtual uint32_t WriteBuffer(const char* data, uint32_t length) = 0;
    virtual uint32_t WriteUINT16At(uint32_t position, uint16_t value) = 0;
    virtual uint32_t WriteUINT32At(uint32_t position, uint32_t value) = 0;
    virtual const unsigned char* GetBuffer() = 0;
    virtual uint32_t GetLength() = 0;
    virtual uint32_t GetOffset() = 0;
};

// Results are byte counts (0 for a failed object read) unless noted.
class IQVObjInStream : public IUnknown {
public:
    virtual uint32_t Initialize() = 0;
    virtual uint32_t Initialize(unsigned char* data, uint32_t length) = 0;
    virtual uint32_t ReadObj(IQVStreamableObj* obj) = 0;
    virtual uint32_t ReadObj(IQVStreamableObj& obj) = 0;
    virtual uint32_t ReadUCHAR(uint8_t& value) = 0;
    virtual uint32_t ReadUINT16(uint16_t& value) = 0;
    virtual uint32_t ReadUINT32(uint32_t& value) = 0;
    virtual uint32_t ReadString(CLXString& text) = 0;
    // The text is allocated with new[]; the caller frees it with delete[].
    virtual uint32_t ReadAndAllocCString(char*& text) = 0;
    virtual uint32_t ReadLargeString(CLXString& text) = 0;
    virtual uint32_t ReadAndAllocLargeCString(char*& text) = 0;
    virtual uint32_t ReadBuffer(char* data, uint32_t length) = 0;
    virtual uint32_t IsEndOfData() = 0;  // 1 when fewer than 4 unread bytes remain
    virtual uint32_t Seek(uint32_t offset) = 0;
    virtual uint32_t SkipForward(uint32_t count) = 0;
    virtual uint32_t GetOffset() = 0;
    virtual unsigned char* GetBuffer() = 0;
    virtual uint32_t GetLength() = 0;
};

// The COM allocator interface, with 32-bit sizes.
class IMalloc : public IUnknown {
public:
    virtual void* Alloc(uint32_t size) = 0;
    virtual void* Realloc(void* block, uint32_t size) = 0;
    virtual void Free(void* block) = 0;
    virtual uint32_t GetSize(void* block) = 0;
    virtual int32_t DidAlloc(void* block) = 0;
    virtual void HeapMinimize() = 0;
};

#endif
