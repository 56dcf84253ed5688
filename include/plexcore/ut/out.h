/* Utility foundation: output and debug files. */
#ifndef PLEXCORE_UT_OUT_H
#define PLEXCORE_UT_OUT_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* An application's output function: receives every console line of the library. */
typedef int (*XutOutputFunc)(X_CONST_STR format, va_list args);

X_API X_BOOL XutOut(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
X_API X_BOOL XutVOut(X_CONST_STR format, va_list args) X_PRINTF_LIKE(1, 0);
X_API X_BOOL XutSetOutputFunc(XutOutputFunc func);
X_API X_BOOL XutOutDebug(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
X_API X_BOOL XutVDebug(X_CONST_STR format, va_list args) X_PRINTF_LIKE(1, 0);
X_API X_BOOL XutDebug(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
X_API X_CONST_STR XutDebugFileName(void);

X_API X_INT4 XutOutCat(X_INT4 level, X_INT4 msg_num, ...);

X_END_DECLS

#endif
