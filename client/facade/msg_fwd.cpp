// The Xipc forwarding calls declared in plexcore/ipc/msgfacade.h.
// Written by tools/gen_facades.py from the lower layers' headers: do not edit.
#include <plexcore/ipc/msgfacade.h>

X_BOOL XipcMsgSetType(Xmsg msg, XmsgMt mt) {
    return XmsgSetType(msg, mt);
}
X_BOOL XipcMsgSetNumFields(Xmsg msg, X_INT4 count) {
    return XmsgSetNumFields(msg, count);
}
X_BOOL XipcMsgSetSeqNum(Xmsg msg, X_UINT4 num) {
    return XmsgSetSeqNum(msg, num);
}
X_BOOL XipcMsgSetSrvSeqNum(Xmsg msg, X_UINT4 num) {
    return XmsgSetSrvSeqNum(msg, num);
}
X_BOOL XipcMsgSetPriority(Xmsg msg, X_INT2 priority) {
    return XmsgSetPriority(msg, priority);
}
X_BOOL XipcMsgSetCompression(Xmsg msg, X_INT4 flag) {
    return XmsgSetCompression(msg, flag);
}
X_BOOL XipcMsgSetDeliveryMode(Xmsg msg, X_INT4 mode) {
    return XmsgSetDeliveryMode(msg, mode);
}
X_BOOL XipcMsgSetResendMode(Xmsg msg, X_INT4 mode) {
    return XmsgSetResendMode(msg, mode);
}
X_BOOL XipcMsgSetUserProp(Xmsg msg, X_INT4 value) {
    return XmsgSetUserProp(msg, value);
}
X_BOOL XipcMsgSetSender(Xmsg msg, X_CONST_STR sender) {
    return XmsgSetSender(msg, sender);
}
X_BOOL XipcMsgSetSenderServer(Xmsg msg, X_CONST_STR server) {
    return XmsgSetSenderServer(msg, server);
}
X_BOOL XipcMsgSetDest(Xmsg msg, X_CONST_STR dest) {
    return XmsgSetDest(msg, dest);
}
X_BOOL XipcMsgSetDestServer(Xmsg msg, X_STR name, X_INT4 copy) {
    return XmsgSetDestServer(msg, name, copy);
}
X_BOOL XipcMsgSetDestServerList(Xmsg msg, XutPtrAry names, X_INT4 copy) {
    return XmsgSetDestServerList(msg, names, copy);
}
X_BOOL XipcMsgSetDestClientList(Xmsg msg, X_STR *list, X_INT4 count, X_INT4 copy) {
    return XmsgSetDestClientList(msg, list, count, copy);
}
X_BOOL XipcMsgSetScope(Xmsg msg, X_CONST_STR scope) {
    return XmsgSetScope(msg, scope);
}
X_BOOL XipcMsgSetScopeList(Xmsg msg, X_STR *list, X_INT4 count, X_INT4 copy) {
    return XmsgSetScopeList(msg, list, count, copy);
}
X_BOOL XipcMsgSetLbMode(Xmsg msg, X_INT4 mode) {
    return XmsgSetLbMode(msg, mode);
}
X_BOOL XipcMsgSetDeliveryTimeout(Xmsg msg, X_REAL8 seconds) {
    return XmsgSetDeliveryTimeout(msg, seconds);
}
X_BOOL XipcMsgSetHeaderStrEncode(Xmsg msg, X_INT4 flag) {
    return XmsgSetHeaderStrEncode(msg, flag);
}
X_BOOL XipcMsgSetLocalDelivery(Xmsg msg, X_INT4 flag) {
    return XmsgSetLocalDelivery(msg, flag);
}
X_BOOL XipcMsgSetGroupSenderId(Xmsg msg, X_INT4 id) {
    return XmsgSetGroupSenderId(msg, id);
}
X_BOOL XipcMsgSetGroupDestIdList(Xmsg msg, X_INT4 *list, X_INT4 count, X_INT4 copy) {
    return XmsgSetGroupDestIdList(msg, list, count, copy);
}
X_BOOL XipcMsgSetCharFormat(Xmsg msg, X_UINT2 format) {
    return XmsgSetCharFormat(msg, format);
}
X_BOOL XipcMsgSetCorrelationId(Xmsg msg, X_CONST_STR id) {
    return XmsgSetCorrelationId(msg, id);
}
X_BOOL XipcMsgSetReplyTo(Xmsg msg, X_CONST_STR subject) {
    return XmsgSetReplyTo(msg, subject);
}
X_BOOL XipcMsgSetExpiration(Xmsg msg, X_REAL8 seconds) {
    return XmsgSetExpiration(msg, seconds);
}
X_BOOL XipcMsgSetSenderTimestamp(Xmsg msg, X_REAL8 seconds) {
    return XmsgSetSenderTimestamp(msg, seconds);
}
X_BOOL XipcMsgSetArrivalTimestamp(Xmsg msg, X_REAL8 seconds) {
    return XmsgSetArrivalTimestamp(msg, seconds);
}
X_BOOL XipcMsgGenerateMessageId(Xmsg msg) {
    return XmsgGenerateMessageId(msg);
}

X_BOOL XipcMsgGetType(Xmsg msg, XmsgMt *mt) {
    return XmsgGetType(msg, mt);
}
X_BOOL XipcMsgGetNumFields(Xmsg msg, X_INT4 *count) {
    return XmsgGetNumFields(msg, count);
}
X_BOOL XipcMsgGetTypeNum(Xmsg msg, X_INT4 *num) {
    return XmsgGetTypeNum(msg, num);
}
X_BOOL XipcMsgGetSeqNum(Xmsg msg, X_UINT4 *num) {
    return XmsgGetSeqNum(msg, num);
}
X_BOOL XipcMsgGetSrvSeqNum(Xmsg msg, X_UINT4 *num) {
    return XmsgGetSrvSeqNum(msg, num);
}
X_BOOL XipcMsgGetPriority(Xmsg msg, X_INT2 *priority) {
    return XmsgGetPriority(msg, priority);
}
X_BOOL XipcMsgGetCompression(Xmsg msg, X_INT4 *flag) {
    return XmsgGetCompression(msg, flag);
}
X_BOOL XipcMsgGetDeliveryMode(Xmsg msg, X_INT4 *mode) {
    return XmsgGetDeliveryMode(msg, mode);
}
X_BOOL XipcMsgGetResendMode(Xmsg msg, X_INT4 *mode) {
    return XmsgGetResendMode(msg, mode);
}
X_BOOL XipcMsgGetUserProp(Xmsg msg, X_INT4 *value) {
    return XmsgGetUserProp(msg, value);
}
X_BOOL XipcMsgGetSender(Xmsg msg, X_STR *sender) {
    return XmsgGetSender(msg, sender);
}
X_BOOL XipcMsgGetSenderServer(Xmsg msg, X_STR *server) {
    return XmsgGetSenderServer(msg, server);
}
X_BOOL XipcMsgGetDest(Xmsg msg, X_STR *dest) {
    return XmsgGetDest(msg, dest);
}
X_BOOL XipcMsgGetDestServerList(Xmsg msg, XutPtrAry names) {
    return XmsgGetDestServerList(msg, names);
}
X_BOOL XipcMsgGetDestClientList(Xmsg msg, X_STR **list, X_INT4 *count) {
    return XmsgGetDestClientList(msg, list, count);
}
X_BOOL XipcMsgGetScopeList(Xmsg msg, X_STR **list, X_INT4 *count) {
    return XmsgGetScopeList(msg, list, count);
}
X_BOOL XipcMsgGetDeliveryTimeout(Xmsg msg, X_REAL8 *seconds) {
    return XmsgGetDeliveryTimeout(msg, seconds);
}
X_BOOL XipcMsgGetLbMode(Xmsg msg, X_INT4 *mode) {
    return XmsgGetLbMode(msg, mode);
}
X_BOOL XipcMsgGetReadOnly(Xmsg msg, X_UCHAR *flag) {
    return XmsgGetReadOnly(msg, flag);
}
X_BOOL XipcMsgGetHeaderStrEncode(Xmsg msg, X_INT4 *flag) {
    return XmsgGetHeaderStrEncode(msg, flag);
}
X_BOOL XipcMsgGetLocalDelivery(Xmsg msg, X_INT4 *flag) {
    return XmsgGetLocalDelivery(msg, flag);
}
X_BOOL XipcMsgGetGroupSenderId(Xmsg msg, X_INT4 *id) {
    return XmsgGetGroupSenderId(msg, id);
}
X_BOOL XipcMsgGetGroupDestIdList(Xmsg msg, X_INT4 **list, X_INT4 *count) {
    return XmsgGetGroupDestIdList(msg, list, count);
}
X_BOOL XipcMsgGetIntFormat(Xmsg msg, X_INT4 *format) {
    return XmsgGetIntFormat(msg, format);
}
X_BOOL XipcMsgGetRealFormat(Xmsg msg, X_INT4 *format) {
    return XmsgGetRealFormat(msg, format);
}
X_BOOL XipcMsgGetCharFormat(Xmsg msg, X_UINT2 *format) {
    return XmsgGetCharFormat(msg, format);
}
X_BOOL XipcMsgGetMessageId(Xmsg msg, X_STR *id) {
    return XmsgGetMessageId(msg, id);
}
X_BOOL XipcMsgGetCorrelationId(Xmsg msg, X_STR *id) {
    return XmsgGetCorrelationId(msg, id);
}
X_BOOL XipcMsgGetReplyTo(Xmsg msg, X_STR *subject) {
    return XmsgGetReplyTo(msg, subject);
}
X_BOOL XipcMsgGetExpiration(Xmsg msg, X_REAL8 *seconds) {
    return XmsgGetExpiration(msg, seconds);
}
X_BOOL XipcMsgGetSenderTimestamp(Xmsg msg, X_REAL8 *seconds) {
    return XmsgGetSenderTimestamp(msg, seconds);
}
X_BOOL XipcMsgGetArrivalTimestamp(Xmsg msg, X_REAL8 *seconds) {
    return XmsgGetArrivalTimestamp(msg, seconds);
}

Xmsg XipcMsgAllocInternal(X_INT4 type_num, X_INT4 field_size, X_INT4 var_size, X_INT4 ext_size) {
    return XmsgAllocInternal(type_num, field_size, var_size, ext_size);
}
Xmsg XipcMsgCreate(XmsgMt mt) {
    return XmsgCreate(mt);
}
Xmsg XipcMsgClone(Xmsg msg) {
    return XmsgClone(msg);
}
X_BOOL XipcMsgReadVa(Xmsg msg, va_list list) {
    return XmsgReadVa(msg, list);
}
X_BOOL XipcMsgWriteVa(Xmsg msg, va_list list) {
    return XmsgWriteVa(msg, list);
}
X_INT4 XipcMsgTraverse(Xmsg msg, XmsgTraverseFunc func, X_PTR arg) {
    return XmsgTraverse(msg, func, arg);
}
X_BOOL XipcMsgExpand(Xmsg msg, X_INT4 size) {
    return XmsgExpand(msg, size);
}
X_BOOL XipcMsgDestroyFragRangeInternal(Xmsg msg, X_INT4 first, X_INT4 end) {
    return XmsgDestroyFragRangeInternal(msg, first, end);
}

X_BOOL XipcMsgSetDataMax(Xmsg msg, X_INT4 size) {
    return XmsgSetDataMax(msg, size);
}
X_BOOL XipcMsgSetCurrent(Xmsg msg, X_INT4 index) {
    return XmsgSetCurrent(msg, index);
}
X_BOOL XipcMsgGetDataSize(Xmsg msg, X_INT4 *size) {
    return XmsgGetDataSize(msg, size);
}
X_BOOL XipcMsgGetDataPtr(Xmsg msg, X_PTR *data) {
    return XmsgGetDataPtr(msg, data);
}
X_BOOL XipcMsgGetDataMax(Xmsg msg, X_INT4 *capacity) {
    return XmsgGetDataMax(msg, capacity);
}
X_BOOL XipcMsgGetCurrent(Xmsg msg, X_INT4 *index) {
    return XmsgGetCurrent(msg, index);
}
X_BOOL XipcMsgGetCurrentFieldKnown(Xmsg msg, X_INT4 *known) {
    return XmsgGetCurrentFieldKnown(msg, known);
}
X_BOOL XipcMsgGetCurrentFieldSize(Xmsg msg, X_INT4 *size) {
    return XmsgGetCurrentFieldSize(msg, size);
}
X_BOOL XipcMsgGetCurrentFieldIntFormat(Xmsg msg, X_INT4 *format) {
    return XmsgGetCurrentFieldIntFormat(msg, format);
}
X_BOOL XipcMsgGetCurrentFieldRealFormat(Xmsg msg, X_INT4 *format) {
    return XmsgGetCurrentFieldRealFormat(msg, format);
}
X_BOOL XipcMsgGetCurrentFieldCharFormat(Xmsg msg, X_UINT2 *format) {
    return XmsgGetCurrentFieldCharFormat(msg, format);
}
X_BOOL XipcMsgGetCurrentFieldType(Xmsg msg, X_INT4 *type) {
    return XmsgGetCurrentFieldType(msg, type);
}
X_BOOL XipcMsgDeleteCurrent(Xmsg msg) {
    return XmsgDeleteCurrent(msg);
}
X_BOOL XipcMsgDeleteField(Xmsg msg, X_INT4 index) {
    return XmsgDeleteField(msg, index);
}
X_BOOL XipcMsgNextType(Xmsg msg, X_INT4 *type) {
    return XmsgGetCurrentFieldType(msg, type);
}
X_BOOL XipcMsgFieldSetSize(XmsgField field, X_INT4 count) {
    return XmsgSetFieldSize(field, count);
}

X_BOOL XipcMsgAppendUnknown(Xmsg msg, X_INT4 code) {
    return XmsgAppendUnknown(msg, code);
}
X_BOOL XipcMsgAppendChar(Xmsg msg, char value) {
    return XmsgAppendChar(msg, value);
}
X_BOOL XipcMsgAppendInt2(Xmsg msg, X_INT2 value) {
    return XmsgAppendInt2(msg, value);
}
X_BOOL XipcMsgAppendInt2Array(Xmsg msg, const X_INT2 *array, X_INT4 count) {
    return XmsgAppendInt2Array(msg, array, count);
}
X_BOOL XipcMsgAppendInt2ArrayPtr(Xmsg msg, X_INT2 *array, X_INT4 count, XmsgField *field) {
    return XmsgAppendInt2ArrayPtr(msg, array, count, field);
}
X_BOOL XipcMsgAppendInt4(Xmsg msg, X_INT4 value) {
    return XmsgAppendInt4(msg, value);
}
X_BOOL XipcMsgAppendInt4Array(Xmsg msg, const X_INT4 *array, X_INT4 count) {
    return XmsgAppendInt4Array(msg, array, count);
}
X_BOOL XipcMsgAppendInt4ArrayPtr(Xmsg msg, X_INT4 *array, X_INT4 count, XmsgField *field) {
    return XmsgAppendInt4ArrayPtr(msg, array, count, field);
}
X_BOOL XipcMsgAppendInt8(Xmsg msg, X_INT8 value) {
    return XmsgAppendInt8(msg, value);
}
X_BOOL XipcMsgAppendInt8Array(Xmsg msg, const X_INT8 *array, X_INT4 count) {
    return XmsgAppendInt8Array(msg, array, count);
}
X_BOOL XipcMsgAppendInt8ArrayPtr(Xmsg msg, X_INT8 *array, X_INT4 count, XmsgField *field) {
    return XmsgAppendInt8ArrayPtr(msg, array, count, field);
}
X_BOOL XipcMsgAppendReal4(Xmsg msg, X_REAL8 value) {
    return XmsgAppendReal4(msg, value);
}
X_BOOL XipcMsgAppendReal4Array(Xmsg msg, const X_REAL4 *array, X_INT4 count) {
    return XmsgAppendReal4Array(msg, array, count);
}
X_BOOL XipcMsgAppendReal4ArrayPtr(Xmsg msg, X_REAL4 *array, X_INT4 count, XmsgField *field) {
    return XmsgAppendReal4ArrayPtr(msg, array, count, field);
}
X_BOOL XipcMsgAppendReal8(Xmsg msg, X_REAL8 value) {
    return XmsgAppendReal8(msg, value);
}
X_BOOL XipcMsgAppendReal8Array(Xmsg msg, const X_REAL8 *array, X_INT4 count) {
    return XmsgAppendReal8Array(msg, array, count);
}
X_BOOL XipcMsgAppendReal8ArrayPtr(Xmsg msg, X_REAL8 *array, X_INT4 count, XmsgField *field) {
    return XmsgAppendReal8ArrayPtr(msg, array, count, field);
}
X_BOOL XipcMsgAppendReal16(Xmsg msg, X_REAL16 value) {
    return XmsgAppendReal16(msg, value);
}
X_BOOL XipcMsgAppendReal16Array(Xmsg msg, const X_REAL16 *array, X_INT4 count) {
    return XmsgAppendReal16Array(msg, array, count);
}
X_BOOL XipcMsgAppendReal16ArrayPtr(Xmsg msg, X_REAL16 *array, X_INT4 count, XmsgField *field) {
    return XmsgAppendReal16ArrayPtr(msg, array, count, field);
}
X_BOOL XipcMsgAppendStr(Xmsg msg, X_CONST_STR value) {
    return XmsgAppendStr(msg, value);
}
X_BOOL XipcMsgAppendStrPtr(Xmsg msg, X_STR value, XmsgField *field) {
    return XmsgAppendStrPtr(msg, value, field);
}
X_BOOL XipcMsgAppendStrArray(Xmsg msg, X_CONST_STR const *array, X_INT4 count) {
    return XmsgAppendStrArray(msg, array, count);
}
X_BOOL XipcMsgAppendStrArrayPtr(Xmsg msg, X_STR *array, X_INT4 count, XmsgField *field) {
    return XmsgAppendStrArrayPtr(msg, array, count, field);
}
X_BOOL XipcMsgAppendMsg(Xmsg msg, Xmsg other) {
    return XmsgAppendMsg(msg, other);
}
X_BOOL XipcMsgAppendMsgPtr(Xmsg msg, Xmsg other, XmsgField *field) {
    return XmsgAppendMsgPtr(msg, other, field);
}
X_BOOL XipcMsgAppendMsgArray(Xmsg msg, Xmsg const *array, X_INT4 count) {
    return XmsgAppendMsgArray(msg, array, count);
}
X_BOOL XipcMsgAppendMsgArrayPtr(Xmsg msg, Xmsg *array, X_INT4 count, XmsgField *field) {
    return XmsgAppendMsgArrayPtr(msg, array, count, field);
}
X_BOOL XipcMsgAppendGuid(Xmsg msg, XutGuid value) {
    return XmsgAppendGuid(msg, value);
}
X_BOOL XipcMsgAppendGuidArray(Xmsg msg, const XutGuid *array, X_INT4 count) {
    return XmsgAppendGuidArray(msg, array, count);
}
X_BOOL XipcMsgAppendGuidArrayPtr(Xmsg msg, XutGuid *array, X_INT4 count, XmsgField *field) {
    return XmsgAppendGuidArrayPtr(msg, array, count, field);
}
X_BOOL XipcMsgAppendBinary(Xmsg msg, const void *data, X_INT4 size) {
    return XmsgAppendBinary(msg, data, size);
}
X_BOOL XipcMsgAppendBinaryPtr(Xmsg msg, X_PTR data, X_INT4 size, XmsgField *field) {
    return XmsgAppendBinaryPtr(msg, data, size, field);
}
X_BOOL XipcMsgAppendStrReal8(Xmsg msg, X_CONST_STR string, X_REAL8 value) {
    return XmsgAppendStrReal8(msg, string, value);
}
X_BOOL XipcMsgAppendXml(Xmsg msg, XutXml value) {
    return XmsgAppendXml(msg, value);
}
X_BOOL XipcMsgAppendXmlPtr(Xmsg msg, XutXml value, XmsgField *field) {
    return XmsgAppendXmlPtr(msg, value, field);
}
X_BOOL XipcMsgAppendBool(Xmsg msg, X_INT4 value) {
    return XmsgAppendBool(msg, value);
}
X_BOOL XipcMsgAppendBoolArray(Xmsg msg, const X_INT4 *array, X_INT4 count) {
    return XmsgAppendBoolArray(msg, array, count);
}
X_BOOL XipcMsgAppendBoolArrayPtr(Xmsg msg, X_INT4 *array, X_INT4 count, XmsgField *field) {
    return XmsgAppendBoolArrayPtr(msg, array, count, field);
}
X_BOOL XipcMsgAppendTimestamp(Xmsg msg, X_REAL8 value) {
    return XmsgAppendTimestamp(msg, value);
}
X_BOOL XipcMsgAppendTimestampArray(Xmsg msg, const X_REAL8 *array, X_INT4 count) {
    return XmsgAppendTimestampArray(msg, array, count);
}
X_BOOL XipcMsgAppendTimestampArrayPtr(Xmsg msg, X_REAL8 *array, X_INT4 count, XmsgField *field) {
    return XmsgAppendTimestampArrayPtr(msg, array, count, field);
}
X_BOOL XipcMsgAppendUtf8(Xmsg msg, X_CONST_STR value) {
    return XmsgAppendUtf8(msg, value);
}
X_BOOL XipcMsgAppendUtf8Ptr(Xmsg msg, X_STR value, XmsgField *field) {
    return XmsgAppendUtf8Ptr(msg, value, field);
}
X_BOOL XipcMsgAppendUtf8Array(Xmsg msg, X_CONST_STR const *array, X_INT4 count) {
    return XmsgAppendUtf8Array(msg, array, count);
}
X_BOOL XipcMsgAppendUtf8ArrayPtr(Xmsg msg, X_STR *array, X_INT4 count, XmsgField *field) {
    return XmsgAppendUtf8ArrayPtr(msg, array, count, field);
}
X_BOOL XipcMsgAppendByte(Xmsg msg, X_UCHAR value) {
    return XmsgAppendByte(msg, value);
}

X_BOOL XipcMsgNextUnknown(Xmsg msg) {
    return XmsgNextUnknown(msg);
}
X_BOOL XipcMsgNextChar(Xmsg msg, char *value) {
    return XmsgNextChar(msg, value);
}
X_BOOL XipcMsgNextCharCharFormat(Xmsg msg, char *value, X_UINT2 format) {
    return XmsgNextCharCharFormat(msg, value, format);
}
X_BOOL XipcMsgNextInt2(Xmsg msg, X_INT2 *value) {
    return XmsgNextInt2(msg, value);
}
X_BOOL XipcMsgNextInt2Array(Xmsg msg, X_INT2 **array, X_INT4 *count) {
    return XmsgNextInt2Array(msg, array, count);
}
X_BOOL XipcMsgNextInt4(Xmsg msg, X_INT4 *value) {
    return XmsgNextInt4(msg, value);
}
X_BOOL XipcMsgNextInt4Array(Xmsg msg, X_INT4 **array, X_INT4 *count) {
    return XmsgNextInt4Array(msg, array, count);
}
X_BOOL XipcMsgNextInt8(Xmsg msg, X_INT8 *value) {
    return XmsgNextInt8(msg, value);
}
X_BOOL XipcMsgNextInt8Array(Xmsg msg, X_INT8 **array, X_INT4 *count) {
    return XmsgNextInt8Array(msg, array, count);
}
X_BOOL XipcMsgNextReal4(Xmsg msg, X_REAL4 *value) {
    return XmsgNextReal4(msg, value);
}
X_BOOL XipcMsgNextReal4Array(Xmsg msg, X_REAL4 **array, X_INT4 *count) {
    return XmsgNextReal4Array(msg, array, count);
}
X_BOOL XipcMsgNextReal8(Xmsg msg, X_REAL8 *value) {
    return XmsgNextReal8(msg, value);
}
X_BOOL XipcMsgNextReal8Array(Xmsg msg, X_REAL8 **array, X_INT4 *count) {
    return XmsgNextReal8Array(msg, array, count);
}
X_BOOL XipcMsgNextReal16(Xmsg msg, X_REAL16 *value) {
    return XmsgNextReal16(msg, value);
}
X_BOOL XipcMsgNextReal16Array(Xmsg msg, X_REAL16 **array, X_INT4 *count) {
    return XmsgNextReal16Array(msg, array, count);
}
X_BOOL XipcMsgNextStr(Xmsg msg, X_STR *value) {
    return XmsgNextStr(msg, value);
}
X_BOOL XipcMsgNextStrArray(Xmsg msg, X_STR **array, X_INT4 *count) {
    return XmsgNextStrArray(msg, array, count);
}
X_BOOL XipcMsgNextStrCharFormat(Xmsg msg, X_STR *value, X_UINT2 format) {
    return XmsgNextStrCharFormat(msg, value, format);
}
X_BOOL XipcMsgNextStrArrayCharFormat(Xmsg msg, X_STR **array, X_INT4 *count, X_UINT2 format) {
    return XmsgNextStrArrayCharFormat(msg, array, count, format);
}
X_BOOL XipcMsgNextMsg(Xmsg msg, Xmsg *value) {
    return XmsgNextMsg(msg, value);
}
X_BOOL XipcMsgNextMsgArray(Xmsg msg, Xmsg **array, X_INT4 *count) {
    return XmsgNextMsgArray(msg, array, count);
}
X_BOOL XipcMsgNextGuid(Xmsg msg, XutGuid *value) {
    return XmsgNextGuid(msg, value);
}
X_BOOL XipcMsgNextGuidArray(Xmsg msg, XutGuid **array, X_INT4 *count) {
    return XmsgNextGuidArray(msg, array, count);
}
X_BOOL XipcMsgNextBinary(Xmsg msg, X_PTR *data, X_INT4 *size) {
    return XmsgNextBinary(msg, data, size);
}
X_BOOL XipcMsgNextStrReal8(Xmsg msg, X_STR *string, X_REAL8 *value) {
    return XmsgNextStrReal8(msg, string, value);
}
X_BOOL XipcMsgNextXml(Xmsg msg, XutXml *value) {
    return XmsgNextXml(msg, value);
}
X_BOOL XipcMsgNextBool(Xmsg msg, X_INT4 *value) {
    return XmsgNextBool(msg, value);
}
X_BOOL XipcMsgNextBoolArray(Xmsg msg, X_INT4 **array, X_INT4 *count) {
    return XmsgNextBoolArray(msg, array, count);
}
X_BOOL XipcMsgNextTimestamp(Xmsg msg, X_REAL8 *value) {
    return XmsgNextTimestamp(msg, value);
}
X_BOOL XipcMsgNextTimestampArray(Xmsg msg, X_REAL8 **array, X_INT4 *count) {
    return XmsgNextTimestampArray(msg, array, count);
}
X_BOOL XipcMsgNextUtf8(Xmsg msg, X_STR *value) {
    return XmsgNextUtf8(msg, value);
}
X_BOOL XipcMsgNextUtf8Array(Xmsg msg, X_STR **array, X_INT4 *count) {
    return XmsgNextUtf8Array(msg, array, count);
}
X_BOOL XipcMsgNextByte(Xmsg msg, X_UCHAR *value) {
    return XmsgNextByte(msg, value);
}

X_BOOL XipcMsgFieldUpdateInt2ArrayPtr(XmsgField field, X_INT2 *array, X_INT4 count) {
    return XmsgFieldUpdateInt2ArrayPtr(field, array, count);
}
X_BOOL XipcMsgFieldUpdateInt4ArrayPtr(XmsgField field, X_INT4 *array, X_INT4 count) {
    return XmsgFieldUpdateInt4ArrayPtr(field, array, count);
}
X_BOOL XipcMsgFieldUpdateInt8ArrayPtr(XmsgField field, X_INT8 *array, X_INT4 count) {
    return XmsgFieldUpdateInt8ArrayPtr(field, array, count);
}
X_BOOL XipcMsgFieldUpdateReal4ArrayPtr(XmsgField field, X_REAL4 *array, X_INT4 count) {
    return XmsgFieldUpdateReal4ArrayPtr(field, array, count);
}
X_BOOL XipcMsgFieldUpdateReal8ArrayPtr(XmsgField field, X_REAL8 *array, X_INT4 count) {
    return XmsgFieldUpdateReal8ArrayPtr(field, array, count);
}
X_BOOL XipcMsgFieldUpdateReal16ArrayPtr(XmsgField field, X_REAL16 *array, X_INT4 count) {
    return XmsgFieldUpdateReal16ArrayPtr(field, array, count);
}
X_BOOL XipcMsgFieldUpdateStrPtr(XmsgField field, X_STR value) {
    return XmsgFieldUpdateStrPtr(field, value);
}
X_BOOL XipcMsgFieldUpdateStrArrayPtr(XmsgField field, X_STR *array, X_INT4 count) {
    return XmsgFieldUpdateStrArrayPtr(field, array, count);
}
X_BOOL XipcMsgFieldUpdateMsgPtr(XmsgField field, Xmsg value) {
    return XmsgFieldUpdateMsgPtr(field, value);
}
X_BOOL XipcMsgFieldUpdateMsgArrayPtr(XmsgField field, Xmsg *array, X_INT4 count) {
    return XmsgFieldUpdateMsgArrayPtr(field, array, count);
}
X_BOOL XipcMsgFieldUpdateGuidArrayPtr(XmsgField field, XutGuid *array, X_INT4 count) {
    return XmsgFieldUpdateGuidArrayPtr(field, array, count);
}
X_BOOL XipcMsgFieldUpdateBinaryPtr(XmsgField field, X_PTR data, X_INT4 size) {
    return XmsgFieldUpdateBinaryPtr(field, data, size);
}
X_BOOL XipcMsgFieldUpdateXmlPtr(XmsgField field, XutXml value) {
    return XmsgFieldUpdateXmlPtr(field, value);
}
X_BOOL XipcMsgFieldUpdateBoolArrayPtr(XmsgField field, X_INT4 *array, X_INT4 count) {
    return XmsgFieldUpdateBoolArrayPtr(field, array, count);
}
X_BOOL XipcMsgFieldUpdateTimestampArrayPtr(XmsgField field, X_REAL8 *array, X_INT4 count) {
    return XmsgFieldUpdateTimestampArrayPtr(field, array, count);
}
X_BOOL XipcMsgFieldUpdateUtf8Ptr(XmsgField field, X_STR value) {
    return XmsgFieldUpdateUtf8Ptr(field, value);
}
X_BOOL XipcMsgFieldUpdateUtf8ArrayPtr(XmsgField field, X_STR *array, X_INT4 count) {
    return XmsgFieldUpdateUtf8ArrayPtr(field, array, count);
}

X_BOOL XipcMsgAddNamedBinary(Xmsg msg, X_CONST_STR name, const void *array, X_INT4 count) {
    return XmsgAddNamedBinary(msg, name, array, count);
}
X_BOOL XipcMsgAddNamedBinaryPtr(Xmsg msg, X_CONST_STR name, X_PTR array, X_INT4 count,
                                XmsgField *field) {
    return XmsgAddNamedBinaryPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgAddNamedChar(Xmsg msg, X_CONST_STR name, char value) {
    return XmsgAddNamedChar(msg, name, value);
}
X_BOOL XipcMsgAddNamedGuid(Xmsg msg, X_CONST_STR name, XutGuid value) {
    return XmsgAddNamedGuid(msg, name, value);
}
X_BOOL XipcMsgAddNamedGuidArray(Xmsg msg, X_CONST_STR name, const XutGuid *array, X_INT4 count) {
    return XmsgAddNamedGuidArray(msg, name, array, count);
}
X_BOOL XipcMsgAddNamedGuidArrayPtr(Xmsg msg, X_CONST_STR name, XutGuid *array, X_INT4 count,
                                   XmsgField *field) {
    return XmsgAddNamedGuidArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgAddNamedInt2(Xmsg msg, X_CONST_STR name, X_INT2 value) {
    return XmsgAddNamedInt2(msg, name, value);
}
X_BOOL XipcMsgAddNamedInt2Array(Xmsg msg, X_CONST_STR name, const X_INT2 *array, X_INT4 count) {
    return XmsgAddNamedInt2Array(msg, name, array, count);
}
X_BOOL XipcMsgAddNamedInt2ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT2 *array, X_INT4 count,
                                   XmsgField *field) {
    return XmsgAddNamedInt2ArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgAddNamedInt4(Xmsg msg, X_CONST_STR name, X_INT4 value) {
    return XmsgAddNamedInt4(msg, name, value);
}
X_BOOL XipcMsgAddNamedInt4Array(Xmsg msg, X_CONST_STR name, const X_INT4 *array, X_INT4 count) {
    return XmsgAddNamedInt4Array(msg, name, array, count);
}
X_BOOL XipcMsgAddNamedInt4ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT4 *array, X_INT4 count,
                                   XmsgField *field) {
    return XmsgAddNamedInt4ArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgAddNamedInt8(Xmsg msg, X_CONST_STR name, X_INT8 value) {
    return XmsgAddNamedInt8(msg, name, value);
}
X_BOOL XipcMsgAddNamedInt8Array(Xmsg msg, X_CONST_STR name, const X_INT8 *array, X_INT4 count) {
    return XmsgAddNamedInt8Array(msg, name, array, count);
}
X_BOOL XipcMsgAddNamedInt8ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT8 *array, X_INT4 count,
                                   XmsgField *field) {
    return XmsgAddNamedInt8ArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgAddNamedMsg(Xmsg msg, X_CONST_STR name, Xmsg value) {
    return XmsgAddNamedMsg(msg, name, value);
}
X_BOOL XipcMsgAddNamedMsgArray(Xmsg msg, X_CONST_STR name, Xmsg const *array, X_INT4 count) {
    return XmsgAddNamedMsgArray(msg, name, array, count);
}
X_BOOL XipcMsgAddNamedMsgArrayPtr(Xmsg msg, X_CONST_STR name, Xmsg *array, X_INT4 count,
                                  XmsgField *field) {
    return XmsgAddNamedMsgArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgAddNamedMsgPtr(Xmsg msg, X_CONST_STR name, Xmsg value, XmsgField *field) {
    return XmsgAddNamedMsgPtr(msg, name, value, field);
}
X_BOOL XipcMsgAddNamedReal4(Xmsg msg, X_CONST_STR name, X_REAL8 value) {
    return XmsgAddNamedReal4(msg, name, value);
}
X_BOOL XipcMsgAddNamedReal4Array(Xmsg msg, X_CONST_STR name, const X_REAL4 *array, X_INT4 count) {
    return XmsgAddNamedReal4Array(msg, name, array, count);
}
X_BOOL XipcMsgAddNamedReal4ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL4 *array, X_INT4 count,
                                    XmsgField *field) {
    return XmsgAddNamedReal4ArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgAddNamedReal8(Xmsg msg, X_CONST_STR name, X_REAL8 value) {
    return XmsgAddNamedReal8(msg, name, value);
}
X_BOOL XipcMsgAddNamedReal8Array(Xmsg msg, X_CONST_STR name, const X_REAL8 *array, X_INT4 count) {
    return XmsgAddNamedReal8Array(msg, name, array, count);
}
X_BOOL XipcMsgAddNamedReal8ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL8 *array, X_INT4 count,
                                    XmsgField *field) {
    return XmsgAddNamedReal8ArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgAddNamedReal16(Xmsg msg, X_CONST_STR name, X_REAL16 value) {
    return XmsgAddNamedReal16(msg, name, value);
}
X_BOOL XipcMsgAddNamedReal16Array(Xmsg msg, X_CONST_STR name, const X_REAL16 *array, X_INT4 count) {
    return XmsgAddNamedReal16Array(msg, name, array, count);
}
X_BOOL XipcMsgAddNamedReal16ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL16 *array, X_INT4 count,
                                     XmsgField *field) {
    return XmsgAddNamedReal16ArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgAddNamedStr(Xmsg msg, X_CONST_STR name, X_CONST_STR value) {
    return XmsgAddNamedStr(msg, name, value);
}
X_BOOL XipcMsgAddNamedStrArray(Xmsg msg, X_CONST_STR name, X_CONST_STR const *array, X_INT4 count) {
    return XmsgAddNamedStrArray(msg, name, array, count);
}
X_BOOL XipcMsgAddNamedStrArrayPtr(Xmsg msg, X_CONST_STR name, X_STR *array, X_INT4 count,
                                  XmsgField *field) {
    return XmsgAddNamedStrArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgAddNamedStrPtr(Xmsg msg, X_CONST_STR name, X_STR value, XmsgField *field) {
    return XmsgAddNamedStrPtr(msg, name, value, field);
}
X_BOOL XipcMsgAddNamedUnknown(Xmsg msg, X_CONST_STR name, X_INT4 code) {
    return XmsgAddNamedUnknown(msg, name, code);
}
X_BOOL XipcMsgAddNamedXml(Xmsg msg, X_CONST_STR name, XutXml value) {
    return XmsgAddNamedXml(msg, name, value);
}
X_BOOL XipcMsgAddNamedXmlPtr(Xmsg msg, X_CONST_STR name, XutXml value, XmsgField *field) {
    return XmsgAddNamedXmlPtr(msg, name, value, field);
}
X_BOOL XipcMsgAddNamedBool(Xmsg msg, X_CONST_STR name, X_INT4 value) {
    return XmsgAddNamedBool(msg, name, value);
}
X_BOOL XipcMsgAddNamedBoolArray(Xmsg msg, X_CONST_STR name, const X_INT4 *array, X_INT4 count) {
    return XmsgAddNamedBoolArray(msg, name, array, count);
}
X_BOOL XipcMsgAddNamedBoolArrayPtr(Xmsg msg, X_CONST_STR name, X_INT4 *array, X_INT4 count,
                                   XmsgField *field) {
    return XmsgAddNamedBoolArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgAddNamedTimestamp(Xmsg msg, X_CONST_STR name, X_REAL8 value) {
    return XmsgAddNamedTimestamp(msg, name, value);
}
X_BOOL XipcMsgAddNamedTimestampArray(Xmsg msg, X_CONST_STR name, const X_REAL8 *array,
                                     X_INT4 count) {
    return XmsgAddNamedTimestampArray(msg, name, array, count);
}
X_BOOL XipcMsgAddNamedTimestampArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL8 *array, X_INT4 count,
                                        XmsgField *field) {
    return XmsgAddNamedTimestampArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgAddNamedUtf8(Xmsg msg, X_CONST_STR name, X_CONST_STR value) {
    return XmsgAddNamedUtf8(msg, name, value);
}
X_BOOL XipcMsgAddNamedUtf8Ptr(Xmsg msg, X_CONST_STR name, X_STR value, XmsgField *field) {
    return XmsgAddNamedUtf8Ptr(msg, name, value, field);
}
X_BOOL XipcMsgAddNamedUtf8Array(Xmsg msg, X_CONST_STR name, X_CONST_STR const *array,
                                X_INT4 count) {
    return XmsgAddNamedUtf8Array(msg, name, array, count);
}
X_BOOL XipcMsgAddNamedUtf8ArrayPtr(Xmsg msg, X_CONST_STR name, X_STR *array, X_INT4 count,
                                   XmsgField *field) {
    return XmsgAddNamedUtf8ArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgAddNamedByte(Xmsg msg, X_CONST_STR name, X_UCHAR value) {
    return XmsgAddNamedByte(msg, name, value);
}
X_BOOL XipcMsgGetNamedBinary(Xmsg msg, X_CONST_STR name, X_PTR *array, X_INT4 *count) {
    return XmsgGetNamedBinary(msg, name, array, count);
}
X_BOOL XipcMsgGetNamedChar(Xmsg msg, X_CONST_STR name, char *value) {
    return XmsgGetNamedChar(msg, name, value);
}
X_BOOL XipcMsgGetNamedGuid(Xmsg msg, X_CONST_STR name, XutGuid *value) {
    return XmsgGetNamedGuid(msg, name, value);
}
X_BOOL XipcMsgGetNamedGuidArray(Xmsg msg, X_CONST_STR name, XutGuid **array, X_INT4 *count) {
    return XmsgGetNamedGuidArray(msg, name, array, count);
}
X_BOOL XipcMsgGetNamedInt2(Xmsg msg, X_CONST_STR name, X_INT2 *value) {
    return XmsgGetNamedInt2(msg, name, value);
}
X_BOOL XipcMsgGetNamedInt2Array(Xmsg msg, X_CONST_STR name, X_INT2 **array, X_INT4 *count) {
    return XmsgGetNamedInt2Array(msg, name, array, count);
}
X_BOOL XipcMsgGetNamedInt4(Xmsg msg, X_CONST_STR name, X_INT4 *value) {
    return XmsgGetNamedInt4(msg, name, value);
}
X_BOOL XipcMsgGetNamedInt4Array(Xmsg msg, X_CONST_STR name, X_INT4 **array, X_INT4 *count) {
    return XmsgGetNamedInt4Array(msg, name, array, count);
}
X_BOOL XipcMsgGetNamedInt8(Xmsg msg, X_CONST_STR name, X_INT8 *value) {
    return XmsgGetNamedInt8(msg, name, value);
}
X_BOOL XipcMsgGetNamedInt8Array(Xmsg msg, X_CONST_STR name, X_INT8 **array, X_INT4 *count) {
    return XmsgGetNamedInt8Array(msg, name, array, count);
}
X_BOOL XipcMsgGetNamedMsg(Xmsg msg, X_CONST_STR name, Xmsg *value) {
    return XmsgGetNamedMsg(msg, name, value);
}
X_BOOL XipcMsgGetNamedMsgArray(Xmsg msg, X_CONST_STR name, Xmsg **array, X_INT4 *count) {
    return XmsgGetNamedMsgArray(msg, name, array, count);
}
X_BOOL XipcMsgGetNamedReal4(Xmsg msg, X_CONST_STR name, X_REAL4 *value) {
    return XmsgGetNamedReal4(msg, name, value);
}
X_BOOL XipcMsgGetNamedReal4Array(Xmsg msg, X_CONST_STR name, X_REAL4 **array, X_INT4 *count) {
    return XmsgGetNamedReal4Array(msg, name, array, count);
}
X_BOOL XipcMsgGetNamedReal8(Xmsg msg, X_CONST_STR name, X_REAL8 *value) {
    return XmsgGetNamedReal8(msg, name, value);
}
X_BOOL XipcMsgGetNamedReal8Array(Xmsg msg, X_CONST_STR name, X_REAL8 **array, X_INT4 *count) {
    return XmsgGetNamedReal8Array(msg, name, array, count);
}
X_BOOL XipcMsgGetNamedReal16(Xmsg msg, X_CONST_STR name, X_REAL16 *value) {
    return XmsgGetNamedReal16(msg, name, value);
}
X_BOOL XipcMsgGetNamedReal16Array(Xmsg msg, X_CONST_STR name, X_REAL16 **array, X_INT4 *count) {
    return XmsgGetNamedReal16Array(msg, name, array, count);
}
X_BOOL XipcMsgGetNamedStr(Xmsg msg, X_CONST_STR name, X_STR *value) {
    return XmsgGetNamedStr(msg, name, value);
}
X_BOOL XipcMsgGetNamedStrArray(Xmsg msg, X_CONST_STR name, X_STR **array, X_INT4 *count) {
    return XmsgGetNamedStrArray(msg, name, array, count);
}
X_BOOL XipcMsgGetNamedUnknown(Xmsg msg, X_CONST_STR name) {
    return XmsgGetNamedUnknown(msg, name);
}
X_BOOL XipcMsgGetNamedXml(Xmsg msg, X_CONST_STR name, XutXml *value) {
    return XmsgGetNamedXml(msg, name, value);
}
X_BOOL XipcMsgGetNamedBool(Xmsg msg, X_CONST_STR name, X_INT4 *value) {
    return XmsgGetNamedBool(msg, name, value);
}
X_BOOL XipcMsgGetNamedBoolArray(Xmsg msg, X_CONST_STR name, X_INT4 **array, X_INT4 *count) {
    return XmsgGetNamedBoolArray(msg, name, array, count);
}
X_BOOL XipcMsgGetNamedTimestamp(Xmsg msg, X_CONST_STR name, X_REAL8 *value) {
    return XmsgGetNamedTimestamp(msg, name, value);
}
X_BOOL XipcMsgGetNamedTimestampArray(Xmsg msg, X_CONST_STR name, X_REAL8 **array, X_INT4 *count) {
    return XmsgGetNamedTimestampArray(msg, name, array, count);
}
X_BOOL XipcMsgGetNamedUtf8(Xmsg msg, X_CONST_STR name, X_STR *value) {
    return XmsgGetNamedUtf8(msg, name, value);
}
X_BOOL XipcMsgGetNamedUtf8Array(Xmsg msg, X_CONST_STR name, X_STR **array, X_INT4 *count) {
    return XmsgGetNamedUtf8Array(msg, name, array, count);
}
X_BOOL XipcMsgGetNamedByte(Xmsg msg, X_CONST_STR name, X_UCHAR *value) {
    return XmsgGetNamedByte(msg, name, value);
}
X_BOOL XipcMsgUpdateNamedBinary(Xmsg msg, X_CONST_STR name, const void *array, X_INT4 count) {
    return XmsgUpdateNamedBinary(msg, name, array, count);
}
X_BOOL XipcMsgUpdateNamedBinaryPtr(Xmsg msg, X_CONST_STR name, X_PTR array, X_INT4 count,
                                   XmsgField *field) {
    return XmsgUpdateNamedBinaryPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgUpdateNamedChar(Xmsg msg, X_CONST_STR name, char value) {
    return XmsgUpdateNamedChar(msg, name, value);
}
X_BOOL XipcMsgUpdateNamedGuid(Xmsg msg, X_CONST_STR name, XutGuid value) {
    return XmsgUpdateNamedGuid(msg, name, value);
}
X_BOOL XipcMsgUpdateNamedGuidArray(Xmsg msg, X_CONST_STR name, const XutGuid *array, X_INT4 count) {
    return XmsgUpdateNamedGuidArray(msg, name, array, count);
}
X_BOOL XipcMsgUpdateNamedGuidArrayPtr(Xmsg msg, X_CONST_STR name, XutGuid *array, X_INT4 count,
                                      XmsgField *field) {
    return XmsgUpdateNamedGuidArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgUpdateNamedInt2(Xmsg msg, X_CONST_STR name, X_INT2 value) {
    return XmsgUpdateNamedInt2(msg, name, value);
}
X_BOOL XipcMsgUpdateNamedInt2Array(Xmsg msg, X_CONST_STR name, const X_INT2 *array, X_INT4 count) {
    return XmsgUpdateNamedInt2Array(msg, name, array, count);
}
X_BOOL XipcMsgUpdateNamedInt2ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT2 *array, X_INT4 count,
                                      XmsgField *field) {
    return XmsgUpdateNamedInt2ArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgUpdateNamedInt4(Xmsg msg, X_CONST_STR name, X_INT4 value) {
    return XmsgUpdateNamedInt4(msg, name, value);
}
X_BOOL XipcMsgUpdateNamedInt4Array(Xmsg msg, X_CONST_STR name, const X_INT4 *array, X_INT4 count) {
    return XmsgUpdateNamedInt4Array(msg, name, array, count);
}
X_BOOL XipcMsgUpdateNamedInt4ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT4 *array, X_INT4 count,
                                      XmsgField *field) {
    return XmsgUpdateNamedInt4ArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgUpdateNamedInt8(Xmsg msg, X_CONST_STR name, X_INT8 value) {
    return XmsgUpdateNamedInt8(msg, name, value);
}
X_BOOL XipcMsgUpdateNamedInt8Array(Xmsg msg, X_CONST_STR name, const X_INT8 *array, X_INT4 count) {
    return XmsgUpdateNamedInt8Array(msg, name, array, count);
}
X_BOOL XipcMsgUpdateNamedInt8ArrayPtr(Xmsg msg, X_CONST_STR name, X_INT8 *array, X_INT4 count,
                                      XmsgField *field) {
    return XmsgUpdateNamedInt8ArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgUpdateNamedMsg(Xmsg msg, X_CONST_STR name, Xmsg value) {
    return XmsgUpdateNamedMsg(msg, name, value);
}
X_BOOL XipcMsgUpdateNamedMsgArray(Xmsg msg, X_CONST_STR name, Xmsg const *array, X_INT4 count) {
    return XmsgUpdateNamedMsgArray(msg, name, array, count);
}
X_BOOL XipcMsgUpdateNamedMsgArrayPtr(Xmsg msg, X_CONST_STR name, Xmsg *array, X_INT4 count,
                                     XmsgField *field) {
    return XmsgUpdateNamedMsgArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgUpdateNamedMsgPtr(Xmsg msg, X_CONST_STR name, Xmsg value, XmsgField *field) {
    return XmsgUpdateNamedMsgPtr(msg, name, value, field);
}
X_BOOL XipcMsgUpdateNamedReal4(Xmsg msg, X_CONST_STR name, X_REAL8 value) {
    return XmsgUpdateNamedReal4(msg, name, value);
}
X_BOOL XipcMsgUpdateNamedReal4Array(Xmsg msg, X_CONST_STR name, const X_REAL4 *array,
                                    X_INT4 count) {
    return XmsgUpdateNamedReal4Array(msg, name, array, count);
}
X_BOOL XipcMsgUpdateNamedReal4ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL4 *array, X_INT4 count,
                                       XmsgField *field) {
    return XmsgUpdateNamedReal4ArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgUpdateNamedReal8(Xmsg msg, X_CONST_STR name, X_REAL8 value) {
    return XmsgUpdateNamedReal8(msg, name, value);
}
X_BOOL XipcMsgUpdateNamedReal8Array(Xmsg msg, X_CONST_STR name, const X_REAL8 *array,
                                    X_INT4 count) {
    return XmsgUpdateNamedReal8Array(msg, name, array, count);
}
X_BOOL XipcMsgUpdateNamedReal8ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL8 *array, X_INT4 count,
                                       XmsgField *field) {
    return XmsgUpdateNamedReal8ArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgUpdateNamedReal16(Xmsg msg, X_CONST_STR name, X_REAL16 value) {
    return XmsgUpdateNamedReal16(msg, name, value);
}
X_BOOL XipcMsgUpdateNamedReal16Array(Xmsg msg, X_CONST_STR name, const X_REAL16 *array,
                                     X_INT4 count) {
    return XmsgUpdateNamedReal16Array(msg, name, array, count);
}
X_BOOL XipcMsgUpdateNamedReal16ArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL16 *array, X_INT4 count,
                                        XmsgField *field) {
    return XmsgUpdateNamedReal16ArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgUpdateNamedStr(Xmsg msg, X_CONST_STR name, X_CONST_STR value) {
    return XmsgUpdateNamedStr(msg, name, value);
}
X_BOOL XipcMsgUpdateNamedStrArray(Xmsg msg, X_CONST_STR name, X_CONST_STR const *array,
                                  X_INT4 count) {
    return XmsgUpdateNamedStrArray(msg, name, array, count);
}
X_BOOL XipcMsgUpdateNamedStrArrayPtr(Xmsg msg, X_CONST_STR name, X_STR *array, X_INT4 count,
                                     XmsgField *field) {
    return XmsgUpdateNamedStrArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgUpdateNamedStrPtr(Xmsg msg, X_CONST_STR name, X_STR value, XmsgField *field) {
    return XmsgUpdateNamedStrPtr(msg, name, value, field);
}
X_BOOL XipcMsgUpdateNamedXml(Xmsg msg, X_CONST_STR name, XutXml value) {
    return XmsgUpdateNamedXml(msg, name, value);
}
X_BOOL XipcMsgUpdateNamedXmlPtr(Xmsg msg, X_CONST_STR name, XutXml value, XmsgField *field) {
    return XmsgUpdateNamedXmlPtr(msg, name, value, field);
}
X_BOOL XipcMsgUpdateNamedBool(Xmsg msg, X_CONST_STR name, X_INT4 value) {
    return XmsgUpdateNamedBool(msg, name, value);
}
X_BOOL XipcMsgUpdateNamedBoolArray(Xmsg msg, X_CONST_STR name, const X_INT4 *array, X_INT4 count) {
    return XmsgUpdateNamedBoolArray(msg, name, array, count);
}
X_BOOL XipcMsgUpdateNamedBoolArrayPtr(Xmsg msg, X_CONST_STR name, X_INT4 *array, X_INT4 count,
                                      XmsgField *field) {
    return XmsgUpdateNamedBoolArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgUpdateNamedTimestamp(Xmsg msg, X_CONST_STR name, X_REAL8 value) {
    return XmsgUpdateNamedTimestamp(msg, name, value);
}
X_BOOL XipcMsgUpdateNamedTimestampArray(Xmsg msg, X_CONST_STR name, const X_REAL8 *array,
                                        X_INT4 count) {
    return XmsgUpdateNamedTimestampArray(msg, name, array, count);
}
X_BOOL XipcMsgUpdateNamedTimestampArrayPtr(Xmsg msg, X_CONST_STR name, X_REAL8 *array, X_INT4 count,
                                           XmsgField *field) {
    return XmsgUpdateNamedTimestampArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgUpdateNamedUtf8(Xmsg msg, X_CONST_STR name, X_CONST_STR value) {
    return XmsgUpdateNamedUtf8(msg, name, value);
}
X_BOOL XipcMsgUpdateNamedUtf8Ptr(Xmsg msg, X_CONST_STR name, X_STR value, XmsgField *field) {
    return XmsgUpdateNamedUtf8Ptr(msg, name, value, field);
}
X_BOOL XipcMsgUpdateNamedUtf8Array(Xmsg msg, X_CONST_STR name, X_CONST_STR const *array,
                                   X_INT4 count) {
    return XmsgUpdateNamedUtf8Array(msg, name, array, count);
}
X_BOOL XipcMsgUpdateNamedUtf8ArrayPtr(Xmsg msg, X_CONST_STR name, X_STR *array, X_INT4 count,
                                      XmsgField *field) {
    return XmsgUpdateNamedUtf8ArrayPtr(msg, name, array, count, field);
}
X_BOOL XipcMsgUpdateNamedByte(Xmsg msg, X_CONST_STR name, X_UCHAR value) {
    return XmsgUpdateNamedByte(msg, name, value);
}
X_BOOL XipcMsgGetTypeNamed(Xmsg msg, X_CONST_STR name, X_INT4 *type) {
    return XmsgGetTypeNamed(msg, name, type);
}
X_BOOL XipcMsgGetNamedFieldKnown(Xmsg msg, X_CONST_STR name, X_INT4 *known) {
    return XmsgGetNamedFieldKnown(msg, name, known);
}
X_BOOL XipcMsgExistsNamed(Xmsg msg, X_CONST_STR name, X_INT4 *exists) {
    return XmsgExistsNamed(msg, name, exists);
}
X_BOOL XipcMsgGetNameCurrent(Xmsg msg, X_STR *name) {
    return XmsgGetNameCurrent(msg, name);
}
X_BOOL XipcMsgSetNameCurrent(Xmsg msg, X_CONST_STR name) {
    return XmsgSetNameCurrent(msg, name);
}
X_BOOL XipcMsgDeleteNamedField(Xmsg msg, X_CONST_STR name) {
    return XmsgDeleteNamedField(msg, name);
}

X_BOOL XipcMsgGetBinaryExtProp(Xmsg msg, X_INT4 key, XmsgField field) {
    return XmsgPropExtGetBinary(msg, key, field);
}
X_BOOL XipcMsgGetExtProp(Xmsg msg, X_INT4 key, X_INT4 *type, void *value, X_INT4 *count) {
    return XmsgPropExtGet(msg, key, type, value, count);
}
X_BOOL XipcMsgSetExtProp(Xmsg msg, X_INT4 key, X_INT4 type, const void *value, X_INT4 count) {
    return XmsgPropExtSet(msg, key, type, value, count);
}
X_BOOL XipcMsgDeleteExtProp(Xmsg msg, X_INT4 key) {
    return XmsgPropExtDelete(msg, key);
}
X_BOOL XipcMsgPrintExtProps(Xmsg msg, XmsgPrintFunc print) {
    return XmsgTestPrintExtProps(msg, print);
}

X_BOOL XipcMsgSwapHeaderExt(Xmsg msg_a, Xmsg msg_b) {
    return XmsgSwapHeaderExt(msg_a, msg_b);
}
X_BOOL XipcMsgCheckIfEncryptionRequired(Xmsg msg, XmsgMtEncryptInfo *info) {
    return XmsgCheckIfEncryptionRequired(msg, info);
}
X_BOOL XipcMsgCheckIfDecryptionRequired(Xmsg msg, XmsgMtEncryptInfo *info) {
    return XmsgCheckIfDecryptionRequired(msg, info);
}
Xmsg XipcMsgEncrypt(Xmsg msg) {
    return XmsgEncrypt(msg);
}
Xmsg XipcMsgDecrypt(Xmsg msg) {
    return XmsgDecrypt(msg);
}

X_BOOL XipcMsgPrint(Xmsg msg, XmsgPrintFunc print) {
    return XmsgTestPrint(msg, print);
}
X_BOOL XipcMsgPrintError(Xmsg msg) {
    return XmsgTestPrintError(msg);
}

X_BOOL XipcFtToStr(X_INT4 code, X_CONST_STR *name) {
    return XmsgFtToStr(code, name);
}
X_BOOL XipcStrToFt(X_CONST_STR name, X_INT4 *code) {
    return XmsgStrToFt(name, code);
}
X_BOOL XipcDeliveryModeToStr(X_INT4 code, X_CONST_STR *name) {
    return XmsgDeliveryModeToStr(code, name);
}
X_BOOL XipcStrToDeliveryMode(X_CONST_STR name, X_INT4 *code) {
    return XmsgStrToDeliveryMode(name, code);
}
X_BOOL XipcLbModeToStr(X_INT4 code, X_CONST_STR *name) {
    return XmsgLbModeToStr(code, name);
}
X_BOOL XipcStrToLbMode(X_CONST_STR name, X_INT4 *code) {
    return XmsgStrToLbMode(name, code);
}

X_BOOL XipcBufPacketSwap(XutBuf buffer, X_INT4 src_int_format, X_INT4 src_real_format,
                         X_INT4 src_char_format, X_INT4 dst_int_format, X_INT4 dst_real_format,
                         X_INT4 dst_char_format) {
    return XmsgBufPacketSwap(buffer, src_int_format, src_real_format, src_char_format,
                             dst_int_format, dst_real_format, dst_char_format);
}
X_BOOL XipcBufMsgAppend(XutBuf buffer, Xmsg msg) {
    return XmsgBufMsgSerialize(buffer, msg);
}
Xmsg XipcBufMsgNext(XutBuf buffer) {
    return XmsgBufMsgDeserialize(buffer);
}

X_BOOL XipcMsgAck(Xmsg msg) {
    return XconnMsgAck(msg);
}
