/* Persistent-session client (Xpss...).

   The persistent-session server keeps durable subscriptions and accepts persistent
   publications; it is reached through the message server by subject. A process has at most
   one session with it, begun over a server connection of the session's own (unique subject
   "<name>/pssctrl") that carries every request and reply; the connection the session was
   started with receives the durable deliveries, which are acknowledged automatically
   (option "persistent_msg_ack_interval": 1 every one, N every Nth, 0 none) or by the
   application. When the message server reports that the session server stopped, the
   session waits for it to come back, begins again and renews its durable subscriptions. A
   server connection hands every message of delivery mode 4 ("persistent") that it is asked
   to send to XpssClientSendPersistentMsg. The session's durable table and its begin and end
   exchanges are guarded by the session's mutex in thread mode; starting and ending the
   session are not meant to race with each other. */
#ifndef PLEXCORE_IPC_PSS_H
#define PLEXCORE_IPC_PSS_H

#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/msg.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* The process's session and one durable subscription of it; the library owns both. */
typedef struct XpssClientSessionStruct XpssClientSession;
typedef struct XpssDurableSubStruct XpssDurableSub;

/* Begins the process's session over srv under name (the third argument is not used;
   transaction non-zero asks for a transacted session) unless one exists, when it returns
   TRUE at once and changes nothing. FALSE with error 3 for a NULL srv or name, the open's
   error when the session's own connection cannot be opened, or the wait's error when the
   session server does not answer (a refused begin leaves the error number as it was); a
   failed start leaves no session. */
X_API X_BOOL XpssClientSessionStart(XipcSrvConn srv, X_CONST_STR name, X_PTR unused,
                                    X_INT4 transaction);
/* Ends the process's session: tells the session server, closes the session's own
   connection and frees the session. FALSE with error 3 when there is none, or the send's
   error (the session stays). */
X_API X_BOOL XpssClientSessionEnd(void);
/* Creates or renews the durable subscription name/subject delivered to dest; removes it
   (nothing is sent for one the session does not hold). FALSE with error 3 for a NULL
   argument or no session, or the request's error; a failure leaves the session's table as
   it was. */
X_API X_BOOL XpssClientSessionSetDurableSubscribe(X_CONST_STR name, X_CONST_STR subject,
                                                  X_CONST_STR dest);
X_API X_BOOL XpssClientSessionUnsetDurableSubscribe(X_CONST_STR name, X_CONST_STR subject);
/* Publishes msg through the session server on srv's behalf (starting the session, named
   after srv's unique subject, when there is none) and waits for its confirmation; the
   caller keeps the message, which is left as it was. FALSE with error 3 for a NULL
   message, or the error of the start or of the request. */
X_API X_BOOL XpssClientSendPersistentMsg(XipcSrvConn srv, Xmsg msg);
/* Acknowledges durable message seq_num of subscription client_id/subject to the session
   server (not sent while the session connection's "server_msg_send" is FALSE; no answer
   is awaited): TRUE, or FALSE with error 3 for a NULL argument or no session. */
X_API X_BOOL XpssClientAckPersistentMsg(X_CONST_STR client_id, X_CONST_STR subject, X_INT4 seq_num);
/* Acknowledges a "pss_durable_subscribe_message" the application holds: TRUE, or FALSE
   with error 3 for NULL or no session, 507 for an invalid message, or the error of reading
   its sequence number or its delivered message. */
X_API X_BOOL XipcMsgAckPersistent(Xmsg msg);

X_END_DECLS

#endif
