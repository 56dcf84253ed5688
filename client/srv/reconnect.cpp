// Automatic reconnect after the full connection failed: the delay, the blocking reconnect,
// and the bookkeeping that lets the reconnect wait until the call that met the failure has
// left the connection.
//
// The error callbacks run deep inside the connection's own read, write and flush, which go
// on using their buffers when the callbacks return. Closing to warm there would free those
// buffers under them, so a failure met inside one of the object's calls is noted, and the
// reconnect runs in the same thread when the outermost hold of the object's lock ends.
#include <plexcore/conn/conn.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/socket.h>

#include <cstdlib>

#include "client/srv/srvconn_internal.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/sync/sync.h"
#include "transport/conn/conn.h"

namespace {

namespace msg = plex::ut::msg;

// This thread's holds of one object, and the failed connection whose reconnect waits for
// the outermost of them to end.
struct ThreadHolds {
    XipcSrvConn srv;
    X_INT4 depth;
    Xconn failed;
};

// Few objects are held at once by one thread: a short fixed list does, and it needs no
// destructor at the thread's or the process's end.
constexpr int kMaxHeld = 16;
thread_local ThreadHolds holds[kMaxHeld];
thread_local int held_count = 0;

ThreadHolds *Find(XipcSrvConn srv) {
    for (int i = 0; i < held_count; i++)
        if (holds[i].srv == srv)
            return &holds[i];
    return nullptr;
}

void SetReconnecting(XipcSrvConn srv, X_INT4 value) {
    plex::ut::MutexHold hold(srv->reconnect_mutex);
    srv->reconnecting = value;
}

// The keep-alive a failed link left in progress had swapped the read and keep-alive
// timeouts; the reopened connection is the same object, so they are swapped back.
void ResetKeepAlive(Xconn conn) {
    if (conn == nullptr || conn->keep_alive_in_progress == 0)
        return;
    conn->keep_alive_in_progress = 0;
    X_REAL8 read = conn->read_timeout;
    conn->read_timeout = conn->keep_alive_timeout;
    conn->keep_alive_timeout = read;
}

// Runs the reconnect for a failed connection still in the object's full slot; a close or
// another reconnect since then has taken care of it.
void ReconnectFailed(XipcSrvConn srv, Xconn failed) {
    bool still_failed;
    {
        plex::ipc::SrvReadHold hold(srv);
        still_failed = srv->conn == failed;
    }
    X_INT4 saved = XutErrNumGet();
    if (still_failed)
        ipcSrvConnReconnectBlocking(srv);
    SetReconnecting(srv, 0);
    XutErrNumSet(saved);
}

} // namespace

X_INT4 ipcSrvConnReconnectDelay(XipcSrvConn srv) {
    X_CONST_STR unique = nullptr;
    X_INT4 saved = XutErrNumGet();
    if (!XipcSrvConnSubjectGetUnique(srv, &unique))
        unique = nullptr;
    XutErrNumSet(saved);
    X_INT4 sum = 0;
    for (const char *c = unique != nullptr ? unique : ""; *c != '\0'; ++c)
        sum += static_cast<signed char>(*c);
    X_REAL8 limit = plex::ipc::SrvOptionNumber(srv, "server_max_reconnect_delay", 30.0);
    auto divisor = limit >= 1.0 && limit < 2147483647.0 ? static_cast<X_INT4>(limit) : 1;
    return sum % divisor;
}

void ipcSrvConnReconnectBlocking(XipcSrvConn srv) {
    // A negative delay (bytes above 127 in the unique subject) waits as long as its size.
    X_INT4 delay = std::abs(ipcSrvConnReconnectDelay(srv));
    XutOutCat(3, msg::kSrvReconnectDelay, static_cast<long>(delay));
    XutSleep(delay);
    XipcSrvConnClose(srv, X_IPC_SRV_STATUS_WARM);
    if (XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) {
        plex::ipc::SrvReadHold hold(srv);
        ResetKeepAlive(srv->conn);
    }
}

void ipcSrvConnReconnectBegin(XipcSrvConn srv, Xconn failed) {
    // Reconnecting through an attached dispatcher needs its manager, which is not reachable
    // yet: the failed connection stays until the object is closed.
    if (srv->dispatcher != nullptr)
        return;
    {
        plex::ut::MutexHold hold(srv->reconnect_mutex);
        if (srv->reconnecting == 1) {
            if (XipcThreadEnabled())
                XutOutCat(3, msg::kSrvReconnectRunning);
            return;
        }
        srv->reconnecting = 1;
    }
    if (ThreadHolds *h = Find(srv); h != nullptr && h->depth > 0) {
        h->failed = failed;
        return;
    }
    ReconnectFailed(srv, failed);
}

void plex::ipc::SrvHoldEntered(XipcSrvConn srv) {
    if (ThreadHolds *h = Find(srv)) {
        h->depth++;
        return;
    }
    // Past the list's end a failure met inside this call reconnects at once.
    if (held_count < kMaxHeld)
        holds[held_count++] = {srv, 1, nullptr};
}

void plex::ipc::SrvHoldLeft(XipcSrvConn srv) {
    ThreadHolds *h = Find(srv);
    if (h == nullptr || --h->depth > 0)
        return;
    Xconn failed = h->failed;
    *h = holds[--held_count];
    if (failed != nullptr)
        ReconnectFailed(srv, failed);
}
