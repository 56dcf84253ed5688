/* Utility foundation: message catalog. */
#ifndef PLEXCORE_UT_CATALOG_H
#define PLEXCORE_UT_CATALOG_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* One message of a catalog file. */
typedef struct msgkey {
    X_STR vendor;
    X_STR product;
    X_INT4 number;      /* never 0 */
    X_INT4 severity;    /* 0 always .. 6 debug */
    X_STR complete_id;  /* vendor-product-number-severity */
    X_STR text;         /* points into complete_line, after the identifier */
    X_STR complete_line;
} msgkey;

typedef struct XutCatStruct *XutCat;
typedef struct XutCatFileRecStruct *XutCatFileRec;

/* Catalog flag: show messages with their identifier. */
#define X_CAT_FLAG_ID 1

X_API XutCat XutCatCreate(X_CONST_STR file_name);
X_API X_BOOL XutCatAddref(XutCat cat);
X_API X_BOOL XutCatRelease(XutCat cat);
X_API X_BOOL XutCatDestroy(XutCat cat);
X_API X_BOOL XutCatFlagSet(XutCat cat, X_INT4 bits);
X_API X_BOOL XutCatFlagClear(XutCat cat, X_INT4 bits);
X_API X_BOOL XutCatFilenameSet(XutCat cat, X_CONST_STR file_name);
X_API X_BOOL XutCatFilenameGet(XutCat cat, X_STR *file_name);

X_API X_BOOL XutCatLookup(XutCat cat, X_INT4 number, msgkey **entry);
X_API X_BOOL XutCatGetDisplayStr(XutCat cat, msgkey *entry, X_STR *text);
X_API X_BOOL XutCatGetStr(XutCat cat, X_INT4 number, X_STR *text);
X_API X_BOOL XutCatSeverityStrToVal(X_CONST_STR severity, X_INT4 *value);

X_API XutCatFileRec XutCatFileCreate(X_CONST_STR file_name);
X_API X_BOOL XutCatFileLoad(XutCatFileRec file);
X_API X_BOOL XutCatFileDestroy(XutCatFileRec file);

X_API X_BOOL XutCatFilenameOptionBind(XutCat cat, X_CONST_STR option_name);
X_API X_BOOL XutCatFlagsOptionBind(XutCat cat, X_CONST_STR option_name);
X_API X_BOOL XutCatFilenameOptionUnbind(XutCat cat, X_CONST_STR option_name);
X_API X_BOOL XutCatFlagsOptionUnbind(XutCat cat, X_CONST_STR option_name);

X_END_DECLS

#endif
