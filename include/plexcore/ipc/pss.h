/* Persistent-session client (Xpss...).

   The persistent-session server keeps durable subscriptions and accepts persistent
   publications; it is reached through the message server by subject. A process has at most
   one session with it. A server connection hands every message of delivery mode 4
   ("persistent") that it is asked to send to XpssClientSendPersistentMsg instead of
   writing it to its own connection. Persistent publishing is not available yet: the call
   refuses every message. */
#ifndef PLEXCORE_IPC_PSS_H
#define PLEXCORE_IPC_PSS_H

#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/msg.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Publishes msg through the session server on srv's behalf; the caller keeps the message.
   FALSE with X_ERR_NULL_POINTER for a NULL message, X_ERR_UNSUPPORTED for any other (no
   session client yet). */
X_API X_BOOL XpssClientSendPersistentMsg(XipcSrvConn srv, Xmsg msg);

X_END_DECLS

#endif
