// The persistent-session client's session record and the exchanges its modules share.
#pragma once

#include <plexcore/ipc/pss.h>
#include <plexcore/ut/thread.h>

#include <atomic>
#include <map>
#include <string>

// One durable subscription: the subscribed subject and the destination it is delivered to.
struct XpssDurableSubStruct {
    std::string name; // the durable key
    std::string topic;
    std::string sender;
    X_INT4 closed = 0;
};

struct XpssClientSessionStruct {
    std::string request_dest = "/_pss/lb";
    std::string server_subject;
    std::string client_id;
    std::string session_id;
    X_INT4 timeout = 30;
    X_INT4 ack_mode = 1;
    X_INT4 tries = 1;
    XipcSrvConn caller = nullptr;
    std::string control_subject;
    X_INT4 transaction = 0;
    X_INT4 established = 0;
    std::map<std::string, XpssDurableSub> durable; // by durable key
    XipcSrvConn own = nullptr;
    X_REAL8 ack_interval = 1.0;
    XutMutex mutex = nullptr; // thread mode only
};

namespace plex::ipc {

// The process's session, NULL when there is none.
extern std::atomic<XpssClientSession *> pss_session;

// The durable key of a subscription: name, "__PSS__", subject.
std::string PssDurableKey(X_CONST_STR name, X_CONST_STR subject);
// A new request of the named type to the session's request destination, with the request
// header (version 1, control subject, session id); NULL with the error.
Xmsg PssRequest(XpssClientSession *session, const char *type);
// Sends the request on the session's own connection and, with a reply type, waits for the
// reply: TRUE with *reply the reply (status 1) for the caller to destroy with
// XconnMsgDestroy, FALSE otherwise. The caller keeps the request.
X_BOOL PssSessionRequest(XpssClientSession *session, Xmsg request, const char *reply_type,
                         Xmsg *reply);

// Process callback on the caller's connection for "pss_durable_subscribe_message", the
// session as argument: the automatic acknowledgement.
void CbPssDurableDelivery(X_PTR conn, X_PTR call_data, X_PTR argument);

} // namespace plex::ipc
