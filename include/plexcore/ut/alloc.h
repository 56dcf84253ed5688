/* Utility foundation: checked allocation. */
#ifndef PLEXCORE_UT_ALLOC_H
#define PLEXCORE_UT_ALLOC_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_API X_PTR XutMalloc(X_SIZE size);
X_API X_PTR XutCalloc(X_SIZE size);
X_API X_PTR XutRealloc(X_PTR block, X_SIZE size);
X_API void XutFree(X_PTR block);

X_API X_PTR XutMallocCheck(X_SIZE size, X_CONST_STR tag, X_CONST_STR file, X_INT4 line);
X_API X_PTR XutCallocCheck(X_SIZE size, X_CONST_STR tag, X_CONST_STR file, X_INT4 line);
X_API X_PTR XutReallocCheck(X_PTR block, X_SIZE size, X_CONST_STR tag, X_CONST_STR file,
                            X_INT4 line);
X_API void XutFreeCheck(X_PTR block, X_CONST_STR tag, X_CONST_STR file, X_INT4 line);

X_API X_SIZE XutGetCurrentSbrk(void);
X_API void XutSetInitialSbrk(void);
X_API X_SIZE XutGetInitialSbrk(void);

X_END_DECLS

#endif
