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

/* Identity of the process; the pointers given are kept, not copied. */
X_API X_INT4 XutInit(X_CONST_STR process_type);
X_API X_CONST_STR XutGetProcessType(void);

/* Names of the process's environment; buffers hold at least 256 bytes. */
X_API X_INT4 XutGetCpuTime(void);
X_API X_STR XutGetNodeName(X_STR buffer);
X_API X_BOOL XutPutenv(X_CONST_STR assignment);

X_END_DECLS

#endif
