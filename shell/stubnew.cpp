// The installer stub's allocation functions. The stub is built without
// exceptions; the library's own operator new would still bring in the
// whole exception machinery (throwing bad_alloc, terminate handlers, the
// demangler) and more than double the stub's size. Running out of memory
// in a throwing new ends the program, as an uncaught bad_alloc would.
#include <stdio.h>
#include <stdlib.h>

#include <new>

namespace {

void* Allocate(size_t size) { return malloc(size ? size : 1); }

void* AllocateOrAbort(size_t size) {
    void* block = Allocate(size);
    if (!block) {
        fputs("Error: Out of Memory!\n", stdout);
        abort();
    }
    return block;
}

}  // namespace

void* operator new(size_t size) { return AllocateOrAbort(size); }
void* operator new[](size_t size) { return AllocateOrAbort(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, size_t) noexcept { free(block); }
void operator delete[](void* block, size_t) noexcept { free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { free(block); }
