// The persistent-session client's session: start and begin, the requests that wait for a
// reply, durable subscriptions, fail-over when the session server comes back, and the end.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/mon.h>
#include <plexcore/ipc/pss.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/str.h>

#include <new>

#include "client/pss/session.h"
#include "foundation/core/alloc.h"
#include "foundation/sync/sync.h"

namespace plex::ipc {

// The one session of the process, or null when there is none. It is stored with release order
// after the record is filled in and loaded with acquire order, so a thread that sees the pointer
// also sees the fields behind it.
std::atomic<XpssClientSession *> pss_session{nullptr};

} // namespace plex::ipc

namespace {

using plex::ipc::pss_session;

constexpr X_INT4 kStatusOk = 1;
// These two type numbers are used to register the callbacks and again to find them for removal, so
// both places must agree.
constexpr X_INT4 kMtSubjectSubscribeStatus = -409;
constexpr X_INT4 kMtDurableMessage = -20002;

X_BOOL Refuse(X_INT4 error) {
    XutErrNumSet(error);
    return FALSE;
}

// A text field at index, or false.
bool StrAt(Xmsg msg, X_INT4 index, std::string *out) {
    // On failure the output keeps its former value, which lets the begin exchange treat missing
    // fields as empty. The message's current field is left moved; a caller that passes the message
    // on has to reset it.
    X_STR value = nullptr;
    if (!XmsgSetCurrent(msg, index) || !XmsgNextStr(msg, &value) || value == nullptr)
        return false;
    *out = value;
    return true;
}

// The status of a reply: its fourth field, -1 when that is no int4.
X_INT4 ReplyStatus(Xmsg reply) {
    // The value -1 differs from the accepting status, so a reply without a readable status counts
    // as a refusal.
    X_INT4 status = -1;
    if (!XmsgSetCurrent(reply, 3) || !XmsgNextInt4(reply, &status))
        return -1;
    return status;
}

// Copes with a half-built record: the connection and the mutex are each released only if they
// exist. The mutex must not be held by the caller, since it is destroyed here.
void DestroyRecord(XpssClientSession *session) {
    if (session->own != nullptr) {
        XipcSrvConnClose(session->own, X_IPC_SRV_STATUS_NONE);
        XipcSrvConnDestroy(session->own);
    }
    if (session->mutex != nullptr)
        XutMutexDestroy(session->mutex);
    delete session;
}

// The begin exchange, under the session's mutex.
X_BOOL Begin(XpssClientSession *session, const std::string &name, X_INT4 ack_mode) {
    // Taken here and released on return, so callers enter without it; the fail-over callback takes
    // it again only after this function is done.
    plex::ut::MutexHold hold(session->mutex);
    // When a session is begun again after a fail-over, this request still carries the previous
    // session id, because the id is replaced only once a reply has been accepted.
    Xmsg request = plex::ipc::PssRequest(session, "pss_begin_client_session");
    if (request == nullptr)
        return FALSE;
    if (!XmsgAppendInt4(request, ack_mode) || !XmsgAppendInt4(request, session->transaction)) {
        XmsgDestroy(request);
        return FALSE;
    }
    Xmsg reply = nullptr;
    X_BOOL begun =
        plex::ipc::PssSessionRequest(session, request, "pss_begin_client_session_ack", &reply);
    XmsgDestroy(request);
    if (!begun)
        return FALSE;
    // The values are copied out before the reply is destroyed. A missing id becomes empty, while a
    // missing destination leaves the request destination as it was.
    std::string session_id, dest;
    X_STR sender = nullptr;
    StrAt(reply, 2, &session_id);
    StrAt(reply, 4, &dest);
    XmsgGetSender(reply, &sender);
    session->session_id = session_id;
    if (!dest.empty())
        session->request_dest = dest;
    // Kept so the fail-over callback can recognise the server when a report names a stopped
    // client. Without a sender it is empty, and the callback never matches an empty name.
    session->server_subject = sender != nullptr ? sender : "";
    // Set only after an accepted reply. A failed begin therefore leaves the flag at 0 after a
    // fail-over, and the next start report tries again.
    session->established = 1;
    session->client_id = name;
    session->ack_mode = ack_mode;
    XconnMsgDestroy(reply);
    return TRUE;
}

// The durable subscribe request; without a subscriber destination the control subject.
X_BOOL DurableRequest(XpssClientSession *session, const std::string &key,
                      const std::string &subject, X_INT4 flag, const std::string *sender) {
    // Takes no lock itself: its callers hold the session's mutex. Flag 1 sets the subscription and
    // flag 0 removes it.
    Xmsg request = plex::ipc::PssRequest(session, "pss_subject_set_durable_subscribe");
    if (request == nullptr)
        return FALSE;
    const std::string &to = sender != nullptr ? *sender : session->control_subject;
    if (!XmsgAppendStr(request, key.c_str()) || !XmsgAppendStr(request, subject.c_str()) ||
        !XmsgAppendStr(request, to.c_str()) || !XmsgAppendInt4(request, flag)) {
        XmsgDestroy(request);
        return FALSE;
    }
    // The reply matters only for its status, which the request function has already checked, so it
    // is dropped at once.
    Xmsg reply = nullptr;
    X_BOOL done = plex::ipc::PssSessionRequest(session, request,
                                               "pss_subject_set_durable_subscribe_ack", &reply);
    XmsgDestroy(request);
    if (done)
        XconnMsgDestroy(reply);
    return done;
}

// Process callback on the caller's connection for "mon_subject_subscribe_status": the
// session server stopped (the report names it as the client that stopped) or a session
// server started while the session is not established.
void CbFailOver(X_PTR /*conn*/, X_PTR call_data, X_PTR argument) try {
    auto *session = static_cast<XpssClientSession *>(argument);
    // Compares pointers only. The record must not be read before this test, as it may already be
    // deleted.
    if (pss_session.load(std::memory_order_acquire) != session)
        return; // a report after the session ended
    X_INT4 error = XutErrNumGet();
    Xmsg msg = static_cast<XconnProcessCbData *>(call_data)->msg;
    std::string start_client, stop_client;
    // The third field names a client that started and the fourth one that stopped. The current
    // field is then reset for whoever reads the message next.
    bool read = StrAt(msg, 2, &start_client) && StrAt(msg, 3, &stop_client);
    XmsgSetCurrent(msg, 0);
    if (!read)
        return;
    if (!stop_client.empty() && stop_client == session->server_subject) {
        XutOut("PSS has gone down\n");
        // Nothing is sent while the server is down; clearing the flag is what lets a later start
        // report through the test below.
        session->established = 0;
        return;
    }
    // A start report while the session is established needs no action, so the session is not begun
    // a second time.
    if (start_client.empty() || session->established != 0)
        return;
    if (!Begin(session, session->client_id, session->ack_mode)) {
        XutErrNumSet(error);
        return;
    }
    {
        // The server that came back is told again of each subscription not marked closed, with its
        // own topic and destination. The result of each request is not looked at, so one refusal
        // does not keep the rest from being sent. The mutex keeps the map unchanged during the
        // walk.
        plex::ut::MutexHold hold(session->mutex);
        for (auto &[key, sub] : session->durable)
            if (sub.closed == 0)
                DurableRequest(session, key, sub.topic, 1, &sub.sender);
    }
    XutOut("Session re-established with PSS.\n");
    XutErrNumSet(error);
} catch (const std::bad_alloc &) {
    // A failed allocation is turned into an error number here, so no exception passes out of the
    // callback into the library that called it.
    plex::core::RefusedByContainer<int>(0);
}

// The control subject: the name made absolute with the caller's prefix, then "pssctrl".
bool ControlSubject(XipcSrvConn srv, X_CONST_STR name, std::string *out) {
    XutSafeString absolute = XutSafeStringCreate();
    if (absolute.text == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return false;
    }
    // If the absolute name is "/app/c1" the result is "/app/c1/pssctrl"; a name that already ends
    // in a slash gets no second one. The text is copied before the string that may hold it is
    // destroyed.
    X_STR text = XipcSrvConnSubjectAddDefaultPrefix(srv, name, &absolute);
    bool ok = text != nullptr;
    if (ok) {
        *out = text;
        if (out->empty() || out->back() != '/')
            *out += '/';
        *out += "pssctrl";
    }
    XutSafeStringDestroy(absolute);
    return ok;
}

// Each callback is found by message type, function and session together, so other callbacks on the
// caller's connection stay. One that was never registered is not found and is skipped, which makes
// this usable after a partial start.
void RemoveCallbacks(XpssClientSession *session) {
    XmsgMt status_mt = XmsgMtLookupByNum(kMtSubjectSubscribeStatus);
    XmsgMt durable_mt = XmsgMtLookupByNum(kMtDurableMessage);
    if (XutCb cb = XipcSrvConnProcessCbLookup(session->caller, status_mt, CbFailOver, session))
        XutCbDestroy(cb);
    if (XutCb cb = XipcSrvConnProcessCbLookup(session->caller, durable_mt,
                                              plex::ipc::CbPssDurableDelivery, session))
        XutCbDestroy(cb);
}

} // namespace

namespace plex::ipc {

// Every place that names a durable subscription builds its key here, so set, unset and acknowledge
// agree: "c1" and "/a" give "c1__PSS__/a".
std::string PssDurableKey(X_CONST_STR name, X_CONST_STR subject) {
    std::string key = name;
    key += "__PSS__";
    key += subject;
    return key;
}

// Gives every request its common head: the number 1, the control subject and the session id.
// Callers append their own fields from the fourth on, and own the returned message. The user
// property starts at 0, meaning not resent.
Xmsg PssRequest(XpssClientSession *session, const char *type) {
    XmsgMt mt = XmsgMtLookup(type);
    Xmsg msg = mt != nullptr ? XmsgCreate(mt) : nullptr;
    if (msg == nullptr)
        return nullptr;
    if (!XmsgSetDest(msg, session->request_dest.c_str()) || !XmsgSetUserProp(msg, 0) ||
        !XmsgAppendInt4(msg, 1) || !XmsgAppendStr(msg, session->control_subject.c_str()) ||
        !XmsgAppendStr(msg, session->session_id.c_str())) {
        X_INT4 error = XutErrNumGet();
        XmsgDestroy(msg);
        XutErrNumSet(error);
        return nullptr;
    }
    return msg;
}

// Without a reply type the request is sent once and TRUE returned, with the reply pointer
// untouched, so it may be null. With one, each attempt waits up to the timeout: 3 tries of 5.0 can
// take 15.0 in all. The caller keeps the request in either case, and owns the reply only on TRUE.
X_BOOL PssSessionRequest(XpssClientSession *session, Xmsg request, const char *reply_type,
                         Xmsg *reply) {
    if (session->own == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    XmsgMt mt = nullptr;
    if (reply_type != nullptr && (mt = XmsgMtLookup(reply_type)) == nullptr)
        return FALSE;
    Xmsg answer = nullptr;
    for (X_INT4 attempt = 0; attempt < session->tries && answer == nullptr; ++attempt) {
        XipcSrvConnMsgSend(session->own, request, 0);
        XipcSrvConnFlush(session->own);
        if (mt != nullptr)
            answer = XipcSrvConnMsgSearchType(session->own, session->timeout, mt);
        // A further attempt carries the resend mark.
        X_INT4 prop = 0;
        // Done after the send, so the first attempt goes out with property 0 and the second with
        // 1. Other bits of the property are kept.
        XmsgGetUserProp(request, &prop);
        XmsgSetUserProp(request, prop | 1);
        if (mt == nullptr)
            return TRUE;
    }
    if (answer == nullptr)
        return FALSE;
    // A refusal ends the exchange without another attempt; only silence leads to a resend.
    if (ReplyStatus(answer) != kStatusOk) {
        X_INT4 error = XutErrNumGet();
        XconnMsgDestroy(answer);
        XutErrNumSet(error);
        return FALSE;
    }
    *reply = answer;
    return TRUE;
}

} // namespace plex::ipc

X_BOOL XpssClientSessionStart(XipcSrvConn srv, X_CONST_STR name, X_PTR /*unused*/,
                              X_INT4 transaction) try {
    // One session serves the whole process: a second start succeeds without looking at its
    // arguments.
    if (pss_session.load(std::memory_order_acquire) != nullptr)
        return TRUE;
    if (srv == nullptr || name == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    auto *session = new XpssClientSession;
    // The record is a plain pointer, so this inner block cleans it up when an allocation fails and
    // throws on; the outer handler turns the exception into FALSE.
    try {
        session->caller = srv;
        session->transaction = transaction != 0 ? 1 : 0;
        // The mutex exists only when the library runs with threads; otherwise the pointer stays
        // null.
        if (XipcThreadEnabled() && (session->mutex = XutMutexCreateFast(0)) == nullptr) {
            delete session;
            return FALSE;
        }
        // The default is set again when the option cannot be read, so a failed read cannot leave
        // another value behind.
        X_REAL8 interval = 1.0;
        XutOption option = XutOptionLookup("persistent_msg_ack_interval");
        if (option == nullptr || !XutOptionGetNum(option, &interval))
            interval = 1.0;
        session->ack_interval = interval;
        // An interval of exactly 1.0 gives mode 1, acknowledging each delivery. Anything else
        // gives mode 2, including 0.0, for which the delivery callback does nothing. The mode is
        // also sent to the server in the begin request.
        X_INT4 ack_mode = interval == 1.0 ? 1 : 2;
        // Has to precede the connection and the begin exchange, as both use the control subject.
        if (!ControlSubject(srv, name, &session->control_subject)) {
            DestroyRecord(session);
            return FALSE;
        }
        session->own =
            XipcSrvConnCreate(session->control_subject.c_str(), nullptr, nullptr, nullptr);
        // Create, open and begin depend on each other in this order, and the first failure skips
        // the rest. The error is held over the cleanup.
        if (session->own == nullptr || !XipcSrvConnOpen(session->own, X_IPC_SRV_STATUS_FULL) ||
            !Begin(session, name, ack_mode)) {
            X_INT4 error = XutErrNumGet();
            DestroyRecord(session);
            XutErrNumSet(error);
            return FALSE;
        }
        // Both callbacks sit on the caller's connection, not on the session's own. Until the
        // session is published below they return at their first test.
        if (XipcSrvConnProcessCbCreate(srv, XmsgMtLookupByNum(kMtSubjectSubscribeStatus),
                                       CbFailOver, session) == nullptr ||
            XipcSrvConnProcessCbCreate(srv, XmsgMtLookupByNum(kMtDurableMessage),
                                       plex::ipc::CbPssDurableDelivery, session) == nullptr) {
            X_INT4 error = XutErrNumGet();
            RemoveCallbacks(session);
            DestroyRecord(session);
            XutErrNumSet(error);
            return FALSE;
        }
        // The message server reports clients that start or stop subscribing to the session
        // server's subject: the fail-over callback above takes the reports.
        XipcSrvMonSubjectSubscribeSetWatch(srv, "/_pss", 1);
        XipcSrvConnFlush(srv);
        // Last step of the start: from here other threads and the callbacks can use the record, so
        // every field must be set before it.
        pss_session.store(session, std::memory_order_release);
        return TRUE;
    } catch (const std::bad_alloc &) {
        RemoveCallbacks(session);
        DestroyRecord(session);
        throw;
    }
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

X_BOOL XpssClientSessionEnd(void) try {
    XpssClientSession *session = pss_session.load(std::memory_order_acquire);
    if (session == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    // The durable subscriptions stay with the session server: they outlive the session,
    // which is what makes them durable.
    {
        // The inner scope releases the mutex before the record, and the mutex with it, is
        // destroyed below.
        plex::ut::MutexHold hold(session->mutex);
        Xmsg request = plex::ipc::PssRequest(session, "pss_terminate_client_session");
        if (request == nullptr)
            return FALSE;
        // No reply type is given, so the end does not wait for the server. If the request cannot
        // be made or sent, the session stays published and the end can be tried again.
        X_BOOL sent = plex::ipc::PssSessionRequest(session, request, nullptr, nullptr);
        XmsgDestroy(request);
        if (!sent)
            return FALSE;
        XipcSrvConnClose(session->own, X_IPC_SRV_STATUS_NONE);
        XipcSrvConnDestroy(session->own);
        // Tells the record's cleanup that the connection is already gone, so it is not closed and
        // destroyed twice.
        session->own = nullptr;
    }
    // Withdrawn before the callbacks are removed and the record deleted, so a callback that starts
    // from now on finds a different pointer and returns.
    pss_session.store(nullptr, std::memory_order_release);
    RemoveCallbacks(session);
    DestroyRecord(session);
    return TRUE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

X_BOOL XpssClientSessionSetDurableSubscribe(X_CONST_STR name, X_CONST_STR subject,
                                            X_CONST_STR dest) try {
    XpssClientSession *session = pss_session.load(std::memory_order_acquire);
    if (session == nullptr || name == nullptr || subject == nullptr || dest == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    // Held over both the request and the change to the map, so a fail-over walk sees the entry
    // either before or after, never in between.
    plex::ut::MutexHold hold(session->mutex);
    std::string key = plex::ipc::PssDurableKey(name, subject);
    std::string sender = dest;
    // Made before the request, so that a refused allocation cannot follow a request the
    // server took.
    XpssDurableSub entry{key, subject, sender, 0};
    if (!DurableRequest(session, key, subject, 1, &sender))
        return FALSE;
    // Recorded only after the server accepted, since a fail-over repeats what is in this map.
    // Setting the same name and subject again replaces the entry, with its new destination.
    session->durable[key] = std::move(entry);
    return TRUE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

X_BOOL XpssClientSessionUnsetDurableSubscribe(X_CONST_STR name, X_CONST_STR subject) try {
    XpssClientSession *session = pss_session.load(std::memory_order_acquire);
    if (session == nullptr || name == nullptr || subject == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    plex::ut::MutexHold hold(session->mutex);
    auto it = session->durable.find(plex::ipc::PssDurableKey(name, subject));
    // A subscription this session does not hold counts as already removed, and nothing is sent.
    if (it == session->durable.end())
        return TRUE;
    // The entry is erased only after the server accepted. On a refusal it stays, so a fail-over
    // still renews it and the call can be repeated.
    if (!DurableRequest(session, it->first, subject, 0, nullptr))
        return FALSE;
    session->durable.erase(it);
    return TRUE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}
