// A small shared library for the loader tests. Built twice: the component
// form exports "SetDLLAccessPath" and "VKACreateInstance", the plain form
// (LX_TESTLIB_PLAIN) neither.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define LX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

char g_block[4096];
size_t g_blockLength;
int g_calls;

}  // namespace

LX_EXPORT int LxTestAdd(int a, int b) {
    return a + b;
}

// Copies the last path block received (entries and the final NUL) into out;
// returns how many blocks were received so far.
LX_EXPORT int LxTestReceivedBlock(char* out, size_t size, size_t* length) {
    *length = g_blockLength < size ? g_blockLength : size;
    memcpy(out, g_block, *length);
    return g_calls;
}

#ifndef LX_TESTLIB_PLAIN
LX_EXPORT int32_t SetDLLAccessPath(const char* block) {
    ++g_calls;
    size_t length = 0;
    while (block[length] != '\0') length += strlen(block + length) + 1;
    length += 1;
    g_blockLength = length < sizeof g_block ? length : sizeof g_block;
    memcpy(g_block, block, g_blockLength);
    return 0;
}

LX_EXPORT void* VKACreateInstance() {
    return nullptr;
}
#endif
