// The persistent-session client's messages: persistent publications, acknowledgements of
// durable deliveries, and the automatic acknowledgement as deliveries are processed.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/ipc/pss.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/str.h>

#include <atomic>
#include <new>

#include "client/pss/session.h"
#include "foundation/core/alloc.h"
#include "messages/msg.h"

namespace {

using plex::ipc::pss_session;

// Durable deliveries since the last automatic acknowledgement, over the whole process.
std::atomic<X_INT4> ack_counter{0};

// Sets the error number and yields FALSE, so a guard can report its reason and leave in one
// statement.
X_BOOL Refuse(X_INT4 error) {
    XutErrNumSet(error);
    return FALSE;
}

// The sequence number (third field) and the destination of the delivered message (sixth
// field) of a durable delivery; false with the error of the failing read.
bool ReadDelivery(Xmsg msg, X_INT4 *seq_num, X_STR *subject) {
    // Field positions count from zero, so 2 is the third field and 5 the sixth. The chain stops at
    // the first read that fails, and that read's error is the one reported.
    Xmsg delivered = nullptr;
    *subject = nullptr;
    bool read = XmsgSetCurrent(msg, 2) && XmsgNextInt4(msg, seq_num) && XmsgSetCurrent(msg, 5) &&
                XmsgNextMsg(msg, &delivered) && XmsgGetDest(delivered, subject);
    // The current field goes back to the first on success and on failure, so a later reader of the
    // message starts at its beginning. The error number is held across that call so that the
    // failing read's error survives it.
    X_INT4 error = XutErrNumGet();
    XmsgSetCurrent(msg, 0);
    XutErrNumSet(error);
    // A delivered message can be read without error and still have no destination; that counts as
    // a failure, so callers never get a null subject together with true.
    if (read && *subject == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    return read;
}

// Lends the message a destination for the time it is copied into a publication.
class LentDest {
  public:
    // The message's own pointer is put back by the destructor, so the restore happens on every way
    // out of the scope. The lent text must outlive this object, and copying is deleted because a
    // second copy would restore twice.
    LentDest(Xmsg msg, char *dest) : msg_(msg), own_(msg->dest) { msg->dest = dest; }
    ~LentDest() { msg_->dest = own_; }
    LentDest(const LentDest &) = delete;
    LentDest &operator=(const LentDest &) = delete;

  private:
    Xmsg msg_;
    char *own_;
};

} // namespace

void plex::ipc::CbPssDurableDelivery(X_PTR /*conn*/, X_PTR call_data, X_PTR argument) {
    // The argument is compared with the published session before anything is read through it,
    // since the record may be deleted once the session has ended. An interval of exactly 0.0 turns
    // automatic acknowledgement off.
    auto *session = static_cast<XpssClientSession *>(argument);
    if (pss_session.load(std::memory_order_acquire) != session || session->ack_interval == 0.0)
        return;
    // The error number is put back at the end, so handling a delivery leaves no trace in the error
    // the application sees.
    X_INT4 error = XutErrNumGet();
    Xmsg msg = static_cast<XconnProcessCbData *>(call_data)->msg;
    X_INT4 seq_num = 0;
    X_STR subject = nullptr;
    if (ReadDelivery(msg, &seq_num, &subject)) {
        // With an interval of 3.0 the first two deliveries give counts 1 and 2 and are passed
        // over; the third gives 3 % 3 == 0, is acknowledged with its own sequence number, and the
        // count restarts at 0. The range test also keeps the conversion to a 32-bit integer
        // defined: a value outside it, or one that is not a number, gives 1.
        X_INT4 count = ack_counter.fetch_add(1, std::memory_order_relaxed) + 1;
        // Every Nth delivery for an interval N; an interval below 1 acknowledges each.
        X_INT4 every = session->ack_interval >= 1.0 && session->ack_interval < 2147483647.0
                           ? static_cast<X_INT4>(session->ack_interval)
                           : 1;
        // Mode 2 is the counted mode; session start chooses it for every interval other than 1.0.
        // In the other mode the count plays no part.
        if (session->ack_mode != 2 || count % every == 0) {
            XpssClientAckPersistentMsg(session->client_id.c_str(), subject, seq_num);
            ack_counter.store(0, std::memory_order_relaxed);
        }
    }
    XutErrNumSet(error);
}

X_BOOL XpssClientSendPersistentMsg(XipcSrvConn srv, Xmsg msg) try {
    if (msg == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    X_CONST_STR unique = nullptr;
    // The unique subject of the caller's connection serves as the session name. It matters only
    // when this call starts the session, because the start returns TRUE at once when one exists.
    if (!XipcSrvConnSubjectGetUnique(srv, &unique) || unique == nullptr)
        return FALSE;
    std::string name = unique;
    if (!XpssClientSessionStart(srv, name.c_str(), nullptr, 0))
        return FALSE;
    XpssClientSession *session = pss_session.load(std::memory_order_acquire);
    if (!plex::msg::Valid(msg))
        return FALSE;
    // The request already holds three fields here, so the number 1 and the message itself become
    // the fourth and fifth.
    Xmsg request = plex::ipc::PssRequest(session, "pss_publish_persistent");
    if (request == nullptr)
        return FALSE;
    XutSafeString absolute = XutSafeStringCreate();
    X_BOOL built = FALSE;
    if (absolute.text == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
    } else if (msg->dest == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
    } else if (X_STR dest =
                   XipcSrvConnSubjectAddDefaultPrefix(session->caller, msg->dest, &absolute)) {
        // The publication carries the absolute destination; the caller's message keeps
        // its own.
        LentDest lent(msg, dest);
        built = XmsgAppendInt4(request, 1) && XmsgAppendMsg(request, msg);
    }
    // Comes after the block above, where the lent destination has already been taken back, because
    // that text may live in this string.
    XutSafeStringDestroy(absolute);
    Xmsg reply = nullptr;
    // Succeeds only when the server's acknowledgement arrives with an accepting status. The reply
    // is set, and ours to destroy, only in that case.
    X_BOOL published = built && plex::ipc::PssSessionRequest(session, request,
                                                             "pss_publish_persistent_ack", &reply);
    X_INT4 error = XutErrNumGet();
    XmsgDestroy(request);
    if (published)
        XconnMsgDestroy(reply);
    XutErrNumSet(error);
    return published;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

X_BOOL XpssClientAckPersistentMsg(X_CONST_STR client_id, X_CONST_STR subject, X_INT4 seq_num) try {
    XpssClientSession *session = pss_session.load(std::memory_order_acquire);
    if (client_id == nullptr || subject == nullptr || session == nullptr ||
        session->caller == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    Xmsg request = plex::ipc::PssRequest(session, "pss_durable_subscribe_message_ack");
    if (request == nullptr)
        return FALSE;
    // The key must be built as it was for the subscription: client "c1" and subject "/a" give
    // "c1__PSS__/a".
    std::string key = plex::ipc::PssDurableKey(client_id, subject);
    if (!XmsgAppendInt4(request, 0) || !XmsgAppendStr(request, key.c_str()) ||
        !XmsgAppendStr(request, subject) || !XmsgAppendInt4(request, seq_num)) {
        X_INT4 error = XutErrNumGet();
        XmsgDestroy(request);
        return Refuse(error);
    }
    if (session->own != nullptr) {
        // No answer is awaited, and the send's own outcome is not the caller's.
        XipcSrvConnMsgSend(session->own, request, 1);
        XipcSrvConnFlush(session->own);
    }
    // Sending does not take over the request, so it is destroyed here. TRUE means the
    // acknowledgement was built, not that the server received it.
    XmsgDestroy(request);
    return TRUE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

X_BOOL XipcMsgAckPersistent(Xmsg msg) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    X_INT4 seq_num = 0;
    X_STR subject = nullptr;
    // Manual counterpart of the automatic acknowledgement: it reads the same two fields but
    // ignores interval and count, and leaves the count as it is.
    if (!ReadDelivery(msg, &seq_num, &subject))
        return FALSE;
    XpssClientSession *session = pss_session.load(std::memory_order_acquire);
    if (session == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    return XpssClientAckPersistentMsg(session->client_id.c_str(), subject, seq_num);
}
