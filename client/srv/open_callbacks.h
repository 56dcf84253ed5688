// The callbacks every connection opened for a server connection object carries.
#pragma once

#include <plexcore/conn/conn.h>
#include <plexcore/ipc/srvconn.h>

// Registers the error callback, the four process callbacks and the five option callbacks
// on a new connection; false with the error.
bool ipcSrvConnFitCallbacks(XipcSrvConn srv, Xconn conn);
// Removes the option callbacks (closing completely).
void ipcSrvConnRemoveOptionCallbacks(XipcSrvConn srv);
// The link blocks when the read or the write timeout is 0.0, and does not otherwise.
void ipcSrvConnApplyBlockingRule(Xconn conn);
// Sends "disconnect" with the object's disconnect mode on the full connection and flushes,
// unless its error callbacks are running; results are not checked.
void ipcSrvConnSendDisconnect(XipcSrvConn srv);
// The last steps of fitting a new full connection: a link that must not wait on a zero
// timeout blocks, and the unique subject's subscription is reported.
void ipcSrvConnFullFitted(XipcSrvConn srv, Xconn conn);
