// The warm connection and the full one: closing to warm keeps the connection without its
// link, and opening from warm moves a newly connected link into it, so that what the
// application holds of the connection and what it wrote meanwhile survive.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/link.h>
#include <plexcore/conn/spool.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/charset.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/out.h>

#include <utility>

#include "client/srv/dispatch_events.h"
#include "client/srv/handshake.h"
#include "client/srv/open_callbacks.h"
#include "client/srv/srvconn_internal.h"
#include "client/srv/subscription.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/sync/sync.h"
#include "transport/conn/conn.h"

namespace {

namespace msg = plex::ut::msg;

// Queues the spooled guaranteed messages again into the write buffers only. A connection
// with nothing spooled is no failure of the close's.
void RequeueSpooled(Xconn conn) {
    X_INT4 saved = XutErrNumGet();
    X_INT4 flush = 0;
    XconnGetAutoFlushSize(conn, &flush);
    XconnSetAutoFlushSize(conn, -1);
    XconnGmdResend(conn);
    XconnSetAutoFlushSize(conn, flush);
    XutErrNumSet(saved);
}

template <typename T> void Take(T &into, T &from) {
    std::swap(into, from);
}

// Moves the new connection's link and peer state into the warm connection. The tables and
// texts are exchanged, so that destroying the new connection frees the warm one's old ones.
void MoveInto(Xconn warm, Xconn fresh) {
    Take(warm->link, fresh->link);
    Take(warm->name, fresh->name);
    warm->protocol_version = fresh->protocol_version;
    warm->peer_int_format = fresh->peer_int_format;
    warm->peer_real_format = fresh->peer_real_format;
    warm->peer_char_format = fresh->peer_char_format;
    Take(warm->char_converter, fresh->char_converter);
    Take(warm->unique_subject, fresh->unique_subject);
    Take(warm->node, fresh->node);
    Take(warm->user, fresh->user);
    warm->pid = fresh->pid;
    Take(warm->arch, fresh->arch);
    Take(warm->read_buf, fresh->read_buf);
    Take(warm->queue, fresh->queue);
    Take(warm->num_queued, fresh->num_queued);
    warm->last_read_time = fresh->last_read_time;
    warm->last_write_time = fresh->last_write_time;
    XconnSetWriteSize(warm, 0);
    warm->send_queued.store(0);
    Take(warm->out_name_to_num, fresh->out_name_to_num);
    Take(warm->out_num_to_name, fresh->out_num_to_name);
    Take(warm->in_num_to_name, fresh->in_num_to_name);
    Take(warm->out_subject_count, fresh->out_subject_count);
    for (Xconn c : {warm, fresh})
        c->hdr_tables = {c->in_num_to_name, c->out_name_to_num, c->out_num_to_name,
                         &c->out_subject_count};
    // The received guaranteed messages keep their acknowledgement records, now for the
    // warm connection: the reader made them only for guaranteed messages, so nothing else
    // is acknowledged when the messages are destroyed.
    plex::conn::AckListHold fresh_acks(fresh);
    plex::conn::AckListHold warm_acks(warm);
    while (fresh->ack_list->right != fresh->ack_list) {
        auto *rec = static_cast<XconnAck *>(XutDqDetach(fresh->ack_list, fresh->ack_list->right));
        rec->conn = warm;
        XutDqRightInsert(&rec->links, warm->ack_list->left);
    }
}

X_INT4 ReportSubscription(XsubjectTraverseInfo * /*info*/, X_PTR value, X_PTR /*arg*/) {
    XutOutCat(3, msg::kSrvSubscribed, static_cast<ipcSrvConnSubscription *>(value)->name);
    return 0;
}

// Sends the rebuilt messages in order; false at the first failure. Every one is destroyed.
bool SendRebuilt(Xconn conn, XutDq rebuilt) {
    bool sent = true;
    for (Xmsg m = nullptr; (m = static_cast<Xmsg>(XutDqPop(rebuilt))) != nullptr;) {
        if (sent) {
            X_UINT4 seq = 0;
            if (XmsgGetSeqNum(m, &seq) && seq != 0) {
                XmsgSetResendMode(m, 0);
                sent = XconnGmdMsgResend(conn, m) != FALSE;
            } else {
                sent = XconnMsgSend(conn, m) != FALSE;
            }
        }
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XmsgDestroy(m);
        XutErrNumRestore(state);
    }
    return sent;
}

} // namespace

X_BOOL ipcSrvConnWarmToFull(XipcSrvConn srv) {
    plex::ipc::full_open_attempts.fetch_add(1, std::memory_order_relaxed);
    XutOutCat(3, msg::kSrvWarmToFull);
    if (!ipcSrvConnConnect(srv)) {
        X_INT4 err = XutErrNumGet();
        XutOutCat(3, msg::kSrvWarmToFullFailed);
        XutErrNumSet(err);
        return FALSE;
    }
    Xconn warm = srv->warm_conn;
    Xconn fresh = srv->conn;
    XutDq rebuilt = nullptr;
    if (!XutDqOpen(&rebuilt)) {
        X_INT4 err = XutErrNumGet();
        ipcSrvConnLogClose(srv);
        srv->conn = nullptr;
        XconnDestroy(fresh);
        XutErrNumSet(err);
        return FALSE;
    }
    {
        plex::conn::ConnHold hold(warm);
        // Rebuilt before the buffers are dropped: the messages stand for them.
        XconnReconstructMsgs(warm, rebuilt);
        MoveInto(warm, fresh);
    }
    ipcSrvConnLogClose(srv);
    XconnDestroy(fresh);
    srv->conn = warm;
    srv->warm_conn = nullptr;
    // The new link's filter went with the new connection.
    ipcSrvConnBroadcastFilter(srv, warm);
    ipcSrvConnLogOpen(srv);
    bool sent = SendRebuilt(warm, rebuilt);
    XutDqClose(&rebuilt);
    if (sent) {
        ipcSrvConnFullFitted(srv, warm);
        ipcSrvConnDispatchEventsOpen(srv);
        {
            plex::ut::MutexHold hold(srv->subscription_mutex);
            XsubjectTableTraverseAll(srv->subscriptions, ReportSubscription, nullptr);
        }
        sent = XipcSrvConnFlush(srv) != FALSE;
    }
    if (!sent) {
        X_INT4 err = XutErrNumGet();
        XipcSrvConnClose(srv, X_IPC_SRV_STATUS_WARM);
        XutErrNumSet(err);
        return FALSE;
    }
    ipcSrvConnStatusChanged(srv, X_IPC_SRV_STATUS_WARM, X_IPC_SRV_STATUS_FULL, true);
    return srv->conn != nullptr ? TRUE : FALSE;
}

X_BOOL XipcSrvConnCloseWarm(XipcSrvConn srv) {
    if (srv == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ipc::SrvWriteHold hold(srv);
    Xconn conn = srv->conn;
    if (conn == nullptr) {
        XutErrNumSet(X_ERR_SERVER_NOT_CONNECTED);
        return FALSE;
    }
    {
        plex::conn::ConnHold lock(conn);
        ipcSrvConnSendDisconnect(srv);
        // The timer stays: its check finds no full connection until the next opening.
        ipcSrvConnDispatchEventsClose(srv, conn, false);
        XipcLink link = conn->link;
        conn->link = nullptr;
        if (link != nullptr)
            XipcLinkDestroy(link);
        conn->read_buf.size = 0;
        conn->read_buf.read_position = 0;
        XconnSetWriteSize(conn, 0);
        conn->send_queued.store(0);
        conn->peer_int_format = XutGetIntFormat();
        conn->peer_real_format = XutGetRealFormat();
        conn->peer_char_format = XutGetCharFormatSystemDefault();
        conn->char_converter = nullptr;
        ipcSrvConnLogClose(srv);
        srv->warm_conn = conn;
        srv->conn = nullptr;
        RequeueSpooled(conn);
    }
    ipcSrvConnStatusChanged(srv, X_IPC_SRV_STATUS_FULL, X_IPC_SRV_STATUS_WARM, false);
    return TRUE;
}

X_BOOL XipcSrvConnFlush(XipcSrvConn srv) {
    if (srv == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ipc::SrvReadHold hold(srv);
    Xconn conn = nullptr;
    if (!XipcSrvConnGetAutoConnect(srv, &conn)) {
        hold.Forget(); // released by the rule
        return FALSE;
    }
    if (conn != srv->conn) {
        XutErrNumSet(X_ERR_SERVER_NOT_CONNECTED);
        return FALSE;
    }
    XconnAddref(conn);
    X_BOOL flushed = XconnFlush(conn);
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    bool still_full = srv->conn == conn;
    hold.Release();
    if (still_full)
        XconnWriteBufferChangeCbCall(conn, nullptr, 0);
    XconnRelease(&conn);
    XutErrNumRestore(state);
    return flushed;
}
