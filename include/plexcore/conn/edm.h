/* Event dispatch managers: one thread waits on links, raw sources, periodic timeouts and
   one-shot events, and runs a callback for each that becomes due.

   An Xedm belongs to the thread that created it (its owner): only the owner dispatches it,
   destroys it, migrates objects out of it, changes priorities and reads object fields.
   Any thread may add, look up, remove and traverse objects and read the name, statistics
   and user property; adds of links and sources and removals of any object made by another
   thread travel to the owner as event objects, with a wake-up while it waits. Owners and
   locks exist only for managers created after XedmInitThreads.

   An XedmObject is made by an add and freed by its removal (or by XedmDestroy); a removal
   during its own callback frees it once the callback returns. Remove a link's objects
   before destroying the link (the removal stops its notifications through its device), or
   destroy the manager, which does not touch the devices of the links still listed. Waiting goes
   through a wait driver; every manager uses the async-select driver, which waits on the manager's
   hidden window. */
#ifndef PLEXCORE_CONN_EDM_H
#define PLEXCORE_CONN_EDM_H

#include <plexcore/conn/link.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XedmStruct *Xedm;
typedef struct XedmObjectStruct *XedmObject;
typedef struct XedmTimeoutStruct *XedmTimeout;
typedef struct XedmEventStruct *XedmEvent;

/* Object types, and the multiplex modes of timeouts and events. */
#define X_EDM_TYPE_LINK 0
#define X_EDM_TYPE_SOURCE 2
#define X_EDM_TYPE_TIMEOUT 3
#define X_EDM_TYPE_EVENT 4
#define X_EDM_MODE_TIMEOUT 8
#define X_EDM_MODE_EVENT 9

/* Flags a wait driver's block reports. */
#define X_EDM_BLOCK_TIMED_OUT 1
#define X_EDM_BLOCK_WOKEN 2
#define X_EDM_BLOCK_READY 4

/* What every object callback is given: the manager, the check mode (0 read, 1 write; for
   links and sources only) and the object. */
typedef struct XedmCallDataStruct {
    Xedm edm;
    X_INT4 check_mode;
    XedmObject object;
} XedmCallData;

/* Called with the manager unlocked as callback(watched thing, call data, argument); the
   thing is the link, the source pointer, the XedmTimeout or the XedmEvent. The result is
   not used. */
typedef X_INT4 (*XedmCallbackFunc)(X_PTR thing, XedmCallData *call_data, X_PTR argument);

/* A printf-like function that printing goes through. */
typedef int (*XedmPrintFunc)(X_CONST_STR format, ...);

/* Called by XedmObjectTraverse on each object; non-zero stops the traversal. */
typedef X_INT4 (*XedmTraverseFunc)(Xedm edm, XedmObject object, X_PTR argument);

/* A manager's statistics. The counts are unsigned and wrap; times are seconds since 1970. */
typedef struct XedmStatsStruct {
    X_REAL8 create_time;
    X_UINT4 num_event_objects;
    X_UINT4 num_event_dispatches;
    X_REAL8 last_event_dispatch_time;
    X_UINT4 num_io_objects;
    X_UINT4 num_io_dispatches;
    X_REAL8 last_io_dispatch_time;
    X_UINT4 num_timeout_objects;
    X_UINT4 num_timeout_dispatches;
    X_REAL8 last_timeout_dispatch_time;
} XedmStats;

/* The eight operations of a wait driver, each TRUE or FALSE with the error set: prepare and
   release the manager's state; block at most timeout seconds (-1.0: for ever) with the
   manager locked, releasing it while waiting and ORing X_EDM_BLOCK_* into *flags; wake a
   block from another thread; start (1) or stop (0) an I/O object's notifications; tell
   whether an I/O object was notified since its last dispatch; re-arm it after a dispatch;
   print the driver's state. */
typedef X_BOOL (*XedmWaitDriverCreateFunc)(Xedm edm);
typedef X_BOOL (*XedmWaitDriverBlockFunc)(Xedm edm, X_REAL8 timeout, X_INT4 *flags);
typedef X_BOOL (*XedmWaitDriverWakeUpFunc)(Xedm edm);
typedef X_BOOL (*XedmWaitDriverEnableFunc)(Xedm edm, XedmObject object, X_BOOL enable);
typedef X_BOOL (*XedmWaitDriverIsObjectReadyFunc)(Xedm edm, XedmObject object);
typedef X_BOOL (*XedmWaitDriverOnObjectDispatchFunc)(Xedm edm, XedmObject object);
typedef X_BOOL (*XedmWaitDriverPrintFunc)(Xedm edm, XedmPrintFunc print);
typedef X_BOOL (*XedmWaitDriverDestroyFunc)(Xedm edm);

/* A wait driver's table, in slot order. */
typedef struct XedmWaitDriverStruct {
    XedmWaitDriverCreateFunc create;
    XedmWaitDriverBlockFunc block;
    XedmWaitDriverWakeUpFunc wake_up;
    XedmWaitDriverEnableFunc enable;
    XedmWaitDriverIsObjectReadyFunc is_object_ready;
    XedmWaitDriverOnObjectDispatchFunc on_object_dispatch;
    XedmWaitDriverPrintFunc print;
    XedmWaitDriverDestroyFunc destroy;
} XedmWaitDriver;

/* ---- The manager. All calls fail with X_ERR_NULL_POINTER for a NULL manager or out
   pointer. */

/* Creates the options "_trace_level_edm" and "_trace_file_edm" once; TRUE. */
X_API X_BOOL XedmInit(void);
/* Switches the layer to thread mode once (XedmInit, XutInitThreads, XipcLinkInitThreads
   first); managers created afterwards have an owner and a lock. TRUE. */
X_API X_BOOL XedmInitThreads(void);
/* A new manager named name ("NoName" for NULL), owned by the calling thread; NULL with
   X_ERR_NO_MEMORY or the wait driver's error (its window could not be made). Free it with
   XedmDestroy. */
X_API Xedm XedmCreate(X_CONST_STR name);
/* Frees the manager and every object still listed, without calling their callbacks;
   objects whose add from another thread is still pending stay with their caller.
   X_ERR_UNSUPPORTED from a thread other than the owner, X_ERR_OBJECT_IN_USE while the
   manager dispatches (from inside a callback); nothing changes then. */
X_API X_BOOL XedmDestroy(Xedm edm);
/* Take and release the manager's lock (recursive); they do nothing before thread mode. */
X_API X_BOOL XedmLock(Xedm edm);
X_API X_BOOL XedmUnlock(Xedm edm);
/* The manager's name (owned by the manager), statistics (copied) and user property; any
   thread. */
X_API X_BOOL XedmGetName(Xedm edm, X_CONST_STR *name);
X_API X_BOOL XedmGetStats(Xedm edm, XedmStats *stats);
X_API X_BOOL XedmSetUserProp(Xedm edm, X_PTR value);
X_API X_BOOL XedmGetUserProp(Xedm edm, X_PTR *value);
/* Prints the name, the objects of each list and the ready queue through print; from a
   thread other than the owner the objects' details are left out. X_ERR_NULL_POINTER for
   a NULL print. */
X_API X_BOOL XedmPrint(Xedm edm, XedmPrintFunc print);

/* ---- Adds. Each returns the new object, owned by the manager, or NULL: X_ERR_NULL_POINTER
   for a NULL thing or callback, X_ERR_VALUE_INVALID for a check mode, type, mode or
   interval out of range, X_ERR_TYPE_MISMATCH for a multiplex mode not in use,
   X_ERR_ALREADY_EXISTS for an I/O object like a listed one (same thing, mode, check mode,
   callback and argument) or one whose socket and check mode another object of the manager
   watches, X_ERR_UNSUPPORTED for an I/O object without a set-multiplex function,
   X_ERR_NO_MEMORY, or the wait driver's error when the owner's add could not start the
   notifications (nothing is listed then). An add of a link or source from another
   thread is handed to the owner and returns the object at once. */

/* Watches a link for reading (check mode 0) or writing (1). */
X_API XedmObject XedmLinkAdd(Xedm edm, XipcLink link, X_INT4 check_mode, XedmCallbackFunc callback,
                             X_PTR argument);
/* Watches the handle *source (multiplex mode 0 only) through set_multiplex and the window
   message. */
X_API XedmObject XedmSourceAdd(Xedm edm, X_PTR source, X_INT4 multiplex_mode,
                               XipcLinkSetMultiplexFunc set_multiplex, X_UINT4 window_message,
                               X_INT4 check_mode, XedmCallbackFunc callback, X_PTR argument);
/* A timeout due every interval seconds (0: at every pass); the manager owns its record. */
X_API XedmObject XedmTimeoutAdd(Xedm edm, X_REAL8 interval, XedmCallbackFunc callback,
                                X_PTR argument);
/* A one-shot event carrying data, run at the next pass and then freed. */
X_API XedmObject XedmEventAdd(Xedm edm, X_PTR data, XedmCallbackFunc callback, X_PTR argument);
/* The general add behind the four above: type 0, 2, 3 or 4 and multiplex mode 0, 1, 5, 8
   or 9. */
X_API XedmObject XedmObjectAdd(Xedm edm, X_INT4 type, X_PTR thing, X_INT4 multiplex_mode,
                               uintptr_t multiplex_source, XipcLinkSetMultiplexFunc set_multiplex,
                               X_UINT4 window_message, X_INT4 check_mode, XedmCallbackFunc callback,
                               X_PTR argument);

/* ---- Lookups: the first listed object that matches, in list order, or NULL with
   X_ERR_NOT_FOUND. In XedmObjectLookup a mode, check mode, callback or argument of -1
   matches any; the Internal form takes no lock (the caller holds it). */
X_API XedmObject XedmObjectLookup(Xedm edm, X_INT4 type, X_PTR thing, X_INT4 multiplex_mode,
                                  X_INT4 check_mode, XedmCallbackFunc callback, X_PTR argument);
X_API XedmObject XedmObjectLookupInternal(Xedm edm, X_INT4 type, X_PTR thing, X_INT4 multiplex_mode,
                                          X_INT4 check_mode, XedmCallbackFunc callback,
                                          X_PTR argument);
X_API XedmObject XedmLinkLookup(Xedm edm, XipcLink link, X_INT4 check_mode);
X_API XedmObject XedmSourceLookup(Xedm edm, X_PTR source, X_INT4 multiplex_mode, X_INT4 check_mode);
X_API XedmObject XedmTimeoutLookup(Xedm edm, XedmTimeout timeout);
X_API XedmObject XedmEventLookup(Xedm edm, XedmEvent event);

/* ---- Object management. */

/* Removes and frees the object (later, when it is busy or the call comes from another
   thread); X_ERR_VALUE_INVALID for an object of another manager, X_ERR_NO_MEMORY when
   another thread's request cannot be made. */
X_API X_BOOL XedmObjectRemove(Xedm edm, XedmObject object);
/* Moves the object to new_edm; owner of edm only (X_ERR_UNSUPPORTED), X_ERR_VALUE_INVALID
   for a busy object or one of another manager; the result of entering it there. */
X_API X_BOOL XedmObjectMigrate(Xedm edm, XedmObject object, Xedm new_edm);
/* Calls function on every I/O, timeout and event object in list order; the first non-zero
   result, or 0 with X_ERR_END_OF_TRAVERSAL. The function runs with the manager locked. */
X_API X_INT4 XedmObjectTraverse(Xedm edm, XedmTraverseFunc function, X_PTR argument);
/* Sets the priority (higher runs first) and re-sorts the object at once; owner only. */
X_API X_BOOL XedmObjectSetPriority(XedmObject object, X_INT4 priority);

/* Owner-only accessors (X_ERR_UNSUPPORTED from another thread). GetObjectSource stores the
   watched thing, GetObject a pointer to the object's field that holds it. */
X_API X_BOOL XedmObjectGetType(XedmObject object, X_INT4 *type);
X_API X_BOOL XedmObjectGetMultiplexMode(XedmObject object, X_INT4 *mode);
X_API X_BOOL XedmObjectGetPriority(XedmObject object, X_INT4 *priority);
X_API X_BOOL XedmObjectGetCheckMode(XedmObject object, X_INT4 *check_mode);
X_API X_BOOL XedmObjectGetEDM(XedmObject object, Xedm *edm);
X_API X_BOOL XedmObjectGetUserProp(XedmObject object, X_PTR *value);
X_API X_BOOL XedmObjectSetUserProp(XedmObject object, X_PTR value);
X_API X_BOOL XedmObjectGetObjectSource(XedmObject object, X_PTR *thing);
X_API X_BOOL XedmObjectGetObject(XedmObject object, X_PTR **thing_field);
/* Calls the object's set-multiplex function (link and device for a link, NULL and the
   thing otherwise) and returns its result; owner only, X_ERR_UNSUPPORTED without one. */
X_API X_BOOL XedmObjectCallSetMultiplexFunc(XedmObject object, X_INT4 check_mode, X_PTR window,
                                            X_BOOL enable, X_UINT4 window_message);
/* Prints the object's fields through print; owner only. */
X_API X_BOOL XedmObjectPrint(XedmObject object, XedmPrintFunc print);

/* The steps behind the adds and removals, for callers that hold the manager's lock: make
   a record (NULL with X_ERR_NO_MEMORY), free one that is in no list (with its timeout or
   event record), enter it (posted to the owner from another thread), take it out
   (*posted 1 when handed to the owner; force unlinks a busy object), and unlink it. */
X_API XedmObject XedmObjectCreate(Xedm edm, X_INT4 type, X_PTR thing, X_INT4 multiplex_mode,
                                  uintptr_t multiplex_source,
                                  XipcLinkSetMultiplexFunc set_multiplex, X_UINT4 window_message,
                                  X_INT4 check_mode, XedmCallbackFunc callback, X_PTR argument);
X_API X_BOOL XedmObjectDestroy(XedmObject object);
X_API X_BOOL XedmObjectAddInternal(Xedm edm, XedmObject object);
X_API X_BOOL XedmObjectRemoveInternal(Xedm edm, XedmObject object, X_BOOL force, X_INT4 *posted);
X_API X_BOOL XedmObjectRemoveInternal2(Xedm edm, XedmObject object);

/* Timeout and event records: a timeout due every interval seconds from now (a negative or
   NaN interval: X_ERR_VALUE_INVALID), its interval, an event carrying data; each freed by
   its Destroy (not while an object of a manager holds it). NULL with X_ERR_NO_MEMORY. */
X_API XedmTimeout XedmTimeoutCreate(X_REAL8 interval);
X_API X_BOOL XedmTimeoutGetInterval(XedmTimeout timeout, X_REAL8 *interval);
X_API X_BOOL XedmTimeoutDestroy(XedmTimeout timeout);
X_API XedmEvent XedmEventCreate(X_PTR data);
X_API X_BOOL XedmEventGetData(XedmEvent event, X_PTR *data);
X_API X_BOOL XedmEventDestroy(XedmEvent event);

/* ---- Dispatch; owner only (X_ERR_UNSUPPORTED), a timeout of -1.0 (for ever) or at least
   0.0 (else X_ERR_VALUE_INVALID). Not while the caller holds XedmLock: the lock is let go
   around callbacks and the wait, so that other threads' requests get in. */

/* Waits at most timeout seconds, then runs the callbacks of what is due: queued objects,
   ready links and sources by priority, expired timeouts earliest first, then the events.
   TRUE when something ran; X_ERR_TIMEOUT when nothing became due, else the wait driver's
   error. */
X_API X_BOOL XedmDispatch(Xedm edm, X_REAL8 timeout);
/* Like XedmDispatch, but hands out the next due object instead of running its callback
   (a link or source already re-armed); NULL with X_ERR_TIMEOUT or the driver's error.
   Events stay listed and are handed out again until removed. */
X_API XedmObject XedmObjectNext(Xedm edm, X_REAL8 timeout);
/* Dispatches until timeout seconds have passed (TRUE) or a dispatch fails otherwise than by
   timing out (FALSE with its error); -1.0 loops for ever. */
X_API X_BOOL XedmMainLoop(Xedm edm, X_REAL8 timeout);
/* Append the object to its manager's ready queue (X_ERR_ALREADY_EXISTS when queued) and
   take it out (TRUE also when it is not there); the caller holds the manager's lock. */
X_API X_BOOL XedmQueueReadyObject(XedmObject object);
X_API X_BOOL XedmDequeueReadyObject(XedmObject object);
/* Advances a timeout object's last dispatch to now, keeping its phase, and its next
   expiration; X_ERR_VALUE_INVALID for an object that is no timeout. */
X_API X_BOOL XedmUpdateLastDispatch(X_REAL8 now, XedmObject object);

/* ---- The async-select wait driver, the one every manager installs (see XedmWaitDriver);
   its block fails with the window queue's error, its enable with X_ERR_UNSUPPORTED from
   another thread, X_ERR_ALREADY_EXISTS when another object watches the same handle and
   check mode, or the set-multiplex function's error. */
X_API X_BOOL XedmAsyncSelectCreate(Xedm edm);
X_API X_BOOL XedmAsyncSelectBlock(Xedm edm, X_REAL8 timeout, X_INT4 *flags);
X_API X_BOOL XedmAsyncSelectWakeUp(Xedm edm);
X_API X_BOOL XedmAsyncSelectEnable(Xedm edm, XedmObject object, X_BOOL enable);
X_API X_BOOL XedmAsyncSelectIsObjectReady(Xedm edm, XedmObject object);
X_API X_BOOL XedmAsyncSelectOnObjectDispatch(Xedm edm, XedmObject object);
X_API X_BOOL XedmAsyncSelectPrint(Xedm edm, XedmPrintFunc print);
X_API X_BOOL XedmAsyncSelectDestroy(Xedm edm);

/* The event-select wait driver: not available; each fails with X_ERR_UNSUPPORTED. */
X_API X_BOOL XedmEventSelectCreate(Xedm edm);
X_API X_BOOL XedmEventSelectDestroy(Xedm edm);
X_API X_BOOL XedmEventSelectWakeUp(Xedm edm);
X_API X_BOOL XedmEventSelectBlock(Xedm edm, X_REAL8 timeout, X_INT4 *flags);
X_API X_BOOL XedmEventSelectEnable(Xedm edm, XedmObject object, X_BOOL enable);
X_API X_BOOL XedmEventSelectIsObjectReady(Xedm edm, XedmObject object);
X_API X_BOOL XedmEventSelectOnObjectDispatch(Xedm edm, XedmObject object);
X_API X_BOOL XedmEventSelectPrint(Xedm edm, XedmPrintFunc print);

X_END_DECLS

#endif
