/* Utility foundation: character sets and conversion. */
#ifndef PLEXCORE_UT_CHARSET_H
#define PLEXCORE_UT_CHARSET_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* A character format: a code-page number, 25000-25021 for the other sets, 1 for the test
   set, 0xFFFF for "not set". */
typedef X_UINT2 XutCharFormat;

#define X_CHAR_FORMAT_UNSET ((XutCharFormat)0xFFFF)

/* One pair of a set's tables: the set's width, a code of the set and its UCS-2 code. */
typedef struct XutCharMapEntryStruct {
    X_UINT2 width;
    X_UINT2 native;
    X_UINT2 ucs2;
} XutCharMapEntry;

struct XutCharFormatInfoStruct;
/* Turns a string of one set into a new string of another (UCS-2 on one side); NULL when
   nothing was made. The result is freed with XutFree. */
typedef X_STR (*XutCharFormatConvertFunc)(const struct XutCharFormatInfoStruct *info,
                                          X_CONST_STR text);

/* A row of the character-format registry. Rows live for the whole process; their tables
   are loaded on first use. */
typedef struct XutCharFormatInfoStruct {
    X_CONST_STR name;      /* upper-case set name */
    XutCharFormat code;    /* character format code */
    X_CONST_STR file_name; /* mapping file, NULL for the test set */
    X_INT4 kind;           /* 1 single-byte (or UCS-2 with width 2), 2 escape-switched, 3 mixed */
    X_UINT2 subst;         /* written for a character the set lacks; 0 = none */
    X_INT4 width;          /* bytes per character, 1 or 2 */
    X_UINT4 entry_count;   /* entries of the loaded tables, 0 = not loaded */
    XutCharMapEntry *to_ucs2_table;
    XutCharFormatConvertFunc to_ucs2;
    XutCharMapEntry *from_ucs2_table;
    XutCharFormatConvertFunc from_ucs2;
} XutCharFormatInfo;

/* A direct byte-to-byte translation between two single-byte sets. */
typedef struct XutCharFormatDriverStruct {
    XutCharFormat from;
    XutCharFormat to;
    X_UCHAR map[256];
} XutCharFormatDriver;

X_API XutCharFormat XutGetCharFormatSystemDefault(void);
X_API X_BOOL XutSetCharFormat(XutCharFormat format);
X_API XutCharFormat XutGetCharFormat(void);

X_API X_INT4 XutCharFormatLookup(X_CONST_STR name);
X_API X_CONST_STR XutCharFormatNameLookup(XutCharFormat format);
X_API XutCharFormatInfo *XutCharFormatInfoLookup(XutCharFormat format);
X_API const XutCharFormatDriver *XutCharFormatDriverLookup(XutCharFormat from, XutCharFormat to);

/* Error numbers XutConvertStr sets when no direct table serves the pair: the source or
 * target format is unknown, its mapping file could not be loaded, or its conversion to or
 * from UCS-2 failed. */
#define X_CHAR_ERR_FROM_UNKNOWN 5002
#define X_CHAR_ERR_TO_UNKNOWN 5003
#define X_CHAR_ERR_FROM_NOT_LOADED 5004
#define X_CHAR_ERR_TO_NOT_LOADED 5005
#define X_CHAR_ERR_TO_UCS2 5006
#define X_CHAR_ERR_FROM_UCS2 5007

X_API X_BOOL XutSwapStr(X_STR text, const XutCharFormatDriver *driver);
X_API X_BOOL XutSwapChar(X_STR c, const XutCharFormatDriver *driver);
X_API X_BOOL XutConvertStr(X_CONST_STR text, XutCharFormat from, X_STR *out, XutCharFormat to);

X_API X_SIZE XutStrLenByte(X_CONST_STR text, XutCharFormat format);
X_API X_SIZE XutTextGetSize(X_CONST_STR text, XutCharFormat format);
X_API X_STR XutStrCpy(X_STR dest, X_CONST_STR src, XutCharFormat format);

X_API X_BOOL XutConvertUcs2ToUtf8(const X_UINT2 *text, X_STR *out);
X_API X_BOOL XutConvertUtf8ToUcs2(X_CONST_STR text, X_UINT2 **out);

/* Comparators for qsort and bsearch over XutCharMapEntry. */
X_API int XutCompareUni(const void *entry1, const void *entry2);
X_API int XutCompareSrcCp(const void *entry1, const void *entry2);

X_END_DECLS

#endif
