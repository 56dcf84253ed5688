// Internal allocation helpers: every library call site passes its expression, file and line.
#pragma once

#include <plexcore/ut/alloc.h>

#define X_MALLOC(size) XutMallocCheck((size), #size, __FILE__, __LINE__)
#define X_CALLOC(size) XutCallocCheck((size), #size, __FILE__, __LINE__)
#define X_REALLOC(ptr, size) XutReallocCheck((ptr), (size), #size, __FILE__, __LINE__)
#define X_FREE(ptr) XutFreeCheck((ptr), #ptr, __FILE__, __LINE__)

namespace plex::core {
// Test hook: the allocation after the next n succeeds is refused once, as the heap would
// refuse it; a negative n disarms. Reports whether the refusal is still pending.
void AllocFailAfter(long n);
bool AllocFailPending();
} // namespace plex::core
