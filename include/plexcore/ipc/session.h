/* Sessions (XipcSession...): one thread waiting on many connections, sources and timeouts.

   A session is an event dispatch manager (conn/edm.h) named "IPCSession"; the XipcSession
   calls forward to the Xedm calls of the same operation with the same arguments, results
   and error numbers. On top of them, connections can be added directly (their link is
   watched, and the function is called with the connection), removing such an object frees
   what was made for it, and XipcSessionSelectX waits for the first of several connections
   the way select does. A session belongs to the thread that created it: only that thread
   dispatches it, destroys it and removes its connection objects; the rules of conn/edm.h
   hold for everything else. */
#ifndef PLEXCORE_IPC_SESSION_H
#define PLEXCORE_IPC_SESSION_H

#include <plexcore/conn/conn.h>
#include <plexcore/conn/edm.h>
#include <plexcore/ut/ptrary.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef Xedm XipcSession;
typedef XedmObject XipcSessionObject;

/* A new session owned by the calling thread, as XedmCreate("IPCSession"). */
X_API XipcSession XipcSessionCreate(void);
/* Frees the session and its objects (with what XipcSessionConnAdd made for them); as
   XedmDestroy. */
X_API X_BOOL XipcSessionDestroy(XipcSession session);

/* Forwarded to the Xedm call of the same operation. */
X_API XipcSessionObject XipcSessionLinkAdd(XipcSession session, XipcLink link, X_INT4 check_mode,
                                           XedmCallbackFunc callback, X_PTR argument);
X_API XipcSessionObject XipcSessionLinkLookup(XipcSession session, XipcLink link,
                                              X_INT4 check_mode);
X_API XipcSessionObject XipcSessionSourceAdd(XipcSession session, X_PTR source,
                                             X_INT4 multiplex_mode,
                                             XipcLinkSetMultiplexFunc set_multiplex,
                                             X_UINT4 window_message, X_INT4 check_mode,
                                             XedmCallbackFunc callback, X_PTR argument);
X_API XipcSessionObject XipcSessionSourceLookup(XipcSession session, X_PTR source,
                                                X_INT4 multiplex_mode, X_INT4 check_mode);
X_API XipcSessionObject XipcSessionTimeoutAdd(XipcSession session, X_REAL8 interval,
                                              XedmCallbackFunc callback, X_PTR argument);
X_API XipcSessionObject XipcSessionTimeoutLookup(XipcSession session, XedmTimeout timeout);
X_API X_INT4 XipcSessionObjectTraverse(XipcSession session, XedmTraverseFunc function,
                                       X_PTR argument);
X_API X_BOOL XipcSessionDispatch(XipcSession session, X_REAL8 timeout);
X_API XipcSessionObject XipcSessionObjectNext(XipcSession session, X_REAL8 timeout);
X_API X_BOOL XipcSessionMainLoop(XipcSession session, X_REAL8 timeout);
X_API X_BOOL XipcSessionGetUserProp(XipcSession session, X_PTR *value);
X_API X_BOOL XipcSessionSetUserProp(XipcSession session, X_PTR value);
X_API X_BOOL XipcSessionPrint(XipcSession session, XedmPrintFunc print);
X_API X_BOOL XipcSessionQueueReadyObject(XipcSessionObject object);
X_API X_BOOL XipcSessionObjectGetType(XipcSessionObject object, X_INT4 *type);
X_API X_BOOL XipcSessionObjectGetMultiplexMode(XipcSessionObject object, X_INT4 *mode);
X_API X_BOOL XipcSessionObjectGetPriority(XipcSessionObject object, X_INT4 *priority);
X_API X_BOOL XipcSessionObjectSetPriority(XipcSessionObject object, X_INT4 priority);
X_API X_BOOL XipcSessionObjectGetObject(XipcSessionObject object, X_PTR **thing_field);
X_API X_BOOL XipcSessionObjectGetCheckMode(XipcSessionObject object, X_INT4 *check_mode);
X_API X_BOOL XipcSessionObjectGetSession(XipcSessionObject object, XipcSession *session);
X_API X_BOOL XipcSessionObjectGetUserProp(XipcSessionObject object, X_PTR *value);
X_API X_BOOL XipcSessionObjectSetUserProp(XipcSessionObject object, X_PTR value);
X_API X_BOOL XipcSessionObjectDestroy(XipcSessionObject object);
X_API X_BOOL XipcSessionObjectPrint(XipcSessionObject object, XedmPrintFunc print);
X_API X_BOOL XipcCallSetMultiplexFunc(XipcSessionObject object, X_INT4 check_mode, X_PTR window,
                                      X_BOOL enable, X_UINT4 window_message);

/* Watches the connection's link for reading (check mode 0) or writing (1); when it is
   ready the session calls function(connection, the dispatch call data, argument). The new
   object, or NULL: X_ERR_NULL_POINTER for a NULL session, connection or function or a
   connection without a link, X_ERR_VALUE_INVALID for another check mode,
   X_ERR_ALREADY_EXISTS when the connection is added with that check mode already, else the
   error of XedmLinkAdd. */
X_API XipcSessionObject XipcSessionConnAdd(XipcSession session, Xconn conn, X_INT4 check_mode,
                                           XedmCallbackFunc function, X_PTR argument);
/* The object of the connection's link for the check mode (XedmLinkLookup); NULL with
   X_ERR_NULL_POINTER for a NULL session or connection, else as XedmLinkLookup. */
X_API XipcSessionObject XipcSessionConnLookup(XipcSession session, Xconn conn, X_INT4 check_mode);
/* Removes the object (XedmObjectRemove), freeing first what XipcSessionConnAdd made for
   it; X_ERR_NULL_POINTER for a NULL argument. The connection itself stays. */
X_API X_BOOL XipcSessionObjectRemove(XipcSession session, XipcSessionObject object);
/* Waits at most timeout seconds until one of n connections is ready. The three arrays are
   of equal length: connection i, a pointer to an X_INT4 that must be 0, and a pointer to
   its check mode (0 read, 1 write). Returns the index (from 1) of the first connection
   ready before any waiting, else of one reported ready while waiting, else 0 (the wait's
   error stays). 0 also on failure: X_ERR_NULL_POINTER for a NULL array or item,
   X_ERR_VALUE_INVALID for an array whose size cannot be read or a flag that is not 0,
   X_ERR_VALUE_MISMATCH for arrays of different lengths, X_ERR_OS when the session or an
   item cannot be had. */
X_API X_INT4 XipcSessionSelectX(XutPtrAry connections, XutPtrAry flags, XutPtrAry check_modes,
                                X_REAL8 timeout);
/* A dispatch function for objects that have none of their own: reports catalog message 70
   (level 2) and prints the dispatched object through XutOutDebug; returns 0. */
X_API X_INT4 XsessionNoDispatchDf(X_PTR object, XedmCallData *call_data, X_PTR argument);

X_END_DECLS

#endif
