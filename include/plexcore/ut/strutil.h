/* Utility foundation: string utilities. */
#ifndef PLEXCORE_UT_STRUTIL_H
#define PLEXCORE_UT_STRUTIL_H

#include <stdio.h>

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* ---- Search, replacement, splitting, numbers, file names and the quoted form ---- */

X_API X_INT4 XutFindSubString(X_CONST_STR pattern, X_CONST_STR string);
/* The result lives in a process-wide 256-byte area that the next call overwrites; a
   result that would not fit is not made (FALSE, error 5, the string returned). */
X_API X_STR XutStrReplaceOne(X_CONST_STR string, X_CONST_STR old_text, X_CONST_STR new_text,
                             X_BOOL *replaced);
X_API X_STR XutStrReplaceAll(X_CONST_STR string, X_CONST_STR old_text, X_CONST_STR new_text);
X_API X_STR XutStrTok(X_STR string, X_STR *rest);

X_API X_INT4 XutStringToInt(X_CONST_STR string);
X_API X_REAL8 XutStringToSignedReal(X_CONST_STR string);
X_API X_REAL8 XutStringToUnsignedReal(X_CONST_STR string);
X_API X_BOOL XutStringToIntInvalid(X_CONST_STR string);
X_API X_BOOL XutStringToRealInvalid(X_CONST_STR string);

X_API X_BOOL XutStrToIdFileName(X_STR string);

X_API X_BOOL XutDumpString(FILE *stream, X_CONST_STR string);
/* destination holds twice the string's length plus 3 bytes. */
X_API X_STR XutDumpStringToString(X_STR destination, X_CONST_STR string);
/* destination must hold the whole string read. */
X_API X_STR XutReadString(FILE *stream, X_STR destination);
X_API X_STR XutReadStringPtr(FILE *stream);

X_END_DECLS

#endif
