// The guaranteed-delivery requests a server connection object sends to the message
// server, each one message to "_server", and the guaranteed-delivery calls it passes on to
// its connection.
#include <plexcore/conn/spool.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ipc/srvgmd.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/err.h>

#include "client/srv/srvconn_internal.h"
#include "messages/msg.h"

namespace {

constexpr X_INT4 kMtGmdDelete = -14;
constexpr X_INT4 kMtGmdStatusCall = -16;
constexpr X_INT4 kMtGmdInitCall = -78;

X_BOOL Refuse(X_INT4 error) {
    XutErrNumSet(error);
    return FALSE;
}

// A message whose sequence number a request can name: valid, and numbered.
bool Numbered(Xmsg msg) {
    if (!plex::msg::Valid(msg))
        return false;
    if (msg->seq_num == 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return false;
    }
    return true;
}

// The request of a type number carrying the message's sequence number; sent whatever
// "server_msg_send" says.
X_BOOL SendSeqNumRequest(XipcSrvConn srv, Xmsg msg, X_INT4 type_num) {
    if (srv == nullptr || msg == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    if (!Numbered(msg))
        return FALSE;
    XmsgMt mt = XmsgMtLookupByNum(type_num);
    if (mt == nullptr)
        return FALSE;
    return XipcSrvConnMsgWrite(srv, "_server", mt, 0, X_MSG_FT_INT4,
                               static_cast<X_INT4>(msg->seq_num), 0);
}

X_BOOL SendGmdInit(XipcSrvConn srv, X_CONST_STR subject) {
    if (srv == nullptr || subject == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    if (!XsubjectValid(subject))
        return Refuse(X_ERR_VALUE_INVALID);
    XmsgMt mt = XmsgMtLookupByNum(kMtGmdInitCall);
    if (mt == nullptr)
        return FALSE;
    XutSafeString absolute = XutSafeStringCreate();
    X_STR name = XipcSrvConnSubjectAddDefaultPrefix(srv, subject, &absolute);
    X_BOOL sent =
        name != nullptr ? XipcSrvConnMsgWrite(srv, "_server", mt, 0, X_MSG_FT_STR, name, 0) : FALSE;
    XutSafeStringDestroy(absolute);
    return sent;
}

// A connection-level call under the object's shared lock on the connection the
// auto-connect rule yields (a warm one will do).
template <typename Call> X_BOOL OnConnection(XipcSrvConn srv, Call call) {
    if (srv == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    plex::ipc::SrvReadHold hold(srv);
    Xconn conn = nullptr;
    if (!XipcSrvConnGetAutoConnect(srv, &conn)) {
        hold.Forget(); // released by the rule
        return FALSE;
    }
    return call(conn);
}

// The same for a call about one message, which must be valid and numbered.
X_BOOL OnConnectionForMsg(XipcSrvConn srv, Xmsg msg, X_BOOL (*call)(Xconn, Xmsg)) {
    if (srv == nullptr || msg == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    if (!Numbered(msg))
        return FALSE;
    return OnConnection(srv, [&](Xconn conn) { return call(conn, msg); });
}

} // namespace

X_BOOL XipcSrvConnGmdMsgServerDelete(XipcSrvConn srv, Xmsg msg) {
    return SendSeqNumRequest(srv, msg, kMtGmdDelete);
}

X_BOOL XipcSrvConnGmdMsgStatus(XipcSrvConn srv, Xmsg msg) {
    return SendSeqNumRequest(srv, msg, kMtGmdStatusCall);
}

X_BOOL XipcSrvConnSubjectGmdInit(XipcSrvConn srv, X_CONST_STR subject) {
    return SendGmdInit(srv, subject);
}

// The server treats a load-balanced subject's guaranteed messages through the same request.
X_BOOL XipcSrvConnSubjectLbInit(XipcSrvConn srv, X_CONST_STR subject) {
    return SendGmdInit(srv, subject);
}

X_BOOL XipcSrvConnGmdFileCreate(XipcSrvConn srv) {
    return OnConnection(srv, [](Xconn conn) { return XconnGmdFileCreate(conn); });
}

X_BOOL XipcSrvConnGmdResend(XipcSrvConn srv) {
    return OnConnection(srv, [](Xconn conn) { return XconnGmdResend(conn); });
}

X_BOOL XipcSrvConnGmdMsgResend(XipcSrvConn srv, Xmsg msg) {
    return OnConnectionForMsg(srv, msg, XconnGmdMsgResend);
}

X_BOOL XipcSrvConnGmdMsgDelete(XipcSrvConn srv, Xmsg msg) {
    return OnConnectionForMsg(srv, msg, XconnGmdMsgDelete);
}
