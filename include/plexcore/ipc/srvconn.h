/* Server connection objects (XipcSrvConn...).

   A server connection object is the client's view of one message server: it holds the
   connection to the server (full, warm or none), the identity the client presents and the
   subscriptions it replays. The handle is opaque; the application owns each object it
   creates. */
#ifndef PLEXCORE_IPC_SRVCONN_H
#define PLEXCORE_IPC_SRVCONN_H

#include <plexcore/ut/option.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XipcSrvConnStruct *XipcSrvConn;

/* The server list in the order the connect loop tries it: when an entry is "_random" (any
   case), *out receives a copy without it whose names after it are shuffled (seeded with
   the wall time's whole seconds; fewer than two names after it keep their order, reported
   by message 116); otherwise *out is NULL. The caller frees the copy's nodes and texts
   with XutFree. TRUE, or FALSE with error 3 for a NULL argument, 30 when memory is
   refused. */
X_API X_BOOL XipcSrvConnRandomizeServerNames(const XutStrListNode *list, XutStrListNode **out);

X_END_DECLS

#endif
