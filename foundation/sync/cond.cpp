// XutCond: a manual-reset event a thread waits on after releasing a XutMutex.
#include <plexcore/ut/err.h>
#include <plexcore/ut/thread.h>

#include <cerrno>
#include <cmath>

#include "foundation/core/alloc.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/lasterror.h"

namespace {

using plex::platform::Event;
using plex::platform::Object;

// A handle is the address of the Object part, the form Attach returns and Close expects. The
// static_cast makes any base adjustment, which a direct reinterpret_cast from Event would skip.
XutCond Handle(Event *event) {
    return reinterpret_cast<XutCond>(static_cast<Object *>(event));
}
// Callers must test the result for null, which they report as an invalid handle.
Event *EventOf(XutCond cond) {
    return plex::platform::AsEvent(reinterpret_cast<Object *>(cond));
}

} // namespace

XutCond XutCondCreate(void) {
    int rc = 0;
    Event *event = plex::platform::EventCreate(false, &rc);
    if (event == nullptr) {
        if (rc == ENOMEM)
            return plex::core::OutOfMemory<XutCond>(nullptr);
        XutErrNumSetOs(rc);
        return nullptr;
    }
    return Handle(event);
}

XutCond XutCondCreateNamedNp(X_CONST_STR name) {
    int rc = 0;
    Event *event = plex::platform::EventCreate(false, &rc);
    // A null name is allowed and gives an unnamed event.
    if (event != nullptr && name != nullptr) {
        rc = plex::platform::Publish(event, name);
        if (rc != 0) {
            // An event that could not be published is closed here; rc keeps the reason for the
            // shared failure branch below.
            plex::platform::Close(event);
            event = nullptr;
        }
    }
    if (event == nullptr) {
        if (rc == ENOMEM)
            return plex::core::OutOfMemory<XutCond>(nullptr);
        XutErrNumSetOs(rc);
        return nullptr;
    }
    return Handle(event);
}

XutCond XutCondAttachNamedNp(X_CONST_STR name) {
    // Preset so that a null name reports not found without a lookup.
    int rc = plex::platform::kOsFileNotFound;
    Object *event = name != nullptr
                        ? plex::platform::Attach(name, plex::platform::ObjectKind::kEvent, &rc)
                        : nullptr;
    if (event == nullptr) {
        XutErrNumSetOs(rc);
        return nullptr;
    }
    return reinterpret_cast<XutCond>(event);
}

X_BOOL XutCondWakeAll(XutCond cond) {
    if (cond == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    Event *event = EventOf(cond);
    if (event == nullptr) {
        XutErrNumSetOs(plex::platform::kOsInvalidHandle);
        return FALSE;
    }
    // The event stays set until a later XutCondWait resets it.
    plex::platform::EventSet(event);
    return TRUE;
}

X_BOOL XutCondWait(XutCond cond, XutMutex mutex, X_REAL8 timeout) {
    // Zero is refused here, unlike in XutMutexLock, and NaN fails both comparisons.
    if (cond == nullptr || mutex == nullptr || !(timeout == -1.0 || timeout > 0.0)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    Event *event = EventOf(cond);
    if (event == nullptr) {
        XutErrNumSetOs(plex::platform::kOsInvalidHandle);
        return FALSE;
    }
    // The generation is read while the caller still holds its mutex: a wake-all after
    // this point releases this wait even if another waiter resets the event first.
    std::uint64_t generation = plex::platform::EventReset(event);
    // Gives up one level of the recursive mutex. A caller holding it twice would keep it through
    // the wait and shut out a waker that needs it.
    if (!XutMutexUnlock(mutex))
        return FALSE;
    std::int64_t ms = -1;
    // The cap keeps the product at 1e12 at most, well within 64 bits. 1.5 gives 1500 ms, while
    // 0.0005 truncates to 0.
    if (timeout != -1.0)
        ms = static_cast<std::int64_t>(std::fmin(timeout, 1e9) * 1000.0);
    int rc = plex::platform::EventWait(event, ms, &generation);
    // Taken back before rc is examined, so a timed-out caller also returns holding its mutex. This
    // has no limit, so the call can outlast its time-out.
    if (!XutMutexLock(mutex, -1.0))
        return FALSE;
    if (rc == ETIMEDOUT) {
        XutErrNumSet(X_ERR_TIMEOUT);
        return FALSE;
    }
    return TRUE;
}

// One close for every platform handle: conditions and events, named mutexes, threads.
X_BOOL XutCondDestroy(XutCond cond) {
    int rc = plex::platform::Close(reinterpret_cast<plex::platform::Object *>(cond));
    if (rc != 0) {
        XutErrNumSetOs(rc);
        return FALSE;
    }
    return TRUE;
}
