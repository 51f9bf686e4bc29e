/*
 * Block allocation for map records and the string-to-pointer map. CLXPlex::Create puts a header
 * and count records in one heap block at the head of a chain; FreeDataChain frees the chain. The
 * map's HashKey and KeysEqual replace the core's, folding ASCII case when case sensitivity is off.
 */
#include "foundation/lxmapso.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/dbcs.h"

// ---- CLXPlex

CLXPlex* CLXPlex::Create(CLXPlex*& head, uint32_t count, uint32_t elementSize)
{
    // Refuses a count whose byte size would overflow size_t before the header is added.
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

CLXMapStringToOb::CLXMapStringToOb(int blockSize) : CLXMapCore(blockSize), m_bCaseSensitive(1)
{
}

uint32_t CLXMapStringToOb::HashKey(const char* key) const
{
    if (m_bCaseSensitive)
        return ::HashKey(key);
    // Same multiply-by-33 scheme as the global hash but with A-Z folded to lower case, so keys
    // equal under strcasecmp land in one bucket.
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

void CLXMapStringToOb::GetNextAssoc(POSITION& position, const char*& key, void*& value) const
{
    CAssoc* assoc = TakeAssocAt(position);
    if (!assoc)
        return;
    key = assoc->key;
    value = assoc->value;
}
