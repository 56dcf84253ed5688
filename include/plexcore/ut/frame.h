/* Utility foundation: library frame.

   The fatal and exit path, the process's identity, checks, the random sequence and the
   names of its environment. Everything here is process-wide and safe from any thread;
   texts returned without a buffer of the caller's are the library's and live for the
   process. XutExit runs the at-exit handlers newest first and does not return. */
#ifndef PLEXCORE_UT_FRAME_H
#define PLEXCORE_UT_FRAME_H

#include <stdio.h>

#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef void (*XutAtExitFunc)(void);

/* Reports a fatal error; returns only when ZB_FATAL_ERROR_CONTINUE or _SLEEP is set. */
X_API void XutFatalError(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
X_API X_BOOL XutSetFatalErrorFile(FILE *stream);
X_API X_BOOL XutGetFatalErrorFile(FILE **stream);
X_API X_BOOL XutAtExit(XutAtExitFunc handler);
X_API void XutExit(X_INT4 status) X_NORETURN;

/* Flushes the standard output: fflush's result. */
X_API int XutFlushStdout(void);

/* Identity of the process; the pointers given are kept, not copied. */
X_API X_INT4 XutInit(X_CONST_STR process_type);
X_API X_CONST_STR XutGetProcessType(void);
X_API X_BOOL XutProductInit(X_CONST_STR product_name, X_CONST_STR product_key);
X_API X_CONST_STR XutGetProductName(void);
X_API X_CONST_STR XutGetProductKey(void);

/* Checks: a failed assertion is a fatal error, a failed expectation is reported. */
X_API void XutAssert(X_INT4 condition, X_CONST_STR text, X_CONST_STR file, X_INT4 line);
X_API X_INT4 XutExpect(X_INT4 condition, X_CONST_STR text, X_CONST_STR file, X_INT4 line);
X_API X_INT4 XutNoSupport(X_CONST_STR first, X_CONST_STR second, X_CONST_STR third, X_INT4 result);

/* The process-wide pseudo-random sequence, 0 to 32767. */
X_API X_INT4 XutRandom(void);
X_API X_BOOL XutRandomSeed(X_UINT4 seed);

/* Names of the process's environment; buffers hold at least 256 bytes. */
X_API X_INT4 XutGetCpuTime(void);
X_API X_STR XutGetNodeName(X_STR buffer);
X_API X_BOOL XutPutenv(X_CONST_STR assignment);
X_API X_STR XutGetUserName(X_STR buffer);
X_API X_BOOL XutGetenv(X_CONST_STR name, X_STR *value);
X_API X_BOOL XutGetSupportNotice(XutSafeString *notice);
X_API X_INT4 XutGetPidGuardian(void);

/* Option-type masks, identifiers and dotted slot names. */
X_API X_STR XutTypeToString(X_INT4 mask, X_STR buffer);
X_API X_BOOL XutStringToType(X_INT4 *mask, X_CONST_STR text);
X_API X_BOOL XutStringToBool(X_INT4 *value, X_CONST_STR text);
X_API X_STR XutStringToId(X_CONST_STR text);
X_API X_STR XutStringCopy(X_STR *string_ptr, X_CONST_STR text);
X_API X_BOOL XutIdIsValid(X_CONST_STR text);
X_API X_BOOL XutSlotIsValid(X_CONST_STR text);

/* Output redirection taken from a command line. */
X_API X_BOOL XutRedirect(X_INT4 *argc, X_STR **argv);
X_API X_INT4 XutMVSRedirect(X_PTR any);
X_API X_INT4 XutMVSRedirFlush(void);

X_END_DECLS

#endif
