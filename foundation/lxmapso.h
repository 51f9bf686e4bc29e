// CLXMapStringToOb: chained hash map from text to untyped pointers, with
// optional case-insensitive keys; and CLXPlex, the block allocator that
// holds the association records of both maps.
#ifndef LX_FOUNDATION_LXMAPSO_H
#define LX_FOUNDATION_LXMAPSO_H

#include <cstdint>

#include "foundation/lxslist.h"
#include "foundation/lxstring.h"

// One block of raw element storage; blocks form a chain freed as a whole.
struct CLXPlex {
    CLXPlex* pNext;
    uint32_t nElements;

    void* data() { return this + 1; }

    // Links a new block of count elements in front of head; null when the
    // heap gives nothing (head is then unchanged).
    static CLXPlex* Create(CLXPlex*& head, uint32_t count, uint32_t elementSize);
    // Frees this block and every block after it.
    void FreeDataChain();
};

class CLXMapStringToOb {
public:
    struct CAssoc {
        CAssoc* pNext;
        uint32_t nHashValue;  // bucket index of this association
        CLXString key;
        void* value;
    };

    explicit CLXMapStringToOb(int blockSize = 10);
    ~CLXMapStringToOb();
    CLXMapStringToOb(const CLXMapStringToOb&) = delete;
    CLXMapStringToOb& operator=(const CLXMapStringToOb&) = delete;

    int32_t GetCount() const { return m_nCount; }
    int IsEmpty() const { return m_nCount == 0; }

    // Only for an empty map: associations are neither freed nor rehashed.
    void InitHashTable(uint32_t size, int allocateNow = 1);
    // Only for an empty map: keys already stored were hashed the other way.
    void SetCaseSensitive(int flag) { m_bCaseSensitive = flag; }
    void RemoveAll();

    int Lookup(const char* key, void*& value) const;
    void*& operator[](const char* key);
    void SetAt(const char* key, void* value) { (*this)[key] = value; }
    int RemoveKey(const char* key);

    POSITION GetStartPosition() const;
    // current enters as the position and leaves as the current record.
    void GetNextAssoc(CAssoc*& next, CAssoc*& current) const;
    void GetNextAssoc(POSITION& position, CLXString& key, void*& value) const;
    void GetNextAssoc(POSITION& position, const char*& key, void*& value) const;

    CAssoc* GetAssocAt(const char* key, uint32_t& bucket) const;
    CAssoc* NewAssoc();
    void FreeAssoc(CAssoc* assoc);

protected:
    uint32_t HashKey(const char* key) const;
    int KeysEqual(const char* a, const char* b) const;

    CAssoc** m_pHashTable;
    uint32_t m_nHashTableSize;
    int32_t m_nCount;
    CAssoc* m_pFreeList;
    CLXPlex* m_pBlocks;
    int32_t m_nBlockSize;
    int32_t m_bCaseSensitive;
};

#endif
