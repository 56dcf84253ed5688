// The default server connection: the process-wide object, the mutex that guards it, the
// hooks that tie the process-wide identity options to its status, and the calls of its
// family that do more than forward.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/link.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/connfacade.h>
#include <plexcore/ipc/srv.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/cmd.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/option.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>

#include "client/srv/default.h"
#include "client/srv/srvconn_internal.h"
#include "foundation/core/upcalls.h"
#include "foundation/sync/sync.h"
#include "transport/conn/conn.h"

namespace {

// Made by the thread switch and never destroyed; before it nothing is locked.
std::atomic<XutMutex> default_mutex{nullptr};
// Changes under the default mutex; read without it only where a stale value is harmless.
std::atomic<XipcSrvConn> default_srv{nullptr};
// Set through exchange by the first open hook, so repeated opens, or two at once, register the
// exit function a single time. Nothing here clears it again.
std::atomic<bool> at_exit_registered{false};

// The legacy list types, made on their first registration under the default mutex.
std::atomic<XutCbType> create_type{nullptr};
// Stays NULL until the first destroy registration, and LegacyLookup takes that NULL to mean
// nothing can be found yet.
std::atomic<XutCbType> destroy_type{nullptr};

// Gives NULL until XipcSrvInitThreadSafe has stored a mutex. The acquire load pairs with the
// exchange there, so a thread that sees the pointer also sees the finished mutex.
XutMutex Mutex() {
    return default_mutex.load(std::memory_order_acquire);
}

// The lazy step; the caller holds the default mutex.
XipcSrvConn MakeIfMissing() {
    // Looking again under the mutex is what keeps the object single: of two first callers, the
    // second finds the object the first one stored.
    XipcSrvConn srv = default_srv.load(std::memory_order_acquire);
    if (srv != nullptr)
        return srv;
    // Runs only when an object is about to be made, and before the creation, so the option already
    // has this value when XipcSrvConnCreate runs. An object given through XipcSrvSetSrv never
    // passes here.
    XutCommandParseStr("setopt server_gmd_file_name zbserver");
    srv = XipcSrvConnCreate(nullptr, nullptr, nullptr, nullptr);
    if (srv == nullptr)
        return nullptr;
    // After the monitor's own hooks, which the object's creation registered.
    if (XipcSrvConnOpenCbCreate(srv, XipcCbSrvOpen, nullptr) == nullptr ||
        XipcSrvConnCloseCbCreate(srv, XipcCbSrvClose, nullptr) == nullptr) {
        // The destroy call may change the error state. Saving it first lets the caller see why the
        // hook registration failed, not what happened in the cleanup.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XipcSrvConnDestroy(srv);
        XutErrNumRestore(state);
        return nullptr;
    }
    // Published only after both hooks are registered, so a thread that loads the pointer without
    // the mutex cannot get an object made here that still lacks them.
    default_srv.store(srv, std::memory_order_release);
    return srv;
}

// A name with no option behind it is passed over without a result, so callers cannot tell whether
// the flag was changed. Flag 1 locks the option and 0 frees it.
void SetReadOnly(const char *name, X_INT4 flag) {
    XutOption option = XutOptionLookup(name);
    if (option != nullptr)
        XutOptionSetReadOnly(option, flag);
}

// While the default object is warm or full its unique subject and prefix stay as the
// server saw them, and while it is full its project too.
void ApplyReadOnlyStates(intptr_t old_status, intptr_t new_status) {
    // The tests are independent, so one change of status can pass several. NONE to FULL locks all
    // three options, FULL to WARM frees only the project, and WARM to NONE then frees the subject
    // and the prefix.
    if (old_status == X_IPC_SRV_STATUS_NONE) {
        SetReadOnly("unique_subject", 1);
        SetReadOnly("default_subject_prefix", 1);
    }
    if (new_status == X_IPC_SRV_STATUS_NONE) {
        SetReadOnly("unique_subject", 0);
        SetReadOnly("default_subject_prefix", 0);
    }
    if (new_status == X_IPC_SRV_STATUS_FULL)
        SetReadOnly("project", 1);
    if (old_status == X_IPC_SRV_STATUS_FULL)
        SetReadOnly("project", 0);
}

// The prefix the server gave becomes the option's value when the option has none.
void AdoptServerPrefix(XipcSrvConn srv) {
    XutOption option = XutOptionLookup("default_subject_prefix");
    X_INT4 known = 0;
    // A value the option already has wins over the server's, and nothing is changed in that case.
    if (option == nullptr || !XutOptionGetKnown(option, &known) || known != 0)
        return;
    X_CONST_STR prefix = nullptr;
    if (!XipcSrvConnSubjectGetDefaultPrefix(srv, &prefix) || prefix == nullptr)
        return;
    // On a step from warm to full the option is already read-only from the earlier change, so the
    // lock is lifted for the one assignment and put back. It ends locked, which is also what
    // ApplyReadOnlyStates wants for a full object.
    XutOptionSetReadOnly(option, 0);
    XutOptionSetStr(option, prefix);
    XutOptionSetReadOnly(option, 1);
}

// An orderly end of the default object's socket when the process ends through XutExit.
void CloseDefaultLinkAtExit() {
    // Loads whichever object is the default at exit, so one put in by XipcSrvSetSrv is the one
    // treated. Only its conn is looked at, not its warm_conn.
    XipcSrvConn srv = default_srv.load(std::memory_order_acquire);
    Xconn conn = srv != nullptr ? srv->conn : nullptr;
    if (conn == nullptr || conn->link == nullptr)
        return;
    XipcLink link = conn->link;
    // Detached before the destroy, so the connection never holds a pointer to a destroyed link.
    conn->link = nullptr;
    XipcLinkSetBlockMode(link, 1);
    XipcLinkDestroy(link);
}

// The legacy list of the default object, with its type, made when missing; NULL with the
// error. Under the default mutex.
XutCbList LegacyList(XipcSrvConn srv, std::atomic<XutCbType> &type_slot, X_INT4 number,
                     const char *name, XutCbList XipcSrvConnStruct::*list) {
    // The type is shared by the whole process while the list belongs to one object. After
    // XipcSrvSetSrv brings another object, the type is reused and only a new list is made.
    XutCbType type = type_slot.load(std::memory_order_acquire);
    if (type == nullptr) {
        type = XutCbTypeCreate(number, name);
        if (type == nullptr || !XutCbTypeSetGlobFlag(type, 0))
            return nullptr;
        // Stored only after the flag call succeeded, so a type found in the slot is ready for use.
        type_slot.store(type, std::memory_order_release);
    }
    // If the list cannot be made the field stays NULL, and the next registration tries again.
    if (srv->*list == nullptr)
        srv->*list = XutCbListCreate(type, srv);
    return srv->*list;
}

XutCb LegacyCreate(std::atomic<XutCbType> &type_slot, X_INT4 number, const char *name,
                   XutCbList XipcSrvConnStruct::*list, XutCbFunc function, X_PTR argument) {
    // Checked before anything else, so a NULL function does not cause the default object to be
    // made.
    if (function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutCbList made = nullptr;
    {
        // One hold covers the object, its type and its list. MakeIfMissing is called directly
        // because DefaultSrv would take the same mutex a second time. The callback itself is added
        // after the hold has ended.
        plex::ut::MutexHold hold(Mutex());
        XipcSrvConn srv = MakeIfMissing();
        if (srv == nullptr)
            return nullptr;
        made = LegacyList(srv, type_slot, number, name, list);
    }
    return made != nullptr ? XutCbListCbCreate(made, function, argument) : nullptr;
}

// Makes neither a type nor a list, but it does make the default object when missing. A lookup
// before any registration therefore ends with X_ERR_NOT_FOUND.
XutCb LegacyLookup(std::atomic<XutCbType> &type_slot, XutCbList XipcSrvConnStruct::*list,
                   XutCbFunc function, X_PTR argument) {
    if (function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // DefaultSrv takes and releases the mutex by itself, so it has to come before the hold below
    // and not inside it.
    XipcSrvConn srv = plex::ipc::DefaultSrv();
    if (srv == nullptr)
        return nullptr;
    XutCbList found = nullptr;
    {
        plex::ut::MutexHold hold(Mutex());
        if (type_slot.load(std::memory_order_acquire) != nullptr)
            found = srv->*list;
    }
    if (found == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    return XutCbListCbLookup(found, function, argument);
}

// Calls a legacy list, when the object has it, with the connection and both statuses.
void CallLegacy(XutCbList list, Xconn conn, intptr_t old_status, intptr_t new_status) {
    if (list == nullptr)
        return;
    // Callbacks may change the error number. It is put back afterwards so that they do not disturb
    // what the opener or closer reports.
    X_INT4 saved = XutErrNumGet();
    // Lives in this stack frame, so a callback must copy what it needs and not keep the address.
    XipcSrvConnStatusCbData data{nullptr, old_status, new_status};
    XutCbListCall(list, conn, &data);
    XutErrNumSet(saved);
}

// The full connection, opened when the object is not full; NULL with 502 unless the open
// failed only because the object is connected already.
Xconn OpenedFull(XipcSrvConn srv) {
    X_INT4 status = 0;
    // The chain stops at the first false part: a failed status read or an object already full
    // skips the open, and the connection is then taken as it stands. A failed open has its own
    // error replaced, unless that error is X_ERR_SERVER_ALREADY_CONNECTED.
    if (XipcSrvConnGetConnStatus(srv, &status) && status != X_IPC_SRV_STATUS_FULL &&
        !XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL) &&
        XutErrNumGet() != X_ERR_SERVER_ALREADY_CONNECTED) {
        XutErrNumSet(X_ERR_SERVER_NOT_CONNECTED);
        return nullptr;
    }
    // Read after the open, because the open may have put a connection there.
    Xconn conn = srv->conn;
    if (conn == nullptr)
        XutErrNumSet(X_ERR_SERVER_NOT_CONNECTED);
    return conn;
}

// Adding and removing share these checks through the function pointer. The status test and the
// change happen under one hold of the default mutex.
X_BOOL LogMt(X_BOOL (*change)(X_INT4, XmsgMt), X_INT4 log_type, XmsgMt mt) {
    if (mt == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ut::MutexHold hold(Mutex());
    // Loaded directly and not through DefaultSrv, so changing a log does not make the object. With
    // no object yet, the change goes ahead.
    XipcSrvConn srv = default_srv.load(std::memory_order_acquire);
    if (srv != nullptr && ipcSrvConnStatus(srv) != X_IPC_SRV_STATUS_NONE) {
        XutErrNumSet(X_ERR_SERVER_ALREADY_CONNECTED);
        return FALSE;
    }
    return change(log_type, mt);
}

} // namespace

// The mutex is released on return, so callers use the object without it. One that already has the
// pointer stays on that object even if XipcSrvSetSrv replaces the default meanwhile.
XipcSrvConn plex::ipc::DefaultSrv() {
    plex::ut::MutexHold hold(Mutex());
    return MakeIfMissing();
}

// Repeated calls return the same mutex. NULL means it could not be made, and the slot then stays
// empty for a later try.
XutMutex XipcSrvInitThreadSafe(void) {
    XutMutex mutex = default_mutex.load(std::memory_order_acquire);
    if (mutex != nullptr)
        return mutex;
    XutMutex made = XutMutexCreateFast(0);
    if (made == nullptr)
        return nullptr;
    // Two switches at once keep the first mutex made.
    if (!default_mutex.compare_exchange_strong(mutex, made, std::memory_order_acq_rel)) {
        // The failed exchange has written the winner's pointer into mutex, so this thread drops
        // its own and returns the one everybody uses.
        XutMutexDestroy(made);
        return mutex;
    }
    return made;
}

// ---- The object itself

X_BOOL XipcSrvGetSrv(XipcSrvConn *srv) {
    if (srv == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ut::MutexHold hold(Mutex());
    XipcSrvConn made = MakeIfMissing();
    // On failure the caller's variable keeps its old value.
    if (made == nullptr)
        return FALSE;
    *srv = made;
    return TRUE;
}

// The former object is neither closed nor destroyed here, and the open and close hooks are not
// registered on the new one. As NULL is refused, the default never goes back to missing once it is
// set.
X_BOOL XipcSrvSetSrv(XipcSrvConn srv) {
    if (srv == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ut::MutexHold hold(Mutex());
    default_srv.store(srv, std::memory_order_release);
    return TRUE;
}

// Does not make the object: locking before there is one fails with X_ERR_NULL_POINTER. The default
// mutex is not held while this lock is waited for.
X_BOOL XipcSrvLock(void) {
    XipcSrvConn srv = default_srv.load(std::memory_order_acquire);
    if (srv == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    return XipcSrvConnLock(srv);
}

// Loads the pointer afresh, so the default must not be replaced between XipcSrvLock and this call,
// or the unlock goes to a different object.
X_BOOL XipcSrvUnlock(void) {
    XipcSrvConn srv = default_srv.load(std::memory_order_acquire);
    if (srv == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    return XipcSrvConnUnlock(srv);
}

// ---- Opening and closing

X_BOOL XipcSrvCreate(X_INT4 status) {
    // Only the presence of the variable counts, so even a value of 0 turns this on. It comes
    // before OnDefault so that the thread setup precedes the making of the object.
    if (std::getenv("IPC_INIT_THREADS") != nullptr)
        XipcInitThreads();
    return plex::ipc::OnDefault(XipcSrvConnOpen, status);
}

// Closes the connection but leaves the object in place as the default, so XipcSrvCreate can open
// it again.
X_BOOL XipcSrvDestroy(X_INT4 status) {
    return plex::ipc::OnDefault(XipcSrvConnClose, status);
}

X_BOOL XipcSrvDestroyWarm(void) {
    return plex::ipc::OnDefault(XipcSrvConnCloseWarm);
}

X_BOOL XipcSrvDestroyNone(X_INT4 no_disconnect) {
    return plex::ipc::OnDefault(XipcSrvConnCloseNone, no_disconnect);
}

// Finds the answer by really opening a full connection and then going back. From WARM, the object
// is opened to FULL, closed to WARM again, and the result is TRUE.
X_BOOL XipcSrvIsRunning(void) {
    XipcSrvConn srv = plex::ipc::DefaultSrv();
    if (srv == nullptr)
        return FALSE;
    X_INT4 previous = 0;
    if (!XipcSrvConnGetConnStatus(srv, &previous))
        return FALSE;
    if (previous == X_IPC_SRV_STATUS_FULL)
        return TRUE;
    if (!XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL))
        return FALSE;
    // The result of the close is ignored, and its error number must not show after a successful
    // probe.
    X_INT4 saved = XutErrNumGet();
    XipcSrvConnClose(srv, previous);
    XutErrNumSet(saved);
    return TRUE;
}

// ---- Calls on the full connection

X_BOOL XipcSrvGetBlockMode(X_INT4 *mode) {
    // Refused before OpenedFull, so a call that could not store its answer does not open a
    // connection.
    if (mode == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XipcSrvConn srv = plex::ipc::DefaultSrv();
    Xconn conn = srv != nullptr ? OpenedFull(srv) : nullptr;
    return conn != nullptr ? XipcConnGetBlockMode(conn, mode) : FALSE;
}

X_BOOL XipcSrvSetBlockMode(X_INT4 mode) {
    if (mode != 0 && mode != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    XipcSrvConn srv = plex::ipc::DefaultSrv();
    if (srv == nullptr)
        return FALSE;
    // Unlike OpenedFull, this uses an existing connection whatever its status. It opens one only
    // when there is none, no reconnect is under way and the auto-connect option allows it.
    if (srv->conn == nullptr && srv->reconnecting == 0 &&
        plex::ipc::SrvOptionBool(srv->auto_connect_option, true)) {
        // The open's own error is dropped. A failure shows as a missing connection below and is
        // reported as X_ERR_SERVER_NOT_CONNECTED.
        X_INT4 saved = XutErrNumGet();
        XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL);
        XutErrNumSet(saved);
    }
    Xconn conn = srv->conn;
    if (conn == nullptr) {
        XutErrNumSet(X_ERR_SERVER_NOT_CONNECTED);
        return FALSE;
    }
    return XipcConnSetBlockMode(conn, mode);
}

X_BOOL XipcSrvSetSocket(int socket) {
    XipcSrvConn srv = plex::ipc::DefaultSrv();
    Xconn conn = srv != nullptr ? OpenedFull(srv) : nullptr;
    return conn != nullptr ? XipcConnSetSocket(conn, socket) : FALSE;
}

X_BOOL XipcSrvGetConnAutoConnect(Xconn *conn) {
    return plex::ipc::OnDefault(XipcSrvConnGetAutoConnect, conn);
}

X_BOOL XipcSrvMsgWrite(X_CONST_STR dest, XmsgMt mt, X_INT4 check_msg_send, ...) {
    va_list args;
    va_start(args, check_msg_send);
    // The result is kept in a local so that va_end runs before the return, on failure as well.
    X_BOOL written = plex::ipc::OnDefault(XipcSrvConnMsgWriteVa, dest, mt, check_msg_send, args);
    va_end(args);
    return written;
}

// ---- Message type logs, process-wide calls

X_BOOL XipcSrvLogAddMt(X_INT4 log_type, XmsgMt mt) {
    return LogMt(XmsgMtLogAddMt, log_type, mt);
}

X_BOOL XipcSrvLogRemoveMt(X_INT4 log_type, XmsgMt mt) {
    return LogMt(XmsgMtLogRemoveMt, log_type, mt);
}

// This call and the two traverse calls below take no connection, so they bypass OnDefault and do
// not make the default object.
X_BOOL XipcSrvRandomizeServerNames(const XutStrListNode *list, XutStrListNode **out) {
    return XipcSrvConnRandomizeServerNames(list, out);
}

XutCb XipcSrvTraverseCbCreate(XutCbFunc function, X_PTR argument) {
    return XipcSrvConnTraverseCbCreate(function, argument);
}

XutCb XipcSrvTraverseCbLookup(XutCbFunc function, X_PTR argument) {
    return XipcSrvConnTraverseCbLookup(function, argument);
}

// ---- Legacy lists and the hooks

XutCb XipcSrvCreateCbCreate(XutCbFunc function, X_PTR argument) {
    // The pointer to member tells the shared helper which list field of the object to fill, and
    // create_type holds the matching type.
    return LegacyCreate(create_type, X_CB_TYPE_SRV_CREATE, "srv_create",
                        &XipcSrvConnStruct::srv_create_list, function, argument);
}

XutCb XipcSrvDestroyCbCreate(XutCbFunc function, X_PTR argument) {
    return LegacyCreate(destroy_type, X_CB_TYPE_SRV_DESTROY, "srv_destroy",
                        &XipcSrvConnStruct::srv_destroy_list, function, argument);
}

XutCb XipcSrvCreateCbLookup(XutCbFunc function, X_PTR argument) {
    return LegacyLookup(create_type, &XipcSrvConnStruct::srv_create_list, function, argument);
}

XutCb XipcSrvDestroyCbLookup(XutCbFunc function, X_PTR argument) {
    return LegacyLookup(destroy_type, &XipcSrvConnStruct::srv_destroy_list, function, argument);
}

void XipcCbSrvOpen(X_PTR srv_arg, X_PTR call_data, X_PTR /*argument*/) {
    auto *srv = static_cast<XipcSrvConn>(srv_arg);
    auto *data = static_cast<XipcSrvConnStatusCbData *>(call_data);
    if (srv == nullptr || data == nullptr)
        return;
    X_INT4 saved = XutErrNumGet();
    // exchange returns the former value, so only the first open to arrive sees false and registers
    // the function.
    if (!at_exit_registered.exchange(true))
        XutAtExit(CloseDefaultLinkAtExit);
    if (data->new_status == X_IPC_SRV_STATUS_FULL)
        AdoptServerPrefix(srv);
    ApplyReadOnlyStates(data->old_status, data->new_status);
    // Restored before the legacy callbacks run, so they see the error number from before the
    // option work.
    XutErrNumSet(saved);
    // The callbacks get the connection that fits the status reached: conn for a full open,
    // warm_conn otherwise.
    CallLegacy(srv->srv_create_list,
               data->new_status == X_IPC_SRV_STATUS_FULL ? srv->conn : srv->warm_conn,
               data->old_status, data->new_status);
}

void XipcCbSrvClose(X_PTR srv_arg, X_PTR call_data, X_PTR /*argument*/) {
    auto *srv = static_cast<XipcSrvConn>(srv_arg);
    auto *data = static_cast<XipcSrvConnStatusCbData *>(call_data);
    if (srv == nullptr || data == nullptr)
        return;
    X_INT4 saved = XutErrNumGet();
    // Done before the legacy callbacks, so they already find the options in the state that belongs
    // to the new status.
    ApplyReadOnlyStates(data->old_status, data->new_status);
    XutErrNumSet(saved);
    CallLegacy(srv->srv_destroy_list, srv->conn, data->old_status, data->new_status);
}
