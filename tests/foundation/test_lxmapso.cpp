/*
 * Tests the string-keyed map of void pointers and CLXPlex, the block chain its records come from.
 * Create pushes each new block onto the front of the chain it is given, and FreeDataChain frees
 * that block and every one after it. The map reuses removed records before making new blocks, and
 * after SetCaseSensitive(0) it hashes and compares keys without regard to case.
 */
#include "foundation/lxmapso.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "failalloc.h"

namespace {

// Reads the protected block chain and bucket array to see when the map allocates.
class CPeekMap : public CLXMapStringToOb {
public:
    using CLXMapStringToOb::CLXMapStringToOb;
    CLXPlex* Blocks() const { return m_pBlocks; }
    CAssoc** Table() const { return m_pHashTable; }
};

char gObjects[4];

// Lists each entry as key=index, where index is the value's offset into gObjects.
std::string Keys(const CLXMapStringToOb& map)
{
    std::string keys;
    const char* key;
    void* value;
    for (POSITION p = map.GetStartPosition(); p;) {
        map.GetNextAssoc(p, key, value);
        keys += std::string(key) + "=" + std::to_string(static_cast<char*>(value) - gObjects) + " ";
    }
    return keys;
}

TEST(LXPlex, BlocksChainInFrontAndFreeTogether)
{
    CLXPlex* head = nullptr;
    // A block of 4 elements of 24 bytes becomes the head of an empty chain, so its pNext is null.
    CLXPlex* first = CLXPlex::Create(head, 4, 24);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(head, first);
    EXPECT_EQ(first->nElements, 4u);
    EXPECT_EQ(first->pNext, nullptr);
    std::memset(first->data(), 0x5A, 4 * 24);  // the whole storage is usable

    CLXPlex* second = CLXPlex::Create(head, 1, 8);
    EXPECT_EQ(head, second);
    EXPECT_EQ(second->pNext, first);

    {
        // With nothrow allocation failing, Create returns null and leaves head where it was.
        CFailNothrowAllocations fail;
        EXPECT_EQ(CLXPlex::Create(head, 1, 8), nullptr);
    }
    EXPECT_EQ(head, second);
    head->FreeDataChain();  // both blocks; the leak checker notices otherwise
}

TEST(LXMapStringToOb, CaseSensitiveAndInsensitiveKeys)
{
    CLXMapStringToOb sensitive;
    uint32_t bucket = 0;
    // GetAssocAt reports the key's bucket even though the key is absent.
    sensitive.GetAssocAt("ABC", bucket);
    EXPECT_EQ(bucket, 15u);
    sensitive.SetAt("ABC", &gObjects[1]);
    sensitive.SetAt("abc", &gObjects[2]);
    EXPECT_EQ(sensitive.GetCount(), 2);
    void* value = nullptr;
    EXPECT_EQ(sensitive.Lookup("Abc", value), 0);

    CLXMapStringToOb insensitive;
    // Set before any key is stored, so every key is hashed and compared the same way.
    insensitive.SetCaseSensitive(0);
    insensitive.GetAssocAt("ABC", bucket);
    EXPECT_EQ(bucket, 13u);
    insensitive.GetAssocAt("abc", bucket);
    EXPECT_EQ(bucket, 13u);
    insensitive.SetAt("ABC", &gObjects[1]);
    // The second spelling matches the first, so only the value is replaced.
    insensitive.SetAt("abc", &gObjects[2]);
    EXPECT_EQ(insensitive.GetCount(), 1);
    EXPECT_EQ(insensitive.Lookup("aBc", value), 1);
    EXPECT_EQ(value, &gObjects[2]);
    EXPECT_EQ(Keys(insensitive), "ABC=2 ");  // the key keeps its first spelling
    EXPECT_EQ(insensitive.RemoveKey("abC"), 1);
    EXPECT_EQ(insensitive.GetCount(), 0);
}

TEST(LXMapStringToOb, IterationFormsAgree)
{
    CLXMapStringToOb map;
    map.SetAt("a", &gObjects[0]);
    map.SetAt("b", &gObjects[1]);
    map.SetAt("q", &gObjects[2]);
    map.SetAt("r", &gObjects[3]);
    // All three walks below must give this same order.
    EXPECT_EQ(Keys(map), "q=2 r=3 a=0 b=1 ");

    std::string byString;
    CLXString key;
    void* value;
    for (POSITION p = map.GetStartPosition(); p;) {
        map.GetNextAssoc(p, key, value);
        byString += std::string(key) + " ";
    }
    EXPECT_EQ(byString, "q r a b ");

    std::string byRecord;
    // The record walk begins at the start position itself; after each call current names the
    // record just visited and next the one after it.
    auto* current = reinterpret_cast<CLXMapStringToOb::CAssoc*>(map.GetStartPosition());
    while (current) {
        CLXMapStringToOb::CAssoc* next;
        map.GetNextAssoc(next, current);
        byRecord += std::string(current->key) + " ";
        current = next;
    }
    EXPECT_EQ(byRecord, "q r a b ");
}

TEST(LXMapStringToOb, ValuesStartNullAndRecordsAreReused)
{
    CPeekMap map(2);
    void* value = &gObjects[0];
    // Looking up a missing key allocates nothing, as the next check shows.
    EXPECT_EQ(map.Lookup("x", value), 0);
    EXPECT_EQ(map.Table(), nullptr);
    // Indexing inserts the key with a null value, so the next lookup succeeds and overwrites value
    // with null.
    EXPECT_EQ(map[("x")], nullptr);
    EXPECT_EQ(map.Lookup("x", value), 1);
    EXPECT_EQ(value, nullptr);

    map.SetAt("y", &gObjects[1]);
    uint32_t bucket;
    CLXMapStringToOb::CAssoc* y = map.GetAssocAt("y", bucket);
    CLXPlex* block = map.Blocks();
    // The removed record goes back to the map's free records and is handed to the next insertion,
    // so no new block is made.
    EXPECT_EQ(map.RemoveKey("y"), 1);
    map.SetAt("z", &gObjects[2]);
    EXPECT_EQ(map.GetAssocAt("z", bucket), y);
    EXPECT_EQ(map.Blocks(), block);

    // RemoveAll frees every block, and the map stays usable afterwards.
    map.RemoveAll();
    EXPECT_EQ(map.Blocks(), nullptr);
    map.SetAt("w", &gObjects[3]);
    EXPECT_EQ(Keys(map), "w=3 ");
}

TEST(LXMapStringToOb, AllocationFailureLeavesTheMapAlone)
{
    // With a block size of 1 the second key needs a new block; that allocation fails, so the first
    // key stays and the count stays 1.
    CPeekMap map(1);
    map.SetAt("a", &gObjects[1]);
    {
        CFailNothrowAllocations fail;
        map.SetAt("b", &gObjects[2]);
    }
    EXPECT_EQ(map.GetCount(), 1);
    EXPECT_EQ(Keys(map), "a=1 ");
}

}  // namespace
