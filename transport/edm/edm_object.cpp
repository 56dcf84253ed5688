// The objects of an event dispatch manager: their records, the sorted lists they enter,
// lookups, removal, migration, priorities and the owner-only accessors, and the requests
// other threads hand to the owner as event objects.
#include <plexcore/conn/edm.h>
#include <plexcore/ut/time.h>

#include <cmath>
#include <initializer_list>

#include "foundation/core/alloc.h"
#include "transport/edm/edm.h"
#include "transport/link/link.h"
#include "transport/link/registry.h"

namespace {

using namespace plex::conn;

// kEntered means the object is in its list now. kPosted means a carrier event takes the request to
// the owner thread, which acts on it later. kRefused means nothing was entered and the caller
// still has to free what it made.
enum class Entry { kEntered, kPosted, kRefused };

X_INT4 AddHandler(X_PTR thing, XedmCallData *, X_PTR);
X_INT4 RemoveHandler(X_PTR thing, XedmCallData *, X_PTR);

void LinkAfter(XedmObject object, XutDqNode *node) noexcept {
    XutDqRightInsert(&object->links, node);
}

// Sorted entry: walks from the tail and goes in after the first object whose priority is
// at least the new one's, so equal priorities keep their order of entry.
void SortIn(XutDqNode *list, XedmObject object) noexcept {
    // With priorities 5, 3, 3, 1 a new 3 passes the 1 and stops behind the second 3. If no object
    // stops the walk, node is the list head and the new object becomes the first. The order among
    // equals matters for carriers, too: a posted add is run before a removal posted after it.
    XutDqNode *node = list->left;
    while (node != list && ObjectOf(node)->priority < object->priority)
        node = node->left;
    LinkAfter(object, node);
}

// Steps 2 and 3 of entering: the object goes into its list (and a timeout into the heap).
bool LinkObject(Xedm edm, XedmObject object) noexcept {
    XutDqNode *list = ListOf(edm, object->type);
    if (list == nullptr)
        return Fail(X_ERR_VALUE_INVALID, false);
    if (object->type == kTypeTimeout) {
        auto *timeout = static_cast<XedmTimeout>(object->object);
        // The heap insertion is the step that can fail, so it comes before the counter and the
        // list: a refusal leaves nothing to undo. A timeout that is in the heap already is not
        // inserted again.
        if (!timeout->in_heap) {
            if (!XutFHeapInsert(edm->heap, timeout->heap_node))
                return false;
            timeout->in_heap = true;
        }
        ++edm->stats->num_timeout_objects;
    } else if (object->type == kTypeEvent) {
        ++edm->stats->num_event_objects;
    } else {
        ++edm->stats->num_io_objects;
    }
    SortIn(list, object);
    return true;
}

X_BOOL WakeOwner(Xedm edm) noexcept {
    // Block sets the mark around the driver's wait. Without it there is no wait to interrupt, and
    // the call counts as a success.
    if ((edm->state & kWaitingMark) == 0)
        return TRUE;
    return edm->driver->wake_up(edm);
}

// Enters an event object carrying a request for the owner, and wakes the owner.
Entry PostToOwner(Xedm edm, X_PTR request, XedmCallbackFunc handler, X_BOOL *result) noexcept {
    XedmEvent event = XedmEventCreate(request);
    if (event == nullptr)
        return Entry::kRefused;
    XedmObject carrier = XedmObjectCreate(edm, kTypeEvent, event, X_EDM_MODE_EVENT, 0, nullptr, 0,
                                          -1, handler, nullptr);
    if (carrier == nullptr) {
        // No object took the event over, so it is freed here.
        XedmEventDestroy(event);
        return Entry::kRefused;
    }
    // From here the carrier is an ordinary event: the event step runs its handler, then DropEvent
    // frees the carrier and its event record. The request inside is not freed with them; the
    // handler has to settle that.
    LinkObject(edm, carrier);
    *result = WakeOwner(edm);
    return Entry::kPosted;
}

// Entering an object, the caller holding the lock; *result is what the add reports.
Entry Enter(Xedm edm, XedmObject object, X_BOOL *result) noexcept {
    bool owner = IsOwner(edm);
    // Another thread neither links an I/O object nor calls the driver's enable for it; both are
    // left to the owner. Timeouts and events are linked directly, under the caller's lock.
    if (!owner && IsIo(object)) {
        Entry entry = PostToOwner(edm, object, AddHandler, result);
        // XedmObjectRemove needs to know that a carrier still points at this object although it is
        // in no list.
        object->add_posted = entry == Entry::kPosted;
        return entry;
    }
    if (!LinkObject(edm, object))
        return Entry::kRefused;
    *result = TRUE;
    // XedmDequeueReadyObject leaves the flag set, so an object that is taken out and entered
    // again, to change its priority or its manager, gets back into the ready queue here. It goes
    // to the end of that queue.
    if (object->queued)
        XedmQueueReadyObject(object);
    // The object is already listed at this point. A failure to start notifications shows only in
    // *result, while the return value stays kEntered; XedmObjectAdd tells the two cases apart by
    // that.
    if (IsIo(object)) {
        if (object->set_multiplex == nullptr)
            *result = Fail(X_ERR_UNSUPPORTED, FALSE);
        else
            *result = edm->driver->enable(edm, object, TRUE);
    }
    // The owner may be blocked for a time worked out before this entry. Waking it lets it run the
    // event or shorten its wait to the new timeout.
    if (!owner)
        *result = WakeOwner(edm);
    return Entry::kEntered;
}

// The owner's side of another thread's add: the object goes in now, in the owner thread.
X_INT4 AddHandler(X_PTR thing, XedmCallData *, X_PTR) {
    auto *object = static_cast<XedmObject>(static_cast<XedmEvent>(thing)->data);
    Xedm edm = object->edm;
    // The event step runs handlers unlocked, so the lock is taken here before the object's flags
    // and the lists are touched.
    EdmHold hold(edm);
    // The carrier has done its work, so a later XedmObjectRemove must take the ordinary path and
    // no longer leave the object to this handler.
    object->add_posted = false;
    if (object->remove_pending) {
        XedmObjectDestroy(object); // removed by the owner before it went in
        return 0;
    }
    X_BOOL result = TRUE;
    Enter(edm, object, &result);
    return 0;
}

// The owner's side of another thread's removal: the listed object like the copy goes.
X_INT4 RemoveHandler(X_PTR thing, XedmCallData *, X_PTR) {
    auto *copy = static_cast<XedmObject>(static_cast<XedmEvent>(thing)->data);
    X_INT4 state[X_ERR_STATE_WORDS];
    // Finding nothing is an ordinary outcome, for instance when the owner has removed the object
    // in the meantime. The owner's error state is put back so that this lookup leaves no trace in
    // it.
    XutErrNumSave(state);
    // The search goes by field values and not by the original object's address, because that
    // object may have been freed before the request is handled.
    XedmObject found = XedmObjectLookup(copy->edm, copy->type, copy->object, copy->multiplex_mode,
                                        copy->check_mode, copy->callback, copy->argument);
    if (found != nullptr)
        XedmObjectRemove(copy->edm, found);
    XutErrNumRestore(state);
    // The copy shares the watched thing with the object: only the record goes.
    static_cast<XedmEvent>(thing)->data = nullptr;
    X_FREE(copy);
    return 0;
}

bool Matches(XedmObject o, X_INT4 type, X_PTR thing, X_INT4 mode, X_INT4 check_mode,
             XedmCallbackFunc callback, X_PTR argument) noexcept {
    // The value -1, cast to the pointer types, stands for any callback or any argument, as a plain
    // -1 does for the two modes. Type and thing have no wildcard. An object marked remove_pending
    // is still listed but can no longer be found.
    const auto any_callback = reinterpret_cast<XedmCallbackFunc>(static_cast<intptr_t>(-1));
    const auto any_argument = reinterpret_cast<X_PTR>(static_cast<intptr_t>(-1));
    return !o->remove_pending && o->type == type && o->object == thing &&
           (mode == -1 || o->multiplex_mode == mode) &&
           (check_mode == -1 || o->check_mode == check_mode) &&
           (callback == any_callback || o->callback == callback) &&
           (argument == any_argument || o->argument == argument);
}

// An I/O object equal in every field a duplicate is told by, wildcards taken literally.
bool Duplicate(Xedm edm, X_INT4 type, X_PTR thing, X_INT4 mode, X_INT4 check_mode,
               XedmCallbackFunc callback, X_PTR argument) noexcept {
    // Objects marked remove_pending do not count, so a callback may remove its own object and add
    // the same watch again before the old record is freed.
    for (XutDqNode *n = edm->io_list.right; n != &edm->io_list; n = n->right) {
        XedmObject o = ObjectOf(n);
        if (!o->remove_pending && o->type == type && o->object == thing &&
            o->multiplex_mode == mode && o->check_mode == check_mode && o->callback == callback &&
            o->argument == argument)
            return true;
    }
    return false;
}

// Frees an object whose add failed, leaving its timeout or event record to the caller.
void FreeRecordOnly(XedmObject object) noexcept {
    // The timeout record outlives the object here, so its back pointer must not be left pointing
    // at freed memory.
    if (object->type == kTypeTimeout)
        static_cast<XedmTimeout>(object->object)->owner = nullptr;
    X_FREE(object);
}

bool IsTypeInRange(X_INT4 type) noexcept {
    return type >= 0 && type <= 4;
}

// An owner-only call on an object: FALSE with the error when it may not run.
bool OwnerCall(XedmObject object, const void *out) noexcept {
    if (object == nullptr || out == nullptr)
        return Fail(X_ERR_NULL_POINTER, false);
    if (!IsOwner(object->edm))
        return Fail(X_ERR_UNSUPPORTED, false);
    return true;
}

} // namespace

// The two handlers are private to this file, so comparing the callback is enough to tell a request
// from a user's event. EventStep uses this to run requests itself in queue mode.
bool plex::conn::IsCarrier(XedmObject object) noexcept {
    return object->type == kTypeEvent &&
           (object->callback == AddHandler || object->callback == RemoveHandler);
}

// Unlinking first is required: XedmObjectDestroy refuses an object that is still in a list.
void plex::conn::FreeRemoved(Xedm edm, XedmObject object) noexcept {
    XedmObjectRemoveInternal2(edm, object);
    XedmObjectDestroy(object);
}

// Frees a listed object of a manager being destroyed, whose wait driver is gone already
// with every registration: the link's device is not asked again (the link may be gone).
// A pending removal's copy goes with its carrier, a pending add's object stays with the
// caller that made it.
void plex::conn::DestroyListed(Xedm edm, XedmObject object) noexcept {
    // The object leaves the ready queue and its list before anything is freed, so neither keeps a
    // pointer to it.
    XedmDequeueReadyObject(object);
    XedmObjectRemoveInternal2(edm, object);
    if (object->type == kTypeEvent && object->callback == RemoveHandler) {
        auto *event = static_cast<XedmEvent>(object->object);
        X_FREE(event->data);
        event->data = nullptr;
    } else if (object->type == kTypeEvent && object->callback == AddHandler) {
        // The caller's object, unless the owner removed it meanwhile.
        auto *added = static_cast<XedmObject>(static_cast<XedmEvent>(object->object)->data);
        if (added->remove_pending)
            XedmObjectDestroy(added);
    }
    XedmObjectDestroy(object);
}

// ---- records

XedmTimeout XedmTimeoutCreate(X_REAL8 interval) {
    // Written as a negated comparison so that NaN is refused along with negative values. Interval
    // 0 is allowed and makes the timeout due on every pass.
    if (!(interval >= 0.0))
        return Fail<XedmTimeout>(X_ERR_VALUE_INVALID, nullptr);
    auto *timeout = static_cast<XedmTimeout>(X_CALLOC(sizeof(XedmTimeoutStruct)));
    if (timeout == nullptr)
        return plex::core::OutOfMemory<XedmTimeout>(nullptr);
    // The node carries a pointer back to the record; TimeoutStep and WaitTime read it from the top
    // of the heap to get at the expiration and the owner.
    timeout->heap_node = XutFHeapNodeCreate(timeout);
    if (timeout->heap_node == nullptr) {
        X_FREE(timeout);
        return plex::core::OutOfMemory<XedmTimeout>(nullptr);
    }
    X_REAL8 now = XutGetWallTime();
    timeout->interval = interval;
    // Creation counts as the first dispatch: made at 100 with interval 2, the timeout first
    // expires at 102, not at once.
    timeout->last_dispatch = now;
    timeout->next_expiration = now + interval;
    return timeout;
}

X_BOOL XedmTimeoutGetInterval(XedmTimeout timeout, X_REAL8 *interval) {
    if (timeout == nullptr || interval == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    *interval = timeout->interval;
    return TRUE;
}

X_BOOL XedmTimeoutDestroy(XedmTimeout timeout) {
    if (timeout == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    // The node must be out of the heap by now. For a listed object XedmObjectRemoveInternal2 sees
    // to that.
    XutFHeapNodeDestroy(timeout->heap_node);
    X_FREE(timeout);
    return TRUE;
}

XedmEvent XedmEventCreate(X_PTR data) {
    auto *event = static_cast<XedmEvent>(X_MALLOC(sizeof(XedmEventStruct)));
    if (event == nullptr)
        return plex::core::OutOfMemory<XedmEvent>(nullptr);
    // Only the pointer is kept. XedmEventDestroy frees the record and leaves what data points to
    // alone.
    event->data = data;
    return event;
}

X_BOOL XedmEventGetData(XedmEvent event, X_PTR *data) {
    if (event == nullptr || data == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    *data = event->data;
    return TRUE;
}

X_BOOL XedmEventDestroy(XedmEvent event) {
    if (event == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    X_FREE(event);
    return TRUE;
}

XedmObject XedmObjectCreate(Xedm edm, X_INT4 type, X_PTR thing, X_INT4 multiplex_mode,
                            uintptr_t multiplex_source, XipcLinkSetMultiplexFunc set_multiplex,
                            X_UINT4 window_message, X_INT4 check_mode, XedmCallbackFunc callback,
                            X_PTR argument) {
    // The zeroed record matters: null links mean "in no list", the priority starts at 0, and the
    // flags busy, queued, remove_pending and add_posted start clear.
    auto *object = static_cast<XedmObject>(X_CALLOC(sizeof(XedmObjectStruct)));
    if (object == nullptr)
        return plex::core::OutOfMemory<XedmObject>(nullptr);
    object->type = type;
    object->edm = edm;
    object->object = thing;
    object->multiplex_mode = multiplex_mode;
    object->multiplex_source = multiplex_source;
    object->check_mode = check_mode;
    object->callback = callback;
    object->argument = argument;
    object->set_multiplex = set_multiplex;
    object->window_message = window_message;
    // The heap leads to the timeout record, and owner leads from there to the object to dispatch.
    // Creating a second object for the same timeout moves this pointer, which
    // XedmObjectRemoveInternal has to undo.
    if (type == kTypeTimeout && thing != nullptr)
        static_cast<XedmTimeout>(thing)->owner = object;
    return object;
}

// Frees the timeout or event record along with the object. The link or source of an I/O object is
// not touched and stays with whoever made it.
X_BOOL XedmObjectDestroy(XedmObject object) {
    if (object == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    if (object->links.right != nullptr)
        return Fail(X_ERR_OBJECT_IN_USE, FALSE); // still listed
    if (object->type == kTypeTimeout && object->object != nullptr)
        XedmTimeoutDestroy(static_cast<XedmTimeout>(object->object));
    else if (object->type == kTypeEvent && object->object != nullptr)
        XedmEventDestroy(static_cast<XedmEvent>(object->object));
    X_FREE(object);
    return TRUE;
}

// ---- entering and removal

X_BOOL XedmObjectAddInternal(Xedm edm, XedmObject object) {
    // Takes no lock itself; the callers in this file hold the manager's lock. For a posted add the
    // result only says whether the owner could be woken, not whether the object went in.
    if (edm == nullptr || object == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    X_BOOL result = FALSE;
    if (Enter(edm, object, &result) == Entry::kRefused)
        return FALSE;
    return result;
}

X_BOOL XedmObjectRemoveInternal2(Xedm edm, XedmObject object) {
    if (edm == nullptr || object == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    // Null links mark an object that is in no list, so a second removal changes neither the
    // counters nor the heap.
    if (object->links.right == nullptr)
        return TRUE; // in no list
    if (object->type == kTypeTimeout) {
        --edm->stats->num_timeout_objects;
        auto *timeout = static_cast<XedmTimeout>(object->object);
        // An expired timeout leaves the heap while it is being dispatched but stays in its list,
        // so the two memberships are undone separately.
        if (timeout->in_heap) {
            XutFHeapDeleteNode(edm->heap, timeout->heap_node);
            timeout->in_heap = false;
        }
    } else if (object->type == kTypeEvent) {
        --edm->stats->num_event_objects;
    } else {
        --edm->stats->num_io_objects;
    }
    // Unlinking needs only the two neighbours and not the list head, so it works equally for an
    // event in the local batch of EventStep. Clearing the links afterwards is what lets
    // XedmObjectDestroy accept the object.
    object->links.left->right = object->links.right;
    object->links.right->left = object->links.left;
    object->links.left = object->links.right = nullptr;
    return TRUE;
}

X_BOOL XedmObjectRemoveInternal(Xedm edm, XedmObject object, X_BOOL force, X_INT4 *posted) {
    if (edm == nullptr || object == nullptr || posted == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    // *posted tells the caller which path was taken. At 1 the request is with the owner and the
    // object must not be freed here; at 0 the work was done at once.
    if (!IsOwner(edm)) {
        // A copy the owner looks the object up by; the object itself stays untouched.
        // Field by field: the owner may be flipping the busy flag of a running event.
        XedmObject copy = XedmObjectCreate(object->edm, object->type, object->object,
                                           object->multiplex_mode, object->multiplex_source,
                                           object->set_multiplex, object->window_message,
                                           object->check_mode, object->callback, object->argument);
        if (copy == nullptr)
            return FALSE;
        // XedmObjectCreate has just pointed owner at the copy. Left that way, an expiring timeout
        // would dispatch the copy, and later follow a pointer to freed memory.
        if (object->type == kTypeTimeout) // the record stays the object's
            static_cast<XedmTimeout>(object->object)->owner = object;
        X_BOOL result = FALSE;
        if (PostToOwner(edm, copy, RemoveHandler, &result) == Entry::kRefused) {
            // Only the copy's own memory is released. XedmObjectDestroy would also free the
            // timeout or event record, which still belongs to the listed object.
            X_FREE(copy);
            return FALSE;
        }
        *posted = 1;
        return result;
    }
    // Notifications stop before the object leaves the list, so the driver is given an object that
    // is still entered.
    if (IsIo(object))
        edm->driver->enable(edm, object, FALSE);
    XedmDequeueReadyObject(object);
    // A busy object stays linked unless forced, because the dispatcher still needs its place in
    // the list after the callback. It is unlinked later, when the dispatcher sees remove_pending.
    if (!object->busy || force)
        XedmObjectRemoveInternal2(edm, object);
    *posted = 0;
    return TRUE;
}

// ---- adds

XedmObject XedmObjectAdd(Xedm edm, X_INT4 type, X_PTR thing, X_INT4 multiplex_mode,
                         uintptr_t multiplex_source, XipcLinkSetMultiplexFunc set_multiplex,
                         X_UINT4 window_message, X_INT4 check_mode, XedmCallbackFunc callback,
                         X_PTR argument) {
    if (edm == nullptr)
        return Fail<XedmObject>(X_ERR_NULL_POINTER, nullptr);
    // The order decides which error is reported: mode 12 is out of range and gives
    // X_ERR_VALUE_INVALID, while mode 3 is in range but not taken and gives X_ERR_TYPE_MISMATCH
    // further down. Null pointers are tested between the two.
    if (!IsTypeInRange(type) || multiplex_mode < 0 || multiplex_mode > 9)
        return Fail<XedmObject>(X_ERR_VALUE_INVALID, nullptr);
    if (thing == nullptr || callback == nullptr)
        return Fail<XedmObject>(X_ERR_NULL_POINTER, nullptr);
    if (multiplex_mode != 0 && multiplex_mode != 1 && multiplex_mode != 5 && multiplex_mode != 8 &&
        multiplex_mode != 9)
        return Fail<XedmObject>(X_ERR_TYPE_MISMATCH, nullptr);
    if (type == 1)
        return Fail<XedmObject>(X_ERR_VALUE_INVALID, nullptr);
    bool io = type == kTypeLink || type == kTypeSource;
    if (io && check_mode != 0 && check_mode != 1)
        return Fail<XedmObject>(X_ERR_VALUE_INVALID, nullptr);
    // One hold spans the duplicate check and the entry, so no other thread can enter the same I/O
    // object in between.
    EdmHold hold(edm);
    if (io && Duplicate(edm, type, thing, multiplex_mode, check_mode, callback, argument))
        return Fail<XedmObject>(X_ERR_ALREADY_EXISTS, nullptr);
    XedmObject object =
        XedmObjectCreate(edm, type, thing, multiplex_mode, multiplex_source, set_multiplex,
                         window_message, check_mode, callback, argument);
    if (object == nullptr)
        return nullptr;
    X_BOOL result = FALSE;
    Entry entry = Enter(edm, object, &result);
    if (entry == Entry::kRefused) {
        // On failure the timeout or event record is still the caller's. XedmTimeoutAdd and
        // XedmEventAdd destroy it themselves, so freeing it here would free it twice.
        FreeRecordOnly(object);
        return nullptr;
    }
    // An owner's add whose notifications could not start is taken back: listed but never
    // notified, its user would wait for ever.
    if (entry == Entry::kEntered && io && !result) {
        XedmDequeueReadyObject(object);
        XedmObjectRemoveInternal2(edm, object);
        FreeRecordOnly(object);
        return nullptr;
    }
    return object;
}

XedmObject XedmLinkAdd(Xedm edm, XipcLink link, X_INT4 check_mode, XedmCallbackFunc callback,
                       X_PTR argument) {
    if (edm == nullptr || link == nullptr || callback == nullptr)
        return Fail<XedmObject>(X_ERR_NULL_POINTER, nullptr);
    if (check_mode != 0 && check_mode != 1)
        return Fail<XedmObject>(X_ERR_VALUE_INVALID, nullptr);
    // The source is asked for once, at the time of the add, and stored in the object. The driver
    // supplies the mode, the function that switches notifications and the window message.
    uintptr_t source = 0;
    if (!XipcLinkGetMultiplexSource(link, &source))
        return nullptr;
    XipcLinkDriver driver = link->driver;
    return XedmObjectAdd(edm, kTypeLink, link, driver->multiplex_mode, source,
                         driver->set_multiplex, driver->window_message, check_mode, callback,
                         argument);
}

XedmObject XedmSourceAdd(Xedm edm, X_PTR source, X_INT4 multiplex_mode,
                         XipcLinkSetMultiplexFunc set_multiplex, X_UINT4 window_message,
                         X_INT4 check_mode, XedmCallbackFunc callback, X_PTR argument) {
    // Modes 1 to 7 pass this test but are turned down by the next one with a different error, so 0
    // is the only mode accepted.
    if ((check_mode != 0 && check_mode != 1) || multiplex_mode < 0 || multiplex_mode > 7)
        return Fail<XedmObject>(X_ERR_VALUE_INVALID, nullptr);
    if (multiplex_mode != 0)
        return Fail<XedmObject>(X_ERR_TYPE_MISMATCH, nullptr);
    if (source == nullptr)
        return Fail<XedmObject>(X_ERR_NULL_POINTER, nullptr);
    // The source points to an int, whose value is read now and kept as the multiplex source. The
    // pointer itself is stored as the object's identity: XedmSourceLookup compares it and
    // XedmObjectPrint reads through it again, so it has to stay valid while the object exists.
    auto handle = static_cast<uintptr_t>(static_cast<intptr_t>(*static_cast<int *>(source)));
    return XedmObjectAdd(edm, kTypeSource, source, 0, handle, set_multiplex, window_message,
                         check_mode, callback, argument);
}

XedmObject XedmTimeoutAdd(Xedm edm, X_REAL8 interval, XedmCallbackFunc callback, X_PTR argument) {
    if (edm == nullptr || callback == nullptr)
        return Fail<XedmObject>(X_ERR_NULL_POINTER, nullptr);
    XedmTimeout timeout = XedmTimeoutCreate(interval);
    if (timeout == nullptr)
        return nullptr;
    XedmObject object = XedmObjectAdd(edm, kTypeTimeout, timeout, X_EDM_MODE_TIMEOUT, 0, nullptr, 0,
                                      -1, callback, argument);
    if (object == nullptr) {
        // The error number of the failed add is kept across the clean-up, so the caller sees why
        // the add failed.
        X_INT4 err = XutErrNumGet();
        XedmTimeoutDestroy(timeout);
        XutErrNumSet(err);
    }
    return object;
}

XedmObject XedmEventAdd(Xedm edm, X_PTR data, XedmCallbackFunc callback, X_PTR argument) {
    if (edm == nullptr || callback == nullptr)
        return Fail<XedmObject>(X_ERR_NULL_POINTER, nullptr);
    XedmEvent event = XedmEventCreate(data);
    if (event == nullptr)
        return nullptr;
    XedmObject object = XedmObjectAdd(edm, kTypeEvent, event, X_EDM_MODE_EVENT, 0, nullptr, 0, -1,
                                      callback, argument);
    if (object == nullptr) {
        // Saved and set again around the clean-up for the same reason as in XedmTimeoutAdd.
        X_INT4 err = XutErrNumGet();
        XedmEventDestroy(event);
        XutErrNumSet(err);
    }
    return object;
}

// ---- lookups

XedmObject XedmObjectLookupInternal(Xedm edm, X_INT4 type, X_PTR thing, X_INT4 multiplex_mode,
                                    X_INT4 check_mode, XedmCallbackFunc callback, X_PTR argument) {
    // Takes no lock, so the caller has to hold it. Type 1 has no objects to find and ends in
    // X_ERR_NOT_FOUND.
    if (edm == nullptr)
        return Fail<XedmObject>(X_ERR_NULL_POINTER, nullptr);
    XutDqNode *list = type == 1 ? nullptr : ListOf(edm, type);
    if (list != nullptr) {
        // The list is sorted by priority, so with wildcards the match of highest priority is
        // returned, and among equals the one entered first.
        for (XutDqNode *n = list->right; n != list; n = n->right) {
            XedmObject o = ObjectOf(n);
            if (Matches(o, type, thing, multiplex_mode, check_mode, callback, argument))
                return o;
        }
    }
    return Fail<XedmObject>(X_ERR_NOT_FOUND, nullptr);
}

XedmObject XedmObjectLookup(Xedm edm, X_INT4 type, X_PTR thing, X_INT4 multiplex_mode,
                            X_INT4 check_mode, XedmCallbackFunc callback, X_PTR argument) {
    if (edm == nullptr)
        return Fail<XedmObject>(X_ERR_NULL_POINTER, nullptr);
    EdmHold hold(edm);
    return XedmObjectLookupInternal(edm, type, thing, multiplex_mode, check_mode, callback,
                                    argument);
}

namespace {
const auto kAnyCallback = reinterpret_cast<XedmCallbackFunc>(static_cast<intptr_t>(-1));
const auto kAnyArgument = reinterpret_cast<X_PTR>(static_cast<intptr_t>(-1));
} // namespace

XedmObject XedmLinkLookup(Xedm edm, XipcLink link, X_INT4 check_mode) {
    // The wildcard -1 is refused here, although XedmObjectLookup would take it: the caller has to
    // name the check mode.
    if (check_mode != 0 && check_mode != 1)
        return Fail<XedmObject>(X_ERR_VALUE_INVALID, nullptr);
    return XedmObjectLookup(edm, kTypeLink, link, -1, check_mode, kAnyCallback, kAnyArgument);
}

XedmObject XedmSourceLookup(Xedm edm, X_PTR source, X_INT4 multiplex_mode, X_INT4 check_mode) {
    if ((check_mode != 0 && check_mode != 1) || multiplex_mode < 0 || multiplex_mode > 7)
        return Fail<XedmObject>(X_ERR_VALUE_INVALID, nullptr);
    return XedmObjectLookup(edm, kTypeSource, source, multiplex_mode, check_mode, kAnyCallback,
                            kAnyArgument);
}

// The check mode is a wildcard because it says nothing about a timeout; the record's address alone
// identifies the object.
XedmObject XedmTimeoutLookup(Xedm edm, XedmTimeout timeout) {
    return XedmObjectLookup(edm, kTypeTimeout, timeout, X_EDM_MODE_TIMEOUT, -1, kAnyCallback,
                            kAnyArgument);
}

XedmObject XedmEventLookup(Xedm edm, XedmEvent event) {
    return XedmObjectLookup(edm, kTypeEvent, event, X_EDM_MODE_EVENT, -1, kAnyCallback,
                            kAnyArgument);
}

// ---- management

X_BOOL XedmObjectRemove(Xedm edm, XedmObject object) {
    if (edm == nullptr || object == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    EdmHold hold(edm);
    if (object->edm != edm)
        return Fail(X_ERR_VALUE_INVALID, FALSE);
    if (object->remove_pending)
        return TRUE;
    // The object is in no list yet and its carrier still points at it, so it can be neither
    // unlinked nor freed now. A call from another thread goes on below and posts a removal, which
    // comes behind the add in the event list.
    if (object->add_posted && IsOwner(edm)) {
        object->remove_pending = true; // its add, when the owner runs it, frees it
        return TRUE;
    }
    X_INT4 posted = 0;
    X_BOOL result = XedmObjectRemoveInternal(edm, object, FALSE, &posted);
    // Another thread's call ends here. The owner does the removal later, so a true result means
    // only that the request was handed over.
    if (posted)
        return result;
    if (object->busy)
        object->remove_pending = true; // the dispatcher frees it when it lets go
    else
        XedmObjectDestroy(object);
    return TRUE;
}

X_BOOL XedmObjectMigrate(Xedm edm, XedmObject object, Xedm new_edm) {
    if (edm == nullptr || object == nullptr || new_edm == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    if (!IsOwner(edm))
        return Fail(X_ERR_UNSUPPORTED, FALSE);
    EdmHold hold(edm);
    EdmHold hold_new(new_edm); // recursive: the same manager is taken twice
    // A busy object is refused because the dispatcher that runs it goes on using this manager's
    // list and driver after the callback.
    if (object->edm != edm || object->busy || object->remove_pending)
        return Fail(X_ERR_VALUE_INVALID, FALSE);
    X_INT4 posted = 0;
    if (!XedmObjectRemoveInternal(edm, object, FALSE, &posted))
        return FALSE;
    // The manager must be changed before the object is entered: the ready queue, and AddHandler if
    // the add is posted to the new owner, find the manager through this field.
    object->edm = new_edm;
    return XedmObjectAddInternal(new_edm, object);
}

// Visits I/O objects, timeouts and events in that order, each list by falling priority. A non-zero
// result of the function stops the walk and is returned. The lock is held throughout.
X_INT4 XedmObjectTraverse(Xedm edm, XedmTraverseFunc function, X_PTR argument) {
    if (edm == nullptr || function == nullptr)
        return Fail<X_INT4>(X_ERR_NULL_POINTER, 0);
    EdmHold hold(edm);
    for (XutDqNode *list : {&edm->io_list, &edm->timeout_list, &edm->event_list}) {
        XutDqNode *n = list->right;
        while (n != list) {
            // The successor is read beforehand, so the function may remove the object it is given.
            XutDqNode *next = n->right;
            XedmObject o = ObjectOf(n);
            if (!o->remove_pending) {
                if (X_INT4 result = function(edm, o, argument))
                    return result;
            }
            n = next;
        }
    }
    // A full walk also returns 0, with X_ERR_END_OF_TRAVERSAL set, which tells it apart from a
    // call refused for a null pointer.
    return Fail<X_INT4>(X_ERR_END_OF_TRAVERSAL, 0);
}

X_BOOL XedmObjectSetPriority(XedmObject object, X_INT4 priority) {
    if (object == nullptr)
        return Fail(X_ERR_NULL_POINTER, FALSE);
    Xedm edm = object->edm;
    if (!IsOwner(edm))
        return Fail(X_ERR_UNSUPPORTED, FALSE);
    EdmHold hold(edm);
    // The value is stored before the checks below, so an event in the middle of its callback
    // reports the new priority even though it is not moved.
    object->priority = priority;
    // A removed object is gone for the lists; an event being run stays in its batch.
    if (object->remove_pending || (object->type == kTypeEvent && object->busy))
        return TRUE;
    X_INT4 posted = 0;
    // Lists are sorted on entry only, so the object is taken out and entered again at its new
    // place. The removal is forced because a busy object would otherwise stay linked and then be
    // linked a second time. An I/O object has its notifications switched off and on again on the
    // way.
    if (!XedmObjectRemoveInternal(edm, object, TRUE, &posted))
        return FALSE;
    return XedmObjectAddInternal(edm, object);
}

// ---- owner-only accessors

namespace {

// An owner-only read of one field, under the lock.
template <typename T, typename Read> X_BOOL ReadField(XedmObject object, T *out, Read read) {
    // The checks come before the lock, because the lock is reached through the object, which may
    // be null. The readers below differ only in the field they pick.
    if (!OwnerCall(object, out))
        return FALSE;
    EdmHold hold(object->edm);
    *out = read(object);
    return TRUE;
}

} // namespace

X_BOOL XedmObjectGetType(XedmObject object, X_INT4 *type) {
    return ReadField(object, type, [](XedmObject o) { return o->type; });
}

X_BOOL XedmObjectGetMultiplexMode(XedmObject object, X_INT4 *mode) {
    return ReadField(object, mode, [](XedmObject o) { return o->multiplex_mode; });
}

X_BOOL XedmObjectGetPriority(XedmObject object, X_INT4 *priority) {
    return ReadField(object, priority, [](XedmObject o) { return o->priority; });
}

X_BOOL XedmObjectGetCheckMode(XedmObject object, X_INT4 *check_mode) {
    return ReadField(object, check_mode, [](XedmObject o) { return o->check_mode; });
}

X_BOOL XedmObjectGetEDM(XedmObject object, Xedm *edm) {
    return ReadField(object, edm, [](XedmObject o) { return o->edm; });
}

X_BOOL XedmObjectGetUserProp(XedmObject object, X_PTR *value) {
    return ReadField(object, value, [](XedmObject o) { return o->user_prop; });
}

X_BOOL XedmObjectGetObjectSource(XedmObject object, X_PTR *thing) {
    return ReadField(object, thing, [](XedmObject o) { return o->object; });
}

// Hands out the address of the field inside the object, not its value as XedmObjectGetObjectSource
// does. The address is good only while the object exists.
X_BOOL XedmObjectGetObject(XedmObject object, X_PTR **thing_field) {
    return ReadField(object, thing_field, [](XedmObject o) { return &o->object; });
}

X_BOOL XedmObjectSetUserProp(XedmObject object, X_PTR value) {
    // The address of the parameter is not null, so this tests only the object and the calling
    // thread. A null value is allowed and clears the property.
    if (!OwnerCall(object, &value))
        return FALSE;
    EdmHold hold(object->edm);
    object->user_prop = value;
    return TRUE;
}

X_BOOL XedmObjectCallSetMultiplexFunc(XedmObject object, X_INT4 check_mode, X_PTR window,
                                      X_BOOL enable, X_UINT4 window_message) {
    if (!OwnerCall(object, &check_mode))
        return FALSE;
    if (object->set_multiplex == nullptr)
        return Fail(X_ERR_UNSUPPORTED, FALSE);
    // For a link the function gets the link and its device. For other objects the link argument is
    // null and the watched thing itself takes the place of the device.
    if (object->type == kTypeLink) {
        auto *link = static_cast<XipcLink>(object->object);
        return object->set_multiplex(link, link->device, check_mode, window, enable,
                                     window_message);
    }
    return object->set_multiplex(nullptr, object->object, check_mode, window, enable,
                                 window_message);
}

X_BOOL XedmObjectPrint(XedmObject object, XedmPrintFunc print) {
    // The cast serves only the null test on the function pointer. Like the call above, this one
    // reads the object without taking the lock and relies on running in the owner thread.
    if (!OwnerCall(object, reinterpret_cast<const void *>(print)))
        return FALSE;
    print("  type = %d\n", object->type);
    if (object->type == kTypeTimeout) {
        auto *timeout = static_cast<XedmTimeout>(object->object);
        // Each text comes from its own shared buffer.
        print("  timeout interval %s, last dispatch %s\n", XutRealToStr(timeout->interval),
              XutTimeNumToStr(timeout->last_dispatch));
    } else if (object->type == kTypeSource) {
        print("  source %ld\n", static_cast<long>(*static_cast<int *>(object->object)));
    } else if (object->type == kTypeLink) {
        auto *link = static_cast<XipcLink>(object->object);
        print("  link %s\n", link->name != nullptr ? link->name : "");
    }
    print("  multiplex mode = %d\n", object->multiplex_mode);
    print("  priority = %ld\n", static_cast<long>(object->priority));
    print("  multiplex resource = %lx\n", static_cast<unsigned long>(object->multiplex_source));
    print("  check mode = %d\n", object->check_mode);
    print("  user prop = %lx.\n",
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object->user_prop)));
    return TRUE;
}
