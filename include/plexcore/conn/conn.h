/* Connections: one reference-counted message stream between two processes over one link.

   A connection (Xconn) is made unlinked by XconnCreate with one reference, gets its link
   from its creator (XconnSetLink) and lives until its last reference is dropped with
   XconnDestroy (or XconnRelease); XconnAddref adds a reference. The connection owns its
   link and destroys it with itself. Sending (XconnMsgSend) serialises a message into the
   connection's write buffers; the bytes reach the link when the queued count passes the
   auto flush size or when the connection is flushed (XconnFlush, XconnFlushEx).

   Threads: XconnInitThreads switches the layer (and the message, link and utility layers
   under it) to thread mode once, before the first connection is made; making it later is
   a fatal error. A connection made in thread mode has a read lock, a write lock (both
   recursive), a process lock and a reference lock: one thread may send while another
   reads, and the accessors marked "locked" take XconnLock (read lock, then write lock).
   A connection made before the switch has no locks and is used by one thread at a time. */
#ifndef PLEXCORE_CONN_CONN_H
#define PLEXCORE_CONN_CONN_H

#include <plexcore/conn/edm.h>
#include <plexcore/conn/link.h>
#include <plexcore/msg/msg.h>
#include <plexcore/msg/print.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

#include <stdarg.h>

X_BEGIN_DECLS

typedef struct XconnStruct *Xconn;
/* A connection's spool of guaranteed messages, and its highest-sequence-number table. */
typedef struct XconnSpoolStruct *XconnSpool;
typedef struct XconnHsnStruct *XconnHsn;
/* The acknowledgement record of a received guaranteed message (opaque: handled as
   struct XconnAck *). */
struct XconnAck;

/* A message filter: non-zero keeps the received message, 0 drops it. */
typedef X_BOOL (*XconnMsgFilterFunc)(Xconn conn, Xmsg msg, X_PTR argument);
/* A search predicate: non-zero takes the queued message. */
typedef X_BOOL (*XconnMsgSearchFunc)(Xconn conn, Xmsg msg, X_PTR argument);

/* Kinds of XconnSetTimeout and XconnGetTimeout. */
#define X_CONN_TIMEOUT_READ 0
#define X_CONN_TIMEOUT_WRITE 1
#define X_CONN_TIMEOUT_KEEP_ALIVE 2
#define X_CONN_TIMEOUT_DELIVERY 3

/* One-time set-up of the layer (trace options, option handles, the layer's mutexes);
   XconnCreate calls it. TRUE, also on later calls; FALSE with X_ERR_NO_MEMORY. */
X_API X_BOOL XconnInit(void);
/* Switches the utility, message, traffic-log and link layers and then this layer to thread
   mode and creates the connection callback types; TRUE, also when already switched. Once
   any connection was created (destroyed ones count) it is the fatal error "Trying to
   initialize threads AFTER creating one or more connections"; when the fatal path returns,
   FALSE with X_ERR_INVALID_STATE and nothing switched. */
X_API X_BOOL XconnInitThreads(void);

/* A new unlinked connection with one reference, the settings from the options and the
   built-in "keep_alive_call" and "gmd_failure" process callbacks; NULL only with
   X_ERR_NO_MEMORY. The caller drops it with XconnDestroy. */
X_API Xconn XconnCreate(void);
/* Adds one reference; a NULL connection is ignored. */
X_API void XconnAddref(Xconn conn);
/* Drops one reference; the last one tears the connection down, discarding unsent bytes
   and queued messages and destroying the link. TRUE; FALSE with X_ERR_NULL_POINTER. The
   handle may not be used after its last reference. */
X_API X_BOOL XconnDestroy(Xconn conn);
/* XconnDestroy of the connection *conn names; FALSE with X_ERR_NULL_POINTER for a NULL
   pointer or connection. */
X_API X_BOOL XconnRelease(Xconn *conn);
/* Take the read lock and then the write lock, both without timeout, and release them in
   the other order; TRUE (also for a connection without locks), FALSE with
   X_ERR_NULL_POINTER or the failing lock's error. */
X_API X_BOOL XconnLock(Xconn conn);
X_API X_BOOL XconnUnlock(Xconn conn);

/* Setters; FALSE with X_ERR_NULL_POINTER for a NULL connection or text. The name (locked,
   copied; X_ERR_NO_MEMORY); the link (not locked; the connection owns it from now on). */
X_API X_BOOL XconnSetName(Xconn conn, X_CONST_STR name);
X_API X_BOOL XconnSetLink(Xconn conn, XipcLink link);
/* Replaces the socket of the link's socket device (not locked); X_ERR_TYPE_MISMATCH
   without a link or for a driver that does not wait on a socket. */
X_API X_BOOL XconnSetSocket(Xconn conn, int socket);
/* Bytes asked of the link per read (locked); X_ERR_VALUE_TOO_SMALL below 1. */
X_API X_BOOL XconnSetReadSize(Xconn conn, X_INT4 count);
/* The link's block mode, 1 blocking or 0 not (locked); X_ERR_VALUE_INVALID for another
   mode, X_ERR_TYPE_MISMATCH without a link, else the link's result. */
X_API X_BOOL XconnSetBlockMode(Xconn conn, X_INT4 mode);
/* Link control (locked). A set (operation 1) takes the keys "conn.auto_sod" ("true" in any
   case switches numbering of ordered messages on, anything else off) and
   "conn.protocol_version" (a decimal number, low 16 bits) out of the list; with nothing
   left TRUE, else the result of XipcLinkIoctl with the rest. X_ERR_NULL_POINTER for NULL
   properties, X_ERR_TYPE_MISMATCH without a link. */
X_API X_BOOL XconnIoctl(Xconn conn, X_INT4 operation, XutProperties properties);
/* A timeout of kind 0 read, 1 write, 2 keep alive, 3 delivery, in seconds (locked);
   X_ERR_VALUE_INVALID for another kind, X_ERR_VALUE_TOO_SMALL below 0.0. */
X_API X_BOOL XconnSetTimeout(Xconn conn, X_INT4 kind, X_REAL8 seconds);
/* The application's word (not locked). */
X_API X_BOOL XconnSetUserProp(Xconn conn, X_PTR value);
/* Whether a keep-alive probe waits for its answer, 0 or 1 (locked); X_ERR_VALUE_INVALID. */
X_API X_BOOL XconnSetKeepAliveBlockMode(Xconn conn, X_INT4 mode);
/* Queued bytes above which a send flushes, -1 never (locked); X_ERR_VALUE_TOO_SMALL below
   -1. */
X_API X_BOOL XconnSetAutoFlushSize(Xconn conn, X_INT4 count);
/* The guaranteed-delivery directory and base names (locked, copied); X_ERR_IN_USE while
   the spool or the sequence table is open, X_ERR_NO_MEMORY. */
X_API X_BOOL XconnSetGmdDirName(Xconn conn, X_CONST_STR name);
X_API X_BOOL XconnSetGmdBaseName(Xconn conn, X_CONST_STR name);
/* The spool's maximum size in bytes, 0 for none (locked), opening the guaranteed-delivery
   files first when there is no spool; X_ERR_VALUE_INVALID without a spool and with
   automatic guaranteed delivery off, else the spool's result. */
X_API X_BOOL XconnSetGmdMaxSize(Xconn conn, X_INT4 bytes);
/* The block mode the link gets just before the connection destroys it, 0 or 1 (locked);
   X_ERR_VALUE_INVALID. */
X_API X_BOOL XconnSetBlockingClose(Xconn conn, X_INT4 mode);
/* 1 removes the built-in "gmd_failure" process callback, 0 puts it back (not locked);
   TRUE also when nothing had to change; X_ERR_VALUE_INVALID for another value. */
X_API X_BOOL XconnSetGmdFailureProc(Xconn conn, X_INT4 remove);

/* Getters; FALSE with X_ERR_NULL_POINTER for a NULL connection or out pointer. Texts
   belong to the connection and stay valid until the value is set again. Locked: the name,
   read size, block mode (X_ERR_TYPE_MISMATCH without a link), timeout (X_ERR_VALUE_INVALID
   for a kind outside 0..3), keep-alive block mode, auto flush size, the GMD names, the
   blocking close, the spool's maximum size and pending count (0 without a spool), the
   traffic counters and the buffered byte counts. Not locked: the link, the socket
   (X_ERR_TYPE_MISMATCH without a link or socket), the user word, the peer's formats
   (-1 and 65535 while unknown) and identity, and the queued byte count. The number of
   queued messages takes the read lock only. */
X_API X_BOOL XconnGetName(Xconn conn, X_CONST_STR *name);
X_API X_BOOL XconnGetLink(Xconn conn, XipcLink *link);
X_API X_BOOL XconnGetSocket(Xconn conn, int *socket);
X_API X_BOOL XconnGetXtSource(Xconn conn, int *socket);
X_API X_BOOL XconnGetNumQueued(Xconn conn, X_INT4 *count);
X_API X_BOOL XconnGetReadSize(Xconn conn, X_INT4 *count);
X_API X_BOOL XconnGetBlockMode(Xconn conn, X_INT4 *mode);
X_API X_BOOL XconnGetTimeout(Xconn conn, X_INT4 kind, X_REAL8 *seconds);
X_API X_BOOL XconnGetUserProp(Xconn conn, X_PTR *value);
X_API X_BOOL XconnGetKeepAliveBlockMode(Xconn conn, X_INT4 *mode);
X_API X_BOOL XconnGetAutoFlushSize(Xconn conn, X_INT4 *count);
X_API X_BOOL XconnGetGmdDirName(Xconn conn, X_CONST_STR *name);
X_API X_BOOL XconnGetGmdBaseName(Xconn conn, X_CONST_STR *name);
X_API X_BOOL XconnGetBlockingClose(Xconn conn, X_INT4 *mode);
X_API X_BOOL XconnGetGmdMaxSize(Xconn conn, X_INT4 *bytes);
X_API X_BOOL XconnGetGmdNumPending(Xconn conn, X_INT4 *count);
X_API X_BOOL XconnGetIntFormat(Xconn conn, X_INT4 *format);
X_API X_BOOL XconnGetRealFormat(Xconn conn, X_INT4 *format);
X_API X_BOOL XconnGetCharFormat(Xconn conn, X_UINT2 *format);
X_API X_BOOL XconnGetWriteSize(Xconn conn, X_INT4 *bytes);
X_API X_BOOL XconnGetUniqueSubject(Xconn conn, X_CONST_STR *text);
X_API X_BOOL XconnGetNode(Xconn conn, X_CONST_STR *text);
X_API X_BOOL XconnGetUser(Xconn conn, X_CONST_STR *text);
X_API X_BOOL XconnGetPid(Xconn conn, X_INT4 *pid);
X_API X_BOOL XconnGetArch(Xconn conn, X_CONST_STR *text);
X_API X_BOOL XconnTrafficGetMsgsSent(Xconn conn, X_INT4 *count);
X_API X_BOOL XconnTrafficGetMsgsRecv(Xconn conn, X_INT4 *count);
X_API X_BOOL XconnTrafficGetBytesSent(Xconn conn, X_INT4 *count);
X_API X_BOOL XconnTrafficGetBytesRecv(Xconn conn, X_INT4 *count);
X_API X_BOOL XconnBufferGetReadSize(Xconn conn, X_INT4 *bytes);
X_API X_BOOL XconnBufferGetWriteSize(Xconn conn, X_INT4 *bytes);

/* Sending. XconnMsgSend clears the message's resend mode when automatic guaranteed
   delivery is on and sends it; XconnMsgSendInternal sends as it stands (a resend is not
   spooled again). Under the write lock: the write callbacks run, an "ordered" message gets
   the stream id and the next number, a guaranteed one is spooled, the packet is
   serialised into the write buffers and the encode callbacks run; more than the auto
   flush size queued flushes. TRUE; FALSE with X_ERR_NULL_POINTER, X_ERR_MSG_INVALID, the
   spool's or the serialiser's error (nothing queued), X_ERR_VALUE_TOO_LARGE when the
   queued count would pass 2^31 - 1, X_ERR_UNSUPPORTED for a message whose type has a key
   (message encryption is gone: fatal unless the fatal path returns), or the flush's
   error (the packet stays queued). The caller keeps the message. */
X_API X_BOOL XconnMsgSend(Xconn conn, Xmsg msg);
X_API X_BOOL XconnMsgSendInternal(Xconn conn, Xmsg msg);
/* Hands every queued byte to the link, waiting for it within the write timeout on a
   non-blocking link; XconnFlushEx hands over at most max_bytes (-1 no limit) and is TRUE
   with X_ERR_OPERATION_PENDING when it stopped at that budget while waiting. TRUE at once
   with nothing queued; FALSE with X_ERR_NULL_POINTER, X_ERR_TYPE_MISMATCH without a link,
   X_ERR_WOULD_BLOCK (a single attempt), X_ERR_FAILURE_DETECTED (write timeout passed) or
   the link's error; unsent bytes stay queued. */
X_API X_BOOL XconnFlush(Xconn conn);
X_API X_BOOL XconnFlushEx(Xconn conn, X_INT4 max_bytes);
/* Discards queued bytes from the end, at packet boundaries, keeping the longest run of
   whole packets not above count (0 discards everything, a partly sent packet included).
   A NULL connection sets X_ERR_NULL_POINTER, a negative count X_ERR_VALUE_TOO_SMALL,
   and nothing changes. */
X_API void XconnSetWriteSize(Xconn conn, X_INT4 count);

/* Reading. Timeouts are seconds, -1.0 for ever, 0.0 a single try; another negative one
   is X_ERR_VALUE_TOO_SMALL. A packet the peer framed or encoded wrongly (a length outside
   the option "_conn_max_packet_size", a bad probe, a packet the converter or the
   deserialiser refuses) closes the connection's input: the read fails with
   X_ERR_MSG_CORRUPT, the error callbacks run, the messages queued before it can still be
   taken, and every later read, check of mode 0 and send fails at once with
   X_ERR_MSG_CORRUPT until the connection gets a new link. */
/* Waits until the link is readable (mode 0, keep-alive probe after the read timeout) or
   writable (mode 1); TRUE when it is. FALSE with X_ERR_NULL_POINTER, X_ERR_VALUE_INVALID
   (mode), X_ERR_TYPE_MISMATCH (no link), X_ERR_TIMEOUT, X_ERR_FAILURE_DETECTED (no answer
   or no space for the read or write timeout) or the link's error. */
X_API X_BOOL XconnCheck(Xconn conn, X_INT4 mode, X_REAL8 timeout);
/* Reads from the link and queues every whole packet; TRUE when bytes came. FALSE with
   X_ERR_NULL_POINTER, X_ERR_VALUE_TOO_SMALL, X_ERR_TYPE_MISMATCH (no link), X_ERR_TIMEOUT,
   X_ERR_IN_PROGRESS (called from a callback of a read of the same connection),
   X_ERR_MSG_CORRUPT or the link's error (X_ERR_END_OF_FILE when the peer closed). */
X_API X_BOOL XconnRead(Xconn conn, X_REAL8 timeout);
/* The head of the receive queue, reading while it is empty; the caller destroys it with
   XconnMsgDestroy. NULL with the errors of XconnRead. */
X_API Xmsg XconnMsgNext(Xconn conn, X_REAL8 timeout);
/* Queues a message by priority (position -1), at the head (0) or after the first position
   messages; the connection owns it then. FALSE with X_ERR_NULL_POINTER,
   X_ERR_MSG_INVALID, X_ERR_VALUE_INVALID (position), X_ERR_NO_MEMORY. */
X_API X_BOOL XconnMsgInsert(Xconn conn, Xmsg msg, X_INT4 position);
/* Registers the filter of a message type number (0: every type without a filter of its
   own), locked; FALSE with X_ERR_NULL_POINTER, X_ERR_ALREADY_EXISTS, X_ERR_NO_MEMORY.
   Destroy removes it; TRUE also when there is none. */
X_API X_BOOL XconnMsgFilterCreate(Xconn conn, X_INT4 type_num, XconnMsgFilterFunc function,
                                  X_PTR argument);
X_API X_BOOL XconnMsgFilterDestroy(Xconn conn, X_INT4 type_num);

/* Searching: removes and returns the first queued message the predicate accepts (of the
   type, for SearchType), reading until the timeout passes; the others stay queued in
   their order. The caller destroys it. NULL with X_ERR_NULL_POINTER,
   X_ERR_VALUE_TOO_SMALL, X_ERR_TIMEOUT or the read's error. */
X_API Xmsg XconnMsgSearch(Xconn conn, X_REAL8 timeout, XconnMsgSearchFunc predicate,
                          X_PTR argument);
X_API Xmsg XconnMsgSearchType(Xconn conn, X_REAL8 timeout, XmsgMt mt);
/* Runs the process callbacks of the message (its type's, or the default ones) merged with
   those for all types, under the shared process lock; TRUE, FALSE with
   X_ERR_NULL_POINTER or X_ERR_MSG_INVALID. The caller keeps the message. */
X_API X_BOOL XconnMsgProcess(Xconn conn, Xmsg msg);
/* Sends a message of the type filled from pairs of field type code and value ended by 0;
   the send's result, FALSE with X_ERR_NULL_POINTER or the filling's error. */
X_API X_BOOL XconnMsgWrite(Xconn conn, XmsgMt mt, ...);
X_API X_BOOL XconnMsgWriteVa(Xconn conn, XmsgMt mt, va_list list);
/* Remote calls: send the call and flush, then wait for the result, a message whose type
   number is the call's plus one. SendRpc searches for it (other messages stay queued);
   NextRpc takes the next message and, when it is another type, puts it back at the head
   and fails with X_ERR_TYPE_MISMATCH. NULL with X_ERR_NULL_POINTER, X_ERR_MSG_INVALID,
   X_ERR_VALUE_TOO_SMALL, the lookup's, send's, flush's or read's error, X_ERR_TIMEOUT.
   The caller destroys the result. */
X_API Xmsg XconnMsgSendRpc(Xconn conn, Xmsg call, X_REAL8 timeout);
X_API Xmsg XconnMsgNextRpc(Xconn conn, Xmsg call, X_REAL8 timeout);
/* Sends the "gmd_ack" of a received guaranteed message through the connection it came
   from and drops its acknowledgement record; the send's result. FALSE with
   X_ERR_NULL_POINTER, X_ERR_MSG_INVALID, X_ERR_READ_ONLY, X_ERR_TYPE_INVALID (no record:
   not received with automatic guaranteed delivery, or acknowledged already). */
X_API X_BOOL XconnMsgAck(Xmsg msg);
/* Drops one reference of a message received through a connection, acknowledging it first
   as the options "ipc_gmd_auto_ack" and "ipc_gmd_auto_ack_policy" say; X_ERR_NULL_POINTER,
   X_ERR_MSG_INVALID, X_ERR_READ_ONLY. */
X_API X_BOOL XconnMsgDestroy(Xmsg msg);
/* Takes, processes and destroys messages: 0.0 what is queued plus one read without
   waiting, -1.0 until a read fails, -2.0 only what is queued, else for timeout seconds.
   TRUE when it ended by timeout or would-block; FALSE with X_ERR_NULL_POINTER,
   X_ERR_VALUE_TOO_SMALL or the read's error. */
X_API X_BOOL XconnMainLoop(Xconn conn, X_REAL8 timeout);

/* ---- The init exchange. Both sides of a new link send a 16-byte header (protocol
   version, header length, integer and real format) and a "conn_init" message with their
   identity, and read the peer's; the connection then knows the peer's formats, character
   converter, unique subject, node, user, process id and architecture, and is named: after
   the listening connection it was accepted from (its name, ":" and a process-wide accept
   number) or "client:" and its link's name. An accepted connection's GMD base name becomes
   the listening connection's, ":" and the peer's unique subject as a file name; a name that
   a live connection holds, or that a peer from another host claimed before, is refused with
   X_ERR_IN_USE (XconnDestroy and XconnSetGmdBaseName give a name up). The asynchronous
   entries run on the caller's event dispatch manager, which must be dispatched by its owner
   thread; the blocking ones on a private manager in the calling thread. Timeouts come from
   the options "socket_connect_timeout" (a pending connect) and "_conn_init_timeout". */

/* Begins a connect to link_name (a blocking connect when its driver cannot begin one) and
   runs the exchange on edm; callback becomes the new connection's "conn_connect" callback
   (its handle to *handle when not NULL) and is called once with the connection, the outcome
   and the error. Always FALSE: X_ERR_OPERATION_PENDING when the exchange runs; else
   X_ERR_NULL_POINTER (link name, subject or callback NULL) or the link's error. The callback's
   receiver owns the new connection, failed or not. */
X_API X_BOOL XconnConnect(X_CONST_STR link_name, Xedm edm, X_CONST_STR unique_subject,
                          XutCbFunc callback, X_PTR argument, XutCb *handle);
/* Accepts the next peer of a listening connection under its read lock and runs the exchange
   on edm, as XconnConnect does. Always FALSE: X_ERR_OPERATION_PENDING when it runs, else
   X_ERR_NULL_POINTER, X_ERR_TYPE_MISMATCH (no link) or the accept's error. */
X_API X_BOOL XconnAcceptConnect(Xconn listening, Xedm edm, X_CONST_STR unique_subject,
                                XutCbFunc callback, X_PTR argument, XutCb *handle);
/* Accepts the next peer and runs the exchange to its end with the process's unique subject,
   holding the listening connection's read lock; then calls its accept callbacks. The new
   connection (the caller destroys it), or NULL: X_ERR_NULL_POINTER, the accept's error, or
   X_ERR_CONN_INIT_FAILED when the exchange failed (the new connection is destroyed). */
X_API Xconn XconnAccept(Xconn listening);
/* Runs the exchange on a connected client connection; TRUE, or FALSE with
   X_ERR_NULL_POINTER (no connection, link or link name) or X_ERR_CONN_INIT_FAILED. */
X_API X_BOOL XconnSendInit(Xconn conn);

/* ---- Making connections on link names.

   The creators are blocking: a server connection listens (its peers come from
   XconnAccept or XconnAcceptConnect) and exchanges nothing; a client connection is
   connected and has run the init exchange unless its link's driver answers the property
   "NO_CONN_INIT" with a text that is not empty and does not begin with a blank. Each
   returns a new connection with one reference (XconnDestroy drops it) or NULL with the
   error set: X_ERR_NULL_POINTER for a NULL name, the link's error when the link cannot
   be made (local and decnet links do not exist on this system), X_ERR_CONN_INIT_FAILED
   when the exchange failed (the connection is gone then). */

/* A listening connection named "server:" + link name. */
X_API Xconn XconnCreateServer(X_CONST_STR link_name);
/* A connected client connection, named by the exchange (or the link name without one). */
X_API Xconn XconnCreateClient(X_CONST_STR link_name);
/* Shorthands building the link name: "local:" or "decnet:" + this node + ":" + name,
   "tcp:_any:" + port for a server, "tcp:" + host + ":" + port for a client, "decnet:" +
   node + ":" + name; X_ERR_NULL_POINTER for a NULL text, X_ERR_VALUE_TOO_SMALL for a port
   below 0. */
X_API Xconn XconnCreateServerLocal(X_CONST_STR name);
X_API Xconn XconnCreateClientLocal(X_CONST_STR name);
X_API Xconn XconnCreateServerTcp(X_INT4 port);
X_API Xconn XconnCreateClientTcp(X_CONST_STR host, X_INT4 port);
X_API Xconn XconnCreateServerDecnet(X_CONST_STR name);
X_API Xconn XconnCreateClientDecnet(X_CONST_STR node, X_CONST_STR name);
/* Connecting in two steps: XconnConnectBegin starts a non-blocking connect and returns an
   unnamed connection that is unusable until XconnConnectComplete finished the connect
   within timeout seconds and ran the init exchange. Begin: NULL as the creators.
   Complete: FALSE with X_ERR_NULL_POINTER (no connection, link or link name), the link's
   error while the connect is pending or failed, X_ERR_CONN_INIT_FAILED; the caller keeps
   the connection either way. */
X_API Xconn XconnConnectBegin(X_CONST_STR link_name);
X_API X_BOOL XconnConnectComplete(Xconn conn, X_REAL8 timeout);

/* ---- Probing a quiet peer, and rebuilding unsent output. */

/* Probes the peer with a "keep_alive_call". Blocking probing (keep-alive block mode 1)
   waits up to the keep alive timeout for its "keep_alive_result", answering the peer's
   own probes meanwhile; other messages stay queued; TRUE when it answered. Non-blocking
   probing (mode 0) sends the probe and returns: until the answer is processed the read
   and keep alive timeouts are exchanged, so that the input check waits the keep alive
   timeout for it; TRUE when the probe went out. FALSE with X_ERR_NULL_POINTER,
   X_ERR_IN_PROGRESS (a probe is unanswered), X_ERR_VALUE_INVALID (keep alive timeout
   0.0), X_ERR_TIMEOUT (blocking: no answer in time) or the send's, flush's or read's
   error. Called by the input check when no input came for the read timeout. */
X_API X_BOOL XconnKeepAlive(Xconn conn);
/* Appends to list (an XutDq; each message is linked through its list links) a writable
   copy of every message whose packet is still unsent in the write buffers, in sending
   order, a packet sent in part included; the buffers do not change. It stops at the
   first packet that is not a plain one (such as one an encode callback replaced). TRUE;
   FALSE with X_ERR_NULL_POINTER, or X_ERR_NO_MEMORY with nothing appended. The caller
   owns the copies (XmsgDestroy). */
X_API X_BOOL XconnReconstructMsgs(Xconn conn, XutDq list);

/* Writes a readable dump of the connection through print (printf-like), under the
   connection's lock: identity and link, buffers, queued and unsent messages, the peer's
   formats and identity, settings, guaranteed-delivery state, callback counts and the
   header-string tables. TRUE; FALSE with X_ERR_NULL_POINTER for a NULL argument. The
   caller's error number is kept. */
X_API X_BOOL XconnPrint(Xconn conn, XmsgPrintFunc print);

X_END_DECLS

#endif
