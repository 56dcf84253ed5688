// The socket operations shared by the socket drivers (tcp, local, decnet, udp_broadcast).
// The socket device and its operations come with the socket links; until then each
// operation reports that it is not available.
#include <plexcore/conn/linkdrivers.h>

#include "transport/link/registry.h"

using plex::conn::Unsupported;

X_BOOL XipcLinkSocketAcceptClient(XipcLink, XipcLink) {
    return Unsupported();
}

X_BOOL XipcLinkSocketDestroy(XipcLink) {
    return Unsupported();
}

X_BOOL XipcLinkSocketCheck(XipcLink, X_INT4, X_REAL8) {
    return Unsupported();
}

X_INT4 XipcLinkSocketSend(XipcLink, const void *, X_INT4) {
    Unsupported();
    return -1;
}

X_INT4 XipcLinkSocketRecv(XipcLink, void *, X_INT4) {
    Unsupported();
    return -1;
}

X_BOOL XipcLinkSocketSetBlockMode(XipcLink, X_INT4) {
    return Unsupported();
}

X_BOOL XipcLinkSocketGetMultiplexSource(XipcLink, uintptr_t *) {
    return Unsupported();
}

X_BOOL XipcWinLinkSocketSetMultiplex(XipcLink, X_PTR, X_INT4, X_PTR, X_BOOL, X_UINT4) {
    return Unsupported();
}
