/* Utility foundation: string utilities. */
#ifndef PLEXCORE_UT_STRUTIL_H
#define PLEXCORE_UT_STRUTIL_H

#include <stdio.h>

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* ---- Comparison and tests, case conversion and copies ---- */

/* Case folding is A-Z only; bytes from 0x80 compare as signed values. */
X_API X_INT4 XutStrCmpi(X_CONST_STR a, X_CONST_STR b);
X_API X_INT4 XutStrNCmpi(X_CONST_STR a, X_CONST_STR b, X_INT4 n);
X_API X_BOOL XutStrStartsWith(X_CONST_STR string, X_CONST_STR prefix);
X_API X_BOOL XutStriStartsWith(X_CONST_STR string, X_CONST_STR prefix);
X_API X_BOOL XutStrEndsWith(X_CONST_STR string, X_CONST_STR suffix);
X_API X_BOOL XutStriEndsWith(X_CONST_STR string, X_CONST_STR suffix);
X_API X_BOOL XutIsWhiteEmptyOrNullStr(X_CONST_STR string);
X_API X_BOOL XutStrListEquali(X_STR *list_a, X_INT4 count_a, X_STR *list_b, X_INT4 count_b);

X_API X_STR XutStrLwr(X_STR destination, X_CONST_STR source);
X_API X_STR XutStrUpr(X_STR destination, X_CONST_STR source);

X_API X_STR XutStrDup(X_CONST_STR string);
X_API X_STR XutStrStripChar(X_CONST_STR string, char character);
X_API X_STR *XutStrListDup(X_STR *list, X_INT4 count);
X_API X_BOOL XutGetSubStr(X_CONST_STR string, X_STR destination, X_INT4 start, X_INT4 count);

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
