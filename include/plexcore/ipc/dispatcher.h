/* Dispatchers and dispatcher events (XipcDispatcher..., XipcEvent...).

   A dispatcher runs the event dispatch manager of a server connection in a thread of its
   own, so that the connection's messages are processed there; a dispatcher event is one
   thing it watches (a connection's link, a timer, a one-shot user event). Both are opaque
   handles, reference counted by the dispatcher layer; a server connection holds a reference
   to the dispatcher attached to it. */
#ifndef PLEXCORE_IPC_DISPATCHER_H
#define PLEXCORE_IPC_DISPATCHER_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XipcDispatcherStruct *XipcDispatcher;
typedef struct XipcEventStruct *XipcEvent;

X_END_DECLS

#endif
