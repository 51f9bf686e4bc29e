// Makes the nothrow forms of operator new and new[] of this test program
// report exhaustion while switched on, to reach the out-of-memory paths.
#ifndef LX_TESTS_FOUNDATION_FAILALLOC_H
#define LX_TESTS_FOUNDATION_FAILALLOC_H

class CFailNothrowAllocations {
public:
    CFailNothrowAllocations();
    ~CFailNothrowAllocations();
};

#endif
