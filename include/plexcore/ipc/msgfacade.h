/* Message facade (XipcMsg..., XipcBuf..., the code-name calls): the message layer
   under the Xipc prefix.

   Each call here takes the arguments and gives the result and error numbers of the
   message-layer call named beside its group (mostly Xmsg and the same operation:
   XipcMsgAppendInt4 is XmsgAppendInt4); messages live, and are safe across threads, as
   that layer says. The calls that do more (reference counts in thread-safe mode, destroy
   and acknowledgement through the connection layer, the receive connection, packets and
   serialisation with a connection's peer context) are declared in plexcore/ipc/msg.h.

   Written by tools/gen_facades.py from the lower layers' headers: do not edit. */
#ifndef PLEXCORE_IPC_MSGFACADE_H
#define PLEXCORE_IPC_MSGFACADE_H

#include <plexcore/conn/conn.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/delete.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/lists.h>
#include <plexcore/msg/msg.h>
#include <plexcore/msg/named.h>
#include <plexcore/msg/packet.h>
#include <plexcore/msg/print.h>
#include <plexcore/msg/propext.h>
#include <plexcore/msg/read.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Header setters: the XmsgSet call of the same field. */
X_API X_BOOL XipcMsgSetType(Xmsg msg, XmsgMt mt);
X_API X_BOOL XipcMsgSetNumFields(Xmsg msg, X_INT4 count);
X_API X_BOOL XipcMsgSetSeqNum(Xmsg msg, X_UINT4 num);
X_API X_BOOL XipcMsgSetSrvSeqNum(Xmsg msg, X_UINT4 num);
X_API X_BOOL XipcMsgSetPriority(Xmsg msg, X_INT2 priority);
X_API X_BOOL XipcMsgSetCompression(Xmsg msg, X_INT4 flag);
X_API X_BOOL XipcMsgSetDeliveryMode(Xmsg msg, X_INT4 mode);
X_API X_BOOL XipcMsgSetResendMode(Xmsg msg, X_INT4 mode);
X_API X_BOOL XipcMsgSetUserProp(Xmsg msg, X_INT4 value);
X_API X_BOOL XipcMsgSetSender(Xmsg msg, X_CONST_STR sender);
X_API X_BOOL XipcMsgSetSenderServer(Xmsg msg, X_CONST_STR server);
X_API X_BOOL XipcMsgSetDest(Xmsg msg, X_CONST_STR dest);
X_API X_BOOL XipcMsgSetDestServer(Xmsg msg, X_STR name, X_INT4 copy);
X_API X_BOOL XipcMsgSetDestServerList(Xmsg msg, XutPtrAry names, X_INT4 copy);
X_API X_BOOL XipcMsgSetDestClientList(Xmsg msg, X_STR *list, X_INT4 count, X_INT4 copy);
X_API X_BOOL XipcMsgSetScope(Xmsg msg, X_CONST_STR scope);
X_API X_BOOL XipcMsgSetScopeList(Xmsg msg, X_STR *list, X_INT4 count, X_INT4 copy);
X_API X_BOOL XipcMsgSetLbMode(Xmsg msg, X_INT4 mode);
X_API X_BOOL XipcMsgSetDeliveryTimeout(Xmsg msg, X_REAL8 seconds);
X_API X_BOOL XipcMsgSetHeaderStrEncode(Xmsg msg, X_INT4 flag);
X_API X_BOOL XipcMsgSetLocalDelivery(Xmsg msg, X_INT4 flag);
X_API X_BOOL XipcMsgSetGroupSenderId(Xmsg msg, X_INT4 id);
X_API X_BOOL XipcMsgSetGroupDestIdList(Xmsg msg, X_INT4 *list, X_INT4 count, X_INT4 copy);
X_API X_BOOL XipcMsgSetCharFormat(Xmsg msg, X_UINT2 format);
X_API X_BOOL XipcMsgSetCorrelationId(Xmsg msg, X_CONST_STR id);
X_API X_BOOL XipcMsgSetReplyTo(Xmsg msg, X_CONST_STR subject);
X_API X_BOOL XipcMsgSetExpiration(Xmsg msg, X_REAL8 seconds);
X_API X_BOOL XipcMsgSetSenderTimestamp(Xmsg msg, X_REAL8 seconds);
X_API X_BOOL XipcMsgSetArrivalTimestamp(Xmsg msg, X_REAL8 seconds);
X_API X_BOOL XipcMsgGenerateMessageId(Xmsg msg);

/* Header getters: the XmsgGet call of the same field. */
X_API X_BOOL XipcMsgGetType(Xmsg msg, XmsgMt *mt);
X_API X_BOOL XipcMsgGetNumFields(Xmsg msg, X_INT4 *count);
X_API X_BOOL XipcMsgGetTypeNum(Xmsg msg, X_INT4 *num);
X_API X_BOOL XipcMsgGetSeqNum(Xmsg msg, X_UINT4 *num);
X_API X_BOOL XipcMsgGetSrvSeqNum(Xmsg msg, X_UINT4 *num);
X_API X_BOOL XipcMsgGetPriority(Xmsg msg, X_INT2 *priority);
X_API X_BOOL XipcMsgGetCompression(Xmsg msg, X_INT4 *flag);
X_API X_BOOL XipcMsgGetDeliveryMode(Xmsg msg, X_INT4 *mode);
X_API X_BOOL XipcMsgGetResendMode(Xmsg msg, X_INT4 *mode);
X_API X_BOOL XipcMsgGetUserProp(Xmsg msg, X_INT4 *value);
X_API X_BOOL XipcMsgGetSender(Xmsg msg, X_STR *sender);
X_API X_BOOL XipcMsgGetSenderServer(Xmsg msg, X_STR *server);
X_API X_BOOL XipcMsgGetDest(Xmsg msg, X_STR *dest);
X_API X_BOOL XipcMsgGetDestServerList(Xmsg msg, XutPtrAry names);
X_API X_BOOL XipcMsgGetDestClientList(Xmsg msg, X_STR **list, X_INT4 *count);
X_API X_BOOL XipcMsgGetScopeList(Xmsg msg, X_STR **list, X_INT4 *count);
X_API X_BOOL XipcMsgGetDeliveryTimeout(Xmsg msg, X_REAL8 *seconds);
X_API X_BOOL XipcMsgGetLbMode(Xmsg msg, X_INT4 *mode);
X_API X_BOOL XipcMsgGetReadOnly(Xmsg msg, X_UCHAR *flag);
X_API X_BOOL XipcMsgGetHeaderStrEncode(Xmsg msg, X_INT4 *flag);
X_API X_BOOL XipcMsgGetLocalDelivery(Xmsg msg, X_INT4 *flag);
X_API X_BOOL XipcMsgGetGroupSenderId(Xmsg msg, X_INT4 *id);
X_API X_BOOL XipcMsgGetGroupDestIdList(Xmsg msg, X_INT4 **list, X_INT4 *count);
X_API X_BOOL XipcMsgGetIntFormat(Xmsg msg, X_INT4 *format);
X_API X_BOOL XipcMsgGetRealFormat(Xmsg msg, X_INT4 *format);
X_API X_BOOL XipcMsgGetCharFormat(Xmsg msg, X_UINT2 *format);
X_API X_BOOL XipcMsgGetMessageId(Xmsg msg, X_STR *id);
X_API X_BOOL XipcMsgGetCorrelationId(Xmsg msg, X_STR *id);
X_API X_BOOL XipcMsgGetReplyTo(Xmsg msg, X_STR *subject);
X_API X_BOOL XipcMsgGetExpiration(Xmsg msg, X_REAL8 *seconds);
X_API X_BOOL XipcMsgGetSenderTimestamp(Xmsg msg, X_REAL8 *seconds);
X_API X_BOOL XipcMsgGetArrivalTimestamp(Xmsg msg, X_REAL8 *seconds);

/* Life and field lists: the Xmsg call of the same operation. */
X_API Xmsg XipcMsgAllocInternal(X_INT4 type_num, X_INT4 field_size, X_INT4 var_size,
                                X_INT4 ext_size);
X_API Xmsg XipcMsgCreate(XmsgMt mt);
X_API Xmsg XipcMsgClone(Xmsg msg);
X_API X_BOOL XipcMsgReadVa(Xmsg msg, va_list list);
X_API X_BOOL XipcMsgWriteVa(Xmsg msg, va_list list);
X_API X_INT4 XipcMsgTraverse(Xmsg msg, XmsgTraverseFunc func, X_PTR arg);
X_API X_BOOL XipcMsgExpand(Xmsg msg, X_INT4 size);
X_API X_BOOL XipcMsgDestroyFragRangeInternal(Xmsg msg, X_INT4 first, X_INT4 end);

/* Fields and the cursor: the Xmsg call of the same operation; XipcMsgNextType is
   XmsgGetCurrentFieldType and XipcMsgFieldSetSize is XmsgSetFieldSize. */
X_API X_BOOL XipcMsgSetDataMax(Xmsg msg, X_INT4 size);
X_API X_BOOL XipcMsgSetCurrent(Xmsg msg, X_INT4 index);
X_API X_BOOL XipcMsgGetDataSize(Xmsg msg, X_INT4 *size);
X_API X_BOOL XipcMsgGetDataPtr(Xmsg msg, X_PTR *data);
X_API X_BOOL XipcMsgGetDataMax(Xmsg msg, X_INT4 *capacity);
X_API X_BOOL XipcMsgGetCurrent(Xmsg msg, X_INT4 *index);
X_API X_BOOL XipcMsgGetCurrentFieldKnown(Xmsg msg, X_INT4 *known);
X_API X_BOOL XipcMsgGetCurrentFieldSize(Xmsg msg, X_INT4 *size);
X_API X_BOOL XipcMsgGetCurrentFieldIntFormat(Xmsg msg, X_INT4 *format);
X_API X_BOOL XipcMsgGetCurrentFieldRealFormat(Xmsg msg, X_INT4 *format);
X_API X_BOOL XipcMsgGetCurrentFieldCharFormat(Xmsg msg, X_UINT2 *format);
X_API X_BOOL XipcMsgGetCurrentFieldType(Xmsg msg, X_INT4 *type);
X_API X_BOOL XipcMsgDeleteCurrent(Xmsg msg);
X_API X_BOOL XipcMsgDeleteField(Xmsg msg, X_INT4 index);
X_API X_BOOL XipcMsgNextType(Xmsg msg, X_INT4 *type);
X_API X_BOOL XipcMsgFieldSetSize(XmsgField field, X_INT4 count);

/* Appends: the XmsgAppend call of the same type. */
X_API X_BOOL XipcMsgAppendUnknown(Xmsg msg, X_INT4 code);
X_API X_BOOL XipcMsgAppendChar(Xmsg msg, char value);
X_API X_BOOL XipcMsgAppendInt2(Xmsg msg, X_INT2 value);
X_API X_BOOL XipcMsgAppendInt2Array(Xmsg msg, const X_INT2 *array, X_INT4 count);
X_API X_BOOL XipcMsgAppendInt2ArrayPtr(Xmsg msg, X_INT2 *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgAppendInt4(Xmsg msg, X_INT4 value);
X_API X_BOOL XipcMsgAppendInt4Array(Xmsg msg, const X_INT4 *array, X_INT4 count);
X_API X_BOOL XipcMsgAppendInt4ArrayPtr(Xmsg msg, X_INT4 *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgAppendInt8(Xmsg msg, X_INT8 value);
X_API X_BOOL XipcMsgAppendInt8Array(Xmsg msg, const X_INT8 *array, X_INT4 count);
X_API X_BOOL XipcMsgAppendInt8ArrayPtr(Xmsg msg, X_INT8 *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgAppendReal4(Xmsg msg, X_REAL8 value);
X_API X_BOOL XipcMsgAppendReal4Array(Xmsg msg, const X_REAL4 *array, X_INT4 count);
X_API X_BOOL XipcMsgAppendReal4ArrayPtr(Xmsg msg, X_REAL4 *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgAppendReal8(Xmsg msg, X_REAL8 value);
X_API X_BOOL XipcMsgAppendReal8Array(Xmsg msg, const X_REAL8 *array, X_INT4 count);
X_API X_BOOL XipcMsgAppendReal8ArrayPtr(Xmsg msg, X_REAL8 *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgAppendReal16(Xmsg msg, X_REAL16 value);
X_API X_BOOL XipcMsgAppendReal16Array(Xmsg msg, const X_REAL16 *array, X_INT4 count);
X_API X_BOOL XipcMsgAppendReal16ArrayPtr(Xmsg msg, X_REAL16 *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgAppendStr(Xmsg msg, X_CONST_STR value);
X_API X_BOOL XipcMsgAppendStrPtr(Xmsg msg, X_STR value, XmsgField *field);
X_API X_BOOL XipcMsgAppendStrArray(Xmsg msg, X_CONST_STR const *array, X_INT4 count);
X_API X_BOOL XipcMsgAppendStrArrayPtr(Xmsg msg, X_STR *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgAppendMsg(Xmsg msg, Xmsg other);
X_API X_BOOL XipcMsgAppendMsgPtr(Xmsg msg, Xmsg other, XmsgField *field);
X_API X_BOOL XipcMsgAppendMsgArray(Xmsg msg, Xmsg const *array, X_INT4 count);
X_API X_BOOL XipcMsgAppendMsgArrayPtr(Xmsg msg, Xmsg *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgAppendGuid(Xmsg msg, XutGuid value);
X_API X_BOOL XipcMsgAppendGuidArray(Xmsg msg, const XutGuid *array, X_INT4 count);
X_API X_BOOL XipcMsgAppendGuidArrayPtr(Xmsg msg, XutGuid *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgAppendBinary(Xmsg msg, const void *data, X_INT4 size);
X_API X_BOOL XipcMsgAppendBinaryPtr(Xmsg msg, X_PTR data, X_INT4 size, XmsgField *field);
X_API X_BOOL XipcMsgAppendStrReal8(Xmsg msg, X_CONST_STR string, X_REAL8 value);
X_API X_BOOL XipcMsgAppendXml(Xmsg msg, XutXml value);
X_API X_BOOL XipcMsgAppendXmlPtr(Xmsg msg, XutXml value, XmsgField *field);
X_API X_BOOL XipcMsgAppendBool(Xmsg msg, X_INT4 value);
X_API X_BOOL XipcMsgAppendBoolArray(Xmsg msg, const X_INT4 *array, X_INT4 count);
X_API X_BOOL XipcMsgAppendBoolArrayPtr(Xmsg msg, X_INT4 *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgAppendTimestamp(Xmsg msg, X_REAL8 value);
X_API X_BOOL XipcMsgAppendTimestampArray(Xmsg msg, const X_REAL8 *array, X_INT4 count);
X_API X_BOOL XipcMsgAppendTimestampArrayPtr(Xmsg msg, X_REAL8 *array, X_INT4 count,
                                            XmsgField *field);
X_API X_BOOL XipcMsgAppendUtf8(Xmsg msg, X_CONST_STR value);
X_API X_BOOL XipcMsgAppendUtf8Ptr(Xmsg msg, X_STR value, XmsgField *field);
X_API X_BOOL XipcMsgAppendUtf8Array(Xmsg msg, X_CONST_STR const *array, X_INT4 count);
X_API X_BOOL XipcMsgAppendUtf8ArrayPtr(Xmsg msg, X_STR *array, X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgAppendByte(Xmsg msg, X_UCHAR value);

/* Readers: the XmsgNext call of the same type. */
X_API X_BOOL XipcMsgNextUnknown(Xmsg msg);
X_API X_BOOL XipcMsgNextChar(Xmsg msg, char *value);
X_API X_BOOL XipcMsgNextCharCharFormat(Xmsg msg, char *value, X_UINT2 format);
X_API X_BOOL XipcMsgNextInt2(Xmsg msg, X_INT2 *value);
X_API X_BOOL XipcMsgNextInt2Array(Xmsg msg, X_INT2 **array, X_INT4 *count);
X_API X_BOOL XipcMsgNextInt4(Xmsg msg, X_INT4 *value);
X_API X_BOOL XipcMsgNextInt4Array(Xmsg msg, X_INT4 **array, X_INT4 *count);
X_API X_BOOL XipcMsgNextInt8(Xmsg msg, X_INT8 *value);
X_API X_BOOL XipcMsgNextInt8Array(Xmsg msg, X_INT8 **array, X_INT4 *count);
X_API X_BOOL XipcMsgNextReal4(Xmsg msg, X_REAL4 *value);
X_API X_BOOL XipcMsgNextReal4Array(Xmsg msg, X_REAL4 **array, X_INT4 *count);
X_API X_BOOL XipcMsgNextReal8(Xmsg msg, X_REAL8 *value);
X_API X_BOOL XipcMsgNextReal8Array(Xmsg msg, X_REAL8 **array, X_INT4 *count);
X_API X_BOOL XipcMsgNextReal16(Xmsg msg, X_REAL16 *value);
X_API X_BOOL XipcMsgNextReal16Array(Xmsg msg, X_REAL16 **array, X_INT4 *count);
X_API X_BOOL XipcMsgNextStr(Xmsg msg, X_STR *value);
X_API X_BOOL XipcMsgNextStrArray(Xmsg msg, X_STR **array, X_INT4 *count);
X_API X_BOOL XipcMsgNextStrCharFormat(Xmsg msg, X_STR *value, X_UINT2 format);
X_API X_BOOL XipcMsgNextStrArrayCharFormat(Xmsg msg, X_STR **array, X_INT4 *count, X_UINT2 format);
X_API X_BOOL XipcMsgNextMsg(Xmsg msg, Xmsg *value);
X_API X_BOOL XipcMsgNextMsgArray(Xmsg msg, Xmsg **array, X_INT4 *count);
X_API X_BOOL XipcMsgNextGuid(Xmsg msg, XutGuid *value);
X_API X_BOOL XipcMsgNextGuidArray(Xmsg msg, XutGuid **array, X_INT4 *count);
X_API X_BOOL XipcMsgNextBinary(Xmsg msg, X_PTR *data, X_INT4 *size);
X_API X_BOOL XipcMsgNextStrReal8(Xmsg msg, X_STR *string, X_REAL8 *value);
X_API X_BOOL XipcMsgNextXml(Xmsg msg, XutXml *value);
X_API X_BOOL XipcMsgNextBool(Xmsg msg, X_INT4 *value);
X_API X_BOOL XipcMsgNextBoolArray(Xmsg msg, X_INT4 **array, X_INT4 *count);
X_API X_BOOL XipcMsgNextTimestamp(Xmsg msg, X_REAL8 *value);
X_API X_BOOL XipcMsgNextTimestampArray(Xmsg msg, X_REAL8 **array, X_INT4 *count);
X_API X_BOOL XipcMsgNextUtf8(Xmsg msg, X_STR *value);
X_API X_BOOL XipcMsgNextUtf8Array(Xmsg msg, X_STR **array, X_INT4 *count);
X_API X_BOOL XipcMsgNextByte(Xmsg msg, X_UCHAR *value);

/* By-reference updates: the XmsgFieldUpdate call of the same type. */
X_API X_BOOL XipcMsgFieldUpdateInt2ArrayPtr(XmsgField field, X_INT2 *array, X_INT4 count);
X_API X_BOOL XipcMsgFieldUpdateInt4ArrayPtr(XmsgField field, X_INT4 *array, X_INT4 count);
X_API X_BOOL XipcMsgFieldUpdateInt8ArrayPtr(XmsgField field, X_INT8 *array, X_INT4 count);
X_API X_BOOL XipcMsgFieldUpdateReal4ArrayPtr(XmsgField field, X_REAL4 *array, X_INT4 count);
X_API X_BOOL XipcMsgFieldUpdateReal8ArrayPtr(XmsgField field, X_REAL8 *array, X_INT4 count);
X_API X_BOOL XipcMsgFieldUpdateReal16ArrayPtr(XmsgField field, X_REAL16 *array, X_INT4 count);
X_API X_BOOL XipcMsgFieldUpdateStrPtr(XmsgField field, X_STR value);
X_API X_BOOL XipcMsgFieldUpdateStrArrayPtr(XmsgField field, X_STR *array, X_INT4 count);
X_API X_BOOL XipcMsgFieldUpdateMsgPtr(XmsgField field, Xmsg value);
X_API X_BOOL XipcMsgFieldUpdateMsgArrayPtr(XmsgField field, Xmsg *array, X_INT4 count);
X_API X_BOOL XipcMsgFieldUpdateGuidArrayPtr(XmsgField field, XutGuid *array, X_INT4 count);
X_API X_BOOL XipcMsgFieldUpdateBinaryPtr(XmsgField field, X_PTR data, X_INT4 size);
X_API X_BOOL XipcMsgFieldUpdateXmlPtr(XmsgField field, XutXml value);
X_API X_BOOL XipcMsgFieldUpdateBoolArrayPtr(XmsgField field, X_INT4 *array, X_INT4 count);
X_API X_BOOL XipcMsgFieldUpdateTimestampArrayPtr(XmsgField field, X_REAL8 *array, X_INT4 count);
X_API X_BOOL XipcMsgFieldUpdateUtf8Ptr(XmsgField field, X_STR value);
X_API X_BOOL XipcMsgFieldUpdateUtf8ArrayPtr(XmsgField field, X_STR *array, X_INT4 count);

/* Named fields: the XmsgAddNamed, XmsgGetNamed and XmsgUpdateNamed call of the same type. */
X_API X_BOOL XipcMsgAddNamedBinary(Xmsg msg, X_CONST_STR name, const void *array, X_INT4 count);
X_API X_BOOL XipcMsgAddNamedBinaryPtr(Xmsg msg, X_CONST_STR name, X_PTR array, X_INT4 count,
                                      XmsgField *field);
X_API X_BOOL XipcMsgAddNamedChar(Xmsg msg, X_CONST_STR name, char value);
X_API X_BOOL XipcMsgAddNamedGuid(Xmsg msg, X_CONST_STR name, XutGuid value);
X_API X_BOOL XipcMsgAddNamedGuidArray(Xmsg msg, X_CONST_STR name, const XutGuid *array,
                                      X_INT4 count);
X_API X_BOOL XipcMsgAddNamedGuidArrayPtr(Xmsg msg, X_CONST_STR name, XutGuid *array, X_INT4 count,
                                         XmsgField *field);
X_API X_BOOL XipcMsgAddNamedInt2(Xmsg msg, X_CONST_STR name, X_INT2 value);
X_API X_BOOL XipcMsgAddNamedInt2Array(Xmsg msg, X_CONST_STR name, const X_INT2 *array,
                                      X_INT4 count);
X_API X_BOOL XipcMsgAddNamedInt2ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT2 *array, X_INT4 count,
                                         XmsgField *field);
X_API X_BOOL XipcMsgAddNamedInt4(Xmsg msg, X_CONST_STR name, X_INT4 value);
X_API X_BOOL XipcMsgAddNamedInt4Array(Xmsg msg, X_CONST_STR name, const X_INT4 *array,
                                      X_INT4 count);
X_API X_BOOL XipcMsgAddNamedInt4ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT4 *array, X_INT4 count,
                                         XmsgField *field);
X_API X_BOOL XipcMsgAddNamedInt8(Xmsg msg, X_CONST_STR name, X_INT8 value);
X_API X_BOOL XipcMsgAddNamedInt8Array(Xmsg msg, X_CONST_STR name, const X_INT8 *array,
                                      X_INT4 count);
X_API X_BOOL XipcMsgAddNamedInt8ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT8 *array, X_INT4 count,
                                         XmsgField *field);
X_API X_BOOL XipcMsgAddNamedMsg(Xmsg msg, X_CONST_STR name, Xmsg value);
X_API X_BOOL XipcMsgAddNamedMsgArray(Xmsg msg, X_CONST_STR name, Xmsg const *array, X_INT4 count);
X_API X_BOOL XipcMsgAddNamedMsgArrayPtr(Xmsg msg, X_CONST_STR name, Xmsg *array, X_INT4 count,
                                        XmsgField *field);
X_API X_BOOL XipcMsgAddNamedMsgPtr(Xmsg msg, X_CONST_STR name, Xmsg value, XmsgField *field);
X_API X_BOOL XipcMsgAddNamedReal4(Xmsg msg, X_CONST_STR name, X_REAL8 value);
X_API X_BOOL XipcMsgAddNamedReal4Array(Xmsg msg, X_CONST_STR name, const X_REAL4 *array,
                                       X_INT4 count);
X_API X_BOOL XipcMsgAddNamedReal4ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL4 *array, X_INT4 count,
                                          XmsgField *field);
X_API X_BOOL XipcMsgAddNamedReal8(Xmsg msg, X_CONST_STR name, X_REAL8 value);
X_API X_BOOL XipcMsgAddNamedReal8Array(Xmsg msg, X_CONST_STR name, const X_REAL8 *array,
                                       X_INT4 count);
X_API X_BOOL XipcMsgAddNamedReal8ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL8 *array, X_INT4 count,
                                          XmsgField *field);
X_API X_BOOL XipcMsgAddNamedReal16(Xmsg msg, X_CONST_STR name, X_REAL16 value);
X_API X_BOOL XipcMsgAddNamedReal16Array(Xmsg msg, X_CONST_STR name, const X_REAL16 *array,
                                        X_INT4 count);
X_API X_BOOL XipcMsgAddNamedReal16ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL16 *array,
                                           X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgAddNamedStr(Xmsg msg, X_CONST_STR name, X_CONST_STR value);
X_API X_BOOL XipcMsgAddNamedStrArray(Xmsg msg, X_CONST_STR name, X_CONST_STR const *array,
                                     X_INT4 count);
X_API X_BOOL XipcMsgAddNamedStrArrayPtr(Xmsg msg, X_CONST_STR name, X_STR *array, X_INT4 count,
                                        XmsgField *field);
X_API X_BOOL XipcMsgAddNamedStrPtr(Xmsg msg, X_CONST_STR name, X_STR value, XmsgField *field);
X_API X_BOOL XipcMsgAddNamedUnknown(Xmsg msg, X_CONST_STR name, X_INT4 code);
X_API X_BOOL XipcMsgAddNamedXml(Xmsg msg, X_CONST_STR name, XutXml value);
X_API X_BOOL XipcMsgAddNamedXmlPtr(Xmsg msg, X_CONST_STR name, XutXml value, XmsgField *field);
X_API X_BOOL XipcMsgAddNamedBool(Xmsg msg, X_CONST_STR name, X_INT4 value);
X_API X_BOOL XipcMsgAddNamedBoolArray(Xmsg msg, X_CONST_STR name, const X_INT4 *array,
                                      X_INT4 count);
X_API X_BOOL XipcMsgAddNamedBoolArrayPtr(Xmsg msg, X_CONST_STR name, X_INT4 *array, X_INT4 count,
                                         XmsgField *field);
X_API X_BOOL XipcMsgAddNamedTimestamp(Xmsg msg, X_CONST_STR name, X_REAL8 value);
X_API X_BOOL XipcMsgAddNamedTimestampArray(Xmsg msg, X_CONST_STR name, const X_REAL8 *array,
                                           X_INT4 count);
X_API X_BOOL XipcMsgAddNamedTimestampArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL8 *array,
                                              X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgAddNamedUtf8(Xmsg msg, X_CONST_STR name, X_CONST_STR value);
X_API X_BOOL XipcMsgAddNamedUtf8Ptr(Xmsg msg, X_CONST_STR name, X_STR value, XmsgField *field);
X_API X_BOOL XipcMsgAddNamedUtf8Array(Xmsg msg, X_CONST_STR name, X_CONST_STR const *array,
                                      X_INT4 count);
X_API X_BOOL XipcMsgAddNamedUtf8ArrayPtr(Xmsg msg, X_CONST_STR name, X_STR *array, X_INT4 count,
                                         XmsgField *field);
X_API X_BOOL XipcMsgAddNamedByte(Xmsg msg, X_CONST_STR name, X_UCHAR value);
X_API X_BOOL XipcMsgGetNamedBinary(Xmsg msg, X_CONST_STR name, X_PTR *array, X_INT4 *count);
X_API X_BOOL XipcMsgGetNamedChar(Xmsg msg, X_CONST_STR name, char *value);
X_API X_BOOL XipcMsgGetNamedGuid(Xmsg msg, X_CONST_STR name, XutGuid *value);
X_API X_BOOL XipcMsgGetNamedGuidArray(Xmsg msg, X_CONST_STR name, XutGuid **array, X_INT4 *count);
X_API X_BOOL XipcMsgGetNamedInt2(Xmsg msg, X_CONST_STR name, X_INT2 *value);
X_API X_BOOL XipcMsgGetNamedInt2Array(Xmsg msg, X_CONST_STR name, X_INT2 **array, X_INT4 *count);
X_API X_BOOL XipcMsgGetNamedInt4(Xmsg msg, X_CONST_STR name, X_INT4 *value);
X_API X_BOOL XipcMsgGetNamedInt4Array(Xmsg msg, X_CONST_STR name, X_INT4 **array, X_INT4 *count);
X_API X_BOOL XipcMsgGetNamedInt8(Xmsg msg, X_CONST_STR name, X_INT8 *value);
X_API X_BOOL XipcMsgGetNamedInt8Array(Xmsg msg, X_CONST_STR name, X_INT8 **array, X_INT4 *count);
X_API X_BOOL XipcMsgGetNamedMsg(Xmsg msg, X_CONST_STR name, Xmsg *value);
X_API X_BOOL XipcMsgGetNamedMsgArray(Xmsg msg, X_CONST_STR name, Xmsg **array, X_INT4 *count);
X_API X_BOOL XipcMsgGetNamedReal4(Xmsg msg, X_CONST_STR name, X_REAL4 *value);
X_API X_BOOL XipcMsgGetNamedReal4Array(Xmsg msg, X_CONST_STR name, X_REAL4 **array, X_INT4 *count);
X_API X_BOOL XipcMsgGetNamedReal8(Xmsg msg, X_CONST_STR name, X_REAL8 *value);
X_API X_BOOL XipcMsgGetNamedReal8Array(Xmsg msg, X_CONST_STR name, X_REAL8 **array, X_INT4 *count);
X_API X_BOOL XipcMsgGetNamedReal16(Xmsg msg, X_CONST_STR name, X_REAL16 *value);
X_API X_BOOL XipcMsgGetNamedReal16Array(Xmsg msg, X_CONST_STR name, X_REAL16 **array,
                                        X_INT4 *count);
X_API X_BOOL XipcMsgGetNamedStr(Xmsg msg, X_CONST_STR name, X_STR *value);
X_API X_BOOL XipcMsgGetNamedStrArray(Xmsg msg, X_CONST_STR name, X_STR **array, X_INT4 *count);
X_API X_BOOL XipcMsgGetNamedUnknown(Xmsg msg, X_CONST_STR name);
X_API X_BOOL XipcMsgGetNamedXml(Xmsg msg, X_CONST_STR name, XutXml *value);
X_API X_BOOL XipcMsgGetNamedBool(Xmsg msg, X_CONST_STR name, X_INT4 *value);
X_API X_BOOL XipcMsgGetNamedBoolArray(Xmsg msg, X_CONST_STR name, X_INT4 **array, X_INT4 *count);
X_API X_BOOL XipcMsgGetNamedTimestamp(Xmsg msg, X_CONST_STR name, X_REAL8 *value);
X_API X_BOOL XipcMsgGetNamedTimestampArray(Xmsg msg, X_CONST_STR name, X_REAL8 **array,
                                           X_INT4 *count);
X_API X_BOOL XipcMsgGetNamedUtf8(Xmsg msg, X_CONST_STR name, X_STR *value);
X_API X_BOOL XipcMsgGetNamedUtf8Array(Xmsg msg, X_CONST_STR name, X_STR **array, X_INT4 *count);
X_API X_BOOL XipcMsgGetNamedByte(Xmsg msg, X_CONST_STR name, X_UCHAR *value);
X_API X_BOOL XipcMsgUpdateNamedBinary(Xmsg msg, X_CONST_STR name, const void *array, X_INT4 count);
X_API X_BOOL XipcMsgUpdateNamedBinaryPtr(Xmsg msg, X_CONST_STR name, X_PTR array, X_INT4 count,
                                         XmsgField *field);
X_API X_BOOL XipcMsgUpdateNamedChar(Xmsg msg, X_CONST_STR name, char value);
X_API X_BOOL XipcMsgUpdateNamedGuid(Xmsg msg, X_CONST_STR name, XutGuid value);
X_API X_BOOL XipcMsgUpdateNamedGuidArray(Xmsg msg, X_CONST_STR name, const XutGuid *array,
                                         X_INT4 count);
X_API X_BOOL XipcMsgUpdateNamedGuidArrayPtr(Xmsg msg, X_CONST_STR name, XutGuid *array,
                                            X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgUpdateNamedInt2(Xmsg msg, X_CONST_STR name, X_INT2 value);
X_API X_BOOL XipcMsgUpdateNamedInt2Array(Xmsg msg, X_CONST_STR name, const X_INT2 *array,
                                         X_INT4 count);
X_API X_BOOL XipcMsgUpdateNamedInt2ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT2 *array, X_INT4 count,
                                            XmsgField *field);
X_API X_BOOL XipcMsgUpdateNamedInt4(Xmsg msg, X_CONST_STR name, X_INT4 value);
X_API X_BOOL XipcMsgUpdateNamedInt4Array(Xmsg msg, X_CONST_STR name, const X_INT4 *array,
                                         X_INT4 count);
X_API X_BOOL XipcMsgUpdateNamedInt4ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT4 *array, X_INT4 count,
                                            XmsgField *field);
X_API X_BOOL XipcMsgUpdateNamedInt8(Xmsg msg, X_CONST_STR name, X_INT8 value);
X_API X_BOOL XipcMsgUpdateNamedInt8Array(Xmsg msg, X_CONST_STR name, const X_INT8 *array,
                                         X_INT4 count);
X_API X_BOOL XipcMsgUpdateNamedInt8ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT8 *array, X_INT4 count,
                                            XmsgField *field);
X_API X_BOOL XipcMsgUpdateNamedMsg(Xmsg msg, X_CONST_STR name, Xmsg value);
X_API X_BOOL XipcMsgUpdateNamedMsgArray(Xmsg msg, X_CONST_STR name, Xmsg const *array,
                                        X_INT4 count);
X_API X_BOOL XipcMsgUpdateNamedMsgArrayPtr(Xmsg msg, X_CONST_STR name, Xmsg *array, X_INT4 count,
                                           XmsgField *field);
X_API X_BOOL XipcMsgUpdateNamedMsgPtr(Xmsg msg, X_CONST_STR name, Xmsg value, XmsgField *field);
X_API X_BOOL XipcMsgUpdateNamedReal4(Xmsg msg, X_CONST_STR name, X_REAL8 value);
X_API X_BOOL XipcMsgUpdateNamedReal4Array(Xmsg msg, X_CONST_STR name, const X_REAL4 *array,
                                          X_INT4 count);
X_API X_BOOL XipcMsgUpdateNamedReal4ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL4 *array,
                                             X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgUpdateNamedReal8(Xmsg msg, X_CONST_STR name, X_REAL8 value);
X_API X_BOOL XipcMsgUpdateNamedReal8Array(Xmsg msg, X_CONST_STR name, const X_REAL8 *array,
                                          X_INT4 count);
X_API X_BOOL XipcMsgUpdateNamedReal8ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL8 *array,
                                             X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgUpdateNamedReal16(Xmsg msg, X_CONST_STR name, X_REAL16 value);
X_API X_BOOL XipcMsgUpdateNamedReal16Array(Xmsg msg, X_CONST_STR name, const X_REAL16 *array,
                                           X_INT4 count);
X_API X_BOOL XipcMsgUpdateNamedReal16ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL16 *array,
                                              X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgUpdateNamedStr(Xmsg msg, X_CONST_STR name, X_CONST_STR value);
X_API X_BOOL XipcMsgUpdateNamedStrArray(Xmsg msg, X_CONST_STR name, X_CONST_STR const *array,
                                        X_INT4 count);
X_API X_BOOL XipcMsgUpdateNamedStrArrayPtr(Xmsg msg, X_CONST_STR name, X_STR *array, X_INT4 count,
                                           XmsgField *field);
X_API X_BOOL XipcMsgUpdateNamedStrPtr(Xmsg msg, X_CONST_STR name, X_STR value, XmsgField *field);
X_API X_BOOL XipcMsgUpdateNamedXml(Xmsg msg, X_CONST_STR name, XutXml value);
X_API X_BOOL XipcMsgUpdateNamedXmlPtr(Xmsg msg, X_CONST_STR name, XutXml value, XmsgField *field);
X_API X_BOOL XipcMsgUpdateNamedBool(Xmsg msg, X_CONST_STR name, X_INT4 value);
X_API X_BOOL XipcMsgUpdateNamedBoolArray(Xmsg msg, X_CONST_STR name, const X_INT4 *array,
                                         X_INT4 count);
X_API X_BOOL XipcMsgUpdateNamedBoolArrayPtr(Xmsg msg, X_CONST_STR name, X_INT4 *array, X_INT4 count,
                                            XmsgField *field);
X_API X_BOOL XipcMsgUpdateNamedTimestamp(Xmsg msg, X_CONST_STR name, X_REAL8 value);
X_API X_BOOL XipcMsgUpdateNamedTimestampArray(Xmsg msg, X_CONST_STR name, const X_REAL8 *array,
                                              X_INT4 count);
X_API X_BOOL XipcMsgUpdateNamedTimestampArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL8 *array,
                                                 X_INT4 count, XmsgField *field);
X_API X_BOOL XipcMsgUpdateNamedUtf8(Xmsg msg, X_CONST_STR name, X_CONST_STR value);
X_API X_BOOL XipcMsgUpdateNamedUtf8Ptr(Xmsg msg, X_CONST_STR name, X_STR value, XmsgField *field);
X_API X_BOOL XipcMsgUpdateNamedUtf8Array(Xmsg msg, X_CONST_STR name, X_CONST_STR const *array,
                                         X_INT4 count);
X_API X_BOOL XipcMsgUpdateNamedUtf8ArrayPtr(Xmsg msg, X_CONST_STR name, X_STR *array, X_INT4 count,
                                            XmsgField *field);
X_API X_BOOL XipcMsgUpdateNamedByte(Xmsg msg, X_CONST_STR name, X_UCHAR value);
X_API X_BOOL XipcMsgGetTypeNamed(Xmsg msg, X_CONST_STR name, X_INT4 *type);
X_API X_BOOL XipcMsgGetNamedFieldKnown(Xmsg msg, X_CONST_STR name, X_INT4 *known);
X_API X_BOOL XipcMsgExistsNamed(Xmsg msg, X_CONST_STR name, X_INT4 *exists);
X_API X_BOOL XipcMsgGetNameCurrent(Xmsg msg, X_STR *name);
X_API X_BOOL XipcMsgSetNameCurrent(Xmsg msg, X_CONST_STR name);
X_API X_BOOL XipcMsgDeleteNamedField(Xmsg msg, X_CONST_STR name);

/* Header extension properties: XmsgPropExtGetBinary, XmsgPropExtGet, XmsgPropExtSet,
   XmsgPropExtDelete and XmsgTestPrintExtProps. */
X_API X_BOOL XipcMsgGetBinaryExtProp(Xmsg msg, X_INT4 key, XmsgField field);
X_API X_BOOL XipcMsgGetExtProp(Xmsg msg, X_INT4 key, X_INT4 *type, void *value, X_INT4 *count);
X_API X_BOOL XipcMsgSetExtProp(Xmsg msg, X_INT4 key, X_INT4 type, const void *value, X_INT4 count);
X_API X_BOOL XipcMsgDeleteExtProp(Xmsg msg, X_INT4 key);
X_API X_BOOL XipcMsgPrintExtProps(Xmsg msg, XmsgPrintFunc print);

/* Header exchange and encryption tests: the Xmsg call of the same operation. */
X_API X_BOOL XipcMsgSwapHeaderExt(Xmsg msg_a, Xmsg msg_b);
X_API X_BOOL XipcMsgCheckIfEncryptionRequired(Xmsg msg, XmsgMtEncryptInfo *info);
X_API X_BOOL XipcMsgCheckIfDecryptionRequired(Xmsg msg, XmsgMtEncryptInfo *info);
X_API Xmsg XipcMsgEncrypt(Xmsg msg);
X_API Xmsg XipcMsgDecrypt(Xmsg msg);

/* Printing: XmsgTestPrint and XmsgTestPrintError. */
X_API X_BOOL XipcMsgPrint(Xmsg msg, XmsgPrintFunc print);
X_API X_BOOL XipcMsgPrintError(Xmsg msg);

/* Code names: the Xmsg call of the same conversion. */
X_API X_BOOL XipcFtToStr(X_INT4 code, X_CONST_STR *name);
X_API X_BOOL XipcStrToFt(X_CONST_STR name, X_INT4 *code);
X_API X_BOOL XipcDeliveryModeToStr(X_INT4 code, X_CONST_STR *name);
X_API X_BOOL XipcStrToDeliveryMode(X_CONST_STR name, X_INT4 *code);
X_API X_BOOL XipcLbModeToStr(X_INT4 code, X_CONST_STR *name);
X_API X_BOOL XipcStrToLbMode(X_CONST_STR name, X_INT4 *code);

/* Buffers: XmsgBufPacketSwap, XmsgBufMsgSerialize and XmsgBufMsgDeserialize. */
X_API X_BOOL XipcBufPacketSwap(XutBuf buffer, X_INT4 src_int_format, X_INT4 src_real_format,
                               X_INT4 src_char_format, X_INT4 dst_int_format,
                               X_INT4 dst_real_format, X_INT4 dst_char_format);
X_API X_BOOL XipcBufMsgAppend(XutBuf buffer, Xmsg msg);
X_API Xmsg XipcBufMsgNext(XutBuf buffer);

/* Acknowledges a received guaranteed message: XconnMsgAck. */
X_API X_BOOL XipcMsgAck(Xmsg msg);

X_END_DECLS

#endif
