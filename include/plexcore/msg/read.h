/* Message layer: reading fields in order.

   Fields are read through the message's cursor: the queries look at the field under it,
   each reader hands out that field's value and moves the cursor to the next field. Values
   handed out point into the message (or into the caller's memory for a field appended by
   reference) and stay valid while the message lives and the field is neither deleted nor
   re-pointed; the caller frees none of them. Readers change the message (the cursor, the
   values they build), so they need the same exclusive use as writers. */
#ifndef PLEXCORE_MSG_READ_H
#define PLEXCORE_MSG_READ_H

#include <plexcore/msg/field.h>
#include <plexcore/msg/msg.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Every call fails with 3 for a NULL message or out pointer, 507 for an invalid message,
   the error of an uncompression, and 508 when the cursor is past the last field. None
   refuses a read-only message. */

/* Queries (the cursor stays): the current index (set to 0 first), whether the current
   value is known (1) or unknown (0), the current type code (XmsgNextType is the same
   call). */
X_API X_BOOL XmsgGetCurrent(Xmsg msg, X_INT4 *index);
X_API X_BOOL XmsgGetCurrentFieldKnown(Xmsg msg, X_INT4 *known);
X_API X_BOOL XmsgGetCurrentFieldType(Xmsg msg, X_INT4 *type);
X_API X_BOOL XmsgNextType(Xmsg msg, X_INT4 *type);
/* Moves past a field whose value is unknown; error 20 for a known one. */
X_API X_BOOL XmsgNextUnknown(Xmsg msg);

/* Typed readers: error 12 for an unknown value, 510 for a field of another type, 505 for
   a corrupt value, 31 for a value recorded in other formats than this process reads in
   (byte order, real format, or a character format other than the message's), which the
   readers do not convert yet, and for a nested packet held in the variable data. A
   failure leaves the cursor. Scalars are copied out; arrays, strings, binary data,
   nested messages and XML values are the message's own. */
X_API X_BOOL XmsgNextChar(Xmsg msg, char *value);
X_API X_BOOL XmsgNextByte(Xmsg msg, X_UCHAR *value);
X_API X_BOOL XmsgNextInt2(Xmsg msg, X_INT2 *value);
X_API X_BOOL XmsgNextInt4(Xmsg msg, X_INT4 *value);
X_API X_BOOL XmsgNextInt8(Xmsg msg, X_INT8 *value);
X_API X_BOOL XmsgNextBool(Xmsg msg, X_INT4 *value);
X_API X_BOOL XmsgNextReal4(Xmsg msg, X_REAL4 *value);
X_API X_BOOL XmsgNextReal8(Xmsg msg, X_REAL8 *value);
X_API X_BOOL XmsgNextTimestamp(Xmsg msg, X_REAL8 *value);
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
X_API X_BOOL XmsgNextStr(Xmsg msg, X_STR *value);
X_API X_BOOL XmsgNextUtf8(Xmsg msg, X_STR *value);
/* A string array held in the variable data has its slots filled with the strings'
   addresses on each read; an empty array gives count 0 and NULL. */
X_API X_BOOL XmsgNextStrArray(Xmsg msg, X_STR **array, X_INT4 *count);
X_API X_BOOL XmsgNextUtf8Array(Xmsg msg, X_STR **array, X_INT4 *count);
/* Nested messages are read-only and freed with the outer message. */
X_API X_BOOL XmsgNextMsg(Xmsg msg, Xmsg *value);
X_API X_BOOL XmsgNextMsgArray(Xmsg msg, Xmsg **array, X_INT4 *count);
/* A text is parsed on first read into an XML value the message owns (holding a copy).
   Error 30 when memory is refused. */
X_API X_BOOL XmsgNextXml(Xmsg msg, XutXml *value);

X_END_DECLS

#endif
