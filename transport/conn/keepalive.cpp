// The keep-alive probe of a connection: a "keep_alive_call" answered by the peer.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/time.h>

#include <utility>

#include "foundation/core/err.h"
#include "foundation/sync/sync.h"
#include "messages/msg.h"
#include "transport/conn/conn.h"

namespace {

constexpr X_INT4 kResult = -18; // "keep_alive_result"
constexpr X_INT4 kCall = -19;   // "keep_alive_call"

// Also matches the peer's own probe, so that two ends probing each other at the same time do not
// both wait while the other's call sits unprocessed.
X_BOOL IsProbeOrAnswer(Xconn, Xmsg msg, X_PTR) {
    return msg->type_num == kResult || msg->type_num == kCall;
}

using plex::ut::Fail;

Xmsg NewProbe() {
    XmsgMt mt = XmsgMtLookupByNum(kCall);
    return mt != nullptr ? XmsgCreate(mt) : nullptr;
}

// Its own inverse: with a read timeout of 30 and a keep-alive timeout of 5, one call makes reads
// use 5 and the next restores 30. In the non-blocking mode keep_alive_in_progress tells whether
// the two are swapped, so flag and swap change together.
void SwapTimeouts(Xconn conn) {
    std::swap(conn->read_timeout, conn->keep_alive_timeout);
}

// The answer to a non-blocking probe, processed by the application: the timeouts go
// back and the registration ends itself.
void ProbeAnswered(X_PTR object, X_PTR call_data, X_PTR) {
    auto conn = static_cast<Xconn>(object);
    auto *data = static_cast<XconnProcessCbData *>(call_data);
    // Without a probe in progress the timeouts are already in place, and another swap would
    // exchange them wrongly.
    if (conn->keep_alive_in_progress) {
        SwapTimeouts(conn);
        conn->keep_alive_in_progress = 0;
    }
    XutCbDestroy(data->cb);
}

// Sends the probe without waiting for the answer; under both locks.
X_BOOL ProbeWithoutWaiting(Xconn conn) {
    // Must come before the timeout check: during a probe keep_alive_timeout holds the read
    // timeout.
    if (conn->keep_alive_in_progress)
        return Fail(X_ERR_IN_PROGRESS);
    if (conn->keep_alive_timeout == 0.0)
        return Fail(X_ERR_VALUE_INVALID);
    XmsgMt result_mt = XmsgMtLookupByNum(kResult);
    // Both message types are looked up before any state changes, so this failure needs no undoing.
    Xmsg probe = result_mt != nullptr ? NewProbe() : nullptr;
    if (probe == nullptr)
        return FALSE;
    conn->keep_alive_in_progress = 1;
    SwapTimeouts(conn);
    // X_ERR_WOULD_BLOCK counts as sent, because this mode does not wait for the link to take the
    // data.
    bool sent =
        XconnMsgSend(conn, probe) && (XconnFlush(conn) || XutErrNumGet() == X_ERR_WOULD_BLOCK);
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XmsgDestroy(probe);
    if (sent) {
        XutCb cb = XconnProcessCbCreate(conn, result_mt, ProbeAnswered, nullptr);
        // A registration left from before is replaced, so that one answer runs ProbeAnswered once.
        if (cb == nullptr && XutErrNumGet() == X_ERR_ALREADY_EXISTS) {
            XutCbDestroy(XconnProcessCbLookup(conn, result_mt, ProbeAnswered, nullptr));
            cb = XconnProcessCbCreate(conn, result_mt, ProbeAnswered, nullptr);
        }
        if (cb == nullptr) {
            // Nobody would give the timeouts back: the probe counts as failed.
            XutErrNumSave(state);
            sent = false;
        }
    }
    if (!sent) {
        SwapTimeouts(conn);
        conn->keep_alive_in_progress = 0;
        XutErrNumRestore(state);
        return FALSE;
    }
    // Time since the last read now counts from the probe, giving the peer the full keep-alive
    // timeout to answer.
    conn->last_read_time = XutGetWallTime();
    XutErrNumRestore(state);
    return TRUE;
}

} // namespace

X_BOOL XconnKeepAlive(Xconn conn) {
    if (conn == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The read lock is taken first and the write lock inside it; keep that order. The blocking
    // mode takes only the read lock here.
    plex::ut::MutexHold hold(conn->read_lock);
    if (conn->keep_alive_block_mode == 0) {
        plex::ut::MutexHold write_hold(conn->write_lock);
        return ProbeWithoutWaiting(conn);
    }
    if (conn->keep_alive_in_progress)
        return Fail(X_ERR_IN_PROGRESS);
    if (conn->keep_alive_timeout == 0.0)
        return Fail(X_ERR_VALUE_INVALID);
    Xmsg probe = NewProbe();
    if (probe == nullptr)
        return FALSE;
    conn->keep_alive_in_progress = 1;
    X_REAL8 read_timeout = conn->read_timeout;
    // Set aside for the wait, which is bounded by the keep_alive_timeout passed to the search.
    conn->read_timeout = 0.0;
    Xmsg m = nullptr;
    if (XconnMsgSend(conn, probe) && XconnFlush(conn)) {
        m = XconnMsgSearch(conn, conn->keep_alive_timeout, IsProbeOrAnswer, nullptr);
        // Each probe from the peer is processed and the search starts over with the full timeout:
        // with 5 seconds, a call arriving after 4 allows up to 5 more.
        while (m != nullptr && m->type_num == kCall) {
            XconnMsgProcess(conn, m);
            XconnMsgDestroy(m);
            m = XconnMsgSearch(conn, conn->keep_alive_timeout, IsProbeOrAnswer, nullptr);
        }
    }
    X_INT4 state[X_ERR_STATE_WORDS];
    // When no answer came, this is the error of the send, flush or search, and the cleanup must
    // not replace it.
    XutErrNumSave(state);
    XmsgDestroy(probe);
    conn->read_timeout = read_timeout;
    conn->keep_alive_in_progress = 0;
    XutErrNumRestore(state);
    if (m == nullptr)
        return FALSE;
    XconnMsgDestroy(m);
    return TRUE;
}
