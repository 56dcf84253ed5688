// The two steps a dispatcher runs for a server connection object: processing what its
// connection received, and probing a connection that has been silent too long.
#pragma once

#include <plexcore/conn/conn.h>
#include <plexcore/ipc/srvconn.h>

// The dispatch step: takes the next message within the object's "_server_dispatch_timeout",
// processes it and destroys it through the connection; then as many more as were queued,
// stopping at the first time none comes.
void ipcSrvConnDispatchStep(XipcSrvConn srv);
// The read-timeout check of a full connection: when nothing came for longer than its read
// timeout, a keep-alive probe goes out without waiting for its answer.
void ipcSrvConnReadTimeoutCheck(Xconn conn);
