// What the monitored side's answers share: the reply addressed back to the asker, the
// report of a malformed request, and the receive-queue figures of a connection.
#pragma once

#include <plexcore/conn/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/msg.h>
#include <plexcore/xtypes.h>

namespace plex::ipc {

// A new message of the type to the request's sender at its sender's server, whose first
// field is this process's unique subject on the connection; NULL when it cannot be made.
Xmsg MonReply(Xmsg request, X_INT4 type, XipcSrvConn srv);
// A message of the type to a watcher (name, server), beginning with the unique subject
// unless named is false.
Xmsg MonReport(X_CONST_STR watcher, X_CONST_STR watcher_server, X_INT4 type, XipcSrvConn srv,
               bool named = true);
// Sends the message to the server connection and destroys it; reports nothing.
void MonSendReply(XipcSrvConn srv, Xmsg reply);
// A request not of its expected form: the catalog message at level 2, and the request
// printed.
void MonBadRequest(Xmsg request, X_INT4 catalog);

// The receive queue of a connection: its messages and the sum of their field and variable
// data lengths.
struct QueueFigures {
    X_INT4 count = 0;
    X_INT4 bytes = 0;
};
QueueFigures MonQueueFigures(Xconn conn);
// Appends the buffer figures of the connection (queue count and bytes, read and write
// buffer sizes).
bool MonAppendBufferFigures(Xmsg reply, Xconn conn);

// Appends the clock figures of the time poll result and the time status.
bool MonAppendTimes(Xmsg reply);

} // namespace plex::ipc
