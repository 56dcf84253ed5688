// The default server connection as the family of default-connection calls reaches it.
#pragma once

#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>

#include <type_traits>

namespace plex::ipc {

// The default object, created on first use (the lazy step); NULL with the creation's error.
XipcSrvConn DefaultSrv();

// Applies call to the default object with the arguments. When the object cannot be made,
// the call is made on NULL for its failure value and the creation's error is kept.
template <class R, class... P, class... A> R OnDefault(R (*call)(XipcSrvConn, P...), A... args) {
    XipcSrvConn srv = DefaultSrv();
    if (srv != nullptr)
        return call(srv, args...);
    X_INT4 err = XutErrNumGet();
    if constexpr (std::is_void_v<R>) {
        call(nullptr, args...);
        XutErrNumSet(err);
    } else {
        R failed = call(nullptr, args...);
        XutErrNumSet(err);
        return failed;
    }
}

} // namespace plex::ipc
