// The two process callbacks every connection registers: the keep-alive answer and the
// report of a failed guaranteed delivery.
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/print.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/time.h>

#include <cstdio>

#include "foundation/core/catalog_msgs.h"
#include "foundation/core/upcalls.h"
#include "messages/msg.h"
#include "transport/conn/conn.h"

namespace cat = plex::ut::msg;

// Reacts to two kinds of message by callbacks that run on the connection they arrived on. The
// first answers a keep-alive call with a message of type -18. The second takes apart a delivery
// failure report, prints what went wrong and to which message, then has that message deleted from
// the connection's guaranteed delivery.
void XconnCbConnProcessKeepAliveCall(X_PTR object, X_PTR, X_PTR argument) {
    auto conn = static_cast<Xconn>(object);
    if (argument != nullptr)
        XutOut("%s", static_cast<const char *>(argument));
    Xmsg result = XmsgCreate(XmsgMtLookupByNum(-18));
    if (result == nullptr)
        return;
    XconnMsgSend(conn, result);
    XconnFlush(conn);
    XconnMsgDestroy(result);
}

// The message must hold exactly four fields in this order: the undelivered message, the name of
// the failed process, an error number and the send time. Anything else is printed as it stands and
// nothing is deleted.
void XconnCbConnProcessGmdFailure(X_PTR object, X_PTR call_data, X_PTR) {
    auto conn = static_cast<Xconn>(object);
    auto *data = static_cast<XconnProcessCbData *>(call_data);
    if (conn == nullptr || data == nullptr || !plex::msg::Valid(data->msg))
        return;
    Xmsg msg = data->msg;
    // Reading starts at the first field even if an earlier callback has moved the position. The
    // second rewind leaves the message ready for the next reader.
    plex::msg::Rewind(msg);
    Xmsg undelivered = nullptr;
    X_STR failed_proc = nullptr;
    X_INT4 err_num = 0;
    X_REAL8 send_time = 0.0;
    X_INT4 state[X_ERR_STATE_WORDS];
    // A badly formed message makes the reads fail and set errors. Those are expected here, so the
    // caller's error state is put back.
    XutErrNumSave(state);
    bool shaped = msg->num_fields == 4 && XmsgNextMsg(msg, &undelivered) &&
                  XmsgNextStr(msg, &failed_proc) && XmsgNextInt4(msg, &err_num) &&
                  XmsgNextReal8(msg, &send_time);
    XutErrNumRestore(state);
    plex::msg::Rewind(msg);
    bool report = plex::ut::CatalogWants(2);
    if (!shaped) {
        if (report)
            XutOutCat(2, cat::kConnGmdFailureBadForm);
        XmsgTestPrint(msg, XutOut);
        return;
    }
    char number[32];
    // The name points at the buffer from the start, but only the default case fills it. A code
    // without a case here, say 99, is shown as "99".
    const char *name = number;
    switch (err_num) {
    case X_ERR_GMD_SENDER_TIMEOUT:
        name = "X_ERR_GMD_SENDER_TIMEOUT";
        break;
    case X_ERR_GMD_RECEIVER_TIMEOUT:
        name = "X_ERR_GMD_RECEIVER_TIMEOUT";
        break;
    case X_ERR_GMD_RECEIVER_EXIT:
        name = "X_ERR_GMD_RECEIVER_EXIT";
        break;
    case X_ERR_GMD_NO_RECEIVERS:
        name = "X_ERR_GMD_NO_RECEIVERS";
        break;
    default:
        std::snprintf(number, sizeof number, "%ld", static_cast<long>(err_num));
        break;
    }
    // Keeps a null process name away from the catalog lines below.
    const char *proc = failed_proc != nullptr ? failed_proc : "";
    if (report) {
        XutOutCat(2, cat::kConnGmdFailure, name, conn->name);
        // The time text lives in a shared buffer that the line's own time stamp reuses.
        char sent_at[64];
        std::snprintf(sent_at, sizeof sent_at, "%s", XutTimeNumToStr(send_time));
        XutOutCat(2, cat::kConnGmdFailureSent, sent_at);
        // The second pass over the code adds one line about the cause. Codes the first switch
        // printed as numbers fall to the default here too.
        switch (err_num) {
        case X_ERR_GMD_SENDER_TIMEOUT: {
            X_REAL8 timeout = 0.0;
            // The timeout is read from the undelivered message itself, not from the connection's
            // delivery timeout.
            XmsgGetDeliveryTimeout(undelivered, &timeout);
            XutOutCat(2, cat::kConnGmdSenderTimeout, XutRealToStr(timeout));
            break;
        }
        case X_ERR_GMD_RECEIVER_TIMEOUT:
            XutOutCat(2, cat::kConnGmdReceiverTimeout, proc);
            break;
        case X_ERR_GMD_RECEIVER_EXIT:
            XutOutCat(2, cat::kConnGmdReceiverExit, proc);
            break;
        case X_ERR_GMD_NO_RECEIVERS:
            XutOutCat(2, cat::kConnGmdNoReceivers);
            break;
        default:
            XutOutCat(2, cat::kConnGmdOtherFailure, proc);
            break;
        }
    }
    // Printing and deleting happen even when the catalog lines are not wanted. The deletion comes
    // last because everything above still reads the message.
    XmsgTestPrint(undelivered, XutOut);
    XconnGmdMsgDelete(conn, undelivered);
}
