// The front end's watch on the default server connection's receive queue: every message
// that enters or leaves that queue is announced while the watch is on.
#include <plexcore/conn/conncb.h>
#include <plexcore/ipc/dev.h>
#include <plexcore/ipc/srv.h>
#include <plexcore/msg/codes.h>
#include <plexcore/ut/err.h>

#include "client/dev/device.h"
#include "messages/msg.h"

namespace {

// Unlocked, as the rest of the device's state: set and cleared by the front end's orders.
X_INT4 watching = 0;
XutCb queue_cb = nullptr;

void QueueChanged(X_PTR, X_PTR call_data, X_PTR) {
    if (watching == 0)
        return;
    auto *data = static_cast<XconnQueueCbData *>(call_data);
    // The announcement keeps the error of the call that moved the message.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    if (data->inserted != 0) {
        if (XmsgMt mt = plex::dev::Type("_watch_msg_queue_insert")) {
            Xmsg msg = data->msg;
            // The field area: the descriptors and the variable data.
            X_INT4 size = msg->field_data_buf.size + msg->variable_data_buf.size;
            XipcDevMsgWrite(mt, X_MSG_FT_INT4, data->position + 1, X_MSG_FT_INT4, msg->type_num,
                            X_MSG_FT_INT4, size, X_MSG_FT_STR,
                            msg->dest != nullptr ? msg->dest : "", X_MSG_FT_STR,
                            msg->sender != nullptr ? msg->sender : "", 0);
        }
    } else if (XmsgMt mt = plex::dev::Type("_watch_msg_queue_delete")) {
        XipcDevSendInt4(mt, data->position + 1);
    }
    XutErrNumRestore(state);
}

} // namespace

void XipcDevRecvWatchMsgQueueStart(X_PTR, X_PTR call_data, X_PTR) {
    if (call_data != nullptr)
        plex::msg::Rewind(static_cast<XconnProcessCbData *>(call_data)->msg);
    if (queue_cb == nullptr)
        queue_cb = XipcSrvQueueCbCreate(nullptr, QueueChanged, nullptr);
    watching = 1;
}

void XipcDevRecvWatchMsgQueueStop(X_PTR, X_PTR call_data, X_PTR) {
    if (call_data != nullptr)
        plex::msg::Rewind(static_cast<XconnProcessCbData *>(call_data)->msg);
    // The callback stays registered; it is quiet until the next start.
    watching = 0;
}
