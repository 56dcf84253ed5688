// Internal allocation helpers: every library call site passes its expression, file and line.
#pragma once

#include <plexcore/ut/alloc.h>
#include <plexcore/ut/err.h>

#include <cstddef>
#include <new>

#define X_MALLOC(size) XutMallocCheck((size), #size, __FILE__, __LINE__)
#define X_CALLOC(size) XutCallocCheck((size), #size, __FILE__, __LINE__)
#define X_REALLOC(ptr, size) XutReallocCheck((ptr), (size), #size, __FILE__, __LINE__)
#define X_FREE(ptr) XutFreeCheck((ptr), #ptr, __FILE__, __LINE__)

namespace plex::core {

// Test hook: the n-th allocation from now (1 the next one) is refused as a full heap would
// refuse it, once; 0 disarms. Counts the checked allocator's calls and whatever else asks
// AllocationRefused (a test's operator new). Returns whether the armed refusal was made.
bool FailNthAllocation(long n);
// Counts one allocation against the hook; true when this one is to be refused.
bool AllocationRefused();
// A refused allocation outside the checked allocator (a standard container's): raises the
// fatal error "Out of memory" as the allocator would, then sets error 30.
void NoMemory();

// The failure value of an exported call whose standard container was refused memory
// (std::bad_alloc caught at the call's edge): the fatal report, then error 30.
template <typename T> T RefusedByContainer(T failure) {
    NoMemory();
    return failure;
}

// A call whose allocation was refused: sets error 30 and gives the call's failure value.
template <typename T> T OutOfMemory(T failure) {
    XutErrNumSet(X_ERR_NO_MEMORY);
    return failure;
}

// The n bytes at s and a NUL in a block of the checked allocator; NULL with error 30 when
// the heap refuses.
X_STR CopyN(const char *s, size_t n);

} // namespace plex::core
