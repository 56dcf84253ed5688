// Dispatching an event dispatch manager: the ready queue, one pass in its fixed order
// (queued objects, ready I/O, expired timeouts, events), the wait in between, and the
// three entry points XedmDispatch, XedmObjectNext and XedmMainLoop.
#include <plexcore/conn/edm.h>
#include <plexcore/ut/time.h>

#include <cmath>

#include "foundation/core/alloc.h"
#include "transport/edm/edm.h"

namespace {

using namespace plex::conn;

X_INT4 ReadyCount(Xedm edm) noexcept {
    X_INT4 count = 0;
    XutPtrAryGetItemCount(edm->ready, &count);
    return count;
}

// Returns -1 when the object is not there. Callers search the array because the queued flag alone
// does not settle it: XedmDequeueReadyObject takes the object out but leaves the flag set.
X_INT4 ReadyIndex(Xedm edm, XedmObject object) noexcept {
    X_INT4 count = ReadyCount(edm);
    X_PTR *items = XutPtrAryGetArray(edm->ready);
    for (X_INT4 i = 0; i < count; ++i)
        if (items[i] == object)
            return i;
    return -1;
}

// The queue must not be empty, since the item is used without a null check. Clearing the flag here
// lets the object be queued again while its own callback runs.
XedmObject TakeFirstReady(Xedm edm) noexcept {
    X_PTR item = nullptr;
    XutPtrAryRemoveItemAtIndex(edm->ready, 0, &item);
    auto *object = static_cast<XedmObject>(item);
    object->queued = false;
    return object;
}

// Accepts 0 and up, and exactly -1.0 for a wait without limit; -0.5 is refused. NaN is refused
// too, thanks to the negated comparison: NaN >= 0.0 is false and NaN differs from -1.0.
bool BadTimeout(X_REAL8 timeout) noexcept {
    return !(timeout >= 0.0) && timeout != -1.0;
}

// The checks every entry point makes: FALSE with the error when it may not run.
bool MayDispatch(Xedm edm, X_REAL8 timeout) noexcept {
    if (edm == nullptr)
        return Fail(X_ERR_NULL_POINTER, false);
    if (BadTimeout(timeout))
        return Fail(X_ERR_VALUE_INVALID, false);
    if (!IsOwner(edm))
        return Fail(X_ERR_UNSUPPORTED, false);
    return true;
}

// Runs the object's callback with the manager unlocked, the object held busy.
void RunUnlocked(Xedm edm, XedmObject object) noexcept {
    // While busy is set, XedmObjectRemove only marks the object remove_pending, so a callback may
    // remove its own object and the record can still be read after the call. The caller must look
    // at remove_pending afterwards. Nested dispatch calls pass over a busy object in the ready and
    // I/O steps.
    object->busy = true;
    EdmUnlock(edm);
    XedmCallData data{edm, object->check_mode, object};
    object->callback(object->object, &data, object->argument);
    EdmLock(edm);
    object->busy = false;
}

// Runs an I/O object's callback; the object that followed it afterwards, or nullptr.
XedmObject DispatchIo(Xedm edm, XedmObject object) noexcept {
    edm->stats->last_io_dispatch_time = XutGetWallTime();
    ++edm->stats->num_io_dispatches;
    RunUnlocked(edm, object);
    // The successor is read after the callback, which may have added, removed or reordered
    // objects, and before FreeRemoved, which clears this object's links.
    XedmObject next = object->links.right != nullptr ? NextInList(&edm->io_list, object) : nullptr;
    if (object->remove_pending)
        FreeRemoved(edm, object);
    else
        edm->driver->on_object_dispatch(edm, object);
    return next;
}

void DispatchTimeout(Xedm edm, XedmObject object, X_REAL8 now) noexcept {
    edm->stats->last_timeout_dispatch_time = now;
    ++edm->stats->num_timeout_dispatches;
    // The next expiration is fixed before the callback runs, so the time the callback takes does
    // not shift the schedule.
    XedmUpdateLastDispatch(now, object);
    RunUnlocked(edm, object);
    if (object->remove_pending) {
        FreeRemoved(edm, object);
        return;
    }
    auto *timeout = static_cast<XedmTimeout>(object->object);
    // The callback may have put the timeout back itself, for example through
    // XedmObjectSetPriority, which enters the object anew. The in_heap flag keeps the same node
    // from being inserted twice.
    if (!timeout->in_heap && XutFHeapInsert(edm->heap, timeout->heap_node))
        timeout->in_heap = true;
}

// Runs an event's callback; the caller holds no lock.
void DispatchEvent(Xedm edm, XedmObject object) noexcept {
    object->busy = true;
    XedmCallData data{edm, object->check_mode, object};
    object->callback(object->object, &data, object->argument);
    object->busy = false;
}

// Takes an event that ran out of its list and frees it with its record.
void DropEvent(Xedm edm, XedmObject object) noexcept {
    // A marked event was already taken off the ready queue by XedmObjectRemove and only needs
    // unlinking. The other branch also dequeues, so that the queue keeps no pointer to a freed
    // object. Either way the unlinking must come before XedmObjectDestroy, which refuses a listed
    // object.
    if (object->remove_pending) {
        XedmObjectRemoveInternal2(edm, object);
    } else {
        X_INT4 posted = 0;
        XedmObjectRemoveInternal(edm, object, FALSE, &posted);
    }
    XedmObjectDestroy(object);
}

// Empties the queue, reading its count again each round because callbacks may queue or dequeue
// objects. It reports true whenever the queue held something at the start, even if that was
// skipped or was an event.
bool ReadyStep(Xedm edm) noexcept {
    if (ReadyCount(edm) == 0)
        return false;
    while (ReadyCount(edm) > 0) {
        XedmObject object = TakeFirstReady(edm);
        if (object->busy || object->remove_pending)
            continue;
        if (IsIo(object))
            DispatchIo(edm, object);
        else if (object->type == kTypeTimeout)
            DispatchTimeout(edm, object, XutGetWallTime());
        // An event stays in its list: the event step of this pass runs it.
    }
    return true;
}

bool IoStep(Xedm edm, bool queue_mode) noexcept {
    bool report = false;
    XutDqNode *list = &edm->io_list;
    XedmObject object = list->right != list ? ObjectOf(list->right) : nullptr;
    while (object != nullptr) {
        if (!object->busy && !object->remove_pending && edm->driver->is_object_ready(edm, object)) {
            report = true;
            // A callback can change the list, so DispatchIo supplies the next object. In queue
            // mode nothing runs and the walk goes on from the object itself.
            if (!queue_mode) {
                object = DispatchIo(edm, object);
                continue;
            }
            XedmQueueReadyObject(object);
        }
        object = NextInList(list, object);
    }
    return report;
}

// The expired timeouts of one pass, earliest first: a few in place, more on the heap.
class Expired {
  public:
    Expired() = default;
    ~Expired() {
        if (items_ != local_)
            X_FREE(items_);
    }
    // A copy would point into the other instance's local_ array, or free the same block twice.
    Expired(const Expired &) = delete;
    Expired &operator=(const Expired &) = delete;
    // Room doubles from the 32 places held inside: the 33rd timeout moves them all to an allocated
    // block of 64. If that allocation fails, the entries held so far stay as they are.
    bool Add(XedmObject object) noexcept {
        if (count_ == capacity_) {
            size_t grown = capacity_ * 2;
            auto *more = static_cast<XedmObject *>(X_MALLOC(grown * sizeof(XedmObject)));
            if (more == nullptr)
                return false; // the rest stays in the heap for the next pass
            for (size_t i = 0; i < count_; ++i)
                more[i] = items_[i];
            if (items_ != local_)
                X_FREE(items_);
            items_ = more;
            capacity_ = grown;
        }
        items_[count_++] = object;
        return true;
    }
    size_t Count() const noexcept { return count_; }
    XedmObject At(size_t i) const noexcept { return items_[i]; }

  private:
    XedmObject local_[32];
    XedmObject *items_ = local_;
    size_t count_ = 0;
    size_t capacity_ = 32;
};

bool TimeoutStep(Xedm edm, bool queue_mode) noexcept {
    if (edm->timeout_list.right == &edm->timeout_list)
        return false;
    X_REAL8 now = XutGetWallTime();
    Expired expired;
    // The expired timeouts leave the heap before the first callback runs. One with interval 0 that
    // goes back in therefore waits for the next pass instead of running again in this one. A
    // timeout due exactly now counts as expired.
    while (XutFHeapNode top = XutFHeapTop(edm->heap)) {
        X_PTR data = nullptr;
        XutFHeapNodeGet(top, 1, &data);
        auto *timeout = static_cast<XedmTimeout>(data);
        if (timeout->next_expiration > now || !expired.Add(timeout->owner))
            break;
        XutFHeapDeleteMin(edm->heap);
        timeout->in_heap = false;
        // Busy protects the collected objects from each other's callbacks: a removal before their
        // turn only marks them, and the loop below frees them instead of following a dangling
        // pointer.
        timeout->owner->busy = true;
    }
    bool report = false;
    for (size_t i = 0; i < expired.Count(); ++i) {
        XedmObject object = expired.At(i);
        object->busy = false;
        if (object->remove_pending) {
            FreeRemoved(edm, object);
            continue;
        }
        report = true;
        if (queue_mode)
            XedmQueueReadyObject(object);
        else
            DispatchTimeout(edm, object, XutGetWallTime());
    }
    return report;
}

bool EventStep(Xedm edm, bool queue_mode) noexcept {
    XutDqNode *list = &edm->event_list;
    if (list->right == list)
        return false;
    if (queue_mode) {
        // Other threads' requests are the manager's own business: run, never handed out.
        bool report = false;
        XutDqNode *n = list->right;
        while (n != list) {
            XedmObject object = ObjectOf(n);
            if (!IsCarrier(object)) {
                // A queued event stays in its list, so a later pass meets it again; it must not
                // enter the queue a second time.
                if (!object->queued || ReadyIndex(edm, object) < 0)
                    XedmQueueReadyObject(object);
                report = true;
                n = n->right;
                continue;
            }
            RunUnlocked(edm, object);
            // The successor is read after the handler, which may have changed the list, and before
            // DropEvent frees the object.
            n = n->right;
            DropEvent(edm, object);
        }
        return report;
    }
    // The events present now; those added meanwhile wait for the next pass.
    XutDqNode batch;
    // Moves the whole chain to the local head and leaves the manager's list empty. The list must
    // hold something here, or batch.right would be the old head itself; the test above sees to
    // that. A dispatch call nested in a callback finds only newer events.
    batch.right = list->right;
    batch.left = list->left;
    batch.right->left = &batch;
    batch.left->right = &batch;
    list->left = list->right = list;
    X_UINT4 count = 0;
    for (XutDqNode *n = batch.right; n != &batch; n = n->right)
        ++count;
    edm->stats->last_event_dispatch_time = XutGetWallTime();
    edm->stats->num_event_dispatches += count;
    EdmUnlock(edm);
    for (XutDqNode *n = batch.right; n != &batch;) {
        XedmObject object = ObjectOf(n);
        DispatchEvent(edm, object);
        n = object->links.right; // still linked: a removal while busy only marks it
    }
    EdmLock(edm);
    // Events that an earlier callback removed before their turn have already left the batch. Each
    // DropEvent unlinks the first entry, which moves the loop on.
    while (batch.right != &batch)
        DropEvent(edm, ObjectOf(batch.right));
    return true;
}

bool Pass(Xedm edm, bool queue_mode, bool with_io) noexcept {
    // Queue mode leaves the ready queue alone, because XedmObjectNext hands out its contents. Each
    // step is called in its own condition, so one that reports something does not keep the later
    // ones from running.
    bool report = !queue_mode && ReadyStep(edm);
    if (with_io && IoStep(edm, queue_mode))
        report = true;
    if (TimeoutStep(edm, queue_mode))
        report = true;
    if (EventStep(edm, queue_mode))
        report = true;
    return report;
}

// How long the block may wait: the remaining time, shortened to the next expiration.
X_REAL8 WaitTime(Xedm edm, X_REAL8 remaining) noexcept {
    // With 5 s remaining and a timeout due in 2 s the wait is 2; overdue by 0.3 s, it is 0. A
    // remaining time of -1.0 needs its own case: as a plain minimum it would win and be cut to 0,
    // turning an endless wait into a busy loop. Without timeouts, -1.0 is passed on.
    XutFHeapNode top = XutFHeapTop(edm->heap);
    if (top == nullptr)
        return remaining;
    X_PTR data = nullptr;
    XutFHeapNodeGet(top, 1, &data);
    X_REAL8 until = static_cast<XedmTimeout>(data)->next_expiration - XutGetWallTime();
    X_REAL8 wait = remaining == -1.0 ? until : (remaining < until ? remaining : until);
    return wait <= 0.0 ? 0.0 : wait;
}

bool Block(Xedm edm, X_REAL8 remaining, X_INT4 *flags) noexcept {
    X_REAL8 wait = WaitTime(edm, remaining);
    // WakeOwner reads this mark to decide whether the driver has to be woken.
    edm->state |= kWaitingMark;
    X_BOOL ok = edm->driver->block(edm, wait, flags);
    edm->state &= ~kWaitingMark;
    return ok != FALSE;
}

bool WaitAndDispatch(Xedm edm, X_REAL8 timeout, bool queue_mode) noexcept {
    // Objects already queued are run at once, without blocking and without a look at I/O.
    if (!queue_mode && ReadyCount(edm) > 0)
        return Pass(edm, false, false) || Fail(X_ERR_TIMEOUT, false);
    if (Pass(edm, queue_mode, false))
        return true;
    X_REAL8 start = timeout == -1.0 ? 0.0 : XutGetWallTime();
    X_REAL8 remaining = timeout;
    for (;;) {
        X_INT4 flags = 0;
        if (!Block(edm, remaining, &flags))
            return false;
        // A wake-up that leads to no report does not end the call. With a timeout of 5 and such a
        // wake-up after 2 s, the loop blocks again with 3 remaining. The I/O list is scanned only
        // when the block says something is ready.
        if (Pass(edm, queue_mode, (flags & X_EDM_BLOCK_READY) != 0))
            return true;
        if (timeout == -1.0)
            continue;
        remaining = timeout - (XutGetWallTime() - start);
        // At 0 too: a poll (timeout 0.0) is made once, also with a clock that stands still.
        if (remaining <= 0.0)
            return Fail(X_ERR_TIMEOUT, false);
    }
}

// Counts a dispatch call running, so that XedmDestroy from a callback is refused.
class Dispatching {
  public:
    explicit Dispatching(Xedm edm) noexcept : edm_(edm) { ++edm_->dispatching; }
    ~Dispatching() { --edm_->dispatching; }
    Dispatching(const Dispatching &) = delete;
    Dispatching &operator=(const Dispatching &) = delete;

  private:
    Xedm edm_;
};

} // namespace

X_BOOL XedmQueueReadyObject(XedmObject object) {
    if (object == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    Xedm edm = object->edm;
    // A set flag may be stale after a dequeue, so the array decides whether the object is really a
    // duplicate.
    if (object->queued && ReadyIndex(edm, object) >= 0)
        return Fail(X_ERR_ALREADY_EXISTS, FALSE);
    if (!XutPtrAryAppend(edm->ready, object, nullptr))
        return FALSE;
    object->queued = true;
    return TRUE;
}

X_BOOL XedmDequeueReadyObject(XedmObject object) {
    if (object == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    // Only the dispatcher clears the flag: a clear flag means the object is not queued.
    if (!object->queued)
        return TRUE;
    X_INT4 at = ReadyIndex(object->edm, object);
    if (at >= 0)
        XutPtrAryRemoveItemAtIndex(object->edm->ready, at, nullptr);
    return TRUE;
}

X_BOOL XedmUpdateLastDispatch(X_REAL8 now, XedmObject object) {
    if (object == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    if (object->type != kTypeTimeout)
        return Fail(X_ERR_VALUE_INVALID, FALSE);
    auto *timeout = static_cast<XedmTimeout>(object->object);
    X_REAL8 interval = timeout->interval;
    X_REAL8 last = timeout->last_dispatch;
    // With last 10, interval 2 and now 15, two whole ticks have passed: last becomes 14 and the
    // next expiration 16, still on the even beat. Exactly on time, now 12 gives last 12 and next
    // 14. Interval 0 skips this division and leaves the expiration in the past, so the timeout is
    // due on every pass.
    if (interval > 0.0) {
        // Late: skip the missed ticks and keep the phase.
        if (last + interval < now)
            last += std::trunc((now - last) / interval) * interval;
        else
            last = now;
    }
    timeout->last_dispatch = last;
    timeout->next_expiration = last + interval;
    if (timeout->in_heap)
        XutFHeapUpdateKey(object->edm->heap, timeout->heap_node);
    return TRUE;
}

X_BOOL XedmDispatch(Xedm edm, X_REAL8 timeout) {
    if (!MayDispatch(edm, timeout))
        return FALSE;
    EdmHold hold(edm);
    // Declared after the hold, so it is destroyed first and the counter goes down while the lock
    // is still held.
    Dispatching dispatching(edm);
    return WaitAndDispatch(edm, timeout, false) ? TRUE : FALSE;
}

XedmObject XedmObjectNext(Xedm edm, X_REAL8 timeout) {
    if (!MayDispatch(edm, timeout))
        return nullptr;
    EdmHold hold(edm);
    Dispatching dispatching(edm);
    if (ReadyCount(edm) == 0 && !WaitAndDispatch(edm, timeout, true))
        return nullptr;
    // The steps report an object even when appending it to the queue failed, so a successful wait
    // does not prove that there is something to take.
    if (ReadyCount(edm) == 0)
        return Fail<XedmObject>(X_ERR_TIMEOUT, nullptr);
    XedmObject object = TakeFirstReady(edm);
    // The caller runs the callback itself, so the driver is told here what DispatchIo would tell
    // it.
    if (IsIo(object))
        edm->driver->on_object_dispatch(edm, object);
    return object;
}

X_BOOL XedmMainLoop(Xedm edm, X_REAL8 timeout) {
    if (!MayDispatch(edm, timeout))
        return FALSE;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    X_REAL8 start = XutGetWallTime();
    X_REAL8 remaining = timeout;
    for (bool first = true;; first = false) {
        // The first round always dispatches, so timeout 0.0 still makes one poll. Later rounds
        // must stop here: a negative remainder is not a valid timeout, and one of exactly -1.0
        // would mean waiting without limit.
        if (timeout != -1.0 && !first && remaining <= 0.0)
            return TRUE;
        if (!XedmDispatch(edm, remaining)) {
            // Running out of time is the normal end of the loop, so the caller's earlier error
            // state is put back and success returned. Other errors are left in place for the
            // caller.
            if (XutErrNumGet() != X_ERR_TIMEOUT)
                return FALSE;
            XutErrNumRestore(state);
            return TRUE;
        }
        if (timeout != -1.0)
            remaining = timeout - (XutGetWallTime() - start);
    }
}
