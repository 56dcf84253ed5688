/* Utility foundation: checked allocation.

   Every block the library hands out comes from these calls and is freed with XutFree.
   A refused allocation calls the fatal path (XutFatalError), which ends the process unless the
   application set it to go on: then the call returns NULL and the caller fails with
   X_ERR_NO_MEMORY. The calls are safe from any thread. */
#ifndef PLEXCORE_UT_ALLOC_H
#define PLEXCORE_UT_ALLOC_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Allocate, allocate zeroed, resize and free a block; NULL when the fatal path lets a
   refused allocation go on. Freeing NULL does nothing. */
X_API X_PTR XutMalloc(X_SIZE size);
X_API X_PTR XutCalloc(X_SIZE size);
X_API X_PTR XutRealloc(X_PTR block, X_SIZE size);
X_API void XutFree(X_PTR block);

/* The same, naming the caller's tag, file and line in the report of a refusal. */
X_API X_PTR XutMallocCheck(X_SIZE size, X_CONST_STR tag, X_CONST_STR file, X_INT4 line);
X_API X_PTR XutCallocCheck(X_SIZE size, X_CONST_STR tag, X_CONST_STR file, X_INT4 line);
X_API X_PTR XutReallocCheck(X_PTR block, X_SIZE size, X_CONST_STR tag, X_CONST_STR file,
                            X_INT4 line);
X_API void XutFreeCheck(X_PTR block, X_CONST_STR tag, X_CONST_STR file, X_INT4 line);

/* Heap marks: the heap's size now, and its size when the library started (set once by the
   first call that asks). */
X_API X_SIZE XutGetCurrentSbrk(void);
X_API void XutSetInitialSbrk(void);
X_API X_SIZE XutGetInitialSbrk(void);

X_END_DECLS

#endif
