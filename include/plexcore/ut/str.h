/* Utility foundation: strings and buffers.

   Byte buffers, safe strings held by value, property lists and XML text values. Buffers,
   property lists and XML values are made by their Create calls and freed by their Destroy
   calls; a safe string is a value whose text the library allocates and
   XutSafeStringDestroy frees. None of these locks: an object shared between threads is
   guarded by its owner. */
#ifndef PLEXCORE_UT_STR_H
#define PLEXCORE_UT_STR_H

#include <plexcore/ut/hash.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* ---- Byte buffers: a write end (size) and a read position. */

typedef struct XutBufStruct {
    X_UCHAR *data;
    X_INT4 read_position;
    X_INT4 size;           /* bytes written */
    X_INT4 allocated_size; /* capacity of data */
    X_INT4 is_static;      /* 1: data is the caller's memory, never grown or freed */
} XutBufRec;
typedef XutBufRec *XutBuf;

/* Buffers: Create allocates size bytes (below 0: X_ERR_VALUE_TOO_SMALL), CreateStatic
   works in the caller's memory and never grows it; Destroy frees what the buffer
   allocated. Grow and SetSize change the size (growing by the resize factor, option
   "_buffer_resize_factor"); AllocAligned and NextAligned reserve length bytes at the next
   alignment and return their address, NULL on failure. A NULL buffer or out pointer is
   X_ERR_NULL_POINTER. */
X_API XutBuf XutBufCreate(X_INT4 size);
X_API XutBuf XutBufCreateStatic(X_PTR memory, X_INT4 size);
X_API X_BOOL XutBufDestroy(XutBuf buffer);
X_API X_BOOL XutBufGetSize(XutBuf buffer, X_INT4 *size);
X_API X_REAL8 XutBufGetResizeFactor(void);
X_API X_BOOL XutBufGrow(XutBuf buffer, X_INT4 size);
X_API X_BOOL XutBufSetSize(XutBuf buffer, X_INT4 size);
X_API X_PTR XutBufAllocAligned(XutBuf buffer, X_INT4 length, X_INT4 alignment);
X_API X_PTR XutBufNextAligned(XutBuf buffer, X_INT4 length, X_INT4 alignment);
/* length -1: everything from the source's read position to its size. */
X_API X_PTR XutBufAppendBuf(XutBuf destination, XutBuf source, X_INT4 length);
/* end -1: the source's size. */
X_API X_PTR XutBufAppendRange(XutBuf destination, XutBuf source, X_INT4 start, X_INT4 end);
X_API XutBuf XutBufCloneRange(XutBuf source, X_INT4 start, X_INT4 end);
X_API X_BOOL XutBufDeleteRange(XutBuf buffer, X_INT4 start, X_INT4 end);
X_API X_BOOL XutBufReset(XutBuf buffer, X_PTR place);
X_API X_BOOL XutBufRewind(XutBuf buffer, X_PTR place);

/* ---- Safe strings, held by value: text NULL for a never-initialised value. */

typedef struct XutSafeStringStruct {
    X_STR text;
    X_INT4 capacity; /* bytes allocated */
    X_INT4 length;   /* bytes before the NUL */
} XutSafeString;

/* Safe strings: Create and QCreate (with a capacity) make an empty value, Destroy frees its
   text. The Append, Prepend and Copy calls change the text, growing it as needed (the Q
   forms by the given step); Clear empties it, Resize sets its capacity
   (X_ERR_VALUE_TOO_LARGE past the limit), Shorten cuts count characters from the end. A
   NULL string is X_ERR_NULL_POINTER; FALSE when an allocation is refused, the value as it
   was. */
X_API XutSafeString XutSafeStringCreate(void);
X_API XutSafeString XutSafeStringQCreate(X_INT4 capacity);
X_API X_BOOL XutSafeStringDestroy(XutSafeString string);
X_API X_BOOL XutSafeStringAppend(XutSafeString *string, X_CONST_STR text);
X_API X_BOOL XutSafeStringQAppend(XutSafeString *string, X_CONST_STR text, X_INT4 step);
X_API X_BOOL XutSafeStringAppendChar(XutSafeString *string, char character);
X_API X_BOOL XutSafeStringQAppendChar(XutSafeString *string, char character, X_INT4 step);
X_API X_BOOL XutSafeStringAppendInt4(XutSafeString *string, X_INT4 value);
X_API X_BOOL XutSafeStringPrepend(XutSafeString *string, X_CONST_STR text);
X_API X_BOOL XutSafeStringClear(XutSafeString *string);
X_API X_BOOL XutSafeStringCopy(XutSafeString *string, X_CONST_STR text);
X_API X_BOOL XutSafeStringQCopy(XutSafeString *string, X_CONST_STR text, X_INT4 step);
X_API X_BOOL XutSafeStringResize(XutSafeString *string, X_INT4 capacity);
X_API X_BOOL XutSafeStringShorten(XutSafeString *string, X_INT4 count);

/* ---- Property lists: case-insensitive names with string values. */

/* The record each property is kept in; traversal hands it out. */
typedef struct XutPropertyStruct {
    X_STR name;
    X_STR value;
} XutProperty;
/* A table of XutHashCreateStri kind: key the record's name, value the record. */
typedef XutHash XutProperties;

/* Property lists: Set stores a copy of the value under the name (replacing the old one);
   Get returns the value or NULL, GetDefault the value or default_value; the list keeps
   what it returns. A NULL list or name is X_ERR_NULL_POINTER. */
X_API XutProperties XutPropertiesCreate(void);
X_API X_BOOL XutPropertiesSet(XutProperties list, X_CONST_STR name, X_CONST_STR value);
X_API X_STR XutPropertiesGet(XutProperties list, X_CONST_STR name);
X_API X_STR XutPropertiesGetDefault(XutProperties list, X_CONST_STR name, X_STR default_value);
X_API X_BOOL XutPropertiesGetCount(XutProperties list, X_INT4 *count);
/* func receives (name, XutProperty *, arg). */
X_API X_INT4 XutPropertiesTraverse(XutProperties list, XutHashTraverseFunc func, X_PTR arg);
X_API X_BOOL XutPropertiesCopy(XutProperties source, XutProperties destination);
X_API X_BOOL XutPropertiesReset(XutProperties list);
X_API X_BOOL XutPropertiesDestroy(XutProperties list);

/* ---- XML text values: an owned copy or the caller's text, borrowed read-only. */

typedef struct XutXmlStruct *XutXml;

/* XML text values: Create keeps a copy of the text, CreateStatic borrows the caller's
   text read-only (SetStr on it: X_ERR_READ_ONLY), Clone copies a value; GetStr hands out
   the text the value keeps; Destroy frees the value. A NULL argument is
   X_ERR_NULL_POINTER. */
X_API XutXml XutXmlCreate(X_CONST_STR text);
X_API XutXml XutXmlCreateStatic(X_STR text);
X_API XutXml XutXmlClone(XutXml value);
X_API X_BOOL XutXmlGetStr(XutXml value, X_STR *text);
X_API X_BOOL XutXmlSetStr(XutXml value, X_CONST_STR text);
X_API X_BOOL XutXmlDestroy(XutXml value);

X_END_DECLS

#endif
