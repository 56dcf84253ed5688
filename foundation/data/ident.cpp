// The process's monitoring ident string, kept in option "monitor_ident".
#include <plexcore/ut/err.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/sync.h>

#include "foundation/sync/sync.h"

namespace {

constexpr X_CONST_STR kIdentOption = "monitor_ident";

} // namespace

// A missing option answers FALSE with the lookup's error 8.
X_BOOL XutGetIdentStr(X_STR *text) {
    if (text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ut::ProcessLock lock;
    XutOption option = XutOptionLookup(kIdentOption);
    const X_BOOL ok = option != nullptr ? XutOptionGetStr(option, text) : FALSE;
    return ok;
}

X_BOOL XutSetIdentStr(X_CONST_STR text) {
    if (text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ut::ProcessLock lock;
    XutOption option = XutOptionLookup(kIdentOption);
    const X_BOOL ok = option != nullptr ? XutOptionSetStr(option, text) : FALSE;
    return ok;
}
