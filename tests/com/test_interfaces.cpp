// Each interface is implemented by a recorder whose operations note their
// own slot number from the interface table; calling every slot by position
// then shows that the declarations keep the table's order.
#include "com/interfaces.h"

#include <gtest/gtest.h>

#include "tests/com/slotcall.h"

namespace {

// Derives from the interface under test and answers the first three slots (QueryInterface, AddRef,
// Release) with 1, 2 and 3. Each test's subclass continues the numbering from 4 in the order the
// interface declares its operations, so a slot number that disagrees with the table shows up as a
// wrong value in last.
template <class I>
class Recorder : public I {
public:
    // Slot reached by the most recent call through the table; Reached sets it to 0 before each
    // call.
    int last = 0;
    LXRESULT QueryInterface(const _GUID&, void**) override { return Hit(1); }
    uint32_t AddRef() override { return Hit(2); }
    uint32_t Release() override { return Hit(3); }

protected:
    // Records the slot and also returns it, so most overrides fit on one line; the int converts to
    // whatever result type the operation declares.
    int Hit(int slot)
    {
        last = slot;
        return slot;
    }
};

// Calls slot on rec by position and returns the slot that was reached.
template <class R, class Rec, class... A>
int Reached(Rec& rec, int slot, A... args)
{
    // Without this reset, a call that reached no override would leave the number from the previous
    // check in place, and that could match by chance.
    rec.last = 0;
    // The object's address goes in unchanged, so CallSlot reads the operation table at the start
    // of rec. R only fixes the function type used for the call, and the result is thrown away
    // because the slot is read from last.
    CallSlot<R>(static_cast<void*>(&rec), slot, args...);
    return rec.last;
}

// Every interface test runs this first, which confirms that slots 1 to 3 keep the QueryInterface,
// AddRef, Release order. The GUID reference travels as a pointer, hence &IID_IUnknown.
template <class Rec>
void ExpectUnknownSlots(Rec& rec)
{
    void* out = nullptr;
    EXPECT_EQ(1, Reached<LXRESULT>(rec, 1, &IID_IUnknown, &out));
    EXPECT_EQ(2, Reached<uint32_t>(rec, 2));
    EXPECT_EQ(3, Reached<uint32_t>(rec, 3));
}

// The Hit numbers follow the declaration order of the interface's own operations, which is the
// table order being checked.
struct BufferRec : Recorder<IVKABuffer> {
    LXRESULT Get(unsigned char*&, uint32_t&) override { return Hit(4); }
    LXRESULT Set(const unsigned char*, uint32_t) override { return Hit(5); }
    LXRESULT SetSize(uint32_t) override { return Hit(6); }
    uint32_t GetSize() override { return Hit(7); }
    unsigned char* GetBuffer() override { Hit(8); return nullptr; }
};

TEST(InterfaceSlots, IVKABuffer)
{
    BufferRec r;
    ExpectUnknownSlots(r);
    // Get takes two references, which travel as pointers. Null pointers are enough because the
    // recorder never touches its arguments.
    EXPECT_EQ(4, Reached<LXRESULT>(r, 4, static_cast<unsigned char**>(nullptr), static_cast<uint32_t*>(nullptr)));
    EXPECT_EQ(5, Reached<LXRESULT>(r, 5, static_cast<const unsigned char*>(nullptr), 0u));
    EXPECT_EQ(6, Reached<LXRESULT>(r, 6, 0u));
    EXPECT_EQ(7, Reached<uint32_t>(r, 7));
    // GetBuffer returns nullptr rather than Hit's value, so the slot is known only from last.
    EXPECT_EQ(8, Reached<unsigned char*>(r, 8));
}

struct FileObjectRec : Recorder<IVKAFileObject> {
    LXRESULT Init(uint32_t, IVKAFileResponse*) override { return Hit(4); }
    LXRESULT GetFilename(const char*&) override { return Hit(5); }
    LXRESULT Close() override { return Hit(6); }
    LXRESULT Read(uint32_t) override { return Hit(7); }
    LXRESULT Write(IVKABuffer*) override { return Hit(8); }
    LXRESULT Seek(uint32_t, int32_t) override { return Hit(9); }
    LXRESULT Advise(uint32_t) override { return Hit(10); }
};

TEST(InterfaceSlots, IVKAFileObject)
{
    FileObjectRec r;
    ExpectUnknownSlots(r);
    // Init's IVKAFileResponse pointer is passed as void*. At the call level it is just a pointer,
    // so any pointer type gives the same argument.
    EXPECT_EQ(4, Reached<LXRESULT>(r, 4, 5u, static_cast<void*>(nullptr)));
    EXPECT_EQ(5, Reached<LXRESULT>(r, 5, static_cast<const char**>(nullptr)));
    EXPECT_EQ(6, Reached<LXRESULT>(r, 6));
    EXPECT_EQ(7, Reached<LXRESULT>(r, 7, 512u));
    EXPECT_EQ(8, Reached<LXRESULT>(r, 8, static_cast<void*>(nullptr)));
    // Seek takes an unsigned then a signed value, matched here by 0u and 1.
    EXPECT_EQ(9, Reached<LXRESULT>(r, 9, 0u, 1));
    EXPECT_EQ(10, Reached<LXRESULT>(r, 10, 0u));
}

struct FileResponseRec : Recorder<IVKAFileResponse> {
    LXRESULT InitDone(LXRESULT) override { return Hit(4); }
    LXRESULT CloseDone(LXRESULT) override { return Hit(5); }
    LXRESULT ReadDone(LXRESULT, IVKABuffer*) override { return Hit(6); }
    LXRESULT WriteDone(LXRESULT) override { return Hit(7); }
    LXRESULT SeekDone(LXRESULT) override { return Hit(8); }
};

TEST(InterfaceSlots, IVKAFileResponse)
{
    FileResponseRec r;
    ExpectUnknownSlots(r);
    EXPECT_EQ(4, Reached<LXRESULT>(r, 4, LXR_OK));
    EXPECT_EQ(5, Reached<LXRESULT>(r, 5, LXR_OK));
    // ReadDone takes a result code and a buffer pointer, which is passed as a plain void*.
    EXPECT_EQ(6, Reached<LXRESULT>(r, 6, LXR_OK, static_cast<void*>(nullptr)));
    EXPECT_EQ(7, Reached<LXRESULT>(r, 7, LXR_OK));
    EXPECT_EQ(8, Reached<LXRESULT>(r, 8, LXR_OK));
}

struct ArchiveRec : Recorder<IQVFileArchive> {
    LXRESULT Archive(const char*, uint16_t, CLXString*, IVKABuffer*) override { return Hit(4); }
    LXRESULT DeArchive(IVKAFileObject*, const char*, IQVFileDeArchiveResponse*) override { return Hit(5); }
    // The two DeArchive overloads take consecutive slots 5 and 6, so the tests below also pin
    // which overload comes first.
    LXRESULT DeArchive(const char*, const char*, IQVFileDeArchiveResponse*) override { return Hit(6); }
};

TEST(InterfaceSlots, IQVFileArchive)
{
    ArchiveRec r;
    void* none = nullptr;
    ExpectUnknownSlots(r);
    EXPECT_EQ(4, Reached<LXRESULT>(r, 4, "out.qzt", 0, none, none));
    EXPECT_EQ(5, Reached<LXRESULT>(r, 5, none, "dest", none));
    // Slot 6 is the overload taking two strings, while slot 5 takes an object pointer first.
    EXPECT_EQ(6, Reached<LXRESULT>(r, 6, "in.qzt", "dest", none));
}

struct DeArchiveResponseRec : Recorder<IQVFileDeArchiveResponse> {
    LXRESULT DeArchiveOpaqueDone(LXRESULT, IVKABuffer*) override { return Hit(4); }
    LXRESULT DeArchiveDone(LXRESULT) override { return Hit(5); }
    LXRESULT DeArchiveWarning(LXRESULT) override { return Hit(6); }
    LXRESULT DeArchiveSize(uint32_t) override { return Hit(7); }
};

TEST(InterfaceSlots, IQVFileDeArchiveResponse)
{
    DeArchiveResponseRec r;
    ExpectUnknownSlots(r);
    EXPECT_EQ(4, Reached<LXRESULT>(r, 4, LXR_OK, static_cast<void*>(nullptr)));
    EXPECT_EQ(5, Reached<LXRESULT>(r, 5, LXR_OK));
    EXPECT_EQ(6, Reached<LXRESULT>(r, 6, LXR_OK));
    EXPECT_EQ(7, Reached<LXRESULT>(r, 7, 100u));
}

struct StreamableRec : Recorder<IQVStreamableObj> {
    LXRESULT WriteObjToBits(IQVObjOutStream*) override { return Hit(4); }
    LXRESULT ReadObjFromBits(IQVObjInStream*) override { return Hit(5); }
};

TEST(InterfaceSlots, IQVStreamableObj)
{
    StreamableRec r;
    ExpectUnknownSlots(r);
    EXPECT_EQ(4, Reached<LXRESULT>(r, 4, static_cast<void*>(nullptr)));
    EXPECT_EQ(5, Reached<LXRESULT>(r, 5, static_cast<void*>(nullptr)));
}

struct OutStreamRec : Recorder<IQVObjOutStream> {
    uint32_t Initialize() override { return Hit(4); }
    uint32_t WriteObj(IQVStreamableObj*) override { return Hit(5); }
    // The pointer and reference forms of WriteObj both receive a pointer at the call level, so
    // &obj serves for slots 5 and 6 alike.
    uint32_t WriteObj(IQVStreamableObj&) override { return Hit(6); }
    uint32_t WriteUCHAR(uint8_t) override { return Hit(7); }
    uint32_t WriteUINT16(uint16_t) override { return Hit(8); }
    uint32_t WriteUINT32(uint32_t) override { return Hit(9); }
    uint32_t WriteString(const char*) override { return Hit(10); }
    uint32_t WriteStringCat(const char*, const char*, const char*) override { return Hit(11); }
    uint32_t WriteLargeString(const char*) override { return Hit(12); }
    uint32_t WriteBuffer(const char*, uint32_t) override { return Hit(13); }
    uint32_t WriteUINT16At(uint32_t, uint16_t) override { return Hit(14); }
    uint32_t WriteUINT32At(uint32_t, uint32_t) override { return Hit(15); }
    const unsigned char* GetBuffer() override { Hit(16); return nullptr; }
    uint32_t GetLength() override { return Hit(17); }
    uint32_t GetOffset() override { return Hit(18); }
};

TEST(InterfaceSlots, IQVObjOutStream)
{
    OutStreamRec r;
    StreamableRec obj;
    ExpectUnknownSlots(r);
    EXPECT_EQ(4, Reached<uint32_t>(r, 4));
    // obj is a real recorder, but the outstream override never calls through it; it only needs a
    // valid address.
    EXPECT_EQ(5, Reached<uint32_t>(r, 5, &obj));
    EXPECT_EQ(6, Reached<uint32_t>(r, 6, &obj));
    EXPECT_EQ(7, Reached<uint32_t>(r, 7, 1));
    EXPECT_EQ(8, Reached<uint32_t>(r, 8, 1));
    EXPECT_EQ(9, Reached<uint32_t>(r, 9, 1u));
    EXPECT_EQ(10, Reached<uint32_t>(r, 10, "a"));
    EXPECT_EQ(11, Reached<uint32_t>(r, 11, "a", "b", "c"));
    EXPECT_EQ(12, Reached<uint32_t>(r, 12, "a"));
    EXPECT_EQ(13, Reached<uint32_t>(r, 13, "a", 1u));
    EXPECT_EQ(14, Reached<uint32_t>(r, 14, 0u, 1));
    EXPECT_EQ(15, Reached<uint32_t>(r, 15, 0u, 1u));
    EXPECT_EQ(16, Reached<const unsigned char*>(r, 16));
    EXPECT_EQ(17, Reached<uint32_t>(r, 17));
    EXPECT_EQ(18, Reached<uint32_t>(r, 18));
}

struct InStreamRec : Recorder<IQVObjInStream> {
    uint32_t Initialize() override { return Hit(4); }
    // A second Initialize overload taking a buffer and length sits right after the no-argument
    // one, at slot 5.
    uint32_t Initialize(unsigned char*, uint32_t) override { return Hit(5); }
    uint32_t ReadObj(IQVStreamableObj*) override { return Hit(6); }
    uint32_t ReadObj(IQVStreamableObj&) override { return Hit(7); }
    uint32_t ReadUCHAR(uint8_t&) override { return Hit(8); }
    uint32_t ReadUINT16(uint16_t&) override { return Hit(9); }
    uint32_t ReadUINT32(uint32_t&) override { return Hit(10); }
    uint32_t ReadString(CLXString&) override { return Hit(11); }
    uint32_t ReadAndAllocCString(char*&) override { return Hit(12); }
    uint32_t ReadLargeString(CLXString&) override { return Hit(13); }
    uint32_t ReadAndAllocLargeCString(char*&) override { return Hit(14); }
    uint32_t ReadBuffer(char*, uint32_t) override { return Hit(15); }
    uint32_t IsEndOfData() override { return Hit(16); }
    uint32_t Seek(uint32_t) override { return Hit(17); }
    uint32_t SkipForward(uint32_t) override { return Hit(18); }
    uint32_t GetOffset() override { return Hit(19); }
    unsigned char* GetBuffer() override { Hit(20); return nullptr; }
    uint32_t GetLength() override { return Hit(21); }
};

TEST(InterfaceSlots, IQVObjInStream)
{
    InStreamRec r;
    void* none = nullptr;
    ExpectUnknownSlots(r);
    EXPECT_EQ(4, Reached<uint32_t>(r, 4));
    EXPECT_EQ(5, Reached<uint32_t>(r, 5, none, 0u));
    EXPECT_EQ(6, Reached<uint32_t>(r, 6, none));
    EXPECT_EQ(7, Reached<uint32_t>(r, 7, none));
    // Slots 8 to 14 each take a single reference argument, which travels as a pointer, so one null
    // pointer serves the whole range in a loop.
    for (int slot = 8; slot <= 14; ++slot)
        EXPECT_EQ(slot, Reached<uint32_t>(r, slot, none));
    // ReadBuffer takes a pointer and a length, unlike its neighbours in the loop.
    EXPECT_EQ(15, Reached<uint32_t>(r, 15, none, 0u));
    EXPECT_EQ(16, Reached<uint32_t>(r, 16));
    EXPECT_EQ(17, Reached<uint32_t>(r, 17, 0u));
    EXPECT_EQ(18, Reached<uint32_t>(r, 18, 0u));
    EXPECT_EQ(19, Reached<uint32_t>(r, 19));
    EXPECT_EQ(20, Reached<unsigned char*>(r, 20));
    EXPECT_EQ(21, Reached<uint32_t>(r, 21));
}

// Several IMalloc operations return void or a pointer, so their overrides call Hit for the record
// and return nothing or nullptr.
struct MallocRec : Recorder<IMalloc> {
    void* Alloc(uint32_t) override { Hit(4); return nullptr; }
    void* Realloc(void*, uint32_t) override { Hit(5); return nullptr; }
    void Free(void*) override { Hit(6); }
    uint32_t GetSize(void*) override { return Hit(7); }
    int32_t DidAlloc(void*) override { return Hit(8); }
    void HeapMinimize() override { Hit(9); }
};

TEST(InterfaceSlots, IMalloc)
{
    MallocRec r;
    void* none = nullptr;
    ExpectUnknownSlots(r);
    EXPECT_EQ(4, Reached<void*>(r, 4, 16u));
    EXPECT_EQ(5, Reached<void*>(r, 5, none, 16u));
    // With R as void, CallSlot returns the void call expression directly, which C++ allows.
    // Reached still reports the slot from last.
    EXPECT_EQ(6, Reached<void>(r, 6, none));
    EXPECT_EQ(7, Reached<uint32_t>(r, 7, none));
    EXPECT_EQ(8, Reached<int32_t>(r, 8, none));
    // HeapMinimize takes no arguments beyond the hidden object pointer.
    EXPECT_EQ(9, Reached<void>(r, 9));
}

}  // namespace
