// Opening a server connection object: the status checks, and opening a new connection.
#include <plexcore/conn/spool.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/charset.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>

#include <cstring>

#include "client/srv/dispatch_events.h"
#include "client/srv/open_callbacks.h"
#include "client/srv/srvconn_internal.h"
#include "client/srv/subscription.h"
#include "transport/conn/conn.h"

namespace {

// The connection's read, write, keep-alive and delivery timeouts from the object's options.
void SetTimeouts(XipcSrvConn srv, Xconn conn) {
    struct Timeout {
        const char *option;
        X_INT4 kind;
    };
    constexpr Timeout kTimeouts[] = {
        {"server_read_timeout", X_CONN_TIMEOUT_READ},
        {"server_write_timeout", X_CONN_TIMEOUT_WRITE},
        {"server_keep_alive_timeout", X_CONN_TIMEOUT_KEEP_ALIVE},
        {"server_delivery_timeout", X_CONN_TIMEOUT_DELIVERY},
    };
    for (const Timeout &t : kTimeouts) {
        X_REAL8 fallback = 0.0;
        XconnGetTimeout(conn, t.kind, &fallback);
        XconnSetTimeout(conn, t.kind, plex::ipc::SrvOptionNumber(srv, t.option, fallback));
    }
}

// Fits a new connection, standing in the full slot, with its names, timeouts and
// subscriptions, and requeues its spooled guaranteed messages. False with the error.
bool FitConnection(XipcSrvConn srv, Xconn conn) {
    XutSafeString dir{}, base{};
    bool fitted = ipcSrvConnGmdNames(srv, &dir, &base) && XconnSetGmdDirName(conn, dir.text) &&
                  XconnSetGmdBaseName(conn, base.text);
    XutSafeStringDestroy(dir);
    XutSafeStringDestroy(base);
    if (!fitted)
        return false;
    if (!ipcSrvConnFitCallbacks(srv, conn))
        return false;
    SetTimeouts(srv, conn);
    X_INT4 flush = 0;
    XconnGetAutoFlushSize(conn, &flush);
    XconnSetAutoFlushSize(conn, static_cast<X_INT4>(plex::ipc::SrvOptionNumber(
                                    srv, "server_auto_flush_size", flush)));
    if (srv->credentials == nullptr && !ipcSrvConnSubscribeUnique(srv))
        return false;
    // Requeued into the buffers only: nothing is flushed while they fill.
    XconnGetAutoFlushSize(conn, &flush);
    XconnSetAutoFlushSize(conn, -1);
    bool resent = XconnGmdResend(conn) != FALSE;
    XconnSetAutoFlushSize(conn, flush);
    return resent;
}

// A new connection that could not be fitted leaves the full slot with its logs; FALSE with
// the error that stopped it.
X_BOOL DropNew(XipcSrvConn srv, Xconn conn) {
    X_INT4 error = XutErrNumGet();
    ipcSrvConnLogClose(srv);
    srv->conn = nullptr;
    XconnDestroy(conn);
    XutErrNumSet(error);
    return FALSE;
}

// A warm connection: linkless, with this process's own data formats for its peer.
X_BOOL OpenNewWarm(XipcSrvConn srv) {
    Xconn conn = XconnCreate();
    if (conn == nullptr)
        return FALSE;
    conn->peer_int_format = XutGetIntFormat();
    conn->peer_real_format = XutGetRealFormat();
    conn->peer_char_format = XutGetCharFormatSystemDefault();
    // The logs are opened while it stands in the full slot, and stay with it.
    srv->conn = conn;
    ipcSrvConnLogOpen(srv);
    if (!FitConnection(srv, conn))
        return DropNew(srv, conn);
    srv->warm_conn = conn;
    srv->conn = nullptr;
    ipcSrvConnStatusChanged(srv, X_IPC_SRV_STATUS_NONE, X_IPC_SRV_STATUS_WARM, true);
    return TRUE;
}

X_BOOL OpenNewFull(XipcSrvConn srv) {
    plex::ipc::full_open_attempts.fetch_add(1, std::memory_order_relaxed);
    if (!ipcSrvConnConnect(srv))
        return FALSE;
    Xconn conn = srv->conn;
    if (!FitConnection(srv, conn))
        return DropNew(srv, conn);
    ipcSrvConnFullFitted(srv, conn);
    ipcSrvConnDispatchEventsOpen(srv);
    ipcSrvConnStatusChanged(srv, X_IPC_SRV_STATUS_NONE, X_IPC_SRV_STATUS_FULL, true);
    // A callback may have closed it again.
    return srv->conn != nullptr ? TRUE : FALSE;
}

// Every "/" of text becomes "_", except a leading one, which is dropped. A second "/" right
// after it becomes "_" too, so that no name starts a path at the root.
bool AppendGmdName(XutSafeString *out, X_CONST_STR text, bool drop_leading) {
    if (!XutSafeStringClear(out))
        return false;
    if (text == nullptr)
        return true;
    if (drop_leading && text[0] == '/')
        text++;
    for (const char *c = text; *c != '\0'; c++)
        if (!XutSafeStringAppendChar(out, *c == '/' ? '_' : *c))
            return false;
    return true;
}

} // namespace

bool ipcSrvConnGmdNames(XipcSrvConn srv, XutSafeString *dir, XutSafeString *base) {
    X_CONST_STR dir_source = plex::ipc::SrvOptionText(srv, "server_gmd_dir_name");
    if (dir_source == nullptr && !XipcSrvConnSubjectGetUnique(srv, &dir_source))
        return false;
    X_CONST_STR base_source = plex::ipc::SrvOptionText(srv, "server_gmd_file_name");
    if (base_source == nullptr && !XipcSrvConnGetProject(srv, &base_source))
        return false;
    return AppendGmdName(dir, dir_source, true) && AppendGmdName(base, base_source, false);
}

X_BOOL XipcSrvConnOpen(XipcSrvConn srv, X_INT4 status) {
    if (srv == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ipc::SrvWriteHold hold(srv);
    switch (status) {
    case X_IPC_SRV_STATUS_WARM:
        if (srv->conn == nullptr && srv->warm_conn == nullptr)
            return OpenNewWarm(srv);
        break;
    case X_IPC_SRV_STATUS_FULL:
        if (srv->conn != nullptr)
            break;
        return srv->warm_conn != nullptr ? ipcSrvConnWarmToFull(srv) : OpenNewFull(srv);
    default:
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    XutErrNumSet(X_ERR_SERVER_ALREADY_CONNECTED);
    return FALSE;
}
