// The create, connect and property operations of the socket drivers. The socket device
// comes with the socket links; until then the tcp, local and decnet operations report that
// they are not available.

#include <plexcore/ut/err.h>

#include "transport/link/registry.h"
#include "transport/link/socket_drivers.h"

namespace plex::conn {

X_BOOL TcpCreateServer(XipcLink, X_CONST_STR, X_CONST_STR) {
    return Unsupported();
}

X_BOOL TcpCreateClient(XipcLink, X_CONST_STR, X_CONST_STR) {
    return Unsupported();
}

X_BOOL TcpConnectBegin(XipcLink, X_CONST_STR, X_CONST_STR) {
    return Unsupported();
}

X_BOOL TcpConnectComplete(XipcLink, X_REAL8) {
    return Unsupported();
}

X_BOOL TcpIoctl(XipcLink, X_INT4, X_PTR) {
    return Unsupported();
}

X_BOOL LocalCreateServer(XipcLink, X_CONST_STR, X_CONST_STR) {
    return Unsupported();
}

X_BOOL LocalCreateClient(XipcLink, X_CONST_STR, X_CONST_STR) {
    return Unsupported();
}

X_BOOL LocalIoctl(XipcLink, X_INT4, X_PTR) {
    return Unsupported();
}

X_BOOL DecnetCreateServer(XipcLink, X_CONST_STR, X_CONST_STR) {
    return Unsupported();
}

X_BOOL DecnetCreateClient(XipcLink, X_CONST_STR, X_CONST_STR) {
    return Unsupported();
}

X_BOOL UdpBroadcastCreate(XipcLink, X_CONST_STR, X_CONST_STR) {
    XutErrNumSet(X_ERR_TYPE_INVALID);
    return FALSE;
}

} // namespace plex::conn
