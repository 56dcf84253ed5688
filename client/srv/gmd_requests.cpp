// The guaranteed-delivery requests a server connection object sends to the message
// server, each one message to "_server".
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/header.h>
#include <plexcore/ut/err.h>

#include "messages/msg.h"

namespace {

constexpr X_INT4 kMtGmdDelete = -14;

// The request of a type number carrying the message's sequence number; sent whatever
// "server_msg_send" says.
X_BOOL SendSeqNumRequest(XipcSrvConn srv, Xmsg msg, X_INT4 type_num) {
    if (srv == nullptr || msg == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (msg->seq_num == 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    XmsgMt mt = XmsgMtLookupByNum(type_num);
    if (mt == nullptr)
        return FALSE;
    return XipcSrvConnMsgWrite(srv, "_server", mt, 0, X_MSG_FT_INT4,
                               static_cast<X_INT4>(msg->seq_num), 0);
}

} // namespace

X_BOOL XipcSrvConnGmdMsgServerDelete(XipcSrvConn srv, Xmsg msg) {
    return SendSeqNumRequest(srv, msg, kMtGmdDelete);
}
