// The keep-alive probe of a connection: a "keep_alive_call" answered by the peer.
#include <plexcore/conn/conn.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>

#include "foundation/sync/sync.h"
#include "messages/msg.h"
#include "transport/conn/conn.h"

namespace {

X_BOOL IsProbeOrAnswer(Xconn, Xmsg msg, X_PTR) {
    return msg->type_num == -18 || msg->type_num == -19;
}

} // namespace

X_BOOL XconnKeepAlive(Xconn conn) {
    if (conn == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ut::MutexHold hold(conn->read_lock);
    if (conn->keep_alive_in_progress) {
        XutErrNumSet(X_ERR_IN_PROGRESS);
        return FALSE;
    }
    if (conn->keep_alive_timeout == 0.0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    XmsgMt mt = XmsgMtLookupByNum(-19);
    Xmsg probe = mt != nullptr ? XmsgCreate(mt) : nullptr;
    if (probe == nullptr)
        return FALSE;
    conn->keep_alive_in_progress = 1;
    X_REAL8 read_timeout = conn->read_timeout;
    conn->read_timeout = 0.0;
    Xmsg m = nullptr;
    if (XconnMsgSend(conn, probe) && XconnFlush(conn)) {
        m = XconnMsgSearch(conn, conn->keep_alive_timeout, IsProbeOrAnswer, nullptr);
        while (m != nullptr && m->type_num == -19) {
            XconnMsgProcess(conn, m);
            XconnMsgDestroy(m);
            m = XconnMsgSearch(conn, conn->keep_alive_timeout, IsProbeOrAnswer, nullptr);
        }
    }
    X_INT4 state[X_ERR_STATE_WORDS];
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
