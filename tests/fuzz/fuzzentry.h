// The fuzz entry functions. Each takes one input and returns 0; a broken
// promise of the code under test stops the process through FUZZ_CHECK
// (the sanitizers stop it on memory and undefined-behaviour faults).
// libFuzzer reaches them through fuzz_main.cpp; the regression test
// replays stored inputs through the same functions.
#ifndef LX_TESTS_FUZZ_FUZZENTRY_H
#define LX_TESTS_FUZZ_FUZZENTRY_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            abort();                                                                       \
        }                                                                                  \
    } while (0)

// An archive read from memory as the installer reads its payload.
int FuzzExtract(const uint8_t* data, size_t size);
// The file table decoder and ZTarFileHeader::Read.
int FuzzHeader(const uint8_t* data, size_t size);
// The info stream primitives and the hex, Vododev and base64 text forms.
int FuzzInfoStream(const uint8_t* data, size_t size);
// pmatch: "pattern\0name".
int FuzzPmatch(const uint8_t* data, size_t size);
// QVinet_addr and IsNumericAddr.
int FuzzInetAddr(const uint8_t* data, size_t size);
// The shell's command line, GetOption and its messages.
int FuzzOptions(const uint8_t* data, size_t size);

#endif
