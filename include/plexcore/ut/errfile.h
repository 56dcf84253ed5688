/* Utility foundation: error file reports.

   Error file reports and the library's jump buffer, which an application arms to come back
   from an error. The buffer is process-wide; arming it is the application's own affair. */
#ifndef PLEXCORE_UT_ERRFILE_H
#define PLEXCORE_UT_ERRFILE_H

#include <setjmp.h>

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* The library's own jump buffer; an application may arm it with setjmp. */
X_API jmp_buf *XutErrGetJumpBufferPtr(void);

X_END_DECLS

#endif
