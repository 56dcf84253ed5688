// The guaranteed-delivery policy of a connection: opening its spool and sequence table,
// and deleting an acknowledged message.
#include <plexcore/conn/spool.h>
#include <plexcore/ut/err.h>

#include "foundation/sync/sync.h"
#include "messages/msg.h"
#include "transport/conn/conn.h"

X_BOOL XconnGmdFileCreate(Xconn conn) {
    if (conn == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::conn::ConnHold hold(conn);
    if (conn->spool != nullptr) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        return FALSE;
    }
    // Spool and table in memory.
    XconnSpool spool = XconnSpoolCreate(conn, "memory");
    if (spool == nullptr)
        return FALSE;
    XconnHsn hsn = XconnHsnCreate(conn, "memory", 0.0);
    if (hsn == nullptr) {
        XconnSpoolDestroy(spool);
        return FALSE;
    }
    conn->spool = spool;
    if (conn->gmd_hsn != nullptr)
        XconnHsnDestroy(conn->gmd_hsn);
    conn->gmd_hsn = hsn;
    return TRUE;
}

X_BOOL XconnGmdMsgDelete(Xconn conn, Xmsg msg) {
    if (conn == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (!plex::msg::Valid(msg))
        return FALSE;
    plex::ut::MutexHold hold(conn->write_lock);
    if (conn->spool == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return XconnSpoolMsgDelete(conn->spool, msg->seq_num);
}

X_BOOL XconnGmdCheck(Xconn conn, X_REAL8 now) {
    if (conn == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (now < 0.0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    if (conn->spool == nullptr || conn->delivery_timeout == 0.0)
        return TRUE;
    X_INT4 count = 0;
    if (!XconnSpoolGetNumMsgs(conn->spool, &count) || count == 0)
        return TRUE;
    // Failing expired entries comes with the spool's timeouts.
    return TRUE;
}
