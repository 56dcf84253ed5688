/* Utility foundation: callbacks.

   Callback types are process-wide, created once by number and name and never destroyed.
   A type keeps a global list and, per object, a list of callbacks called in priority
   order; lists and callbacks are made by their Create calls and ended by their Destroy
   calls (a list that is being called is destroyed when its call ends). The calls may be
   made from any thread once the thread switch is on; a callback may add or remove callbacks
   of the list that is calling it. */
#ifndef PLEXCORE_UT_CB_H
#define PLEXCORE_UT_CB_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XutCbTypeStruct *XutCbType;
typedef struct XutCbListStruct *XutCbList;
typedef struct XutCbStruct *XutCb;

/* A callback: function(object, call data, argument). Every call-data record starts with a
   XutCb word, which each call sets to the callback being called. */
typedef void (*XutCbFunc)(X_PTR object, X_PTR call_data, X_PTR argument);

/* Change notification of one callback. Kinds: 1 function changed, 2 argument changed,
   3 callback destroyed, 4 priority changed. */
typedef struct XutCbChangeDataStruct {
    XutCb cb;
    X_INT4 kind;
} XutCbChangeData;
typedef void (*XutCbChangeFunc)(XutCb cb, XutCbChangeData *change, X_PTR argument);

typedef X_INT4 (*XutCbTypeTraverseFunc)(X_INT4 number, XutCbType type, X_PTR argument);
typedef X_INT4 (*XutCbListTraverseFunc)(XutCbList list, XutCb cb, X_PTR argument);
typedef int (*XutCbPrintFunc)(X_CONST_STR format, ...);

/* Global flags: 0 only the global list is called, 1 only the object's list (global
   callbacks refused), 2 both merged by priority. Local flags: 0 the callback layer keeps each
   object's list, 1 each object keeps its own. */

/* Callback types: created (the existing type for a number already made), looked up by name
   or number (NULL when missing, X_ERR_NOT_FOUND), traversed, and their number, name and
   flags read and set (a flag out of range: X_ERR_VALUE_INVALID). Per object: its list
   (made on demand), callbacks created and looked up (X_ERR_TYPE_MISMATCH when the type's
   flags refuse the list asked for), called in priority order, and cleared. The Num forms
   name the type by its number. */
X_API XutCbType XutCbTypeCreate(X_INT4 number, X_CONST_STR name);
X_API XutCbType XutCbTypeLookup(X_CONST_STR name);
X_API XutCbType XutCbTypeNumLookup(X_INT4 number);
X_API X_INT4 XutCbTypeTraverse(XutCbTypeTraverseFunc function, X_PTR argument);
X_API X_BOOL XutCbTypeGetNum(XutCbType type, X_INT4 *number);
X_API X_BOOL XutCbTypeGetName(XutCbType type, X_CONST_STR *name);
X_API X_BOOL XutCbTypeGetGlobFlag(XutCbType type, X_INT4 *flag);
X_API X_BOOL XutCbTypeGetLocalFlag(XutCbType type, X_INT4 *flag);
X_API X_BOOL XutCbTypeSetGlobFlag(XutCbType type, X_INT4 flag);
X_API X_BOOL XutCbTypeSetLocalFlag(XutCbType type, X_INT4 flag);
X_API X_BOOL XutCbTypeGetCbList(XutCbType type, X_PTR object, XutCbList *list);
X_API XutCbList XutCbTypeCbListCreate(XutCbType type, X_PTR object);
X_API XutCb XutCbTypeCbCreate(XutCbType type, X_PTR object, XutCbFunc function, X_PTR argument);
X_API XutCb XutCbCreateGlobal(XutCbType type, XutCbFunc function, X_PTR argument);
X_API XutCb XutCbTypeCbLookup(XutCbType type, X_PTR object, XutCbFunc function, X_PTR argument);
X_API X_BOOL XutCbTypeCall(XutCbType type, X_PTR object, X_PTR call_data);
X_API X_BOOL XutCbObjClear(XutCbType type, X_PTR object);
X_API XutCb XutCbTypeNumCbLookup(X_INT4 number, X_PTR object, XutCbFunc function, X_PTR argument);
X_API X_BOOL XutCbTypeNumCbDestroy(X_INT4 number, X_PTR object, XutCbFunc function, X_PTR argument);
X_API X_BOOL XutCbTypeNumCbCall(X_INT4 number, X_PTR object, X_PTR call_data);
X_API X_BOOL XutCbTypeNumObjClear(X_INT4 number, X_PTR object);

/* Callback lists: created for an owner, destroyed (X_ERR_OBJECT_IN_USE while it is being
   called: it goes when the call ends), callbacks created, inserted (X_ERR_ALREADY_EXISTS for
   one already in a list), removed and looked up (X_ERR_NOT_FOUND), the list called alone or
   merged with the global list by priority, traversed, and its owner, type, activity and
   thresholds read and set. */
X_API XutCbList XutCbListCreate(XutCbType type, X_PTR owner);
X_API X_BOOL XutCbListDestroy(XutCbList list);
X_API XutCb XutCbListCbCreate(XutCbList list, XutCbFunc function, X_PTR argument);
X_API X_BOOL XutCbListInsertCb(XutCbList list, XutCb cb);
X_API X_BOOL XutCbListRemoveCb(XutCbList list, XutCb cb);
X_API XutCb XutCbListCbLookup(XutCbList list, XutCbFunc function, X_PTR argument);
X_API X_BOOL XutCbListCall(XutCbList list, X_PTR object, X_PTR call_data);
X_API X_BOOL XutCbMergeCall(XutCbList own, XutCbList global, X_PTR object, X_PTR call_data);
X_API X_INT4 XutCbListTraverse(XutCbList list, XutCbListTraverseFunc function, X_PTR argument);
X_API X_BOOL XutCbListIsActive(XutCbList list);
X_API X_BOOL XutCbListGetOwner(XutCbList list, X_PTR *owner);
X_API X_BOOL XutCbListGetType(XutCbList list, XutCbType *type);
X_API X_BOOL XutCbListSetStartThresh(XutCbList list, X_INT2 value);
X_API X_BOOL XutCbListSetCurrentThresh(XutCbList list, X_INT2 value);
X_API X_BOOL XutCbListGetStartThresh(XutCbList list, X_INT2 *value);
X_API X_BOOL XutCbListGetCurrentThresh(XutCbList list, X_INT2 *value);

/* One callback's function, argument, list, priority, owner and type, read and set; the
   change function hears of each change. Destroy removes the callback from its list and
   frees it. */
X_API X_BOOL XutCbGetFunction(XutCb cb, XutCbFunc *function);
X_API X_BOOL XutCbGetArgument(XutCb cb, X_PTR *argument);
X_API X_BOOL XutCbGetList(XutCb cb, XutCbList *list);
X_API X_BOOL XutCbGetPriority(XutCb cb, X_INT2 *priority);
X_API X_BOOL XutCbGetOwner(XutCb cb, X_PTR *owner);
X_API X_BOOL XutCbGetCbType(XutCb cb, XutCbType *type);
X_API X_BOOL XutCbSetPriority(XutCb cb, X_INT2 priority);
X_API X_BOOL XutCbSetArgument(XutCb cb, X_PTR argument);
X_API X_BOOL XutCbSetFunction(XutCb cb, XutCbFunc function);
X_API X_BOOL XutCbSetChangeFunction(XutCb cb, XutCbChangeFunc function, X_PTR argument);
X_API X_BOOL XutCbDestroy(XutCb cb);

/* Print a callback, a list or a type through print, for debugging. */
X_API X_BOOL XutCbPrint(XutCb cb, XutCbPrintFunc print);
X_API X_BOOL XutCbPrintList(XutCbList list, XutCbPrintFunc print);
X_API X_BOOL XutCbPrintType(XutCbType type, XutCbPrintFunc print);

X_END_DECLS

#endif
