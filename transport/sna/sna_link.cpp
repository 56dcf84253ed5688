// The SNA link's endpoints. They run over the CPI-C layer, which this release lacks:
// creation reports that SNA is not available, and the other calls only refuse a missing
// endpoint, as no endpoint can exist.
#include <plexcore/conn/sna.h>
#include <plexcore/ut/err.h>

#include "transport/sna/sna_link.h"

namespace {

X_INT4 NullToken(X_INT4 result) {
    XutErrNumSet(X_ERR_NULL_POINTER);
    return result;
}

SnaToken *NoSna() {
    XutErrNumSet(X_ERR_UNSUPPORTED);
    return nullptr;
}

} // namespace

SnaToken *XipcLinkSnaCreateServer(SnaLuAddress *) {
    return NoSna();
}

SnaToken *XipcLinkSnaCreateClient(SnaLuAddress *) {
    return NoSna();
}

SnaToken *XipcLinkSnaAcceptClient(SnaToken *server) {
    if (server == nullptr) {
        NullToken(0);
        return nullptr;
    }
    return NoSna();
}

X_BOOL XipcLinkSnaDestroy(SnaToken *token) {
    if (token == nullptr)
        return NullToken(FALSE);
    XutErrNumSet(X_ERR_UNSUPPORTED);
    return FALSE;
}

X_INT4 XipcLinkSnaCheck(SnaToken *token, X_INT4, X_REAL8) {
    if (token == nullptr)
        return NullToken(0);
    XutErrNumSet(X_ERR_UNSUPPORTED);
    return 0;
}

X_INT4 XipcLinkSnaSend(SnaToken *token, const void *, X_INT4) {
    if (token == nullptr)
        return NullToken(0);
    XutErrNumSet(X_ERR_UNSUPPORTED);
    return -1;
}

X_INT4 XipcLinkSnaRecv(SnaToken *token, void *, X_INT4) {
    if (token == nullptr)
        return NullToken(0);
    XutErrNumSet(X_ERR_UNSUPPORTED);
    return -1;
}

X_INT4 XipcLinkSnaSetBlockMode(SnaToken *token, X_INT4) {
    if (token == nullptr)
        return NullToken(0);
    XutErrNumSet(X_ERR_UNSUPPORTED);
    return 0;
}

X_INT4 SnaWinAsyncNotify(SnaToken *token, X_PTR, X_UINT4, X_INT4) {
    if (token == nullptr)
        return NullToken(-1);
    XutErrNumSet(X_ERR_UNSUPPORTED);
    return -1;
}

X_UINT4 *plex::sna::TokenNotifyMask(SnaToken *) noexcept {
    XutErrNumSet(X_ERR_UNSUPPORTED);
    return nullptr;
}
