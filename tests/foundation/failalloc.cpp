/*
 * While a CFailNothrowAllocations object exists, the nothrow forms of operator new and new[]
 * return null; otherwise they forward to the throwing forms and turn an exception into null. The
 * constructor sets one shared flag and the destructor clears it, so guards do not nest.
 */
#include "failalloc.h"

#include <cstddef>
#include <new>

namespace {
bool gFail = false;
}

CFailNothrowAllocations::CFailNothrowAllocations()
{
    gFail = true;
}

CFailNothrowAllocations::~CFailNothrowAllocations()
{
    gFail = false;
}

// Otherwise the ordinary allocator, so deallocation stays matched.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (gFail)
        return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (gFail)
        return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
