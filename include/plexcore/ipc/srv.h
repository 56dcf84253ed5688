/* Default server connection (XipcSrv...).

   Most applications use one message server: the library keeps one process-wide server
   connection object for them, the default server connection. It is made by the first
   member of this family that needs it (which first runs "setopt server_gmd_file_name
   zbserver") and lives to the end of the process: closing only changes its status. Most
   members apply the XipcSrvConn call of the same rest of name (srvconn.h) to it, with the
   same results and error numbers. While the default object is warm or full, the options
   "unique_subject" and "default_subject_prefix" are read-only, and while it is full
   "project" is too. The pointer and its creation are guarded by the default mutex once the
   library is in thread mode (a program that uses threads switches first:
   XipcInitThreads, or IPC_INIT_THREADS set for XipcSrvCreate); the calls themselves run
   under the object's own locks. */
#ifndef PLEXCORE_IPC_SRV_H
#define PLEXCORE_IPC_SRV_H

#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/thread.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Creates the default mutex unless it exists and returns it; NULL with error 30 when
   memory is refused. XipcInitThreads calls it; the library owns the mutex. */
X_API XutMutex XipcSrvInitThreadSafe(void);

/* Starts a message server process on this host and waits "server_start_timeout" seconds
   for it. The command is RERIDIRA_CMD when set, else the registry's "ServerCmd" (default
   "reridira", searched on PATH; left out when arguments name "reridira"), then " " and
   the arguments (may be NULL). A command beginning with "net " runs through /bin/sh -c;
   any other starts as a daemon without a shell, once however many processes ask at the
   same moment, behind the registry's "AdminCmd" (default none) when admin is non-zero.
   TRUE while the started server runs; FALSE with error 9 when the start did not finish in
   time, the start call's error when it cannot start, or the start's non-zero status (1 for
   a daemon that ended). */
X_API X_BOOL XipcSrvStart(X_INT4 admin, X_CONST_STR arguments);
/* Asks the server of the default object to stop ("server_stop_call" with stop_type 1 to 4,
   whose meaning is the server's) and waits without limit for its answer, with the error
   callback XipcCbSrvError off meanwhile. TRUE once the server answered; FALSE with error 7
   for another stop type, 502 without a full connection (opened when
   "server_auto_connect" says so), or the wait's error when the connection went first. */
X_API X_BOOL XipcSrvStop(X_INT4 stop_type);
/* Not available here: -1 with error 15. */
X_API X_INT4 XipcSrvFork(X_PTR argument);
/* Asks for the current values of subject (taken as given, no prefix added) to be sent
   again: a "subject_retrieve" to "_daq" on the default object, whatever
   "server_msg_send" says. TRUE whatever the send gave; FALSE with error 3 for NULL, 7 for
   an invalid subject, 502 without a connection. */
X_API X_BOOL XipcSrvSubjectRetrieve(X_CONST_STR subject);

/* The forwarding members: each makes the default object when it does not exist and
   returns the XipcSrvConn call of the same rest of name applied to it and the arguments
   (XipcSrvGetSocket first refuses a NULL out-pointer with 3). When the object cannot be
   made, the call fails as on a NULL object but with the creation's error (30). */
X_API X_BOOL XipcSrvSetCredentials(X_UINT4 type, const void *data, X_INT4 length);
X_API Xconn XipcSrvGetConn(void);
X_API Xconn XipcSrvGetWarmConn(void);
X_API X_BOOL XipcSrvGetConnStatus(X_INT4 *status);
X_API X_BOOL XipcSrvSubjectGetSubscribe(X_CONST_STR subject, X_INT4 *subscribed);
X_API X_BOOL XipcSrvSubjectGetSubscribeLb(X_CONST_STR subject, X_INT4 *subscribed, X_INT4 *lb_flag);
X_API X_BOOL XipcSrvSubjectSetSubscribe(X_CONST_STR subject, X_INT4 flag);
X_API X_BOOL XipcSrvSubjectSetSubscribeLb(X_CONST_STR subject, X_INT4 flag, X_INT4 lb_flag);
X_API X_BOOL XipcSrvSubjectBatchSubscribe(X_STR *names, X_INT4 count, X_INT4 flag, X_INT4 *results);
X_API X_BOOL XipcSrvSubjectBatchSubscribeLb(X_STR *names, X_INT4 count, X_INT4 *lb_flags,
                                            X_INT4 lb_count, X_INT4 flag, X_INT4 *results);
X_API X_INT4 XipcSrvSubjectTraverseSubscribe(XutHashTraverseFunc function, X_PTR argument);
X_API XipcSrvConnSubscription **XipcSrvSubjectSortSubscribe(X_INT4 *count);
X_API X_BOOL XipcSrvCheck(X_INT4 mode, X_REAL8 timeout);
X_API X_BOOL XipcSrvMsgSend(Xmsg msg, X_INT4 check_msg_send);
X_API X_BOOL XipcSrvFlush(void);
X_API X_BOOL XipcSrvMsgWriteVa(X_CONST_STR dest, XmsgMt mt, X_INT4 check_msg_send, va_list list);
X_API X_BOOL XipcSrvRead(X_REAL8 timeout);
X_API Xmsg XipcSrvMsgNext(X_REAL8 timeout);
X_API X_BOOL XipcSrvKeepAlive(void);
X_API Xmsg XipcSrvMsgSearch(X_REAL8 timeout, XconnMsgSearchFunc function, X_PTR argument);
X_API Xmsg XipcSrvMsgSearchType(X_REAL8 timeout, XmsgMt mt);
X_API X_BOOL XipcSrvGetXtSource(int *socket);
X_API X_BOOL XipcSrvGetUniqueSubject(X_CONST_STR *subject);
X_API X_BOOL XipcSrvGetNode(X_CONST_STR *node);
X_API X_BOOL XipcSrvGetUser(X_CONST_STR *user);
X_API X_BOOL XipcSrvGetPid(X_INT4 *pid);
X_API X_BOOL XipcSrvGetArch(X_CONST_STR *arch);
X_API Xmsg XipcSrvMsgSendRpc(Xmsg msg, X_REAL8 timeout);
X_API X_BOOL XipcSrvGmdFileDelete(void);
X_API X_BOOL XipcSrvSubjectGmdInit(X_CONST_STR subject);
X_API X_BOOL XipcSrvSubjectLbInit(X_CONST_STR subject);
X_API XutCb XipcSrvSubjectCbCreate(X_CONST_STR subject, XmsgMt mt, XutCbFunc function,
                                   X_PTR argument);
X_API XutCb XipcSrvSubjectCbLookup(X_CONST_STR subject, XmsgMt mt, XutCbFunc function,
                                   X_PTR argument);
X_API XutCb XipcSrvSubjectDefaultCbCreate(XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvSubjectDefaultCbLookup(XutCbFunc function, X_PTR argument);
X_API X_BOOL XipcSrvSubjectCbDestroyAll(void);
X_API X_BOOL XipcSrvSetConnStatus(X_INT4 status);
X_API XutCb XipcSrvErrorCbCreate(XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvErrorCbLookup(XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvReadCbCreate(XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvReadCbLookup(XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvWriteCbCreate(XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvWriteCbLookup(XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvEncryptCbCreate(XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvEncryptCbLookup(XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvDecryptCbCreate(XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvDecryptCbLookup(XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvProcessCbCreate(XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvProcessCbLookup(XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvDefaultCbCreate(XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvDefaultCbLookup(XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvQueueCbCreate(XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvQueueCbLookup(XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API X_BOOL XipcSrvMsgInsert(Xmsg msg, X_INT4 position);
X_API X_BOOL XipcSrvMsgProcess(Xmsg msg);
X_API X_BOOL XipcSrvMainLoop(X_REAL8 timeout);
X_API X_BOOL XipcSrvGetName(X_CONST_STR *name);
X_API X_BOOL XipcSrvSetName(X_CONST_STR name);
X_API X_BOOL XipcSrvGetNumQueued(X_INT4 *count);
X_API X_BOOL XipcSrvGetTimeout(X_INT4 kind, X_REAL8 *seconds);
X_API X_BOOL XipcSrvSetTimeout(X_INT4 kind, X_REAL8 seconds);
X_API X_BOOL XipcSrvGetKeepAliveBlockMode(X_INT4 *mode);
X_API X_BOOL XipcSrvSetKeepAliveBlockMode(X_INT4 mode);
X_API X_BOOL XipcSrvGetAutoFlushSize(X_INT4 *size);
X_API X_BOOL XipcSrvSetAutoFlushSize(X_INT4 size);
X_API X_BOOL XipcSrvGetGmdBaseName(X_CONST_STR *name);
X_API X_BOOL XipcSrvSetGmdBaseName(X_CONST_STR name);
X_API X_BOOL XipcSrvGetGmdMaxSize(X_INT4 *size);
X_API X_BOOL XipcSrvSetGmdMaxSize(X_INT4 size);
X_API X_BOOL XipcSrvGetGmdNumPending(X_INT4 *count);
X_API X_BOOL XipcSrvGetIntFormat(X_INT4 *format);
X_API X_BOOL XipcSrvGetRealFormat(X_INT4 *format);
X_API X_BOOL XipcSrvGetWriteSize(X_INT4 *size);
X_API X_BOOL XipcSrvGmdFileCreate(void);
X_API X_BOOL XipcSrvGmdMsgResend(Xmsg msg);
X_API X_BOOL XipcSrvGmdResend(void);
X_API X_BOOL XipcSrvGmdMsgDelete(Xmsg msg);
X_API X_BOOL XipcSrvGmdMsgServerDelete(Xmsg msg);
X_API X_BOOL XipcSrvGmdMsgStatus(Xmsg msg);
X_API X_BOOL XipcSrvSetDispatcher(XipcDispatcher dispatcher);
X_API X_BOOL XipcSrvGetDispatcher(XipcDispatcher *dispatcher);
X_API X_BOOL XipcSrvSetUsernamePassword(X_CONST_STR user, X_CONST_STR password);
X_API X_BOOL XipcSrvTrafficGetBytesRecv(X_INT4 *value);
X_API X_BOOL XipcSrvTrafficGetBytesSent(X_INT4 *value);
X_API X_BOOL XipcSrvTrafficGetMsgsRecv(X_INT4 *value);
X_API X_BOOL XipcSrvTrafficGetMsgsSent(X_INT4 *value);
X_API X_BOOL XipcSrvBufferGetReadSize(X_INT4 *value);
X_API X_BOOL XipcSrvBufferGetWriteSize(X_INT4 *value);
X_API X_BOOL XipcSrvGetSocket(int *socket);
/* XipcSrvConnGetAutoConnect on the default object: the caller holds its lock
   (XipcSrvLock), kept after TRUE and lost after FALSE. */
X_API X_BOOL XipcSrvGetConnAutoConnect(Xconn *conn);
/* Builds a message of type mt for dest from (field type, value) pairs ended by 0 and sends
   it on the default object, as XipcSrvConnMsgWrite. */
X_API X_BOOL XipcSrvMsgWrite(X_CONST_STR dest, XmsgMt mt, X_INT4 check_msg_send, ...);

/* Opening and closing the default object: XipcSrvCreate opens it at status (1 warm, 2
   full; the thread switch first when IPC_INIT_THREADS is set), XipcSrvDestroy closes it to
   status (0 none, 1 warm), DestroyWarm and DestroyNone as XipcSrvConnCloseWarm and
   XipcSrvConnCloseNone; the open's or close's result and errors. */
X_API X_BOOL XipcSrvCreate(X_INT4 status);
X_API X_BOOL XipcSrvDestroy(X_INT4 status);
X_API X_BOOL XipcSrvDestroyWarm(void);
X_API X_BOOL XipcSrvDestroyNone(X_INT4 no_disconnect);
/* TRUE when a server answers: at once when the default object is full, else after opening
   it full and closing it back to its status (from none with a "disconnect"); FALSE with
   the open's error. */
X_API X_BOOL XipcSrvIsRunning(void);

/* *srv receives the default object (made when missing); FALSE with 3 for NULL. */
X_API X_BOOL XipcSrvGetSrv(XipcSrvConn *srv);
/* Makes srv the default object; the one it replaces is left as it is and srv gets no
   hooks. FALSE with 3 for NULL. */
X_API X_BOOL XipcSrvSetSrv(XipcSrvConn srv);
/* XipcSrvConnLock and XipcSrvConnUnlock on the default object; FALSE with 3 while there is
   none (they never make it). */
X_API X_BOOL XipcSrvLock(void);
X_API X_BOOL XipcSrvUnlock(void);

/* The block mode of the default object's full connection (opened when not full), or a new
   one (0 or 1, else 7; opened when "server_auto_connect" says so), or a socket given to it
   (opened when not full). FALSE with 3 for NULL, 502 without a full connection, or the
   connection call's error. */
X_API X_BOOL XipcSrvGetBlockMode(X_INT4 *mode);
X_API X_BOOL XipcSrvSetBlockMode(X_INT4 mode);
X_API X_BOOL XipcSrvSetSocket(int socket);

/* Adds or removes a message type to or from a message log (0 data, 1 status, 2 internal)
   while the default object is not connected: XmsgMtLogAddMt / XmsgMtLogRemoveMt. FALSE
   with 3 for a NULL type, 503 while the default object is warm or full. */
X_API X_BOOL XipcSrvLogAddMt(X_INT4 log_type, XmsgMt mt);
X_API X_BOOL XipcSrvLogRemoveMt(X_INT4 log_type, XmsgMt mt);

/* Process-wide, no default object involved: XipcSrvConnRandomizeServerNames and the
   "srv_traverse" registrations XipcSrvConnTraverseCbCreate / Lookup. */
X_API X_BOOL XipcSrvRandomizeServerNames(const XutStrListNode *list, XutStrListNode **out);
X_API XutCb XipcSrvTraverseCbCreate(XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvTraverseCbLookup(XutCbFunc function, X_PTR argument);

/* The default object's "srv_create" and "srv_destroy" lists, called as function(connection,
   XipcSrvConnStatusCbData *, argument) on each open (with the full connection, else the
   warm one) and each close (with the full connection, NULL once closed). Create: the new
   callback, NULL with 3 for a NULL function, the list's errors. Lookup: the callback, NULL
   with 3, or 8 before any registration. */
X_API XutCb XipcSrvCreateCbCreate(XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvDestroyCbCreate(XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvCreateCbLookup(XutCbFunc function, X_PTR argument);
X_API XutCb XipcSrvDestroyCbLookup(XutCbFunc function, X_PTR argument);

/* The default object's "srv_open" and "srv_close" hooks, called with the object and its
   XipcSrvConnStatusCbData: they keep the identity options read-only as the status says,
   give "default_subject_prefix" the server's prefix on the first full open when it has no
   value, and call the legacy lists. */
X_API void XipcCbSrvOpen(X_PTR srv, X_PTR call_data, X_PTR argument);
X_API void XipcCbSrvClose(X_PTR srv, X_PTR call_data, X_PTR argument);

X_END_DECLS

#endif
