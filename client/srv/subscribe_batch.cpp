// Batch subscribes: many subjects in one remote procedure call, and the results the server
// sends for subscribes that did not wait.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/print.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/strutil.h>

#include <new>
#include <string>
#include <vector>

#include "client/srv/open_wire.h"
#include "client/srv/srvconn_internal.h"
#include "client/srv/subscription.h"
#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/sync/sync.h"

namespace {

namespace msg = plex::ut::msg;

// The result number that a failed asynchronous subscribe keeps its entry for.
constexpr X_INT4 kAlreadySubscribed = 4018;

// Removes the subject's entry when there is one. Under the subscription mutex.
void Forget(XipcSrvConn srv, X_CONST_STR name) {
    // The deleted value goes straight to the destroy call, which accepts NULL, so a name without
    // an entry needs no test here.
    ipcSrvConnSubscriptionDestroy(
        static_cast<ipcSrvConnSubscription *>(XsubjectTableDelete(srv->subscriptions, name)));
}

// The full connection, opened on demand; NULL with 502. Under the exclusive lock.
Xconn FullConnection(XipcSrvConn srv) {
    // An open is tried only when no reconnect is in progress and the auto-connect option allows
    // it.
    if (srv->conn == nullptr && srv->reconnecting == 0 &&
        plex::ipc::SrvOptionBool(srv->auto_connect_option, true)) {
        // The open may set its own error number. Putting the old one back leaves a caller's number
        // untouched on success, and on failure lets the not-connected error below be the one
        // reported.
        X_INT4 saved = XutErrNumGet();
        XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL);
        XutErrNumSet(saved);
    }
    if (srv->conn == nullptr)
        XutErrNumSet(X_ERR_SERVER_NOT_CONNECTED);
    return srv->conn;
}

// Frees a reply through its connection, keeping the error state.
void DestroyReply(Xmsg reply) {
    // Callers destroy the reply after a failure they still have to report, so the full error state
    // is saved, not just the number.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XconnMsgDestroy(reply);
    XutErrNumRestore(state);
}

// Sends one request, waits for the reply and then brings the subscription table in line with each
// subject's result. One failure does not stop the rest: with flag 1 and results 0, 4018, 0 the
// first and third subjects get entries, while the call returns FALSE with 4018. When several fail,
// the last nonzero result becomes the error number.
X_BOOL BatchSubscribe(XipcSrvConn srv, X_STR *names, X_INT4 n, X_INT4 *lb_flags, X_INT4 n_lb,
                      X_INT4 flag, X_INT4 *results) {
    // Null arrays are accepted for an empty batch, where n is 0.
    if (srv == nullptr || (n > 0 && (names == nullptr || lb_flags == nullptr))) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (n < 0 || n_lb < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    // The load-balancing flags run parallel to the names, so both counts must agree.
    if (n != n_lb || (flag != 0 && flag != 1)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    // FullConnection needs this exclusive hold, and it lasts until return, so it also covers the
    // wait for the reply.
    plex::ipc::SrvWriteHold hold(srv);
    Xconn conn = FullConnection(srv);
    if (conn == nullptr)
        return FALSE;
    std::vector<std::string> absolute;
    std::vector<X_CONST_STR> pointers;
    for (X_INT4 i = 0; i < n; i++) {
        // A subject that cannot be given its prefix ends the call here, before anything is sent
        // and with the table unchanged. A null name is treated as an empty one.
        XutSafeString full = XutSafeStringCreate();
        X_STR text =
            XipcSrvConnSubjectAddDefaultPrefix(srv, names[i] != nullptr ? names[i] : "", &full);
        if (text == nullptr) {
            XutSafeStringDestroy(full);
            return FALSE;
        }
        absolute.emplace_back(text);
        XutSafeStringDestroy(full);
    }
    // The pointers are taken only once the vector is complete. Growing it moves the strings, and a
    // short string keeps its characters inside the object, so an earlier c_str() could dangle.
    for (const std::string &name : absolute)
        pointers.push_back(name.c_str());
    Xmsg request = plex::ipc::MakeBatchSubscribe({pointers.data(), lb_flags, n}, flag);
    if (request == nullptr)
        return FALSE;
    X_REAL8 timeout = plex::ipc::SrvOptionNumber(srv, "_server_connect_timeout", 30.0);
    Xmsg reply = XconnMsgSendRpc(conn, request, timeout);
    // Freeing the request must not disturb the error left by the call, because a missing reply
    // returns with that error.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XmsgDestroy(request);
    XutErrNumRestore(state);
    if (reply == nullptr)
        return FALSE;
    plex::ipc::BatchResult result;
    if (!plex::ipc::ReadBatchResult(reply, &result)) {
        DestroyReply(reply);
        return FALSE;
    }
    X_INT4 outcome = X_ERR_NONE;
    {
        // The subscription mutex is taken inside the exclusive hold; code that needs both must
        // keep this order to avoid a deadlock.
        plex::ut::MutexHold subscriptions(srv->subscription_mutex);
        for (X_INT4 i = 0; i < result.count; i++) {
            X_CONST_STR name = result.names[i] != nullptr ? result.names[i] : "";
            // The count comes from the reply, so the index is checked against n before writing to
            // the caller's array.
            if (results != nullptr && i < n)
                results[i] = result.results[i];
            // Looked up before any change, because adding requires that the table lacks the name.
            // Repeating a subscribe therefore leaves the existing entry and its load-balancing
            // flag alone.
            bool present = XsubjectTableLookup(srv->subscriptions, name) != nullptr;
            if (result.results[i] != 0) {
                XutOutCat(2, msg::kSrvSubscribeFailed, XutErrNumToStr(result.results[i]), name);
                if (present)
                    Forget(srv, name);
                outcome = result.results[i];
            } else if (flag == 1 && !present) {
                // Any nonzero flag in the reply is stored as 1.
                ipcSrvConnSubscriptionAdd(srv, name, result.lb_flags[i] != 0 ? 1 : 0);
            } else if (flag == 0 && present) {
                Forget(srv, name);
            }
        }
    }
    DestroyReply(reply);
    // Set after the cleanup so that the outcome is what the caller reads; on success this clears
    // an earlier error number.
    XutErrNumSet(outcome);
    return outcome == X_ERR_NONE ? TRUE : FALSE;
}

} // namespace

// The vectors and strings used by the batch can throw when memory runs out. The handler turns that
// into FALSE, so that exception does not reach the caller.
X_BOOL XipcSrvConnSubjectBatchSubscribeLb(XipcSrvConn srv, X_STR *names, X_INT4 count,
                                          X_INT4 *lb_flags, X_INT4 lb_count, X_INT4 flag,
                                          X_INT4 *results) try {
    return BatchSubscribe(srv, names, count, lb_flags, lb_count, flag, results);
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

X_BOOL XipcSrvConnSubjectBatchSubscribe(XipcSrvConn srv, X_STR *names, X_INT4 count, X_INT4 flag,
                                        X_INT4 *results) try {
    // Tested before the vector is sized, since a negative count converted to size_t would become
    // enormous.
    if (count < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    // Load balancing is on for each subject. The extra element gives data() real storage even when
    // count is 0.
    std::vector<X_INT4> all_on(static_cast<std::size_t>(count) + 1, 1);
    return BatchSubscribe(srv, names, count, all_on.data(), count, flag, results);
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

// Handles results that arrive as a message, with the connection object passed as arg. The
// message's form is checked before the table is touched, and a malformed one is logged and
// dropped.
void XipcCbSrvProcessSubscribeResult2(X_PTR conn, X_PTR call_data, X_PTR arg) {
    (void)conn;
    auto *data = static_cast<XconnProcessCbData *>(call_data);
    auto *srv = static_cast<XipcSrvConn>(arg);
    Xmsg m = data != nullptr ? data->msg : nullptr;
    if (m == nullptr || srv == nullptr)
        return;
    X_INT4 type = 0, fields = 0;
    plex::ipc::BatchResult result;
    // The tests run left to right, so the batch is read only from a message with the expected type
    // and exactly four fields.
    if (!XmsgGetTypeNum(m, &type) || type != -11600 || !XmsgGetNumFields(m, &fields) ||
        fields != 4 || !plex::ipc::ReadBatchResult(m, &result)) {
        XutOutCat(2, msg::kSrvSubscribeResultBadForm);
        XmsgTestPrintError(m);
        return;
    }
    // Only subscribe results matter here; the result of a cancel leaves the table alone.
    if (result.flag != 1)
        return;
    plex::ut::MutexHold hold(srv->subscription_mutex);
    for (X_INT4 i = 0; i < result.count; i++) {
        if (result.results[i] == 0)
            continue;
        X_CONST_STR name = result.names[i] != nullptr ? result.names[i] : "";
        XutOutCat(2, msg::kSrvAsyncSubscribeFailed, name, XutErrNumToStr(result.results[i]));
        // A refused subject loses its entry, so the table does not go on listing it. Result 4018
        // is logged too but keeps the entry.
        if (result.results[i] != kAlreadySubscribed)
            Forget(srv, name);
    }
}

void XipcCbSrvProcessSubscribeResult(X_PTR conn, X_PTR call_data, X_PTR arg) {
    XipcCbSrvProcessSubscribeResult2(conn, call_data, arg);
}
