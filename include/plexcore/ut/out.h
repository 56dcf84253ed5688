/* Utility foundation: output and debug files.

   Console output of the library goes through one output function (the standard output
   unless the application sets its own), leveled and catalog output through the catalog
   trace, debug output to the debug file once one is open, and dumps to a dump file. All of
   it is process-wide, set up on first use, and safe from any thread: a line is written
   whole. The calls return TRUE when the text was handed on. */
#ifndef PLEXCORE_UT_OUT_H
#define PLEXCORE_UT_OUT_H

#include <plexcore/xtypes.h>

#include <stdio.h>

X_BEGIN_DECLS

/* An application's output function: receives every console line of the library. */
typedef int (*XutOutputFunc)(X_CONST_STR format, va_list args);

/* Console output: a formatted line through the output function (the function set, or
   NULL for the standard output); debug output to the debug file, or to the console while
   none is open; the debug file's name. */
X_API X_BOOL XutOut(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
X_API X_BOOL XutVOut(X_CONST_STR format, va_list args) X_PRINTF_LIKE(1, 0);
X_API X_BOOL XutSetOutputFunc(XutOutputFunc func);
X_API X_BOOL XutOutDebug(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
X_API X_BOOL XutVDebug(X_CONST_STR format, va_list args) X_PRINTF_LIKE(1, 0);
X_API X_BOOL XutDebug(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
X_API X_CONST_STR XutDebugFileName(void);

/* The output function in use, output through the flush function, which the application may
   set (NULL: X_ERR_NULL_POINTER), and warnings and verbose lines. */
X_API XutOutputFunc XutGetOutputFunc(void);
X_API X_BOOL XutOutFlush(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
X_API X_BOOL XutSetOutFlushFunc(XutOutputFunc func);
X_API XutOutputFunc XutGetOutFlushFunc(void);
X_API X_BOOL XutWarning(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
X_API X_BOOL XutVerbose(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);

/* Leveled output: OutInit starts the catalog trace, OutCat prints catalog message msg_num
   at the level (the catalog's text, formatted with the arguments, or a line saying the
   message is missing) and returns its number; the Str forms print a text of the caller at a
   level, the Default forms at the default level. */
X_API X_BOOL XutOutInit(void);
X_API X_INT4 XutOutCat(X_INT4 level, X_INT4 msg_num, ...);
X_API X_BOOL XutOutStr(X_INT4 level, X_CONST_STR format, ...) X_PRINTF_LIKE(2, 3);
X_API X_BOOL XutVOutStr(X_INT4 level, X_CONST_STR format, va_list args) X_PRINTF_LIKE(2, 0);
X_API X_BOOL XutOutStrDefault(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
X_API X_BOOL XutVOutStrDefault(X_CONST_STR format, va_list args) X_PRINTF_LIKE(1, 0);

/* Debug file */
X_API X_BOOL XutDebugOpen(X_CONST_STR name);
X_API X_BOOL XutDebugClose(void);
X_API X_BOOL XutDebugReopen(void);
X_API X_BOOL XutDebugRename(X_CONST_STR new_name);
X_API FILE *XutDebugFilePtr(void);

/* Dump file */
X_API FILE *XutDumpOpen(void);
X_API FILE *XutDumpOpenAppend(void);
X_API X_BOOL XutDumpOutVa(X_CONST_STR format, va_list args) X_PRINTF_LIKE(1, 0);
X_API X_BOOL XutDumpOut(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
X_API X_BOOL XutDumpClose(void);
X_API X_BOOL XutDumpView(void);
X_API X_BOOL XutDumpRemove(void);
X_API X_BOOL XutDumpGetName(X_STR *name);

X_END_DECLS

#endif
