/* Message layer: message packets.

   A packet is the one serialised form of a message: a 40-byte header, the header
   extension and the body (field descriptors and variable data, or a compressed form),
   padded to a multiple of 8, all in the formats of the process that wrote it. Packets are
   appended to and read from growable buffers (XutBuf) at offsets that are multiples of 8;
   a receiver converts a packet in place with XmsgBufPacketSwap before it builds a message
   from it. Every length, count and offset of a received packet is checked against the
   packet's bounds before anything is converted, allocated or copied.

   Threads: the calls keep no state of their own and take no lock (the encryption tests
   take the key table's); a buffer and a message are used by one thread at a time. */
#ifndef PLEXCORE_MSG_PACKET_H
#define PLEXCORE_MSG_PACKET_H

#include <plexcore/msg/hdrstr.h>
#include <plexcore/msg/msg.h>
#include <plexcore/msg/mtkey.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Appends one packet for the message at the buffer's used length and moves the used
   length past it; header strings are numbered through tables (NULL: none) for a peer of
   protocol version version. The packet's address and length go to packet and length when
   they are not NULL. Error 3 (buffer, message, a nested message or by-reference data),
   507 (an invalid message, nested ones included), 5 (a packet above 2^31 - 8 bytes,
   nesting deeper than 64 messages), 7 (a static buffer too small), 505, 30. A failure
   leaves the buffer's used length and the tables as they were. Failed compression is no
   failure: catalog message 220 tells, and the packet goes out plain. */
X_API X_BOOL XmsgBufMsgSerializeEx(XutBuf buffer, Xmsg msg, XmsgHeaderStrTables *tables,
                                   X_INT4 version, X_PTR *packet, X_INT4 *length);
/* XmsgBufMsgSerializeEx without tables, for version 0 and without out arguments. */
X_API X_BOOL XmsgBufMsgSerialize(XutBuf buffer, Xmsg msg);

/* A new message from the packet at the buffer's read position rounded up to a multiple
   of 8, in this process's formats; the read position moves past it. refer 0 copies the
   packet's bytes, 1 refers into the buffer, which must then outlive the message unchanged
   (the message is read-only unless its body is compressed). tables (NULL: none) decode
   numbered header strings; own 1 reads a packet this process wrote with the same tables.
   Error 3, 7 (a flag other than 0 or 1), 4 (a packet longer than the bytes left), 505 (a
   corrupt packet), 30. A failure leaves the read position where it was. The caller
   destroys the message. */
X_API Xmsg XmsgBufMsgDeserializeEx(XutBuf buffer, X_INT4 refer, XmsgHeaderStrTables *tables,
                                   X_INT4 version, X_INT4 own);
/* Converts the packet at the read position from the formats it announces into this
   process's, then reads it as XmsgBufMsgDeserializeEx in copy mode without tables. */
X_API Xmsg XmsgBufMsgDeserialize(XutBuf buffer);
/* Stores XmsgBufMsgDeserializeEx's message (NULL on failure) through msg and returns
   whether one was made. Error 3 for a NULL msg, else as XmsgBufMsgDeserializeEx. */
X_API X_BOOL XmsgBufPacketToMsg(XutBuf buffer, Xmsg *msg, X_INT4 refer, XmsgHeaderStrTables *tables,
                                X_INT4 version, X_INT4 own);

/* Converts the packet at the read position (rounded up to a multiple of 8) in place from
   the source integer, real and character formats to the target ones: its header, every
   header-extension entry and the field descriptors (values keep their formats). A source
   integer format of -1 takes the three source formats from the packet. The read position
   stays. Error 3 (buffer or its data), 505 (no byte-order probe on detection, a corrupt
   packet, an entry type no entry may carry: catalog message 146), 522 (a header version
   below 72 on detection). A refused packet is left as it came. */
X_API X_BOOL XmsgBufPacketSwap(XutBuf buffer, X_INT4 src_int_format, X_INT4 src_real_format,
                               X_INT4 src_char_format, X_INT4 dst_int_format,
                               X_INT4 dst_real_format, X_INT4 dst_char_format);

/* Exchanges the header-extension buffers of two messages (each keeps its static flag).
   Error 3, 507. */
X_API X_BOOL XmsgSwapHeaderExt(Xmsg msg_a, Xmsg msg_b);

/* Whether the message's type has a key in the per-type key table; the type's record goes
   to info. FALSE at once while the table does not exist; error 3 (info), 3 or 507
   (message), 8002 when the type has no key. */
X_API X_BOOL XmsgCheckIfEncryptionRequired(Xmsg msg, XmsgMtEncryptInfo *info);
/* Whether the message is an encrypted one (type -900) whose carried type, the int4 of
   field 0, has a key; the record goes to info. Error 3, 507, 8001 for another type, the
   reader's error when field 0 is missing or no int4, 8002 for a type without a key. */
X_API X_BOOL XmsgCheckIfDecryptionRequired(Xmsg msg, XmsgMtEncryptInfo *info);
/* Retired: each raises a fatal error and, when the fatal path returns, gives back the
   message unchanged. */
X_API Xmsg XmsgEncrypt(Xmsg msg);
X_API Xmsg XmsgDecrypt(Xmsg msg);

X_END_DECLS

#endif
