/* Message layer: the field area and the appends.

   A message's fields are 16-byte descriptors (XmsgFieldRec, the wire layout) in its
   descriptor buffer; a value of at most 8 bytes sits in the descriptor, a larger one in
   the variable data at an offset the descriptor holds, and a value appended by reference
   stays in the caller's memory, which must outlive the message and its clones. Appends
   copy or refer; they add one field at the end and never move the current-field cursor.

   A field handle (XmsgField) is the address of a descriptor, valid until the next append,
   deletion or XmsgSetDataMax on its message. Appends are made by one thread at a time. */
#ifndef PLEXCORE_MSG_FIELD_H
#define PLEXCORE_MSG_FIELD_H

#include <plexcore/msg/msg.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* One field descriptor: 16 bytes, in the byte order of the side that wrote them. */
typedef struct XmsgFieldStruct {
    int8_t type;         /* field type code */
    X_UCHAR flags;       /* X_MSG_FIELD_... */
    X_UINT2 char_format; /* code page of the field's text */
    X_UINT4 size;        /* the value's length in bytes (element count for some types) */
    union XmsgFieldValueUnion {
        X_UCHAR value[8];           /* an inline value, left-aligned, unused bytes 0 */
        X_UINT4 offset;             /* into the variable data; the 4 bytes after it are 0 */
        X_PTR fragmented_value;     /* the caller's data, or memory the message owns */
        X_STR *str_ptr;             /* an owned array of strings */
        struct XmsgStruct *msg_ptr; /* an owned nested message (or array of them) */
    } u;
} XmsgFieldRec;
typedef XmsgFieldRec *XmsgField;
/* The descriptor is exactly the 16 bytes of the wire layout. */
typedef char XmsgFieldRecIs16Bytes[sizeof(XmsgFieldRec) == 16 ? 1 : -1];

/* Flag bits of a descriptor. Neither location bit nor the by-reference bit: the message
   owns the value (memory only, never on the wire). */
#define X_MSG_FIELD_INLINE 0x01
#define X_MSG_FIELD_OFFSET 0x02
#define X_MSG_FIELD_BY_REF 0x04
#define X_MSG_FIELD_BIG_ENDIAN 0x08
#define X_MSG_FIELD_REAL_FORMAT 0x30 /* the real format, shifted left by 4 */
#define X_MSG_FIELD_UNKNOWN 0x40

/* Every call below fails with error 3 for a NULL message, 507 for one that is not valid,
   28 for a read-only one (except XmsgSetCurrent), and with the error of XmsgUncompress
   for a received compressed message it cannot uncompress. A failing call appends
   nothing. Byte sizes above 2^31 - 1 fail with 5 before any data is read. */

/* Raises the descriptor buffer's capacity to the power of two at or above size. Error 4
   for a negative size or one below the capacity, 5 above 2^30. */
X_API X_BOOL XmsgSetDataMax(Xmsg msg, X_INT4 size);
/* Makes the field of the index current. Error 7 outside 0 .. fields - 1. */
X_API X_BOOL XmsgSetCurrent(Xmsg msg, X_INT4 index);
/* Sets the size word of a field from its element count (string length for str and utf8).
   Error 3, 4 negative, 15 for a msg field, 5 for a larger size on a field not appended by
   reference. */
X_API X_BOOL XmsgSetFieldSize(XmsgField field, X_INT4 count);
/* Makes room for one more descriptor and a value of the size. Error 4 negative, 5 too
   large, 30 when memory is refused. */
X_API X_BOOL XmsgExpand(Xmsg msg, X_INT4 size);
/* Appends a placeholder of the type with the unknown flag. Error 509 for a code that is
   no field type. */
X_API X_BOOL XmsgAppendUnknown(Xmsg msg, X_INT4 code);

/* Appends by copy. Arrays: error 3 for a NULL array (count 0 included), 4 for a negative
   count. Strings: 3 for NULL. */
X_API X_BOOL XmsgAppendChar(Xmsg msg, char value);
X_API X_BOOL XmsgAppendByte(Xmsg msg, X_UCHAR value);
X_API X_BOOL XmsgAppendInt2(Xmsg msg, X_INT2 value);
X_API X_BOOL XmsgAppendInt4(Xmsg msg, X_INT4 value);
X_API X_BOOL XmsgAppendInt8(Xmsg msg, X_INT8 value);
/* Stored rounded to a 32-bit real. */
X_API X_BOOL XmsgAppendReal4(Xmsg msg, X_REAL8 value);
X_API X_BOOL XmsgAppendReal8(Xmsg msg, X_REAL8 value);
X_API X_BOOL XmsgAppendTimestamp(Xmsg msg, X_REAL8 value);
X_API X_BOOL XmsgAppendBool(Xmsg msg, X_INT4 value);
/* The 10 significant bytes of the value, then 6 zero bytes. */
X_API X_BOOL XmsgAppendReal16(Xmsg msg, X_REAL16 value);
X_API X_BOOL XmsgAppendGuid(Xmsg msg, XutGuid value);
X_API X_BOOL XmsgAppendStr(Xmsg msg, X_CONST_STR value);
X_API X_BOOL XmsgAppendUtf8(Xmsg msg, X_CONST_STR value);
X_API X_BOOL XmsgAppendXml(Xmsg msg, XutXml value);
X_API X_BOOL XmsgAppendBinary(Xmsg msg, const void *data, X_INT4 size);
X_API X_BOOL XmsgAppendInt2Array(Xmsg msg, const X_INT2 *array, X_INT4 count);
X_API X_BOOL XmsgAppendInt4Array(Xmsg msg, const X_INT4 *array, X_INT4 count);
X_API X_BOOL XmsgAppendInt8Array(Xmsg msg, const X_INT8 *array, X_INT4 count);
X_API X_BOOL XmsgAppendReal4Array(Xmsg msg, const X_REAL4 *array, X_INT4 count);
X_API X_BOOL XmsgAppendReal8Array(Xmsg msg, const X_REAL8 *array, X_INT4 count);
X_API X_BOOL XmsgAppendTimestampArray(Xmsg msg, const X_REAL8 *array, X_INT4 count);
X_API X_BOOL XmsgAppendBoolArray(Xmsg msg, const X_INT4 *array, X_INT4 count);
X_API X_BOOL XmsgAppendReal16Array(Xmsg msg, const X_REAL16 *array, X_INT4 count);
X_API X_BOOL XmsgAppendGuidArray(Xmsg msg, const XutGuid *array, X_INT4 count);
/* Every element must be a string (3 otherwise). */
X_API X_BOOL XmsgAppendStrArray(Xmsg msg, X_CONST_STR const *array, X_INT4 count);
X_API X_BOOL XmsgAppendUtf8Array(Xmsg msg, X_CONST_STR const *array, X_INT4 count);
/* Stores a read-only copy that later changes of the source do not reach. Error 3 and 507
   for the other message (or any element), 7 for the message itself. */
X_API X_BOOL XmsgAppendMsg(Xmsg msg, Xmsg other);
X_API X_BOOL XmsgAppendMsgArray(Xmsg msg, Xmsg const *array, X_INT4 count);
/* A str field and then a real8 field; when the second fails the first stays. */
X_API X_BOOL XmsgAppendStrReal8(Xmsg msg, X_CONST_STR string, X_REAL8 value);

/* Appends by reference: the field refers to the caller's data, which the message never
   frees. Error 3 for NULL data, 4 for a negative count. The handle goes to *field when
   field is not NULL. */
X_API X_BOOL XmsgAppendStrPtr(Xmsg msg, X_STR value, XmsgField *field);
X_API X_BOOL XmsgAppendUtf8Ptr(Xmsg msg, X_STR value, XmsgField *field);
X_API X_BOOL XmsgAppendBinaryPtr(Xmsg msg, X_PTR data, X_INT4 size, XmsgField *field);
X_API X_BOOL XmsgAppendInt2ArrayPtr(Xmsg msg, X_INT2 *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XmsgAppendInt4ArrayPtr(Xmsg msg, X_INT4 *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XmsgAppendInt8ArrayPtr(Xmsg msg, X_INT8 *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XmsgAppendReal4ArrayPtr(Xmsg msg, X_REAL4 *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XmsgAppendReal8ArrayPtr(Xmsg msg, X_REAL8 *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XmsgAppendReal16ArrayPtr(Xmsg msg, X_REAL16 *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XmsgAppendTimestampArrayPtr(Xmsg msg, X_REAL8 *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XmsgAppendBoolArrayPtr(Xmsg msg, X_INT4 *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XmsgAppendGuidArrayPtr(Xmsg msg, XutGuid *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XmsgAppendStrArrayPtr(Xmsg msg, X_STR *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XmsgAppendUtf8ArrayPtr(Xmsg msg, X_STR *array, X_INT4 count, XmsgField *field);
/* The messages are checked as XmsgAppendMsg checks them, and stay the caller's. */
X_API X_BOOL XmsgAppendMsgArrayPtr(Xmsg msg, Xmsg *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XmsgAppendMsgPtr(Xmsg msg, Xmsg other, XmsgField *field);
X_API X_BOOL XmsgAppendXmlPtr(Xmsg msg, XutXml value, XmsgField *field);

X_END_DECLS

#endif
