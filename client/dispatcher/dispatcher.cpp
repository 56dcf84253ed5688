// Dispatchers: a reference-counted event dispatch manager, dispatched by its creator or by
// a thread of its own.
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/dispatcher.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/socket.h>

#include <vector>

#include "client/dispatcher/dispatcher.h"
#include "client/dispatcher/event.h"
#include "foundation/core/alloc.h"
#include "foundation/core/err.h"
#include "foundation/sync/sync.h"

namespace {

// Runs an event manager in one of two ways, told apart by d->thread. A plain dispatcher makes its
// manager at creation and runs when its user calls Dispatch or MainLoop; a detached one has
// DispatchThread make the manager, run passes over it and destroy it. Both live by ref_count,
// which each event raises too, and the release that brings it to zero starts the teardown. For a
// detached dispatcher, state_mutex, cond and the flags started, loop_left and ends_itself carry
// the handshakes of start and stop, while dispatch_mutex is held during each pass.
XipcDispatcher Allocate() {
    auto *d = static_cast<XipcDispatcher>(
        XutCallocCheck(sizeof(XipcDispatcherStruct), "dispatcher", __FILE__, __LINE__));
    if (d == nullptr)
        return plex::core::OutOfMemory<XipcDispatcher>(nullptr);
    // The creator's own reference, given up through XipcDispatcherDestroy or
    // XipcDispatcherRelease.
    d->ref_count = 1;
    d->quit.store(0, std::memory_order_relaxed);
    return d;
}

// Frees the record with its locks (the manager and the thread are gone by then).
void FreeRecord(XipcDispatcher d) {
    // A handle that was not made is still null from the zeroed allocation, so a half-built record
    // can be freed here as well.
    if (d->cond != nullptr)
        XutCondDestroy(d->cond);
    if (d->state_mutex != nullptr)
        XutMutexDestroy(d->state_mutex);
    if (d->dispatch_mutex != nullptr)
        XutMutexDestroy(d->dispatch_mutex);
    XutFreeCheck(d, "dispatcher", __FILE__, __LINE__);
}

X_REAL8 PassTimeout() {
    X_REAL8 timeout = 1.0;
    XutOption option = XutOptionLookup("_max_dispatch_loop_timeout");
    // The negated comparison also turns away NaN, which fails every ordering test. An option of
    // 0.25 is used as it is; -2 falls back to 1.0.
    if (option == nullptr || !XutOptionGetNum(option, &timeout) || !(timeout >= 0.0))
        timeout = 1.0;
    return timeout;
}

X_INT4 PassEnd(X_PTR /*dispatcher*/, XedmCallData * /*call_data*/, X_PTR /*argument*/) {
    return 0;
}

X_UINT4 DispatchThread(X_PTR argument) {
    auto d = static_cast<XipcDispatcher>(argument);
    {
        // Blocks until XipcDispatcherCreateDetached waits on cond, which it does after storing
        // d->thread.
        plex::ut::MutexHold hold(d->state_mutex);
        // Made here, so that this thread owns it.
        d->edm = XedmCreate(nullptr);
        // Kept in the record so that the creating thread can set it as its own error.
        if (d->edm == nullptr)
            d->start_error = XutErrNumGet();
        d->owner_id = pthread_self();
        d->owner = XutThreadSelf();
        // Set on failure too, or the creator would wait forever; it tells the cases apart by
        // d->edm.
        d->started = true;
        XutCondWakeAll(d->cond);
    }
    if (d->edm == nullptr)
        return 1;
    // Read once, so a later change of the option does not reach a running thread.
    X_REAL8 timeout = PassTimeout();
    while (d->quit.load(std::memory_order_acquire) == 0) {
        {
            plex::ut::MutexHold hold(d->dispatch_mutex);
            XedmDispatch(d->edm, timeout);
        }
        // Lets another thread take the dispatch mutex between two passes.
        XutSleep(0.0001);
    }
    bool ends_itself = false;
    {
        plex::ut::MutexHold hold(d->state_mutex);
        d->loop_left = true;
        XutCondWakeAll(d->cond);
        // Events may still hold references after the loop has ended, and their removal needs the
        // manager, so it is kept until the count reaches zero.
        while (d->ref_count > 0)
            XutCondWait(d->cond, d->state_mutex, -1.0);
        ends_itself = d->ends_itself;
    }
    // Unless ends_itself is set, the releasing thread is waiting for this one to end before it
    // frees the record, so d is still valid here.
    XedmDestroy(d->edm);
    d->edm = nullptr;
    if (ends_itself) {
        // Nobody waits for this thread: the last reference went inside one of its passes.
        XutThreadDetach(d->thread);
        FreeRecord(d);
    }
    return 0;
}

} // namespace

namespace plex::ipc {

bool DispatcherStopped(XipcDispatcher d) noexcept {
    if (d->thread == nullptr)
        return false;
    plex::ut::MutexHold hold(d->state_mutex);
    return d->loop_left;
}

void DispatcherWake(XipcDispatcher d) noexcept {
    if (d->thread == nullptr || d->edm == nullptr || OnOwnerThread(d))
        return;
    // A wake-up alone only makes the pass wait again; an event due at once ends it.
    X_INT4 saved = XutErrNumGet();
    // The result is not checked: if the event cannot be added, the pass runs on to its timeout.
    XedmEventAdd(d->edm, d, PassEnd, nullptr);
    XutErrNumSet(saved);
}

} // namespace plex::ipc

XipcDispatcher XipcDispatcherCreate(void) {
    XipcDispatcher d = Allocate();
    if (d == nullptr)
        return nullptr;
    // Without threads both mutexes stay null and are handed to MutexHold as they are. No cond is
    // made, since nobody waits on a plain dispatcher.
    if (XipcThreadEnabled()) {
        d->state_mutex = XutMutexCreateFast(FALSE);
        d->dispatch_mutex = XutMutexCreateFast(FALSE);
        if (d->state_mutex == nullptr || d->dispatch_mutex == nullptr) {
            FreeRecord(d);
            return nullptr;
        }
    }
    d->edm = XedmCreate(nullptr);
    if (d->edm == nullptr) {
        X_INT4 error = XutErrNumGet();
        FreeRecord(d);
        XutErrNumSet(error);
        return nullptr;
    }
    d->owner_id = pthread_self();
    d->owner = XutThreadSelf();
    return d;
}

XipcDispatcher XipcDispatcherCreateDetached(void) {
    XipcDispatcher d = Allocate();
    if (d == nullptr)
        return nullptr;
    d->state_mutex = XutMutexCreateFast(FALSE);
    // A callback that creates an event locks this mutex again on the thread that holds it for the
    // pass, so it must allow nested locking by its holder.
    d->dispatch_mutex = XutMutexCreate(FALSE);
    d->cond = XutCondCreate();
    if (d->state_mutex == nullptr || d->dispatch_mutex == nullptr || d->cond == nullptr) {
        X_INT4 error = XutErrNumGet();
        FreeRecord(d);
        XutErrNumSet(error);
        return nullptr;
    }
    // Held while the thread starts, so that its handle is stored before it can be used.
    XutMutexLock(d->state_mutex, -1.0);
    d->thread = XutThreadCreate(DispatchThread, d, XUT_THREAD_OPT_END);
    if (d->thread == nullptr) {
        X_INT4 error = XutErrNumGet();
        XutMutexUnlock(d->state_mutex);
        FreeRecord(d);
        XutErrNumSet(error);
        return nullptr;
    }
    // The wait gives up state_mutex, which lets the new thread go on; the loop covers wake-ups
    // that come before started is set.
    while (!d->started)
        XutCondWait(d->cond, d->state_mutex, -1.0);
    XutMutexUnlock(d->state_mutex);
    if (d->edm == nullptr) {
        // The thread could not make its manager and has ended.
        X_INT4 error = d->start_error;
        // The thread may still be leaving its locked block, so the record is freed after it has
        // ended.
        XutThreadWait(d->thread, nullptr);
        FreeRecord(d);
        XutErrNumSet(error != X_ERR_NONE ? error : X_ERR_NO_MEMORY);
        return nullptr;
    }
    return d;
}

X_BOOL XipcDispatcherDestroy(XipcDispatcher d) {
    if (plex::ut::NullArgument(d))
        return FALSE;
    if (d->thread != nullptr) {
        {
            plex::ut::MutexHold hold(d->state_mutex);
            d->quit.store(1, std::memory_order_release);
        }
        // Needs no lock: the caller's reference keeps the count above zero, so the thread cannot
        // destroy the manager yet.
        plex::ipc::DispatcherWake(d);
        plex::ut::MutexHold hold(d->state_mutex);
        while (!d->loop_left)
            XutCondWait(d->cond, d->state_mutex, -1.0);
    }
    // The record may outlive this call. With two events left, the count goes from 3 to 2 here, and
    // the release for the second event frees it.
    return XipcDispatcherRelease(d);
}

X_BOOL XipcDispatcherIncrRefCount(XipcDispatcher d) {
    if (plex::ut::NullArgument(d))
        return FALSE;
    plex::ut::MutexHold hold(d->state_mutex);
    d->ref_count++;
    return TRUE;
}

X_BOOL XipcDispatcherRelease(XipcDispatcher d) {
    if (plex::ut::NullArgument(d))
        return FALSE;
    if (d->thread != nullptr) {
        {
            plex::ut::MutexHold hold(d->state_mutex);
            if (--d->ref_count > 0)
                return TRUE;
            if (plex::ipc::OnOwnerThread(d)) {
                // The thread cannot wait for itself: it ends after this pass and frees the
                // record.
                d->ends_itself = true;
                d->quit.store(1, std::memory_order_release);
                return TRUE;
            }
            if (d->quit.load(std::memory_order_relaxed) != 0) {
                XutCondWakeAll(d->cond); // the thread waits for this release
            } else {
                d->quit.store(1, std::memory_order_release);
                // Under the state mutex: the thread cannot destroy its manager meanwhile.
                plex::ipc::DispatcherWake(d);
            }
        }
        // Outside the mutex, because the thread needs it to finish its loop and to see the count
        // at zero.
        XutThreadWait(d->thread, nullptr);
        d->thread = nullptr;
    } else {
        {
            plex::ut::MutexHold hold(d->state_mutex);
            if (--d->ref_count > 0)
                return TRUE;
        }
        XedmDestroy(d->edm);
        d->edm = nullptr;
    }
    FreeRecord(d);
    return TRUE;
}

X_BOOL XipcDispatcherDispatch(XipcDispatcher d, X_REAL8 timeout) {
    if (plex::ut::NullArgument(d))
        return FALSE;
    // A detached dispatcher is run by its own thread alone, so a pass asked for by a caller is
    // refused.
    if (d->thread != nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return XedmDispatch(d->edm, timeout);
}

X_BOOL XipcDispatcherMainLoop(XipcDispatcher d, X_REAL8 timeout) {
    if (plex::ut::NullArgument(d))
        return FALSE;
    if (d->thread != nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return XedmMainLoop(d->edm, timeout);
}

namespace {

struct Gathered {
    std::vector<XipcEvent> *events;
    bool refused;
};

X_INT4 GatherEvent(Xedm /*edm*/, XedmObject object, X_PTR argument) {
    auto *gathered = static_cast<Gathered *>(argument);
    // Objects that are not events, and events already destroyed, are passed over.
    XipcEvent event = plex::ipc::EventOfObject(object);
    if (event == nullptr || !plex::ipc::EventHoldIfLive(event))
        return 0;
    try {
        gathered->events->push_back(event);
    } catch (const std::bad_alloc &) {
        // The event did not get into the list, so the final loop would not drop this hold.
        plex::ipc::EventDrop(event);
        gathered->refused = true;
        return 1;
    }
    return 0;
}

} // namespace

X_INT4 XipcDispatcherEventTraverse(XipcDispatcher d, XipcDispatcherEventTraverseFunc function,
                                   X_PTR argument) {
    if (plex::ut::NullArgument(d) ||
        plex::ut::NullArgument(reinterpret_cast<const void *>(function)))
        return FALSE;
    // The events are held while the functions run outside the manager's lock, so that a
    // function may destroy events, this one included.
    std::vector<XipcEvent> events;
    Gathered gathered{&events, false};
    XedmObjectTraverse(d->edm, GatherEvent, &gathered);
    X_INT4 result = 0;
    if (!gathered.refused) {
        for (XipcEvent event : events) {
            // Checked again for each event, since an earlier function may have destroyed it. A
            // nonzero result ends the calls: if the second of three returns 5, the third is not
            // run and 5 is returned.
            if (result == 0 && plex::ipc::EventIsLive(event))
                result = function(d, event, argument);
        }
    }
    // Drops the hold of each gathered event, also when gathering was cut short or the calls ended
    // early.
    for (XipcEvent event : events)
        plex::ipc::EventDrop(event);
    if (gathered.refused)
        return plex::core::OutOfMemory<X_INT4>(FALSE);
    // Zero is also the answer to a null argument; this error marks a traversal that ran to its
    // end.
    if (result == 0)
        XutErrNumSet(X_ERR_END_OF_TRAVERSAL);
    return result;
}

X_BOOL XipcDispatcherSrvAdd(XipcDispatcher d, XipcSrvConn srv) {
    if (plex::ut::NullArgument(d) || plex::ut::NullArgument(srv))
        return FALSE;
    XipcDispatcher current = nullptr;
    if (!XipcSrvConnGetDispatcher(srv, &current))
        return FALSE;
    if (current == d) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        return FALSE;
    }
    return XipcSrvConnSetDispatcher(srv, d);
}

X_BOOL XipcDispatcherSrvRemove(XipcDispatcher d, XipcSrvConn srv) {
    if (plex::ut::NullArgument(d) || plex::ut::NullArgument(srv))
        return FALSE;
    XipcDispatcher current = nullptr;
    if (!XipcSrvConnGetDispatcher(srv, &current))
        return FALSE;
    // A connection served by another dispatcher, or by none, is left as it is.
    if (current != d) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    return XipcSrvConnSetDispatcher(srv, nullptr);
}

// For a detached dispatcher this is the dispatch thread. The owner is set before creation returns
// and not changed later, so it is read without the mutex.
X_BOOL XipcDispatcherGetOwner(XipcDispatcher d, XutThread *thread) {
    if (plex::ut::NullArgument(d) || plex::ut::NullArgument(thread))
        return FALSE;
    *thread = d->owner;
    return TRUE;
}
