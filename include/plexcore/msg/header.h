/* Message layer: header items of a message.

   The header items are a message's type, delivery settings, addressing (sender,
   destination, server and client lists, scopes), identifiers and time stamps. Setters copy
   texts; the list setters take a copy flag: 1 stores copies, 0 hands the caller's strings
   (and, for the arrays, the array itself) to the message, which frees them later with the
   library's allocator, so they must come from XutMalloc and its kin. Getters hand out the
   message's own values, which the caller must not free. Every call fails with 3 for a NULL
   message and 507 for an invalid one; setters marked writable fail with 28 on a read-only
   message. One thread at a time per message; message ids are unique across threads. */
#ifndef PLEXCORE_MSG_HEADER_H
#define PLEXCORE_MSG_HEADER_H

#include <plexcore/msg/msg.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/ptrary.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Each replaces the list, freeing the old one (a list passed back from the message's own
   getter stays valid for the call). Writable; error 3 for a NULL array with a positive
   count (the message then has no list), 4 for a negative count, 7 for a copy flag other
   than 0 or 1, 30 when memory is refused. A NULL entry stays NULL. */
X_API X_BOOL XmsgSetScopeList(Xmsg msg, X_STR *list, X_INT4 count, X_INT4 copy);
/* As XmsgSetScopeList, but a NULL array leaves no list and succeeds. */
X_API X_BOOL XmsgSetDestClientList(Xmsg msg, X_STR *list, X_INT4 count, X_INT4 copy);
X_API X_BOOL XmsgSetGroupDestIdList(Xmsg msg, X_INT4 *list, X_INT4 count, X_INT4 copy);
/* A one-entry scope list of a copy of scope. Writable; error 3 for a NULL scope. */
X_API X_BOOL XmsgSetScope(Xmsg msg, X_CONST_STR scope);
/* A one-entry destination server list: a copy (copy 1) or the caller's string (copy 0).
   Writable; error 3 for a NULL name, 7 for another copy flag, 30. */
X_API X_BOOL XmsgSetDestServer(Xmsg msg, X_STR name, X_INT4 copy);
/* The destination server list from the entries of names, in order, in an array of the
   message's own; an empty array leaves no list. Writable; error 3, 7 for another copy
   flag, 30. */
X_API X_BOOL XmsgSetDestServerList(Xmsg msg, XutPtrAry names, X_INT4 copy);

/* Writable setters. SetType: error 3 for a NULL type. SetNumFields cuts the message to
   its first count fields, freeing what the removed fields own and their names: error 4
   below 0, 5 above the number of fields, or the error of an uncompression. The modes:
   compression and resend 0 or 1, delivery 0 to 4 (1 and 2 on gmd_ack and gmd_nack: 14),
   load balancing 0 to 3; error 7 for another value. */
X_API X_BOOL XmsgSetType(Xmsg msg, XmsgMt mt);
X_API X_BOOL XmsgSetNumFields(Xmsg msg, X_INT4 count);
X_API X_BOOL XmsgSetSeqNum(Xmsg msg, X_UINT4 num);
X_API X_BOOL XmsgSetSrvSeqNum(Xmsg msg, X_UINT4 num);
X_API X_BOOL XmsgSetPriority(Xmsg msg, X_INT2 priority);
X_API X_BOOL XmsgSetCompression(Xmsg msg, X_INT4 flag);
X_API X_BOOL XmsgSetDeliveryMode(Xmsg msg, X_INT4 mode);
X_API X_BOOL XmsgSetResendMode(Xmsg msg, X_INT4 mode);
X_API X_BOOL XmsgSetLbMode(Xmsg msg, X_INT4 mode);
X_API X_BOOL XmsgSetUserProp(Xmsg msg, X_INT4 value);
X_API X_BOOL XmsgSetGroupSenderId(Xmsg msg, X_INT4 id);
/* Writable text items, stored as copies; an empty text clears the item. The sender and
   the correlation id refuse NULL with 3 (the correlation id after the magic word, before
   the writable check); the sender server and the app take NULL to clear. 30. */
X_API X_BOOL XmsgSetSender(Xmsg msg, X_CONST_STR sender);
X_API X_BOOL XmsgSetSenderServer(Xmsg msg, X_CONST_STR server);
X_API X_BOOL XmsgSetApp(Xmsg msg, X_CONST_STR app);
X_API X_BOOL XmsgSetCorrelationId(Xmsg msg, X_CONST_STR id);
/* Subjects: error 7 for a subject XsubjectValid refuses (NULL and "" too), for the
   destination before the message is checked; writable. */
X_API X_BOOL XmsgSetDest(Xmsg msg, X_CONST_STR dest);
X_API X_BOOL XmsgSetReplyTo(Xmsg msg, X_CONST_STR subject);
/* Seconds; a value that is not >= 0.0 (NaN included) fails with 4, for the delivery
   timeout before the message is checked; writable. */
X_API X_BOOL XmsgSetDeliveryTimeout(Xmsg msg, X_REAL8 seconds);
X_API X_BOOL XmsgSetExpiration(Xmsg msg, X_REAL8 seconds);
X_API X_BOOL XmsgSetSenderTimestamp(Xmsg msg, X_REAL8 seconds);
X_API X_BOOL XmsgSetArrivalTimestamp(Xmsg msg, X_REAL8 seconds);
/* Flags 0 or 1, else 7 (tested before the message); writable. Header string encoding 1
   asks that header strings travel numbered. */
X_API X_BOOL XmsgSetHeaderStrEncode(Xmsg msg, X_INT4 flag);
X_API X_BOOL XmsgSetLocalDelivery(Xmsg msg, X_INT4 flag);
/* Allowed on a read-only message too: the read-only flag (any byte) and the character
   format in which new fields are recorded and text fields read. */
X_API X_BOOL XmsgSetReadOnly(Xmsg msg, X_UCHAR flag);
X_API X_BOOL XmsgSetCharFormat(Xmsg msg, X_UINT2 format);
/* Gives the message a new id, unique in the process: 16 hexadecimal digits of the
   process's message counter, "@", then the process's GUID text. Writable; 30. */
X_API X_BOOL XmsgGenerateMessageId(Xmsg msg);

/* Getters: each stores the item through its out pointers (error 3 for a NULL one) and
   returns TRUE; texts and arrays stay the message's. GetType: error 8 when no message type
   has the message's type number. GetSender gives the reply-to subject instead while option
   "sender_get_reply" is TRUE and the message has one. GetDeliveryTimeout gives -666.0
   while never set, the time stamps 0.0. */
X_API X_BOOL XmsgGetType(Xmsg msg, XmsgMt *mt);
X_API X_BOOL XmsgGetTypeNum(Xmsg msg, X_INT4 *num);
X_API X_BOOL XmsgGetNumFields(Xmsg msg, X_INT4 *count);
X_API X_BOOL XmsgGetNumNamedFields(Xmsg msg, X_INT4 *count);
X_API X_BOOL XmsgGetSeqNum(Xmsg msg, X_UINT4 *num);
X_API X_BOOL XmsgGetSrvSeqNum(Xmsg msg, X_UINT4 *num);
X_API X_BOOL XmsgGetPriority(Xmsg msg, X_INT2 *priority);
X_API X_BOOL XmsgGetCompression(Xmsg msg, X_INT4 *flag);
X_API X_BOOL XmsgGetDeliveryMode(Xmsg msg, X_INT4 *mode);
X_API X_BOOL XmsgGetResendMode(Xmsg msg, X_INT4 *mode);
X_API X_BOOL XmsgGetUserProp(Xmsg msg, X_INT4 *value);
X_API X_BOOL XmsgGetSender(Xmsg msg, X_STR *sender);
X_API X_BOOL XmsgGetSenderServer(Xmsg msg, X_STR *server);
X_API X_BOOL XmsgGetDest(Xmsg msg, X_STR *dest);
X_API X_BOOL XmsgGetApp(Xmsg msg, X_STR *app);
X_API X_BOOL XmsgGetDeliveryTimeout(Xmsg msg, X_REAL8 *seconds);
X_API X_BOOL XmsgGetLbMode(Xmsg msg, X_INT4 *mode);
X_API X_BOOL XmsgGetReadOnly(Xmsg msg, X_UCHAR *flag);
X_API X_BOOL XmsgGetHeaderStrEncode(Xmsg msg, X_INT4 *flag);
X_API X_BOOL XmsgGetLocalDelivery(Xmsg msg, X_INT4 *flag);
X_API X_BOOL XmsgGetGroupSenderId(Xmsg msg, X_INT4 *id);
X_API X_BOOL XmsgGetIntFormat(Xmsg msg, X_INT4 *format);
X_API X_BOOL XmsgGetRealFormat(Xmsg msg, X_INT4 *format);
X_API X_BOOL XmsgGetCharFormat(Xmsg msg, X_UINT2 *format);
X_API X_BOOL XmsgGetMessageId(Xmsg msg, X_STR *id);
X_API X_BOOL XmsgGetCorrelationId(Xmsg msg, X_STR *id);
X_API X_BOOL XmsgGetReplyTo(Xmsg msg, X_STR *subject);
X_API X_BOOL XmsgGetExpiration(Xmsg msg, X_REAL8 *seconds);
X_API X_BOOL XmsgGetSenderTimestamp(Xmsg msg, X_REAL8 *seconds);
X_API X_BOOL XmsgGetArrivalTimestamp(Xmsg msg, X_REAL8 *seconds);
/* Appends each destination server name, in order, to the caller's array (the names stay
   the message's). Error 3 for a NULL array; the array's own errors. */
X_API X_BOOL XmsgGetDestServerList(Xmsg msg, XutPtrAry names);
/* The message's own array and its count. */
X_API X_BOOL XmsgGetDestClientList(Xmsg msg, X_STR **list, X_INT4 *count);
X_API X_BOOL XmsgGetScopeList(Xmsg msg, X_STR **list, X_INT4 *count);
X_API X_BOOL XmsgGetGroupDestIdList(Xmsg msg, X_INT4 **list, X_INT4 *count);

X_END_DECLS

#endif
