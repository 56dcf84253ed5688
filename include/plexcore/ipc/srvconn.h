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
#include <plexcore/ut/cb.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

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
   one without a leading "/" gets the default prefix; NULL with X_ERR_NO_MEMORY. */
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

/* The server list in the order the connect loop tries it: when an entry is "_random" (any
   case), *out receives a copy without it whose names after it are shuffled (seeded with
   the wall time's whole seconds; fewer than two names after it keep their order, reported
   by message 116); otherwise *out is NULL. The caller frees the copy's nodes and texts
   with XutFree. TRUE, or FALSE with error 3 for a NULL argument, 30 when memory is
   refused. */
X_API X_BOOL XipcSrvConnRandomizeServerNames(const XutStrListNode *list, XutStrListNode **out);

X_END_DECLS

#endif
