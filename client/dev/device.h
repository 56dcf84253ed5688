// Internal view of the process device: the process-wide state its modules share.
#pragma once

#include <plexcore/conn/conn.h>
#include <plexcore/msg/mt.h>

namespace plex::dev {

// The device connection, or NULL.
Xconn Conn() noexcept;
// A device message type by name (NULL when its family was not created).
XmsgMt Type(const char *name) noexcept;
// Flushes the device connection after a write; the flush's result.
X_BOOL Flush() noexcept;

} // namespace plex::dev
