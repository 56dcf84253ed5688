/* Message layer: message types, their grammars and the log type tables.

   A message type gives a kind of message its name, its number, a grammar describing its
   fields and the header defaults that new messages of the type take. All types of the
   process live in two process-wide tables, by name (compared without regard to case) and
   by number, built on first use together with the library's built-in types (negative
   numbers); application types take positive numbers. A type lives from XmsgMtCreate to
   XmsgMtDestroy; its handle is not reference counted. Beside the tables stand three log
   type tables (data, status, internal), lists that message logging walks.

   Threads: after XmsgInitThreads the tables are guarded by a recursive mutex, so types may
   be created, destroyed, looked up and traversed from any thread; a type's attributes are
   read and written without a lock. Before the switch nothing is locked. */
#ifndef PLEXCORE_MSG_MT_H
#define PLEXCORE_MSG_MT_H

#include <plexcore/ut/hash.h>
#include <plexcore/ut/ptrary.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XmsgMtStruct *XmsgMt;

/* Called by XmsgMtTraverse for each type; a non-zero result ends the walk. */
typedef X_INT4 (*XmsgMtTraverseFunc)(X_CONST_STR name, XmsgMt mt, X_PTR arg);

/* The log type tables by kind. */
#define X_MSG_MT_LOG_DATA 0
#define X_MSG_MT_LOG_STATUS 1
#define X_MSG_MT_LOG_INTERNAL 2

/* The delivery timeout of a type that has none set. */
#define X_MSG_DELIVERY_TIMEOUT_UNKNOWN (-666.0)

/* Registers a type and returns it. Error 3 for a NULL name or grammar, 6 for a name
   (without regard to case) or number already registered, 7 for a grammar the parser
   rejects (which then prints why), 30 when memory is refused. The type is in no log type
   table; XmsgMtDestroy frees it. */
X_API XmsgMt XmsgMtCreate(X_CONST_STR name, X_INT4 num, X_CONST_STR grammar);
/* Unregisters and frees a type, taking it out of the log type tables too. Error 3 for
   NULL. In a traversal, only the type being visited may be destroyed. */
X_API X_BOOL XmsgMtDestroy(XmsgMt mt);
/* The type of that name (without regard to case) or number, or NULL: error 3 for a NULL
   name, 8 when there is none. */
X_API XmsgMt XmsgMtLookup(X_CONST_STR name);
X_API XmsgMt XmsgMtLookupByNum(X_INT4 num);
/* Calls func(name, type, arg) for every type; returns the first non-zero result, or 0
   with error 18 after the last. Error 3 (result 0) for a NULL func. */
X_API X_INT4 XmsgMtTraverse(XmsgMtTraverseFunc func, X_PTR arg);
/* The name table and the number table themselves; the caller must not change them. */
X_API XutHash XmsgMtGetNameTable(void);
X_API XutHash XmsgMtGetNumTable(void);
/* Creates the type-table mutex unless it exists, then builds the tables. Returns TRUE. */
X_API X_BOOL XmsgMtInitThreadSafe(void);

/* Attributes. Each fails with error 3 for a NULL type or out pointer. Texts handed out
   are the type's own. */
X_API X_BOOL XmsgMtGetName(XmsgMt mt, X_CONST_STR *name);
X_API X_BOOL XmsgMtGetNum(XmsgMt mt, X_INT4 *num);
X_API X_BOOL XmsgMtGetGrammar(XmsgMt mt, X_CONST_STR *grammar);
/* Sets the default priority, which makes it known. */
X_API X_BOOL XmsgMtSetPriority(XmsgMt mt, X_UINT2 priority);
/* Makes the priority unknown again; its value is kept. */
X_API X_BOOL XmsgMtSetPriorityUnknown(XmsgMt mt);
/* Error 12 while the priority is unknown. */
X_API X_BOOL XmsgMtGetPriority(XmsgMt mt, X_UINT2 *priority);
/* Mode 0 to 4, else error 7; modes 1 and 2 on gmd_ack (-11) and gmd_nack (-12): 14. */
X_API X_BOOL XmsgMtSetDeliveryMode(XmsgMt mt, X_INT4 mode);
X_API X_BOOL XmsgMtGetDeliveryMode(XmsgMt mt, X_INT4 *mode);
/* Mode 0 to 3, else error 7. */
X_API X_BOOL XmsgMtSetLbMode(XmsgMt mt, X_INT4 mode);
X_API X_BOOL XmsgMtGetLbMode(XmsgMt mt, X_INT4 *mode);
/* Seconds; a value that is not >= 0.0 (NaN included) fails with 4, so a set timeout never
   returns to unknown. The getter gives -666.0 while unknown. */
X_API X_BOOL XmsgMtSetDeliveryTimeout(XmsgMt mt, X_REAL8 seconds);
X_API X_BOOL XmsgMtGetDeliveryTimeout(XmsgMt mt, X_REAL8 *seconds);
/* Flags 0 or 1, else error 7. */
X_API X_BOOL XmsgMtSetHeaderStrEncode(XmsgMt mt, X_INT4 flag);
X_API X_BOOL XmsgMtGetHeaderStrEncode(XmsgMt mt, X_INT4 *flag);
X_API X_BOOL XmsgMtSetLocalDelivery(XmsgMt mt, X_INT4 flag);
X_API X_BOOL XmsgMtGetLocalDelivery(XmsgMt mt, X_INT4 *flag);
X_API X_BOOL XmsgMtSetCompression(XmsgMt mt, X_INT4 flag);
X_API X_BOOL XmsgMtGetCompression(XmsgMt mt, X_INT4 *flag);
/* The 32-bit user property new messages take; any value. */
X_API X_BOOL XmsgMtSetUserProp(XmsgMt mt, X_INT4 value);
X_API X_BOOL XmsgMtGetUserProp(XmsgMt mt, X_INT4 *value);

/* Adds a type to, or removes it from, the log type table of a kind (X_MSG_MT_LOG_...).
   Error 7 for another kind, 3 for a NULL type, and the errors of the two calls below. */
X_API X_BOOL XmsgMtLogAddMt(X_INT4 kind, XmsgMt mt);
X_API X_BOOL XmsgMtLogRemoveMt(X_INT4 kind, XmsgMt mt);
/* Appends a type to *table, creating the array when *table is NULL; error 6 when it holds
   the type already, 3 for a NULL type or table pointer. */
X_API X_BOOL XmsgMtLogMtCreate(XmsgMt mt, XutPtrAry *table);
/* Removes a type from *table; fails with the pointer array's error when the type is not in
   it or *table is NULL, 3 for a NULL type or table pointer. */
X_API X_BOOL XmsgMtLogMtDestroy(XmsgMt mt, XutPtrAry *table);
/* The pointer array of a log type table, or NULL while nothing was ever added to it. Read
   without a lock; the caller must not change it. */
X_API XutPtrAry XmsgMtLogDataTable(void);
X_API XutPtrAry XmsgMtLogStatusTable(void);
X_API XutPtrAry XmsgMtLogInternalTable(void);

X_END_DECLS

#endif
