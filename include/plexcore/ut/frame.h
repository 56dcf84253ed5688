/* Utility foundation: library frame. */
#ifndef PLEXCORE_UT_FRAME_H
#define PLEXCORE_UT_FRAME_H

#include <stdio.h>

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef void (*XutAtExitFunc)(void);

X_API void XutFatalError(X_CONST_STR format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
X_API X_BOOL XutSetFatalErrorFile(FILE *stream);
X_API X_BOOL XutGetFatalErrorFile(FILE **stream);
X_API X_BOOL XutAtExit(XutAtExitFunc handler);
X_API void XutExit(X_INT4 status)
#if defined(__GNUC__)
    __attribute__((noreturn))
#endif
    ;

X_END_DECLS

#endif
