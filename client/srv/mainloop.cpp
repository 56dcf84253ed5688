// The read loop of a server connection object: takes each message from the connection,
// processes it and destroys it through the connection, within one of four kinds of
// timeout.
#include <plexcore/conn/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/thread.h>
#include <plexcore/ut/time.h>

#include "client/srv/srvconn_internal.h"
#include "foundation/core/err.h"
#include "transport/conn/conn.h"

namespace {

using plex::ut::Fail;

// Takes the object's lock shared and applies the auto-connect rule: the connection, or
// NULL with the rule's error (which released the lock).
Xconn Enter(XipcSrvConn srv) {
    if (srv->lock != nullptr)
        XutRwMutexReadLock(srv->lock);
    Xconn conn = nullptr;
    return XipcSrvConnGetAutoConnect(srv, &conn) ? conn : nullptr;
}

void Leave(XipcSrvConn srv) {
    if (srv->lock != nullptr)
        XutRwMutexUnlock(srv->lock);
}

// The connection layer says "type mismatch" for a connection without a link: to the
// caller of the loop that is a warm object, one without a server.
void WarmIsNotConnected() {
    if (XutErrNumGet() == X_ERR_TYPE_MISMATCH)
        XutErrNumSet(X_ERR_SERVER_NOT_CONNECTED);
}

void ProcessOne(XipcSrvConn srv, Xmsg msg) {
    XipcSrvConnMsgProcess(srv, msg);
    // Acknowledges a guaranteed message as the ipc_gmd_auto_ack options say.
    XconnMsgDestroy(msg);
}

// Only what is queued, with the object held exclusively and the connection's read lock
// held throughout, so that nothing is read and nothing else is taken meanwhile.
X_BOOL QueuedOnly(XipcSrvConn srv, Xconn conn) {
    if (srv->lock != nullptr && !XutRwMutexUpgradeLock(srv->lock, 0.0)) {
        Leave(srv);
        return Fail(X_ERR_TIMEOUT);
    }
    if (conn->read_lock != nullptr)
        XutMutexLock(conn->read_lock, -1.0);
    while (conn->num_queued != 0) {
        Xmsg msg = XconnMsgNext(conn, 0.0);
        if (msg == nullptr)
            break;
        ProcessOne(srv, msg);
    }
    if (conn->read_lock != nullptr)
        XutMutexUnlock(conn->read_lock);
    Leave(srv);
    return TRUE;
}

// The queue, one read of the link without waiting, and what that read queued. A thread
// that finds another reading leaves at once.
X_BOOL ReadOnce(XipcSrvConn srv, Xconn conn) {
    bool read = false;
    for (;;) {
        XutMutex read_lock = conn->read_lock;
        if (read_lock != nullptr && !XutMutexLock(read_lock, 0.0)) {
            Leave(srv);
            return TRUE;
        }
        auto unlock = [read_lock] {
            if (read_lock != nullptr)
                XutMutexUnlock(read_lock);
        };
        if (conn->num_queued != 0) {
            Xmsg msg = XconnMsgNext(conn, 0.0);
            unlock();
            Leave(srv);
            if (msg != nullptr)
                ProcessOne(srv, msg);
            if ((conn = Enter(srv)) == nullptr)
                return FALSE;
            continue;
        }
        if (read) {
            unlock();
            Leave(srv);
            return TRUE;
        }
        if (!XconnRead(conn, 0.0)) {
            X_INT4 error = XutErrNumGet();
            if (error != X_ERR_TIMEOUT && error != X_ERR_WOULD_BLOCK) {
                unlock();
                Leave(srv);
                WarmIsNotConnected();
                return FALSE;
            }
        }
        read = true;
        unlock();
    }
}

// Messages as they come, for ever (timeout -1.0) or until the time is used up.
X_BOOL AsTheyCome(XipcSrvConn srv, Xconn conn, X_REAL8 timeout) {
    X_REAL8 start = XutGetWallTime();
    X_REAL8 remaining = timeout;
    for (;;) {
        Xmsg msg = XconnMsgNext(conn, remaining);
        if (msg == nullptr)
            break;
        Leave(srv);
        ProcessOne(srv, msg);
        if ((conn = Enter(srv)) == nullptr)
            return FALSE;
        if (timeout > 0.0) {
            remaining = timeout - (XutGetWallTime() - start);
            // Exactly nothing left still tries once more.
            if (remaining < 0.0) {
                XutErrNumSet(X_ERR_TIMEOUT);
                break;
            }
        }
    }
    WarmIsNotConnected();
    X_INT4 error = XutErrNumGet();
    Leave(srv);
    return error == X_ERR_TIMEOUT || error == X_ERR_WOULD_BLOCK;
}

} // namespace

X_BOOL XipcSrvConnMainLoop(XipcSrvConn srv, X_REAL8 timeout) {
    if (srv == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (timeout < 0.0 && timeout != -1.0 && timeout != X_IPC_MAIN_LOOP_QUEUED)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    Xconn conn = Enter(srv);
    if (conn == nullptr)
        return FALSE;
    if (timeout == X_IPC_MAIN_LOOP_QUEUED)
        return QueuedOnly(srv, conn);
    if (timeout == 0.0)
        return ReadOnce(srv, conn);
    return AsTheyCome(srv, conn, timeout);
}
