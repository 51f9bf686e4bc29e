#include "foundation/lxmapcore.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/lxmapso.h"
#include "foundation/lxmapss.h"

namespace {

// The member layout of the maps as a plain structure; the text map has the
// members up to the block size.
struct CTableLayout {
    void* pHashTable;
    uint32_t nHashTableSize;
    int32_t nCount;
    void* pFreeList;
    void* pBlocks;
    int32_t nBlockSize;
    int32_t bCaseSensitive;
};

template <class TValue>
struct CAssocLayout {
    void* pNext;
    uint32_t nHashValue;
    CLXString key;
    TValue value;
};

template <class T>
size_t OffsetIn(const void* object, const T& member)
{
    return static_cast<size_t>(reinterpret_cast<const char*>(&member) -
                               static_cast<const char*>(object));
}

// Where the members of a map lie, seen from a derived class.
template <class TMap>
class CMapOffsets : public TMap {
public:
    std::vector<size_t> Table() const
    {
        return {OffsetIn(this, this->m_pHashTable), OffsetIn(this, this->m_nHashTableSize),
                OffsetIn(this, this->m_nCount),     OffsetIn(this, this->m_pFreeList),
                OffsetIn(this, this->m_pBlocks),    OffsetIn(this, this->m_nBlockSize)};
    }
};

class CObMapOffsets : public CMapOffsets<CLXMapStringToOb> {
public:
    size_t CaseFlag() const { return OffsetIn(this, m_bCaseSensitive); }
};

// The maps get their members from a shared base, so the case flag must
// still follow the block size directly, in the base's tail padding.
TEST(LXMapCore, MapsKeepTheirMemberLayout)
{
    const std::vector<size_t> table = {
        offsetof(CTableLayout, pHashTable), offsetof(CTableLayout, nHashTableSize),
        offsetof(CTableLayout, nCount),     offsetof(CTableLayout, pFreeList),
        offsetof(CTableLayout, pBlocks),    offsetof(CTableLayout, nBlockSize)};
    EXPECT_EQ(CMapOffsets<CLXMapStringToString>().Table(), table);
    EXPECT_EQ(CObMapOffsets().Table(), table);
    EXPECT_EQ(CObMapOffsets().CaseFlag(), offsetof(CTableLayout, bCaseSensitive));
    EXPECT_EQ(sizeof(CLXMapStringToOb), sizeof(CTableLayout));

    using CStringAssoc = CLXMapStringToString::CAssoc;
    using CObAssoc = CLXMapStringToOb::CAssoc;
    EXPECT_EQ(offsetof(CStringAssoc, key), offsetof(CAssocLayout<CLXString>, key));
    EXPECT_EQ(offsetof(CStringAssoc, value), offsetof(CAssocLayout<CLXString>, value));
    EXPECT_EQ(sizeof(CStringAssoc), sizeof(CAssocLayout<CLXString>));
    EXPECT_EQ(offsetof(CObAssoc, key), offsetof(CAssocLayout<void*>, key));
    EXPECT_EQ(offsetof(CObAssoc, value), offsetof(CAssocLayout<void*>, value));
    EXPECT_EQ(sizeof(CObAssoc), sizeof(CAssocLayout<void*>));
}

}  // namespace
