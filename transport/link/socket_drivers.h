// The device operations of the built-in socket drivers, which their init calls put into
// the driver records.
#pragma once

#include <plexcore/conn/link.h>

namespace plex::conn {

X_BOOL TcpCreateServer(XipcLink link, X_CONST_STR node, X_CONST_STR address);
X_BOOL TcpCreateClient(XipcLink link, X_CONST_STR node, X_CONST_STR address);
X_BOOL TcpConnectBegin(XipcLink link, X_CONST_STR node, X_CONST_STR address);
X_BOOL TcpConnectComplete(XipcLink link, X_REAL8 timeout);
X_BOOL TcpIoctl(XipcLink link, X_INT4 operation, X_PTR argument);

X_BOOL LocalCreateServer(XipcLink link, X_CONST_STR node, X_CONST_STR address);
X_BOOL LocalCreateClient(XipcLink link, X_CONST_STR node, X_CONST_STR address);
X_BOOL LocalIoctl(XipcLink link, X_INT4 operation, X_PTR argument);

X_BOOL DecnetCreateServer(XipcLink link, X_CONST_STR node, X_CONST_STR address);
X_BOOL DecnetCreateClient(XipcLink link, X_CONST_STR node, X_CONST_STR address);

// udp_broadcast links are never created: the server connection runs its own discovery.
X_BOOL UdpBroadcastCreate(XipcLink link, X_CONST_STR node, X_CONST_STR address);

} // namespace plex::conn
