/* Utility foundation: events, multiplexer and timers.
 *
 * A multiplexer (XutMux) gathers what a thread waits for: user events posted by any
 * thread, interval timers, and the completions of overlapped operations started on
 * low-level links. Each occurrence is an event record (XutEvent); XutMuxEventNext takes
 * them one at a time, XutMuxEventLoop dispatches them to the handlers stored in them.
 * The application owns multiplexers, timers and events and destroys each with its own
 * destroy call; a multiplexer never frees an event it has delivered. Any thread may post
 * user events and timers while other threads wait; several threads may wait on one
 * multiplexer, and each event goes to exactly one of them. Timers and events carry no
 * lock: one event is used by one thread at a time.
 *
 * Event types: 2 user event, 3 timer event, 4 accept, 5 connect, 6 receive and 7 send
 * completed (the link events).
 *
 * The second part wraps the platform's manual-reset event objects (handles). */
#ifndef PLEXCORE_UT_MUX_H
#define PLEXCORE_UT_MUX_H

#include <plexcore/ut/cb.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/thread.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XutMuxStruct *XutMux;
typedef struct XutEventStruct *XutEvent;
typedef struct XutTimerStruct *XutTimer;
/* A low-level link (link.h). */
typedef struct XutLinkStruct *XutLink;

/* Called by XutMuxEventLoop as handler(event, argument); non-zero goes on. */
typedef X_BOOL (*XutEventHandler)(XutEvent event, X_PTR argument);
/* Called by XutEventRepost as function(repost object, multiplexer, event). */
typedef X_BOOL (*XutEventRepostFunc)(X_PTR object, XutMux mux, XutEvent event);
/* Called by XutMuxEventNext when a link event's completion arrives: 1 delivers the
   event, 0 swallows it (the function may have started it again). */
typedef X_BOOL (*XutEventCompleteFunc)(XutLink link, XutEvent event);

/* The call data of a "mux_idle" callback: the callback, then the event that ended the
   batch (NULL when nothing more was ready). */
typedef struct XutMuxIdleCallDataStruct {
    XutCb cb;
    XutEvent event;
} XutMuxIdleCallData;

/* XutEventWait's wait for ever. */
#define XUT_WAIT_INFINITE 0xFFFFFFFFu

/* ---- Multiplexers */

/* A new multiplexer; NULL with 2 (the platform refused) or 30. Freed by XutMuxDestroy. */
X_API XutMux XutMuxCreate(void);
/* Frees the multiplexer and the timer events still queued in it (not their timers).
   Events posted to it and not yet taken leave it and stay the caller's. 1; 3. Not while
   another thread uses it. */
X_API X_BOOL XutMuxDestroy(XutMux mux);
/* The next event, waiting for one when wait is 1, polling when 0. NULL with 3, 7 (wait
   not 0 or 1) or 9 (nothing came, polling only). The event stays the caller's. */
X_API XutEvent XutMuxEventNext(XutMux mux, X_INT4 wait);
/* Dispatches events to their handlers until a handler returns 0 or an event has none,
   running the idle callbacks after each batch; returns that event. NULL with 3. */
X_API XutEvent XutMuxEventLoop(XutMux mux);
/* Registers or finds an idle callback, called as function(mux, call data, argument) with
   a XutMuxIdleCallData and the mux's mutex held. NULL with 3, or as XutCbListCbCreate and
   XutCbListCbLookup. */
X_API XutCb XutMuxIdleCbCreate(XutMux mux, XutCbFunc function, X_PTR argument);
X_API XutCb XutMuxIdleCbLookup(XutMux mux, XutCbFunc function, X_PTR argument);
/* The user property; 1, or 0 with 3. */
X_API X_BOOL XutMuxGetUserProp(XutMux mux, X_PTR *value);
X_API X_BOOL XutMuxSetUserProp(XutMux mux, X_PTR value);
/* For link drivers: queues the event's completion packet (0 bytes). 1, or 0 with 2 (OS
   detail 87 when the event is in a port already) or 3. */
X_API X_BOOL XutMuxEventNotifyInternal(XutMux mux, XutEvent event);
/* For timers: appends a timer event to the mux's new-timer queue; it is armed at the next
   refresh. 1, or 0 with 3 or 32 (the event is queued already). */
X_API X_BOOL XutMuxTimerEventPostInternal(XutMux mux, XutEvent event);

/* ---- Events */

/* For link drivers: a zeroed event of the type (not checked). NULL with 30. */
X_API XutEvent XutEventAllocInternal(X_INT4 type);
/* A new user event, freed by XutEventDestroy; NULL with 30. */
X_API XutEvent XutEventCreate(void);
/* Frees the event. 1, or 0 with 3 or 32 (posted and not yet taken, queued as a timer
   event, or with an overlapped operation pending). */
X_API X_BOOL XutEventDestroy(XutEvent event);
/* Posts a user event to the mux; the handler is for XutMuxEventLoop. Returns the event,
   or NULL with 3, 7 (not a user event) or 2 (OS detail 87: posted and not yet taken). */
X_API XutEvent XutEventPost(XutEvent event, XutMux mux, XutEventHandler handler, X_PTR argument);
/* Posts the event again as it was posted last: a user event to its port, a timer event
   to be re-armed, a link event's operation started again. Non-zero on success; 0 with 3,
   7 (never posted) or the error of the repost. */
X_API X_BOOL XutEventRepost(XutEvent event);
/* Getters: 1, or 0 with 3 or 7 (wrong event type). Accept link: type 4; buffer, bytes,
   link, link error, successful: 4 to 7; timer: 3; user property: any type. */
X_API X_BOOL XutEventGetAcceptLink(XutEvent event, XutLink *link);
X_API X_BOOL XutEventGetBuf(XutEvent event, XutBuf *buffer);
X_API X_BOOL XutEventGetBytesTransferred(XutEvent event, X_UINT4 *bytes);
X_API X_BOOL XutEventGetLink(XutEvent event, XutLink *link);
X_API X_BOOL XutEventGetLinkError(XutEvent event, X_INT4 *error);
X_API X_BOOL XutEventGetSuccessful(XutEvent event, X_INT4 *successful);
X_API X_BOOL XutEventGetTimer(XutEvent event, XutTimer *timer);
X_API X_BOOL XutEventGetUserProp(XutEvent event, X_PTR *value);
X_API X_BOOL XutEventSetUserProp(XutEvent event, X_PTR value);

/* ---- Timers */

/* A new timer of interval seconds (at least 0.01; +inf never falls due) and an optional
   identifier (copied). NULL with 4 (too small or NaN) or 30. */
X_API XutTimer XutTimerCreate(X_REAL8 interval, X_CONST_STR id);
/* Frees the timer. 1, or 0 with 3 or 32 (events of it are queued in its multiplexer). */
X_API X_BOOL XutTimerDestroy(XutTimer timer);
/* A new timer event, armed at the mux's next refresh to fall due one interval later.
   The first post binds the timer to the mux. NULL with 3, 33 (bound to another mux) or
   30. The caller destroys the event once delivered; XutMuxDestroy frees it while still
   queued. */
X_API XutEvent XutTimerPost(XutTimer timer, XutMux mux, XutEventHandler handler, X_PTR argument);
/* The user property; 1, or 0 with 3. */
X_API X_BOOL XutTimerGetUserProp(XutTimer timer, X_PTR *value);
X_API X_BOOL XutTimerSetUserProp(XutTimer timer, X_PTR value);

/* ---- Event objects: manual-reset platform events, the same objects as XutCond */

/* A new event handle, signalled or not; NULL with 2. Closed by XutEventDestroyUnnamed. */
X_API X_PTR XutEventCreateUnnamed(X_INT4 initial_state);
/* Signal or reset the event. 1, or 0 with 3 or 2 (not an event: OS detail EBADF). */
X_API X_BOOL XutEventSet(X_PTR handle);
X_API X_BOOL XutEventReset(X_PTR handle);
/* Waits up to the milliseconds (XUT_WAIT_INFINITE for ever) for the event. 1 when
   signalled; 0 with 9 at the time-out, 3, or 2 (not an event: OS detail EBADF). */
X_API X_BOOL XutEventWait(X_PTR handle, X_UINT4 milliseconds);
/* Closes an event or other platform handle (a condition, a named mutex). 1, or 0 with 2
   (OS detail EBADF for NULL). The same close as XutCondDestroy (thread.h). */
X_API X_BOOL XutEventDestroyUnnamed(X_PTR handle);

X_END_DECLS

#endif
