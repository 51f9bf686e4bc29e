// libFuzzer's entry point for one target; LX_FUZZ_ENTRY names its entry
// function (compiled once per target).
#include "tests/fuzz/fuzzentry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return LX_FUZZ_ENTRY(data, size); }
