// Auto-connecting I/O on a server connection: the rule every call that needs the server
// applies first.
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>

#include "client/srv/srvconn_internal.h"

X_BOOL XipcSrvConnGetAutoConnect(XipcSrvConn srv, Xconn *conn) {
    if (srv == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutRwMutex lock = srv->lock;
    auto release = [&](X_INT4 error) {
        if (lock != nullptr)
            XutRwMutexUnlock(lock);
        XutErrNumSet(error);
        return FALSE;
    };
    if (conn == nullptr)
        return release(X_ERR_NULL_POINTER);
    if (srv->conn == nullptr && srv->reconnecting == 0 &&
        plex::ipc::SrvOptionBool(srv->auto_connect_option, true)) {
        // Only a thread that has the lock to itself opens: one that shares it goes on
        // without waiting for the others.
        X_INT4 saved = XutErrNumGet();
        if (lock == nullptr || XutRwMutexUpgradeLock(lock, 0.0)) {
            XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL);
            if (lock != nullptr) {
                XutRwMutexUnlock(lock);
                XutRwMutexReadLock(lock);
            }
        }
        // A failed open is not reported by itself: the fallback below decides.
        XutErrNumSet(saved);
    }
    if (srv->conn != nullptr) {
        *conn = srv->conn;
        return TRUE;
    }
    if (srv->warm_conn != nullptr) {
        *conn = srv->warm_conn;
        return TRUE;
    }
    return release(X_ERR_SERVER_NOT_CONNECTED);
}
