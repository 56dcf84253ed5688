/* Message layer: fields addressed by name.

   A message's names table binds names (compared without regard to case) to field
   indices: a name names one field, a field has at most one name, and names follow their
   fields when earlier fields are deleted. Each family member wraps the append or reader of
   the same suffix: Add appends the field at the end and names it, Get makes the named field
   current and reads it (the cursor then stands after it), Update deletes the named field
   and appends the new value under the same name, so it becomes the last field. Values
   handed out are the message's own. One thread at a time per message. */
#ifndef PLEXCORE_MSG_NAMED_H
#define PLEXCORE_MSG_NAMED_H

#include <plexcore/msg/field.h>
#include <plexcore/msg/msg.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Every call fails with 3 for a NULL message or name and 507 for an invalid message.
   Add: 6 when the name is taken (nothing changes), else the append's result. Get: 8 for
   an unknown name, else the reader's result. Update: 28 read-only, the error of an
   uncompression, 3 for a NULL value, 4 for a negative count, 8 for an unknown name, 15
   when the named field has another type, and the append's own refusals (a NULL string of
   an array 3, a nested message that is invalid 507 or the message itself 7), all before
   the field is touched; a refused update leaves the message unchanged. */
X_API X_BOOL XmsgAddNamedChar(Xmsg msg, X_CONST_STR name, char value);
X_API X_BOOL XmsgGetNamedChar(Xmsg msg, X_CONST_STR name, char *value);
X_API X_BOOL XmsgUpdateNamedChar(Xmsg msg, X_CONST_STR name, char value);
X_API X_BOOL XmsgAddNamedByte(Xmsg msg, X_CONST_STR name, X_UCHAR value);
X_API X_BOOL XmsgGetNamedByte(Xmsg msg, X_CONST_STR name, X_UCHAR *value);
X_API X_BOOL XmsgUpdateNamedByte(Xmsg msg, X_CONST_STR name, X_UCHAR value);
X_API X_BOOL XmsgAddNamedInt2(Xmsg msg, X_CONST_STR name, X_INT2 value);
X_API X_BOOL XmsgGetNamedInt2(Xmsg msg, X_CONST_STR name, X_INT2 *value);
X_API X_BOOL XmsgUpdateNamedInt2(Xmsg msg, X_CONST_STR name, X_INT2 value);
X_API X_BOOL XmsgAddNamedInt4(Xmsg msg, X_CONST_STR name, X_INT4 value);
X_API X_BOOL XmsgGetNamedInt4(Xmsg msg, X_CONST_STR name, X_INT4 *value);
X_API X_BOOL XmsgUpdateNamedInt4(Xmsg msg, X_CONST_STR name, X_INT4 value);
X_API X_BOOL XmsgAddNamedInt8(Xmsg msg, X_CONST_STR name, X_INT8 value);
X_API X_BOOL XmsgGetNamedInt8(Xmsg msg, X_CONST_STR name, X_INT8 *value);
X_API X_BOOL XmsgUpdateNamedInt8(Xmsg msg, X_CONST_STR name, X_INT8 value);
X_API X_BOOL XmsgAddNamedReal4(Xmsg msg, X_CONST_STR name, X_REAL8 value);
X_API X_BOOL XmsgGetNamedReal4(Xmsg msg, X_CONST_STR name, X_REAL4 *value);
X_API X_BOOL XmsgUpdateNamedReal4(Xmsg msg, X_CONST_STR name, X_REAL8 value);
X_API X_BOOL XmsgAddNamedReal8(Xmsg msg, X_CONST_STR name, X_REAL8 value);
X_API X_BOOL XmsgGetNamedReal8(Xmsg msg, X_CONST_STR name, X_REAL8 *value);
X_API X_BOOL XmsgUpdateNamedReal8(Xmsg msg, X_CONST_STR name, X_REAL8 value);
X_API X_BOOL XmsgAddNamedReal16(Xmsg msg, X_CONST_STR name, X_REAL16 value);
X_API X_BOOL XmsgGetNamedReal16(Xmsg msg, X_CONST_STR name, X_REAL16 *value);
X_API X_BOOL XmsgUpdateNamedReal16(Xmsg msg, X_CONST_STR name, X_REAL16 value);
X_API X_BOOL XmsgAddNamedGuid(Xmsg msg, X_CONST_STR name, XutGuid value);
X_API X_BOOL XmsgGetNamedGuid(Xmsg msg, X_CONST_STR name, XutGuid *value);
X_API X_BOOL XmsgUpdateNamedGuid(Xmsg msg, X_CONST_STR name, XutGuid value);
X_API X_BOOL XmsgAddNamedBool(Xmsg msg, X_CONST_STR name, X_INT4 value);
X_API X_BOOL XmsgGetNamedBool(Xmsg msg, X_CONST_STR name, X_INT4 *value);
X_API X_BOOL XmsgUpdateNamedBool(Xmsg msg, X_CONST_STR name, X_INT4 value);
X_API X_BOOL XmsgAddNamedTimestamp(Xmsg msg, X_CONST_STR name, X_REAL8 value);
X_API X_BOOL XmsgGetNamedTimestamp(Xmsg msg, X_CONST_STR name, X_REAL8 *value);
X_API X_BOOL XmsgUpdateNamedTimestamp(Xmsg msg, X_CONST_STR name, X_REAL8 value);
X_API X_BOOL XmsgAddNamedStr(Xmsg msg, X_CONST_STR name, X_CONST_STR value);
X_API X_BOOL XmsgGetNamedStr(Xmsg msg, X_CONST_STR name, X_STR *value);
X_API X_BOOL XmsgUpdateNamedStr(Xmsg msg, X_CONST_STR name, X_CONST_STR value);
X_API X_BOOL XmsgAddNamedUtf8(Xmsg msg, X_CONST_STR name, X_CONST_STR value);
X_API X_BOOL XmsgGetNamedUtf8(Xmsg msg, X_CONST_STR name, X_STR *value);
X_API X_BOOL XmsgUpdateNamedUtf8(Xmsg msg, X_CONST_STR name, X_CONST_STR value);
X_API X_BOOL XmsgAddNamedMsg(Xmsg msg, X_CONST_STR name, Xmsg value);
X_API X_BOOL XmsgGetNamedMsg(Xmsg msg, X_CONST_STR name, Xmsg *value);
X_API X_BOOL XmsgUpdateNamedMsg(Xmsg msg, X_CONST_STR name, Xmsg value);
X_API X_BOOL XmsgAddNamedXml(Xmsg msg, X_CONST_STR name, XutXml value);
X_API X_BOOL XmsgGetNamedXml(Xmsg msg, X_CONST_STR name, XutXml *value);
X_API X_BOOL XmsgUpdateNamedXml(Xmsg msg, X_CONST_STR name, XutXml value);
X_API X_BOOL XmsgAddNamedBinary(Xmsg msg, X_CONST_STR name, const void *array, X_INT4 count);
X_API X_BOOL XmsgGetNamedBinary(Xmsg msg, X_CONST_STR name, X_PTR *array, X_INT4 *count);
X_API X_BOOL XmsgUpdateNamedBinary(Xmsg msg, X_CONST_STR name, const void *array, X_INT4 count);
X_API X_BOOL XmsgAddNamedInt2Array(Xmsg msg, X_CONST_STR name, const X_INT2 *array, X_INT4 count);
X_API X_BOOL XmsgGetNamedInt2Array(Xmsg msg, X_CONST_STR name, X_INT2 **array, X_INT4 *count);
X_API X_BOOL XmsgUpdateNamedInt2Array(Xmsg msg, X_CONST_STR name, const X_INT2 *array,
                                      X_INT4 count);
X_API X_BOOL XmsgAddNamedInt4Array(Xmsg msg, X_CONST_STR name, const X_INT4 *array, X_INT4 count);
X_API X_BOOL XmsgGetNamedInt4Array(Xmsg msg, X_CONST_STR name, X_INT4 **array, X_INT4 *count);
X_API X_BOOL XmsgUpdateNamedInt4Array(Xmsg msg, X_CONST_STR name, const X_INT4 *array,
                                      X_INT4 count);
X_API X_BOOL XmsgAddNamedInt8Array(Xmsg msg, X_CONST_STR name, const X_INT8 *array, X_INT4 count);
X_API X_BOOL XmsgGetNamedInt8Array(Xmsg msg, X_CONST_STR name, X_INT8 **array, X_INT4 *count);
X_API X_BOOL XmsgUpdateNamedInt8Array(Xmsg msg, X_CONST_STR name, const X_INT8 *array,
                                      X_INT4 count);
X_API X_BOOL XmsgAddNamedReal4Array(Xmsg msg, X_CONST_STR name, const X_REAL4 *array, X_INT4 count);
X_API X_BOOL XmsgGetNamedReal4Array(Xmsg msg, X_CONST_STR name, X_REAL4 **array, X_INT4 *count);
X_API X_BOOL XmsgUpdateNamedReal4Array(Xmsg msg, X_CONST_STR name, const X_REAL4 *array,
                                       X_INT4 count);
X_API X_BOOL XmsgAddNamedReal8Array(Xmsg msg, X_CONST_STR name, const X_REAL8 *array, X_INT4 count);
X_API X_BOOL XmsgGetNamedReal8Array(Xmsg msg, X_CONST_STR name, X_REAL8 **array, X_INT4 *count);
X_API X_BOOL XmsgUpdateNamedReal8Array(Xmsg msg, X_CONST_STR name, const X_REAL8 *array,
                                       X_INT4 count);
X_API X_BOOL XmsgAddNamedReal16Array(Xmsg msg, X_CONST_STR name, const X_REAL16 *array,
                                     X_INT4 count);
X_API X_BOOL XmsgGetNamedReal16Array(Xmsg msg, X_CONST_STR name, X_REAL16 **array, X_INT4 *count);
X_API X_BOOL XmsgUpdateNamedReal16Array(Xmsg msg, X_CONST_STR name, const X_REAL16 *array,
                                        X_INT4 count);
X_API X_BOOL XmsgAddNamedGuidArray(Xmsg msg, X_CONST_STR name, const XutGuid *array, X_INT4 count);
X_API X_BOOL XmsgGetNamedGuidArray(Xmsg msg, X_CONST_STR name, XutGuid **array, X_INT4 *count);
X_API X_BOOL XmsgUpdateNamedGuidArray(Xmsg msg, X_CONST_STR name, const XutGuid *array,
                                      X_INT4 count);
X_API X_BOOL XmsgAddNamedBoolArray(Xmsg msg, X_CONST_STR name, const X_INT4 *array, X_INT4 count);
X_API X_BOOL XmsgGetNamedBoolArray(Xmsg msg, X_CONST_STR name, X_INT4 **array, X_INT4 *count);
X_API X_BOOL XmsgUpdateNamedBoolArray(Xmsg msg, X_CONST_STR name, const X_INT4 *array,
                                      X_INT4 count);
X_API X_BOOL XmsgAddNamedTimestampArray(Xmsg msg, X_CONST_STR name, const X_REAL8 *array,
                                        X_INT4 count);
X_API X_BOOL XmsgGetNamedTimestampArray(Xmsg msg, X_CONST_STR name, X_REAL8 **array, X_INT4 *count);
X_API X_BOOL XmsgUpdateNamedTimestampArray(Xmsg msg, X_CONST_STR name, const X_REAL8 *array,
                                           X_INT4 count);
X_API X_BOOL XmsgAddNamedStrArray(Xmsg msg, X_CONST_STR name, X_CONST_STR const *array,
                                  X_INT4 count);
X_API X_BOOL XmsgGetNamedStrArray(Xmsg msg, X_CONST_STR name, X_STR **array, X_INT4 *count);
X_API X_BOOL XmsgUpdateNamedStrArray(Xmsg msg, X_CONST_STR name, X_CONST_STR const *array,
                                     X_INT4 count);
X_API X_BOOL XmsgAddNamedUtf8Array(Xmsg msg, X_CONST_STR name, X_CONST_STR const *array,
                                   X_INT4 count);
X_API X_BOOL XmsgGetNamedUtf8Array(Xmsg msg, X_CONST_STR name, X_STR **array, X_INT4 *count);
X_API X_BOOL XmsgUpdateNamedUtf8Array(Xmsg msg, X_CONST_STR name, X_CONST_STR const *array,
                                      X_INT4 count);
X_API X_BOOL XmsgAddNamedMsgArray(Xmsg msg, X_CONST_STR name, Xmsg const *array, X_INT4 count);
X_API X_BOOL XmsgGetNamedMsgArray(Xmsg msg, X_CONST_STR name, Xmsg **array, X_INT4 *count);
X_API X_BOOL XmsgUpdateNamedMsgArray(Xmsg msg, X_CONST_STR name, Xmsg const *array, X_INT4 count);
X_API X_BOOL XmsgAddNamedStrPtr(Xmsg msg, X_CONST_STR name, X_STR value, XmsgField *field);
X_API X_BOOL XmsgUpdateNamedStrPtr(Xmsg msg, X_CONST_STR name, X_STR value, XmsgField *field);
X_API X_BOOL XmsgAddNamedUtf8Ptr(Xmsg msg, X_CONST_STR name, X_STR value, XmsgField *field);
X_API X_BOOL XmsgUpdateNamedUtf8Ptr(Xmsg msg, X_CONST_STR name, X_STR value, XmsgField *field);
X_API X_BOOL XmsgAddNamedMsgPtr(Xmsg msg, X_CONST_STR name, Xmsg value, XmsgField *field);
X_API X_BOOL XmsgUpdateNamedMsgPtr(Xmsg msg, X_CONST_STR name, Xmsg value, XmsgField *field);
X_API X_BOOL XmsgAddNamedXmlPtr(Xmsg msg, X_CONST_STR name, XutXml value, XmsgField *field);
X_API X_BOOL XmsgUpdateNamedXmlPtr(Xmsg msg, X_CONST_STR name, XutXml value, XmsgField *field);
X_API X_BOOL XmsgAddNamedBinaryPtr(Xmsg msg, X_CONST_STR name, X_PTR array, X_INT4 count,
                                   XmsgField *field);
X_API X_BOOL XmsgUpdateNamedBinaryPtr(Xmsg msg, X_CONST_STR name, X_PTR array, X_INT4 count,
                                      XmsgField *field);
X_API X_BOOL XmsgAddNamedInt2ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT2 *array, X_INT4 count,
                                      XmsgField *field);
X_API X_BOOL XmsgUpdateNamedInt2ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT2 *array, X_INT4 count,
                                         XmsgField *field);
X_API X_BOOL XmsgAddNamedInt4ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT4 *array, X_INT4 count,
                                      XmsgField *field);
X_API X_BOOL XmsgUpdateNamedInt4ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT4 *array, X_INT4 count,
                                         XmsgField *field);
X_API X_BOOL XmsgAddNamedInt8ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT8 *array, X_INT4 count,
                                      XmsgField *field);
X_API X_BOOL XmsgUpdateNamedInt8ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT8 *array, X_INT4 count,
                                         XmsgField *field);
X_API X_BOOL XmsgAddNamedReal4ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL4 *array, X_INT4 count,
                                       XmsgField *field);
X_API X_BOOL XmsgUpdateNamedReal4ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL4 *array, X_INT4 count,
                                          XmsgField *field);
X_API X_BOOL XmsgAddNamedReal8ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL8 *array, X_INT4 count,
                                       XmsgField *field);
X_API X_BOOL XmsgUpdateNamedReal8ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL8 *array, X_INT4 count,
                                          XmsgField *field);
X_API X_BOOL XmsgAddNamedReal16ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL16 *array, X_INT4 count,
                                        XmsgField *field);
X_API X_BOOL XmsgUpdateNamedReal16ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL16 *array,
                                           X_INT4 count, XmsgField *field);
X_API X_BOOL XmsgAddNamedGuidArrayPtr(Xmsg msg, X_CONST_STR name, XutGuid *array, X_INT4 count,
                                      XmsgField *field);
X_API X_BOOL XmsgUpdateNamedGuidArrayPtr(Xmsg msg, X_CONST_STR name, XutGuid *array, X_INT4 count,
                                         XmsgField *field);
X_API X_BOOL XmsgAddNamedBoolArrayPtr(Xmsg msg, X_CONST_STR name, X_INT4 *array, X_INT4 count,
                                      XmsgField *field);
X_API X_BOOL XmsgUpdateNamedBoolArrayPtr(Xmsg msg, X_CONST_STR name, X_INT4 *array, X_INT4 count,
                                         XmsgField *field);
X_API X_BOOL XmsgAddNamedTimestampArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL8 *array, X_INT4 count,
                                           XmsgField *field);
X_API X_BOOL XmsgUpdateNamedTimestampArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL8 *array,
                                              X_INT4 count, XmsgField *field);
X_API X_BOOL XmsgAddNamedStrArrayPtr(Xmsg msg, X_CONST_STR name, X_STR *array, X_INT4 count,
                                     XmsgField *field);
X_API X_BOOL XmsgUpdateNamedStrArrayPtr(Xmsg msg, X_CONST_STR name, X_STR *array, X_INT4 count,
                                        XmsgField *field);
X_API X_BOOL XmsgAddNamedUtf8ArrayPtr(Xmsg msg, X_CONST_STR name, X_STR *array, X_INT4 count,
                                      XmsgField *field);
X_API X_BOOL XmsgUpdateNamedUtf8ArrayPtr(Xmsg msg, X_CONST_STR name, X_STR *array, X_INT4 count,
                                         XmsgField *field);
X_API X_BOOL XmsgAddNamedMsgArrayPtr(Xmsg msg, X_CONST_STR name, Xmsg *array, X_INT4 count,
                                     XmsgField *field);
X_API X_BOOL XmsgUpdateNamedMsgArrayPtr(Xmsg msg, X_CONST_STR name, Xmsg *array, X_INT4 count,
                                        XmsgField *field);

/* A field of the given type whose value is unknown; Get moves past it (20 for a known
   value). */
X_API X_BOOL XmsgAddNamedUnknown(Xmsg msg, X_CONST_STR name, X_INT4 code);
X_API X_BOOL XmsgGetNamedUnknown(Xmsg msg, X_CONST_STR name);
/* Make the named field current and store its type code, or whether its value is known (a
   NULL out pointer checked first: 3). Error 8 for an unknown name. */
X_API X_BOOL XmsgGetTypeNamed(Xmsg msg, X_CONST_STR name, X_INT4 *type);
X_API X_BOOL XmsgGetNamedFieldKnown(Xmsg msg, X_CONST_STR name, X_INT4 *known);
/* Stores 1 when the name is bound, else 0. Error 3 for a NULL out pointer. */
X_API X_BOOL XmsgExistsNamed(Xmsg msg, X_CONST_STR name, X_INT4 *exists);
/* The name of the current field (the table's own copy): 508 past the end, 8 when the
   field has none. */
X_API X_BOOL XmsgGetNameCurrent(Xmsg msg, X_STR *name);
/* Names the current field, replacing any name it had. Error 6 for a name already bound,
   508 past the end, 30. */
X_API X_BOOL XmsgSetNameCurrent(Xmsg msg, X_CONST_STR name);
/* Deletes the named field as XmsgDeleteField does. Error 28 read-only, 8 for an unknown
   name. */
X_API X_BOOL XmsgDeleteNamedField(Xmsg msg, X_CONST_STR name);

X_END_DECLS

#endif
