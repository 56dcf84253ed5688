// The server connection object: creation and destruction, the process-wide list of
// objects with its "srv_change" callbacks, the lock and the small accessors.
#include <plexcore/ipc/cache.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/mon.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/ptrary.h>
#include <plexcore/ut/strutil.h>

#include <atomic>

#include "client/srv/dispatch_events.h"
#include "client/srv/srvconn_internal.h"
#include "client/srv/subscription.h"
#include "foundation/core/alloc.h"
#include "foundation/core/upcalls.h"
#include "foundation/sync/sync.h"

// Keeps the life of a server connection object: it builds the record, lists it process-wide, hands
// out its parts under its lock and takes it down again. Creation allocates first, applies the
// identity next and appends to the list last; the append and the later removal drive the
// "srv_change" callbacks. Destruction goes the other way: close, detach the dispatcher, leave the
// list, free. The process mutex guards the list and the object's own lock guards its slots and
// dispatcher. Most calls keep the caller's error number when an inner step fails harmlessly.
std::atomic<X_INT4> plex::ipc::full_open_attempts{0};

namespace {

// Every object, in creation order; made on first use under the process mutex.
std::atomic<XutPtrAry> srv_list{nullptr};
// "srv_change", made by the first registration.
std::atomic<XutCbType> change_type{nullptr};

// Sets the error only for a NULL, so chained checks such as Null(srv) || Null(value) stop at the
// first missing argument.
bool Null(const void *p) {
    if (p != nullptr)
        return false;
    XutErrNumSet(X_ERR_NULL_POINTER);
    return true;
}

// The list's change callback: an append is action 0, a removal action 1.
void ListChanged(X_PTR /*array*/, X_PTR call_data, X_PTR /*argument*/) {
    auto *change = static_cast<XutPtrAryChangeData *>(call_data);
    XutCbType type = change_type.load(std::memory_order_acquire);
    // Without a registration there is no type and nobody to tell; other kinds of list change are
    // not reported either.
    if (type == nullptr || (change->kind != 0 && change->kind != 1))
        return;
    XipcSrvConnChangeCbData data{nullptr, change->kind == 0 ? X_IPC_SRV_CHANGE_CREATE
                                                            : X_IPC_SRV_CHANGE_DESTROY};
    // The object itself is the callback's object, so a registered function receives the srv that
    // was appended or removed.
    XutCbTypeCall(type, change->item, &data);
}

// Under the process mutex.
XutPtrAry List() {
    // Once stored the list is never replaced, so a second call returns the same one.
    XutPtrAry list = srv_list.load(std::memory_order_acquire);
    if (list != nullptr)
        return list;
    list = XutPtrAryCreate(4);
    if (list == nullptr)
        return nullptr;
    // The change callback goes on before the list is published, so no append can pass unreported.
    // If it fails the list is dropped and srv_list stays NULL, which lets the next creation try
    // again.
    if (XutPtrAryChangeCbCreate(list, ListChanged, nullptr) == nullptr) {
        XutPtrAryDestroy(list, nullptr, nullptr);
        return nullptr;
    }
    srv_list.store(list, std::memory_order_release);
    return list;
}

// An explicit unique subject is not the option's: only without one does a change of the
// option reach the resolved subject.
void UniqueSubjectOptionChanged(X_PTR /*option*/, X_PTR /*call_data*/, X_PTR argument) {
    auto *srv = static_cast<XipcSrvConn>(argument);
    plex::ut::MutexHold hold(srv->identity_mutex);
    // Moving the epoch on is what empties the cached text: with both epochs at 4, this makes 5
    // against a resolved_epoch of 4, and the next request resolves the subject afresh.
    if (srv->unique_subject == nullptr)
        srv->unique_subject_epoch++;
}

void DestroyEntry(X_PTR value, X_PTR /*arg*/) {
    ipcSrvConnSubscriptionDestroy(static_cast<ipcSrvConnSubscription *>(value));
}

// Frees what creation made; the object is in no list and has no connection.
void Free(XipcSrvConn srv) {
    ipcSrvConnLogRelease(srv);
    // The option outlives the object and its callback carries srv as argument, so the callback has
    // to go first. It also locks identity_mutex, which is destroyed further down.
    if (srv->unique_subject_option != nullptr) {
        if (XutCb cb = XutOptionChangeCbLookup(srv->unique_subject_option,
                                               UniqueSubjectOptionChanged, srv))
            XutCbDestroy(cb);
    }
    XsmCredentialsDestroy(&srv->credentials);
    X_FREE(srv->name);
    // Done while cache_lock still exists; the locks are destroyed only after the tables and the
    // identity they guard.
    if (srv->subject_cbs != nullptr || srv->all_subject_cbs != nullptr)
        XipcSrvConnSubjectCbDestroyAll(srv);
    if (srv->subscriptions != nullptr)
        XsubjectTableDestroy(srv->subscriptions, DestroyEntry, nullptr);
    ipcSrvConnIdentityFree(srv);
    if (srv->cache_lock != nullptr)
        XutRwMutexDestroy(srv->cache_lock);
    // The NULL checks here and around let this run on a half-made record, and on one made without
    // thread mode, which has no locks at all.
    for (XutMutex mutex : {srv->subscription_mutex, srv->reconnect_mutex, srv->identity_mutex})
        if (mutex != nullptr)
            XutMutexDestroy(mutex);
    if (srv->lock != nullptr)
        XutRwMutexDestroy(srv->lock);
    if (srv->cache_queue != nullptr)
        XutDqClose(&srv->cache_queue);
    X_FREE(srv);
}

// The record with its tables and, in thread mode, its locks; NULL with error 30.
XipcSrvConn Allocate(X_CONST_STR name) {
    // Zeroed memory matters: each pointer starts NULL, which is how Free tells what was made when
    // a later step fails.
    auto *srv = static_cast<XipcSrvConn>(X_CALLOC(sizeof(XipcSrvConnStruct)));
    if (srv == nullptr)
        return plex::core::OutOfMemory<XipcSrvConn>(nullptr);
    bool made = true;
    // An empty name counts as none: "" leaves srv->name NULL, and the object then uses the
    // process-wide options.
    if (name != nullptr && *name != '\0')
        made = (srv->name = XutStrDup(name)) != nullptr;
    X_INT4 saved = XutErrNumGet();
    // Must follow the storing of the name, because the lookup chooses the option table by it. A
    // missing option is acceptable, so the error it leaves is undone.
    srv->dispatch_timeout_option = ipcSrvConnOptionLookup(srv, "_server_dispatch_timeout");
    XutErrNumSet(saved);
    // Each step runs only if those before it succeeded, so one flag carries the first failure down
    // to the single clean-up below.
    made = made && (srv->subscriptions = XsubjectTableCreate(4)) != nullptr &&
           XutDqOpen(&srv->cache_queue);
    srv->cache_size =
        static_cast<X_INT4>(plex::ipc::SrvOptionNumber(srv, "_subject_cb_cache_size", 1000.0));
    srv->cache_timeout = plex::ipc::SrvOptionNumber(srv, "_subject_cb_cache_timeout", 600.0);
    // Decided once, here: an object made before thread mode is switched on keeps NULL locks for
    // its whole life, and the holds skip them.
    if (made && XipcThreadEnabled()) {
        made = (srv->lock = XutRwMutexCreate(0, 2)) != nullptr &&
               (srv->cache_lock = XutRwMutexCreate(0, 2)) != nullptr &&
               (srv->subscription_mutex = XutMutexCreateEx(0)) != nullptr &&
               (srv->reconnect_mutex = XutMutexCreateEx(0)) != nullptr &&
               (srv->identity_mutex = XutMutexCreateFast(0)) != nullptr;
    }
    if (!made) {
        Free(srv);
        return plex::core::OutOfMemory<XipcSrvConn>(nullptr);
    }
    saved = XutErrNumGet();
    srv->auto_connect_option = ipcSrvConnOptionLookup(srv, "server_auto_connect");
    srv->msg_send_option = ipcSrvConnOptionLookup(srv, "server_msg_send");
    srv->unique_subject_option = ipcSrvConnOptionLookup(srv, "unique_subject");
    XutErrNumSet(saved);
    if (srv->unique_subject_option != nullptr &&
        XutOptionChangeCbCreate(srv->unique_subject_option, UniqueSubjectOptionChanged, srv) ==
            nullptr) {
        // Cleared so that Free does not look for a callback that was never registered.
        srv->unique_subject_option = nullptr;
        Free(srv);
        return plex::core::OutOfMemory<XipcSrvConn>(nullptr);
    }
    return srv;
}

XipcSrvConn Create(X_CONST_STR name, X_CONST_STR unique_subject, X_CONST_STR project,
                   X_CONST_STR server_names, X_CONST_STR default_subject_prefix) {
    XipcSrvConn srv = Allocate(name);
    if (srv == nullptr)
        return nullptr;
    // The first refused value ends the chain. All this happens before the object is listed, so
    // "srv_change" callbacks and XipcSrvConnLookup never meet one without its identity.
    if (!XipcSrvConnSubjectSetUnique(srv, unique_subject) || !XipcSrvConnSetProject(srv, project) ||
        !XipcSrvConnSetServerNames(srv, server_names) ||
        !XipcSrvConnSubjectSetDefaultPrefix(srv, default_subject_prefix)) {
        // A refused value is error 7; refused memory stays 30.
        X_INT4 error = XutErrNumGet() == X_ERR_NO_MEMORY ? X_ERR_NO_MEMORY : X_ERR_VALUE_INVALID;
        // Freed before the error is set, since the clean-up may itself change the error number.
        Free(srv);
        XutErrNumSet(error);
        return nullptr;
    }
    {
        // Covers making the list and appending to it, so two first creations cannot make two
        // lists. It ends before the set-ups below.
        plex::ut::ProcessLock hold;
        XutPtrAry list = List();
        if (list == nullptr || !XutPtrAryAppend(list, srv, nullptr)) {
            Free(srv);
            return plex::core::OutOfMemory<XipcSrvConn>(nullptr);
        }
    }
    // Set-ups of the layers around the object; none of them undoes it.
    X_INT4 saved = XutErrNumGet();
    XipcConnInit();
    // Only a refusal of memory counts against the object: a failure with any other error still
    // gives true, and creation goes on.
    bool monitored = XipcSrvMonInit(srv) || XutErrNumGet() != X_ERR_NO_MEMORY;
    XipcSrvConnCacheInit(srv);
    XutErrNumSet(saved);
    // An object whose monitor hooks were refused memory is not made.
    if (!monitored) {
        // The object is already in the list, so the full destruction is needed; Free alone would
        // leave a dangling entry. The error is set afterwards because destruction restores the one
        // it found.
        XipcSrvConnDestroy(srv);
        return plex::core::OutOfMemory<XipcSrvConn>(nullptr);
    }
    return srv;
}

} // namespace

XipcSrvConn XipcSrvConnCreate(X_CONST_STR unique_subject, X_CONST_STR project,
                              X_CONST_STR server_names, X_CONST_STR default_subject_prefix) {
    return Create(nullptr, unique_subject, project, server_names, default_subject_prefix);
}

// The identity arguments are all NULL; the name selects the option table the object reads from.
XipcSrvConn XipcSrvConnCreateNamed(X_CONST_STR name) {
    return Create(name, nullptr, nullptr, nullptr, nullptr);
}

X_BOOL XipcSrvConnDestroy(XipcSrvConn srv) {
    if (Null(srv))
        return FALSE;
    // What the steps below find missing is no failure of the call's.
    X_INT4 saved = XutErrNumGet();
    {
        // Held exclusively until the object has left the list, so no other thread is inside one of
        // its locked calls while it is taken apart.
        plex::ipc::SrvWriteHold hold(srv);
        if (ipcSrvConnStatus(srv) != X_IPC_SRV_STATUS_NONE)
            XipcSrvConnClose(srv, X_IPC_SRV_STATUS_NONE);
        // Destroys the two events and gives back the dispatcher's reference while the record is
        // still whole.
        XipcSrvConnSetDispatcher(srv, nullptr);
        // Drops callbacks registered for this one object. A type nobody registered under is NULL
        // and is skipped, not made.
        for (X_INT4 number : {X_CB_TYPE_SRV_OPEN, X_CB_TYPE_SRV_CLOSE})
            if (XutCbType type = ipcSrvConnCbTypeIfMade(number))
                XutCbObjClear(type, srv);
        // Taken inside the object's lock: object first, process mutex second. The removal reports
        // the destroy action while srv can still be read.
        plex::ut::ProcessLock list_hold;
        if (XutPtrAry list = srv_list.load(std::memory_order_acquire))
            XutPtrAryRemove(list, srv);
    }
    // Outside the block on purpose: the hold's destructor unlocks srv->lock, which this call
    // destroys.
    Free(srv);
    XutErrNumSet(saved);
    return TRUE;
}

XipcSrvConn XipcSrvConnLookup(Xconn conn) {
    plex::ut::ProcessLock hold;
    XutPtrAry list = srv_list.load(std::memory_order_acquire);
    X_INT4 count = 0;
    // A NULL connection must be turned away here, since it would otherwise match the first object
    // with an empty slot. This function sets no error number of its own when nothing is found.
    if (list == nullptr || conn == nullptr || !XutPtrAryGetItemCount(list, &count))
        return nullptr;
    X_PTR *items = XutPtrAryGetArray(list);
    for (X_INT4 i = 0; i < count; i++) {
        auto *srv = static_cast<XipcSrvConn>(items[i]);
        // Either slot matches, so the owner is found whether the connection is warm or full.
        if (srv->conn == conn || srv->warm_conn == conn)
            return srv;
    }
    return nullptr;
}

XutCb XipcSrvConnChangeCbCreate(XutCbFunc function, X_PTR argument) {
    if (Null(reinterpret_cast<const void *>(function)))
        return nullptr;
    XutCbType type = change_type.load(std::memory_order_acquire);
    if (type == nullptr) {
        plex::ut::ProcessLock hold;
        // Looked at again under the mutex, as another thread may have made the type since the
        // first look; the mutex gives the ordering, so relaxed is enough.
        type = change_type.load(std::memory_order_relaxed);
        if (type == nullptr) {
            type = XutCbTypeCreate(X_CB_TYPE_SRV_CHANGE, "srv_change");
            if (type == nullptr || !XutCbTypeSetGlobFlag(type, 2))
                return nullptr;
            // Published only after its flag is set, so a thread that skips the mutex sees a
            // finished type.
            change_type.store(type, std::memory_order_release);
        }
    }
    return XutCbCreateGlobal(type, function, argument);
}

XutCb XipcSrvConnChangeCbLookup(XutCbFunc function, X_PTR argument) {
    if (Null(reinterpret_cast<const void *>(function)))
        return nullptr;
    XutCbType type = change_type.load(std::memory_order_acquire);
    // Looking up does not make the type: before any registration the answer is simply not found.
    if (type == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    return XutCbTypeCbLookup(type, nullptr, function, argument);
}

namespace {

// An object made before the thread switch has no lock to take.
X_BOOL OnLock(XipcSrvConn srv, X_BOOL (*call)(XutRwMutex)) {
    if (Null(srv))
        return FALSE;
    if (srv->lock == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return call(srv->lock);
}

} // namespace

// Takes the lock exclusively, but is not counted as a hold by SrvHoldEntered, so a postponed
// reconnect does not wait for the matching XipcSrvConnUnlock.
X_BOOL XipcSrvConnLock(XipcSrvConn srv) {
    return OnLock(srv, XutRwMutexWriteLock);
}

X_BOOL XipcSrvConnUnlock(XipcSrvConn srv) {
    return OnLock(srv, XutRwMutexUnlock);
}

namespace {

// The member pointer picks the slot. No reference is added and the hold ends on return, so the
// result is good only while the object keeps that connection.
Xconn Slot(XipcSrvConn srv, Xconn XipcSrvConnStruct::*slot) {
    if (Null(srv))
        return nullptr;
    plex::ipc::SrvReadHold hold(srv);
    Xconn conn = srv->*slot;
    if (conn == nullptr)
        XutErrNumSet(X_ERR_SERVER_NOT_CONNECTED);
    return conn;
}

} // namespace

Xconn XipcSrvConnGetConn(XipcSrvConn srv) {
    return Slot(srv, &XipcSrvConnStruct::conn);
}

// The warm slot is empty while the object is fully connected, so the call then fails with the
// not-connected error.
Xconn XipcSrvConnGetWarmConn(XipcSrvConn srv) {
    return Slot(srv, &XipcSrvConnStruct::warm_conn);
}

X_BOOL XipcSrvConnGetConnStatus(XipcSrvConn srv, X_INT4 *status) {
    if (Null(srv) || Null(status))
        return FALSE;
    plex::ipc::SrvReadHold hold(srv);
    *status = ipcSrvConnStatus(srv);
    return TRUE;
}

X_BOOL XipcSrvConnSetDispatcher(XipcSrvConn srv, XipcDispatcher dispatcher) {
    if (Null(srv))
        return FALSE;
    XipcDispatcher previous = nullptr;
    XipcEvent previous_conn_event = nullptr, previous_timer_event = nullptr;
    {
        plex::ipc::SrvReadHold hold(srv);
        // Its events stand already; making them again would watch the link twice.
        if (dispatcher != nullptr && dispatcher == srv->dispatcher)
            return TRUE;
        XipcEvent conn_event = nullptr, timer_event = nullptr;
        if (dispatcher != nullptr) {
            // Referenced before it is stored, so the object never points at a dispatcher it does
            // not hold.
            XipcDispatcherIncrRefCount(dispatcher);
            // Only a full connection gets events here; at any other status both stay NULL and just
            // the dispatcher is recorded.
            if (ipcSrvConnStatus(srv) == X_IPC_SRV_STATUS_FULL)
                ipcSrvConnDispatchEventsMake(srv, dispatcher, &conn_event, &timer_event);
        }
        // The preparation needed only the shared lock; the swap of the three fields needs it
        // exclusively. The hold's destructor releases it either way.
        if (srv->lock != nullptr)
            XutRwMutexUpgradeLock(srv->lock, -1.0);
        // Read after the upgrade, so what is torn down below is exactly what this call replaced.
        previous = srv->dispatcher;
        previous_conn_event = srv->conn_event;
        previous_timer_event = srv->timer_event;
        srv->dispatcher = dispatcher;
        srv->conn_event = conn_event;
        srv->timer_event = timer_event;
    }
    X_INT4 saved = XutErrNumGet();
    // The old events go before the dispatcher they were made for, and after this call's own hold
    // has ended.
    if (previous_conn_event != nullptr)
        XipcEventDestroy(previous_conn_event);
    if (previous_timer_event != nullptr)
        XipcEventDestroy(previous_timer_event);
    if (previous != nullptr)
        XipcDispatcherRelease(previous);
    XutErrNumSet(saved);
    return TRUE;
}

// Succeeds with NULL when none is attached. No reference is added for the caller.
X_BOOL XipcSrvConnGetDispatcher(XipcSrvConn srv, XipcDispatcher *dispatcher) {
    if (Null(srv) || Null(dispatcher))
        return FALSE;
    plex::ipc::SrvReadHold hold(srv);
    *dispatcher = srv->dispatcher;
    return TRUE;
}

X_BOOL XipcSrvConnSetUserProp(XipcSrvConn srv, X_PTR value) {
    if (Null(srv))
        return FALSE;
    // Stored without the lock and never freed by the object: the caller owns what it points to and
    // orders concurrent use.
    srv->user_prop = value;
    return TRUE;
}

X_BOOL XipcSrvConnGetUserProp(XipcSrvConn srv, X_PTR *value) {
    if (Null(srv) || Null(value))
        return FALSE;
    *value = srv->user_prop;
    return TRUE;
}

namespace {

// A getter of the connection the auto-connect rule yields.
X_BOOL Forward(XipcSrvConn srv, X_INT4 *value, X_BOOL (*getter)(Xconn, X_INT4 *)) {
    if (Null(srv) || Null(value))
        return FALSE;
    plex::ipc::SrvReadHold hold(srv);
    Xconn conn = nullptr;
    if (!XipcSrvConnGetAutoConnect(srv, &conn)) {
        hold.Forget(); // the rule released it
        return FALSE;
    }
    // Runs while the shared hold lasts, so another thread cannot close the connection under the
    // getter; its result and error are passed on as they are.
    return getter(conn, value);
}

} // namespace

// This getter and the six after it differ only in the connection function they pass. The figures
// belong to the connection itself and are not totals kept by the object.
X_BOOL XipcSrvConnTrafficGetBytesRecv(XipcSrvConn srv, X_INT4 *value) {
    return Forward(srv, value, XconnTrafficGetBytesRecv);
}

X_BOOL XipcSrvConnTrafficGetBytesSent(XipcSrvConn srv, X_INT4 *value) {
    return Forward(srv, value, XconnTrafficGetBytesSent);
}

X_BOOL XipcSrvConnTrafficGetMsgsRecv(XipcSrvConn srv, X_INT4 *value) {
    return Forward(srv, value, XconnTrafficGetMsgsRecv);
}

X_BOOL XipcSrvConnTrafficGetMsgsSent(XipcSrvConn srv, X_INT4 *value) {
    return Forward(srv, value, XconnTrafficGetMsgsSent);
}

X_BOOL XipcSrvConnBufferGetReadSize(XipcSrvConn srv, X_INT4 *value) {
    return Forward(srv, value, XconnBufferGetReadSize);
}

X_BOOL XipcSrvConnBufferGetWriteSize(XipcSrvConn srv, X_INT4 *value) {
    return Forward(srv, value, XconnBufferGetWriteSize);
}

// Counts on whichever connection the rule yields, which can be the warm one.
X_BOOL XipcSrvConnGetNumQueued(XipcSrvConn srv, X_INT4 *count) {
    return Forward(srv, count, XconnGetNumQueued);
}
