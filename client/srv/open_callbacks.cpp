// What every connection opened for a server connection object carries: its error and
// process callbacks, the option callbacks that follow the server options, and the
// disconnect message sent before it leaves the full state.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ipc/srvgmd.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/print.h>
#include <plexcore/msg/read.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/cmd.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/rwmutex.h>

#include <cstdarg>

#include "client/srv/open_callbacks.h"
#include "client/srv/srvconn_internal.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/sync/sync.h"
#include "transport/conn/conn.h"

namespace {

namespace msg = plex::ut::msg;

// Fits a connection with the callbacks a server connection object relies on, and takes care of the
// last message sent on it. Messages from the peer reach the process callbacks, which check the
// form of the message and then act on it or report it. Link failures reach the error callback,
// which filters out the harmless ones and passes the rest to ipcSrvConnReconnectBegin. Option
// changes are carried to the full connection, or to the warm one, under a read hold on the object.
// Code that runs inside somebody else's call saves the error number first and puts it back, so
// that the caller's error survives.
constexpr X_INT4 kDisconnect = -5;
constexpr X_INT4 kGmdNack = -12;
constexpr X_INT4 kGmdFailure = -13;
constexpr X_INT4 kControl = -30;
constexpr X_INT4 kSubscribeResult = -11600;

// Gives XutVOut the variadic form that XmsgTestPrint is passed for dumping a badly formed message.
// The result is 0 whatever was written.
int PrintOut(X_CONST_STR format, ...) {
    va_list args;
    va_start(args, format);
    XutVOut(format, args);
    va_end(args);
    return 0;
}

// The object's connection an option change acts on: the full one, else the warm one.
Xconn LiveConn(XipcSrvConn srv) {
    return srv->conn != nullptr ? srv->conn : srv->warm_conn;
}

// The 0.0 stands unless XutOptionGetNum stores a number, so the result is never indeterminate.
X_REAL8 OptionValue(X_PTR option) {
    X_REAL8 value = 0.0;
    XutOptionGetNum(static_cast<XutOption>(option), &value);
    return value;
}

// A link that must not wait is made blocking when either timeout is 0.0.
void ApplyBlockingRule(Xconn conn) {
    X_REAL8 read = 0.0, write = 0.0;
    XconnGetTimeout(conn, X_CONN_TIMEOUT_READ, &read);
    XconnGetTimeout(conn, X_CONN_TIMEOUT_WRITE, &write);
    // The comparison with 0.0 is exact: read 0.0 and write 30.0 give mode 1, read 10.0 and write
    // 30.0 give mode 0.
    XconnSetBlockMode(conn, read == 0.0 || write == 0.0 ? 1 : 0);
}

// Common body of the four timeout callbacks, which differ in the kind they pass. The read hold
// keeps srv->conn and srv->warm_conn from being exchanged meanwhile, since XipcSrvConnCloseWarm
// does that under a write hold.
void SetTimeout(X_PTR option, X_PTR srv_arg, X_INT4 kind) {
    auto *srv = static_cast<XipcSrvConn>(srv_arg);
    plex::ipc::SrvReadHold hold(srv);
    Xconn conn = LiveConn(srv);
    if (conn == nullptr)
        return;
    X_INT4 saved = XutErrNumGet();
    XconnSetTimeout(conn, kind, OptionValue(option));
    // The blocking mode belongs to the link, and XipcSrvConnCloseWarm takes the link off a warm
    // connection, so the rule is applied to the full one. Keep-alive and delivery timeouts play no
    // part in the rule.
    if (conn == srv->conn && (kind == X_CONN_TIMEOUT_READ || kind == X_CONN_TIMEOUT_WRITE))
        ApplyBlockingRule(conn);
    XutErrNumSet(saved);
}

struct OptionCb {
    const char *option;
    XutCbFunc function;
};

// Registration and removal both walk this table, so an option added here is covered by both.
const OptionCb kOptionCbs[] = {
    {"server_read_timeout", XipcCbSrvServerReadTimeout},
    {"server_write_timeout", XipcCbSrvServerWriteTimeout},
    {"server_keep_alive_timeout", XipcCbSrvServerKeepAliveTimeout},
    {"server_delivery_timeout", XipcCbSrvServerDeliveryTimeout},
    {"server_auto_flush_size", XipcCbSrvServerAutoFlushSize},
};

// False when the message type number is unknown as well as when the callback cannot be created.
bool AddProcessCb(Xconn conn, X_INT4 type, XutCbFunc function, X_PTR arg) {
    XmsgMt mt = XmsgMtLookupByNum(type);
    return mt != nullptr && XconnProcessCbCreate(conn, mt, function, arg) != nullptr;
}

} // namespace

// Stops at the first failure and leaves what was registered before it in place.
bool ipcSrvConnFitCallbacks(XipcSrvConn srv, Xconn conn) {
    // The null argument is part of the callback's identity: ipcSrvConnSendDisconnect looks it up
    // with the same function and null. Callbacks registered without the object find it from the
    // connection when they need it.
    if (XconnErrorCbCreate(conn, XipcCbSrvError, nullptr) == nullptr ||
        !AddProcessCb(conn, kSubscribeResult, XipcCbSrvProcessSubscribeResult, srv) ||
        !AddProcessCb(conn, kControl, XipcCbSrvProcessControl, nullptr) ||
        !AddProcessCb(conn, kGmdFailure, XipcCbSrvProcessGmdFailure, nullptr) ||
        !AddProcessCb(conn, kGmdNack, XipcCbSrvProcessGmdNack, nullptr))
        return false;
    for (const OptionCb &cb : kOptionCbs) {
        XutOption option = ipcSrvConnOptionLookup(srv, cb.option);
        // The options belong to the object and outlast a connection, so a later opening finds its
        // callbacks already there. Without the lookup they would be registered again and run twice
        // for one change. An option that is not found is skipped.
        if (option != nullptr && XutOptionChangeCbLookup(option, cb.function, srv) == nullptr &&
            XutOptionChangeCbCreate(option, cb.function, srv) == nullptr)
            return false;
    }
    return true;
}

void ipcSrvConnRemoveOptionCallbacks(XipcSrvConn srv) {
    X_INT4 saved = XutErrNumGet();
    for (const OptionCb &cb : kOptionCbs) {
        XutOption option = ipcSrvConnOptionLookup(srv, cb.option);
        XutCb found =
            option != nullptr ? XutOptionChangeCbLookup(option, cb.function, srv) : nullptr;
        // A callback that is not registered is passed over, so calling this a second time does no
        // harm.
        if (found != nullptr)
            XutCbDestroy(found);
    }
    XutErrNumSet(saved);
}

// SetTimeout uses the inner function directly because it already keeps the error number; other
// callers come through here.
void ipcSrvConnApplyBlockingRule(Xconn conn) {
    X_INT4 saved = XutErrNumGet();
    ApplyBlockingRule(conn);
    XutErrNumSet(saved);
}

// Must run while srv->conn is still set and has its link, which is why XipcSrvConnCloseWarm calls
// it before taking either away.
void ipcSrvConnSendDisconnect(XipcSrvConn srv) {
    Xconn conn = srv->conn;
    if (conn == nullptr)
        return;
    XutCbType error_type = plex::conn::CbTypeIfMade(plex::conn::kCbError);
    X_INT4 saved = XutErrNumGet();
    XutCbList errors = nullptr;
    // Active error callbacks mean that a failure of this very connection is being dealt with, so
    // nothing more is written to it.
    if (error_type != nullptr && XutCbTypeGetCbList(error_type, conn, &errors) &&
        errors != nullptr && XutCbListIsActive(errors)) {
        XutErrNumSet(saved);
        return;
    }
    // A failure of this last send must not start a reconnect.
    XutCb error_cb = XconnErrorCbLookup(conn, XipcCbSrvError, nullptr);
    if (error_cb != nullptr)
        XutCbDestroy(error_cb);
    X_INT4 mode = 0;
    X_STR mode_name = plex::ipc::SrvOptionText(srv, "server_disconnect_mode");
    // Mode 0 is set again here because a failed conversion may have touched the variable. A
    // missing option text gives 0 too.
    if (mode_name == nullptr || !XipcStrToSrvDisconnectMode(mode_name, &mode))
        mode = 0;
    X_CONST_STR unique = nullptr;
    XmsgMt mt = XmsgMtLookupByNum(kDisconnect);
    Xmsg m = mt != nullptr ? XmsgCreate(mt) : nullptr;
    // Without a message the send is skipped, but control still reaches the end, where the error
    // callback is put back.
    if (m != nullptr) {
        if (XipcSrvConnSubjectGetUnique(srv, &unique) && unique != nullptr)
            XmsgSetSender(m, unique);
        // The sender is optional, but destination and mode are not: if either cannot be set,
        // nothing is sent.
        if (XmsgSetDest(m, "_server") && XmsgAppendInt2(m, static_cast<X_INT2>(mode))) {
            XconnMsgSend(conn, m);
            // Sending may leave the message in the write buffer, so it is flushed before the
            // caller drops the link.
            XconnFlush(conn);
        }
        XmsgDestroy(m);
    }
    // The connection may live on as the warm one and become full again, so it needs its error
    // callback back. It is created only if it was there before.
    if (error_cb != nullptr)
        XconnErrorCbCreate(conn, XipcCbSrvError, nullptr);
    XutErrNumSet(saved);
}

// Unlike ApplyBlockingRule this only switches blocking on: with read 10.0 and write 30.0 the mode
// is left as it was.
void ipcSrvConnFullFitted(XipcSrvConn srv, Xconn conn) {
    X_INT4 saved = XutErrNumGet();
    X_REAL8 read = 0.0, write = 0.0;
    XconnGetTimeout(conn, X_CONN_TIMEOUT_READ, &read);
    XconnGetTimeout(conn, X_CONN_TIMEOUT_WRITE, &write);
    if (read == 0.0 || write == 0.0)
        XconnSetBlockMode(conn, 1);
    X_CONST_STR unique = nullptr;
    if (XipcSrvConnSubjectGetUnique(srv, &unique) && unique != nullptr) {
        bool subscribed;
        {
            // The mutex covers the table lookup alone, so the message below is written after it
            // has been released.
            plex::ut::MutexHold hold(srv->subscription_mutex);
            subscribed = XsubjectTableLookup(srv->subscriptions, unique) != nullptr;
        }
        if (subscribed)
            XutOutCat(3, msg::kSrvUniqueSubscribed, unique);
    }
    XutErrNumSet(saved);
}

// ---- Error callback: the failures that need no reconnect are sorted out here.

void XipcCbSrvError2(X_PTR conn, X_PTR call_data, X_PTR /*arg*/) {
    // The callback was registered with a null argument, so the object is looked up from the
    // connection. A connection that belongs to no object is ignored.
    XipcSrvConn srv = XipcSrvConnLookup(static_cast<Xconn>(conn));
    if (srv == nullptr)
        return;
    // A failure outside the object's own calls, with no dispatcher to reconnect in.
    if (srv->lock != nullptr && !XutRwMutexReadLocked(srv->lock) && srv->dispatcher == nullptr)
        return;
    auto *data = static_cast<XconnErrorCbData *>(call_data);
    X_INT4 err = data != nullptr ? data->err_num : XutErrNumGet();
    // Neither an interrupted call nor one that would have to wait means that the link is broken,
    // so both pass without a message.
    if (err == X_ERR_INTERRUPTED || err == X_ERR_WOULD_BLOCK)
        return;
    if (err == X_ERR_IN_PROGRESS) {
        XutOutCat(2, msg::kSrvConnInProgress);
        return;
    }
    // A closed-to-warm connection has no link to restore, so its errors must not start a
    // reconnect.
    if (conn == srv->warm_conn)
        return;
    ipcSrvConnReconnectBegin(srv, static_cast<Xconn>(conn));
}

// This is the function that gets registered, so lookups must name it and not the one it calls.
void XipcCbSrvError(X_PTR conn, X_PTR call_data, X_PTR arg) {
    XipcCbSrvError2(conn, call_data, arg);
}

// ---- Process callbacks

void XipcCbSrvProcessControl2(X_PTR /*conn*/, X_PTR call_data, X_PTR /*arg*/) {
    auto *data = static_cast<XconnProcessCbData *>(call_data);
    Xmsg m = data != nullptr ? data->msg : nullptr;
    if (m == nullptr)
        return;
    // Goes back to the first field, as earlier readers of the same message may have moved the
    // position.
    XmsgSetCurrent(m, 0);
    X_INT4 type = 0, fields = 0;
    X_STR text = nullptr;
    // Accepts exactly one string field in a message of the control type. A message with two
    // strings, or with one number, falls through to the report below.
    if (XmsgGetTypeNum(m, &type) && type == kControl && XmsgGetNumFields(m, &fields) &&
        fields == 1 && XmsgNextStr(m, &text) && text != nullptr) {
        // Only the commands "enable_control_msgs" lists run.
        XutCommandParseStrInternal(text, 1);
        return;
    }
    XutOutCat(2, msg::kSrvControlBadForm);
    XmsgTestPrintError(m);
}

void XipcCbSrvProcessControl(X_PTR conn, X_PTR call_data, X_PTR arg) {
    XipcCbSrvProcessControl2(conn, call_data, arg);
}

void XipcCbSrvProcessGmdFailure2(X_PTR conn, X_PTR call_data, X_PTR /*arg*/) {
    // The object may be null here. The form of the message is checked all the same, and only the
    // deletion at the end is left out.
    XipcSrvConn srv = XipcSrvConnLookup(static_cast<Xconn>(conn));
    auto *data = static_cast<XconnProcessCbData *>(call_data);
    Xmsg m = data != nullptr ? data->msg : nullptr;
    if (m == nullptr)
        return;
    XmsgSetCurrent(m, 0);
    Xmsg undelivered = nullptr;
    if (!XmsgNextMsg(m, &undelivered) || undelivered == nullptr) {
        XutOutCat(2, msg::kSrvGmdFailureBadForm);
        XmsgTestPrint(m, PrintOut);
        return;
    }
    // The server forgets its copy of what could not be delivered.
    if (srv != nullptr)
        XipcSrvConnGmdMsgServerDelete(srv, undelivered);
}

void XipcCbSrvProcessGmdFailure(X_PTR conn, X_PTR call_data, X_PTR arg) {
    XipcCbSrvProcessGmdFailure2(conn, call_data, arg);
}

void XipcCbSrvProcessGmdNack2(X_PTR conn, X_PTR call_data, X_PTR /*arg*/) {
    auto *data = static_cast<XconnProcessCbData *>(call_data);
    Xmsg m = data != nullptr ? data->msg : nullptr;
    if (m == nullptr)
        return;
    XmsgSetCurrent(m, 0);
    X_INT4 type = 0, fields = 0, seq_num = 0, err_num = 0;
    X_STR name = nullptr;
    // The chain stops at the first mismatch, so the three values are used only if all were read,
    // in the order number, string, number.
    if (XmsgGetTypeNum(m, &type) && type == kGmdNack && XmsgGetNumFields(m, &fields) &&
        fields == 3 && XmsgNextInt4(m, &seq_num) && XmsgNextStr(m, &name) &&
        XmsgNextInt4(m, &err_num)) {
        // The sequence number travels as a signed field. The cast restores the upper half of the
        // range: -1 becomes 4294967295.
        XconnGmdFailure(static_cast<Xconn>(conn), static_cast<X_UINT4>(seq_num), name, err_num);
        return;
    }
    XutOutCat(2, msg::kSrvGmdNackBadForm);
    XmsgTestPrint(m, PrintOut);
}

void XipcCbSrvProcessGmdNack(X_PTR conn, X_PTR call_data, X_PTR arg) {
    XipcCbSrvProcessGmdNack2(conn, call_data, arg);
}

// ---- Option callbacks, the object as argument

void XipcCbSrvServerReadTimeout(X_PTR option, X_PTR /*call_data*/, X_PTR srv) {
    SetTimeout(option, srv, X_CONN_TIMEOUT_READ);
}

void XipcCbSrvServerWriteTimeout(X_PTR option, X_PTR /*call_data*/, X_PTR srv) {
    SetTimeout(option, srv, X_CONN_TIMEOUT_WRITE);
}

void XipcCbSrvServerKeepAliveTimeout(X_PTR option, X_PTR /*call_data*/, X_PTR srv) {
    SetTimeout(option, srv, X_CONN_TIMEOUT_KEEP_ALIVE);
}

void XipcCbSrvServerDeliveryTimeout(X_PTR option, X_PTR /*call_data*/, X_PTR srv) {
    SetTimeout(option, srv, X_CONN_TIMEOUT_DELIVERY);
}

void XipcCbSrvServerAutoFlushSize(X_PTR option, X_PTR /*call_data*/, X_PTR srv_arg) {
    auto *srv = static_cast<XipcSrvConn>(srv_arg);
    plex::ipc::SrvReadHold hold(srv);
    Xconn conn = LiveConn(srv);
    if (conn == nullptr)
        return;
    X_INT4 saved = XutErrNumGet();
    // The option's real value is cut to an integer, so 8192.0 becomes 8192. The read hold keeps
    // this from falling between the two size changes in RequeueSpooled, which would put the old
    // size back over it.
    XconnSetAutoFlushSize(conn, static_cast<X_INT4>(OptionValue(option)));
    XutErrNumSet(saved);
}
