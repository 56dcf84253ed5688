// The operations of the sna link driver, which hand over to the SNA link.
#pragma once

#include <plexcore/conn/link.h>

namespace plex::conn {

// Operations that let an SNA endpoint be used through a generic link. The two creates and the
// accept fill in the link's device, which the destroy, check, transfer and block mode calls then
// use. Multiplexing takes the device separately, so its link may be null.
X_BOOL SnaDriverCreateServer(XipcLink link, X_CONST_STR node, X_CONST_STR address);
X_BOOL SnaDriverCreateClient(XipcLink link, X_CONST_STR node, X_CONST_STR address);
X_BOOL SnaDriverAcceptClient(XipcLink server, XipcLink link);
X_BOOL SnaDriverDestroy(XipcLink link);
X_BOOL SnaDriverCheck(XipcLink link, X_INT4 mode, X_REAL8 timeout);
X_INT4 SnaDriverSend(XipcLink link, const void *buffer, X_INT4 length);
X_INT4 SnaDriverRecv(XipcLink link, void *buffer, X_INT4 length);
X_BOOL SnaDriverSetBlockMode(XipcLink link, X_INT4 mode);
X_BOOL SnaDriverGetMultiplexSource(XipcLink link, uintptr_t *source);
X_BOOL SnaDriverSetMultiplex(XipcLink link, X_PTR device, X_INT4 mode, X_PTR window, X_BOOL enable,
                             X_UINT4 window_message);

} // namespace plex::conn
