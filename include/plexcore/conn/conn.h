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

#include <plexcore/conn/link.h>
#include <plexcore/msg/msg.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XconnStruct *Xconn;
/* A connection's spool of guaranteed messages, and its highest-sequence-number table. */
typedef struct XconnSpoolStruct *XconnSpool;
typedef struct XconnHsnStruct *XconnHsn;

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

/* Drops one reference of a message received through a connection; X_ERR_NULL_POINTER,
   X_ERR_MSG_INVALID, X_ERR_READ_ONLY. */
X_API X_BOOL XconnMsgDestroy(Xmsg msg);

X_END_DECLS

#endif
