// Waiting for a connection's link: the check worker.
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/time.h>

#include <algorithm>

#include "transport/conn/conn.h"
#include "transport/link/link.h"

namespace plex::conn {

// Waits until a connection's link is ready to read or write, within the caller's timeout and the
// connection's own read or write timeout. XconnCheck validates the handle and mode, takes the lock
// belonging to that mode and passes control to CheckRead or CheckWrite. A link that stays silent
// for the read timeout is probed, and waiting goes on if the peer answers; a link that takes
// nothing for the write timeout counts as failed and the error callbacks run. The reason for a
// false result is left in the thread's error number.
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
    // With a write timeout of 10 and the last write 4 seconds ago, 6 seconds remain. A caller's
    // timeout of 3 then gives a plain 3 second check, while 8 or -1.0 waits the 6 seconds and
    // treats expiry as a failure.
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
    // FreeRecord hands this value to the link before destroying it, so it is cleared before any
    // callback runs.
    conn->blocking_close = 0;
    XconnErrorCbCall(conn);
    return false;
}

namespace {

// Not ready: the guaranteed-delivery check runs with the thread's error state kept.
bool NotReady(Xconn conn, bool r) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XconnGmdCheck(conn, XutGetWallTime());
    XutErrNumRestore(state);
    return r;
}

// No input for the read timeout: probe the peer. 1 input came meanwhile, 0 go on, -1 the
// probe failed (X_ERR_FAILURE_DETECTED, error callbacks run).
int Probe(Xconn conn) {
    X_INT4 queued = conn->num_queued;
    X_INT4 held = conn->read_buf.size;
    if (!XconnKeepAlive(conn)) {
        XutErrNumSet(X_ERR_FAILURE_DETECTED);
        XconnErrorCbCall(conn);
        // Set again because the callbacks may have changed the thread's error number.
        XutErrNumSet(X_ERR_FAILURE_DETECTED);
        return -1;
    }
    return conn->num_queued > queued || conn->read_buf.size > held ? 1 : 0;
}

X_REAL8 Idle(Xconn conn) {
    // The floor of 0.0 matters: an overdue read could otherwise yield exactly -1.0, which means
    // wait for ever.
    return std::max(0.0, conn->read_timeout - (XutGetWallTime() - conn->last_read_time));
}

} // namespace

bool CheckRead(Xconn conn, X_REAL8 timeout) noexcept {
    if (timeout != -1.0 && !(timeout >= 0.0)) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return false;
    }
    if (conn->input_closed.load(std::memory_order_acquire)) {
        XutErrNumSet(X_ERR_MSG_CORRUPT);
        return false;
    }
    XipcLink link = conn->link;
    if (link == nullptr) {
        XutErrNumSet(X_ERR_TYPE_MISMATCH);
        return false;
    }
    if (!FlushBeforeRead(conn))
        return false;
    if (link->block_mode == 1 || conn->read_timeout == 0.0) {
        bool r = XipcLinkCheck(link, 0, timeout);
        return r || NotReady(conn, r);
    }
    X_REAL8 start = XutGetWallTime();
    X_REAL8 left = timeout;
    do {
        X_REAL8 remaining = Idle(conn);
        if (timeout != -1.0 && left < remaining) {
            bool r = XipcLinkCheck(link, 0, left);
            return r || NotReady(conn, r);
        }
        if (XipcLinkCheck(link, 0, remaining))
            return true;
        if (XutErrNumGet() != X_ERR_TIMEOUT)
            return false;
        int probed = Probe(conn);
        if (probed != 0)
            return probed > 0;
        // Measured from the start, so time spent probing counts too. A timeout of 5 with 5.2
        // seconds gone leaves -0.2 and ends the loop; exactly 0.0 allows one more pass.
        if (timeout != -1.0)
            left = timeout - (XutGetWallTime() - start);
    } while (timeout == -1.0 || left >= 0.0);
    XutErrNumSet(X_ERR_TIMEOUT);
    return false;
}

} // namespace plex::conn

X_BOOL XconnCheck(Xconn conn, X_INT4 mode, X_REAL8 timeout) {
    if (conn == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (mode != 0 && mode != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    XutMutex lock = mode == 0 ? conn->read_lock : conn->write_lock;
    if (lock != nullptr && !XutMutexLock(lock, timeout))
        return FALSE;
    bool r =
        mode == 0 ? plex::conn::CheckRead(conn, timeout) : plex::conn::CheckWrite(conn, timeout);
    if (lock != nullptr) {
        X_INT4 state[X_ERR_STATE_WORDS];
        // Unlocking may touch the error number the caller needs to read.
        XutErrNumSave(state);
        XutMutexUnlock(lock);
        XutErrNumRestore(state);
    }
    return r;
}
