/* Links: SNA addresses.

   The address of an sna link name names logical units, a mode and an instance, as
   LU[.MODE[.PARTNER[.INSTANCE]]] with parts of 1 to 8 characters; empty parts are skipped.
   SnaLuAddress is that address as a record the caller owns; nothing here keeps state, so
   every call is safe from any thread. */
#ifndef PLEXCORE_CONN_SNA_H
#define PLEXCORE_CONN_SNA_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* An SNA address: zero-terminated texts of at most 8 characters. */
typedef struct SnaLuAddressStruct {
    char szLuName[9];        /* the first part: a server's LU, a client's default partner */
    char szPartnerLuName[9]; /* the third part, else the LU name */
    char szModeName[9];      /* the second part, else "VODOZ001" */
    char szInstance[9];      /* the fourth part, else "0" */
    X_STR pszNodeName;       /* a client's node; NULL for a server */
} SnaLuAddress;

/* Zeroes the record and fills it from the text, which is not changed; TRUE, or FALSE with
   X_ERR_NULL_POINTER for a NULL argument and X_ERR_VALUE_INVALID for a text without parts
   or with a part of more than 8 characters (the record may then be partly filled). */
X_API X_BOOL XipcLinkSnaParseLuAddress(X_CONST_STR text, SnaLuAddress *address);
/* 1 when both texts parse and name the same LU, partner LU and instance (the mode is not
   compared), else 0; a text that does not parse leaves its parse error set. */
X_API X_INT4 XipcLinkSnaCompareAddrs(X_CONST_STR address1, X_CONST_STR address2);

X_END_DECLS

#endif
