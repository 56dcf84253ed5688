// Asking the message server to stop, and to send the current values of a subject again.
#include <plexcore/conn/conn.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/mtfacade.h>
#include <plexcore/ipc/srv.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/sync.h>

#include "client/srv/default.h"
#include "client/srv/srvconn_internal.h"
#include "client/srv/std_subjects.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/sync/sync.h"

namespace {

namespace msg = plex::ut::msg;

constexpr X_INT4 kMtServerStopCall = -4;
constexpr X_INT4 kMtSubjectRetrieve = -73;

X_BOOL Refuse(X_INT4 error) {
    XutErrNumSet(error);
    return FALSE;
}

// Opens the default object's full connection unless it has one: false with 502 when
// there is none after that.
bool FullConnection(XipcSrvConn srv) {
    XutMutex mutex = XipcThreadEnabled() ? XipcSrvInitThreadSafe() : nullptr;
    plex::ut::MutexHold hold(mutex);
    if (srv->conn == nullptr && srv->reconnecting == 0 &&
        plex::ipc::SrvOptionBool(srv->auto_connect_option, true))
        XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL);
    if (srv->conn == nullptr) {
        XutErrNumSet(X_ERR_SERVER_NOT_CONNECTED);
        return false;
    }
    return true;
}

} // namespace

X_BOOL XipcSrvStop(X_INT4 stop_type) {
    if (stop_type < 1 || stop_type > 4)
        return Refuse(X_ERR_VALUE_INVALID);
    XipcSrvConn srv = plex::ipc::DefaultSrv();
    if (srv == nullptr || !FullConnection(srv))
        return FALSE;
    X_INT4 status = 0;
    if (XipcSrvConnGetConnStatus(srv, &status) && status != X_IPC_SRV_STATUS_FULL &&
        !XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL) &&
        XutErrNumGet() != X_ERR_SERVER_ALREADY_CONNECTED)
        return Refuse(X_ERR_SERVER_NOT_CONNECTED);
    // A connection lost while the server goes down is the answer, not a failure to report.
    XutCb error_cb = XipcSrvConnErrorCbLookup(srv, XipcCbSrvError, nullptr);
    if (error_cb != nullptr)
        XutCbDestroy(error_cb);
    Xmsg answer = nullptr;
    X_INT4 error = X_ERR_NO_MEMORY;
    XmsgMt mt = XmsgMtLookupByNum(kMtServerStopCall);
    Xmsg request = mt != nullptr ? XmsgCreate(mt) : nullptr;
    if (request != nullptr) {
        if (XmsgSetDest(request, "_server") && XmsgAppendInt4(request, stop_type)) {
            XutOutCat(3, msg::kSrvStopSent);
            answer = XipcSrvConnMsgSendRpc(srv, request, -1.0);
        }
        error = XutErrNumGet();
        XmsgDestroy(request);
    }
    if (error_cb != nullptr)
        XipcSrvConnErrorCbCreate(srv, XipcCbSrvError, nullptr);
    if (answer == nullptr) {
        XutOutCat(2, msg::kSrvStopNoAnswer);
        return Refuse(error);
    }
    X_STR text = nullptr;
    XmsgSetCurrent(answer, 0);
    XutOutCat(3, msg::kSrvStopAnswer, XmsgNextStr(answer, &text) && text != nullptr ? text : "");
    XconnMsgDestroy(answer);
    return TRUE;
}

X_INT4 XipcSrvFork(X_PTR /*argument*/) {
    // Forking a server process is not offered on this platform.
    XutErrNumSet(X_ERR_TYPE_MISMATCH);
    return -1;
}

X_BOOL XipcSrvSubjectRetrieve(X_CONST_STR subject) {
    if (subject == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    if (!XipcSubjectValid(subject))
        return Refuse(X_ERR_VALUE_INVALID);
    XipcSrvConn srv = plex::ipc::DefaultSrv();
    if (srv == nullptr)
        return FALSE;
    if (!plex::ipc::HasConnection(srv))
        return FALSE;
    XmsgMt mt = XmsgMtLookupByNum(kMtSubjectRetrieve);
    Xmsg request = mt != nullptr ? XmsgCreate(mt) : nullptr;
    if (request == nullptr)
        return FALSE;
    // The subject goes as given: a caller that wants the prefix adds it first.
    if (!XmsgSetDest(request, "_daq") || !XmsgAppendStr(request, subject)) {
        X_INT4 error = XutErrNumGet();
        XmsgDestroy(request);
        return Refuse(error);
    }
    // The send's own result is not the caller's concern.
    XipcSrvConnMsgSend(srv, request, 0);
    XmsgDestroy(request);
    return TRUE;
}
