/* Utility foundation: string utilities.

   Plain functions over NUL-terminated strings: comparisons, case conversion, copies,
   search and replacement, number conversion and the quoted form for files. A returned copy
   is the caller's to free with X_FREE; results in a process-wide area are noted at their
   function. Each call is safe from any thread except where a shared result area is named. */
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

/* Case conversion of source into destination (which may be source); returns destination. */
X_API X_STR XutStrLwr(X_STR destination, X_CONST_STR source);
X_API X_STR XutStrUpr(X_STR destination, X_CONST_STR source);

/* Copies: of a string, of a string without every character c, of a list of count
   strings (count below 0: X_ERR_VALUE_TOO_SMALL), each the caller's to free with X_FREE
   (a list and each of its strings); a substring of count bytes from start into
   destination. A NULL argument is X_ERR_NULL_POINTER. */
X_API X_STR XutStrDup(X_CONST_STR string);
X_API X_STR XutStrStripChar(X_CONST_STR string, char character);
X_API X_STR *XutStrListDup(X_STR *list, X_INT4 count);
X_API X_BOOL XutGetSubStr(X_CONST_STR string, X_STR destination, X_INT4 start, X_INT4 count);

/* ---- Search, replacement, splitting, numbers, file names and the quoted form ---- */

/* The offset of pattern in string, or -1; a NULL argument is X_ERR_NULL_POINTER. */
X_API X_INT4 XutFindSubString(X_CONST_STR pattern, X_CONST_STR string);
/* The result lives in a process-wide 256-byte area that the next call overwrites; a
   result that would not fit is not made (FALSE, X_ERR_VALUE_TOO_LARGE, the string returned). */
X_API X_STR XutStrReplaceOne(X_CONST_STR string, X_CONST_STR old_text, X_CONST_STR new_text,
                             X_BOOL *replaced);
X_API X_STR XutStrReplaceAll(X_CONST_STR string, X_CONST_STR old_text, X_CONST_STR new_text);
X_API X_STR XutStrTok(X_STR string, X_STR *rest);

/* Numbers read by the lexer's rules: the value (0 for a text that is no number), and
   whether a text is not a valid integer or real. */
X_API X_INT4 XutStringToInt(X_CONST_STR string);
X_API X_REAL8 XutStringToSignedReal(X_CONST_STR string);
X_API X_REAL8 XutStringToUnsignedReal(X_CONST_STR string);
X_API X_BOOL XutStringToIntInvalid(X_CONST_STR string);
X_API X_BOOL XutStringToRealInvalid(X_CONST_STR string);

/* Turns string in place into a name usable as a file name; NULL is X_ERR_NULL_POINTER. */
X_API X_BOOL XutStrToIdFileName(X_STR string);

/* The quoted form for files: written to a stream, made in a buffer, and read back into
   destination or into a fresh copy the caller frees with X_FREE (NULL at the end of the
   stream or for a malformed text). A NULL argument is X_ERR_NULL_POINTER. */
X_API X_BOOL XutDumpString(FILE *stream, X_CONST_STR string);
/* destination holds twice the string's length plus 3 bytes. */
X_API X_STR XutDumpStringToString(X_STR destination, X_CONST_STR string);
/* destination must hold the whole string read. */
X_API X_STR XutReadString(FILE *stream, X_STR destination);
X_API X_STR XutReadStringPtr(FILE *stream);

X_END_DECLS

#endif
