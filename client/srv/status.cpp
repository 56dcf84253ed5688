// Moving a server connection object between its statuses: the choice between opening and
// the two ways of closing.
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>

#include "foundation/core/err.h"

X_BOOL XipcSrvConnSetConnStatus(XipcSrvConn srv, X_INT4 status) {
    X_INT4 current = X_IPC_SRV_STATUS_NONE;
    if (!XipcSrvConnGetConnStatus(srv, &current))
        return FALSE;
    if (current == status)
        return TRUE;
    switch (status) {
    case X_IPC_SRV_STATUS_NONE:
        return XipcSrvConnClose(srv, X_IPC_SRV_STATUS_NONE);
    case X_IPC_SRV_STATUS_WARM:
        // Full goes down to warm; none comes up to it.
        return current == X_IPC_SRV_STATUS_FULL ? XipcSrvConnClose(srv, X_IPC_SRV_STATUS_WARM)
                                                : XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM);
    case X_IPC_SRV_STATUS_FULL:
        return XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL);
    default:
        return plex::ut::Fail(X_ERR_VALUE_INVALID);
    }
}
