/* Utility foundation: strings and buffers. */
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

X_API XutXml XutXmlCreate(X_CONST_STR text);
X_API XutXml XutXmlCreateStatic(X_STR text);
X_API XutXml XutXmlClone(XutXml value);
X_API X_BOOL XutXmlGetStr(XutXml value, X_STR *text);
X_API X_BOOL XutXmlSetStr(XutXml value, X_CONST_STR text);
X_API X_BOOL XutXmlDestroy(XutXml value);

X_END_DECLS

#endif
