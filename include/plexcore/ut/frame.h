/* Utility foundation: library frame. */
#ifndef PLEXCORE_UT_FRAME_H
#define PLEXCORE_UT_FRAME_H

#include <stdio.h>

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef void (*XutAtExitFunc)(void);

/* Reports a fatal error; returns only when ZB_FATAL_ERROR_CONTINUE or _SLEEP is set. */
X_API void XutFatalError(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
X_API X_BOOL XutSetFatalErrorFile(FILE *stream);
X_API X_BOOL XutGetFatalErrorFile(FILE **stream);
X_API X_BOOL XutAtExit(XutAtExitFunc handler);
X_API void XutExit(X_INT4 status) X_NORETURN;

X_END_DECLS

#endif
