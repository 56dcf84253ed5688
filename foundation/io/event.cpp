// Event records, interval timers, and the platform's event objects.
#include <plexcore/ut/err.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "foundation/core/alloc.h"
#include "foundation/io/mux.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/lasterror.h"

namespace {

using plex::io::kTimerEvent;
using plex::io::kUserEvent;

// Creates the event records that go through a mux and binds each to its owner, handler and way of
// being queued again. User events enter through XutEventPost, timer events through XutTimerPost,
// and link events are built by LinkEventCreate and posted to the mux's port by EventComplete.
// XutEventRepost needs no knowledge of the kind, since it calls the function stored in the record.
// The port refers to memory inside the record, so a record it holds must not be freed. The last
// functions wrap platform event objects, which are separate from these records, behind untyped
// handles.
X_BOOL RepostUser(X_PTR, XutMux mux, XutEvent event) {
    return XutMuxEventNotifyInternal(mux, event);
}

// The repost function XutTimerPost stores in its events. The first argument is the timer, unused
// because the event's owner field already points to it.
X_BOOL RearmTimer(X_PTR, XutMux mux, XutEvent event) {
    return XutMuxTimerEventPostInternal(mux, event);
}

// Returns false so that functions with a truth result can set the error and return in one
// statement; those returning pointers call it and then return null themselves.
bool NullPointer() {
    XutErrNumSet(X_ERR_NULL_POINTER);
    return false;
}

// The getters' common checks: both pointers present, the type in [low, high].
bool Readable(XutEvent event, const void *out, X_INT4 low, X_INT4 high) {
    if (event == nullptr || out == nullptr)
        return NullPointer();
    // The getters write their output after this check, so it stays unchanged on failure.
    if (event->type < low || event->type > high) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return false;
    }
    return true;
}

// The range test needs the link event types to be numbered without a gap, accept lowest and send
// highest. A new link type has to fall between them, and other types outside.
constexpr X_INT4 kLinkLow = plex::io::kAcceptEvent;
constexpr X_INT4 kLinkHigh = plex::io::kSendEvent;

plex::platform::Event *EventObject(X_PTR handle) {
    if (handle == nullptr) {
        NullPointer();
        return nullptr;
    }
    // The handle must have been stored as an Object pointer, since that is what it is cast back
    // to. An object of another kind gives null here and is reported as EBADF.
    plex::platform::Event *event =
        plex::platform::AsEvent(static_cast<plex::platform::Object *>(handle));
    if (event == nullptr)
        XutErrNumSetOs(EBADF);
    return event;
}

} // namespace

namespace plex::io {

// Builds the record without posting it. The link is both the owner, which XutEventGetLink returns,
// and the object passed to the repost function. A null repost is accepted here, but XutEventRepost
// then fails with X_ERR_VALUE_INVALID.
XutEvent LinkEventCreate(X_INT4 type, XutLink link, XutMux mux, XutEventHandler handler,
                         X_PTR argument, XutEventRepostFunc repost) noexcept {
    XutEvent event = XutEventAllocInternal(type);
    if (event == nullptr)
        return nullptr;
    event->owner = link;
    event->mux = mux;
    event->handler = handler;
    event->handler_arg = argument;
    event->repost = repost;
    event->repost_object = link;
    return event;
}

// The event's mux must already be set, since its port is taken from there. PortPost returns its
// error code directly, so errno is not consulted.
X_BOOL EventComplete(XutEvent event, X_UINT4 bytes, bool success, X_INT4 error) noexcept {
    int rc =
        plex::platform::PortPost(MuxPort(event->mux), &event->overlapped, bytes, success, error);
    if (rc != 0) {
        XutErrNumSetOs(rc);
        return FALSE;
    }
    return TRUE;
}

} // namespace plex::io

// ---- events

XutEvent XutEventAllocInternal(X_INT4 type) {
    // Zeroed memory matters: XutEventDestroy reads a null left link as not linked, and
    // XutEventRepost reads a null repost as never set up.
    auto *event = static_cast<XutEvent>(X_CALLOC(sizeof(XutEventStruct)));
    if (event == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    event->type = type;
    return event;
}

// The new event has no mux or handler until XutEventPost sets them; an XutEventRepost before that
// fails.
XutEvent XutEventCreate(void) {
    return XutEventAllocInternal(kUserEvent);
}

X_BOOL XutEventDestroy(XutEvent event) {
    if (event == nullptr)
        return NullPointer();
    // Either the port still holds the packet inside the record or the record is still linked to
    // others. Freeing it would leave them pointing at released memory.
    if (plex::platform::PortHolds(&event->overlapped) || event->links.left != nullptr) {
        XutErrNumSet(X_ERR_OBJECT_IN_USE);
        return FALSE;
    }
    X_FREE(event);
    return TRUE;
}

XutEvent XutEventPost(XutEvent event, XutMux mux, XutEventHandler handler, X_PTR argument) {
    if (event == nullptr || mux == nullptr) {
        NullPointer();
        return nullptr;
    }
    // Timer and link events get their repost function and owner where they are created; posting
    // one here would overwrite that setup.
    if (event->type != kUserEvent) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    // A posted event is not changed: its packet refers to what it holds.
    if (plex::platform::PortHolds(&event->overlapped)) {
        XutErrNumSetOs(plex::platform::kOsInvalidParameter);
        return nullptr;
    }
    // All fields are set before the notify, so whoever takes the event from the mux finds the new
    // handler and argument. If the notify fails, null is returned but the event is not freed and
    // keeps these values.
    event->repost = RepostUser;
    event->repost_object = event;
    event->mux = mux;
    event->handler = handler;
    event->handler_arg = argument;
    if (!XutMuxEventNotifyInternal(mux, event))
        return nullptr;
    return event;
}

X_BOOL XutEventRepost(XutEvent event) {
    if (event == nullptr)
        return NullPointer();
    if (event->repost == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    // Leads to RepostUser, RearmTimer or the function given to LinkEventCreate, with the mux and
    // handler of the last post.
    return event->repost(event->repost_object, event->mux, event);
}

X_BOOL XutEventGetAcceptLink(XutEvent event, XutLink *link) {
    // Low and high are the same type because accept_link lies in the union u, which has this
    // meaning for accept events alone.
    if (!Readable(event, link, plex::io::kAcceptEvent, plex::io::kAcceptEvent))
        return FALSE;
    *link = event->u.accept_link;
    return TRUE;
}

X_BOOL XutEventGetBuf(XutEvent event, XutBuf *buffer) {
    if (!Readable(event, buffer, kLinkLow, kLinkHigh))
        return FALSE;
    *buffer = event->buf;
    return TRUE;
}

X_BOOL XutEventGetBytesTransferred(XutEvent event, X_UINT4 *bytes) {
    if (!Readable(event, bytes, kLinkLow, kLinkHigh))
        return FALSE;
    *bytes = event->bytes;
    return TRUE;
}

X_BOOL XutEventGetLink(XutEvent event, XutLink *link) {
    // The owner field is untyped and holds a timer in timer events, so the type check is what
    // makes the cast below valid.
    if (!Readable(event, link, kLinkLow, kLinkHigh))
        return FALSE;
    *link = static_cast<XutLink>(event->owner);
    return TRUE;
}

X_BOOL XutEventGetLinkError(XutEvent event, X_INT4 *error) {
    if (!Readable(event, error, kLinkLow, kLinkHigh))
        return FALSE;
    *error = event->link_error;
    return TRUE;
}

X_BOOL XutEventGetSuccessful(XutEvent event, X_INT4 *successful) {
    if (!Readable(event, successful, kLinkLow, kLinkHigh))
        return FALSE;
    *successful = event->successful;
    return TRUE;
}

X_BOOL XutEventGetTimer(XutEvent event, XutTimer *timer) {
    if (!Readable(event, timer, kTimerEvent, kTimerEvent))
        return FALSE;
    *timer = static_cast<XutTimer>(event->owner);
    return TRUE;
}

X_BOOL XutEventGetUserProp(XutEvent event, X_PTR *value) {
    // No type check: the property can be read and set on events of any type.
    if (event == nullptr || value == nullptr)
        return NullPointer();
    *value = event->user_prop;
    return TRUE;
}

X_BOOL XutEventSetUserProp(XutEvent event, X_PTR value) {
    if (event == nullptr)
        return NullPointer();
    event->user_prop = value;
    return TRUE;
}

// ---- timers

XutTimer XutTimerCreate(X_REAL8 interval, X_CONST_STR id) {
    // NaN needs its own test because comparing it with 0.01 is false and would let it through. An
    // interval of 0.005 is refused, 0.01 is accepted.
    if (std::isnan(interval) || interval < 0.01) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    auto *timer = static_cast<XutTimer>(X_CALLOC(sizeof(XutTimerStruct)));
    if (timer == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    // A null or empty id leaves timer->id null.
    if (id != nullptr && id[0] != '\0') {
        size_t length = std::strlen(id) + 1;
        timer->id = static_cast<X_STR>(X_MALLOC(length));
        if (timer->id == nullptr) {
            X_FREE(timer);
            XutErrNumSet(X_ERR_NO_MEMORY);
            return nullptr;
        }
        std::memcpy(timer->id, id, length);
    }
    timer->interval = interval;
    return timer;
}

// An event that is no longer queued does not block this, yet its owner still points to the timer.
// Such an event must not be reposted afterwards.
X_BOOL XutTimerDestroy(XutTimer timer) {
    if (timer == nullptr)
        return NullPointer();
    // The refresh reads the interval of every queued event's timer.
    if (std::atomic_ref<X_INT4>(timer->queued).load(std::memory_order_relaxed) > 0) {
        XutErrNumSet(X_ERR_OBJECT_IN_USE);
        return FALSE;
    }
    X_FREE(timer->id);
    X_FREE(timer);
    return TRUE;
}

XutEvent XutTimerPost(XutTimer timer, XutMux mux, XutEventHandler handler, X_PTR argument) {
    if (timer == nullptr || mux == nullptr) {
        NullPointer();
        return nullptr;
    }
    XutMux bound = nullptr;
    // The first post binds the timer to its mux for good. With mux A, null becomes A; a second
    // post with A fails the exchange but finds A in bound and goes on; a post with B finds A and
    // is refused. The exchange is atomic, so two threads posting first with different muxes cannot
    // both win.
    if (!std::atomic_ref<XutMux>(timer->mux).compare_exchange_strong(bound, mux) && bound != mux) {
        XutErrNumSet(X_ERR_MUX_MISMATCH);
        return nullptr;
    }
    // Each post makes a separate event, so one timer can have several. XutTimerDestroy does not
    // free them; XutEventDestroy does.
    XutEvent event = XutEventAllocInternal(kTimerEvent);
    if (event == nullptr)
        return nullptr;
    event->owner = timer;
    event->repost = RearmTimer;
    event->repost_object = timer;
    event->mux = mux;
    event->handler = handler;
    event->handler_arg = argument;
    XutMuxTimerEventPostInternal(mux, event);
    return event;
}

X_BOOL XutTimerGetUserProp(XutTimer timer, X_PTR *value) {
    if (timer == nullptr || value == nullptr)
        return NullPointer();
    *value = timer->user_prop;
    return TRUE;
}

X_BOOL XutTimerSetUserProp(XutTimer timer, X_PTR value) {
    if (timer == nullptr)
        return NullPointer();
    timer->user_prop = value;
    return TRUE;
}

// ---- event objects

X_PTR XutEventCreateUnnamed(X_INT4 initial_state) {
    int rc = 0;
    plex::platform::Event *event = plex::platform::EventCreate(initial_state != 0, &rc);
    if (event == nullptr) {
        XutErrNumSetOs(rc);
        return nullptr;
    }
    // The step through Object matters: EventObject casts the untyped handle back to Object, and a
    // void pointer has to return to the type it came from.
    return static_cast<plex::platform::Object *>(event);
}

X_BOOL XutEventSet(X_PTR handle) {
    plex::platform::Event *event = EventObject(handle);
    if (event == nullptr)
        return FALSE;
    plex::platform::EventSet(event);
    return TRUE;
}

X_BOOL XutEventReset(X_PTR handle) {
    plex::platform::Event *event = EventObject(handle);
    if (event == nullptr)
        return FALSE;
    plex::platform::EventReset(event);
    return TRUE;
}

X_BOOL XutEventWait(X_PTR handle, X_UINT4 milliseconds) {
    plex::platform::Event *event = EventObject(handle);
    if (event == nullptr)
        return FALSE;
    // Widening to 64 bits keeps long waits positive: 3000000000 would turn negative in 32 signed
    // bits and could be mistaken for the -1 that stands for no limit.
    std::int64_t ms = milliseconds == XUT_WAIT_INFINITE ? -1 : std::int64_t{milliseconds};
    if (plex::platform::EventWait(event, ms, nullptr) == ETIMEDOUT) {
        XutErrNumSet(X_ERR_TIMEOUT);
        return FALSE;
    }
    return TRUE;
}

// Event objects share the destroy path of conditions, so a change in XutCondDestroy also affects
// handles from XutEventCreateUnnamed.
X_BOOL XutEventDestroyUnnamed(X_PTR handle) {
    return XutCondDestroy(static_cast<XutCond>(handle));
}
