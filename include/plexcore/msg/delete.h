/* Message layer: deleting fields and re-pointing fields held by reference.

   A deletion removes a field's descriptor and moves the later fields down by one index
   (their names follow them); the value's bytes stay behind as a hole until the message is
   cloned, serialised or truncated. The updates give a field appended by reference new
   caller data, which must outlive the message as the first data had to. Field handles of
   moved descriptors are no longer valid. One thread at a time per message. */
#ifndef PLEXCORE_MSG_DELETE_H
#define PLEXCORE_MSG_DELETE_H

#include <plexcore/msg/field.h>
#include <plexcore/msg/msg.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Delete the field at the cursor, or the field of an index (which becomes the cursor
   first). The cursor then stays on the field that followed, moves back to the new last
   field when the last was deleted, or is past the end when none is left. Error 3, 507,
   28 read-only, 508 for a cursor past the end, 7 for an index outside 0 .. fields - 1, or
   the error of an uncompression. A success leaves the error number as it was. */
X_API X_BOOL XmsgDeleteCurrent(Xmsg msg);
X_API X_BOOL XmsgDeleteField(Xmsg msg, X_INT4 index);

/* Re-point a field appended by reference: new size word (from the count as the matching
   append computes it) and data pointer. Error 3 for a NULL handle or data, 4 for a
   negative count, 15 for a field of another type, 7 for a field not appended by
   reference, 5 for a size above 2^31 - 1; a failure leaves the field unchanged. The
   message is not consulted. */
X_API X_BOOL XmsgFieldUpdateStrPtr(XmsgField field, X_STR value);
X_API X_BOOL XmsgFieldUpdateUtf8Ptr(XmsgField field, X_STR value);
X_API X_BOOL XmsgFieldUpdateBinaryPtr(XmsgField field, X_PTR data, X_INT4 size);
X_API X_BOOL XmsgFieldUpdateInt2ArrayPtr(XmsgField field, X_INT2 *array, X_INT4 count);
X_API X_BOOL XmsgFieldUpdateInt4ArrayPtr(XmsgField field, X_INT4 *array, X_INT4 count);
X_API X_BOOL XmsgFieldUpdateInt8ArrayPtr(XmsgField field, X_INT8 *array, X_INT4 count);
X_API X_BOOL XmsgFieldUpdateReal4ArrayPtr(XmsgField field, X_REAL4 *array, X_INT4 count);
X_API X_BOOL XmsgFieldUpdateReal8ArrayPtr(XmsgField field, X_REAL8 *array, X_INT4 count);
X_API X_BOOL XmsgFieldUpdateReal16ArrayPtr(XmsgField field, X_REAL16 *array, X_INT4 count);
X_API X_BOOL XmsgFieldUpdateTimestampArrayPtr(XmsgField field, X_REAL8 *array, X_INT4 count);
X_API X_BOOL XmsgFieldUpdateBoolArrayPtr(XmsgField field, X_INT4 *array, X_INT4 count);
X_API X_BOOL XmsgFieldUpdateGuidArrayPtr(XmsgField field, XutGuid *array, X_INT4 count);
X_API X_BOOL XmsgFieldUpdateStrArrayPtr(XmsgField field, X_STR *array, X_INT4 count);
X_API X_BOOL XmsgFieldUpdateUtf8ArrayPtr(XmsgField field, X_STR *array, X_INT4 count);
X_API X_BOOL XmsgFieldUpdateMsgArrayPtr(XmsgField field, Xmsg *array, X_INT4 count);
X_API X_BOOL XmsgFieldUpdateMsgPtr(XmsgField field, Xmsg value);
X_API X_BOOL XmsgFieldUpdateXmlPtr(XmsgField field, XutXml value);

X_END_DECLS

#endif
