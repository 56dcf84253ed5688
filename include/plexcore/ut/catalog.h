/* Utility foundation: message catalog.

   A catalog gives the texts of the library's numbered messages from catalog files found
   under ZBHOME. XutCatCreate makes a counted catalog: each XutCatAddref is matched by a
   XutCatRelease, and the last release or XutCatDestroy frees it. Catalog files are loaded on
   first use and kept for the process. The calls may be made from any thread once the
   thread switch is on. A NULL catalog, entry or out pointer is X_ERR_NULL_POINTER. */
#ifndef PLEXCORE_UT_CATALOG_H
#define PLEXCORE_UT_CATALOG_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* One message of a catalog file. */
typedef struct msgkey {
    X_STR vendor;
    X_STR product;
    X_INT4 number;     /* never 0 */
    X_INT4 severity;   /* 0 always .. 6 debug */
    X_STR complete_id; /* vendor-product-number-severity */
    X_STR text;        /* points into complete_line, after the identifier */
    X_STR complete_line;
} msgkey;

typedef struct XutCatStruct *XutCat;
typedef struct XutCatFileRecStruct *XutCatFileRec;

/* Catalog flag: show messages with their identifier. */
#define X_CAT_FLAG_ID 1

/* Catalogs: created on a file name, counted, destroyed; the flags (X_CAT_FLAG_ID)
   and the file name set and read. */
X_API XutCat XutCatCreate(X_CONST_STR file_name);
X_API X_BOOL XutCatAddref(XutCat cat);
X_API X_BOOL XutCatRelease(XutCat cat);
X_API X_BOOL XutCatDestroy(XutCat cat);
X_API X_BOOL XutCatFlagSet(XutCat cat, X_INT4 bits);
X_API X_BOOL XutCatFlagClear(XutCat cat, X_INT4 bits);
X_API X_BOOL XutCatFilenameSet(XutCat cat, X_CONST_STR file_name);
X_API X_BOOL XutCatFilenameGet(XutCat cat, X_STR *file_name);

/* Messages: the entry of a number (FALSE when the catalog has none), its text as shown,
   the text of a number, and a severity letter or word to its value. The catalog keeps the
   texts it returns. */
X_API X_BOOL XutCatLookup(XutCat cat, X_INT4 number, msgkey **entry);
X_API X_BOOL XutCatGetDisplayStr(XutCat cat, msgkey *entry, X_STR *text);
X_API X_BOOL XutCatGetStr(XutCat cat, X_INT4 number, X_STR *text);
X_API X_BOOL XutCatSeverityStrToVal(X_CONST_STR severity, X_INT4 *value);

/* Catalog files: created on a name, loaded (FALSE when unreadable or malformed) and
   destroyed (X_ERR_NOT_FOUND for a file not created here). */
X_API XutCatFileRec XutCatFileCreate(X_CONST_STR file_name);
X_API X_BOOL XutCatFileLoad(XutCatFileRec file);
X_API X_BOOL XutCatFileDestroy(XutCatFileRec file);

/* Make the catalog follow the named option's file name or flags, or stop following it;
   FALSE when the option is missing. */
X_API X_BOOL XutCatFilenameOptionBind(XutCat cat, X_CONST_STR option_name);
X_API X_BOOL XutCatFlagsOptionBind(XutCat cat, X_CONST_STR option_name);
X_API X_BOOL XutCatFilenameOptionUnbind(XutCat cat, X_CONST_STR option_name);
X_API X_BOOL XutCatFlagsOptionUnbind(XutCat cat, X_CONST_STR option_name);

X_END_DECLS

#endif
