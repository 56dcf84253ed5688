/* Message layer: header-extension properties.

   A message keeps typed, keyed properties in its header-extension buffer; they travel in
   the packet's header extension behind the entries of the header items. Keys are compared
   by their lowest byte. Values handed out point into the buffer and stay valid until the
   properties change. The calls do not refuse a read-only message. Reading a str_array
   property writes its slots, so even reads need the message to themselves. */
#ifndef PLEXCORE_MSG_PROPEXT_H
#define PLEXCORE_MSG_PROPEXT_H

#include <plexcore/msg/field.h>
#include <plexcore/msg/hdrstr.h>
#include <plexcore/msg/msg.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Sets a property, replacing one of the same key, which moves to the end. value points at
   the value (char, int2, int4, real4, int8, real8, guid), the text (str), the elements
   (arrays, binary: count elements or bytes) or an array of texts (str_array). Error 3
   (message, value, or a NULL text of a str_array), 507, 4 for a negative count, 509 for a
   type other than 1 to 14 and 64 (catalog message 149), 5 for an entry above 32767 units
   of 8 bytes, 30. A failure leaves the message as it was. */
X_API X_BOOL XmsgPropExtSet(Xmsg msg, X_INT4 key, X_INT4 type, const void *value, X_INT4 count);
/* Stores a property into the 8-byte area value: the value itself for the scalars (the
   rest of the area left as it was), else a pointer into the buffer (text, guid bytes,
   first element, binary data, or the str_array's slots, filled with its texts'
   addresses), the count for arrays, str_array and binary (then count may not be NULL:
   3), and the type code through type unless it is NULL. Error 3, 507, 8 for no such
   key. */
X_API X_BOOL XmsgPropExtGet(Xmsg msg, X_INT4 key, X_INT4 *type, void *value, X_INT4 *count);
/* Fills a field record with a binary property's 8-byte block (its character format and
   length in this process's byte order) and a new copy of the data, which the caller
   frees with XutFree. Error 3, 507, 8 for no such key, 7 for a property that is not
   binary, 30. */
X_API X_BOOL XmsgPropExtGetBinary(Xmsg msg, X_INT4 key, XmsgField field);
/* Removes a property; later ones move down. Error 3, 507, 8 for no such key. */
X_API X_BOOL XmsgPropExtDelete(Xmsg msg, X_INT4 key);

/* Appends the message's header extension at the buffer's used length: its header items as
   reserved entries (numbered through tables, or plain), then its properties. version is
   the peer's protocol version (its low 16 bits count). Error 3, 507, 5 for an item whose
   entry would exceed 32767 units of 8 bytes, 30; a failure leaves the buffer's used
   length and the tables as they were. */
X_API X_BOOL XmsgPropExtSetStd(Xmsg msg, XutBuf buffer, XmsgHeaderStrTables *tables,
                               X_INT4 version);
/* Reads length bytes of extension entries at the buffer's read position into the
   message's header items (copies) and properties, and moves the read position past them;
   the buffer's bytes are not written. own 1 reads a packet written here with the same
   tables. Error 3, 507, 7 for another own flag, 505 for an extension that breaks the
   layout (the message, the tables and the read position are then as they were), 30 (a
   name refused its memory while the names are bound, the last step, fails the call with
   the header items already taken in; the read position stays). */
X_API X_BOOL XmsgPropExtGetStd(Xmsg msg, XutBuf buffer, X_INT4 length, XmsgHeaderStrTables *tables,
                               X_INT4 version, X_INT4 own);

/* A new property list from a message's str fields read two at a time (name, value) from
   the first, to the first field that is not a str or the end (a name without a value is
   dropped); the cursor moves. The caller destroys the list. Error 3, 507, 30. */
X_API XutProperties XmsgPropertiesCreateMsg(Xmsg msg);
/* A new message of type properties with a name and a value str field per property, in
   the list's order. Error 3 for a NULL list, or an append's error. The caller destroys
   the message. */
X_API Xmsg XmsgPropertiesMsgCreate(XutProperties list);

X_END_DECLS

#endif
