/*
 * Shared engine of the two string-keyed maps. A key is hashed through the derived map, which may
 * replace hashing and comparison, reduced modulo the fixed table size to a bucket, and searched
 * along that bucket's chain. Records come off the block free list through NewAssoc, which makes
 * key and value empty, and go back through FreeAssoc; RemoveAll frees every block at once.
 * Iteration carries an opaque position from GetStartPosition through GetNextAssoc, walking the
 * chains in bucket order.
 */
#include "foundation/lxmapcore.h"

#include <cstring>
#include <new>

#include "foundation/lxmapso.h"
#include "foundation/lxmapss.h"

namespace {

// Values live in raw record storage: made empty when a record is handed
// out and released when it goes back.
void ConstructValue(CLXString* value)
{
    // ConstructElements copies the shared empty string into the raw storage, so no destructor of a
    // string that used to be there runs.
    ConstructElements(value, 1);
}

void ConstructValue(void** value)
{
    *value = nullptr;
}

void DestructValue(CLXString* value)
{
    DestructElements(value, 1);
}

// A pointer value owns nothing, so there is nothing to release.
void DestructValue(void**)
{
}

// Handed out when the heap refuses a bucket array or a record block, so a
// failed insertion leaves the map as it was.
CLXString zScratchString;
void* zScratchPointer;

template <class TValue>
TValue& ScratchValue();

// Each call resets the scratch object first, so writing through the reference from one failed
// insertion never shows up in the next.
template <>
CLXString& ScratchValue<CLXString>()
{
    zScratchString.Empty();
    return zScratchString;
}

template <>
void*& ScratchValue<void*>()
{
    zScratchPointer = nullptr;
    return zScratchPointer;
}

}  // namespace

// No table is allocated here; operator[] allocates it on the first insertion. A block size below 1
// becomes 1 so each CLXPlex block holds at least one record.
template <class TMap, class TValue>
CLXMapCore<TMap, TValue>::CLXMapCore(int blockSize)
    : m_pHashTable(nullptr),
      m_nHashTableSize(17),
      m_nCount(0),
      m_pFreeList(nullptr),
      m_pBlocks(nullptr),
      m_nBlockSize(blockSize < 1 ? 1 : blockSize)
{
}

template <class TMap, class TValue>
CLXMapCore<TMap, TValue>::~CLXMapCore()
{
    RemoveAll();
}

template <class TMap, class TValue>
uint32_t CLXMapCore<TMap, TValue>::HashKey(const char* key) const
{
    // The qualified name calls the global byte-wise hash, not this member.
    return ::HashKey(key);
}

template <class TMap, class TValue>
int CLXMapCore<TMap, TValue>::KeysEqual(const char* a, const char* b) const
{
    return std::strcmp(a, b) == 0;
}

template <class TMap, class TValue>
void CLXMapCore<TMap, TValue>::InitHashTable(uint32_t size, int allocateNow)
{
    // Zero buckets would make the modulo in GetAssocAt divide by zero, so the minimum is one.
    if (size == 0)
        size = 1;
    delete[] m_pHashTable;
    m_pHashTable = nullptr;
    // With allocateNow zero only the size is recorded. A refused nothrow allocation leaves the
    // table null, which Lookup and RemoveKey treat as an empty map.
    if (allocateNow)
        m_pHashTable = new (std::nothrow) CAssoc*[size]();
    m_nHashTableSize = size;
}

template <class TMap, class TValue>
void CLXMapCore<TMap, TValue>::RemoveAll()
{
    if (m_pHashTable) {
        // Keys and values are released in place; the records themselves go with their blocks
        // below, so they are not pushed onto the free list.
        for (uint32_t bucket = 0; bucket < m_nHashTableSize; ++bucket) {
            for (CAssoc* assoc = m_pHashTable[bucket]; assoc; assoc = assoc->pNext) {
                DestructElements(&assoc->key, 1);
                DestructValue(&assoc->value);
            }
        }
    }
    delete[] m_pHashTable;
    m_pHashTable = nullptr;
    m_nCount = 0;
    // The free list points into blocks about to be freed, so it is cleared with them.
    m_pFreeList = nullptr;
    if (m_pBlocks)
        m_pBlocks->FreeDataChain();
    m_pBlocks = nullptr;
}

template <class TMap, class TValue>
typename CLXMapCore<TMap, TValue>::CAssoc* CLXMapCore<TMap, TValue>::GetAssocAt(
    const char* key, uint32_t& bucket) const
{
    // A null key is stored and found as the empty string.
    if (!key)
        key = "";
    // The bucket is computed even without a table, so operator[] can use it after allocating a
    // table of the same size; the modulo is valid because the size is at least one.
    bucket = Map().HashKey(key) % m_nHashTableSize;
    if (!m_pHashTable)
        return nullptr;
    for (CAssoc* assoc = m_pHashTable[bucket]; assoc; assoc = assoc->pNext) {
        // Comparison goes through the derived map, so a case-insensitive map matches keys that
        // differ only in case.
        if (Map().KeysEqual(assoc->key, key))
            return assoc;
    }
    return nullptr;
}

template <class TMap, class TValue>
int CLXMapCore<TMap, TValue>::Lookup(const char* key, TValue& value) const
{
    if (!m_pHashTable)
        return 0;
    uint32_t bucket;
    CAssoc* assoc = GetAssocAt(key, bucket);
    if (!assoc)
        return 0;
    // The value is copied out; for a string value the copy shares the stored block by reference
    // count.
    value = assoc->value;
    return 1;
}

template <class TMap, class TValue>
TValue& CLXMapCore<TMap, TValue>::operator[](const char* key)
{
    uint32_t bucket;
    CAssoc* assoc = GetAssocAt(key, bucket);
    if (assoc)
        return assoc->value;
    // A miss inserts, allocating the table lazily. If either the table or a record cannot be had,
    // the scratch value is returned and the map stays as it was.
    if (!m_pHashTable)
        InitHashTable(m_nHashTableSize, 1);
    if (m_pHashTable)
        assoc = NewAssoc();
    if (!assoc)
        return ScratchValue<TValue>();
    // The record goes to the front of its chain; nHashValue keeps the bucket index, from which
    // GetNextAssoc resumes at the following bucket.
    assoc->nHashValue = bucket;
    assoc->key = key ? key : "";
    assoc->pNext = m_pHashTable[bucket];
    m_pHashTable[bucket] = assoc;
    return assoc->value;
}

template <class TMap, class TValue>
int CLXMapCore<TMap, TValue>::RemoveKey(const char* key)
{
    if (!m_pHashTable)
        return 0;
    if (!key)
        key = "";
    // link always addresses the pointer leading to assoc, so unlinking is one store whether the
    // match heads the chain or not.
    CAssoc** link = &m_pHashTable[Map().HashKey(key) % m_nHashTableSize];
    for (CAssoc* assoc = *link; assoc; link = &assoc->pNext, assoc = *link) {
        if (Map().KeysEqual(assoc->key, key)) {
            *link = assoc->pNext;
            // The record returns to the free list; its block stays allocated until RemoveAll.
            FreeAssoc(assoc);
            return 1;
        }
    }
    return 0;
}

template <class TMap, class TValue>
POSITION CLXMapCore<TMap, TValue>::GetStartPosition() const
{
    // The all-bits-set marker stands before the first record; an empty map gives null, so its walk
    // never starts.
    return m_nCount == 0 ? nullptr : LXBeforeStartPosition();
}

template <class TMap, class TValue>
void CLXMapCore<TMap, TValue>::GetNextAssoc(CAssoc*& next, CAssoc*& current) const
{
    CAssoc* assoc = current;
    // The marker resolves to the head of the lowest non-empty bucket, or null when there is no
    // table.
    if (reinterpret_cast<POSITION>(assoc) == LXBeforeStartPosition()) {
        assoc = nullptr;
        for (uint32_t bucket = 0; m_pHashTable && bucket < m_nHashTableSize && !assoc; ++bucket)
            assoc = m_pHashTable[bucket];
    }
    current = assoc;
    next = nullptr;
    if (!assoc)
        return;
    // next is the chain successor or, failing that, the head of the first non-empty later bucket;
    // null ends the walk. Example: a record alone in bucket 3 with bucket 7 the next non-empty one
    // gives next as bucket 7's head.
    next = assoc->pNext;
    for (uint32_t bucket = assoc->nHashValue + 1; !next && bucket < m_nHashTableSize; ++bucket)
        next = m_pHashTable[bucket];
}

template <class TMap, class TValue>
typename CLXMapCore<TMap, TValue>::CAssoc* CLXMapCore<TMap, TValue>::TakeAssocAt(
    POSITION& position) const
{
    // GetNextAssoc resolves the start marker, so the record returned is a real one or null.
    CAssoc* current = reinterpret_cast<CAssoc*>(position);
    CAssoc* next;
    GetNextAssoc(next, current);
    position = reinterpret_cast<POSITION>(next);
    return current;
}

template <class TMap, class TValue>
void CLXMapCore<TMap, TValue>::GetNextAssoc(POSITION& position, CLXString& key,
                                            TValue& value) const
{
    CAssoc* assoc = TakeAssocAt(position);
    // Past the end key and value are left as they were.
    if (!assoc)
        return;
    key = assoc->key;
    value = assoc->value;
}

template <class TMap, class TValue>
typename CLXMapCore<TMap, TValue>::CAssoc* CLXMapCore<TMap, TValue>::NewAssoc()
{
    if (!m_pFreeList) {
        // With the free list empty, a block of m_nBlockSize records is linked in front of
        // m_pBlocks; a refused block returns null with the count unchanged.
        CLXPlex* block = CLXPlex::Create(m_pBlocks, static_cast<uint32_t>(m_nBlockSize),
                                         sizeof(CAssoc));
        if (!block)
            return nullptr;
        // Pushed from the last record back, so the first is handed out first.
        CAssoc* records = static_cast<CAssoc*>(block->data());
        for (int32_t i = m_nBlockSize - 1; i >= 0; --i) {
            records[i].pNext = m_pFreeList;
            m_pFreeList = &records[i];
        }
    }
    CAssoc* assoc = m_pFreeList;
    m_pFreeList = assoc->pNext;
    // m_nCount counts records handed out, so it rises here rather than when operator[] links the
    // record into a chain.
    ++m_nCount;
    // Records on the free list hold raw storage, so key and value are made empty before use.
    ConstructElements(&assoc->key, 1);
    ConstructValue(&assoc->value);
    return assoc;
}

template <class TMap, class TValue>
void CLXMapCore<TMap, TValue>::FreeAssoc(CAssoc* assoc)
{
    // Key and value are released before the record rejoins the free list, whose link reuses pNext.
    DestructElements(&assoc->key, 1);
    DestructValue(&assoc->value);
    assoc->pNext = m_pFreeList;
    m_pFreeList = assoc;
    --m_nCount;
}

// The member bodies exist only in this file, so each map type is instantiated here.
template class CLXMapCore<CLXMapStringToString, CLXString>;
template class CLXMapCore<CLXMapStringToOb, void*>;
