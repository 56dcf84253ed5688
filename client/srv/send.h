// What sending through a server connection object shares with its remote calls: the
// sender and destination a message carries to the server for the length of one call.
#pragma once

#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/msg.h>
#include <plexcore/ut/str.h>

namespace plex::ipc {

// Lends msg, for the guard's life, the object's unique subject as its sender and the
// absolute form of a relative destination (a message without one keeps none), and gives the
// message's own two back when it ends, on every path. The absolute destination is built in a buffer
// of the calling thread that keeps its memory between calls (a nested send from a callback builds
// its own). Callbacks that run meanwhile must not set the message's sender or destination.
class LentIdentity {
  public:
    LentIdentity(XipcSrvConn srv, Xmsg msg) noexcept;
    ~LentIdentity();
    LentIdentity(const LentIdentity &) = delete;
    LentIdentity &operator=(const LentIdentity &) = delete;
    // False, with the error of the unique subject or of the destination, when nothing
    // was lent (the message is untouched).
    bool lent() const noexcept { return lent_; }

  private:
    Xmsg msg_;
    char *own_sender_ = nullptr;
    char *own_dest_ = nullptr;
    bool lent_ = false;
    bool holds_buffer_ = false; // this thread's buffer
    XutSafeString nested_dest_{};
};

} // namespace plex::ipc
