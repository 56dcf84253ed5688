// Dispatcher events: user events, timers, socket and connection readiness, each an object
// of the dispatcher's manager whose callback runs the application's function.
#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/dispatcher.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>

#include <atomic>

#include "client/dispatcher/dispatcher.h"
#include "client/dispatcher/event.h"
#include "client/dispatcher/event_record.h"
#include "foundation/core/alloc.h"
#include "foundation/core/err.h"
#include "foundation/core/upcalls.h"
#include "foundation/sync/sync.h"
#include "transport/edm/edm.h"
#include "transport/link/socket_device.h"

namespace {

constexpr X_UINT4 kSocketMessage = 0x7000; // the window message of socket readiness

// Every event not freed yet, so that a second XipcEventDestroy is caught rather than made on
// freed memory. Made on first use under the process mutex, never freed.
std::atomic<XutHash> live_events{nullptr};

bool EnterLive(XipcEvent event) {
    plex::ut::ProcessLock hold;
    XutHash live = live_events.load(std::memory_order_relaxed);
    if (live == nullptr) {
        live = XutHashCreatePtr(64);
        if (live == nullptr)
            return false;
        live_events.store(live, std::memory_order_release);
    }
    return XutHashInsert(live, event, event) != FALSE;
}

bool IsLive(XipcEvent event) {
    plex::ut::ProcessLock hold;
    XutHash live = live_events.load(std::memory_order_relaxed);
    return live != nullptr && XutHashLookup(live, event) != nullptr;
}

void FreeEvent(XipcEvent event) {
    {
        plex::ut::ProcessLock hold;
        if (XutHash live = live_events.load(std::memory_order_relaxed))
            XutHashDelete(live, event);
    }
    event->function = nullptr;
    event->argument = nullptr;
    if (event->mutex != nullptr)
        XutMutexDestroy(event->mutex);
    if (event->device != nullptr)
        XutFreeCheck(event->device, "device", __FILE__, __LINE__);
    XutFreeCheck(event, "event", __FILE__, __LINE__);
}

// Runs the function of a timer, socket or connection event at every firing.
X_INT4 CallHandler(X_PTR /*thing*/, XedmCallData * /*call_data*/, X_PTR argument) {
    auto event = static_cast<XipcEvent>(argument);
    if (!plex::ipc::EventHoldIfLive(event))
        return 0;
    event->function(event, &event->data, event->argument);
    plex::ipc::EventDrop(event);
    return 0;
}

// Runs a user event's function once; the manager frees the fired object itself.
X_INT4 UserHandler(X_PTR /*thing*/, XedmCallData * /*call_data*/, X_PTR argument) {
    auto event = static_cast<XipcEvent>(argument);
    bool live = false;
    {
        plex::ut::MutexHold hold(event->mutex);
        event->edm_object = nullptr;
        if (event->remove_posted) {
            // Destroyed from another thread: the posted end of the removal finishes it.
            event->object_fired = true;
            return 0;
        }
        live = event->destroyed == 0;
        event->ref_count++; // held through the function, which may destroy the event
    }
    if (live)
        event->function(event, &event->data, event->argument);
    XipcDispatcherRelease(event->dispatcher);
    bool creator = false;
    {
        plex::ut::MutexHold hold(event->mutex);
        if (event->destroyed == 0) {
            event->destroyed = 1;
            creator = true;
        }
    }
    if (creator)
        plex::ipc::EventDrop(event);
    plex::ipc::EventDrop(event);
    return 0;
}

// The end of a removal asked for from a thread other than the owner, run by the owner: the
// object is removed here, so that the event stays valid for as long as it is listed.
X_INT4 FinishRemove(X_PTR thing, XedmCallData * /*call_data*/, X_PTR argument) {
    auto event = static_cast<XipcEvent>(argument);
    X_PTR object = nullptr;
    XedmEventGetData(static_cast<XedmEvent>(thing), &object);
    bool fired = false;
    {
        plex::ut::MutexHold hold(event->mutex);
        fired = event->object_fired;
    }
    XipcDispatcher d = event->dispatcher;
    if (!fired && object != nullptr)
        XedmObjectRemove(d->edm, static_cast<XedmObject>(object));
    plex::ipc::EventDrop(event);
    XipcDispatcherRelease(d);
    return 0;
}

// A new event holding a reference to d; the caller holds d's dispatch mutex.
XipcEvent NewEvent(XipcDispatcher d, X_INT4 type, XipcEventFunc function, X_PTR argument) {
    auto *event = static_cast<XipcEvent>(
        XutCallocCheck(sizeof(XipcEventStruct), "event", __FILE__, __LINE__));
    if (event == nullptr)
        return plex::core::OutOfMemory<XipcEvent>(nullptr);
    if (XipcThreadEnabled()) {
        event->mutex = XutMutexCreateFast(FALSE);
        if (event->mutex == nullptr) {
            XutFreeCheck(event, "event", __FILE__, __LINE__);
            return nullptr;
        }
    }
    if (!EnterLive(event)) {
        X_INT4 error = XutErrNumGet();
        if (event->mutex != nullptr)
            XutMutexDestroy(event->mutex);
        XutFreeCheck(event, "event", __FILE__, __LINE__);
        XutErrNumSet(error);
        return nullptr;
    }
    event->dispatcher = d;
    event->ref_count = 1;
    event->function = function;
    event->argument = argument;
    event->data.type = type;
    event->data.socket = -1;
    event->data.check_mode = -1;
    event->data.interval = -1.0;
    XipcDispatcherIncrRefCount(d);
    return event;
}

// The creation steps of the four kinds that are objects of the manager: the dispatch mutex
// is held around making and adding, and a failed add takes the half-made event back.
template <typename Fill, typename Add>
XipcEvent CreateObjectEvent(XipcDispatcher d, X_INT4 type, XipcEventFunc function, X_PTR argument,
                            Fill fill, Add add) {
    plex::ipc::DispatcherWake(d);
    XipcEvent event = nullptr;
    {
        plex::ut::MutexHold hold(d->dispatch_mutex);
        event = NewEvent(d, type, function, argument);
        if (event == nullptr)
            return nullptr;
        if (fill(event))
            event->edm_object = add(event);
        if (event->edm_object != nullptr)
            return event;
    }
    X_INT4 error = XutErrNumGet();
    FreeEvent(event);
    XipcDispatcherRelease(d);
    XutErrNumSet(error);
    return nullptr;
}

struct SocketQuery {
    X_INT4 socket;
    X_INT4 check_mode;
};

// Whether the object watches the socket with the check mode, as a raw source or as a socket
// link. Runs with the manager locked.
X_INT4 WatchesSocket(Xedm /*edm*/, XedmObject object, X_PTR argument) {
    auto *query = static_cast<SocketQuery *>(argument);
    if (object->check_mode != query->check_mode || object->multiplex_mode != 0)
        return 0;
    int socket = -1;
    if (object->type == X_EDM_TYPE_SOURCE && object->object != nullptr) {
        socket = *static_cast<int *>(object->object);
    } else if (object->type == X_EDM_TYPE_LINK &&
               object->set_multiplex == XipcWinLinkSocketSetMultiplex) {
        X_PTR device = nullptr;
        if (XipcLinkGetDevice(static_cast<XipcLink>(object->object), &device) && device != nullptr)
            socket = *static_cast<int *>(device);
    }
    return socket == query->socket ? 1 : 0;
}

bool SocketWatched(XipcDispatcher d, X_INT4 socket, X_INT4 check_mode) {
    SocketQuery query{socket, check_mode};
    X_INT4 saved = XutErrNumGet();
    bool found = XedmObjectTraverse(d->edm, WatchesSocket, &query) != 0;
    XutErrNumSet(saved);
    return found;
}

// The event's field when it is of the type, else X_ERR_VALUE_INVALID.
template <typename T, typename Get>
X_BOOL Accessor(XipcEvent event, T *out, bool (*of_type)(X_INT4), Get get) {
    if (plex::ut::NullArgument(event) || plex::ut::NullArgument(out))
        return FALSE;
    if (!of_type(event->data.type))
        return plex::ut::Fail(X_ERR_VALUE_INVALID);
    *out = get(event);
    return TRUE;
}

bool AnyType(X_INT4) {
    return true;
}
bool IsUser(X_INT4 type) {
    return type == X_IPC_EVENT_USER;
}
bool IsTimer(X_INT4 type) {
    return type == X_IPC_EVENT_TIMER;
}
bool IsSocket(X_INT4 type) {
    return type == X_IPC_EVENT_SOCKET;
}
bool IsConn(X_INT4 type) {
    return type == X_IPC_EVENT_CONN;
}
bool IsSocketOrConn(X_INT4 type) {
    return type == X_IPC_EVENT_SOCKET || type == X_IPC_EVENT_CONN;
}

bool CheckMode(X_INT4 check_mode) {
    if (check_mode == 0 || check_mode == 1)
        return true;
    XutErrNumSet(X_ERR_VALUE_INVALID);
    return false;
}

} // namespace

namespace plex::ipc {

XipcEvent EventOfObject(XedmObject object) noexcept {
    if (object->callback != CallHandler && object->callback != UserHandler)
        return nullptr;
    return static_cast<XipcEvent>(object->argument);
}

bool EventHoldIfLive(XipcEvent event) noexcept {
    plex::ut::MutexHold hold(event->mutex);
    if (event->destroyed != 0)
        return false;
    event->ref_count++;
    return true;
}

bool EventIsLive(XipcEvent event) noexcept {
    plex::ut::MutexHold hold(event->mutex);
    return event->destroyed == 0;
}

void EventDrop(XipcEvent event) noexcept {
    bool last = false;
    {
        plex::ut::MutexHold hold(event->mutex);
        last = --event->ref_count < 1;
    }
    if (last)
        FreeEvent(event);
}

} // namespace plex::ipc

XipcEvent XipcEventCreate(XipcDispatcher d, X_PTR data, XipcEventFunc function, X_PTR argument) {
    if (plex::ut::NullArgument(d) ||
        plex::ut::NullArgument(reinterpret_cast<const void *>(function)))
        return nullptr;
    return CreateObjectEvent(
        d, X_IPC_EVENT_USER, function, argument,
        [&](XipcEvent event) {
            event->data.data = data;
            return true;
        },
        [&](XipcEvent event) {
            // The manager's event needs some data to carry: the event itself when the user
            // gave none.
            return XedmEventAdd(d->edm, data != nullptr ? data : event, UserHandler, event);
        });
}

XipcEvent XipcEventCreateTimer(XipcDispatcher d, X_REAL8 interval, XipcEventFunc function,
                               X_PTR argument) {
    if (plex::ut::NullArgument(d) ||
        plex::ut::NullArgument(reinterpret_cast<const void *>(function)))
        return nullptr;
    if (!(interval >= 0.0))
        return plex::ut::FailNull<XipcEventStruct>(X_ERR_VALUE_INVALID);
    return CreateObjectEvent(
        d, X_IPC_EVENT_TIMER, function, argument,
        [&](XipcEvent event) {
            event->data.interval = interval;
            return true;
        },
        [&](XipcEvent event) { return XedmTimeoutAdd(d->edm, interval, CallHandler, event); });
}

XipcEvent XipcEventCreateSocket(XipcDispatcher d, X_INT4 socket, X_INT4 check_mode,
                                XipcEventFunc function, X_PTR argument) {
    if (plex::ut::NullArgument(d) ||
        plex::ut::NullArgument(reinterpret_cast<const void *>(function)))
        return nullptr;
    if (socket < 1)
        return plex::ut::FailNull<XipcEventStruct>(X_ERR_VALUE_TOO_SMALL);
    if (!CheckMode(check_mode))
        return nullptr;
    if (SocketWatched(d, socket, check_mode))
        return plex::ut::FailNull<XipcEventStruct>(X_ERR_ALREADY_EXISTS);
    return CreateObjectEvent(
        d, X_IPC_EVENT_SOCKET, function, argument,
        [&](XipcEvent event) {
            // The device record begins with the socket, as a socket link's does, so the
            // socket is watched through the same readiness notifications.
            event->device = static_cast<XipcLinkSocketDevice>(
                XutCallocCheck(sizeof(XipcLinkSocketDeviceStruct), "device", __FILE__, __LINE__));
            if (event->device == nullptr)
                return plex::core::OutOfMemory(false);
            event->device->socket = socket;
            event->data.data = event->device;
            event->data.socket = socket;
            event->data.check_mode = check_mode;
            return true;
        },
        [&](XipcEvent event) {
            return XedmSourceAdd(d->edm, event->device, 0, XipcWinLinkSocketSetMultiplex,
                                 kSocketMessage, check_mode, CallHandler, event);
        });
}

XipcEvent XipcEventCreateConn(XipcDispatcher d, Xconn conn, X_INT4 check_mode,
                              XipcEventFunc function, X_PTR argument) {
    if (plex::ut::NullArgument(d) || plex::ut::NullArgument(conn) ||
        plex::ut::NullArgument(reinterpret_cast<const void *>(function)))
        return nullptr;
    if (!CheckMode(check_mode))
        return nullptr;
    XipcLink link = nullptr;
    if (!XconnGetLink(conn, &link))
        return nullptr;
    if (plex::ut::NullArgument(link))
        return nullptr;
    return CreateObjectEvent(
        d, X_IPC_EVENT_CONN, function, argument,
        [&](XipcEvent event) {
            event->data.data = link;
            event->data.check_mode = check_mode;
            event->data.conn = conn;
            return true;
        },
        [&](XipcEvent event) { return XedmLinkAdd(d->edm, link, check_mode, CallHandler, event); });
}

X_BOOL XipcEventDestroy(XipcEvent event) {
    if (plex::ut::NullArgument(event))
        return FALSE;
    // Destroyed and freed already (a fired user event among them).
    if (!IsLive(event))
        return plex::ut::Fail(X_ERR_VALUE_INVALID);
    XipcDispatcher d = event->dispatcher;
    XedmObject object = nullptr;
    XutCb registration = nullptr;
    bool post = false;
    {
        plex::ut::MutexHold hold(event->mutex);
        if (event->destroyed != 0)
            return plex::ut::Fail(X_ERR_VALUE_INVALID);
        event->destroyed = 1;
        object = event->edm_object;
        registration = event->registration;
        event->edm_object = nullptr;
        event->registration = nullptr;
        // From another thread the object may still fire until the owner has removed it,
        // so the event stays until then; a stopped dispatch thread fires nothing more.
        post =
            object != nullptr && !plex::ipc::OnOwnerThread(d) && !plex::ipc::DispatcherStopped(d);
        if (post) {
            event->remove_posted = true;
            event->ref_count++;
        }
    }
    X_INT4 saved = XutErrNumGet();
    if (registration != nullptr) {
        XutCbDestroy(registration);
        XipcDispatcherRelease(d);
    }
    if (object != nullptr) {
        if (!post || XedmEventAdd(d->edm, object, FinishRemove, event) == nullptr) {
            // Without the posted end the event is kept (its hold is never dropped), since
            // the object may fire until the owner takes the removal.
            XedmObjectRemove(d->edm, object);
            XipcDispatcherRelease(d);
        }
    }
    XutErrNumSet(saved);
    plex::ipc::EventDrop(event);
    return TRUE;
}

X_BOOL XipcEventGetType(XipcEvent event, X_INT4 *type) {
    return Accessor(event, type, AnyType, [](XipcEvent e) { return e->data.type; });
}

X_BOOL XipcEventGetDispatcher(XipcEvent event, XipcDispatcher *dispatcher) {
    return Accessor(event, dispatcher, AnyType, [](XipcEvent e) { return e->dispatcher; });
}

X_BOOL XipcEventGetData(XipcEvent event, X_PTR *data) {
    return Accessor(event, data, IsUser, [](XipcEvent e) { return e->data.data; });
}

X_BOOL XipcEventGetCheckMode(XipcEvent event, X_INT4 *check_mode) {
    return Accessor(event, check_mode, IsSocketOrConn,
                    [](XipcEvent e) { return e->data.check_mode; });
}

X_BOOL XipcEventGetSocket(XipcEvent event, X_INT4 *socket) {
    return Accessor(event, socket, IsSocket, [](XipcEvent e) { return e->data.socket; });
}

X_BOOL XipcEventGetConn(XipcEvent event, Xconn *conn) {
    return Accessor(event, conn, IsConn, [](XipcEvent e) { return e->data.conn; });
}

X_BOOL XipcEventGetInterval(XipcEvent event, X_REAL8 *interval) {
    return Accessor(event, interval, IsTimer, [](XipcEvent e) { return e->data.interval; });
}

X_BOOL XipcEventSetInterval(XipcEvent event, X_REAL8 interval) {
    if (plex::ut::NullArgument(event))
        return FALSE;
    if (event->data.type != X_IPC_EVENT_TIMER || !(interval >= 0.0))
        return plex::ut::Fail(X_ERR_VALUE_INVALID);
    XipcDispatcher d = event->dispatcher;
    plex::ut::MutexHold hold(event->mutex);
    if (event->destroyed != 0)
        return plex::ut::Fail(X_ERR_VALUE_INVALID);
    bool held = event->edm_object != nullptr; // the object's hold on the dispatcher
    if (held) {
        XedmObjectRemove(d->edm, event->edm_object);
        event->edm_object = nullptr;
    }
    event->data.interval = interval;
    event->edm_object = XedmTimeoutAdd(d->edm, interval, CallHandler, event);
    if (event->edm_object == nullptr) {
        // The timer fires no more: its hold on the dispatcher goes.
        X_INT4 error = XutErrNumGet();
        if (held)
            XipcDispatcherRelease(d);
        XutErrNumSet(error);
        return FALSE;
    }
    if (!held)
        XipcDispatcherIncrRefCount(d);
    return TRUE;
}
