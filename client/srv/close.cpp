// Closing a server connection object: the status choice, and closing completely.
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>

#include "client/srv/dispatch_events.h"
#include "client/srv/open_callbacks.h"
#include "client/srv/srvconn_internal.h"
#include "client/srv/subscription.h"

// Only X_IPC_SRV_STATUS_NONE and X_IPC_SRV_STATUS_WARM can be asked for. Closing to none passes 0,
// so a full connection sends its disconnect.
X_BOOL XipcSrvConnClose(XipcSrvConn srv, X_INT4 status) {
    if (srv == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    switch (status) {
    case X_IPC_SRV_STATUS_NONE:
        return XipcSrvConnCloseNone(srv, 0);
    case X_IPC_SRV_STATUS_WARM:
        return XipcSrvConnCloseWarm(srv);
    default:
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
}

X_BOOL XipcSrvConnCloseNone(XipcSrvConn srv, X_INT4 no_disconnect) {
    if (srv == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (no_disconnect != 0 && no_disconnect != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    // Taken before the status is read and held until return, so the status callbacks also run
    // under it.
    plex::ipc::SrvWriteHold hold(srv);
    X_INT4 old_status = ipcSrvConnStatus(srv);
    if (old_status == X_IPC_SRV_STATUS_NONE) {
        XutErrNumSet(X_ERR_SERVER_NOT_CONNECTED);
        return FALSE;
    }
    // A warm connection is kept in warm_conn. Moving it to conn lets the steps below serve both
    // cases.
    if (old_status == X_IPC_SRV_STATUS_WARM) {
        srv->conn = srv->warm_conn;
        srv->warm_conn = nullptr;
    }
    Xconn conn = srv->conn;
    // Covers the steps on the live connection. It has to be released before XconnDestroy, which
    // ends the object the lock belongs to.
    XconnLock(conn);
    if (old_status == X_IPC_SRV_STATUS_FULL && no_disconnect == 0)
        ipcSrvConnSendDisconnect(srv);
    ipcSrvConnSubscriptionsClear(srv);
    ipcSrvConnRemoveOptionCallbacks(srv);
    ipcSrvConnLogClose(srv);
    ipcSrvConnDispatchEventsClose(srv, conn, true);
    XconnUnlock(conn);
    // What it has not sent goes with it; what the destroy finds missing is no failure here.
    X_INT4 saved = XutErrNumGet();
    XconnDestroy(conn);
    XutErrNumSet(saved);
    // Cleared before the status change, so callbacks do not find a pointer to the destroyed
    // connection.
    srv->conn = nullptr;
    ipcSrvConnStatusChanged(srv, old_status, X_IPC_SRV_STATUS_NONE, false);
    return TRUE;
}
