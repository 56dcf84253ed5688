/* Links: SNA addresses.

   The address of an sna link name names logical units, a mode and an instance, as
   LU[.MODE[.PARTNER[.INSTANCE]]] with parts of 1 to 8 characters; empty parts are skipped.
   SnaLuAddress is that address as a record the caller owns. An SnaToken is one SNA link
   endpoint, owned by its link until XipcLinkSnaDestroy; one thread at a time uses it.
   The parsing calls keep no state and are safe from any thread. */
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

/* An SNA link endpoint, made and freed by the calls below. */
typedef struct SnaTokenStruct SnaToken;

/* A server endpoint for the address, or a client endpoint connected to it (the record's
   node names the partner's node); NULL with the error of the failed step. SNA needs the
   CPI-C layer, which this release lacks: each fails with X_ERR_UNSUPPORTED. */
X_API SnaToken *XipcLinkSnaCreateServer(SnaLuAddress *address);
X_API SnaToken *XipcLinkSnaCreateClient(SnaLuAddress *address);
/* A new endpoint for the next partner of a server endpoint; NULL with X_ERR_NULL_POINTER,
   or with the failed step's error. */
X_API SnaToken *XipcLinkSnaAcceptClient(SnaToken *server);
/* Ends the endpoint's conversations and frees it; TRUE, or FALSE with X_ERR_NULL_POINTER. */
X_API X_BOOL XipcLinkSnaDestroy(SnaToken *token);
/* Whether the endpoint is readable (mode 0) or writable (1) within timeout seconds: 1 or
   0, 0 with X_ERR_NULL_POINTER for a NULL token. */
X_API X_INT4 XipcLinkSnaCheck(SnaToken *token, X_INT4 mode, X_REAL8 timeout);
/* The length sent or the count received, or -1 with the error; 0 with X_ERR_NULL_POINTER
   for a NULL token. */
X_API X_INT4 XipcLinkSnaSend(SnaToken *token, const void *buffer, X_INT4 length);
X_API X_INT4 XipcLinkSnaRecv(SnaToken *token, void *buffer, X_INT4 length);
/* Switches the endpoint blocking (1) or not (0); 1, or 0 with X_ERR_NULL_POINTER. */
X_API X_INT4 XipcLinkSnaSetBlockMode(SnaToken *token, X_INT4 mode);
/* Registers the window that receives the endpoint's readiness as message, for the events
   of mask (0 stops them); 0, or -1 with X_ERR_NULL_POINTER for a NULL token. */
X_API X_INT4 SnaWinAsyncNotify(SnaToken *token, X_PTR window, X_UINT4 message, X_INT4 mask);

X_END_DECLS

#endif
