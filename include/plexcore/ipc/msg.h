/* Message facade: the calls of the XipcMsg face that do more than forward.

   Messages are the message layer's (plexcore/msg/msg.h) and live as it says: created with
   one reference, dropped by XipcMsgDestroy, freed with the last reference. A received
   guaranteed message carries its receive connection, on which destroying or acknowledging
   it sends the acknowledgement. The serialising calls here take a connection whose peer
   context (header-string tables and protocol version) the packet is written or read in,
   or NULL for none. Threads: one thread at a time uses a message; in thread-safe mode the
   reference-count calls give a message its count lock the first time they meet it, and
   the receive-connection calls change a connection's acknowledgement list under its lock.
   The calls that only forward are declared in plexcore/ipc/msgfacade.h. */
#ifndef PLEXCORE_IPC_MSG_H
#define PLEXCORE_IPC_MSG_H

#include <plexcore/conn/conn.h>
#include <plexcore/msg/msg.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Add a holder / store the number of holders, as XmsgIncrRefCount and XmsgGetRefCount; in
   thread-safe mode the message is first given its count lock. FALSE with error 3 for a
   NULL message, else the message layer's error (507, 28, 5; 3 for a NULL count). */
X_API X_BOOL XipcMsgIncrRefCount(Xmsg msg);
X_API X_BOOL XipcMsgGetRefCount(Xmsg msg, X_INT2 *count);
/* Drops one reference through the connection layer (XconnMsgDestroy): a received
   guaranteed message is acknowledged as options "ipc_gmd_auto_ack" and
   "ipc_gmd_auto_ack_policy" say. Error 3, 507, 28 for a read-only message. */
X_API X_BOOL XipcMsgDestroy(Xmsg msg);
/* Stores the connection a received guaranteed message came from, or NULL; TRUE. Error 3
   (message or out pointer), 507. */
X_API X_BOOL XipcMsgGetRecvConn(Xmsg msg, Xconn *conn);
/* Makes conn the message's receive connection (NULL: none), replacing the one it had;
   TRUE. Error 3, 507, 28 for a read-only message, 30; the old one stays on failure. The
   connection must outlive the message's reference or a later XipcMsgSetRecvConn. */
X_API X_BOOL XipcMsgSetRecvConn(Xmsg msg, Xconn conn);

/* Fill or read a message through pairs of field type and value ended by 0, as XmsgWrite
   and XmsgRead. */
X_API X_BOOL XipcMsgWrite(Xmsg msg, ...);
X_API X_BOOL XipcMsgRead(Xmsg msg, ...);

/* Appends the message's packet to the buffer in conn's peer context (NULL: none), as
   XmsgBufMsgSerializeEx; the packet's address and length go to packet and length when
   they are not NULL. */
X_API X_BOOL XipcBufMsgInsertRecursive(XutBuf buffer, Xmsg msg, Xconn conn, X_PTR *packet,
                                       X_INT4 *length);
/* Reads the next packet of the buffer into a new message stored in *msg, in conn's peer
   context (a packet that peer wrote), as XmsgBufMsgDeserializeEx with refer; error 3 for
   a NULL msg, else that call's. The caller destroys the message. */
X_API X_BOOL XipcBufMsgNextInternal(XutBuf buffer, Xmsg *msg, Xconn conn, X_INT4 refer);
/* XmsgBufPacketToMsg (buffer, msg, refer, conn's tables, conn's version, own). */
X_API X_BOOL XipcBufPacketToMsg(XutBuf buffer, Xmsg *msg, X_INT4 refer, Xconn conn, X_INT4 own);

/* Stores the byte length of the message's packet (without peer context). Error 3 for a
   NULL size, else the serialiser's (3, 507, 5, 30). */
X_API X_BOOL XipcMsgGetPacketSize(Xmsg msg, X_INT4 *size);
/* Writes the message's packet into the caller's memory of size bytes (XipcMsgGetPacketSize
   tells how many it takes). Error 3, 7 when it does not fit (the message is unchanged),
   else the serialiser's. */
X_API X_BOOL XipcMsgToPacket(Xmsg msg, X_PTR memory, X_INT4 size);
/* A new message in *msg from a packet in memory written in this machine's byte order; its
   first 32-bit word is its length. Error 3 (packet or msg), 4 or 505 for a packet the
   reader refuses. The caller destroys the message; the packet stays the caller's. */
X_API X_BOOL XipcPacketToMsg(X_PTR packet, Xmsg *msg);

X_END_DECLS

#endif
