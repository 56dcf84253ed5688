// Disconnect modes: the numbers a client announces when it leaves the server, and their
// names, which are also the legal values of option "server_disconnect_mode".
#include <plexcore/ipc/srvgmd.h>
#include <plexcore/ut/err.h>

#include <strings.h>

#include <iterator>

#include "foundation/core/clocale.h"

namespace {

// Indexed by mode, in the option's order of legal values.
constexpr const char *kModeNames[] = {"gmd_failure", "warm", "gmd_success"};

} // namespace

X_BOOL XipcSrvDisconnectModeToStr(X_INT4 mode, X_CONST_STR *name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // Compared unsigned, so that a negative mode is out of range too.
    if (static_cast<X_UINT4>(mode) >= std::size(kModeNames)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    *name = kModeNames[mode];
    return TRUE;
}

X_BOOL XipcStrToSrvDisconnectMode(X_CONST_STR name, X_INT4 *mode) {
    if (name == nullptr || mode == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    for (X_SIZE i = 0; i < std::size(kModeNames); ++i) {
        // The C locale's case folding, whatever locale the application chose.
        if (strcasecmp_l(name, kModeNames[i], plex::ut::CLocale()) == 0) {
            *mode = static_cast<X_INT4>(i);
            return TRUE;
        }
    }
    XutErrNumSet(X_ERR_VALUE_INVALID);
    return FALSE;
}
