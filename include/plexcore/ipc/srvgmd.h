/* Server connection: disconnect modes, guaranteed-delivery requests and standard subjects.

   A client that leaves the message server announces how its guaranteed messages are to be
   treated: the disconnect mode, a number whose names are the legal values of option
   "server_disconnect_mode". The table of names is constant and the calls that translate
   between numbers and names keep no state, so they are safe from any thread.

   The guaranteed-delivery requests are single messages to "_server", sent whatever option
   "server_msg_send" says; the server's answers ("gmd_init_result" -77, "gmd_status_result"
   -15) arrive as ordinary messages for the application's callbacks. The standard subjects
   of an object are the names of its option "subjects", "_" and the node name, "_all" and
   "_" and the process type, each made absolute with the object's default prefix. Every
   call here takes the object's own locks and may be made from any thread. */
#ifndef PLEXCORE_IPC_SRVGMD_H
#define PLEXCORE_IPC_SRVGMD_H

#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/msg.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Disconnect modes, the number the "disconnect" message carries. */
#define X_IPC_SRV_DISCONNECT_GMD_FAILURE 0 /* "gmd_failure" */
#define X_IPC_SRV_DISCONNECT_WARM 1        /* "warm" */
#define X_IPC_SRV_DISCONNECT_GMD_SUCCESS 2 /* "gmd_success" */

/* Stores the constant name of a disconnect mode in *name; TRUE, or FALSE with error 3 for
   a NULL out pointer or 7 for a mode outside the table (negative ones included). */
X_API X_BOOL XipcSrvDisconnectModeToStr(X_INT4 mode, X_CONST_STR *name);
/* Stores the mode of a name (compared without regard to case) in *mode; TRUE, or FALSE
   with error 3 for a NULL argument or 7 for a name not in the table (*mode unchanged). */
X_API X_BOOL XipcStrToSrvDisconnectMode(X_CONST_STR name, X_INT4 *mode);

/* Asks the server to keep guaranteed messages of subject (made absolute with the object's
   prefix) for receivers not there yet ("gmd_init_call"); XipcSrvConnSubjectLbInit sends
   the same request for a load-balanced subject. The send's result, or FALSE with error 3
   for a NULL argument, 7 for an invalid subject, 502 without a connection, 522 for a
   server below protocol version 69. */
X_API X_BOOL XipcSrvConnSubjectGmdInit(XipcSrvConn srv, X_CONST_STR subject);
X_API X_BOOL XipcSrvConnSubjectLbInit(XipcSrvConn srv, X_CONST_STR subject);
/* Asks the server which receivers have acknowledged a guaranteed message
   ("gmd_status_call" with its sequence number); the send's result, or FALSE with error 3,
   507 for an invalid message, 7 for a message without a sequence number. */
X_API X_BOOL XipcSrvConnGmdMsgStatus(XipcSrvConn srv, Xmsg msg);

/* The connection's guaranteed-delivery calls (XconnGmdFileCreate, XconnGmdResend,
   XconnGmdMsgResend, XconnGmdMsgDelete) on the connection the auto-connect rule yields (a
   warm one will do): their result, or FALSE with error 3 for a NULL argument, 502 without
   a connection, and for the message calls 507 for an invalid message and 7 for one
   without a sequence number. */
X_API X_BOOL XipcSrvConnGmdFileCreate(XipcSrvConn srv);
X_API X_BOOL XipcSrvConnGmdResend(XipcSrvConn srv);
X_API X_BOOL XipcSrvConnGmdMsgResend(XipcSrvConn srv, Xmsg msg);
X_API X_BOOL XipcSrvConnGmdMsgDelete(XipcSrvConn srv, Xmsg msg);

/* Called as function(subject, subject, argument) for each standard subject; the subject
   text lives only for the call. A non-zero result ends a traversal. */
typedef X_INT4 (*XipcSrvStdSubjectFunc)(X_CONST_STR subject, X_CONST_STR same_subject,
                                        X_PTR argument);

/* Calls function on each standard subject of the object in order: the first non-zero
   result, or FALSE with error 18 after the last one; error 3 for a NULL argument, 502
   without a connection, 30 when memory is refused. No lock of the object is held during
   the calls. */
X_API X_INT4 XipcSrvConnStdSubjectTraverse(XipcSrvConn srv, XipcSrvStdSubjectFunc function,
                                           X_PTR argument);
/* Subscribes (1) or unsubscribes (0) every standard subject not in that state already,
   under the object's lock, then flushes: TRUE whatever the single subscriptions gave, or
   FALSE with error 3 for NULL, 7 for another flag, 502 without a connection, 30 when
   memory is refused. */
X_API X_BOOL XipcSrvConnStdSubjectSetSubscribe(XipcSrvConn srv, X_INT4 subscribe);

/* The standard-subject calls on the default server connection (made when missing); with
   with_time 1 the default object's absolute "_time" comes first. Retrieve asks for the
   current values of each (XipcSrvSubjectRetrieve) and flushes: TRUE, or FALSE with 502
   without a connection. Flags other than 0 or 1 fail with error 7. */
X_API X_INT4 XipcSrvStdSubjectTraverse(X_INT4 with_time, XipcSrvStdSubjectFunc function,
                                       X_PTR argument);
X_API X_BOOL XipcSrvStdSubjectSetSubscribe(X_INT4 subscribe, X_INT4 with_time);
X_API X_BOOL XipcSrvStdSubjectRetrieve(X_INT4 with_time);

X_END_DECLS

#endif
