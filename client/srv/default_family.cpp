// The members of the default-connection family that forward as they are named: each applies
// the XipcSrvConn call of the same rest of name to the default object, made on first use.
#include <plexcore/ipc/srv.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ipc/srvgmd.h>

#include "client/srv/default.h"

// OnDefault makes the object but does not open it, so credentials can be handed over before the
// first connection.
X_BOOL XipcSrvSetCredentials(X_UINT4 type, const void *data, X_INT4 length) {
    return plex::ipc::OnDefault(XipcSrvConnSetCredentials, type, data, length);
}

// If the object cannot be made, the result is whatever XipcSrvConnGetConn gives for NULL, and the
// error number is the one from the creation.
Xconn XipcSrvGetConn(void) {
    return plex::ipc::OnDefault(XipcSrvConnGetConn);
}

Xconn XipcSrvGetWarmConn(void) {
    return plex::ipc::OnDefault(XipcSrvConnGetWarmConn);
}

// Even asking for the status makes the object when it is missing. The call itself goes out without
// the default mutex held.
X_BOOL XipcSrvGetConnStatus(X_INT4 *status) {
    return plex::ipc::OnDefault(XipcSrvConnGetConnStatus, status);
}

// The output pointer is passed on unchecked, so what happens on NULL is decided by the XipcSrvConn
// call.
X_BOOL XipcSrvSubjectGetSubscribe(X_CONST_STR subject, X_INT4 *subscribed) {
    return plex::ipc::OnDefault(XipcSrvConnSubjectGetSubscribe, subject, subscribed);
}

X_BOOL XipcSrvSubjectGetSubscribeLb(X_CONST_STR subject, X_INT4 *subscribed, X_INT4 *lb_flag) {
    return plex::ipc::OnDefault(XipcSrvConnSubjectGetSubscribeLb, subject, subscribed, lb_flag);
}

X_BOOL XipcSrvSubjectSetSubscribe(X_CONST_STR subject, X_INT4 flag) {
    return plex::ipc::OnDefault(XipcSrvConnSubjectSetSubscribe, subject, flag);
}

X_BOOL XipcSrvSubjectSetSubscribeLb(X_CONST_STR subject, X_INT4 flag, X_INT4 lb_flag) {
    return plex::ipc::OnDefault(XipcSrvConnSubjectSetSubscribeLb, subject, flag, lb_flag);
}

// The arrays go through as bare pointers, with no copy and no check of count against them here.
X_BOOL XipcSrvSubjectBatchSubscribe(X_STR *names, X_INT4 count, X_INT4 flag, X_INT4 *results) {
    return plex::ipc::OnDefault(XipcSrvConnSubjectBatchSubscribe, names, count, flag, results);
}

// count, lb_count and flag are all X_INT4, so swapping them in the forwarded call would still
// compile. Keep the order of the target: names, count, lb_flags, lb_count, flag, results.
X_BOOL XipcSrvSubjectBatchSubscribeLb(X_STR *names, X_INT4 count, X_INT4 *lb_flags, X_INT4 lb_count,
                                      X_INT4 flag, X_INT4 *results) {
    return plex::ipc::OnDefault(XipcSrvConnSubjectBatchSubscribeLb, names, count, lb_flags,
                                lb_count, flag, results);
}

// Returns a number and not a success flag. OnDefault takes its result type from the target, so the
// value comes back unchanged.
X_INT4 XipcSrvSubjectTraverseSubscribe(XutHashTraverseFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnSubjectTraverseSubscribe, function, argument);
}

XipcSrvConnSubscription **XipcSrvSubjectSortSubscribe(X_INT4 *count) {
    return plex::ipc::OnDefault(XipcSrvConnSubjectSortSubscribe, count);
}

// An X_INT4 and an X_REAL8 convert into each other silently, so the order of mode and timeout has
// to be kept by hand.
X_BOOL XipcSrvCheck(X_INT4 mode, X_REAL8 timeout) {
    return plex::ipc::OnDefault(XipcSrvConnCheck, mode, timeout);
}

X_BOOL XipcSrvMsgSend(Xmsg msg, X_INT4 check_msg_send) {
    return plex::ipc::OnDefault(XipcSrvConnMsgSend, msg, check_msg_send);
}

X_BOOL XipcSrvFlush(void) {
    return plex::ipc::OnDefault(XipcSrvConnFlush);
}

// The caller owns the list: it does va_start before and va_end after, and must not read further
// arguments from the list once this returns. XipcSrvMsgWrite reaches the same target directly with
// a list of its own.
X_BOOL XipcSrvMsgWriteVa(X_CONST_STR dest, XmsgMt mt, X_INT4 check_msg_send, va_list list) {
    return plex::ipc::OnDefault(XipcSrvConnMsgWriteVa, dest, mt, check_msg_send, list);
}

// DefaultSrv has released the default mutex before the read starts, so a long wait here does not
// stop other threads from reaching the default object.
X_BOOL XipcSrvRead(X_REAL8 timeout) {
    return plex::ipc::OnDefault(XipcSrvConnRead, timeout);
}

Xmsg XipcSrvMsgNext(X_REAL8 timeout) {
    return plex::ipc::OnDefault(XipcSrvConnMsgNext, timeout);
}

X_BOOL XipcSrvKeepAlive(void) {
    return plex::ipc::OnDefault(XipcSrvConnKeepAlive);
}

// The search runs without the default mutex, so the function may itself use calls of this family
// without meeting a hold taken here.
Xmsg XipcSrvMsgSearch(X_REAL8 timeout, XconnMsgSearchFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnMsgSearch, timeout, function, argument);
}

Xmsg XipcSrvMsgSearchType(X_REAL8 timeout, XmsgMt mt) {
    return plex::ipc::OnDefault(XipcSrvConnMsgSearchType, timeout, mt);
}

X_BOOL XipcSrvGetXtSource(int *socket) {
    return plex::ipc::OnDefault(XipcSrvConnGetXtSource, socket);
}

X_BOOL XipcSrvGetUniqueSubject(X_CONST_STR *subject) {
    return plex::ipc::OnDefault(XipcSrvConnGetUniqueSubject, subject);
}

X_BOOL XipcSrvGetNode(X_CONST_STR *node) {
    return plex::ipc::OnDefault(XipcSrvConnGetNode, node);
}

X_BOOL XipcSrvGetUser(X_CONST_STR *user) {
    return plex::ipc::OnDefault(XipcSrvConnGetUser, user);
}

X_BOOL XipcSrvGetPid(X_INT4 *pid) {
    return plex::ipc::OnDefault(XipcSrvConnGetPid, pid);
}

X_BOOL XipcSrvGetArch(X_CONST_STR *arch) {
    return plex::ipc::OnDefault(XipcSrvConnGetArch, arch);
}

Xmsg XipcSrvMsgSendRpc(Xmsg msg, X_REAL8 timeout) {
    return plex::ipc::OnDefault(XipcSrvConnMsgSendRpc, msg, timeout);
}

X_BOOL XipcSrvGmdFileDelete(void) {
    return plex::ipc::OnDefault(XipcSrvConnGmdFileDelete);
}

X_BOOL XipcSrvSubjectGmdInit(X_CONST_STR subject) {
    return plex::ipc::OnDefault(XipcSrvConnSubjectGmdInit, subject);
}

X_BOOL XipcSrvSubjectLbInit(X_CONST_STR subject) {
    return plex::ipc::OnDefault(XipcSrvConnSubjectLbInit, subject);
}

// The callback is registered on the object that is the default at this moment. It does not move
// along when XipcSrvSetSrv puts another in place.
XutCb XipcSrvSubjectCbCreate(X_CONST_STR subject, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnSubjectCbCreate, subject, mt, function, argument);
}

// Looks on the current default object, so a callback registered before a change by XipcSrvSetSrv
// is sought on the new object and not on the old one.
XutCb XipcSrvSubjectCbLookup(X_CONST_STR subject, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnSubjectCbLookup, subject, mt, function, argument);
}

XutCb XipcSrvSubjectDefaultCbCreate(XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnSubjectDefaultCbCreate, function, argument);
}

XutCb XipcSrvSubjectDefaultCbLookup(XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnSubjectDefaultCbLookup, function, argument);
}

// With no default object yet, one is made first and the call is then applied to it.
X_BOOL XipcSrvSubjectCbDestroyAll(void) {
    return plex::ipc::OnDefault(XipcSrvConnSubjectCbDestroyAll);
}

X_BOOL XipcSrvSetConnStatus(X_INT4 status) {
    return plex::ipc::OnDefault(XipcSrvConnSetConnStatus, status);
}

// Registering needs the object to exist, so a failure to make the default object cannot reach a
// callback set here. It shows in the error number instead.
XutCb XipcSrvErrorCbCreate(XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnErrorCbCreate, function, argument);
}

XutCb XipcSrvErrorCbLookup(XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnErrorCbLookup, function, argument);
}

// The read, write, encrypt, decrypt, process and queue registrations have the same signature, so a
// wrong target name would compile without complaint. Check the pair of names when adding one.
XutCb XipcSrvReadCbCreate(XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnReadCbCreate, mt, function, argument);
}

XutCb XipcSrvReadCbLookup(XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnReadCbLookup, mt, function, argument);
}

XutCb XipcSrvWriteCbCreate(XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnWriteCbCreate, mt, function, argument);
}

XutCb XipcSrvWriteCbLookup(XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnWriteCbLookup, mt, function, argument);
}

XutCb XipcSrvEncryptCbCreate(XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnEncryptCbCreate, mt, function, argument);
}

XutCb XipcSrvEncryptCbLookup(XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnEncryptCbLookup, mt, function, argument);
}

XutCb XipcSrvDecryptCbCreate(XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnDecryptCbCreate, mt, function, argument);
}

XutCb XipcSrvDecryptCbLookup(XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnDecryptCbLookup, mt, function, argument);
}

XutCb XipcSrvProcessCbCreate(XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnProcessCbCreate, mt, function, argument);
}

XutCb XipcSrvProcessCbLookup(XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnProcessCbLookup, mt, function, argument);
}

// Has no message type parameter, unlike the registrations around it, and passes only the function
// and its argument.
XutCb XipcSrvDefaultCbCreate(XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnDefaultCbCreate, function, argument);
}

XutCb XipcSrvDefaultCbLookup(XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnDefaultCbLookup, function, argument);
}

XutCb XipcSrvQueueCbCreate(XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnQueueCbCreate, mt, function, argument);
}

XutCb XipcSrvQueueCbLookup(XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return plex::ipc::OnDefault(XipcSrvConnQueueCbLookup, mt, function, argument);
}

// Neither the message nor the position is checked here; both reach the target as given.
X_BOOL XipcSrvMsgInsert(Xmsg msg, X_INT4 position) {
    return plex::ipc::OnDefault(XipcSrvConnMsgInsert, msg, position);
}

X_BOOL XipcSrvMsgProcess(Xmsg msg) {
    return plex::ipc::OnDefault(XipcSrvConnMsgProcess, msg);
}

// The default object is fetched once, before the loop starts. A change by XipcSrvSetSrv during the
// loop affects later calls but not the loop already running.
X_BOOL XipcSrvMainLoop(X_REAL8 timeout) {
    return plex::ipc::OnDefault(XipcSrvConnMainLoop, timeout);
}

X_BOOL XipcSrvGetName(X_CONST_STR *name) {
    return plex::ipc::OnDefault(XipcSrvConnGetName, name);
}

// The name goes to the object and not to a process-wide setting, so an object put in later by
// XipcSrvSetSrv does not receive it from here.
X_BOOL XipcSrvSetName(X_CONST_STR name) {
    return plex::ipc::OnDefault(XipcSrvConnSetName, name);
}

X_BOOL XipcSrvGetNumQueued(X_INT4 *count) {
    return plex::ipc::OnDefault(XipcSrvConnGetNumQueued, count);
}

X_BOOL XipcSrvGetTimeout(X_INT4 kind, X_REAL8 *seconds) {
    return plex::ipc::OnDefault(XipcSrvConnGetTimeout, kind, seconds);
}

// kind and seconds would convert into each other silently if swapped, so the order matters here as
// in XipcSrvGetTimeout.
X_BOOL XipcSrvSetTimeout(X_INT4 kind, X_REAL8 seconds) {
    return plex::ipc::OnDefault(XipcSrvConnSetTimeout, kind, seconds);
}

X_BOOL XipcSrvGetKeepAliveBlockMode(X_INT4 *mode) {
    return plex::ipc::OnDefault(XipcSrvConnGetKeepAliveBlockMode, mode);
}

X_BOOL XipcSrvSetKeepAliveBlockMode(X_INT4 mode) {
    return plex::ipc::OnDefault(XipcSrvConnSetKeepAliveBlockMode, mode);
}

X_BOOL XipcSrvGetAutoFlushSize(X_INT4 *size) {
    return plex::ipc::OnDefault(XipcSrvConnGetAutoFlushSize, size);
}

X_BOOL XipcSrvSetAutoFlushSize(X_INT4 size) {
    return plex::ipc::OnDefault(XipcSrvConnSetAutoFlushSize, size);
}

X_BOOL XipcSrvGetGmdBaseName(X_CONST_STR *name) {
    return plex::ipc::OnDefault(XipcSrvConnGetGmdBaseName, name);
}

// Applies to the current default object, which is made first when missing. That making sets the
// server_gmd_file_name option before this name is handed over.
X_BOOL XipcSrvSetGmdBaseName(X_CONST_STR name) {
    return plex::ipc::OnDefault(XipcSrvConnSetGmdBaseName, name);
}

X_BOOL XipcSrvGetGmdMaxSize(X_INT4 *size) {
    return plex::ipc::OnDefault(XipcSrvConnGetGmdMaxSize, size);
}

X_BOOL XipcSrvSetGmdMaxSize(X_INT4 size) {
    return plex::ipc::OnDefault(XipcSrvConnSetGmdMaxSize, size);
}

X_BOOL XipcSrvGetGmdNumPending(X_INT4 *count) {
    return plex::ipc::OnDefault(XipcSrvConnGetGmdNumPending, count);
}

X_BOOL XipcSrvGetIntFormat(X_INT4 *format) {
    return plex::ipc::OnDefault(XipcSrvConnGetIntFormat, format);
}

X_BOOL XipcSrvGetRealFormat(X_INT4 *format) {
    return plex::ipc::OnDefault(XipcSrvConnGetRealFormat, format);
}

X_BOOL XipcSrvGetWriteSize(X_INT4 *size) {
    return plex::ipc::OnDefault(XipcSrvConnGetWriteSize, size);
}

X_BOOL XipcSrvGmdFileCreate(void) {
    return plex::ipc::OnDefault(XipcSrvConnGmdFileCreate);
}

X_BOOL XipcSrvGmdMsgResend(Xmsg msg) {
    return plex::ipc::OnDefault(XipcSrvConnGmdMsgResend, msg);
}

// Takes no message, unlike XipcSrvGmdMsgResend, so the two cannot be exchanged without a compile
// error.
X_BOOL XipcSrvGmdResend(void) {
    return plex::ipc::OnDefault(XipcSrvConnGmdResend);
}

X_BOOL XipcSrvGmdMsgDelete(Xmsg msg) {
    return plex::ipc::OnDefault(XipcSrvConnGmdMsgDelete, msg);
}

X_BOOL XipcSrvGmdMsgServerDelete(Xmsg msg) {
    return plex::ipc::OnDefault(XipcSrvConnGmdMsgServerDelete, msg);
}

X_BOOL XipcSrvGmdMsgStatus(Xmsg msg) {
    return plex::ipc::OnDefault(XipcSrvConnGmdMsgStatus, msg);
}

X_BOOL XipcSrvSetDispatcher(XipcDispatcher dispatcher) {
    return plex::ipc::OnDefault(XipcSrvConnSetDispatcher, dispatcher);
}

// On a failed creation the target is still called, with NULL for the object, so the caller's
// variable holds whatever that call leaves in it.
X_BOOL XipcSrvGetDispatcher(XipcDispatcher *dispatcher) {
    return plex::ipc::OnDefault(XipcSrvConnGetDispatcher, dispatcher);
}

// Both arguments are strings of the same type, so the compiler would not notice a swap. User comes
// first, then password.
X_BOOL XipcSrvSetUsernamePassword(X_CONST_STR user, X_CONST_STR password) {
    return plex::ipc::OnDefault(XipcSrvConnSetUsernamePassword, user, password);
}

// The four traffic calls and the two buffer calls below differ only in their target. Each asks the
// current default object, so after XipcSrvSetSrv the figures come from the new one.
X_BOOL XipcSrvTrafficGetBytesRecv(X_INT4 *value) {
    return plex::ipc::OnDefault(XipcSrvConnTrafficGetBytesRecv, value);
}

X_BOOL XipcSrvTrafficGetBytesSent(X_INT4 *value) {
    return plex::ipc::OnDefault(XipcSrvConnTrafficGetBytesSent, value);
}

X_BOOL XipcSrvTrafficGetMsgsRecv(X_INT4 *value) {
    return plex::ipc::OnDefault(XipcSrvConnTrafficGetMsgsRecv, value);
}

X_BOOL XipcSrvTrafficGetMsgsSent(X_INT4 *value) {
    return plex::ipc::OnDefault(XipcSrvConnTrafficGetMsgsSent, value);
}

X_BOOL XipcSrvBufferGetReadSize(X_INT4 *value) {
    return plex::ipc::OnDefault(XipcSrvConnBufferGetReadSize, value);
}

X_BOOL XipcSrvBufferGetWriteSize(X_INT4 *value) {
    return plex::ipc::OnDefault(XipcSrvConnBufferGetWriteSize, value);
}

// The one call in this file that tests its argument itself. NULL is refused before OnDefault, so
// such a call does not make the default object.
X_BOOL XipcSrvGetSocket(int *socket) {
    if (socket == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    return plex::ipc::OnDefault(XipcSrvConnGetSocket, socket);
}
