// The Xipc forwarding calls declared in plexcore/ipc/connfacade.h.
// Written by tools/gen_facades.py from the lower layers' headers: do not edit.
#include "client/facade/facade.h"
#include <plexcore/ipc/connfacade.h>

Xconn XipcConnAccept(Xconn listening) {
    plex::ipc::FillConnHandlersWhenUnset();
    return XconnAccept(listening);
}
Xconn XipcConnCreateServer(X_CONST_STR link_name) {
    plex::ipc::FillConnHandlersWhenUnset();
    return XconnCreateServer(link_name);
}
Xconn XipcConnCreateClient(X_CONST_STR link_name) {
    plex::ipc::FillConnHandlersWhenUnset();
    return XconnCreateClient(link_name);
}
Xconn XipcConnConnectBegin(X_CONST_STR link_name) {
    plex::ipc::FillConnHandlersWhenUnset();
    return XconnConnectBegin(link_name);
}
Xconn XipcConnCreateServerLocal(X_CONST_STR name) {
    plex::ipc::FillConnHandlersWhenUnset();
    return XconnCreateServerLocal(name);
}
Xconn XipcConnCreateClientLocal(X_CONST_STR name) {
    plex::ipc::FillConnHandlersWhenUnset();
    return XconnCreateClientLocal(name);
}
Xconn XipcConnCreateServerTcp(X_INT4 port) {
    plex::ipc::FillConnHandlersWhenUnset();
    return XconnCreateServerTcp(port);
}
Xconn XipcConnCreateClientTcp(X_CONST_STR host, X_INT4 port) {
    plex::ipc::FillConnHandlersWhenUnset();
    return XconnCreateClientTcp(host, port);
}
Xconn XipcConnCreateServerDecnet(X_CONST_STR name) {
    plex::ipc::FillConnHandlersWhenUnset();
    return XconnCreateServerDecnet(name);
}
Xconn XipcConnCreateClientDecnet(X_CONST_STR node, X_CONST_STR name) {
    plex::ipc::FillConnHandlersWhenUnset();
    return XconnCreateClientDecnet(node, name);
}

X_BOOL XipcConnDestroy(Xconn conn) {
    return XconnDestroy(conn);
}
X_BOOL XipcConnSendInit(Xconn conn) {
    return XconnSendInit(conn);
}
X_BOOL XipcConnKeepAlive(Xconn conn) {
    return XconnKeepAlive(conn);
}
X_BOOL XipcConnConnectComplete(Xconn conn, X_REAL8 timeout) {
    return XconnConnectComplete(conn, timeout);
}
X_BOOL XipcConnLock(Xconn conn) {
    return XconnLock(conn);
}
X_BOOL XipcConnUnlock(Xconn conn) {
    return XconnUnlock(conn);
}

XutCb XipcConnErrorCbCreate(Xconn conn, XutCbFunc function, X_PTR argument) {
    return XconnErrorCbCreate(conn, function, argument);
}
void XipcConnErrorCbCall(Xconn conn) {
    XconnErrorCbCall(conn);
}
XutCb XipcConnErrorCbLookup(Xconn conn, XutCbFunc function, X_PTR argument) {
    return XconnErrorCbLookup(conn, function, argument);
}
XutCb XipcConnAcceptCbCreate(Xconn conn, XutCbFunc function, X_PTR argument) {
    return XconnAcceptCbCreate(conn, function, argument);
}
XutCb XipcConnAcceptCbLookup(Xconn conn, XutCbFunc function, X_PTR argument) {
    return XconnAcceptCbLookup(conn, function, argument);
}
XutCb XipcConnReadCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return XconnReadCbCreate(conn, mt, function, argument);
}
void XipcConnReadCbCall(Xconn conn, Xmsg msg, X_INT4 packet_size) {
    XconnReadCbCall(conn, msg, packet_size);
}
XutCb XipcConnReadCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return XconnReadCbLookup(conn, mt, function, argument);
}
XutCb XipcConnEncryptCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return XconnEncryptCbCreate(conn, mt, function, argument);
}
XutCb XipcConnEncryptCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return XconnEncryptCbLookup(conn, mt, function, argument);
}
XutCb XipcConnDecryptCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return XconnDecryptCbCreate(conn, mt, function, argument);
}
void XipcConnDecryptCbCall(Xconn conn, Xmsg msg, X_INT4 packet_size) {
    XconnDecryptCbCall(conn, msg, packet_size);
}
XutCb XipcConnDecryptCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return XconnDecryptCbLookup(conn, mt, function, argument);
}
XutCb XipcConnWriteCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return XconnWriteCbCreate(conn, mt, function, argument);
}
XutCb XipcConnWriteCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return XconnWriteCbLookup(conn, mt, function, argument);
}
XutCb XipcConnProcessCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return XconnProcessCbCreate(conn, mt, function, argument);
}
XutCb XipcConnProcessCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return XconnProcessCbLookup(conn, mt, function, argument);
}
void XipcConnProcDefCbCall(Xconn conn, Xmsg msg) {
    XconnProcDefCbCall(conn, msg);
}
XutCb XipcConnDefaultCbCreate(Xconn conn, XutCbFunc function, X_PTR argument) {
    return XconnDefaultCbCreate(conn, function, argument);
}
XutCb XipcConnDefaultCbLookup(Xconn conn, XutCbFunc function, X_PTR argument) {
    return XconnDefaultCbLookup(conn, function, argument);
}
XutCb XipcConnQueueCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return XconnQueueCbCreate(conn, mt, function, argument);
}
void XipcConnQueueCbCall(Xconn conn, Xmsg msg, X_INT4 inserted, X_INT4 position) {
    XconnQueueCbCall(conn, msg, inserted, position);
}
XutCb XipcConnQueueCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return XconnQueueCbLookup(conn, mt, function, argument);
}
XutCb XipcConnWriteBufferChangeCbCreate(Xconn conn, XutCbFunc function, X_PTR argument) {
    return XconnWriteBufferChangeCbCreate(conn, function, argument);
}
void XipcConnWriteBufferChangeCbCall(Xconn conn, Xmsg msg, X_INT4 flag) {
    XconnWriteBufferChangeCbCall(conn, msg, flag);
}
XutCb XipcConnWriteBufferChangeCbLookup(Xconn conn, XutCbFunc function, X_PTR argument) {
    return XconnWriteBufferChangeCbLookup(conn, function, argument);
}
XutCb XipcConnEncodeCbCreate(Xconn conn, XutCbFunc function, X_PTR argument) {
    return XconnEncodeCbCreate(conn, function, argument);
}
XutCb XipcConnEncodeCbLookup(Xconn conn, XutCbFunc function, X_PTR argument) {
    return XconnEncodeCbLookup(conn, function, argument);
}
XutCb XipcConnDecodeCbCreate(Xconn conn, XutCbFunc function, X_PTR argument) {
    return XconnDecodeCbCreate(conn, function, argument);
}
void XipcConnDecodeCbCall(Xconn conn, X_PTR packet, X_INT4 length, X_PTR *data_out,
                          X_INT4 *length_out) {
    XconnDecodeCbCall(conn, packet, length, data_out, length_out);
}
XutCb XipcConnDecodeCbLookup(Xconn conn, XutCbFunc function, X_PTR argument) {
    return XconnDecodeCbLookup(conn, function, argument);
}

X_BOOL XipcConnMsgSend(Xconn conn, Xmsg msg) {
    return XconnMsgSend(conn, msg);
}
X_BOOL XipcConnMsgWriteVa(Xconn conn, XmsgMt mt, va_list list) {
    return XconnMsgWriteVa(conn, mt, list);
}
X_BOOL XipcConnCheck(Xconn conn, X_INT4 mode, X_REAL8 timeout) {
    return XconnCheck(conn, mode, timeout);
}
X_BOOL XipcConnRead(Xconn conn, X_REAL8 timeout) {
    return XconnRead(conn, timeout);
}
Xmsg XipcConnMsgNext(Xconn conn, X_REAL8 timeout) {
    return XconnMsgNext(conn, timeout);
}
X_BOOL XipcConnMsgInsert(Xconn conn, Xmsg msg, X_INT4 position) {
    return XconnMsgInsert(conn, msg, position);
}
Xmsg XipcConnMsgSearch(Xconn conn, X_REAL8 timeout, XconnMsgSearchFunc predicate, X_PTR argument) {
    return XconnMsgSearch(conn, timeout, predicate, argument);
}
Xmsg XipcConnMsgSearchType(Xconn conn, X_REAL8 timeout, XmsgMt mt) {
    return XconnMsgSearchType(conn, timeout, mt);
}
X_BOOL XipcConnMsgProcess(Xconn conn, Xmsg msg) {
    return XconnMsgProcess(conn, msg);
}
X_BOOL XipcConnMainLoop(Xconn conn, X_REAL8 timeout) {
    return XconnMainLoop(conn, timeout);
}
Xmsg XipcConnMsgSendRpc(Xconn conn, Xmsg call, X_REAL8 timeout) {
    return XconnMsgSendRpc(conn, call, timeout);
}
Xmsg XipcConnMsgNextRpc(Xconn conn, Xmsg call, X_REAL8 timeout) {
    return XconnMsgNextRpc(conn, call, timeout);
}
X_BOOL XipcConnIoctl(Xconn conn, X_INT4 operation, XutProperties properties) {
    return XconnIoctl(conn, operation, properties);
}
X_BOOL XipcConnPrint(Xconn conn, XmsgPrintFunc print) {
    return XconnPrint(conn, print);
}
X_BOOL XipcConnMsgFilterCreate(Xconn conn, X_INT4 type_num, XconnMsgFilterFunc function,
                               X_PTR argument) {
    return XconnMsgFilterCreate(conn, type_num, function, argument);
}
X_BOOL XipcConnMsgFilterDestroy(Xconn conn, X_INT4 type_num) {
    return XconnMsgFilterDestroy(conn, type_num);
}

X_BOOL XipcConnGetName(Xconn conn, X_CONST_STR *name) {
    return XconnGetName(conn, name);
}
X_BOOL XipcConnSetName(Xconn conn, X_CONST_STR name) {
    return XconnSetName(conn, name);
}
X_BOOL XipcConnGetLink(Xconn conn, XipcLink *link) {
    return XconnGetLink(conn, link);
}
X_BOOL XipcConnSetLink(Xconn conn, XipcLink link) {
    return XconnSetLink(conn, link);
}
X_BOOL XipcConnGetSocket(Xconn conn, int *socket) {
    return XconnGetSocket(conn, socket);
}
X_BOOL XipcConnSetSocket(Xconn conn, int socket) {
    return XconnSetSocket(conn, socket);
}
X_BOOL XipcConnGetNumQueued(Xconn conn, X_INT4 *count) {
    return XconnGetNumQueued(conn, count);
}
X_BOOL XipcConnGetXtSource(Xconn conn, int *socket) {
    return XconnGetXtSource(conn, socket);
}
X_BOOL XipcConnGetReadSize(Xconn conn, X_INT4 *count) {
    return XconnGetReadSize(conn, count);
}
X_BOOL XipcConnSetReadSize(Xconn conn, X_INT4 count) {
    return XconnSetReadSize(conn, count);
}
X_BOOL XipcConnGetBlockMode(Xconn conn, X_INT4 *mode) {
    return XconnGetBlockMode(conn, mode);
}
X_BOOL XipcConnSetBlockMode(Xconn conn, X_INT4 mode) {
    return XconnSetBlockMode(conn, mode);
}
X_BOOL XipcConnGetTimeout(Xconn conn, X_INT4 kind, X_REAL8 *seconds) {
    return XconnGetTimeout(conn, kind, seconds);
}
X_BOOL XipcConnSetTimeout(Xconn conn, X_INT4 kind, X_REAL8 seconds) {
    return XconnSetTimeout(conn, kind, seconds);
}
X_BOOL XipcConnGetUserProp(Xconn conn, X_PTR *value) {
    return XconnGetUserProp(conn, value);
}
X_BOOL XipcConnSetUserProp(Xconn conn, X_PTR value) {
    return XconnSetUserProp(conn, value);
}
X_BOOL XipcConnGetKeepAliveBlockMode(Xconn conn, X_INT4 *mode) {
    return XconnGetKeepAliveBlockMode(conn, mode);
}
X_BOOL XipcConnSetKeepAliveBlockMode(Xconn conn, X_INT4 mode) {
    return XconnSetKeepAliveBlockMode(conn, mode);
}
X_BOOL XipcConnGetAutoFlushSize(Xconn conn, X_INT4 *count) {
    return XconnGetAutoFlushSize(conn, count);
}
X_BOOL XipcConnSetAutoFlushSize(Xconn conn, X_INT4 count) {
    return XconnSetAutoFlushSize(conn, count);
}
X_BOOL XipcConnGetGmdBaseName(Xconn conn, X_CONST_STR *name) {
    return XconnGetGmdBaseName(conn, name);
}
X_BOOL XipcConnSetGmdBaseName(Xconn conn, X_CONST_STR name) {
    return XconnSetGmdBaseName(conn, name);
}
X_BOOL XipcConnGetGmdMaxSize(Xconn conn, X_INT4 *bytes) {
    return XconnGetGmdMaxSize(conn, bytes);
}
X_BOOL XipcConnSetGmdMaxSize(Xconn conn, X_INT4 bytes) {
    return XconnSetGmdMaxSize(conn, bytes);
}
X_BOOL XipcConnGetGmdNumPending(Xconn conn, X_INT4 *count) {
    return XconnGetGmdNumPending(conn, count);
}
X_BOOL XipcConnGetIntFormat(Xconn conn, X_INT4 *format) {
    return XconnGetIntFormat(conn, format);
}
X_BOOL XipcConnGetRealFormat(Xconn conn, X_INT4 *format) {
    return XconnGetRealFormat(conn, format);
}
X_BOOL XipcConnGetCharFormat(Xconn conn, X_UINT2 *format) {
    return XconnGetCharFormat(conn, format);
}
X_BOOL XipcConnGetWriteSize(Xconn conn, X_INT4 *bytes) {
    return XconnGetWriteSize(conn, bytes);
}
X_BOOL XipcConnGetUniqueSubject(Xconn conn, X_CONST_STR *text) {
    return XconnGetUniqueSubject(conn, text);
}
X_BOOL XipcConnGetNode(Xconn conn, X_CONST_STR *text) {
    return XconnGetNode(conn, text);
}
X_BOOL XipcConnGetUser(Xconn conn, X_CONST_STR *text) {
    return XconnGetUser(conn, text);
}
X_BOOL XipcConnGetPid(Xconn conn, X_INT4 *pid) {
    return XconnGetPid(conn, pid);
}
X_BOOL XipcConnGetArch(Xconn conn, X_CONST_STR *text) {
    return XconnGetArch(conn, text);
}
X_BOOL XipcConnGetBlockingClose(Xconn conn, X_INT4 *mode) {
    return XconnGetBlockingClose(conn, mode);
}
X_BOOL XipcConnSetBlockingClose(Xconn conn, X_INT4 mode) {
    return XconnSetBlockingClose(conn, mode);
}
X_BOOL XipcConnSetGmdFailureProc(Xconn conn, X_INT4 remove) {
    return XconnSetGmdFailureProc(conn, remove);
}
X_BOOL XipcConnTrafficGetBytesRecv(Xconn conn, X_INT4 *count) {
    return XconnTrafficGetBytesRecv(conn, count);
}
X_BOOL XipcConnTrafficGetBytesSent(Xconn conn, X_INT4 *count) {
    return XconnTrafficGetBytesSent(conn, count);
}
X_BOOL XipcConnTrafficGetMsgsRecv(Xconn conn, X_INT4 *count) {
    return XconnTrafficGetMsgsRecv(conn, count);
}
X_BOOL XipcConnTrafficGetMsgsSent(Xconn conn, X_INT4 *count) {
    return XconnTrafficGetMsgsSent(conn, count);
}
X_BOOL XipcConnBufferGetReadSize(Xconn conn, X_INT4 *bytes) {
    return XconnBufferGetReadSize(conn, bytes);
}
X_BOOL XipcConnBufferGetWriteSize(Xconn conn, X_INT4 *bytes) {
    return XconnBufferGetWriteSize(conn, bytes);
}

X_BOOL XipcConnGmdFileCreate(Xconn conn) {
    return XconnGmdFileCreate(conn);
}
X_BOOL XipcConnGmdFileDelete(Xconn conn) {
    return XconnGmdFileDelete(conn);
}
X_BOOL XipcConnGmdMsgResend(Xconn conn, Xmsg msg) {
    return XconnGmdMsgResend(conn, msg);
}
X_BOOL XipcConnGmdResend(Xconn conn) {
    return XconnGmdResend(conn);
}
X_BOOL XipcConnGmdMsgDelete(Xconn conn, Xmsg msg) {
    return XconnGmdMsgDelete(conn, msg);
}
X_BOOL XipcConnGmdFailure(Xconn conn, X_UINT4 seq_num, X_CONST_STR name, X_INT4 err_num) {
    return XconnGmdFailure(conn, seq_num, name, err_num);
}
X_BOOL XipcConnGmdCheck(Xconn conn, X_REAL8 now) {
    return XconnGmdCheck(conn, now);
}

X_STR XipcGetGmdDir(Xconn conn) {
    return XconnGetGmdDir(conn);
}
X_STR XipcGetGmdDirInternal(Xconn conn, X_STR *dir, X_INT4 create) {
    return XconnGetGmdDirInternal(conn, dir, create);
}
X_BOOL XipcSetGmdFileProt(X_CONST_STR path, X_INT4 mode) {
    return XconnSetGmdFileProt(path, mode);
}
X_BOOL XipcHsnFileDelete(Xconn conn, X_CONST_STR name) {
    return XconnHsnFileDelete(conn, name);
}

XconnSpool XipcSpoolCreate(Xconn conn, X_CONST_STR name) {
    return XconnSpoolCreate(conn, name);
}
X_BOOL XipcSpoolDestroy(XconnSpool spool) {
    return XconnSpoolDestroy(spool);
}
X_BOOL XipcSpoolGetName(XconnSpool spool, X_CONST_STR *name) {
    return XconnSpoolGetName(spool, name);
}
X_BOOL XipcSpoolGetNumMsgs(XconnSpool spool, X_INT4 *count) {
    return XconnSpoolGetNumMsgs(spool, count);
}
X_BOOL XipcSpoolGetMaxSize(XconnSpool spool, X_INT4 *bytes) {
    return XconnSpoolGetMaxSize(spool, bytes);
}
X_BOOL XipcSpoolSetMaxSize(XconnSpool spool, X_INT4 bytes) {
    return XconnSpoolSetMaxSize(spool, bytes);
}
X_BOOL XipcSpoolFileLookup(Xconn conn, X_CONST_STR name) {
    return XconnSpoolFileLookup(conn, name);
}
X_BOOL XipcSpoolFileDelete(Xconn conn, X_CONST_STR name) {
    return XconnSpoolFileDelete(conn, name);
}
X_BOOL XipcSpoolMsgInsert(XconnSpool spool, Xmsg msg) {
    return XconnSpoolMsgInsert(spool, msg);
}
X_BOOL XipcSpoolMsgRead(XconnSpool spool, X_UINT4 seq_num, Xmsg *msg, X_REAL8 *time) {
    return XconnSpoolMsgRead(spool, seq_num, msg, time);
}
X_BOOL XipcSpoolMsgReadByPos(XconnSpool spool, X_INT4 index, Xmsg *msg, X_REAL8 *time) {
    return XconnSpoolMsgReadByPos(spool, index, msg, time);
}
X_BOOL XipcSpoolMsgDelete(XconnSpool spool, X_UINT4 seq_num) {
    return XconnSpoolMsgDelete(spool, seq_num);
}
X_BOOL XipcSpoolMsgReadSort(XconnSpool spool, Xmsg **msgs, X_INT4 *count) {
    return XconnSpoolMsgReadSort(spool, msgs, count);
}
X_BOOL XipcSpoolPrint(XconnSpool spool, XmsgPrintFunc print) {
    return XconnSpoolPrint(spool, print);
}
