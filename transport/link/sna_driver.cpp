// The sna link driver's operations: each hands over to the SNA link, whose endpoint is
// the link's device.
#include "transport/link/sna_driver.h"

#include <plexcore/conn/sna.h>
#include <plexcore/ut/err.h>

#include <cstring>

#include "transport/link/link.h"
#include "transport/link/registry.h"
#include "transport/link/socket_device.h"
#include "transport/sna/sna_link.h"

namespace plex::conn {
namespace {

// Adapts the link layer's driver operations to SNA links. Creating or accepting stores a token as
// the link's device; the check, the transfers, the block mode change and the destroy cast that
// device back and pass it on. A link must therefore have been created or accepted before they are
// called. Multiplexing instead receives the device as a separate argument.
constexpr X_UINT4 kSnaMessage = 0x7002;

SnaToken *TokenOf(XipcLink link) {
    return static_cast<SnaToken *>(link->device);
}

} // namespace

X_BOOL SnaDriverCreateServer(XipcLink link, X_CONST_STR, X_CONST_STR address) {
    SnaLuAddress record;
    // Zeroed first, so that fields the parse does not fill read as zero in the create call.
    std::memset(&record, 0, sizeof record);
    if (!XipcLinkSnaParseLuAddress(address, &record))
        return FALSE;
    link->device = XipcLinkSnaCreateServer(&record);
    return link->device != nullptr;
}

X_BOOL SnaDriverCreateClient(XipcLink link, X_CONST_STR node, X_CONST_STR address) {
    SnaLuAddress record;
    std::memset(&record, 0, sizeof record);
    if (!XipcLinkSnaParseLuAddress(address, &record))
        return FALSE;
    // Set after the parse, so the node argument is the one that counts. The cast only drops const;
    // the record borrows the caller's string.
    record.pszNodeName = const_cast<X_STR>(node);
    link->device = XipcLinkSnaCreateClient(&record);
    return link->device != nullptr;
}

X_BOOL SnaDriverAcceptClient(XipcLink server, XipcLink link) {
    link->device = XipcLinkSnaAcceptClient(TokenOf(server));
    return link->device != nullptr;
}

X_BOOL SnaDriverDestroy(XipcLink link) {
    return XipcLinkSnaDestroy(TokenOf(link));
}

X_BOOL SnaDriverCheck(XipcLink link, X_INT4 mode, X_REAL8 timeout) {
    return XipcLinkSnaCheck(TokenOf(link), mode, timeout);
}

X_INT4 SnaDriverSend(XipcLink link, const void *buffer, X_INT4 length) {
    return XipcLinkSnaSend(TokenOf(link), buffer, length);
}

X_INT4 SnaDriverRecv(XipcLink link, void *buffer, X_INT4 length) {
    return XipcLinkSnaRecv(TokenOf(link), buffer, length);
}

X_BOOL SnaDriverSetBlockMode(XipcLink link, X_INT4 mode) {
    if (link == nullptr)
        return FALSE;
    if (!XipcLinkSnaSetBlockMode(TokenOf(link), mode))
        return FALSE;
    // Recorded only once the SNA call has succeeded, so after a failure the link still shows its
    // earlier mode.
    link->block_mode = mode;
    return TRUE;
}

X_BOOL SnaDriverGetMultiplexSource(XipcLink link, uintptr_t *source) {
    *source = reinterpret_cast<uintptr_t>(link->device);
    return TRUE;
}

// Works on the device argument; the link may be null, since only its block mode is touched.
X_BOOL SnaDriverSetMultiplex(XipcLink link, X_PTR device, X_INT4 mode, X_PTR window, X_BOOL enable,
                             X_UINT4) {
    auto *token = static_cast<SnaToken *>(device);
    X_BOOL ok = FALSE;
    if (token != nullptr) {
        // Built on the events the token already has, so that turning writes on does not turn reads
        // off.
        X_UINT4 mask = NextSelectMask(plex::sna::TokenNotifyMask(token), mode, enable);
        ok = SnaWinAsyncNotify(token, window, kSnaMessage, static_cast<X_INT4>(mask)) == 0;
    } else {
        XutErrNumSet(X_ERR_NULL_POINTER);
    }
    if (link != nullptr)
        link->block_mode = 0;
    if (!ok) {
        XutPerror("WSAAsyncSnaSelect");
        return FALSE;
    }
    return TRUE;
}

} // namespace plex::conn
