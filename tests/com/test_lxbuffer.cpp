/*
 * Tests CLXBuffer, a reference-counted byte buffer that keeps up to 16 bytes inside the object and
 * larger contents in a separate block. Blocks come from an IMalloc installed through SetAllocator
 * or, when none is installed, from the ordinary heap. CCountingMalloc records each request and
 * free, so tests can check sizes, reuse of capacity and that each block goes back to where it came
 * from. The fixture releases the installed allocator in TearDown, and the allocators' destructors
 * then fail the test if any block is still live. Other tests cover refusal while shared,
 * allocation failure, FromCharArray, the assignment operators, QueryInterface and the order of the
 * virtual slots.
 */
#include "com/lxbuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/lxstring.h"
#include "tests/com/slotcall.h"

namespace {

// An allocator that records what it hands out and can be told to fail.
class CCountingMalloc : public IMalloc {
public:
    // Only counts AddRef and Release and never destroys anything at zero, so tests read it to see
    // whether SetAllocator holds a reference.
    int32_t refs = 0;
    // Every requested size in order, recorded before the failure check, so failed requests appear
    // here too.
    std::vector<uint32_t> allocs;
    int frees = 0;
    // When set, Alloc returns null, which lets tests drive the buffer's out-of-memory paths.
    bool fail = false;
    // Blocks handed out and not yet freed; Free and DidAlloc both consult this set.
    std::set<void*> live;

    // Runs after TearDown, so any block still held by a buffer, or dropped without reaching Free,
    // shows as a failure here.
    ~CCountingMalloc() { EXPECT_TRUE(live.empty()) << live.size() << " blocks never freed"; }

    LXRESULT QueryInterface(const _GUID&, void** out) override
    {
        *out = nullptr;
        return LXR_NO_INTERFACE;
    }
    uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
    uint32_t Release() override { return static_cast<uint32_t>(--refs); }
    void* Alloc(uint32_t size) override
    {
        allocs.push_back(size);
        if (fail)
            return nullptr;
        void* block = std::malloc(size);
        live.insert(block);
        return block;
    }
    void* Realloc(void*, uint32_t) override { return nullptr; }
    void Free(void* block) override
    {
        ++frees;
        // A block not in live, such as one from std::malloc or from the other allocator, fails the
        // test and returns before std::free is reached.
        ASSERT_EQ(1u, live.erase(block)) << "not a block of this allocator";
        std::free(block);
    }
    uint32_t GetSize(void*) override { return 0; }
    int32_t DidAlloc(void* block) override { return live.count(block) ? 1 : 0; }
    void HeapMinimize() override {}
};

class Buffer : public ::testing::Test {
protected:
    // Outlive TearDown, which removes whichever is installed.
    CCountingMalloc heap;
    CCountingMalloc otherHeap;

    void TearDown() override { CLXBuffer::ReleaseAllocator(); }

    // A new buffer holding one reference, as creators keep it.
    static CLXBuffer* NewBuffer()
    {
        CLXBuffer* buffer = new CLXBuffer;
        buffer->AddRef();
        return buffer;
    }
    static void SetText(IVKABuffer* buffer, const std::string& text)
    {
        ASSERT_EQ(LXR_OK, buffer->Set(reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<uint32_t>(text.size())));
    }
    // A length of zero yields an empty string without reading data, which may then be null.
    static std::string Contents(IVKABuffer* buffer)
    {
        unsigned char* data = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(LXR_OK, buffer->Get(data, length));
        return length ? std::string(reinterpret_cast<char*>(data), length) : std::string();
    }
    // True when the data pointer lies within the object's own bytes, that is, in the inline area
    // rather than in a separate block.
    static bool IsInline(CLXBuffer* buffer)
    {
        const unsigned char* p = buffer->GetBuffer();
        const unsigned char* object = reinterpret_cast<const unsigned char*>(buffer);
        return p >= object && p < object + sizeof(CLXBuffer);
    }
};

TEST_F(Buffer, StorageFollowsTheRequestedSize)
{
    CLXBuffer::SetAllocator(&heap);
    CLXBuffer* buffer = NewBuffer();

    // 16 bytes is the most the inline area takes, so no allocation happens.
    SetText(buffer, std::string(16, 'a'));
    EXPECT_TRUE(IsInline(buffer));
    EXPECT_TRUE(heap.allocs.empty());

    // 17 bytes leaves the inline area and asks the allocator for exactly 17.
    SetText(buffer, std::string(17, 'b'));
    EXPECT_FALSE(IsInline(buffer));
    EXPECT_EQ(std::vector<uint32_t>{17}, heap.allocs);
    unsigned char* block = buffer->GetBuffer();

    // A smaller or equal size reuses the block, which keeps its capacity.
    SetText(buffer, "0123456789");
    EXPECT_EQ(block, buffer->GetBuffer());
    EXPECT_EQ("0123456789", Contents(buffer));
    // 17 bytes fits the capacity the block kept, so neither this set nor the 3-byte one allocates.
    SetText(buffer, std::string(17, 'c'));
    SetText(buffer, "xyz");
    EXPECT_EQ(block, buffer->GetBuffer());
    EXPECT_EQ(1u, heap.allocs.size());

    // Beyond the capacity the block is replaced by one of exactly the size.
    SetText(buffer, std::string(18, 'd'));
    EXPECT_EQ((std::vector<uint32_t>{17, 18}), heap.allocs);
    // The replaced 17-byte block went back to the allocator.
    EXPECT_EQ(1, heap.frees);
    EXPECT_EQ(std::string(18, 'd'), Contents(buffer));

    // Dropping the last reference frees the 18-byte block.
    buffer->Release();
    EXPECT_EQ(2, heap.frees);
}

TEST_F(Buffer, StorageFromTheOrdinaryHeap)
{
    // No allocator is installed here, so blocks come from the ordinary heap; a new buffer reports
    // no data and size zero.
    CLXBuffer* buffer = NewBuffer();
    EXPECT_EQ(nullptr, buffer->GetBuffer());
    EXPECT_EQ(0u, buffer->GetSize());
    // 3 and 16 fit inline; 40 takes a block, 16 stays in it, 41 needs a larger block, 5 stays in
    // that one and 200 needs another.
    struct Step {
        size_t n;
        bool inlineArea;
    };
    // Once a heap block is held it serves every size up to its capacity.
    for (Step step : {Step{3, true}, Step{16, true}, Step{40, false}, Step{16, false},
                      Step{41, false}, Step{5, false}, Step{200, false}}) {
        // Each size gets its own letter, for example 40 gives 'o', so stale bytes from an earlier
        // step would show.
        std::string text(step.n, static_cast<char>('a' + step.n % 26));
        SetText(buffer, text);
        EXPECT_EQ(text, Contents(buffer));
        EXPECT_EQ(step.inlineArea, IsInline(buffer)) << step.n;
    }
    buffer->Release();
}

TEST_F(Buffer, SetSizeKeepsTheBytesInUse)
{
    CLXBuffer::SetAllocator(&heap);
    CLXBuffer* buffer = NewBuffer();
    SetText(buffer, "abcd");

    // Within the inline area the bytes stay where they are.
    ASSERT_EQ(LXR_OK, buffer->SetSize(12));
    EXPECT_TRUE(IsInline(buffer));
    EXPECT_EQ("abcd", Contents(buffer).substr(0, 4));

    // Growing past the inline area allocates exactly the new size and copies the first four bytes
    // over.
    ASSERT_EQ(LXR_OK, buffer->SetSize(100));
    EXPECT_EQ(100u, buffer->GetSize());
    EXPECT_EQ("abcd", Contents(buffer).substr(0, 4));
    EXPECT_EQ(std::vector<uint32_t>{100}, heap.allocs);
    unsigned char* block = buffer->GetBuffer();

    // Shrinking keeps the block; growing again within it allocates nothing.
    ASSERT_EQ(LXR_OK, buffer->SetSize(2));
    EXPECT_EQ(2u, buffer->GetSize());
    EXPECT_EQ(block, buffer->GetBuffer());
    // Only the first two bytes are checked, since those were the bytes in use at the shrink to 2.
    ASSERT_EQ(LXR_OK, buffer->SetSize(100));
    EXPECT_EQ(block, buffer->GetBuffer());
    EXPECT_EQ("ab", Contents(buffer).substr(0, 2));

    // Growing out of a heap block copies the bytes and frees the old block.
    std::memcpy(buffer->GetBuffer(), std::string(100, 'z').data(), 100);
    ASSERT_EQ(LXR_OK, buffer->SetSize(300));
    EXPECT_EQ(std::string(100, 'z'), Contents(buffer).substr(0, 100));
    // The 100-byte block is freed once its bytes are copied; Release then frees the 300-byte
    // block.
    EXPECT_EQ(1, heap.frees);

    buffer->Release();
    EXPECT_EQ(2, heap.frees);
}

TEST_F(Buffer, SharedBufferRefusesChanges)
{
    CLXBuffer* buffer = NewBuffer();
    SetText(buffer, "shared");
    // A second reference makes the buffer shared, and both growing and shrinking are refused with
    // LXR_UNEXPECTED while the contents stay.
    buffer->AddRef();
    const unsigned char other[] = "other";
    EXPECT_EQ(LXR_UNEXPECTED, buffer->Set(other, sizeof other));
    EXPECT_EQ(LXR_UNEXPECTED, buffer->SetSize(100));
    EXPECT_EQ(LXR_UNEXPECTED, buffer->SetSize(2));
    EXPECT_EQ("shared", Contents(buffer));

    // Back at one reference, changes are allowed again.
    buffer->Release();
    EXPECT_EQ(LXR_OK, buffer->SetSize(2));
    EXPECT_EQ("sh", Contents(buffer));
    buffer->Release();
}

TEST_F(Buffer, FailedStorage)
{
    CLXBuffer::SetAllocator(&heap);
    CLXBuffer* buffer = NewBuffer();
    SetText(buffer, "abcd");
    // From here on, every allocator request fails.
    heap.fail = true;

    // SetSize keeps the old contents.
    EXPECT_EQ(LXR_OUT_OF_MEMORY, buffer->SetSize(100));
    EXPECT_EQ("abcd", Contents(buffer));

    // Set leaves an empty buffer, also after dropping a heap block.
    std::string big(40, 'x');
    EXPECT_EQ(LXR_OUT_OF_MEMORY,
              buffer->Set(reinterpret_cast<const unsigned char*>(big.data()), 40));
    EXPECT_EQ(0u, buffer->GetSize());
    // A successful 40-byte set gives the buffer a heap block of capacity 40, which the next step
    // loses.
    heap.fail = false;
    SetText(buffer, big);
    heap.fail = true;
    // 41 bytes, the 40 characters plus the terminator std::string keeps after them, exceed that
    // capacity; the old block is dropped and, as the allocator's destructor check confirms, freed.
    EXPECT_EQ(LXR_OUT_OF_MEMORY,
              buffer->Set(reinterpret_cast<const unsigned char*>(big.data()), 41));
    EXPECT_EQ(0u, buffer->GetSize());
    EXPECT_EQ(nullptr, buffer->GetBuffer());

    // Small contents still fit inline.
    SetText(buffer, "ok");
    EXPECT_EQ("ok", Contents(buffer));

    // FromCharArray reports the failure and leaves nothing behind.
    IVKABuffer* made = reinterpret_cast<IVKABuffer*>(buffer);
    // made starts non-null so the test can see the failure clear it; the 41 bytes including the
    // terminator need a block that cannot be had.
    EXPECT_EQ(LXR_OUT_OF_MEMORY, CLXBuffer::FromCharArray(big.c_str(), &made));
    EXPECT_EQ(nullptr, made);

    buffer->Release();
}

TEST_F(Buffer, SetRefusesANullSource)
{
    CLXBuffer* buffer = NewBuffer();
    SetText(buffer, "keep");
    // A null source with a nonzero length fails and keeps the contents; with length zero it just
    // empties the buffer.
    EXPECT_EQ(LXR_FAIL, buffer->Set(nullptr, 3));
    EXPECT_EQ("keep", Contents(buffer));
    EXPECT_EQ(LXR_OK, buffer->Set(nullptr, 0));
    EXPECT_EQ(0u, buffer->GetSize());
    buffer->Release();
}

TEST_F(Buffer, SetFromItsOwnBytes)
{
    CLXBuffer* buffer = NewBuffer();
    for (std::string text : {std::string("abcdefgh"), std::string("abcdefghijklmnopqrstuvwxyz")}) {
        SetText(buffer, text);
        // The source lies inside the buffer's own storage, inline for 8 bytes and in a heap block
        // for 26; the result must still be the tail, e.g. 24 bytes starting at 'c'.
        ASSERT_EQ(LXR_OK, buffer->Set(buffer->GetBuffer() + 2, static_cast<uint32_t>(text.size() - 2)));
        EXPECT_EQ(text.substr(2), Contents(buffer));
    }
    buffer->Release();
}

TEST_F(Buffer, FromCharArray)
{
    IVKABuffer* buffer = nullptr;
    // The one-argument form copies the terminator, so "abc" gives 4 bytes.
    ASSERT_EQ(LXR_OK, CLXBuffer::FromCharArray("abc", &buffer));
    EXPECT_EQ(std::string("abc", 4), Contents(buffer));
    EXPECT_EQ(2u, buffer->AddRef());  // the caller owned exactly one reference
    buffer->Release();
    buffer->Release();

    // With a length, exactly that many bytes are taken and no terminator is added.
    ASSERT_EQ(LXR_OK, CLXBuffer::FromCharArray("abcdef", 3, &buffer));
    EXPECT_EQ("abc", Contents(buffer));
    buffer->Release();

    std::string longText(300, 'q');
    ASSERT_EQ(LXR_OK, CLXBuffer::FromCharArray(longText.c_str(), &buffer));
    // 300 characters plus the terminator.
    EXPECT_EQ(301u, buffer->GetSize());
    buffer->Release();

    // A non-null value that the call must overwrite; it is never used as a buffer.
    buffer = reinterpret_cast<IVKABuffer*>(&longText);
    EXPECT_EQ(LXR_FAIL, CLXBuffer::FromCharArray(nullptr, &buffer));
    EXPECT_EQ(nullptr, buffer);
    buffer = reinterpret_cast<IVKABuffer*>(&longText);
    EXPECT_EQ(LXR_FAIL, CLXBuffer::FromCharArray(nullptr, 5, &buffer));
    EXPECT_EQ(nullptr, buffer);
    // With nowhere to store the result, nothing is created.
    EXPECT_EQ(LXR_NULL_POINTER, CLXBuffer::FromCharArray("abc", nullptr));
}

TEST_F(Buffer, TextAssignmentIncludesTheTerminator)
{
    CLXBuffer* buffer = NewBuffer();
    *buffer = "abc";
    // Assigning a char string copies its terminator too.
    EXPECT_EQ(std::string("abc", 4), Contents(buffer));
    const unsigned char bytes[] = "a longer text than sixteen bytes";
    *buffer = bytes;
    // An unsigned char array copies sizeof bytes, 33, which goes past the inline area.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes), Contents(buffer));
    *buffer = static_cast<const char*>(nullptr);
    // Assigning a null char pointer leaves the 33 bytes in place.
    EXPECT_EQ(sizeof bytes, buffer->GetSize());

    CLXString text("abc");
    *buffer = text;
    EXPECT_EQ(std::string("abc", 4), Contents(buffer));
    *buffer = CLXString();
    // An empty CLXString still gives one zero byte.
    EXPECT_EQ(std::string(1, '\0'), Contents(buffer));
    buffer->Release();
}

TEST_F(Buffer, AllocatorIsCountedWhileInstalled)
{
    CLXBuffer::SetAllocator(&heap);
    // Installing an allocator takes one reference.
    EXPECT_EQ(1, heap.refs);
    CLXBuffer::SetAllocator(nullptr);
    // A null allocator leaves the installed one counted.
    EXPECT_EQ(1, heap.refs);
    CLXBuffer::SetAllocator(&heap);
    // Installing the same allocator again does not count it twice.
    EXPECT_EQ(1, heap.refs);
    CLXBuffer::SetAllocator(&otherHeap);
    // Replacing an allocator releases the previous one.
    EXPECT_EQ(0, heap.refs);
    EXPECT_EQ(1, otherHeap.refs);
    CLXBuffer::ReleaseAllocator();
    EXPECT_EQ(0, otherHeap.refs);
    // A second ReleaseAllocator finds nothing to release.
    CLXBuffer::ReleaseAllocator();
    EXPECT_EQ(0, otherHeap.refs);
}

TEST_F(Buffer, BlocksGoBackWhereTheyCameFrom)
{
    // Made from the ordinary heap before the allocator was installed.
    CLXBuffer* early = NewBuffer();
    // 50 bytes come from the ordinary heap, since no allocator is installed yet.
    SetText(early, std::string(50, 'e'));

    CLXBuffer::SetAllocator(&heap);
    CLXBuffer* late = NewBuffer();
    SetText(late, std::string(50, 'l'));

    // Growing out of an ordinary block into an allocator block.
    ASSERT_EQ(LXR_OK, early->SetSize(60));
    EXPECT_EQ(std::string(50, 'e'), Contents(early).substr(0, 50));
    // The 60-byte block comes from the allocator, but the ordinary block it replaces is not freed
    // through it, or else Free would fail the test.
    EXPECT_EQ(0, heap.frees);

    early->Release();
    late->Release();
    // Both allocator blocks are returned: early's 60 bytes and late's 50.
    EXPECT_EQ(2, heap.frees);
}

TEST_F(Buffer, AdoptedBlockIsFreedByTheBuffer)
{
    CLXBuffer::SetAllocator(&heap);

    unsigned char* block = static_cast<unsigned char*>(std::malloc(40));
    std::memset(block, 'k', 40);
    // The buffer takes the malloc'd block as its storage without copying it.
    CLXBuffer* buffer = new CLXBuffer(block, 40);
    buffer->AddRef();
    EXPECT_EQ(40u, buffer->GetSize());
    EXPECT_EQ(block, buffer->GetBuffer());
    EXPECT_EQ(std::string(40, 'k'), Contents(buffer));
    // The adopted block is not freed through the allocator, whose Free would reject it.
    buffer->Release();

    // An adopted block replaced by storage of the buffer's own.
    unsigned char* small = static_cast<unsigned char*>(std::malloc(4));
    std::memcpy(small, "abcd", 4);
    buffer = new CLXBuffer(small, 4);
    buffer->AddRef();
    // Growing copies the four bytes into new storage and lets go of the adopted block.
    ASSERT_EQ(LXR_OK, buffer->SetSize(10));
    EXPECT_EQ("abcd", Contents(buffer).substr(0, 4));
    buffer->Release();

    EXPECT_EQ(0, heap.frees);  // none of them went to the allocator
}

TEST_F(Buffer, QueryInterface)
{
    CLXBuffer* buffer = NewBuffer();
    void* asBuffer = nullptr;
    void* asUnknown = nullptr;
    // Each successful query adds a reference: 1 from creation plus 2 makes the 4 that AddRef
    // returns.
    EXPECT_EQ(LXR_OK, buffer->QueryInterface(IID_IVKABuffer, &asBuffer));
    EXPECT_EQ(LXR_OK, buffer->QueryInterface(IID_IUnknown, &asUnknown));
    // Both answers are the IVKABuffer face.
    EXPECT_EQ(static_cast<void*>(static_cast<IVKABuffer*>(buffer)), asBuffer);
    EXPECT_EQ(asBuffer, asUnknown);
    EXPECT_EQ(4u, buffer->AddRef());

    for (const _GUID* iid : {&IID_IQVObjInStream, &IID_IMalloc, &IID_IVKAFileObject}) {
        // out points at itself, so a value left behind would be seen.
        void* out = &out;
        EXPECT_EQ(LXR_NO_INTERFACE, buffer->QueryInterface(*iid, &out));
        EXPECT_EQ(nullptr, out);
    }
    EXPECT_EQ(LXR_NULL_POINTER, buffer->QueryInterface(IID_IVKABuffer, nullptr));

    for (int i = 0; i < 3; ++i)
        buffer->Release();
    // Three releases bring the count to 1; the last release returns 0 and destroys the buffer.
    EXPECT_EQ(0u, buffer->Release());
}

// A separately built engine calls the buffer by position.
TEST_F(Buffer, ReachedByPosition)
{
    // The slots used are 2 to count up, 3 to count down, 4 Get, 5 Set, 6 SetSize, 7 GetSize and 8
    // GetBuffer; reordering the virtual functions of IVKABuffer would move them and fail this
    // test.
    IVKABuffer* face = NewBuffer();
    void* object = face;
    const unsigned char text[] = "by position, longer than inline";
    // The text, with its terminator, is longer than the inline area.
    EXPECT_EQ(LXR_OK, CallSlot<LXRESULT>(object, 5, text, static_cast<uint32_t>(sizeof text)));
    EXPECT_EQ(sizeof text, CallSlot<uint32_t>(object, 7));
    unsigned char* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(LXR_OK, CallSlot<LXRESULT>(object, 4, &data, &length));
    // Get hands out the same pointer that GetBuffer does.
    EXPECT_EQ(data, CallSlot<unsigned char*>(object, 8));
    EXPECT_STREQ(reinterpret_cast<const char*>(text), reinterpret_cast<const char*>(data));
    EXPECT_EQ(LXR_OK, CallSlot<LXRESULT>(object, 6, 3u));
    EXPECT_EQ(3u, face->GetSize());
    // The count goes up from the one reference NewBuffer took, then down twice; reaching 0
    // destroys the buffer.
    EXPECT_EQ(2u, CallSlot<uint32_t>(object, 2));
    EXPECT_EQ(1u, CallSlot<uint32_t>(object, 3));
    EXPECT_EQ(0u, CallSlot<uint32_t>(object, 3));
}

}  // namespace
