// CLXMapStringToString: chained hash map from text to text. Association
// records come from CLXPlex blocks and are recycled through a free list;
// the table never grows or rehashes.
#ifndef LX_FOUNDATION_LXMAPSS_H
#define LX_FOUNDATION_LXMAPSS_H

#include <cstdint>

#include "foundation/lxslist.h"
#include "foundation/lxstring.h"

struct CLXPlex;

class CLXMapStringToString {
public:
    struct CAssoc {
        CAssoc* pNext;
        uint32_t nHashValue;  // bucket index of this association
        CLXString key;
        CLXString value;
    };

    explicit CLXMapStringToString(int blockSize = 10);
    ~CLXMapStringToString();
    CLXMapStringToString(const CLXMapStringToString&) = delete;
    CLXMapStringToString& operator=(const CLXMapStringToString&) = delete;

    int32_t GetCount() const { return m_nCount; }
    int IsEmpty() const { return m_nCount == 0; }

    // Only for an empty map: associations are neither freed nor rehashed.
    void InitHashTable(uint32_t size, int allocateNow = 1);
    void RemoveAll();

    int Lookup(const char* key, CLXString& value) const;
    CLXString& operator[](const char* key);
    int RemoveKey(const char* key);

    POSITION GetStartPosition() const;
    void GetNextAssoc(POSITION& position, CLXString& key, CLXString& value) const;

    CAssoc* GetAssocAt(const char* key, uint32_t& bucket) const;
    CAssoc* NewAssoc();
    void FreeAssoc(CAssoc* assoc);

protected:
    CAssoc** m_pHashTable;
    uint32_t m_nHashTableSize;
    int32_t m_nCount;
    CAssoc* m_pFreeList;
    CLXPlex* m_pBlocks;
    int32_t m_nBlockSize;
};

#endif
