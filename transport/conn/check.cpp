// Waiting for a connection's link: the check worker.
#include <plexcore/conn/conncb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/time.h>

#include <algorithm>

#include "transport/conn/conn.h"
#include "transport/link/link.h"

namespace plex::conn {

bool CheckWrite(Xconn conn, X_REAL8 timeout) noexcept {
    if (timeout != -1.0 && !(timeout >= 0.0)) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return false;
    }
    XipcLink link = conn->link;
    if (link == nullptr) {
        XutErrNumSet(X_ERR_TYPE_MISMATCH);
        return false;
    }
    if (link->block_mode == 1 || conn->write_timeout == 0.0)
        return XipcLinkCheck(link, 1, timeout);
    X_REAL8 remaining =
        std::max(0.0, conn->write_timeout - (XutGetWallTime() - conn->last_write_time));
    if (timeout != -1.0 && timeout < remaining)
        return XipcLinkCheck(link, 1, timeout);
    if (XipcLinkCheck(link, 1, remaining))
        return true;
    if (XutErrNumGet() != X_ERR_TIMEOUT)
        return false;
    // The link took nothing for the whole write timeout.
    XutErrNumSet(X_ERR_FAILURE_DETECTED);
    conn->blocking_close = 0;
    XconnErrorCbCall(conn);
    return false;
}

} // namespace plex::conn
