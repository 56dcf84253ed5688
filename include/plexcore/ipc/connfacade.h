/* Connection facade (XipcConn..., XipcSpool..., the GMD directory calls): the
   connection layer under the Xipc prefix.

   Each call here takes the arguments and gives the result and error numbers of the
   connection-layer call of the same operation (XipcConnRead is XconnRead, XipcSpoolCreate
   is XconnSpoolCreate, ...); objects live, and are safe across threads, as that layer says.
   The calls that create a connection first fill the exported default handlers
   (XipcConnInit) while XipcCbConnProcessGmdFailure is NULL. XipcConnCreate, XipcConnFlush
   and XipcConnMsgWrite do more and are declared in plexcore/ipc/conn.h.

   Written by tools/gen_facades.py from the lower layers' headers: do not edit. */
#ifndef PLEXCORE_IPC_CONNFACADE_H
#define PLEXCORE_IPC_CONNFACADE_H

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Connection-creating calls: XipcConnInit while XipcCbConnProcessGmdFailure is NULL, then the
   Xconn call of the same operation. */
X_API Xconn XipcConnAccept(Xconn listening);
X_API Xconn XipcConnCreateServer(X_CONST_STR link_name);
X_API Xconn XipcConnCreateClient(X_CONST_STR link_name);
X_API Xconn XipcConnConnectBegin(X_CONST_STR link_name);
X_API Xconn XipcConnCreateServerLocal(X_CONST_STR name);
X_API Xconn XipcConnCreateClientLocal(X_CONST_STR name);
X_API Xconn XipcConnCreateServerTcp(X_INT4 port);
X_API Xconn XipcConnCreateClientTcp(X_CONST_STR host, X_INT4 port);
X_API Xconn XipcConnCreateServerDecnet(X_CONST_STR name);
X_API Xconn XipcConnCreateClientDecnet(X_CONST_STR node, X_CONST_STR name);

/* Life, connect and locks: the Xconn call of the same operation. */
X_API X_BOOL XipcConnDestroy(Xconn conn);
X_API X_BOOL XipcConnSendInit(Xconn conn);
X_API X_BOOL XipcConnKeepAlive(Xconn conn);
X_API X_BOOL XipcConnConnectComplete(Xconn conn, X_REAL8 timeout);
X_API X_BOOL XipcConnLock(Xconn conn);
X_API X_BOOL XipcConnUnlock(Xconn conn);

/* Callback registrations and calls: the Xconn call of the same operation. */
X_API XutCb XipcConnErrorCbCreate(Xconn conn, XutCbFunc function, X_PTR argument);
X_API void XipcConnErrorCbCall(Xconn conn);
X_API XutCb XipcConnErrorCbLookup(Xconn conn, XutCbFunc function, X_PTR argument);
X_API XutCb XipcConnAcceptCbCreate(Xconn conn, XutCbFunc function, X_PTR argument);
X_API XutCb XipcConnAcceptCbLookup(Xconn conn, XutCbFunc function, X_PTR argument);
X_API XutCb XipcConnReadCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API void XipcConnReadCbCall(Xconn conn, Xmsg msg, X_INT4 packet_size);
X_API XutCb XipcConnReadCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcConnEncryptCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcConnEncryptCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcConnDecryptCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API void XipcConnDecryptCbCall(Xconn conn, Xmsg msg, X_INT4 packet_size);
X_API XutCb XipcConnDecryptCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcConnWriteCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcConnWriteCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcConnProcessCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcConnProcessCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API void XipcConnProcDefCbCall(Xconn conn, Xmsg msg);
X_API XutCb XipcConnDefaultCbCreate(Xconn conn, XutCbFunc function, X_PTR argument);
X_API XutCb XipcConnDefaultCbLookup(Xconn conn, XutCbFunc function, X_PTR argument);
X_API XutCb XipcConnQueueCbCreate(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API void XipcConnQueueCbCall(Xconn conn, Xmsg msg, X_INT4 inserted, X_INT4 position);
X_API XutCb XipcConnQueueCbLookup(Xconn conn, XmsgMt mt, XutCbFunc function, X_PTR argument);
X_API XutCb XipcConnWriteBufferChangeCbCreate(Xconn conn, XutCbFunc function, X_PTR argument);
X_API void XipcConnWriteBufferChangeCbCall(Xconn conn, Xmsg msg, X_INT4 flag);
X_API XutCb XipcConnWriteBufferChangeCbLookup(Xconn conn, XutCbFunc function, X_PTR argument);
X_API XutCb XipcConnEncodeCbCreate(Xconn conn, XutCbFunc function, X_PTR argument);
X_API XutCb XipcConnEncodeCbLookup(Xconn conn, XutCbFunc function, X_PTR argument);
X_API XutCb XipcConnDecodeCbCreate(Xconn conn, XutCbFunc function, X_PTR argument);
X_API void XipcConnDecodeCbCall(Xconn conn, X_PTR packet, X_INT4 length, X_PTR *data_out,
                                X_INT4 *length_out);
X_API XutCb XipcConnDecodeCbLookup(Xconn conn, XutCbFunc function, X_PTR argument);

/* Messages and I/O: the Xconn call of the same operation. */
X_API X_BOOL XipcConnMsgSend(Xconn conn, Xmsg msg);
X_API X_BOOL XipcConnMsgWriteVa(Xconn conn, XmsgMt mt, va_list list);
X_API X_BOOL XipcConnCheck(Xconn conn, X_INT4 mode, X_REAL8 timeout);
X_API X_BOOL XipcConnRead(Xconn conn, X_REAL8 timeout);
X_API Xmsg XipcConnMsgNext(Xconn conn, X_REAL8 timeout);
X_API X_BOOL XipcConnMsgInsert(Xconn conn, Xmsg msg, X_INT4 position);
X_API Xmsg XipcConnMsgSearch(Xconn conn, X_REAL8 timeout, XconnMsgSearchFunc predicate,
                             X_PTR argument);
X_API Xmsg XipcConnMsgSearchType(Xconn conn, X_REAL8 timeout, XmsgMt mt);
X_API X_BOOL XipcConnMsgProcess(Xconn conn, Xmsg msg);
X_API X_BOOL XipcConnMainLoop(Xconn conn, X_REAL8 timeout);
X_API Xmsg XipcConnMsgSendRpc(Xconn conn, Xmsg call, X_REAL8 timeout);
X_API Xmsg XipcConnMsgNextRpc(Xconn conn, Xmsg call, X_REAL8 timeout);
X_API X_BOOL XipcConnIoctl(Xconn conn, X_INT4 operation, XutProperties properties);
X_API X_BOOL XipcConnPrint(Xconn conn, XmsgPrintFunc print);
X_API X_BOOL XipcConnMsgFilterCreate(Xconn conn, X_INT4 type_num, XconnMsgFilterFunc function,
                                     X_PTR argument);
X_API X_BOOL XipcConnMsgFilterDestroy(Xconn conn, X_INT4 type_num);

/* Accessors and traffic counters: the Xconn call of the same operation. */
X_API X_BOOL XipcConnGetName(Xconn conn, X_CONST_STR *name);
X_API X_BOOL XipcConnSetName(Xconn conn, X_CONST_STR name);
X_API X_BOOL XipcConnGetLink(Xconn conn, XipcLink *link);
X_API X_BOOL XipcConnSetLink(Xconn conn, XipcLink link);
X_API X_BOOL XipcConnGetSocket(Xconn conn, int *socket);
X_API X_BOOL XipcConnSetSocket(Xconn conn, int socket);
X_API X_BOOL XipcConnGetNumQueued(Xconn conn, X_INT4 *count);
X_API X_BOOL XipcConnGetXtSource(Xconn conn, int *socket);
X_API X_BOOL XipcConnGetReadSize(Xconn conn, X_INT4 *count);
X_API X_BOOL XipcConnSetReadSize(Xconn conn, X_INT4 count);
X_API X_BOOL XipcConnGetBlockMode(Xconn conn, X_INT4 *mode);
X_API X_BOOL XipcConnSetBlockMode(Xconn conn, X_INT4 mode);
X_API X_BOOL XipcConnGetTimeout(Xconn conn, X_INT4 kind, X_REAL8 *seconds);
X_API X_BOOL XipcConnSetTimeout(Xconn conn, X_INT4 kind, X_REAL8 seconds);
X_API X_BOOL XipcConnGetUserProp(Xconn conn, X_PTR *value);
X_API X_BOOL XipcConnSetUserProp(Xconn conn, X_PTR value);
X_API X_BOOL XipcConnGetKeepAliveBlockMode(Xconn conn, X_INT4 *mode);
X_API X_BOOL XipcConnSetKeepAliveBlockMode(Xconn conn, X_INT4 mode);
X_API X_BOOL XipcConnGetAutoFlushSize(Xconn conn, X_INT4 *count);
X_API X_BOOL XipcConnSetAutoFlushSize(Xconn conn, X_INT4 count);
X_API X_BOOL XipcConnGetGmdBaseName(Xconn conn, X_CONST_STR *name);
X_API X_BOOL XipcConnSetGmdBaseName(Xconn conn, X_CONST_STR name);
X_API X_BOOL XipcConnGetGmdMaxSize(Xconn conn, X_INT4 *bytes);
X_API X_BOOL XipcConnSetGmdMaxSize(Xconn conn, X_INT4 bytes);
X_API X_BOOL XipcConnGetGmdNumPending(Xconn conn, X_INT4 *count);
X_API X_BOOL XipcConnGetIntFormat(Xconn conn, X_INT4 *format);
X_API X_BOOL XipcConnGetRealFormat(Xconn conn, X_INT4 *format);
X_API X_BOOL XipcConnGetCharFormat(Xconn conn, X_UINT2 *format);
X_API X_BOOL XipcConnGetWriteSize(Xconn conn, X_INT4 *bytes);
X_API X_BOOL XipcConnGetUniqueSubject(Xconn conn, X_CONST_STR *text);
X_API X_BOOL XipcConnGetNode(Xconn conn, X_CONST_STR *text);
X_API X_BOOL XipcConnGetUser(Xconn conn, X_CONST_STR *text);
X_API X_BOOL XipcConnGetPid(Xconn conn, X_INT4 *pid);
X_API X_BOOL XipcConnGetArch(Xconn conn, X_CONST_STR *text);
X_API X_BOOL XipcConnGetBlockingClose(Xconn conn, X_INT4 *mode);
X_API X_BOOL XipcConnSetBlockingClose(Xconn conn, X_INT4 mode);
X_API X_BOOL XipcConnSetGmdFailureProc(Xconn conn, X_INT4 remove);
X_API X_BOOL XipcConnTrafficGetBytesRecv(Xconn conn, X_INT4 *count);
X_API X_BOOL XipcConnTrafficGetBytesSent(Xconn conn, X_INT4 *count);
X_API X_BOOL XipcConnTrafficGetMsgsRecv(Xconn conn, X_INT4 *count);
X_API X_BOOL XipcConnTrafficGetMsgsSent(Xconn conn, X_INT4 *count);
X_API X_BOOL XipcConnBufferGetReadSize(Xconn conn, X_INT4 *bytes);
X_API X_BOOL XipcConnBufferGetWriteSize(Xconn conn, X_INT4 *bytes);

/* Guaranteed delivery: the Xconn call of the same operation. */
X_API X_BOOL XipcConnGmdFileCreate(Xconn conn);
X_API X_BOOL XipcConnGmdFileDelete(Xconn conn);
X_API X_BOOL XipcConnGmdMsgResend(Xconn conn, Xmsg msg);
X_API X_BOOL XipcConnGmdResend(Xconn conn);
X_API X_BOOL XipcConnGmdMsgDelete(Xconn conn, Xmsg msg);
X_API X_BOOL XipcConnGmdFailure(Xconn conn, X_UINT4 seq_num, X_CONST_STR name, X_INT4 err_num);
X_API X_BOOL XipcConnGmdCheck(Xconn conn, X_REAL8 now);

/* The GMD directory and the sequence file: XconnGetGmdDir, XconnGetGmdDirInternal,
   XconnSetGmdFileProt and XconnHsnFileDelete. */
X_API X_STR XipcGetGmdDir(Xconn conn);
X_API X_STR XipcGetGmdDirInternal(Xconn conn, X_STR *dir, X_INT4 create);
X_API X_BOOL XipcSetGmdFileProt(X_CONST_STR path, X_INT4 mode);
X_API X_BOOL XipcHsnFileDelete(Xconn conn, X_CONST_STR name);

/* Spools: the XconnSpool call of the same operation. */
X_API XconnSpool XipcSpoolCreate(Xconn conn, X_CONST_STR name);
X_API X_BOOL XipcSpoolDestroy(XconnSpool spool);
X_API X_BOOL XipcSpoolGetName(XconnSpool spool, X_CONST_STR *name);
X_API X_BOOL XipcSpoolGetNumMsgs(XconnSpool spool, X_INT4 *count);
X_API X_BOOL XipcSpoolGetMaxSize(XconnSpool spool, X_INT4 *bytes);
X_API X_BOOL XipcSpoolSetMaxSize(XconnSpool spool, X_INT4 bytes);
X_API X_BOOL XipcSpoolFileLookup(Xconn conn, X_CONST_STR name);
X_API X_BOOL XipcSpoolFileDelete(Xconn conn, X_CONST_STR name);
X_API X_BOOL XipcSpoolMsgInsert(XconnSpool spool, Xmsg msg);
X_API X_BOOL XipcSpoolMsgRead(XconnSpool spool, X_UINT4 seq_num, Xmsg *msg, X_REAL8 *time);
X_API X_BOOL XipcSpoolMsgReadByPos(XconnSpool spool, X_INT4 index, Xmsg *msg, X_REAL8 *time);
X_API X_BOOL XipcSpoolMsgDelete(XconnSpool spool, X_UINT4 seq_num);
X_API X_BOOL XipcSpoolMsgReadSort(XconnSpool spool, Xmsg **msgs, X_INT4 *count);
X_API X_BOOL XipcSpoolPrint(XconnSpool spool, XmsgPrintFunc print);

X_END_DECLS

#endif
