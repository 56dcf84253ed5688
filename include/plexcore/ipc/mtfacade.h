/* Type, message-file, property and subject facade (XipcMt..., XipcMsgFile...,
   XipcProperties..., XipcSubject...): the message types, message files, property lists and
   subject tables of the lower layers under the Xipc prefix.

   Each call here takes the arguments and gives the result and error numbers of the call
   named beside its group; objects live, and are safe across threads, as those layers say.
   XipcSubjectMatch and the session queue-mode calls do more and are declared in
   plexcore/ipc/subject.h.

   Written by tools/gen_facades.py from the lower layers' headers: do not edit. */
#ifndef PLEXCORE_IPC_MTFACADE_H
#define PLEXCORE_IPC_MTFACADE_H

#include <plexcore/msg/file.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/mtkey.h>
#include <plexcore/msg/print.h>
#include <plexcore/msg/propext.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Message types: the XmsgMt call of the same operation; XipcMtPrint is XmsgTestPrintMt. */
X_API X_BOOL XipcMtInitThreadSafe(void);
X_API XmsgMt XipcMtCreate(X_CONST_STR name, X_INT4 num, X_CONST_STR grammar);
X_API X_BOOL XipcMtSetCompression(XmsgMt mt, X_INT4 flag);
X_API X_BOOL XipcMtSetPriority(XmsgMt mt, X_UINT2 priority);
X_API X_BOOL XipcMtSetPriorityUnknown(XmsgMt mt);
X_API X_BOOL XipcMtSetDeliveryMode(XmsgMt mt, X_INT4 mode);
X_API X_BOOL XipcMtSetLbMode(XmsgMt mt, X_INT4 mode);
X_API X_BOOL XipcMtSetDeliveryTimeout(XmsgMt mt, X_REAL8 seconds);
X_API X_BOOL XipcMtSetUserProp(XmsgMt mt, X_INT4 value);
X_API X_BOOL XipcMtSetHeaderStrEncode(XmsgMt mt, X_INT4 flag);
X_API X_BOOL XipcMtSetLocalDelivery(XmsgMt mt, X_INT4 flag);
X_API X_BOOL XipcMtGetNum(XmsgMt mt, X_INT4 *num);
X_API X_BOOL XipcMtGetName(XmsgMt mt, X_CONST_STR *name);
X_API X_BOOL XipcMtGetUserProp(XmsgMt mt, X_INT4 *value);
X_API X_BOOL XipcMtGetCompression(XmsgMt mt, X_INT4 *flag);
X_API X_BOOL XipcMtGetPriority(XmsgMt mt, X_UINT2 *priority);
X_API X_BOOL XipcMtGetDeliveryMode(XmsgMt mt, X_INT4 *mode);
X_API X_BOOL XipcMtGetLbMode(XmsgMt mt, X_INT4 *mode);
X_API X_BOOL XipcMtGetDeliveryTimeout(XmsgMt mt, X_REAL8 *seconds);
X_API X_BOOL XipcMtGetHeaderStrEncode(XmsgMt mt, X_INT4 *flag);
X_API X_BOOL XipcMtGetLocalDelivery(XmsgMt mt, X_INT4 *flag);
X_API X_BOOL XipcMtGetGrammar(XmsgMt mt, X_CONST_STR *grammar);
X_API XmsgMt XipcMtLookup(X_CONST_STR name);
X_API XmsgMt XipcMtLookupByNum(X_INT4 num);
X_API X_INT4 XipcMtTraverse(XmsgMtTraverseFunc func, X_PTR arg);
X_API X_BOOL XipcMtDestroy(XmsgMt mt);
X_API void XipcMtEncryptKey(XutKey key);
X_API void XipcMtDecryptKey(XutKey key);
X_API X_BOOL XipcMtSetKey(XmsgMt mt, XutKey key);
X_API X_BOOL XipcMtGetEncryptInfoByNumInternal(X_INT4 num, XmsgMtEncryptInfo *info);
X_API X_BOOL XipcMtSetEncryptFunc(XmsgMt mt, XmsgMtCryptFunc func, X_PTR arg);
X_API X_BOOL XipcMtGetEncryptFunc(XmsgMt mt, XmsgMtCryptFunc *func);
X_API X_BOOL XipcMtSetDecryptFunc(XmsgMt mt, XmsgMtCryptFunc func, X_PTR arg);
X_API X_BOOL XipcMtGetDecryptFunc(XmsgMt mt, XmsgMtCryptFunc *func);
X_API X_BOOL XipcMtLogAddMt(X_INT4 kind, XmsgMt mt);
X_API X_BOOL XipcMtLogRemoveMt(X_INT4 kind, XmsgMt mt);
X_API X_BOOL XipcMtPrint(XmsgMt mt, XmsgPrintFunc print);

/* The process-wide type tables: XmsgMtGetNameTable and XmsgMtGetNumTable. */
X_API XutHash XipcGetMtNameTable(void);
X_API XutHash XipcGetMtNumTable(void);

/* Message files: the XmsgFile call of the same operation. */
X_API XmsgFile XipcMsgFileCreate(X_CONST_STR name, X_INT4 mode);
X_API XmsgFile XipcMsgFileCreateFromFile(FILE *file, X_INT4 mode);
X_API X_BOOL XipcMsgFileRead(XmsgFile file, Xmsg *msg);
X_API X_BOOL XipcMsgFileWrite(XmsgFile file, Xmsg msg);
X_API X_BOOL XipcMsgFileDestroy(XmsgFile file);

/* Property lists: the XutProperties call of the same operation. */
X_API XutProperties XipcPropertiesCreate(void);
X_API X_BOOL XipcPropertiesSet(XutProperties list, X_CONST_STR name, X_CONST_STR value);
X_API X_INT4 XipcPropertiesTraverse(XutProperties list, XutHashTraverseFunc func, X_PTR arg);
X_API X_STR XipcPropertiesGet(XutProperties list, X_CONST_STR name);
X_API X_STR XipcPropertiesGetDefault(XutProperties list, X_CONST_STR name, X_STR default_value);
X_API X_BOOL XipcPropertiesGetCount(XutProperties list, X_INT4 *count);
X_API X_BOOL XipcPropertiesDestroy(XutProperties list);

/* A property list carried as a message and back: XmsgPropertiesCreateMsg and
   XmsgPropertiesMsgCreate. */
X_API XutProperties XipcPropertiesCreateMsg(Xmsg msg);
X_API Xmsg XipcPropertiesMsgCreate(XutProperties list);

/* Subject names and tables: the Xsubject call of the same operation. */
X_API X_STR XipcSubjectAddDefaultPrefix(X_CONST_STR name, XutSafeString *out);
X_API X_CONST_STR XipcSubjectGetUnique(void);
X_API X_INT4 XipcSubjectMatchStringi(X_CONST_STR text1, X_CONST_STR text2);
X_API XutCb XipcSubjectTableChangeCbCreate(XsubjectTable table, XutCbFunc func, X_PTR arg);
X_API XutCb XipcSubjectTableChangeCbLookup(XsubjectTable table, XutCbFunc func, X_PTR arg);
X_API X_BOOL XipcSubjectTableChangeCbDestroy(XsubjectTable table, XutCbFunc func, X_PTR arg);
X_API XsubjectTable XipcSubjectTableCreate(X_INT4 size);
X_API void XipcSubjectTableResize(XsubjectTable table, X_INT4 size);
X_API X_BOOL XipcSubjectElementInsert(XsubjectTable table, XsubjectElement element);
X_API X_BOOL XipcSubjectTableInsert(XsubjectTable table, X_CONST_STR subject, X_PTR value);
X_API XsubjectElement XipcSubjectElementLookup(XsubjectTable table, X_CONST_STR subject,
                                               X_CONST_STR *rest);
X_API X_PTR XipcSubjectTableLookup(XsubjectTable table, X_CONST_STR subject);
X_API XsubjectElement XipcSubjectElementRemove(XsubjectTable table, X_CONST_STR component);
X_API X_PTR XipcSubjectTableDelete(XsubjectTable table, X_CONST_STR subject);
X_API X_BOOL XipcSubjectTableDestroy(XsubjectTable table, XsubjectTableDestroyFunc func, X_PTR arg);
X_API X_INT4 XipcSubjectTableTraverseInternal(XsubjectTable table, X_CONST_STR subject,
                                              XsubjectTraverseRecord *record);
X_API X_INT4 XipcSubjectTableTraverse(XsubjectTable table, X_CONST_STR subject,
                                      XsubjectTraverseFunc func, X_PTR arg);
X_API X_INT4 XipcSubjectTableTraverseAll(XsubjectTable table, XsubjectTraverseFunc func, X_PTR arg);
X_API X_BOOL XipcSubjectTablePrint(XsubjectTable table, XsubjectTablePrintFunc print);
X_API X_INT4 XipcSubjectTableGetSize(XsubjectTable table);
X_API X_BOOL XipcSubjectValid(X_CONST_STR name);

X_END_DECLS

#endif
