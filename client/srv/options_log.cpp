// Per-object options, and the eight traffic logs a server connection keeps on top of them.
#include <plexcore/conn/spool.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/ptrary.h>
#include <plexcore/ut/strutil.h>

#include "client/srv/srvconn_internal.h"
#include "foundation/core/alloc.h"
#include "foundation/core/upcalls.h"

XutOption ipcSrvConnOptionLookup(XipcSrvConn srv, X_CONST_STR option_name) {
    if (srv->name != nullptr)
        return XutOptionNamedLookup(srv->name, option_name);
    return XutOptionLookup(option_name);
}

namespace plex::ipc {

X_STR SrvOptionText(XipcSrvConn srv, const char *option_name) {
    X_INT4 saved = XutErrNumGet();
    XutOption option = ipcSrvConnOptionLookup(srv, option_name);
    X_STR value = nullptr;
    X_INT4 type = X_OPTION_STRING;
    if (option != nullptr && XutOptionGetType(option, &type)) {
        if (type == X_OPTION_ENUM)
            XutOptionGetEnum(option, &value);
        else if (type == X_OPTION_STRING)
            XutOptionGetStr(option, &value);
    }
    XutErrNumSet(saved);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

X_REAL8 SrvOptionNumber(XipcSrvConn srv, const char *option_name, X_REAL8 fallback) {
    X_INT4 saved = XutErrNumGet();
    XutOption option = ipcSrvConnOptionLookup(srv, option_name);
    X_REAL8 value = fallback;
    if (option == nullptr || !XutOptionGetNum(option, &value))
        value = fallback;
    XutErrNumSet(saved);
    return value;
}

bool SrvOptionBool(XutOption option, bool fallback) {
    X_INT4 saved = XutErrNumGet();
    X_INT4 value = fallback ? TRUE : FALSE;
    if (option == nullptr || !XutOptionGetBool(option, &value))
        value = fallback ? TRUE : FALSE;
    XutErrNumSet(saved);
    return value != FALSE;
}

} // namespace plex::ipc

namespace {

struct LogKind {
    const char *option;
    bool incoming;
    XutPtrAry (*table)(); // NULL: every message type
};

// In the order of the object's records.
constexpr LogKind kLogKinds[kSrvConnLogCount] = {
    {"log_in_data", true, XmsgMtLogDataTable},
    {"log_in_internal", true, XmsgMtLogInternalTable},
    {"log_in_msgs", true, nullptr},
    {"log_in_status", true, XmsgMtLogStatusTable},
    {"log_out_data", false, XmsgMtLogDataTable},
    {"log_out_internal", false, XmsgMtLogInternalTable},
    {"log_out_msgs", false, nullptr},
    {"log_out_status", false, XmsgMtLogStatusTable},
};

int IndexOf(const ipcSrvConnLogInfo *record) {
    return static_cast<int>(record - record->srv->logs);
}

// Starts (start true) or stops logging to the record's file on conn for each type of the
// record's table, or for every type at once.
void ForEachType(const ipcSrvConnLogInfo *record, Xconn conn, bool start) {
    const LogKind &kind = kLogKinds[IndexOf(record)];
    auto apply = [&](XmsgMt mt) {
        if (kind.incoming)
            start ? XconnLogInStart(conn, record->file_name, mt)
                  : XconnLogInStop(conn, record->file_name, mt);
        else
            start ? XconnLogOutStart(conn, record->file_name, mt)
                  : XconnLogOutStop(conn, record->file_name, mt);
    };
    if (kind.table == nullptr) {
        apply(nullptr);
        return;
    }
    XutPtrAry table = kind.table();
    X_INT4 count = 0;
    if (table == nullptr || !XutPtrAryGetItemCount(table, &count))
        return;
    for (X_INT4 i = 0; i < count; i++) {
        X_PTR mt = nullptr;
        if (XutPtrAryGetItemAtIndex(table, i, &mt))
            apply(static_cast<XmsgMt>(mt));
    }
}

// A copy of the option's text, NULL when it has none (or memory is refused).
X_STR CurrentFileName(XutOption option) {
    // The value is the option's own: a change frees it only outside the process mutex.
    plex::ut::ProcessLock hold;
    X_STR value = nullptr;
    if (option == nullptr || !XutOptionGetStr(option, &value) || value == nullptr || *value == '\0')
        return nullptr;
    return XutStrDup(value);
}

// The record's handler: stops logging to the current file on the connection it was
// started on, then starts logging to the option's file (when use_option and it names one)
// on the connection in the full slot.
void ApplyLog(ipcSrvConnLogInfo *record, bool use_option) {
    XipcSrvConn srv = record->srv;
    X_INT4 saved = XutErrNumGet();
    plex::ipc::SrvReadHold hold(srv);
    if (record->file_name != nullptr && record->logging_conn != nullptr) {
        ForEachType(record, record->logging_conn, false);
        XconnDestroy(record->logging_conn);
    }
    record->logging_conn = nullptr;
    // Only now that no writer holds it as its argument.
    X_FREE(record->file_name);
    record->file_name = use_option ? CurrentFileName(record->option) : nullptr;
    if (record->file_name != nullptr && srv->conn != nullptr) {
        ForEachType(record, srv->conn, true);
        XconnAddref(srv->conn);
        record->logging_conn = srv->conn;
    }
    XutErrNumSet(saved);
}

void LogOptionChanged(X_PTR /*option*/, X_PTR /*call_data*/, X_PTR argument) {
    auto *record = static_cast<ipcSrvConnLogInfo *>(argument);
    plex::ipc::SrvReadHold hold(record->srv);
    // A change while the logs are closed waits for the next opening.
    if (record->srv->logs_open)
        ApplyLog(record, true);
}

} // namespace

// The records' option callbacks stay registered from the first opening of the logs to the
// object's end. Registering or removing one waits for the calls of its option's callbacks,
// and a call of one of them waits for the object's lock: doing either under that lock, as
// opening and closing the logs are, would let a change of the option in another thread
// and an opening wait for each other for ever.
void ipcSrvConnLogOpen(XipcSrvConn srv) {
    if (srv->logs_open)
        ipcSrvConnLogClose(srv);
    srv->logs_open = true;
    for (int i = 0; i < kSrvConnLogCount; i++) {
        ipcSrvConnLogInfo *record = &srv->logs[i];
        record->srv = srv;
        if (record->option == nullptr) {
            X_INT4 saved = XutErrNumGet();
            record->option = ipcSrvConnOptionLookup(srv, kLogKinds[i].option);
            // While no record of this object is registered on the option, no call of its
            // callbacks waits for this object's lock.
            if (record->option != nullptr &&
                XutOptionChangeCbCreate(record->option, LogOptionChanged, record) == nullptr)
                record->option = nullptr;
            XutErrNumSet(saved);
        }
        if (record->option != nullptr)
            ApplyLog(record, true);
    }
}

void ipcSrvConnLogClose(XipcSrvConn srv) {
    if (!srv->logs_open)
        return;
    srv->logs_open = false;
    for (ipcSrvConnLogInfo &record : srv->logs)
        ApplyLog(&record, false);
}

void ipcSrvConnLogRelease(XipcSrvConn srv) {
    X_INT4 saved = XutErrNumGet();
    for (ipcSrvConnLogInfo &record : srv->logs) {
        if (record.option == nullptr)
            continue;
        if (XutCb cb = XutOptionChangeCbLookup(record.option, LogOptionChanged, &record))
            XutCbDestroy(cb);
        record.option = nullptr;
    }
    XutErrNumSet(saved);
}
