// The sna link driver's operations. They hand each call to the SNA link, which comes with
// the CPI-C layer; until then they report that they are not available.
#include "transport/link/sna_driver.h"
#include "transport/link/registry.h"

namespace plex::conn {

X_BOOL SnaDriverCreateServer(XipcLink, X_CONST_STR, X_CONST_STR) {
    return Unsupported();
}

X_BOOL SnaDriverCreateClient(XipcLink, X_CONST_STR, X_CONST_STR) {
    return Unsupported();
}

X_BOOL SnaDriverAcceptClient(XipcLink, XipcLink) {
    return Unsupported();
}

X_BOOL SnaDriverDestroy(XipcLink) {
    return Unsupported();
}

X_BOOL SnaDriverCheck(XipcLink, X_INT4, X_REAL8) {
    return Unsupported();
}

X_INT4 SnaDriverSend(XipcLink, const void *, X_INT4) {
    Unsupported();
    return -1;
}

X_INT4 SnaDriverRecv(XipcLink, void *, X_INT4) {
    Unsupported();
    return -1;
}

X_BOOL SnaDriverSetBlockMode(XipcLink, X_INT4) {
    return Unsupported();
}

X_BOOL SnaDriverGetMultiplexSource(XipcLink, uintptr_t *) {
    return Unsupported();
}

X_BOOL SnaDriverSetMultiplex(XipcLink, X_PTR, X_INT4, X_PTR, X_BOOL, X_UINT4) {
    return Unsupported();
}

} // namespace plex::conn
