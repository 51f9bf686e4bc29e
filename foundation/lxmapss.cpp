#include "foundation/lxmapss.h"

#include <cstring>
#include <new>

#include "foundation/lxmapso.h"

namespace {

// Handed out when the heap refuses a bucket array or a record block, so a
// failed insertion leaves the map as it was.
CLXString zScratchValue;

}  // namespace

CLXMapStringToString::CLXMapStringToString(int blockSize)
    : m_pHashTable(nullptr),
      m_nHashTableSize(17),
      m_nCount(0),
      m_pFreeList(nullptr),
      m_pBlocks(nullptr),
      m_nBlockSize(blockSize < 1 ? 1 : blockSize)
{
}

CLXMapStringToString::~CLXMapStringToString()
{
    RemoveAll();
}

void CLXMapStringToString::InitHashTable(uint32_t size, int allocateNow)
{
    if (size == 0)
        size = 1;
    delete[] m_pHashTable;
    m_pHashTable = nullptr;
    if (allocateNow)
        m_pHashTable = new (std::nothrow) CAssoc*[size]();
    m_nHashTableSize = size;
}

void CLXMapStringToString::RemoveAll()
{
    if (m_pHashTable) {
        for (uint32_t bucket = 0; bucket < m_nHashTableSize; ++bucket) {
            for (CAssoc* assoc = m_pHashTable[bucket]; assoc; assoc = assoc->pNext) {
                DestructElements(&assoc->key, 1);
                DestructElements(&assoc->value, 1);
            }
        }
    }
    delete[] m_pHashTable;
    m_pHashTable = nullptr;
    m_nCount = 0;
    m_pFreeList = nullptr;
    if (m_pBlocks)
        m_pBlocks->FreeDataChain();
    m_pBlocks = nullptr;
}

CLXMapStringToString::CAssoc* CLXMapStringToString::GetAssocAt(const char* key,
                                                               uint32_t& bucket) const
{
    if (!key)
        key = "";
    bucket = ::HashKey(key) % m_nHashTableSize;
    if (!m_pHashTable)
        return nullptr;
    for (CAssoc* assoc = m_pHashTable[bucket]; assoc; assoc = assoc->pNext) {
        if (std::strcmp(assoc->key, key) == 0)
            return assoc;
    }
    return nullptr;
}

int CLXMapStringToString::Lookup(const char* key, CLXString& value) const
{
    if (!m_pHashTable)
        return 0;
    uint32_t bucket;
    CAssoc* assoc = GetAssocAt(key, bucket);
    if (!assoc)
        return 0;
    value = assoc->value;
    return 1;
}

CLXString& CLXMapStringToString::operator[](const char* key)
{
    uint32_t bucket;
    CAssoc* assoc = GetAssocAt(key, bucket);
    if (assoc)
        return assoc->value;
    if (!m_pHashTable)
        InitHashTable(m_nHashTableSize, 1);
    if (m_pHashTable)
        assoc = NewAssoc();
    if (!assoc) {
        zScratchValue.Empty();
        return zScratchValue;
    }
    assoc->nHashValue = bucket;
    assoc->key = key ? key : "";
    assoc->pNext = m_pHashTable[bucket];
    m_pHashTable[bucket] = assoc;
    return assoc->value;
}

int CLXMapStringToString::RemoveKey(const char* key)
{
    if (!m_pHashTable)
        return 0;
    if (!key)
        key = "";
    CAssoc** link = &m_pHashTable[::HashKey(key) % m_nHashTableSize];
    for (CAssoc* assoc = *link; assoc; link = &assoc->pNext, assoc = *link) {
        if (std::strcmp(assoc->key, key) == 0) {
            *link = assoc->pNext;
            FreeAssoc(assoc);
            return 1;
        }
    }
    return 0;
}

POSITION CLXMapStringToString::GetStartPosition() const
{
    return m_nCount == 0 ? nullptr : LXBeforeStartPosition();
}

void CLXMapStringToString::GetNextAssoc(POSITION& position, CLXString& key,
                                        CLXString& value) const
{
    CAssoc* assoc = reinterpret_cast<CAssoc*>(position);
    uint32_t bucket = 0;
    if (position == LXBeforeStartPosition()) {
        assoc = nullptr;
        for (; m_pHashTable && bucket < m_nHashTableSize && !assoc; ++bucket)
            assoc = m_pHashTable[bucket];
    }
    if (!assoc) {
        position = nullptr;
        return;
    }
    CAssoc* next = assoc->pNext;
    for (bucket = assoc->nHashValue + 1; !next && bucket < m_nHashTableSize; ++bucket)
        next = m_pHashTable[bucket];
    position = reinterpret_cast<POSITION>(next);
    key = assoc->key;
    value = assoc->value;
}

CLXMapStringToString::CAssoc* CLXMapStringToString::NewAssoc()
{
    if (!m_pFreeList) {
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
    ++m_nCount;
    ConstructElements(&assoc->key, 1);
    ConstructElements(&assoc->value, 1);
    return assoc;
}

void CLXMapStringToString::FreeAssoc(CAssoc* assoc)
{
    DestructElements(&assoc->key, 1);
    DestructElements(&assoc->value, 1);
    assoc->pNext = m_pFreeList;
    m_pFreeList = assoc;
    --m_nCount;
}
