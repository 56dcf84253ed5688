// The server connection's own callback types: "srv_open" and "srv_close" per object,
// "srv_traverse" per process, and the status change that runs the first two.
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>

#include <atomic>

#include "client/srv/srvconn_internal.h"
#include "foundation/core/upcalls.h"

namespace {

// One static record per callback type. Its type stays null until the first registration, which
// lets the callers of the callbacks skip types nobody has used.
struct SrvCbType {
    X_INT4 number;
    const char *name;
    X_INT4 glob_flag;
    // Stored with release once the type is complete and read with acquire, so readers outside the
    // mutex do not see a half-prepared type.
    std::atomic<XutCbType> type;
};

SrvCbType open_type{X_CB_TYPE_SRV_OPEN, "srv_open", 1, {nullptr}};
SrvCbType close_type{X_CB_TYPE_SRV_CLOSE, "srv_close", 1, {nullptr}};
SrvCbType traverse_type{X_CB_TYPE_SRV_TRAVERSE, "srv_traverse", 0, {nullptr}};

// The type, made on first registration under the process mutex; NULL with the error.
XutCbType Ensure(SrvCbType &t) {
    XutCbType type = t.type.load(std::memory_order_acquire);
    if (type != nullptr)
        return type;
    plex::ut::ProcessLock hold;
    // Checked again because another thread may have made the type while this one waited for the
    // lock. Relaxed order is enough here, as the mutex already orders the two threads.
    type = t.type.load(std::memory_order_relaxed);
    if (type != nullptr)
        return type;
    type = XutCbTypeCreate(t.number, t.name);
    // The flag is set before the type is published; on failure nothing is stored and the record
    // stays null.
    if (type == nullptr || !XutCbTypeSetGlobFlag(type, t.glob_flag))
        return nullptr;
    t.type.store(type, std::memory_order_release);
    return type;
}

// True means refused: an argument was null and the error is set.
bool NullArgs(const void *a, XutCbFunc function) {
    if (a != nullptr && function != nullptr)
        return false;
    XutErrNumSet(X_ERR_NULL_POINTER);
    return true;
}

XutCb Create(SrvCbType &t, X_PTR object, XutCbFunc function, X_PTR argument) {
    XutCbType type = Ensure(t);
    return type != nullptr ? XutCbTypeCbCreate(type, object, function, argument) : nullptr;
}

// Does not create the type. If it was never made, no callback can have been registered, so the
// answer is X_ERR_NOT_FOUND.
XutCb Lookup(SrvCbType &t, X_PTR object, XutCbFunc function, X_PTR argument) {
    XutCbType type = t.type.load(std::memory_order_acquire);
    if (type == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    return XutCbTypeCbLookup(type, object, function, argument);
}

const int kAny = 0; // stands for the object of the process-wide calls

} // namespace

// Null means either an unknown number or a type not yet made; no error is set for either.
XutCbType ipcSrvConnCbTypeIfMade(X_INT4 number) {
    for (SrvCbType *t : {&open_type, &close_type, &traverse_type})
        if (t->number == number)
            return t->type.load(std::memory_order_acquire);
    return nullptr;
}

// The identity change runs first and in every case, even when no callback type exists.
void ipcSrvConnStatusChanged(XipcSrvConn srv, X_INT4 old_status, X_INT4 new_status, bool opening) {
    ipcSrvConnIdentityChange(srv, old_status, new_status);
    XutCbType type = (opening ? open_type : close_type).type.load(std::memory_order_acquire);
    if (type == nullptr)
        return;
    // Restored after the call, so whatever the callbacks do to the error number does not reach the
    // code that changed the status.
    X_INT4 saved = XutErrNumGet();
    XipcSrvConnStatusCbData data{nullptr, old_status, new_status};
    XutCbTypeCall(type, srv, &data);
    XutErrNumSet(saved);
}

XutCb XipcSrvConnOpenCbCreate(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    return NullArgs(srv, function) ? nullptr : Create(open_type, srv, function, argument);
}

XutCb XipcSrvConnOpenCbLookup(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    return NullArgs(srv, function) ? nullptr : Lookup(open_type, srv, function, argument);
}

XutCb XipcSrvConnCloseCbCreate(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    return NullArgs(srv, function) ? nullptr : Create(close_type, srv, function, argument);
}

XutCb XipcSrvConnCloseCbLookup(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    return NullArgs(srv, function) ? nullptr : Lookup(close_type, srv, function, argument);
}

// The address of kAny only satisfies the null check; the callback itself is created with a null
// object.
XutCb XipcSrvConnTraverseCbCreate(XutCbFunc function, X_PTR argument) {
    return NullArgs(&kAny, function) ? nullptr : Create(traverse_type, nullptr, function, argument);
}

XutCb XipcSrvConnTraverseCbLookup(XutCbFunc function, X_PTR argument) {
    return NullArgs(&kAny, function) ? nullptr : Lookup(traverse_type, nullptr, function, argument);
}
