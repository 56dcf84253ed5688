// The guaranteed-delivery policy of a connection: opening its spool and sequence table
// (in files, or in memory when the files cannot be had), resending what is spooled,
// deleting an acknowledged message, failing messages locally, and deleting the files.
#include <plexcore/conn/spool.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/time.h>

#include "foundation/core/catalog_msgs.h"
#include "foundation/core/err.h"
#include "foundation/diag/out.h"
#include "foundation/sync/sync.h"
#include "messages/msg.h"
#include "transport/conn/conn.h"
#include "transport/conn/spool.h"

namespace {

namespace cat = plex::ut::msg;

constexpr X_INT4 kGmdFailureType = -13;

using plex::ut::Fail;

bool MemoryType() {
    auto *type = static_cast<const char *>(XutOptionGetValue("ipc_gmd_type"));
    return type != nullptr && XutStrCmpi(type, "memory") == 0;
}

// The fallback's report: the error first, then why memory is used instead.
void ReportFallback(Xconn conn, XconnSpool spool) {
    X_INT4 err = XutErrNumGet();
    X_STR text = XutErrNumToStr(err);
    XutPerror("XconnSpoolCreate");
    if (plex::ut::CatalogWants(2))
        XutOutCat(2, cat::kConnGmdFileCreateFailed, conn->gmd_base_name, conn->name);
    if (err != X_ERR_C && err != X_ERR_OS && err != X_ERR_VALUE_REQUIRED)
        XutOutDebug(": error = <%s>", text != nullptr ? text : "");
    XutOutDebug(".\n");
    if (err == X_ERR_VALUE_REQUIRED) {
        auto *subject = static_cast<const char *>(XutOptionGetValue("unique_subject"));
        XutOutDebug("The option Unique_Subject must be set to a value other\nthan the "
                    "default (%s).\n",
                    subject != nullptr ? subject : "");
    }
    if (spool != nullptr)
        XconnSpoolDestroy(spool);
    if (plex::ut::CatalogWants(2))
        XutOutCat(2, cat::kConnGmdUsingMemory);
}

// Installs a spool and table on the connection.
void Install(Xconn conn, XconnSpool spool, XconnHsn hsn) {
    conn->spool = spool;
    conn->spool_installed.store(spool != nullptr ? 1 : 0, std::memory_order_release);
    if (conn->gmd_hsn != nullptr)
        XconnHsnDestroy(conn->gmd_hsn);
    conn->gmd_hsn = hsn;
}

enum class Opened { kFiles, kFallBack, kNoMemory };

// A refused allocation is not a reason to fall back: it fails the call with 30.
Opened OpenFiles(Xconn conn) {
    XconnSpool spool = XconnSpoolCreate(conn, conn->gmd_base_name);
    XconnHsn hsn = nullptr;
    if (spool != nullptr)
        hsn = XconnHsnCreate(conn, conn->gmd_base_name, 0.0);
    if (spool != nullptr && hsn != nullptr) {
        Install(conn, spool, hsn);
        return Opened::kFiles;
    }
    if (XutErrNumGet() == X_ERR_NO_MEMORY) {
        if (spool != nullptr)
            XconnSpoolDestroy(spool);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return Opened::kNoMemory;
    }
    ReportFallback(conn, spool);
    return Opened::kFallBack;
}

bool OpenMemory(Xconn conn) {
    XconnSpool spool = XconnSpoolCreate(conn, "memory");
    if (spool == nullptr)
        return false;
    XconnHsn hsn = XconnHsnCreate(conn, "memory", 0.0);
    if (hsn == nullptr) {
        XconnSpoolDestroy(spool);
        return false;
    }
    Install(conn, spool, hsn);
    return true;
}

// The smallest positive entry time the spool holds, 0 when there is none.
X_REAL8 EarliestExpiration(XconnSpool spool) {
    X_REAL8 earliest = 0.0;
    for (X_INT4 i = 1; i < spool->count; i++) {
        const plex::conn::SpoolEntry &e = spool->entries[i];
        if (e.seq_num != 0 && e.time > 0.0 && (earliest == 0.0 || e.time < earliest))
            earliest = e.time;
    }
    return earliest;
}

// A spool's count of records trims trailing holes, so one record (the header) means
// empty; counting the live entries would cost a pass over the spool at every read.
bool NothingToCheck(Xconn conn) {
    return conn->spool == nullptr || conn->delivery_timeout == 0.0 || conn->spool->count <= 1;
}

// Fails every live entry whose expiration has come; a failure that removed the record
// leaves the walk at the same index.
void FailExpired(Xconn conn, X_REAL8 now) {
    XconnSpool spool = conn->spool;
    if (!(spool->earliest_expiration > 0.0 && spool->earliest_expiration <= now))
        return;
    conn->gmd_checking = 1;
    for (X_INT4 i = 1; conn->spool == spool && i < spool->count;) {
        const plex::conn::SpoolEntry e = spool->entries[i];
        if (e.seq_num == 0 || !(e.time > 0.0 && e.time <= now)) {
            i++;
            continue;
        }
        X_INT4 before = spool->count;
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XconnGmdFailure(conn, e.seq_num, "N/A", X_ERR_GMD_SENDER_TIMEOUT);
        XutErrNumRestore(state);
        if (conn->spool != spool)
            break;
        if (spool->count >= before)
            i++;
    }
    if (conn->spool == spool)
        spool->earliest_expiration = EarliestExpiration(spool);
    conn->gmd_checking = 0;
}

} // namespace

X_BOOL XconnGmdFileCreate(Xconn conn) {
    if (conn == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    plex::conn::ConnHold hold(conn);
    if (conn->spool != nullptr)
        return Fail(X_ERR_ALREADY_EXISTS);
    if (!MemoryType()) {
        Opened opened = OpenFiles(conn);
        if (opened != Opened::kFallBack)
            return opened == Opened::kFiles;
    }
    return OpenMemory(conn);
}

X_BOOL XconnGmdMsgResend(Xconn conn, Xmsg msg) {
    if (conn == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (msg->seq_num == 0 || conn->spool == nullptr)
        return Fail(X_ERR_VALUE_INVALID);
    X_INT4 old_mode = msg->resend_mode;
    msg->resend_mode = 1;
    X_BOOL sent = XconnMsgSendInternal(conn, msg);
    msg->resend_mode = old_mode;
    return sent;
}

X_BOOL XconnGmdResend(Xconn conn) {
    if (conn == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    plex::conn::ConnHold hold(conn);
    if (conn->spool == nullptr) {
        if (!XconnSpoolFileLookup(conn, conn->gmd_base_name))
            return TRUE;
        if (!XconnGmdFileCreate(conn))
            return FALSE;
    }
    Xmsg *msgs = nullptr;
    X_INT4 count = 0;
    if (!XconnSpoolMsgReadSort(conn->spool, &msgs, &count))
        return FALSE;
    bool file_spool = conn->spool->memory == 0;
    for (X_INT4 i = 0; i < count; i++) {
        XconnGmdMsgResend(conn, msgs[i]);
        if (file_spool)
            XconnMsgDestroy(msgs[i]);
    }
    if (msgs != nullptr)
        XutFree(msgs);
    return TRUE;
}

X_BOOL XconnGmdMsgDelete(Xconn conn, Xmsg msg) {
    if (conn == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!plex::msg::Valid(msg))
        return FALSE;
    plex::ut::MutexHold hold(conn->write_lock);
    if (conn->spool == nullptr)
        return Fail(X_ERR_VALUE_INVALID);
    return XconnSpoolMsgDelete(conn->spool, msg->seq_num);
}

X_BOOL XconnGmdFailure(Xconn conn, X_UINT4 seq_num, X_CONST_STR name, X_INT4 err_num) {
    if (conn == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (seq_num == 0 || err_num == 0)
        return Fail(X_ERR_VALUE_INVALID);
    if (name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    plex::ut::MutexHold hold(conn->write_lock);
    XconnSpool spool = conn->spool;
    if (spool == nullptr)
        return Fail(X_ERR_VALUE_INVALID);
    Xmsg spooled = nullptr;
    X_REAL8 time = 0.0;
    if (!XconnSpoolMsgRead(spool, seq_num, &spooled, &time))
        return FALSE;
    bool owned = spool->memory == 0;
    X_BOOL result = FALSE;
    XmsgMt mt = XmsgMtLookupByNum(kGmdFailureType);
    Xmsg failure = mt != nullptr ? XmsgCreate(mt) : nullptr;
    if (failure != nullptr && XmsgAppendMsg(failure, spooled) && XmsgAppendStr(failure, name) &&
        XmsgAppendInt4(failure, err_num) && XmsgAppendReal8(failure, time))
        result = XconnMsgProcess(conn, failure);
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    if (failure != nullptr)
        XmsgDestroy(failure);
    if (owned)
        XconnMsgDestroy(spooled);
    XutErrNumRestore(state);
    return result;
}

X_BOOL XconnGmdCheck(Xconn conn, X_REAL8 now) {
    if (conn == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!(now >= 0.0))
        return Fail(X_ERR_VALUE_TOO_SMALL);
    // A connection that has never spooled has nothing to check, and a reader need not
    // wait for a busy sender's write lock to learn that.
    if (conn->spool_installed.load(std::memory_order_acquire) == 0)
        return TRUE;
    // The spool's count and the timeout change under the write lock, so they are read
    // under it too.
    plex::ut::MutexHold hold(conn->write_lock);
    if (conn->gmd_checking || NothingToCheck(conn))
        return TRUE;
    if (plex::conn::ThreadMode())
        now = XutGetWallTime();
    FailExpired(conn, now);
    return TRUE;
}

X_BOOL XconnGmdFileDelete(Xconn conn) {
    if (conn == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    plex::conn::ConnHold hold(conn);
    if (conn->spool != nullptr || conn->gmd_hsn != nullptr)
        return Fail(X_ERR_IN_USE);
    X_BOOL hsn = XconnHsnFileDelete(conn, conn->gmd_base_name);
    X_BOOL spool = XconnSpoolFileDelete(conn, conn->gmd_base_name);
    return hsn && spool;
}
