// Keeping a cache informed about the guaranteed messages this process sends.
#include <plexcore/ipc/cache.h>
#include <plexcore/msg/codes.h>
#include <plexcore/ut/err.h>

#include <strings.h>

#include "client/cache/cache.h"
#include "foundation/core/clocale.h"

namespace {

bool AllEntries(X_CONST_STR text) {
    return strcasecmp_l(text, "__ALL_ENTRY", plex::ut::CLocale()) == 0;
}

} // namespace

X_BOOL XipcSrvConnCacheGMDFlush(XipcSrvConn srv, X_CONST_STR subject, X_CONST_STR sender,
                                X_CONST_STR dest) {
    if (srv == nullptr || subject == nullptr || sender == nullptr || dest == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // All subjects of all senders at once is not a flush the cache takes.
    if (AllEntries(subject) && AllEntries(sender)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return plex::ipc::CacheWrite(srv, dest, "cache_gmd_flush", "GMDFlush", X_MSG_FT_STR, subject,
                                 X_MSG_FT_STR, sender, 0);
}
