/* Dispatchers and dispatcher events (XipcDispatcher..., XipcEvent...).

   A dispatcher wraps one event dispatch manager that server connection objects and
   dispatcher events hang their work on. It is dispatched either by the thread that created
   it (XipcDispatcherCreate, then XipcDispatcherDispatch or XipcDispatcherMainLoop) or by a
   thread of its own (XipcDispatcherCreateDetached); that thread is its owner, and every
   event function runs there. A dispatcher is reference counted: its creator, every server
   connection object it is attached to and every live event hold a reference, and the
   dispatcher, its thread and its manager end with the last release. XipcDispatcherRelease
   must not drop the last reference from inside the dispatcher's own thread while the
   application still waits for it; a reference dropped there by an event ends the thread
   after its current pass.

   A dispatcher event is one thing a dispatcher watches: a one-shot user event, a periodic
   timer, a raw socket's readiness, a connection link's readiness, messages arriving on a
   subject of a server connection object, or messages of a type arriving on its connection.
   An event lives from its creation until XipcEventDestroy (a user event also ends once it
   has fired) and its last pending message delivery; its function is not called after
   XipcEventDestroy. Events may be created and destroyed from any thread; a process that
   uses a dispatcher from several threads switches to thread mode first (XipcInitThreads). */
#ifndef PLEXCORE_IPC_DISPATCHER_H
#define PLEXCORE_IPC_DISPATCHER_H

#include <plexcore/conn/conn.h>
#include <plexcore/msg/msg.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/thread.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XipcDispatcherStruct *XipcDispatcher;
typedef struct XipcEventStruct *XipcEvent;
struct XipcSrvConnStruct; /* XipcSrvConn, srvconn.h */

/* Event types. */
#define X_IPC_EVENT_USER 0
#define X_IPC_EVENT_TIMER 1
#define X_IPC_EVENT_SOCKET 2
#define X_IPC_EVENT_CONN 3
#define X_IPC_EVENT_MSG 4
#define X_IPC_EVENT_MSG_TYPE 5

/* What an event function is given. data: a user event's data, a socket event's device
   record (beginning with the socket), a connection event's link; socket -1 and check mode
   -1, interval -1.0, connection and message NULL where they do not apply. The message is
   the delivered one during each call of a message event's function; it stays valid for the
   call only (take a reference to keep it). */
typedef struct XipcEventDataStruct {
    X_INT4 type;
    X_PTR data;
    X_INT4 socket;
    X_INT4 check_mode;
    X_REAL8 interval;
    Xconn conn;
    Xmsg msg;
} XipcEventData;

/* An event's function, run in the dispatcher's owner thread as function(event, its data,
   the argument given at creation). */
typedef void (*XipcEventFunc)(XipcEvent event, XipcEventData *data, X_PTR argument);

/* Called by XipcDispatcherEventTraverse for each live event; non-zero stops. */
typedef X_INT4 (*XipcDispatcherEventTraverseFunc)(XipcDispatcher dispatcher, XipcEvent event,
                                                  X_PTR argument);

/* ---- Dispatchers. A NULL dispatcher, server connection object or out pointer fails with
   X_ERR_NULL_POINTER. */

/* A new dispatcher dispatched by the calling thread; NULL with X_ERR_NO_MEMORY or the
   manager's error. End it with XipcDispatcherDestroy. */
X_API XipcDispatcher XipcDispatcherCreate(void);
/* A new dispatcher with a dispatch thread of its own; NULL with the error of starting the
   thread or making its manager. The thread dispatches at most option
   "_max_dispatch_loop_timeout" seconds per pass. */
X_API XipcDispatcher XipcDispatcherCreateDetached(void);
/* Stops a dispatch thread's loop (returning once it has left it), then releases the
   creator's reference; TRUE. Call it once, and not from the dispatch thread. */
X_API X_BOOL XipcDispatcherDestroy(XipcDispatcher dispatcher);
/* Adds a reference; TRUE. */
X_API X_BOOL XipcDispatcherIncrRefCount(XipcDispatcher dispatcher);
/* Drops a reference and ends the dispatcher when none is left (waiting for its thread to
   end); TRUE. */
X_API X_BOOL XipcDispatcherRelease(XipcDispatcher dispatcher);
/* XedmDispatch and XedmMainLoop on the dispatcher's manager, from its owner thread only:
   X_ERR_VALUE_INVALID for a detached dispatcher, else the manager's result and errors
   (X_ERR_TIMEOUT when nothing was due, X_ERR_UNSUPPORTED from another thread). */
X_API X_BOOL XipcDispatcherDispatch(XipcDispatcher dispatcher, X_REAL8 timeout);
X_API X_BOOL XipcDispatcherMainLoop(XipcDispatcher dispatcher, X_REAL8 timeout);
/* Calls function(dispatcher, event, argument) for every live event watched through the
   manager (user, timer, socket and connection events); the first non-zero result, or FALSE
   with X_ERR_END_OF_TRAVERSAL. X_ERR_NULL_POINTER for a NULL function. */
X_API X_INT4 XipcDispatcherEventTraverse(XipcDispatcher dispatcher,
                                         XipcDispatcherEventTraverseFunc function, X_PTR argument);
/* Attaches srv to the dispatcher (XipcSrvConnSetDispatcher): X_ERR_ALREADY_EXISTS when it
   is attached already; detaches it: X_ERR_NOT_FOUND when it is not attached to this one. */
X_API X_BOOL XipcDispatcherSrvAdd(XipcDispatcher dispatcher, struct XipcSrvConnStruct *srv);
X_API X_BOOL XipcDispatcherSrvRemove(XipcDispatcher dispatcher, struct XipcSrvConnStruct *srv);
/* The dispatcher's owner thread: the creator, or the dispatch thread when detached; TRUE.
   The handle belongs to the library. */
X_API X_BOOL XipcDispatcherGetOwner(XipcDispatcher dispatcher, XutThread *thread);

/* ---- Events. A NULL dispatcher, server connection object, connection, function or out
   pointer fails with X_ERR_NULL_POINTER; an accessor about another type of event fails with
   X_ERR_VALUE_INVALID and leaves the out value unchanged. Creations return the event, or
   NULL with the error of the manager's add or of the callback registration (X_ERR_NO_MEMORY
   among them). */

/* A user event: fires once, at the next dispatch, and then ends by itself. */
X_API XipcEvent XipcEventCreate(XipcDispatcher dispatcher, X_PTR data, XipcEventFunc function,
                                X_PTR argument);
/* A timer firing every interval seconds (0.0: at every pass); a negative interval is
   X_ERR_VALUE_INVALID. */
X_API XipcEvent XipcEventCreateTimer(XipcDispatcher dispatcher, X_REAL8 interval,
                                     XipcEventFunc function, X_PTR argument);
/* Readiness of the socket for reading (check mode 0) or writing (1): a socket below 1 is
   X_ERR_VALUE_TOO_SMALL, another check mode X_ERR_VALUE_INVALID, a socket the dispatcher
   watches with that check mode already (as a socket or a link) X_ERR_ALREADY_EXISTS. */
X_API XipcEvent XipcEventCreateSocket(XipcDispatcher dispatcher, X_INT4 socket, X_INT4 check_mode,
                                      XipcEventFunc function, X_PTR argument);
/* Readiness of the connection's link for reading (0) or writing (1); another check mode is
   X_ERR_VALUE_INVALID, a connection without a link X_ERR_NULL_POINTER. */
X_API XipcEvent XipcEventCreateConn(XipcDispatcher dispatcher, Xconn conn, X_INT4 check_mode,
                                    XipcEventFunc function, X_PTR argument);
/* Ends the event: TRUE, or FALSE with X_ERR_VALUE_INVALID when it was destroyed already or
   is a user event that has fired (which ends by itself). Any thread, also from inside the
   event's own function. */
X_API X_BOOL XipcEventDestroy(XipcEvent event);
/* The event's type, dispatcher, user data (user events), check mode (socket and connection
   events), socket (socket events), connection (connection events) and interval (timers). */
X_API X_BOOL XipcEventGetType(XipcEvent event, X_INT4 *type);
X_API X_BOOL XipcEventGetDispatcher(XipcEvent event, XipcDispatcher *dispatcher);
X_API X_BOOL XipcEventGetData(XipcEvent event, X_PTR *data);
X_API X_BOOL XipcEventGetCheckMode(XipcEvent event, X_INT4 *check_mode);
X_API X_BOOL XipcEventGetSocket(XipcEvent event, X_INT4 *socket);
X_API X_BOOL XipcEventGetConn(XipcEvent event, Xconn *conn);
X_API X_BOOL XipcEventGetInterval(XipcEvent event, X_REAL8 *interval);
/* Gives a timer a new interval, counted from now: X_ERR_VALUE_INVALID for another type or a
   negative interval; FALSE with the manager's error when the new timeout cannot be added
   (the timer then no longer fires). */
X_API X_BOOL XipcEventSetInterval(XipcEvent event, X_REAL8 interval);

X_END_DECLS

#endif
