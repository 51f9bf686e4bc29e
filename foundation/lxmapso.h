// CLXMapStringToOb: chained hash map from text to untyped pointers, with
// optional case-insensitive keys; and CLXPlex, the block allocator that
// holds the association records of both maps.
#ifndef LX_FOUNDATION_LXMAPSO_H
#define LX_FOUNDATION_LXMAPSO_H

#include <cstdint>

#include "foundation/lxmapcore.h"
#include "foundation/lxslist.h"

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

class CLXMapStringToOb : public CLXMapCore<CLXMapStringToOb, void*> {
public:
    explicit CLXMapStringToOb(int blockSize = 10);

    // Only for an empty map: keys already stored were hashed the other way.
    void SetCaseSensitive(int flag) { m_bCaseSensitive = flag; }
    void SetAt(const char* key, void* value) { (*this)[key] = value; }

    // Also publishes the core's record-level form, where current enters as
    // the position and leaves as the current record.
    using CLXMapCore::GetNextAssoc;
    void GetNextAssoc(POSITION& position, const char*& key, void*& value) const;

protected:
    friend CLXMapCore;  // hashes and compares keys through these

    // Fold ASCII letters unless the map is case-sensitive.
    uint32_t HashKey(const char* key) const;
    int KeysEqual(const char* a, const char* b) const;

    int32_t m_bCaseSensitive;
};

#endif
