// The server connection object's dispatcher events.
#include <plexcore/ut/err.h>

#include "client/dispatcher/dispatcher.h"
#include "client/srv/dispatch_events.h"
#include "client/srv/read.h"
#include "client/srv/srvconn_internal.h"
#include "transport/conn/conn.h"

namespace {

// The check runs at least this often, more often when the read timeout is shorter.
constexpr X_REAL8 kCheckInterval = 5.0;

void DispatchStep(XipcEvent /*event*/, XipcEventData * /*data*/, X_PTR argument) {
    ipcSrvConnDispatchStep(static_cast<XipcSrvConn>(argument));
}

// The object is the timer's argument rather than its connection: the connection is looked
// at under the object's lock, so a close in another thread cannot take it away meanwhile.
void ReadTimeoutCheck(XipcEvent /*event*/, XipcEventData * /*data*/, X_PTR argument) {
    auto srv = static_cast<XipcSrvConn>(argument);
    plex::ipc::SrvReadHold hold(srv);
    if (srv->conn != nullptr)
        ipcSrvConnReadTimeoutCheck(srv->conn);
}

void DestroyLink(XipcEvent /*event*/, XipcEventData *data, X_PTR /*argument*/) {
    XipcLinkDestroy(static_cast<XipcLink>(data->data));
}

} // namespace

void ipcSrvConnDispatchEventsMake(XipcSrvConn srv, XipcDispatcher d, XipcEvent *conn_event,
                                  XipcEvent *timer_event) {
    X_INT4 saved = XutErrNumGet();
    *conn_event = XipcEventCreateConn(d, srv->conn, 0, DispatchStep, srv);
    if (timer_event != nullptr) {
        X_REAL8 interval = kCheckInterval;
        X_REAL8 read_timeout = 0.0;
        // A read timeout of 0 is never checked: it does not make the timer run at every pass.
        if (XconnGetTimeout(srv->conn, X_CONN_TIMEOUT_READ, &read_timeout) && read_timeout > 0.0 &&
            read_timeout <= kCheckInterval)
            interval = read_timeout;
        *timer_event = XipcEventCreateTimer(d, interval, ReadTimeoutCheck, srv);
    }
    XutErrNumSet(saved);
}

void ipcSrvConnDispatchEventsOpen(XipcSrvConn srv) {
    if (srv->dispatcher == nullptr || srv->conn == nullptr)
        return;
    XipcEvent conn_event = nullptr, timer_event = nullptr;
    ipcSrvConnDispatchEventsMake(srv, srv->dispatcher, &conn_event,
                                 srv->timer_event == nullptr ? &timer_event : nullptr);
    if (srv->conn_event != nullptr)
        XipcEventDestroy(srv->conn_event);
    srv->conn_event = conn_event;
    if (timer_event != nullptr)
        srv->timer_event = timer_event;
}

void ipcSrvConnDispatchEventsClose(XipcSrvConn srv, Xconn conn, bool with_timer) {
    X_INT4 saved = XutErrNumGet();
    if (with_timer && srv->timer_event != nullptr) {
        XipcEventDestroy(srv->timer_event);
        srv->timer_event = nullptr;
    }
    XipcLink link = conn->link;
    if (srv->conn_event == nullptr || link == nullptr) {
        XutErrNumSet(saved);
        return;
    }
    XipcEventDestroy(srv->conn_event);
    srv->conn_event = nullptr;
    conn->link = nullptr;
    // From another thread the dispatcher may still hold the link's object: the link goes
    // after the object, in the dispatcher's thread (the event carries it as its data). A
    // link that cannot be handed over stays undestroyed rather than be freed under it.
    XipcDispatcher d = srv->dispatcher;
    if (plex::ipc::OnOwnerThread(d) || plex::ipc::DispatcherStopped(d))
        XipcLinkDestroy(link);
    else
        XipcEventCreate(d, link, DestroyLink, nullptr);
    XutErrNumSet(saved);
}

void ipcSrvConnDispatcherPoke(XipcSrvConn srv) {
    XipcDispatcher d = srv->dispatcher;
    // A stopped dispatch thread would never run it.
    if (d == nullptr || plex::ipc::DispatcherStopped(d))
        return;
    X_INT4 saved = XutErrNumGet();
    XipcEventCreate(d, nullptr, DispatchStep, srv);
    XutErrNumSet(saved);
}
