// The socket device: the per-link record of every socket link. The proxy device shares
// its first two fields, so the socket set_multiplex works on either.
#pragma once

#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ut/str.h>

struct XipcLinkSocketDeviceStruct {
    int socket;                  // -1 once the descriptor is gone
    X_UINT4 async_select_mask;   // the readiness events last registered
    XutProperties address_props; // "link.addr", "link.peer_addr", "BROADCAST"
};

namespace plex::conn {

// Reads option "_conn_socket_buffer_size" and, when it is not 0, sets both buffer sizes.
void ApplySocketBufferSize(int socket) noexcept;

// Makes the socket (-1: FALSE, keeping the error) the link's device after setting its
// buffer sizes when asked; closes it when the device cannot be made.
X_BOOL AdoptSocket(XipcLink link, X_INT4 fd, bool buffer_size) noexcept;

// The readiness events to register after enabling (or disabling) the events of a check
// mode, 0 read or 1 write, on a device whose mask is current.
X_UINT4 NextSelectMask(X_UINT4 current, X_INT4 mode, X_BOOL enable) noexcept;

} // namespace plex::conn
