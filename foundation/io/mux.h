// Internal view of events and multiplexers, for the link drivers and the tests.
#pragma once

#include <plexcore/ut/list.h>
#include <plexcore/ut/mux.h>

#include <atomic>
#include <cstddef>

#include "platform/completion_port.h"

struct XutEventStruct {
    XutDqNode links; // in one of the mux's queues; both NULL when in none
    X_INT4 type;
    X_PTR owner; // the link (link events) or the timer (timer events)
    XutEventCompleteFunc complete;
    union {
        XutLink accept_link; // accept events
        X_REAL8 due;         // timer events, seconds since 1970
    } u;
    XutBuf buf;
    X_INT4 successful;
    X_UINT4 bytes;
    X_INT4 link_error;
    struct {
        X_UINT4 length;
        X_UCHAR *data;
    } data; // what the overlapped operation reads or writes
    XutEventRepostFunc repost;
    X_PTR repost_object;
    XutMux mux;
    XutEventHandler handler;
    X_PTR handler_arg;
    X_PTR user_prop;
    plex::platform::Overlapped overlapped;
};

struct XutTimerStruct {
    X_STR id;
    X_REAL8 interval;
    XutMux mux; // bound at the first post
    X_PTR user_prop;
    X_INT4 queued; // events of it in the mux's queues
};

namespace plex::io {

enum : X_INT4 {
    kUserEvent = 2,
    kTimerEvent = 3,
    kAcceptEvent = 4,
    kConnectEvent = 5,
    kRecvEvent = 6,
    kSendEvent = 7,
};

inline bool IsLinkEvent(X_INT4 type) noexcept {
    return type >= kAcceptEvent && type <= kSendEvent;
}

inline XutEvent EventOfRecord(plex::platform::Overlapped *record) noexcept {
    return reinterpret_cast<XutEvent>(reinterpret_cast<char *>(record) -
                                      offsetof(XutEventStruct, overlapped));
}

// The mux's completion port.
plex::platform::CompletionPort *MuxPort(XutMux mux) noexcept;

// A link event of the type bound to the link and mux, with the handler and the repost
// function; its completion function is the driver's. NULL with 30.
XutEvent LinkEventCreate(X_INT4 type, XutLink link, XutMux mux, XutEventHandler handler,
                         X_PTR argument, XutEventRepostFunc repost) noexcept;

// Queues the event's completion to its mux as the finished operation's packet. TRUE, or
// FALSE with 2.
X_BOOL EventComplete(XutEvent event, X_UINT4 bytes, bool success, X_INT4 error) noexcept;

} // namespace plex::io
