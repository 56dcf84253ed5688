// Signals between the SNA link's threads: a multiplexer used as a flag. A set is one user
// event; a wait with a limit arms a timer of its own on the multiplexer, which a later
// wait discards when it finds it. The timers a signal armed are kept beside it, so that
// destroying the signal frees those still armed.
#include <plexcore/ut/err.h>
#include <plexcore/ut/mux.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "transport/sna/sna_status.h"
#include "transport/sna/sna_token.h"
#include "transport/sna/sna_trace.h"

namespace plex::sna {
namespace {

// A signal is the link's own business: polling its multiplexer empty must not leave the
// caller's error number changed (each call keeps it).
struct Armed {
    std::mutex mu;
    std::vector<XutTimer> timers;
};

Armed *ArmedOf(XutMux signal) {
    X_PTR value = nullptr;
    XutMuxGetUserProp(signal, &value);
    return static_cast<Armed *>(value);
}

void DropTimer(XutMux signal, XutTimer timer) {
    Armed *armed = ArmedOf(signal);
    if (armed != nullptr) {
        std::lock_guard<std::mutex> hold(armed->mu);
        auto at = std::find(armed->timers.begin(), armed->timers.end(), timer);
        if (at != armed->timers.end())
            armed->timers.erase(at);
    }
    XutTimerDestroy(timer);
}

// The timer of a timer event, or NULL for a user event.
XutTimer TimerOf(XutEvent event) {
    XutTimer timer = nullptr;
    return XutEventGetTimer(event, &timer) ? timer : nullptr;
}

} // namespace

XutMux SignalCreate() noexcept {
    KeepErrors keep;
    XutMux signal = XutMuxCreate();
    if (signal == nullptr)
        return nullptr;
    auto *armed = new (std::nothrow) Armed;
    if (armed == nullptr) {
        XutMuxDestroy(signal);
        return nullptr;
    }
    XutMuxSetUserProp(signal, armed);
    return signal;
}

void SignalDestroy(XutMux signal) noexcept {
    KeepErrors keep;
    if (signal == nullptr)
        return;
    muxEventReset(signal);
    Armed *armed = ArmedOf(signal);
    XutMuxDestroy(signal);
    if (armed != nullptr) {
        for (XutTimer timer : armed->timers)
            XutTimerDestroy(timer);
        delete armed;
    }
}

bool muxEventSet(XutMux signal) noexcept {
    KeepErrors keep;
    XutEvent event = XutEventCreate();
    if (event == nullptr)
        return false;
    if (XutEventPost(event, signal, nullptr, nullptr) == nullptr) {
        XutEventDestroy(event);
        return false;
    }
    return true;
}

void muxEventReset(XutMux signal) noexcept {
    KeepErrors keep;
    while (XutEvent event = XutMuxEventNext(signal, 0)) {
        XutTimer timer = TimerOf(event);
        XutEventDestroy(event);
        if (timer != nullptr)
            DropTimer(signal, timer);
    }
}

int muxEventWait(XutMux signal, long seconds) noexcept {
    KeepErrors keep;
    // What is pending already: a set ends the wait, timers of earlier waits go.
    while (XutEvent event = XutMuxEventNext(signal, 0)) {
        XutTimer timer = TimerOf(event);
        XutEventDestroy(event);
        if (timer == nullptr)
            return 1;
        DropTimer(signal, timer);
    }
    if (seconds == 0)
        return 0;
    XutTimer mine = nullptr;
    if (seconds > 0) {
        Armed *armed = ArmedOf(signal);
        std::unique_lock<std::mutex> hold(armed->mu);
        XutEvent posted = nullptr;
        try {
            armed->timers.reserve(armed->timers.size() + 1);
            mine = XutTimerCreate(static_cast<X_REAL8>(seconds), nullptr);
            posted = mine != nullptr ? XutTimerPost(mine, signal, nullptr, nullptr) : nullptr;
        } catch (const std::bad_alloc &) {
        }
        if (posted == nullptr) {
            // Without its timer the wait could not end in time: it ends now.
            if (mine != nullptr)
                XutTimerDestroy(mine);
            hold.unlock();
            On("Error posting timer");
            return 0;
        }
        armed->timers.push_back(mine); // capacity reserved: cannot throw
    }
    for (;;) {
        XutEvent event = XutMuxEventNext(signal, 1);
        if (event == nullptr)
            return 0;
        XutTimer timer = TimerOf(event);
        XutEventDestroy(event);
        if (timer == nullptr)
            return 1; // this wait's timer stays armed; a later wait discards it
        DropTimer(signal, timer);
        if (timer == mine) {
            Debug("muxEventWait exiting.  timeout occurred.");
            return 0;
        }
        Debug("muxEventWait found old timer");
    }
}

} // namespace plex::sna
