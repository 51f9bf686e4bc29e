// CLXMapCore: what the string-keyed maps share. A chained hash table that
// never grows or rehashes, association records handed out from CLXPlex
// blocks and recycled through a free list, and iteration bucket by bucket.
// TMap is the map built on the core; it may hide HashKey and KeysEqual with
// its own to compare keys differently. The code is compiled once for each
// map, CLXMapStringToString and CLXMapStringToOb, in lxmapcore.cpp.
#ifndef LX_FOUNDATION_LXMAPCORE_H
#define LX_FOUNDATION_LXMAPCORE_H

#include <cstdint>

#include "foundation/lxslist.h"
#include "foundation/lxstring.h"

struct CLXPlex;

template <class TMap, class TValue>
class CLXMapCore {
public:
    struct CAssoc {
        CAssoc* pNext;
        uint32_t nHashValue;  // bucket index of this association
        CLXString key;
        TValue value;
    };

    CLXMapCore(const CLXMapCore&) = delete;
    CLXMapCore& operator=(const CLXMapCore&) = delete;

    int32_t GetCount() const { return m_nCount; }
    int IsEmpty() const { return m_nCount == 0; }

    // Only for an empty map: associations are neither freed nor rehashed.
    void InitHashTable(uint32_t size, int allocateNow = 1);
    void RemoveAll();

    int Lookup(const char* key, TValue& value) const;
    TValue& operator[](const char* key);
    int RemoveKey(const char* key);

    POSITION GetStartPosition() const;
    void GetNextAssoc(POSITION& position, CLXString& key, TValue& value) const;

    CAssoc* GetAssocAt(const char* key, uint32_t& bucket) const;
    CAssoc* NewAssoc();
    void FreeAssoc(CAssoc* assoc);

protected:
    explicit CLXMapCore(int blockSize);
    ~CLXMapCore();  // not virtual: a map is never deleted through its core

    // current enters as the position and leaves as the current record.
    void GetNextAssoc(CAssoc*& next, CAssoc*& current) const;
    // The record at position (null past the end); position moves on.
    CAssoc* TakeAssocAt(POSITION& position) const;

    // Keys compared byte for byte.
    uint32_t HashKey(const char* key) const;
    int KeysEqual(const char* a, const char* b) const;

    CAssoc** m_pHashTable;
    uint32_t m_nHashTableSize;
    int32_t m_nCount;
    CAssoc* m_pFreeList;
    CLXPlex* m_pBlocks;
    int32_t m_nBlockSize;

private:
    const TMap& Map() const { return static_cast<const TMap&>(*this); }
};

#endif
