// Reading through a server connection object: check, read, next and search with their
// warm fallbacks, keep-alive, the server's identity, deleting the guaranteed-delivery
// files, processing one message, and the steps a dispatcher runs.
#include <plexcore/conn/spool.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/socket.h>
#include <plexcore/ut/time.h>

#include "client/srv/dispatch_events.h"
#include "client/srv/read.h"
#include "client/srv/srvconn_internal.h"
#include "client/srv/subject_cb.h"
#include "foundation/core/err.h"
#include "messages/msg.h"
#include "transport/conn/conn.h"

namespace {

using plex::ut::Fail;

using plex::ut::FailNull;

// A caller without a server waits as long as it asked to (a second for ever) and fails.
X_BOOL SleepNotConnected(X_REAL8 timeout) {
    XutSleep(timeout == -1.0 ? 1.0 : timeout);
    return Fail(X_ERR_SERVER_NOT_CONNECTED);
}

// The auto-connect rule under the hold: the connection it yields, or NULL when the rule
// failed (and released the hold).
Xconn RuleConn(XipcSrvConn srv, plex::ipc::SrvReadHold &hold) {
    Xconn conn = nullptr;
    if (!XipcSrvConnGetAutoConnect(srv, &conn)) {
        hold.Forget();
        return nullptr;
    }
    return conn;
}

// The full connection the rule yields, or NULL with 502 (the hold is released).
Xconn FullConn(XipcSrvConn srv, plex::ipc::SrvReadHold &hold) {
    Xconn conn = RuleConn(srv, hold);
    if (conn != nullptr && conn != srv->conn) {
        hold.Release();
        XutErrNumSet(X_ERR_SERVER_NOT_CONNECTED);
        return nullptr;
    }
    return conn;
}

// Check and read: the full connection's call, or on a warm one the sleep and 502.
template <typename Call> X_BOOL CheckOrRead(XipcSrvConn srv, X_REAL8 timeout, Call call) {
    if (srv == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (plex::conn::BadTimeout(timeout))
        return Fail(X_ERR_VALUE_TOO_SMALL);
    plex::ipc::SrvReadHold hold(srv);
    Xconn conn = RuleConn(srv, hold);
    if (conn == nullptr)
        return FALSE;
    if (conn != srv->conn) {
        hold.Release();
        return SleepNotConnected(timeout);
    }
    return call(conn);
}

// Next and search: the full connection's call with the caller's timeout; on a warm
// connection what its queue holds is taken without waiting, and an empty queue sleeps
// and fails with 502.
template <typename Call> Xmsg Take(XipcSrvConn srv, X_REAL8 timeout, Call call) {
    plex::ipc::SrvReadHold hold(srv);
    Xconn conn = RuleConn(srv, hold);
    if (conn == nullptr)
        return nullptr;
    if (conn == srv->conn)
        return call(conn, timeout);
    {
        plex::conn::ConnHold locked(conn);
        if (conn->num_queued != 0)
            return call(conn, 0.0);
    }
    hold.Release();
    SleepNotConnected(timeout);
    return nullptr;
}

// After a search on the full connection the attached dispatcher is poked: what was queued
// meanwhile gets processed there.
Xmsg Poked(XipcSrvConn srv, Xconn conn, Xmsg found) {
    if (conn == srv->conn)
        ipcSrvConnDispatcherPoke(srv);
    return found;
}

// A getter of the server's identity from the full connection.
template <typename T> X_BOOL PeerGet(XipcSrvConn srv, T *out, X_BOOL (*getter)(Xconn, T *)) {
    if (srv == nullptr || out == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    plex::ipc::SrvReadHold hold(srv);
    Xconn conn = FullConn(srv, hold);
    return conn != nullptr ? getter(conn, out) : FALSE;
}

// Deletes the guaranteed-delivery files of a connection that stands in for the object's:
// named from its options as its own connection would be.
X_BOOL DeleteNamedFiles(XipcSrvConn srv) {
    Xconn temp = XconnCreate();
    if (temp == nullptr)
        return FALSE;
    XutSafeString dir{}, base{};
    X_BOOL deleted = ipcSrvConnGmdNames(srv, &dir, &base) && XconnSetGmdDirName(temp, dir.text) &&
                     XconnSetGmdBaseName(temp, base.text) && XconnGmdFileDelete(temp);
    X_INT4 saved = XutErrNumGet();
    XutSafeStringDestroy(dir);
    XutSafeStringDestroy(base);
    XconnDestroy(temp);
    XutErrNumSet(saved);
    return deleted;
}

} // namespace

X_BOOL XipcSrvConnCheck(XipcSrvConn srv, X_INT4 mode, X_REAL8 timeout) {
    return CheckOrRead(srv, timeout, [&](Xconn conn) { return XconnCheck(conn, mode, timeout); });
}

X_BOOL XipcSrvConnRead(XipcSrvConn srv, X_REAL8 timeout) {
    return CheckOrRead(srv, timeout, [&](Xconn conn) { return XconnRead(conn, timeout); });
}

Xmsg XipcSrvConnMsgNext(XipcSrvConn srv, X_REAL8 timeout) {
    if (srv == nullptr)
        return FailNull<XmsgStruct>(X_ERR_NULL_POINTER);
    if (plex::conn::BadTimeout(timeout))
        return FailNull<XmsgStruct>(X_ERR_VALUE_TOO_SMALL);
    return Take(srv, timeout, [](Xconn conn, X_REAL8 t) { return XconnMsgNext(conn, t); });
}

Xmsg XipcSrvConnMsgSearch(XipcSrvConn srv, X_REAL8 timeout, XconnMsgSearchFunc function,
                          X_PTR argument) {
    if (srv == nullptr)
        return FailNull<XmsgStruct>(X_ERR_NULL_POINTER);
    if (plex::conn::BadTimeout(timeout))
        return FailNull<XmsgStruct>(X_ERR_VALUE_TOO_SMALL);
    if (function == nullptr)
        return FailNull<XmsgStruct>(X_ERR_NULL_POINTER);
    return Take(srv, timeout, [&](Xconn conn, X_REAL8 t) {
        return Poked(srv, conn, XconnMsgSearch(conn, t, function, argument));
    });
}

Xmsg XipcSrvConnMsgSearchType(XipcSrvConn srv, X_REAL8 timeout, XmsgMt mt) {
    if (srv == nullptr)
        return FailNull<XmsgStruct>(X_ERR_NULL_POINTER);
    if (plex::conn::BadTimeout(timeout))
        return FailNull<XmsgStruct>(X_ERR_VALUE_TOO_SMALL);
    if (mt == nullptr)
        return FailNull<XmsgStruct>(X_ERR_NULL_POINTER);
    return Take(srv, timeout, [&](Xconn conn, X_REAL8 t) {
        return Poked(srv, conn, XconnMsgSearchType(conn, t, mt));
    });
}

X_BOOL XipcSrvConnKeepAlive(XipcSrvConn srv) {
    if (srv == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    plex::ipc::SrvReadHold hold(srv);
    Xconn conn = FullConn(srv, hold);
    return conn != nullptr ? XconnKeepAlive(conn) : FALSE;
}

X_BOOL XipcSrvConnGetSocket(XipcSrvConn srv, int *socket) {
    return PeerGet(srv, socket, XconnGetSocket);
}

X_BOOL XipcSrvConnGetXtSource(XipcSrvConn srv, int *socket) {
    return PeerGet(srv, socket, XconnGetXtSource);
}

X_BOOL XipcSrvConnGetUniqueSubject(XipcSrvConn srv, X_CONST_STR *subject) {
    return PeerGet(srv, subject, XconnGetUniqueSubject);
}

X_BOOL XipcSrvConnGetNode(XipcSrvConn srv, X_CONST_STR *node) {
    return PeerGet(srv, node, XconnGetNode);
}

X_BOOL XipcSrvConnGetUser(XipcSrvConn srv, X_CONST_STR *user) {
    return PeerGet(srv, user, XconnGetUser);
}

X_BOOL XipcSrvConnGetPid(XipcSrvConn srv, X_INT4 *pid) {
    return PeerGet(srv, pid, XconnGetPid);
}

X_BOOL XipcSrvConnGetArch(XipcSrvConn srv, X_CONST_STR *arch) {
    return PeerGet(srv, arch, XconnGetArch);
}

X_BOOL XipcSrvConnGmdFileDelete(XipcSrvConn srv) {
    if (srv == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    plex::ipc::SrvReadHold hold(srv);
    Xconn conn = srv->conn != nullptr ? srv->conn : srv->warm_conn;
    // The connection refuses with 517 while its spool or sequence table is open.
    return conn != nullptr ? XconnGmdFileDelete(conn) : DeleteNamedFiles(srv);
}

X_BOOL XipcSrvConnMsgProcess(XipcSrvConn srv, Xmsg msg) {
    if (srv == nullptr || msg == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (msg->magic != X_MSG_MAGIC)
        return Fail(X_ERR_MSG_INVALID);
    plex::ipc::SrvReadHold hold(srv);
    Xconn conn = RuleConn(srv, hold);
    if (conn == nullptr)
        return FALSE;
    X_BOOL result = XconnMsgProcess(conn, msg);
    // The subject callbacks of the destination run after the connection's, whatever these
    // gave.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    ipcSrvConnSubjectDispatch(srv, msg);
    XutErrNumRestore(state);
    return result;
}

void ipcSrvConnDispatchStep(XipcSrvConn srv) {
    X_REAL8 timeout = 0.0;
    if (srv->dispatch_timeout_option != nullptr &&
        !XutOptionGetNum(srv->dispatch_timeout_option, &timeout))
        timeout = 0.0;
    auto one = [&] {
        Xmsg msg = XipcSrvConnMsgNext(srv, timeout);
        if (msg == nullptr)
            return false;
        XipcSrvConnMsgProcess(srv, msg);
        XconnMsgDestroy(msg);
        return true;
    };
    if (!one())
        return;
    X_INT4 queued = 0;
    if (!XipcSrvConnGetNumQueued(srv, &queued))
        return;
    for (X_INT4 i = 0; i < queued && one(); i++) {
    }
}

void ipcSrvConnReadTimeoutCheck(Xconn conn) {
    if (conn == nullptr || conn->read_timeout <= 0.0 ||
        XutGetWallTime() - conn->last_read_time <= conn->read_timeout)
        return;
    X_INT4 saved = XutErrNumGet();
    X_INT4 block = 1;
    XconnGetKeepAliveBlockMode(conn, &block);
    XconnSetKeepAliveBlockMode(conn, 0);
    XconnCheck(conn, 0, 0.0); // mode 0: read
    XconnSetKeepAliveBlockMode(conn, block);
    XutErrNumSet(saved);
}
