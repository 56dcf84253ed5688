/* Guaranteed delivery on a connection: the spool of unacknowledged messages, the
   highest-sequence-number tables, the policy calls and the traffic log's thread switch.

   A connection opens its spool and its sequence table together (XconnGmdFileCreate) and
   owns them until it is destroyed. A spool named "memory" (in any case) keeps a clone of
   each spooled message under the next sequence number; a table named "memory" keeps its
   numbers in memory. Neither has a lock: the connection calls them under its write lock
   or its connection lock. */
#ifndef PLEXCORE_CONN_SPOOL_H
#define PLEXCORE_CONN_SPOOL_H

#include <plexcore/conn/conn.h>
#include <plexcore/msg/msg.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* A spool of the connection under a name; the caller destroys it. NULL with
   X_ERR_NULL_POINTER, X_ERR_UNSUPPORTED for a name other than "memory" (file spools are
   not in this release), X_ERR_NO_MEMORY. */
X_API XconnSpool XconnSpoolCreate(Xconn conn, X_CONST_STR name);
/* Frees the spool and its clones; FALSE with X_ERR_NULL_POINTER. */
X_API X_BOOL XconnSpoolDestroy(XconnSpool spool);
/* Spools a guaranteed message under the next sequence number (0 is skipped), which it
   also gives the message; a negative delivery timeout becomes 0. FALSE with
   X_ERR_NULL_POINTER, X_ERR_MSG_INVALID, X_ERR_VALUE_INVALID for a message that is not
   "some" or "all", X_ERR_VALUE_TOO_LARGE when it would pass the maximum size,
   X_ERR_NO_MEMORY; nothing changes then. */
X_API X_BOOL XconnSpoolMsgInsert(XconnSpool spool, Xmsg msg);
/* Removes the message of a sequence number; FALSE with X_ERR_NULL_POINTER,
   X_ERR_VALUE_INVALID for 0, X_ERR_NOT_FOUND. */
X_API X_BOOL XconnSpoolMsgDelete(XconnSpool spool, X_UINT4 seq_num);
/* The number of spooled messages, and the maximum size in bytes (0 none; a negative size
   is X_ERR_VALUE_TOO_SMALL); FALSE with X_ERR_NULL_POINTER. */
X_API X_BOOL XconnSpoolGetNumMsgs(XconnSpool spool, X_INT4 *count);
X_API X_BOOL XconnSpoolSetMaxSize(XconnSpool spool, X_INT4 bytes);
X_API X_BOOL XconnSpoolGetMaxSize(XconnSpool spool, X_INT4 *bytes);

/* A sequence table of the connection with an expiry in seconds; NULL with
   X_ERR_NULL_POINTER, X_ERR_UNSUPPORTED for a name other than "memory", X_ERR_NO_MEMORY.
   Destroy frees it; FALSE with X_ERR_NULL_POINTER. */
X_API XconnHsn XconnHsnCreate(Xconn conn, X_CONST_STR name, X_REAL8 expiry);
X_API X_BOOL XconnHsnDestroy(XconnHsn hsn);

/* Opens the connection's spool and sequence table (in memory in this release); FALSE with
   X_ERR_NULL_POINTER, X_ERR_ALREADY_EXISTS when the spool is open, X_ERR_NO_MEMORY. */
X_API X_BOOL XconnGmdFileCreate(Xconn conn);
/* Deletes a message from the connection's spool by its sequence number, under the write
   lock; FALSE with X_ERR_NULL_POINTER, X_ERR_MSG_INVALID, X_ERR_VALUE_INVALID without a
   spool, or the spool's error. */
X_API X_BOOL XconnGmdMsgDelete(Xconn conn, Xmsg msg);
/* Fails the spooled messages whose delivery timeout has passed by now (seconds since
   1970); TRUE, FALSE with X_ERR_NULL_POINTER or X_ERR_VALUE_TOO_SMALL for a negative now. */
X_API X_BOOL XconnGmdCheck(Xconn conn, X_REAL8 now);
/* Creates the traffic log's mutex (the connection layer's thread switch calls it); TRUE,
   FALSE with X_ERR_NO_MEMORY. */
X_API X_BOOL XconnLogInitThreads(void);

X_END_DECLS

#endif
