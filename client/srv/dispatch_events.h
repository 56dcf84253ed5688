// The events a server connection object keeps on its attached dispatcher: the connection
// event that reads the full connection, the timer that checks it, and the one-shot events
// that run work in the dispatcher's thread.
#pragma once

#include <plexcore/conn/link.h>
#include <plexcore/ipc/dispatcher.h>
#include <plexcore/ipc/srvconn.h>

// Makes the connection event (read readiness of the full connection's link, running the
// dispatch step) and, when timer is given, the timer of the read-timeout check on d; each
// NULL when it could not be made. Called with the object's lock held.
void ipcSrvConnDispatchEventsMake(XipcSrvConn srv, XipcDispatcher d, XipcEvent *conn_event,
                                  XipcEvent *timer_event);
// Makes the events of the object's dispatcher for its new full connection and stores them
// (the timer only when it has none); nothing without a dispatcher. Called with the lock
// held exclusively.
void ipcSrvConnDispatchEventsOpen(XipcSrvConn srv);
// Before the full connection's link goes: ends the connection event (and the timer when
// asked) and takes the link off the connection, destroying it now or, when the dispatcher's
// thread may still use it, in that thread. Called with the lock held exclusively.
void ipcSrvConnDispatchEventsClose(XipcSrvConn srv, Xconn conn, bool with_timer);
// With a dispatcher attached, posts a one-shot event that runs the dispatch step there, so
// that messages queued meanwhile get processed.
void ipcSrvConnDispatcherPoke(XipcSrvConn srv);
