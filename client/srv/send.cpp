// Sending through a server connection object: the checks, the protocol gates, the sender
// and destination lent for the call, the hand-off of persistent messages and buffering on
// a warm connection; writing a message from fields, and the remote procedure call.
#include <plexcore/conn/conncb.h>
#include <plexcore/ipc/pss.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/lists.h>
#include <plexcore/ut/err.h>

#include <cstdarg>
#include <cstdint>

#include "client/srv/dispatch_events.h"
#include "client/srv/open_wire.h"
#include "client/srv/send.h"
#include "client/srv/srvconn_internal.h"
#include "foundation/core/err.h"
#include "messages/msg.h"
#include "transport/conn/conn.h"

namespace {

constexpr X_INT4 kLbNone = 0;
constexpr X_INT4 kLbWeighted = 2;
constexpr X_INT4 kDeliverySome = 1;
constexpr X_INT4 kDeliveryAll = 2;
constexpr X_INT4 kDeliveryOrdered = 3;
constexpr X_INT4 kDeliveryPersistent = 4;
constexpr X_INT4 kMtGmdInitCall = -78;
constexpr X_INT4 kProtocolGmdInit = 69;
constexpr X_INT4 kProtocolOrdered = 76;
// A warm connection never flushes: what is sent waits in its buffers for the open.
constexpr X_INT4 kWarmAutoFlushSize = INT32_MAX;

using plex::ut::Fail;

// The per-thread buffer of absolute destinations, and whether a send of this thread is
// using it.
struct DestBuffer {
    XutSafeString text{};
    bool busy = false;
    ~DestBuffer() {
        if (text.text != nullptr)
            XutSafeStringDestroy(text);
    }
};
thread_local DestBuffer dest_buffer;

// Whether "server_msg_send" keeps a send with the check flag 1 from going out.
bool SendsSuppressed(XipcSrvConn srv, X_INT4 check_msg_send) {
    return check_msg_send == 1 && !plex::ipc::SrvOptionBool(srv->msg_send_option, true);
}

// What the peer's protocol version and the message's modes allow; 0 or the error.
X_INT4 GateError(Xconn conn, Xmsg msg) {
    X_INT4 version = conn->protocol_version;
    if (version < plex::ipc::kProtocolLoadBalancing && msg->lb_mode != kLbNone)
        return X_ERR_PROTOCOL_MISMATCH;
    if (msg->lb_mode == kLbWeighted && msg->delivery_mode != kDeliverySome &&
        msg->delivery_mode != kDeliveryAll)
        return X_ERR_TYPE_MISMATCH;
    if (msg->type_num == kMtGmdInitCall && version < kProtocolGmdInit)
        return X_ERR_PROTOCOL_MISMATCH;
    if (version < kProtocolOrdered && msg->delivery_mode == kDeliveryOrdered)
        return X_ERR_PROTOCOL_MISMATCH;
    return 0;
}

// The send itself, on a warm connection with its auto flush held off.
X_BOOL SendOn(XipcSrvConn srv, Xconn conn, Xmsg msg) {
    if (conn != srv->warm_conn)
        return XconnMsgSend(conn, msg);
    plex::conn::ConnHold hold(conn);
    X_INT4 flush = conn->auto_flush_size;
    conn->auto_flush_size = kWarmAutoFlushSize;
    X_BOOL sent = XconnMsgSend(conn, msg);
    conn->auto_flush_size = flush;
    return sent;
}

} // namespace

namespace plex::ipc {

LentIdentity::LentIdentity(XipcSrvConn srv, Xmsg msg) noexcept : msg_(msg) {
    X_CONST_STR sender = nullptr;
    if (!XipcSrvConnSubjectGetUnique(srv, &sender))
        return;
    char *dest = msg->dest;
    if (dest != nullptr && dest[0] != '/') {
        // A send made from a callback of this thread's send keeps the outer one's buffer.
        bool nested = dest_buffer.busy;
        dest = XipcSrvConnSubjectAddDefaultPrefix(srv, msg->dest,
                                                  nested ? &nested_dest_ : &dest_buffer.text);
        if (dest == nullptr)
            return;
        holds_buffer_ = !nested;
        dest_buffer.busy = true;
    }
    own_sender_ = msg->sender;
    own_dest_ = msg->dest;
    msg->sender = const_cast<char *>(sender);
    msg->dest = dest;
    lent_ = true;
}

LentIdentity::~LentIdentity() {
    if (lent_) {
        msg_->sender = own_sender_;
        msg_->dest = own_dest_;
    }
    if (holds_buffer_)
        dest_buffer.busy = false;
    if (nested_dest_.text != nullptr)
        XutSafeStringDestroy(nested_dest_);
}

} // namespace plex::ipc

X_BOOL XipcSrvConnMsgSend(XipcSrvConn srv, Xmsg msg, X_INT4 check_msg_send) {
    if (srv == nullptr || msg == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (msg->magic != X_MSG_MAGIC)
        return Fail(X_ERR_MSG_INVALID);
    if (msg->dest == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (check_msg_send != 0 && check_msg_send != 1)
        return Fail(X_ERR_VALUE_INVALID);
    if (SendsSuppressed(srv, check_msg_send))
        return TRUE;

    plex::ipc::SrvReadHold hold(srv);
    Xconn conn = nullptr;
    if (!XipcSrvConnGetAutoConnect(srv, &conn)) {
        hold.Forget(); // the rule released it
        return FALSE;
    }
    if (X_INT4 error = GateError(conn, msg))
        return Fail(error);
    X_BOOL sent = FALSE;
    {
        plex::ipc::LentIdentity lent(srv, msg);
        if (!lent.lent())
            return FALSE;
        if (msg->delivery_mode == kDeliveryPersistent)
            return XpssClientSendPersistentMsg(srv, msg);
        sent = SendOn(srv, conn, msg);
    }
    if (!sent || conn->write_buffer_change_cb == nullptr)
        return sent;
    // The callbacks run without the object's lock; the connection stays alive for them
    // even when another thread closes the object meanwhile.
    XconnAddref(conn);
    hold.Release();
    X_INT4 saved = XutErrNumGet();
    XconnWriteBufferChangeCbCall(conn, msg, 1);
    XconnDestroy(conn);
    XutErrNumSet(saved);
    return TRUE;
}

X_BOOL XipcSrvConnMsgWriteVa(XipcSrvConn srv, X_CONST_STR dest, XmsgMt mt, X_INT4 check_msg_send,
                             va_list list) {
    if (srv == nullptr || dest == nullptr || mt == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if ((check_msg_send != 0 && check_msg_send != 1) || dest[0] == '\0')
        return Fail(X_ERR_VALUE_INVALID);
    if (SendsSuppressed(srv, check_msg_send))
        return TRUE;
    Xmsg msg = XmsgCreate(mt);
    if (msg == nullptr)
        return FALSE;
    // The destination is taken as it stands: the server judges it.
    msg->dest = plex::msg::CopyStr(dest);
    X_BOOL sent = FALSE;
    if (msg->dest == nullptr)
        XutErrNumSet(X_ERR_NO_MEMORY);
    else if (XmsgWriteVa(msg, list))
        sent = XipcSrvConnMsgSend(srv, msg, check_msg_send);
    X_INT4 saved = XutErrNumGet();
    XmsgDestroy(msg);
    XutErrNumSet(saved);
    return sent;
}

X_BOOL XipcSrvConnMsgWrite(XipcSrvConn srv, X_CONST_STR dest, XmsgMt mt, X_INT4 check_msg_send,
                           ...) {
    if (srv == nullptr || dest == nullptr || mt == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (check_msg_send != 0 && check_msg_send != 1)
        return Fail(X_ERR_VALUE_INVALID);
    if (SendsSuppressed(srv, check_msg_send))
        return TRUE;
    va_list list;
    va_start(list, check_msg_send);
    X_BOOL sent = XipcSrvConnMsgWriteVa(srv, dest, mt, check_msg_send, list);
    va_end(list);
    return sent;
}

Xmsg XipcSrvConnMsgSendRpc(XipcSrvConn srv, Xmsg msg, X_REAL8 timeout) {
    if (srv == nullptr || msg == nullptr) {
        Fail(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (msg->magic != X_MSG_MAGIC) {
        Fail(X_ERR_MSG_INVALID);
        return nullptr;
    }
    if (plex::conn::BadTimeout(timeout)) {
        Fail(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    // Exclusive for the whole call: no other thread reads the connection meanwhile. The
    // rule's own hold is one more write hold inside it.
    plex::ipc::SrvWriteHold exclusive(srv);
    plex::ipc::SrvReadHold hold(srv);
    Xconn conn = nullptr;
    if (!XipcSrvConnGetAutoConnect(srv, &conn)) {
        hold.Forget();
        return nullptr;
    }
    if (conn != srv->conn) {
        Fail(X_ERR_SERVER_NOT_CONNECTED);
        return nullptr;
    }
    plex::ipc::LentIdentity lent(srv, msg);
    if (!lent.lent())
        return nullptr;
    Xmsg reply = XconnMsgSendRpc(conn, msg, timeout);
    // What came meanwhile gets processed in the attached dispatcher's thread.
    ipcSrvConnDispatcherPoke(srv);
    return reply;
}
