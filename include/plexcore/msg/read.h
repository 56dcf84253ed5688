/* Message layer: reading fields in order.

   Fields are read through the message's cursor: the queries look at the field under it,
   each reader hands out that field's value and moves the cursor to the next field.
   Values travel in their writer's formats; a reader converts its value to this process's
   byte order and real format, and text to the message's character format, in place and
   once, and records the new formats in the descriptor, so a second read converts nothing.

   Values handed out point into the message (or into the caller's memory for a field
   appended by reference) and stay valid while the message lives and the field is neither
   deleted nor re-pointed, appends that grow the message included; the caller frees none
   of them. An array received from another writer lies where the writer put it and may be
   unaligned for its element type: copy it out (memcpy) where alignment matters. Readers
   change the message (the cursor, conversions, the values they build), so they need the
   same exclusive use as writers. */
#ifndef PLEXCORE_MSG_READ_H
#define PLEXCORE_MSG_READ_H

#include <plexcore/msg/field.h>
#include <plexcore/msg/msg.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Every call fails with 3 for a NULL message or out pointer, 507 for an invalid message,
   and the error of an uncompression. None refuses a read-only message. */

/* Queries of the field area: the used bytes, the address and the capacity of the
   descriptor buffer. */
X_API X_BOOL XmsgGetDataSize(Xmsg msg, X_INT4 *size);
X_API X_BOOL XmsgGetDataPtr(Xmsg msg, X_PTR *data);
X_API X_BOOL XmsgGetDataMax(Xmsg msg, X_INT4 *capacity);

/* Queries of the current field (the cursor stays), 508 past the last field: its index
   (set to 0 first), whether its value is known (1) or unknown (0), its type code
   (XmsgNextType is the same call), its size word, its integer format (0 little-endian, 1
   big-endian), real format (0 to 3) and character format as the descriptor records them. */
X_API X_BOOL XmsgGetCurrent(Xmsg msg, X_INT4 *index);
X_API X_BOOL XmsgGetCurrentFieldKnown(Xmsg msg, X_INT4 *known);
X_API X_BOOL XmsgGetCurrentFieldType(Xmsg msg, X_INT4 *type);
X_API X_BOOL XmsgNextType(Xmsg msg, X_INT4 *type);
X_API X_BOOL XmsgGetCurrentFieldSize(Xmsg msg, X_INT4 *size);
X_API X_BOOL XmsgGetCurrentFieldIntFormat(Xmsg msg, X_INT4 *format);
X_API X_BOOL XmsgGetCurrentFieldRealFormat(Xmsg msg, X_INT4 *format);
X_API X_BOOL XmsgGetCurrentFieldCharFormat(Xmsg msg, X_UINT2 *format);
/* Moves past a field whose value is unknown; error 20 for a known one, 508 past the end. */
X_API X_BOOL XmsgNextUnknown(Xmsg msg);

/* Typed readers: error 508 past the last field, 12 for an unknown value, 510 for a field
   of another type, 505 for a value that does not lie inside the message's buffers (a
   corrupt descriptor from a peer), 7 when a real value's format and byte order do not go
   together. A failure leaves the cursor, except a failed character conversion of a string
   or string array: the cursor has then moved on and the value handed out is the text as
   it came. Scalars are copied out; arrays, strings, binary data, nested messages and XML
   values are the message's own. */
X_API X_BOOL XmsgNextByte(Xmsg msg, X_UCHAR *value);
X_API X_BOOL XmsgNextInt2(Xmsg msg, X_INT2 *value);
X_API X_BOOL XmsgNextInt4(Xmsg msg, X_INT4 *value);
X_API X_BOOL XmsgNextInt8(Xmsg msg, X_INT8 *value);
X_API X_BOOL XmsgNextBool(Xmsg msg, X_INT4 *value);
X_API X_BOOL XmsgNextReal4(Xmsg msg, X_REAL4 *value);
X_API X_BOOL XmsgNextReal8(Xmsg msg, X_REAL8 *value);
X_API X_BOOL XmsgNextTimestamp(Xmsg msg, X_REAL8 *value);
/* The 16 bytes, byte-reversed as a whole from a writer of the other byte order. */
X_API X_BOOL XmsgNextReal16(Xmsg msg, X_REAL16 *value);
X_API X_BOOL XmsgNextGuid(Xmsg msg, XutGuid *value);
X_API X_BOOL XmsgNextInt2Array(Xmsg msg, X_INT2 **array, X_INT4 *count);
X_API X_BOOL XmsgNextInt4Array(Xmsg msg, X_INT4 **array, X_INT4 *count);
X_API X_BOOL XmsgNextInt8Array(Xmsg msg, X_INT8 **array, X_INT4 *count);
X_API X_BOOL XmsgNextBoolArray(Xmsg msg, X_INT4 **array, X_INT4 *count);
X_API X_BOOL XmsgNextReal4Array(Xmsg msg, X_REAL4 **array, X_INT4 *count);
X_API X_BOOL XmsgNextReal8Array(Xmsg msg, X_REAL8 **array, X_INT4 *count);
X_API X_BOOL XmsgNextTimestampArray(Xmsg msg, X_REAL8 **array, X_INT4 *count);
X_API X_BOOL XmsgNextReal16Array(Xmsg msg, X_REAL16 **array, X_INT4 *count);
X_API X_BOOL XmsgNextGuidArray(Xmsg msg, XutGuid **array, X_INT4 *count);
X_API X_BOOL XmsgNextBinary(Xmsg msg, X_PTR *data, X_INT4 *size);
/* Text is converted to the message's character format (XmsgSetCharFormat): in place
   through a direct table, else into a new text the message keeps. Error 8 for a char
   with no direct table to that format; the character layer's error when a text cannot
   be converted. */
X_API X_BOOL XmsgNextChar(Xmsg msg, char *value);
X_API X_BOOL XmsgNextStr(Xmsg msg, X_STR *value);
X_API X_BOOL XmsgNextUtf8(Xmsg msg, X_STR *value);
/* A string array held in the variable data has its slots filled with the strings'
   addresses on each read; an empty array gives count 0 and NULL. */
X_API X_BOOL XmsgNextStrArray(Xmsg msg, X_STR **array, X_INT4 *count);
X_API X_BOOL XmsgNextUtf8Array(Xmsg msg, X_STR **array, X_INT4 *count);
/* As the readers above, with format in place of the message's character format for this
   call; the message's format is restored whatever the result. */
X_API X_BOOL XmsgNextCharCharFormat(Xmsg msg, char *value, X_UINT2 format);
X_API X_BOOL XmsgNextStrCharFormat(Xmsg msg, X_STR *value, X_UINT2 format);
X_API X_BOOL XmsgNextStrArrayCharFormat(Xmsg msg, X_STR **array, X_INT4 *count, X_UINT2 format);
X_API X_BOOL XmsgNextUtf8CharFormat(Xmsg msg, X_STR *value, X_UINT2 format);
X_API X_BOOL XmsgNextUtf8ArrayCharFormat(Xmsg msg, X_STR **array, X_INT4 *count, X_UINT2 format);
/* A str field, then a real8 field; when the second read fails the cursor stays after the
   first. */
X_API X_BOOL XmsgNextStrReal8(Xmsg msg, X_STR *string, X_REAL8 *value);
/* Nested messages are read-only and freed with the outer message. A received nested
   packet becomes a message on first read, built over its bytes in the variable data;
   a msg_array field is converted and built whole or not at all (505 for a corrupt
   element, which leaves no element built; a later read fails the same way). */
X_API X_BOOL XmsgNextMsg(Xmsg msg, Xmsg *value);
X_API X_BOOL XmsgNextMsgArray(Xmsg msg, Xmsg **array, X_INT4 *count);
/* A text is turned on first read into an XML value the message owns. Error 30 when
   memory is refused. */
X_API X_BOOL XmsgNextXml(Xmsg msg, XutXml *value);

X_END_DECLS

#endif
