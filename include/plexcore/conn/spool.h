/* Guaranteed delivery on a connection: the GMD directory, the spool of unacknowledged
   messages, the highest-sequence-number tables, the policy calls and the traffic log's
   thread switch.

   A connection opens its spool and its sequence table together (XconnGmdFileCreate) and
   owns them until it is destroyed. A spool named "memory" (in any case) keeps a clone of
   each spooled message; any other name keeps the messages in a ".map" and a ".msg" file
   in the connection's GMD directory (<ipc_gmd_directory>/gmd/<safe base name>, private
   to the user: directories 0700, files 0600), where a reopened spool finds them again.
   A guaranteed insert returns only once its packet and map record are on stable storage.
   A table named "memory" keeps its numbers in memory, any other in a ".hsn" file beside
   the spool. Neither spools nor tables have a lock: the connection calls them under its
   own locks. The GMD directory text is the calling thread's own. */
#ifndef PLEXCORE_CONN_SPOOL_H
#define PLEXCORE_CONN_SPOOL_H

#include <plexcore/conn/conn.h>
#include <plexcore/msg/msg.h>
#include <plexcore/msg/print.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* A spooled entry (counted, never passed), a table entry, and a received message's
   acknowledgement record (the connection's own). */
typedef struct XconnSpoolEntryStruct *XconnSpoolEntry;
typedef struct XconnHsnEntryStruct *XconnHsnEntry;
struct XconnAck;

/* The GMD directory of a connection (NULL: of the process's "unique_subject"), made with
   every level when create is 1, also stored through dir unless it is NULL. The text is
   the calling thread's and stays valid until its next call. NULL with X_ERR_VALUE_INVALID
   for create outside 0..1 or a base name "." or "..", X_ERR_VALUE_REQUIRED for the
   default unique subject or no "ipc_gmd_directory", X_ERR_C (EPERM for a level that is a
   link, not a directory or another user's), X_ERR_NO_MEMORY. */
X_API X_STR XconnGetGmdDirInternal(Xconn conn, X_STR *dir, X_INT4 create);
X_API X_STR XconnGetGmdDir(Xconn conn);
/* Makes a GMD file private to the user (0600; mode is not used). FALSE with
   X_ERR_NULL_POINTER, X_ERR_C (ELOOP for a link, EPERM for a non-regular file or one of
   another user). */
X_API X_BOOL XconnSetGmdFileProt(X_CONST_STR path, X_INT4 mode);

/* A spool of the connection under a name; the caller destroys it. NULL with
   X_ERR_NULL_POINTER, X_ERR_FILE_CORRUPT for files that are inconsistent (one of the two
   missing, left mid-insert, a record out of bounds, a message file not binary in this
   host's formats), the GMD directory's errors, X_ERR_C, X_ERR_NO_MEMORY. */
X_API XconnSpool XconnSpoolCreate(Xconn conn, X_CONST_STR name);
/* Frees the spool and its clones and closes its files (nothing is written); FALSE with
   X_ERR_NULL_POINTER. */
X_API X_BOOL XconnSpoolDestroy(XconnSpool spool);
/* Spools a guaranteed message under the next sequence number (0 is skipped), which it
   also gives the message; a negative delivery timeout becomes 0. FALSE with
   X_ERR_NULL_POINTER, X_ERR_MSG_INVALID, X_ERR_VALUE_INVALID for a message that is not
   "some" or "all", X_ERR_VALUE_TOO_LARGE when it would pass the maximum size (or the
   message file's 4 GB), X_ERR_ALREADY_EXISTS, X_ERR_C, X_ERR_NO_MEMORY; the spool and
   the message's number are then as before. */
X_API X_BOOL XconnSpoolMsgInsert(XconnSpool spool, Xmsg msg);
/* Removes the message of a sequence number; FALSE with X_ERR_NULL_POINTER,
   X_ERR_VALUE_INVALID for 0, X_ERR_NOT_FOUND, X_ERR_C. */
X_API X_BOOL XconnSpoolMsgDelete(XconnSpool spool, X_UINT4 seq_num);
/* Reads a spooled message by sequence number or by entry index (1..count-1), and the
   time it was spooled unless time is NULL. A file spool's message is new (the caller
   destroys it); a memory spool's is its own clone (not to be destroyed). FALSE with
   X_ERR_NULL_POINTER, X_ERR_VALUE_INVALID (number 0, index out of range),
   X_ERR_NOT_FOUND, X_ERR_MSG_INVALID for a hole, X_ERR_FILE_CORRUPT for a packet that
   does not match its entry, X_ERR_C, X_ERR_NO_MEMORY. */
X_API X_BOOL XconnSpoolMsgRead(XconnSpool spool, X_UINT4 seq_num, Xmsg *msg, X_REAL8 *time);
X_API X_BOOL XconnSpoolMsgReadByPos(XconnSpool spool, X_INT4 index, Xmsg *msg, X_REAL8 *time);
/* Every spooled message in sending order (oldest number first, across a wrap) in an
   array the caller frees with XutFree; the messages are owned as for a read. FALSE with
   the read's errors; nothing is left allocated then. */
X_API X_BOOL XconnSpoolMsgReadSort(XconnSpool spool, Xmsg **msgs, X_INT4 *count);
/* The number of spooled messages (holes not counted), and the maximum size in bytes (0
   none; a negative size is X_ERR_VALUE_TOO_SMALL); FALSE with X_ERR_NULL_POINTER. */
X_API X_BOOL XconnSpoolGetNumMsgs(XconnSpool spool, X_INT4 *count);
X_API X_BOOL XconnSpoolSetMaxSize(XconnSpool spool, X_INT4 bytes);
X_API X_BOOL XconnSpoolGetMaxSize(XconnSpool spool, X_INT4 *bytes);
/* The spool's name (the spool's own text); FALSE with X_ERR_NULL_POINTER. */
X_API X_BOOL XconnSpoolGetName(XconnSpool spool, X_CONST_STR *name);
/* TRUE when both files of a spool name exist in the GMD directory (nothing is made).
   FALSE with X_ERR_NULL_POINTER, X_ERR_TYPE_MISMATCH for "memory", X_ERR_NOT_FOUND, the
   GMD directory's errors. */
X_API X_BOOL XconnSpoolFileLookup(Xconn conn, X_CONST_STR name);
/* Deletes the ".map", then the ".msg" file of a spool name; "memory" and files that do
   not exist are no failure. FALSE with X_ERR_NULL_POINTER, X_ERR_C, the GMD directory's
   errors. */
X_API X_BOOL XconnSpoolFileDelete(Xconn conn, X_CONST_STR name);
/* Prints the spool and every spooled message through a printf-like function; FALSE with
   X_ERR_NULL_POINTER. */
X_API X_BOOL XconnSpoolPrint(XconnSpool spool, XmsgPrintFunc print);

/* A sequence table of the connection with an expiry in seconds: "memory" (any case) in
   memory, any other name in its ".hsn" file, reloaded when it exists. NULL with
   X_ERR_NULL_POINTER, X_ERR_FILE_CORRUPT for a file with a cut record, the GMD
   directory's errors, X_ERR_C, X_ERR_NO_MEMORY. Destroy frees it (nothing is written);
   FALSE with X_ERR_NULL_POINTER. */
X_API XconnHsn XconnHsnCreate(Xconn conn, X_CONST_STR name, X_REAL8 expiry);
X_API X_BOOL XconnHsnDestroy(XconnHsn hsn);
/* The entry of an acknowledgement record's stream key, made (and appended to the file)
   when it is new; the table owns it. FALSE with X_ERR_NULL_POINTER, X_ERR_C (the file is
   cut back), X_ERR_NO_MEMORY. */
X_API X_BOOL XconnHsnGetEntry(XconnHsn hsn, struct XconnAck *ack, XconnHsnEntry *entry);
/* Whether the record's number was already accepted (1) or not (0); refreshes the entry's
   modification time. FALSE with X_ERR_NULL_POINTER. */
X_API X_BOOL XconnHsnEntryCheckDupMsg(XconnHsnEntry entry, struct XconnAck *ack, X_INT4 *duplicate);
/* Records the record's number as accepted (never backwards for a resent or ordered one)
   and rewrites it in the file. FALSE with X_ERR_NULL_POINTER, X_ERR_C. */
X_API X_BOOL XconnHsnEntryUpdateHsn(XconnHsnEntry entry, struct XconnAck *ack);
/* Sets the entry's modification time to now. FALSE with X_ERR_NULL_POINTER. */
X_API X_BOOL XconnHsnEntryUpdateLmt(XconnHsnEntry entry, struct XconnAck *ack);
/* Drops the entries idle for longer than the table's expiry (the file keeps them). FALSE
   with X_ERR_NULL_POINTER. */
X_API X_BOOL XconnHsnCheckExpired(XconnHsn hsn);
/* Deletes the ".hsn" file of a name; "memory" and a file that does not exist are no
   failure. FALSE with X_ERR_NULL_POINTER, X_ERR_C, the GMD directory's errors. */
X_API X_BOOL XconnHsnFileDelete(Xconn conn, X_CONST_STR name);
/* Prints the table through a printf-like function, and gives its name (the table's own
   text); FALSE with X_ERR_NULL_POINTER. */
X_API X_BOOL XconnHsnPrint(XconnHsn hsn, XmsgPrintFunc print);
X_API X_BOOL XconnHsnGetName(XconnHsn hsn, X_CONST_STR *name);

/* Opens the connection's spool and sequence table under the GMD base name, or in memory
   when option "ipc_gmd_type" is "memory" or the files cannot be opened (the failure is
   reported, and memory is used); FALSE with X_ERR_NULL_POINTER, X_ERR_ALREADY_EXISTS when
   the spool is open, X_ERR_NO_MEMORY. */
X_API X_BOOL XconnGmdFileCreate(Xconn conn);
/* Sends a spooled message again, marked as a resend (not spooled again), with its resend
   mode put back afterwards; the send's result, or FALSE with X_ERR_NULL_POINTER,
   X_ERR_MSG_INVALID, X_ERR_VALUE_INVALID for a message without a number or no spool. */
X_API X_BOOL XconnGmdMsgResend(Xconn conn, Xmsg msg);
/* Resends every spooled message, oldest number first, opening the GMD files when they
   exist and are not open; TRUE also when there is nothing to resend, FALSE with
   X_ERR_NULL_POINTER or the error of opening or reading the spool. */
X_API X_BOOL XconnGmdResend(Xconn conn);
/* Deletes a message from the connection's spool by its sequence number, under the write
   lock; FALSE with X_ERR_NULL_POINTER, X_ERR_MSG_INVALID, X_ERR_VALUE_INVALID without a
   spool, or the spool's error. */
X_API X_BOOL XconnGmdMsgDelete(Xconn conn, Xmsg msg);
/* Fails one spooled message locally: processes a "gmd_failure" message holding it, the
   name, the error number and its spool time through the process callbacks; FALSE with
   X_ERR_NULL_POINTER, X_ERR_VALUE_INVALID (number 0, error 0, no spool), the spool's
   read errors. */
X_API X_BOOL XconnGmdFailure(Xconn conn, X_UINT4 seq_num, X_CONST_STR name, X_INT4 err_num);
/* Fails with X_ERR_GMD_SENDER_TIMEOUT every spooled message whose delivery timeout has
   passed by now (seconds since 1970; the wall time in thread mode), once each, also when a
   callback reads on the connection; TRUE, FALSE with X_ERR_NULL_POINTER or
   X_ERR_VALUE_TOO_SMALL for a negative or NaN now. */
X_API X_BOOL XconnGmdCheck(Xconn conn, X_REAL8 now);
/* Deletes the ".hsn" file, then the spool files, of the GMD base name; TRUE when both
   went, FALSE with X_ERR_NULL_POINTER, X_ERR_IN_USE while the spool or table is open, the
   deletions' errors. */
X_API X_BOOL XconnGmdFileDelete(Xconn conn);

/* The traffic log: every received (In) or sent (Out) message of a type, or of all types
   for a NULL type, is appended as a text block to the file open in the open-files
   registry under the name (one leading "@" ignored), with handshake credentials blanked.
   The name pointer is the callback's argument: it must stay valid and unchanged until
   Stop, which must be given the same pointer. Start: FALSE with X_ERR_NULL_POINTER or
   the registration's error. Stop: FALSE with X_ERR_NULL_POINTER, X_ERR_NOT_FOUND. */
X_API X_BOOL XconnLogInStart(Xconn conn, X_CONST_STR file_name, XmsgMt mt);
X_API X_BOOL XconnLogOutStart(Xconn conn, X_CONST_STR file_name, XmsgMt mt);
X_API X_BOOL XconnLogInStop(Xconn conn, X_CONST_STR file_name, XmsgMt mt);
X_API X_BOOL XconnLogOutStop(Xconn conn, X_CONST_STR file_name, XmsgMt mt);
/* Creates the traffic log's mutex (the connection layer's thread switch calls it); TRUE,
   FALSE with X_ERR_NO_MEMORY. */
X_API X_BOOL XconnLogInitThreads(void);

X_END_DECLS

#endif
