#include "foundation/lxmapso.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/dbcs.h"

// ---- CLXPlex

CLXPlex* CLXPlex::Create(CLXPlex*& head, uint32_t count, uint32_t elementSize)
{
    if (elementSize != 0 && count > (SIZE_MAX - sizeof(CLXPlex)) / elementSize)
        return nullptr;
    size_t bytes = sizeof(CLXPlex) + static_cast<size_t>(count) * elementSize;
    void* memory = ::operator new(bytes, std::nothrow);
    if (!memory)
        return nullptr;
    CLXPlex* block = static_cast<CLXPlex*>(memory);
    block->pNext = head;
    block->nElements = count;
    head = block;
    return block;
}

void CLXPlex::FreeDataChain()
{
    CLXPlex* block = this;
    while (block) {
        CLXPlex* next = block->pNext;
        ::operator delete(block);
        block = next;
    }
}

// ---- CLXMapStringToOb

namespace {

// Handed out when the heap refuses a bucket array or a record block, so a
// failed insertion leaves the map as it was.
void* zScratchValue;

}  // namespace

CLXMapStringToOb::CLXMapStringToOb(int blockSize)
    : m_pHashTable(nullptr),
      m_nHashTableSize(17),
      m_nCount(0),
      m_pFreeList(nullptr),
      m_pBlocks(nullptr),
      m_nBlockSize(blockSize < 1 ? 1 : blockSize),
      m_bCaseSensitive(1)
{
}

CLXMapStringToOb::~CLXMapStringToOb()
{
    RemoveAll();
}

uint32_t CLXMapStringToOb::HashKey(const char* key) const
{
    if (m_bCaseSensitive)
        return ::HashKey(key);
    uint32_t hash = 0;
    for (const char* p = key; *p; p = LXGetNextChar(p)) {
        char c = (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p - 'A' + 'a') : *p;
        hash = hash * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return hash;
}

int CLXMapStringToOb::KeysEqual(const char* a, const char* b) const
{
    return (m_bCaseSensitive ? std::strcmp(a, b) : strcasecmp(a, b)) == 0;
}

void CLXMapStringToOb::InitHashTable(uint32_t size, int allocateNow)
{
    if (size == 0)
        size = 1;
    delete[] m_pHashTable;
    m_pHashTable = nullptr;
    if (allocateNow)
        m_pHashTable = new (std::nothrow) CAssoc*[size]();
    m_nHashTableSize = size;
}

void CLXMapStringToOb::RemoveAll()
{
    if (m_pHashTable) {
        for (uint32_t bucket = 0; bucket < m_nHashTableSize; ++bucket) {
            for (CAssoc* assoc = m_pHashTable[bucket]; assoc; assoc = assoc->pNext)
                DestructElements(&assoc->key, 1);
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

CLXMapStringToOb::CAssoc* CLXMapStringToOb::GetAssocAt(const char* key, uint32_t& bucket) const
{
    if (!key)
        key = "";
    bucket = HashKey(key) % m_nHashTableSize;
    if (!m_pHashTable)
        return nullptr;
    for (CAssoc* assoc = m_pHashTable[bucket]; assoc; assoc = assoc->pNext) {
        if (KeysEqual(assoc->key, key))
            return assoc;
    }
    return nullptr;
}

int CLXMapStringToOb::Lookup(const char* key, void*& value) const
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

void*& CLXMapStringToOb::operator[](const char* key)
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
        zScratchValue = nullptr;
        return zScratchValue;
    }
    assoc->nHashValue = bucket;
    assoc->key = key ? key : "";
    assoc->pNext = m_pHashTable[bucket];
    m_pHashTable[bucket] = assoc;
    return assoc->value;
}

int CLXMapStringToOb::RemoveKey(const char* key)
{
    if (!m_pHashTable)
        return 0;
    if (!key)
        key = "";
    CAssoc** link = &m_pHashTable[HashKey(key) % m_nHashTableSize];
    for (CAssoc* assoc = *link; assoc; link = &assoc->pNext, assoc = *link) {
        if (KeysEqual(assoc->key, key)) {
            *link = assoc->pNext;
            FreeAssoc(assoc);
            return 1;
        }
    }
    return 0;
}

POSITION CLXMapStringToOb::GetStartPosition() const
{
    return m_nCount == 0 ? nullptr : LXBeforeStartPosition();
}

void CLXMapStringToOb::GetNextAssoc(CAssoc*& next, CAssoc*& current) const
{
    CAssoc* assoc = current;
    if (reinterpret_cast<POSITION>(assoc) == LXBeforeStartPosition()) {
        assoc = nullptr;
        for (uint32_t bucket = 0; m_pHashTable && bucket < m_nHashTableSize && !assoc; ++bucket)
            assoc = m_pHashTable[bucket];
    }
    current = assoc;
    next = nullptr;
    if (!assoc)
        return;
    next = assoc->pNext;
    for (uint32_t bucket = assoc->nHashValue + 1; !next && bucket < m_nHashTableSize; ++bucket)
        next = m_pHashTable[bucket];
}

void CLXMapStringToOb::GetNextAssoc(POSITION& position, CLXString& key, void*& value) const
{
    CAssoc* current = reinterpret_cast<CAssoc*>(position);
    CAssoc* next;
    GetNextAssoc(next, current);
    position = reinterpret_cast<POSITION>(next);
    if (!current)
        return;
    key = current->key;
    value = current->value;
}

void CLXMapStringToOb::GetNextAssoc(POSITION& position, const char*& key, void*& value) const
{
    CAssoc* current = reinterpret_cast<CAssoc*>(position);
    CAssoc* next;
    GetNextAssoc(next, current);
    position = reinterpret_cast<POSITION>(next);
    if (!current)
        return;
    key = current->key;
    value = current->value;
}

CLXMapStringToOb::CAssoc* CLXMapStringToOb::NewAssoc()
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
    assoc->value = nullptr;
    return assoc;
}

void CLXMapStringToOb::FreeAssoc(CAssoc* assoc)
{
    DestructElements(&assoc->key, 1);
    assoc->pNext = m_pFreeList;
    m_pFreeList = assoc;
    --m_nCount;
}
