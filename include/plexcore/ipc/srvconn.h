/* Server connection objects (XipcSrvConn...).

   A server connection object is the client's view of one message server. It owns at most
   one connection at a time: the full connection, linked to a server (status 2), or the
   warm connection, which has no link and only buffers outgoing messages (status 1); with
   neither its status is 0. Around it the object keeps the identity the client presents
   (unique subject, project, server names, default subject prefix, credentials), its
   subscriptions and its callbacks. An unnamed object reads the process-wide options, a
   named one the named option table of its name. No connection is opened at creation.

   The application owns each object it creates and ends it with XipcSrvConnDestroy, which
   closes it completely first. Every object joins a process-wide list (XipcSrvConnLookup),
   whose changes run the "srv_change" callbacks.

   Threads: an object made after the thread switch (XipcInitThreads) has a recursive
   reader/writer lock, taken shared by the calls that use the connection and exclusively by
   opening, closing and the identity setters; such an object may be used from any thread.
   An object made before the switch has no lock and is used by one thread at a time. */
#ifndef PLEXCORE_IPC_SRVCONN_H
#define PLEXCORE_IPC_SRVCONN_H

#include <plexcore/conn/conn.h>
#include <plexcore/ipc/dispatcher.h>
#include <plexcore/ipc/sm.h>
#include <plexcore/msg/msg.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

#include <stdarg.h>
#include <stdint.h>

X_BEGIN_DECLS

typedef struct XipcSrvConnStruct *XipcSrvConn;

/* Statuses of an object. */
#define X_IPC_SRV_STATUS_NONE 0
#define X_IPC_SRV_STATUS_WARM 1
#define X_IPC_SRV_STATUS_FULL 2

/* Callback types of server connections. */
#define X_CB_TYPE_SRV_CREATE (-230)
#define X_CB_TYPE_SRV_DESTROY (-231)
#define X_CB_TYPE_SRV_SUBJECT (-232)
#define X_CB_TYPE_SRV_TRAVERSE (-233)
#define X_CB_TYPE_SRV_OPEN (-234)
#define X_CB_TYPE_SRV_CLOSE (-235)
#define X_CB_TYPE_SRV_CHANGE (-236)

/* Actions of "srv_change". */
#define X_IPC_SRV_CHANGE_CREATE 0
#define X_IPC_SRV_CHANGE_DESTROY 1

/* Call data of "srv_change", called with the object: the action. */
typedef struct XipcSrvConnChangeCbDataStruct {
    XutCb cb;
    intptr_t action;
} XipcSrvConnChangeCbData;
/* Call data of "srv_open" and "srv_close", called with the object: the status before and
   after the change. */
typedef struct XipcSrvConnStatusCbDataStruct {
    XutCb cb;
    intptr_t old_status;
    intptr_t new_status;
} XipcSrvConnStatusCbData;
/* Call data of "srv_traverse", called with the full connection (NULL while connecting)
   for each server name tried: the name, the result (0 on entry; a callback that sets it
   to 1 ends the pass) and the object. */
typedef struct XipcSrvConnTraverseCbDataStruct {
    XutCb cb;
    X_CONST_STR server_name;
    intptr_t result;
    XipcSrvConn srv;
} XipcSrvConnTraverseCbData;

/* Every call below fails with X_ERR_NULL_POINTER for a NULL object or out pointer. */

/* A new unnamed object with the given identity (each text may be NULL: the option of the
   same name is used); server_names is one text of names separated by ",". NULL with
   X_ERR_VALUE_INVALID when an identity value is refused (a default prefix without a
   leading "/" or with "*" or "..."), X_ERR_NO_MEMORY. The caller ends it with
   XipcSrvConnDestroy. */
X_API XipcSrvConn XipcSrvConnCreate(X_CONST_STR unique_subject, X_CONST_STR project,
                                    X_CONST_STR server_names, X_CONST_STR default_subject_prefix);
/* A new object that reads the named option table of name (an empty name makes an unnamed
   object); errors as XipcSrvConnCreate. */
X_API XipcSrvConn XipcSrvConnCreateNamed(X_CONST_STR name);
/* Closes the object completely when it has a connection, leaves the process-wide list and
   frees it; TRUE. The handle may not be used afterwards, nor by another thread meanwhile. */
X_API X_BOOL XipcSrvConnDestroy(XipcSrvConn srv);
/* The first object whose full or warm connection is conn, or NULL (error number
   untouched). */
X_API XipcSrvConn XipcSrvConnLookup(Xconn conn);
/* Registers a process-wide "srv_change" callback, called as function(object, call data,
   argument) when an object joins (action 0) or leaves (action 1) the list; NULL with
   X_ERR_ALREADY_EXISTS for the same function and argument, X_ERR_NO_MEMORY. Lookup: the
   callback, or NULL with X_ERR_NOT_FOUND (also before any registration). */
X_API XutCb XipcSrvConnChangeCbCreate(XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnChangeCbLookup(XutCbFunc function, X_PTR argument);

/* Take the object's lock exclusively (waiting as long as it takes) and release it; the
   lock call's result. FALSE with X_ERR_VALUE_INVALID for an object without a lock (made
   before the thread switch). */
X_API X_BOOL XipcSrvConnLock(XipcSrvConn srv);
X_API X_BOOL XipcSrvConnUnlock(XipcSrvConn srv);

/* The full connection, or NULL with X_ERR_SERVER_NOT_CONNECTED; the warm connection
   likewise; the status (X_IPC_SRV_STATUS_*). The connections stay the object's. */
X_API Xconn XipcSrvConnGetConn(XipcSrvConn srv);
X_API Xconn XipcSrvConnGetWarmConn(XipcSrvConn srv);
X_API X_BOOL XipcSrvConnGetConnStatus(XipcSrvConn srv, X_INT4 *status);

/* Identity setters: store a copy of the value (NULL or "" stores none, so the object's
   option of the same name is used). The unique subject and the default prefix may change
   only at status 0, the project only below status 2, else X_ERR_SERVER_ALREADY_CONNECTED
   with the value unchanged; the server names at any time. A default prefix must begin with
   "/" and hold neither "*" nor "..." (X_ERR_VALUE_INVALID). SetServerNames splits its text
   at runs of ",", drops every white-space character of each piece and keeps the pieces in
   order (a piece of blanks only is an empty name); SetServerNamesList stores a deep copy
   of the list. X_ERR_NO_MEMORY with the value unchanged. */
X_API X_BOOL XipcSrvConnSubjectSetUnique(XipcSrvConn srv, X_CONST_STR subject);
X_API X_BOOL XipcSrvConnSetProject(XipcSrvConn srv, X_CONST_STR project);
X_API X_BOOL XipcSrvConnSetServerNames(XipcSrvConn srv, X_CONST_STR names);
X_API X_BOOL XipcSrvConnSetServerNamesList(XipcSrvConn srv, const XutStrListNode *list);
X_API X_BOOL XipcSrvConnSubjectSetDefaultPrefix(XipcSrvConn srv, X_CONST_STR prefix);
/* Identity getters: the explicit value, or else the value of the object's option of the
   same name (NULL when neither has one). The text or list belongs to the object or the
   option and stays valid until the value changes. The unique subject is always absolute:
   one without a leading "/" gets the default prefix; FALSE with X_ERR_VALUE_REQUIRED when
   neither the object nor the option has one, X_ERR_NO_MEMORY. */
X_API X_BOOL XipcSrvConnSubjectGetUnique(XipcSrvConn srv, X_CONST_STR *subject);
X_API X_BOOL XipcSrvConnGetProject(XipcSrvConn srv, X_CONST_STR *project);
X_API X_BOOL XipcSrvConnGetServerNamesList(XipcSrvConn srv, XutStrListNode **list);
X_API X_BOOL XipcSrvConnSubjectGetDefaultPrefix(XipcSrvConn srv, X_CONST_STR *prefix);
/* Fills out with subject made absolute by the object's default prefix (or, without one,
   by option "default_subject_prefix") and returns its text, owned by out; NULL with
   X_ERR_NULL_POINTER for a NULL argument, X_ERR_NO_MEMORY. */
X_API X_STR XipcSrvConnSubjectAddDefaultPrefix(XipcSrvConn srv, X_CONST_STR subject,
                                               XutSafeString *out);
/* Replaces the credentials presented to the server by a copy of length bytes of data of
   the type; X_ERR_NULL_POINTER for NULL data, X_ERR_VALUE_TOO_SMALL for a negative length,
   X_ERR_SERVER_ALREADY_CONNECTED at status 2, X_ERR_NO_MEMORY (the old ones are gone). */
X_API X_BOOL XipcSrvConnSetCredentials(XipcSrvConn srv, X_UINT4 type, const void *data,
                                       X_INT4 length);
/* Credentials of type 2 from a user name and a password: an 84-byte block of the name
   (at most 64 bytes, padded with zero bytes; a 64-byte name has no terminator) and the
   20-byte salted password record. Errors as XipcSrvConnSetCredentials, and
   X_ERR_NULL_POINTER for a NULL user or password. */
X_API X_BOOL XipcSrvConnSetUsernamePassword(XipcSrvConn srv, X_CONST_STR user,
                                            X_CONST_STR password);

/* Detaches the attached dispatcher with NULL (destroying its events and releasing the
   object's reference); TRUE. Attaching a dispatcher fails with X_ERR_UNSUPPORTED until the
   dispatcher layer is built. Get: the attached dispatcher or NULL. */
X_API X_BOOL XipcSrvConnSetDispatcher(XipcSrvConn srv, XipcDispatcher dispatcher);
X_API X_BOOL XipcSrvConnGetDispatcher(XipcSrvConn srv, XipcDispatcher *dispatcher);

/* The application's own word for the object, set and read without a lock. */
X_API X_BOOL XipcSrvConnSetUserProp(XipcSrvConn srv, X_PTR value);
X_API X_BOOL XipcSrvConnGetUserProp(XipcSrvConn srv, X_PTR *value);

/* Traffic counters and buffered byte counts of the connection XipcSrvConnGetAutoConnect
   yields (so they can open the full connection); X_ERR_SERVER_NOT_CONNECTED with neither
   connection, else the connection getter's result. */
X_API X_BOOL XipcSrvConnTrafficGetBytesRecv(XipcSrvConn srv, X_INT4 *value);
X_API X_BOOL XipcSrvConnTrafficGetBytesSent(XipcSrvConn srv, X_INT4 *value);
X_API X_BOOL XipcSrvConnTrafficGetMsgsRecv(XipcSrvConn srv, X_INT4 *value);
X_API X_BOOL XipcSrvConnTrafficGetMsgsSent(XipcSrvConn srv, X_INT4 *value);
X_API X_BOOL XipcSrvConnBufferGetReadSize(XipcSrvConn srv, X_INT4 *value);
X_API X_BOOL XipcSrvConnBufferGetWriteSize(XipcSrvConn srv, X_INT4 *value);

/* The number of messages waiting in the receive queue of the connection
   XipcSrvConnGetAutoConnect yields; X_ERR_SERVER_NOT_CONNECTED with neither connection. */
X_API X_BOOL XipcSrvConnGetNumQueued(XipcSrvConn srv, X_INT4 *count);

/* The auto-connect rule. The caller holds the object's lock shared (in thread mode).
   Without a full connection, with option "server_auto_connect" TRUE and no reconnect
   under way, the full connection is opened when the lock can be made exclusive at once
   (not when other threads share it). *conn is then the full connection, else the warm
   one; TRUE with the lock still held shared. FALSE with X_ERR_SERVER_NOT_CONNECTED when
   there is neither, and the lock released. */
X_API X_BOOL XipcSrvConnGetAutoConnect(XipcSrvConn srv, Xconn *conn);

/* Opens the object to status 1 (warm: a connection without a link that buffers what is
   sent) or 2 (full). X_ERR_SERVER_ALREADY_CONNECTED for a status the object has, or warm
   when it has a connection; X_ERR_VALUE_INVALID for another status;
   X_ERR_SERVER_NOT_CONNECTED when no server is reached. */
X_API X_BOOL XipcSrvConnOpen(XipcSrvConn srv, X_INT4 status);
/* Closes the object to status 0 (XipcSrvConnCloseNone with the "disconnect" message) or
   1 (to warm); X_ERR_VALUE_INVALID for another status. */
X_API X_BOOL XipcSrvConnClose(XipcSrvConn srv, X_INT4 status);
/* Closes the object completely: the subscriptions are dropped, the connection and what it
   has not sent are destroyed, "srv_close" runs with the old status and 0. no_disconnect 1
   keeps the "disconnect" message from a full connection. X_ERR_VALUE_INVALID for
   no_disconnect other than 0 or 1, X_ERR_SERVER_NOT_CONNECTED without a connection. */
X_API X_BOOL XipcSrvConnCloseNone(XipcSrvConn srv, X_INT4 no_disconnect);

/* "srv_open" and "srv_close" callbacks of the object, called as function(object,
   XipcSrvConnStatusCbData *, argument) after each opening or closing; "srv_traverse"
   callbacks of the process, called for each server name an opening tries. Create: the
   callback, or NULL with X_ERR_ALREADY_EXISTS for the same function and argument,
   X_ERR_NO_MEMORY; Lookup: the callback, or NULL with X_ERR_NOT_FOUND (also before the
   type's first registration). */
X_API XutCb XipcSrvConnOpenCbCreate(XipcSrvConn srv, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnOpenCbLookup(XipcSrvConn srv, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnCloseCbCreate(XipcSrvConn srv, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnCloseCbLookup(XipcSrvConn srv, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnTraverseCbCreate(XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnTraverseCbLookup(XutCbFunc function, X_PTR argument);
/* Destroys every subject and default subject callback of the object; TRUE, or FALSE with
   X_ERR_NOT_FOUND when it has none. */
X_API X_BOOL XipcSrvConnSubjectCbDestroyAll(XipcSrvConn srv);

/* ---- Sending and reading. Each call applies the auto-connect rule first. Without a full
   connection, sends are buffered in the warm connection (sent in order when the object
   opens full); check and read sleep for their timeout (a second for -1.0) and fail with
   X_ERR_SERVER_NOT_CONNECTED; next and search take what the warm connection's queue holds
   without waiting, else sleep likewise and fail; flush, keep-alive, the server's identity
   and the remote call fail at once with X_ERR_SERVER_NOT_CONNECTED. Timeouts are seconds,
   -1.0 for ever; another negative one is X_ERR_VALUE_TOO_SMALL. */

/* Sends msg to the server: the sender is the object's unique subject and a relative
   destination gets the default prefix, for the call only (the caller's message is left as
   it was, and stays the caller's). With check_msg_send 1 and option "server_msg_send"
   FALSE, TRUE without sending. A message of delivery mode 4 ("persistent") goes to the
   persistent-session client instead. FALSE with X_ERR_NULL_POINTER (no message or no
   destination), X_ERR_MSG_INVALID, X_ERR_VALUE_INVALID (check_msg_send not 0 or 1),
   X_ERR_PROTOCOL_MISMATCH (load balancing, "gmd_init_call" or "ordered" delivery that the
   server's protocol version lacks), X_ERR_TYPE_MISMATCH ("weighted" load balancing
   without delivery mode "some" or "all"), X_ERR_SERVER_NOT_CONNECTED or the connection's
   send error. */
X_API X_BOOL XipcSrvConnMsgSend(XipcSrvConn srv, Xmsg msg, X_INT4 check_msg_send);
/* Sends a message of type mt to dest (taken as it stands) filled from pairs of field type
   code and value ended by 0; the send's result. FALSE with X_ERR_NULL_POINTER (srv, dest or
   mt), X_ERR_VALUE_INVALID (check_msg_send not 0 or 1, empty dest) or the filling's
   error. */
X_API X_BOOL XipcSrvConnMsgWrite(XipcSrvConn srv, X_CONST_STR dest, XmsgMt mt,
                                 X_INT4 check_msg_send, ...);
X_API X_BOOL XipcSrvConnMsgWriteVa(XipcSrvConn srv, X_CONST_STR dest, XmsgMt mt,
                                   X_INT4 check_msg_send, va_list list);
/* Sends msg as XipcSrvConnMsgSend does and waits up to timeout for the reply (type number
   one above the call's), holding the object exclusively meanwhile; the reply, which the
   caller destroys, or NULL with X_ERR_NULL_POINTER, X_ERR_MSG_INVALID,
   X_ERR_VALUE_TOO_SMALL, X_ERR_SERVER_NOT_CONNECTED or the connection's error. */
X_API Xmsg XipcSrvConnMsgSendRpc(XipcSrvConn srv, Xmsg msg, X_REAL8 timeout);
/* Waits until the link is readable (mode 0) or writable (1): XconnCheck's result. */
X_API X_BOOL XipcSrvConnCheck(XipcSrvConn srv, X_INT4 mode, X_REAL8 timeout);
/* Reads the link once within timeout: XconnRead's result. */
X_API X_BOOL XipcSrvConnRead(XipcSrvConn srv, X_REAL8 timeout);
/* The next received message, which the caller destroys with XconnMsgDestroy, or NULL with
   the error (XconnMsgNext's). */
X_API Xmsg XipcSrvConnMsgNext(XipcSrvConn srv, X_REAL8 timeout);
/* The first queued message the function accepts (of type mt), taken out of the queue, or
   NULL with X_ERR_NULL_POINTER for a NULL function or type, or XconnMsgSearch's error. The
   caller destroys it with XconnMsgDestroy. */
X_API Xmsg XipcSrvConnMsgSearch(XipcSrvConn srv, X_REAL8 timeout, XconnMsgSearchFunc function,
                                X_PTR argument);
X_API Xmsg XipcSrvConnMsgSearchType(XipcSrvConn srv, X_REAL8 timeout, XmsgMt mt);
/* Probes the server and waits for its answer: XconnKeepAlive's result. */
X_API X_BOOL XipcSrvConnKeepAlive(XipcSrvConn srv);
/* The server as the full connection knows it: the link's descriptor (both calls), the
   server's unique subject, node, user, process id and architecture (texts the
   connection's, valid while it is open). */
X_API X_BOOL XipcSrvConnGetSocket(XipcSrvConn srv, int *socket);
X_API X_BOOL XipcSrvConnGetXtSource(XipcSrvConn srv, int *socket);
X_API X_BOOL XipcSrvConnGetUniqueSubject(XipcSrvConn srv, X_CONST_STR *subject);
X_API X_BOOL XipcSrvConnGetNode(XipcSrvConn srv, X_CONST_STR *node);
X_API X_BOOL XipcSrvConnGetUser(XipcSrvConn srv, X_CONST_STR *user);
X_API X_BOOL XipcSrvConnGetPid(XipcSrvConn srv, X_INT4 *pid);
X_API X_BOOL XipcSrvConnGetArch(XipcSrvConn srv, X_CONST_STR *arch);
/* Deletes the guaranteed-delivery files (sequence table, then spool) of the object's
   connection, or without one those its options name; TRUE when both went. No auto-connect.
   FALSE with X_ERR_IN_USE while the connection has them open (nothing deleted), or the
   deletion's error. */
X_API X_BOOL XipcSrvConnGmdFileDelete(XipcSrvConn srv);
/* Runs the connection's process callbacks for msg (the caller keeps it), then, whatever
   they gave, the object's subject callbacks for its destination: the process callbacks'
   result, or FALSE with X_ERR_NULL_POINTER, X_ERR_MSG_INVALID, X_ERR_SERVER_NOT_CONNECTED. */
X_API X_BOOL XipcSrvConnMsgProcess(XipcSrvConn srv, Xmsg msg);
/* Asks the server to forget its copy of a guaranteed message that could not be delivered
   ("gmd_delete" with its sequence number, to "_server", sent whatever "server_msg_send"
   says); the send's result, or FALSE with X_ERR_NULL_POINTER, X_ERR_MSG_INVALID, or
   X_ERR_VALUE_INVALID for a message without a sequence number. */
X_API X_BOOL XipcSrvConnGmdMsgServerDelete(XipcSrvConn srv, Xmsg msg);

/* The server list in the order the connect loop tries it: when an entry is "_random" (any
   case), *out receives a copy without it whose names after it are shuffled (seeded with
   the wall time's whole seconds; fewer than two names after it keep their order, reported
   by message 116); otherwise *out is NULL. The caller frees the copy's nodes and texts
   with XutFree. TRUE, or FALSE with error 3 for a NULL argument, 30 when memory is
   refused. */
X_API X_BOOL XipcSrvConnRandomizeServerNames(const XutStrListNode *list, XutStrListNode **out);

/* One subscription of an object: the absolute subject and its load-balancing flag (1 on,
   0 off). The object owns it; it lives until the subject is unsubscribed. */
typedef struct XipcSrvConnSubscriptionStruct {
    X_STR name;
    X_INT4 lb_flag;
} XipcSrvConnSubscription;

/* Subscribes (flag 1) or unsubscribes (0) one subject, made absolute with the default
   prefix, with load balancing on (or lb_flag, 0 or 1). The object's table changes at once;
   a full connection tells the server (a batch request for one subject with credentials and
   a server of protocol 77 on, waited for unless "server_async_subscribe" is TRUE, else
   "subject_set_subscribe", or "_subject_set_subscribe_66" below protocol 67); a warm object
   sends its table when it goes full. FALSE with 3 for NULL, 7 for an invalid subject, a
   subject whose last component is "_server", a flag other than 0 or 1 or unsubscribing the
   unique subject, 11 when the subject is in that state already, 502 without any connection
   (after opening when "server_auto_connect" says so), or the waited request's error. */
X_API X_BOOL XipcSrvConnSubjectSetSubscribe(XipcSrvConn srv, X_CONST_STR subject, X_INT4 flag);
X_API X_BOOL XipcSrvConnSubjectSetSubscribeLb(XipcSrvConn srv, X_CONST_STR subject, X_INT4 flag,
                                              X_INT4 lb_flag);
/* *subscribed receives 1 when the absolute subject is in the table (and *lb_flag its flag),
   else 0 (and 0). FALSE with 3 for NULL, 7 for an invalid subject, 502 without any
   connection. */
X_API X_BOOL XipcSrvConnSubjectGetSubscribe(XipcSrvConn srv, X_CONST_STR subject,
                                            X_INT4 *subscribed);
X_API X_BOOL XipcSrvConnSubjectGetSubscribeLb(XipcSrvConn srv, X_CONST_STR subject,
                                              X_INT4 *subscribed, X_INT4 *lb_flag);
/* Over a copy of the table taken under its mutex: Traverse calls function(name, entry,
   argument) for each subscription and returns the first non-zero result (0 with 18 after
   all); Sort returns a new array of the entries by name without regard to case, its length
   in *count, freed by the caller with XutFree (the entries stay the object's); Num returns
   the number of subscriptions. Failures return 0 (NULL for Sort) with 3 for NULL, 502
   without any connection, 30. */
X_API X_INT4 XipcSrvConnSubjectTraverseSubscribe(XipcSrvConn srv, XutHashTraverseFunc function,
                                                 X_PTR argument);
X_API XipcSrvConnSubscription **XipcSrvConnSubjectSortSubscribe(XipcSrvConn srv, X_INT4 *count);
X_API X_INT4 XipcSrvConnSubjectNumSubscribe(XipcSrvConn srv);
/* Subscribes (flag 1) or unsubscribes (0) count subjects in one request to the server,
   made absolute with the default prefix, each with its load-balancing flag (all 1 in the
   first form). results, when not NULL, receives each subject's result (0 success, else an
   error number). The table follows the server's answer: a failed subject leaves it. TRUE
   when every subject succeeded; FALSE with the last failing subject's result, 3 for a NULL
   object or array, 4 for a negative count, 7 for counts that differ or a flag other than 0
   or 1, 502 without a full connection (after opening it when "server_auto_connect" says
   so), 505 for a reply whose arrays differ in length (nothing changed), or the request's
   error (9 when no reply came within "_server_connect_timeout"). */
X_API X_BOOL XipcSrvConnSubjectBatchSubscribe(XipcSrvConn srv, X_STR *names, X_INT4 count,
                                              X_INT4 flag, X_INT4 *results);
X_API X_BOOL XipcSrvConnSubjectBatchSubscribeLb(XipcSrvConn srv, X_STR *names, X_INT4 count,
                                                X_INT4 *lb_flags, X_INT4 lb_count, X_INT4 flag,
                                                X_INT4 *results);
/* The process callback of "batch_subject_set_subscribe_result" registered by opening, the
   object as argument: a subject whose asynchronous subscribe failed (other than as already
   subscribed) leaves the table. A malformed result is reported and printed. */
X_API void XipcCbSrvProcessSubscribeResult(X_PTR conn, X_PTR call_data, X_PTR srv);
X_API void XipcCbSrvProcessSubscribeResult2(X_PTR conn, X_PTR call_data, X_PTR srv);
/* The message filter of broadcast links, the object as argument: TRUE (keep) for a message
   without destination, to "_client" (any case), or to a subscribed subject (with load
   balancing, only when its destination client list names the object's unique subject). */
X_API X_BOOL XipcSrvConnMsgSubjectFilterFunc(Xconn conn, Xmsg msg, X_PTR srv);

/* Callbacks every full connection of an object carries, each called as (connection, call
   data, argument) and forwarding to the form ending in 2: the error callback (it sorts out
   the failures that need no reconnect), and the process callbacks of "control" (runs the
   text as a command line, only the commands "enable_control_msgs" allows), "gmd_failure"
   and "gmd_nack" (a guaranteed-delivery failure of the message the server could not
   deliver). A message not of the expected form is reported and printed. */
X_API void XipcCbSrvError(X_PTR conn, X_PTR call_data, X_PTR argument);
X_API void XipcCbSrvError2(X_PTR conn, X_PTR call_data, X_PTR argument);
X_API void XipcCbSrvProcessControl(X_PTR conn, X_PTR call_data, X_PTR argument);
X_API void XipcCbSrvProcessControl2(X_PTR conn, X_PTR call_data, X_PTR argument);
X_API void XipcCbSrvProcessGmdFailure(X_PTR conn, X_PTR call_data, X_PTR argument);
X_API void XipcCbSrvProcessGmdFailure2(X_PTR conn, X_PTR call_data, X_PTR argument);
X_API void XipcCbSrvProcessGmdNack(X_PTR conn, X_PTR call_data, X_PTR argument);
X_API void XipcCbSrvProcessGmdNack2(X_PTR conn, X_PTR call_data, X_PTR argument);
/* Option callbacks registered while the object has a connection, the object as argument:
   the new value of "server_read_timeout", "server_write_timeout",
   "server_keep_alive_timeout", "server_delivery_timeout" or "server_auto_flush_size" goes
   to the full connection, else the warm one; a full link blocks while the read or the
   write timeout is 0.0. */
X_API void XipcCbSrvServerReadTimeout(X_PTR option, X_PTR call_data, X_PTR srv);
X_API void XipcCbSrvServerWriteTimeout(X_PTR option, X_PTR call_data, X_PTR srv);
X_API void XipcCbSrvServerKeepAliveTimeout(X_PTR option, X_PTR call_data, X_PTR srv);
X_API void XipcCbSrvServerDeliveryTimeout(X_PTR option, X_PTR call_data, X_PTR srv);
X_API void XipcCbSrvServerAutoFlushSize(X_PTR option, X_PTR call_data, X_PTR srv);

/* Closes a full object to warm: "disconnect" is sent, the link goes, output not sent is
   dropped except the spooled guaranteed messages, which are queued again for the next
   open; the connection, its callbacks and its guaranteed-delivery state stay, and
   "srv_close" runs with 2 and 1. FALSE with 3 for NULL, 502 without a full connection. */
X_API X_BOOL XipcSrvConnCloseWarm(XipcSrvConn srv);
/* Sends what the full connection has buffered (opening it when "server_auto_connect" says
   so) and runs its write-buffer-change callbacks; the flush's result. FALSE with 3 for
   NULL, 502 without a full connection. */
X_API X_BOOL XipcSrvConnFlush(XipcSrvConn srv);

/* ---- Receiving: the queue, the main loop and status changes */

/* Main-loop timeouts besides -1.0 (for ever) and seconds: only what is queued. */
#define X_IPC_MAIN_LOOP_QUEUED (-2.0)

/* Puts msg into the receive queue of the connection the auto-connect rule yields (a warm
   one suffices) at position (-1 by priority, else 0 up to the queue's length): the
   connection's result; FALSE with X_ERR_NULL_POINTER, X_ERR_MSG_INVALID, X_ERR_VALUE_INVALID
   (position), X_ERR_SERVER_NOT_CONNECTED. On success the connection owns msg. */
X_API X_BOOL XipcSrvConnMsgInsert(XipcSrvConn srv, Xmsg msg, X_INT4 position);
/* The read loop: takes each message from the connection, processes it
   (XipcSrvConnMsgProcess) and destroys it through the connection (acknowledging a
   guaranteed one). timeout -1.0 runs until the connection fails; -2.0 processes only what
   is queued, never reads, and needs the object alone (else FALSE with X_ERR_TIMEOUT); 0.0
   processes the queue, reads the link once without waiting and processes what came (TRUE
   at once when another thread is reading); a positive one runs until it is used up and
   then returns TRUE with X_ERR_TIMEOUT set. FALSE with X_ERR_NULL_POINTER,
   X_ERR_VALUE_TOO_SMALL (another negative timeout), X_ERR_SERVER_NOT_CONNECTED (no
   connection, or only the warm one to read), or the connection's error when its link
   fails. Callbacks run without the object's lock, except with -2.0, where they run with
   it held exclusively and must not wait for another thread that uses the object. */
X_API X_BOOL XipcSrvConnMainLoop(XipcSrvConn srv, X_REAL8 timeout);
/* Brings the object to status 0, 1 or 2 (TRUE at once when it has it): to 0 by
   XipcSrvConnClose(srv, 0), from full to warm by XipcSrvConnClose(srv, 1), else by
   XipcSrvConnOpen; that call's result, or FALSE with X_ERR_VALUE_INVALID for another
   status. */
X_API X_BOOL XipcSrvConnSetConnStatus(XipcSrvConn srv, X_INT4 status);

/* ---- Attributes of the connection the auto-connect rule yields (so they may open the
   full connection; a warm one suffices), each the Xconn call of the same name; FALSE with
   X_ERR_NULL_POINTER (object, out pointer, name, function), X_ERR_SERVER_NOT_CONNECTED or
   the connection's error. Texts returned are the connection's, valid while it lives. */
X_API X_BOOL XipcSrvConnGetName(XipcSrvConn srv, X_CONST_STR *name);
X_API X_BOOL XipcSrvConnSetName(XipcSrvConn srv, X_CONST_STR name);
/* kind 0 read, 1 write, 2 keep alive, 3 delivery; X_ERR_VALUE_INVALID for another kind. */
X_API X_BOOL XipcSrvConnGetTimeout(XipcSrvConn srv, X_INT4 kind, X_REAL8 *seconds);
/* Sets the object's option ("server_read_timeout", "server_write_timeout",
   "server_keep_alive_timeout" or "server_delivery_timeout" for kind 0 to 3: the named
   table's for a named object, else the process-wide one, which every unnamed object
   follows), which the live connection follows. X_ERR_VALUE_INVALID for another kind,
   X_ERR_VALUE_TOO_SMALL for a negative time. */
X_API X_BOOL XipcSrvConnSetTimeout(XipcSrvConn srv, X_INT4 kind, X_REAL8 seconds);
/* mode 1 waits for a keep-alive probe's answer, 0 does not; X_ERR_VALUE_INVALID else. */
X_API X_BOOL XipcSrvConnGetKeepAliveBlockMode(XipcSrvConn srv, X_INT4 *mode);
X_API X_BOOL XipcSrvConnSetKeepAliveBlockMode(XipcSrvConn srv, X_INT4 mode);
/* The set form changes the object's option "server_auto_flush_size", which the connection
   follows; X_ERR_VALUE_TOO_SMALL for a negative size. */
X_API X_BOOL XipcSrvConnGetAutoFlushSize(XipcSrvConn srv, X_INT4 *size);
X_API X_BOOL XipcSrvConnSetAutoFlushSize(XipcSrvConn srv, X_INT4 size);
X_API X_BOOL XipcSrvConnGetGmdDirName(XipcSrvConn srv, X_CONST_STR *name);
X_API X_BOOL XipcSrvConnSetGmdDirName(XipcSrvConn srv, X_CONST_STR name);
X_API X_BOOL XipcSrvConnGetGmdBaseName(XipcSrvConn srv, X_CONST_STR *name);
X_API X_BOOL XipcSrvConnSetGmdBaseName(XipcSrvConn srv, X_CONST_STR name);
X_API X_BOOL XipcSrvConnGetGmdMaxSize(XipcSrvConn srv, X_INT4 *size);
X_API X_BOOL XipcSrvConnSetGmdMaxSize(XipcSrvConn srv, X_INT4 size);
X_API X_BOOL XipcSrvConnGetGmdNumPending(XipcSrvConn srv, X_INT4 *count);
X_API X_BOOL XipcSrvConnGetIntFormat(XipcSrvConn srv, X_INT4 *format);
X_API X_BOOL XipcSrvConnGetRealFormat(XipcSrvConn srv, X_INT4 *format);
X_API X_BOOL XipcSrvConnGetWriteSize(XipcSrvConn srv, X_INT4 *size);

/* ---- Subject callbacks: called as function(object, XipcSrvConnSubjectCbData *,
   argument) for every processed message whose destination the subject pattern matches
   ("*" within a component, "..." across them; NULL is "..."; a relative pattern gets the
   default prefix), of type mt (NULL: every type). Each (function, argument) runs once per
   message, at its highest priority, highest first. A message that no subject callback
   matches goes to the default subject callbacks. They belong to the object: they survive
   closing and reopening; XutCbSetPriority and XutCbDestroy work on them. */
typedef struct XipcSrvConnSubjectCbDataStruct {
    XutCb cb;
    Xmsg msg;
} XipcSrvConnSubjectCbData;

/* The callback (priority 0), or NULL with X_ERR_NULL_POINTER (object, function),
   X_ERR_VALUE_INVALID (subject), X_ERR_ALREADY_EXISTS (the same function and argument on
   the same subject and type), X_ERR_SERVER_NOT_CONNECTED, X_ERR_NO_MEMORY. */
X_API XutCb XipcSrvConnSubjectCbCreate(XipcSrvConn srv, X_CONST_STR subject, XmsgMt mt,
                                       XutCbFunc function, X_PTR argument);
/* The callback registered with exactly this subject (after the default prefix), type,
   function and argument, or NULL with X_ERR_NOT_FOUND, X_ERR_VALUE_INVALID,
   X_ERR_NULL_POINTER, X_ERR_SERVER_NOT_CONNECTED. */
X_API XutCb XipcSrvConnSubjectCbLookup(XipcSrvConn srv, X_CONST_STR subject, XmsgMt mt,
                                       XutCbFunc function, X_PTR argument);
/* Default subject callbacks; errors as above. */
X_API XutCb XipcSrvConnSubjectDefaultCbCreate(XipcSrvConn srv, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnSubjectDefaultCbLookup(XipcSrvConn srv, XutCbFunc function, X_PTR argument);

/* ---- Callbacks of the object's current connection (the auto-connect rule's; a warm one
   suffices): the Xconn call of the same kind. They live as long as that connection: they
   pass from warm to full and go when it is destroyed. NULL with X_ERR_NULL_POINTER,
   X_ERR_SERVER_NOT_CONNECTED or the connection layer's error. */
X_API XutCb XipcSrvConnErrorCbCreate(XipcSrvConn srv, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnErrorCbLookup(XipcSrvConn srv, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnConnectCbCreate(XipcSrvConn srv, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnConnectCbLookup(XipcSrvConn srv, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnEncodeCbCreate(XipcSrvConn srv, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnEncodeCbLookup(XipcSrvConn srv, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnDecodeCbCreate(XipcSrvConn srv, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnDecodeCbLookup(XipcSrvConn srv, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnDefaultCbCreate(XipcSrvConn srv, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnDefaultCbLookup(XipcSrvConn srv, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnWriteBufferChangeCbCreate(XipcSrvConn srv, XutCbFunc function,
                                                 X_PTR argument);
X_API XutCb XipcSrvConnWriteBufferChangeCbLookup(XipcSrvConn srv, XutCbFunc function,
                                                 X_PTR argument);
/* Per message type (NULL: every type). */
X_API XutCb XipcSrvConnReadCbCreate(XipcSrvConn srv, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnReadCbLookup(XipcSrvConn srv, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvConnWriteCbCreate(XipcSrvConn srv, XmsgMt mt, XutCbFunc function,
                                     X_PTR argument);
X_API XutCb XipcSrvConnWriteCbLookup(XipcSrvConn srv, XmsgMt mt, XutCbFunc function,
                                     X_PTR argument);
X_API XutCb XipcSrvConnEncryptCbCreate(XipcSrvConn srv, XmsgMt mt, XutCbFunc function,
                                       X_PTR argument);
X_API XutCb XipcSrvConnEncryptCbLookup(XipcSrvConn srv, XmsgMt mt, XutCbFunc function,
                                       X_PTR argument);
X_API XutCb XipcSrvConnDecryptCbCreate(XipcSrvConn srv, XmsgMt mt, XutCbFunc function,
                                       X_PTR argument);
X_API XutCb XipcSrvConnDecryptCbLookup(XipcSrvConn srv, XmsgMt mt, XutCbFunc function,
                                       X_PTR argument);
X_API XutCb XipcSrvConnProcessCbCreate(XipcSrvConn srv, XmsgMt mt, XutCbFunc function,
                                       X_PTR argument);
X_API XutCb XipcSrvConnProcessCbLookup(XipcSrvConn srv, XmsgMt mt, XutCbFunc function,
                                       X_PTR argument);
X_API XutCb XipcSrvConnQueueCbCreate(XipcSrvConn srv, XmsgMt mt, XutCbFunc function,
                                     X_PTR argument);
X_API XutCb XipcSrvConnQueueCbLookup(XipcSrvConn srv, XmsgMt mt, XutCbFunc function,
                                     X_PTR argument);

X_END_DECLS

#endif
