/* Utility foundation: error file reports. */
#ifndef PLEXCORE_UT_ERRFILE_H
#define PLEXCORE_UT_ERRFILE_H

#include <setjmp.h>

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* The library's own jump buffer; an application may arm it with setjmp. */
X_API jmp_buf *XutErrGetJumpBufferPtr(void);

X_END_DECLS

#endif
