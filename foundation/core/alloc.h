// Internal allocation helpers: every library call site passes its expression, file and line.
#pragma once

#include <plexcore/ut/alloc.h>

#define X_MALLOC(size) XutMallocCheck((size), #size, __FILE__, __LINE__)
#define X_CALLOC(size) XutCallocCheck((size), #size, __FILE__, __LINE__)
#define X_REALLOC(ptr, size) XutReallocCheck((ptr), (size), #size, __FILE__, __LINE__)
#define X_FREE(ptr) XutFreeCheck((ptr), #ptr, __FILE__, __LINE__)
