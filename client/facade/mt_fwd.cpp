// The Xipc forwarding calls declared in plexcore/ipc/mtfacade.h.
// Written by tools/gen_facades.py from the lower layers' headers: do not edit.
#include <plexcore/ipc/mtfacade.h>

X_BOOL XipcMtInitThreadSafe(void) {
    return XmsgMtInitThreadSafe();
}
XmsgMt XipcMtCreate(X_CONST_STR name, X_INT4 num, X_CONST_STR grammar) {
    return XmsgMtCreate(name, num, grammar);
}
X_BOOL XipcMtSetCompression(XmsgMt mt, X_INT4 flag) {
    return XmsgMtSetCompression(mt, flag);
}
X_BOOL XipcMtSetPriority(XmsgMt mt, X_UINT2 priority) {
    return XmsgMtSetPriority(mt, priority);
}
X_BOOL XipcMtSetPriorityUnknown(XmsgMt mt) {
    return XmsgMtSetPriorityUnknown(mt);
}
X_BOOL XipcMtSetDeliveryMode(XmsgMt mt, X_INT4 mode) {
    return XmsgMtSetDeliveryMode(mt, mode);
}
X_BOOL XipcMtSetLbMode(XmsgMt mt, X_INT4 mode) {
    return XmsgMtSetLbMode(mt, mode);
}
X_BOOL XipcMtSetDeliveryTimeout(XmsgMt mt, X_REAL8 seconds) {
    return XmsgMtSetDeliveryTimeout(mt, seconds);
}
X_BOOL XipcMtSetUserProp(XmsgMt mt, X_INT4 value) {
    return XmsgMtSetUserProp(mt, value);
}
X_BOOL XipcMtSetHeaderStrEncode(XmsgMt mt, X_INT4 flag) {
    return XmsgMtSetHeaderStrEncode(mt, flag);
}
X_BOOL XipcMtSetLocalDelivery(XmsgMt mt, X_INT4 flag) {
    return XmsgMtSetLocalDelivery(mt, flag);
}
X_BOOL XipcMtGetNum(XmsgMt mt, X_INT4 *num) {
    return XmsgMtGetNum(mt, num);
}
X_BOOL XipcMtGetName(XmsgMt mt, X_CONST_STR *name) {
    return XmsgMtGetName(mt, name);
}
X_BOOL XipcMtGetUserProp(XmsgMt mt, X_INT4 *value) {
    return XmsgMtGetUserProp(mt, value);
}
X_BOOL XipcMtGetCompression(XmsgMt mt, X_INT4 *flag) {
    return XmsgMtGetCompression(mt, flag);
}
X_BOOL XipcMtGetPriority(XmsgMt mt, X_UINT2 *priority) {
    return XmsgMtGetPriority(mt, priority);
}
X_BOOL XipcMtGetDeliveryMode(XmsgMt mt, X_INT4 *mode) {
    return XmsgMtGetDeliveryMode(mt, mode);
}
X_BOOL XipcMtGetLbMode(XmsgMt mt, X_INT4 *mode) {
    return XmsgMtGetLbMode(mt, mode);
}
X_BOOL XipcMtGetDeliveryTimeout(XmsgMt mt, X_REAL8 *seconds) {
    return XmsgMtGetDeliveryTimeout(mt, seconds);
}
X_BOOL XipcMtGetHeaderStrEncode(XmsgMt mt, X_INT4 *flag) {
    return XmsgMtGetHeaderStrEncode(mt, flag);
}
X_BOOL XipcMtGetLocalDelivery(XmsgMt mt, X_INT4 *flag) {
    return XmsgMtGetLocalDelivery(mt, flag);
}
X_BOOL XipcMtGetGrammar(XmsgMt mt, X_CONST_STR *grammar) {
    return XmsgMtGetGrammar(mt, grammar);
}
XmsgMt XipcMtLookup(X_CONST_STR name) {
    return XmsgMtLookup(name);
}
XmsgMt XipcMtLookupByNum(X_INT4 num) {
    return XmsgMtLookupByNum(num);
}
X_INT4 XipcMtTraverse(XmsgMtTraverseFunc func, X_PTR arg) {
    return XmsgMtTraverse(func, arg);
}
X_BOOL XipcMtDestroy(XmsgMt mt) {
    return XmsgMtDestroy(mt);
}
void XipcMtEncryptKey(XutKey key) {
    XmsgMtEncryptKey(key);
}
void XipcMtDecryptKey(XutKey key) {
    XmsgMtDecryptKey(key);
}
X_BOOL XipcMtSetKey(XmsgMt mt, XutKey key) {
    return XmsgMtSetKey(mt, key);
}
X_BOOL XipcMtGetEncryptInfoByNumInternal(X_INT4 num, XmsgMtEncryptInfo *info) {
    return XmsgMtGetEncryptInfoByNumInternal(num, info);
}
X_BOOL XipcMtSetEncryptFunc(XmsgMt mt, XmsgMtCryptFunc func, X_PTR arg) {
    return XmsgMtSetEncryptFunc(mt, func, arg);
}
X_BOOL XipcMtGetEncryptFunc(XmsgMt mt, XmsgMtCryptFunc *func) {
    return XmsgMtGetEncryptFunc(mt, func);
}
X_BOOL XipcMtSetDecryptFunc(XmsgMt mt, XmsgMtCryptFunc func, X_PTR arg) {
    return XmsgMtSetDecryptFunc(mt, func, arg);
}
X_BOOL XipcMtGetDecryptFunc(XmsgMt mt, XmsgMtCryptFunc *func) {
    return XmsgMtGetDecryptFunc(mt, func);
}
X_BOOL XipcMtLogAddMt(X_INT4 kind, XmsgMt mt) {
    return XmsgMtLogAddMt(kind, mt);
}
X_BOOL XipcMtLogRemoveMt(X_INT4 kind, XmsgMt mt) {
    return XmsgMtLogRemoveMt(kind, mt);
}
X_BOOL XipcMtPrint(XmsgMt mt, XmsgPrintFunc print) {
    return XmsgTestPrintMt(mt, print);
}

XutHash XipcGetMtNameTable(void) {
    return XmsgMtGetNameTable();
}
XutHash XipcGetMtNumTable(void) {
    return XmsgMtGetNumTable();
}

XmsgFile XipcMsgFileCreate(X_CONST_STR name, X_INT4 mode) {
    return XmsgFileCreate(name, mode);
}
XmsgFile XipcMsgFileCreateFromFile(FILE *file, X_INT4 mode) {
    return XmsgFileCreateFromFile(file, mode);
}
X_BOOL XipcMsgFileRead(XmsgFile file, Xmsg *msg) {
    return XmsgFileRead(file, msg);
}
X_BOOL XipcMsgFileWrite(XmsgFile file, Xmsg msg) {
    return XmsgFileWrite(file, msg);
}
X_BOOL XipcMsgFileDestroy(XmsgFile file) {
    return XmsgFileDestroy(file);
}

XutProperties XipcPropertiesCreate(void) {
    return XutPropertiesCreate();
}
X_BOOL XipcPropertiesSet(XutProperties list, X_CONST_STR name, X_CONST_STR value) {
    return XutPropertiesSet(list, name, value);
}
X_INT4 XipcPropertiesTraverse(XutProperties list, XutHashTraverseFunc func, X_PTR arg) {
    return XutPropertiesTraverse(list, func, arg);
}
X_STR XipcPropertiesGet(XutProperties list, X_CONST_STR name) {
    return XutPropertiesGet(list, name);
}
X_STR XipcPropertiesGetDefault(XutProperties list, X_CONST_STR name, X_STR default_value) {
    return XutPropertiesGetDefault(list, name, default_value);
}
X_BOOL XipcPropertiesGetCount(XutProperties list, X_INT4 *count) {
    return XutPropertiesGetCount(list, count);
}
X_BOOL XipcPropertiesDestroy(XutProperties list) {
    return XutPropertiesDestroy(list);
}

XutProperties XipcPropertiesCreateMsg(Xmsg msg) {
    return XmsgPropertiesCreateMsg(msg);
}
Xmsg XipcPropertiesMsgCreate(XutProperties list) {
    return XmsgPropertiesMsgCreate(list);
}

X_STR XipcSubjectAddDefaultPrefix(X_CONST_STR name, XutSafeString *out) {
    return XsubjectAddDefaultPrefix(name, out);
}
X_CONST_STR XipcSubjectGetUnique(void) {
    return XsubjectGetUnique();
}
X_INT4 XipcSubjectMatchStringi(X_CONST_STR text1, X_CONST_STR text2) {
    return XsubjectMatchStringi(text1, text2);
}
XutCb XipcSubjectTableChangeCbCreate(XsubjectTable table, XutCbFunc func, X_PTR arg) {
    return XsubjectTableChangeCbCreate(table, func, arg);
}
XutCb XipcSubjectTableChangeCbLookup(XsubjectTable table, XutCbFunc func, X_PTR arg) {
    return XsubjectTableChangeCbLookup(table, func, arg);
}
X_BOOL XipcSubjectTableChangeCbDestroy(XsubjectTable table, XutCbFunc func, X_PTR arg) {
    return XsubjectTableChangeCbDestroy(table, func, arg);
}
XsubjectTable XipcSubjectTableCreate(X_INT4 size) {
    return XsubjectTableCreate(size);
}
void XipcSubjectTableResize(XsubjectTable table, X_INT4 size) {
    XsubjectTableResize(table, size);
}
X_BOOL XipcSubjectElementInsert(XsubjectTable table, XsubjectElement element) {
    return XsubjectElementInsert(table, element);
}
X_BOOL XipcSubjectTableInsert(XsubjectTable table, X_CONST_STR subject, X_PTR value) {
    return XsubjectTableInsert(table, subject, value);
}
XsubjectElement XipcSubjectElementLookup(XsubjectTable table, X_CONST_STR subject,
                                         X_CONST_STR *rest) {
    return XsubjectElementLookup(table, subject, rest);
}
X_PTR XipcSubjectTableLookup(XsubjectTable table, X_CONST_STR subject) {
    return XsubjectTableLookup(table, subject);
}
XsubjectElement XipcSubjectElementRemove(XsubjectTable table, X_CONST_STR component) {
    return XsubjectElementRemove(table, component);
}
X_PTR XipcSubjectTableDelete(XsubjectTable table, X_CONST_STR subject) {
    return XsubjectTableDelete(table, subject);
}
X_BOOL XipcSubjectTableDestroy(XsubjectTable table, XsubjectTableDestroyFunc func, X_PTR arg) {
    return XsubjectTableDestroy(table, func, arg);
}
X_INT4 XipcSubjectTableTraverseInternal(XsubjectTable table, X_CONST_STR subject,
                                        XsubjectTraverseRecord *record) {
    return XsubjectTableTraverseInternal(table, subject, record);
}
X_INT4 XipcSubjectTableTraverse(XsubjectTable table, X_CONST_STR subject, XsubjectTraverseFunc func,
                                X_PTR arg) {
    return XsubjectTableTraverse(table, subject, func, arg);
}
X_INT4 XipcSubjectTableTraverseAll(XsubjectTable table, XsubjectTraverseFunc func, X_PTR arg) {
    return XsubjectTableTraverseAll(table, func, arg);
}
X_BOOL XipcSubjectTablePrint(XsubjectTable table, XsubjectTablePrintFunc print) {
    return XsubjectTablePrint(table, print);
}
X_INT4 XipcSubjectTableGetSize(XsubjectTable table) {
    return XsubjectTableGetSize(table);
}
X_BOOL XipcSubjectValid(X_CONST_STR name) {
    return XsubjectValid(name);
}
