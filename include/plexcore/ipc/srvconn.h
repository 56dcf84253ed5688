/* Server connection objects (XipcSrvConn...).

   A server connection object is the client's view of one message server: it holds the
   connection to the server (full, warm or none), the identity the client presents and the
   subscriptions it replays. The handle is opaque; the application owns each object it
   creates. */
#ifndef PLEXCORE_IPC_SRVCONN_H
#define PLEXCORE_IPC_SRVCONN_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XipcSrvConnStruct *XipcSrvConn;

X_END_DECLS

#endif
