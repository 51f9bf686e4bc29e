/*
 * Tests the string-to-string map: which bucket each key lands in, the iteration order, lookup,
 * insertion and removal, and how records are drawn from blocks and reused. The expected buckets
 * assume the default table of 17 buckets, and a record's nHashValue holds its bucket index.
 * CPeekMap reads the protected table, blocks and table size so the tests can see exactly when the
 * map allocates.
 */
#include "foundation/lxmapss.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failalloc.h"
#include "foundation/lxmapso.h"

namespace {

// Exposes the map's storage to check its allocation behaviour.
class CPeekMap : public CLXMapStringToString {
public:
    using CLXMapStringToString::CLXMapStringToString;
    CLXPlex* Blocks() const { return m_pBlocks; }
    CAssoc** Table() const { return m_pHashTable; }
    uint32_t TableSize() const { return m_nHashTableSize; }
    // Finds a key's record without inserting it; the bucket is discarded.
    CAssoc* Assoc(const char* key) const
    {
        uint32_t bucket;
        return GetAssocAt(key, bucket);
    }
};

std::string Keys(const CLXMapStringToString& map)
{
    std::string keys;
    CLXString key, value;
    for (POSITION p = map.GetStartPosition(); p;) {
        map.GetNextAssoc(p, key, value);
        keys += std::string(key) + "=" + std::string(value) + " ";
    }
    return keys;
}

TEST(LXMapStringToString, IterationGoesByBucketThenNewestFirst)
{
    CLXMapStringToString map;
    map["a"] = "1";
    map["b"] = "2";
    map["q"] = "3";
    // Buckets are walked in ascending order, so q in bucket 11 comes before a in 12 and b in 13.
    EXPECT_EQ(Keys(map), "q=3 a=1 b=2 ");
    map["r"] = "4";  // same bucket as a, inserted later
    EXPECT_EQ(Keys(map), "q=3 r=4 a=1 b=2 ");

    struct Case {
        const char* key;
        uint32_t bucket;
    } buckets[] = {{"a", 12}, {"b", 13}, {"q", 11}, {"r", 12}, {"\xe9", 12}, {"ab", 3299 % 17}};
    for (const Case& c : buckets) {
        uint32_t bucket = 99;
        // GetAssocAt sets the bucket even for an absent key, overwriting the 99.
        map.GetAssocAt(c.key, bucket);
        EXPECT_EQ(bucket, c.bucket) << c.key;
        // Inserting the key lets the stored record's nHashValue be checked against the same
        // bucket.
        map[c.key];
        EXPECT_EQ(map.GetAssocAt(c.key, bucket)->nHashValue, c.bucket) << c.key;
    }
}

TEST(LXMapStringToString, LookupInsertAndRemove)
{
    CPeekMap map;
    CLXString value("untouched");
    // A miss leaves the output string untouched.
    EXPECT_EQ(map.Lookup("x", value), 0);
    EXPECT_STREQ(value, "untouched");
    EXPECT_EQ(map.RemoveKey("x"), 0);
    EXPECT_EQ(map.GetStartPosition(), nullptr);
    EXPECT_EQ(map.Table(), nullptr);  // nothing allocated by the queries
    EXPECT_EQ(map.Blocks(), nullptr);

    map["x"];  // inserted with an empty value
    EXPECT_EQ(map.GetCount(), 1);
    EXPECT_EQ(map.Lookup("x", value), 1);
    EXPECT_STREQ(value, "");

    map["path"] = "/usr/lib/";
    EXPECT_EQ(map.Lookup("path", value), 1);
    EXPECT_STREQ(value, "/usr/lib/");
    EXPECT_EQ(value.GetData()->nRefCount, 2);  // shares the stored string
    EXPECT_EQ(map.Lookup("Path", value), 0);  // keys compare byte for byte
    // Assigning to an existing key replaces its value, so the count stays 2.
    map["path"] = "/opt/";
    EXPECT_EQ(map.GetCount(), 2);

    EXPECT_EQ(map.RemoveKey("x"), 1);
    EXPECT_EQ(map.RemoveKey("x"), 0);
    EXPECT_EQ(map.Lookup("x", value), 0);
    EXPECT_EQ(map.GetCount(), 1);

    // When the map has entries the start position is the before-start marker with every bit set,
    // not a record; the first GetNextAssoc resolves it.
    POSITION p = map.GetStartPosition();
    EXPECT_EQ(p, LXBeforeStartPosition());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p), ~static_cast<uintptr_t>(0));
    CLXString key;
    map.GetNextAssoc(p, key, value);
    EXPECT_STREQ(key, "path");
    EXPECT_STREQ(value, "/opt/");
    // After the last entry the position becomes null, which ends a walk.
    EXPECT_EQ(p, nullptr);
}

TEST(LXMapStringToString, ChainRemovalKeepsTheOtherKeys)
{
    // a, r and the byte 0xE9 share bucket 12.
    for (const char* removed : {"a", "r", "\xe9"}) {
        CLXMapStringToString map;
        map["a"] = "1";
        map["r"] = "2";
        map["\xe9"] = "3";
        // The three keys share one chain, so across the loop a record is removed from each place
        // in it; the other two must still be found.
        EXPECT_EQ(map.RemoveKey(removed), 1);
        CLXString value;
        for (const char* key : {"a", "r", "\xe9"})
            EXPECT_EQ(map.Lookup(key, value), std::string(key) != removed ? 1 : 0) << key;
    }
}

TEST(LXMapStringToString, RecordsComeFromBlocksAndAreReused)
{
    // With blocks of 10 records, the first insertion allocates one block with nElements 10 and no
    // successor.
    CPeekMap map(10);
    map["k0"] = "v";
    CLXPlex* first = map.Blocks();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->nElements, 10u);
    EXPECT_EQ(first->pNext, nullptr);

    // Records are handed out in storage order.
    auto* records = static_cast<CLXMapStringToString::CAssoc*>(first->data());
    for (int i = 1; i < 10; ++i)
        map[("k" + std::to_string(i)).c_str()] = "v";
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(map.Assoc(("k" + std::to_string(i)).c_str()), &records[i]) << i;
    EXPECT_EQ(map.Blocks(), first);

    map["k10"] = "v";  // the eleventh key needs a second block
    // The new block goes in front of the old one.
    ASSERT_NE(map.Blocks(), first);
    EXPECT_EQ(map.Blocks()->pNext, first);
    CLXPlex* second = map.Blocks();

    // Removing k3 returns its record, the fourth in the first block, to the free records.
    EXPECT_EQ(map.RemoveKey("k3"), 1);
    map["new"] = "w";
    EXPECT_EQ(map.Assoc("new"), &records[3]);  // the freed record, no new block
    EXPECT_EQ(map.Blocks(), second);
    EXPECT_EQ(map.GetCount(), 11);
}

TEST(LXMapStringToString, RemoveAllThenReuse)
{
    CPeekMap map;
    // Called before any insertion, this sets 101 buckets, so a (97) goes to bucket 97 % 101 = 97.
    map.InitHashTable(101);
    map["a"] = "1";
    EXPECT_EQ(map.Assoc("a")->nHashValue, 97u % 101u);
    // RemoveAll frees the table and the blocks but keeps the size, so the next insertion builds a
    // table of 101 buckets again.
    map.RemoveAll();
    EXPECT_EQ(map.GetCount(), 0);
    EXPECT_EQ(map.Table(), nullptr);
    EXPECT_EQ(map.Blocks(), nullptr);
    EXPECT_EQ(map.TableSize(), 101u);
    EXPECT_EQ(map.GetStartPosition(), nullptr);

    map["b"] = "2";
    map["c"] = "3";
    EXPECT_NE(map.Table(), nullptr);
    EXPECT_EQ(map.TableSize(), 101u);
    EXPECT_EQ(Keys(map), "b=2 c=3 ");
}

TEST(LXMapStringToString, RemovingTheKeyJustHandedOutKeepsIterating)
{
    CLXMapStringToString map;
    // a and r share a bucket, so some removals hit chains holding more than one record.
    const char* keys[] = {"a", "r", "b", "q", "zz", "yy", "xx"};
    for (const char* key : keys)
        map[key] = key;
    std::vector<std::string> seen;
    CLXString key, value;
    for (POSITION p = map.GetStartPosition(); p;) {
        map.GetNextAssoc(p, key, value);
        seen.push_back(std::string(key));
        // GetNextAssoc has already moved p past the record it returned, so removing that key does
        // not break the walk.
        EXPECT_EQ(map.RemoveKey(key), 1);
    }
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(map.GetCount(), 0);
}

TEST(LXMapStringToString, AllocationFailureLeavesTheMapAlone)
{
    // With a block size of 1, each key after the first needs a new block.
    CPeekMap map(1);
    {
        CFailNothrowAllocations fail;
        map["a"] = "lost";  // no bucket array
    }
    EXPECT_EQ(map.GetCount(), 0);
    EXPECT_EQ(map.Table(), nullptr);

    // With allocation working again, the first key gets both the table and the first block.
    map["a"] = "1";
    {
        CFailNothrowAllocations fail;
        map["b"] = "lost";  // no second block
    }
    EXPECT_EQ(map.GetCount(), 1);
    EXPECT_EQ(Keys(map), "a=1 ");
    // A failed insertion leaves nothing behind that stands in the way of a later insertion of the
    // same key.
    map["b"] = "2";
    EXPECT_EQ(Keys(map), "a=1 b=2 ");
}

}  // namespace
