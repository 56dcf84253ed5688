// The server handshake: the credentialed dialogue for servers of protocol 77 on, the
// connect call for older servers or clients without credentials, the adoption of the
// server's default prefix and the subject filter of broadcast links.
#include "client/srv/handshake.h"

#include <plexcore/conn/conn.h>
#include <plexcore/ipc/mon.h>
#include <plexcore/ipc/sm.h>
#include <plexcore/ipc/srvgmd.h>
#include <plexcore/msg/header.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/trace.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <strings.h>

#include "client/srv/srvconn_internal.h"
#include "client/srv/subscription.h"
#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/clocale.h"
#include "foundation/core/upcalls.h"
#include "foundation/sync/sync.h"
#include "transport/conn/conn.h"

namespace {

namespace msg = plex::ut::msg;
using plex::ipc::SubjectArrays;

// Bytes asked of the link per read while a handshake reply is awaited.
constexpr X_INT4 kHandshakeReadSize = 40;

// Returns 0 so that the walk goes on to the next entry; the lookup in the subject filter returns 1
// instead, to stop at its first match.
X_INT4 CollectEntry(XsubjectTraverseInfo * /*info*/, X_PTR value, X_PTR arg) {
    static_cast<std::vector<ipcSrvConnSubscription *> *>(arg)->push_back(
        static_cast<ipcSrvConnSubscription *>(value));
    return 0;
}

// The byte comparison breaks ties, so names that differ only in case still have a fixed order:
// "/A" comes before "/a".
bool CaseLess(const ipcSrvConnSubscription *a, const ipcSrvConnSubscription *b) {
    int order = strcasecmp_l(a->name, b->name, plex::ut::CLocale());
    return order != 0 ? order < 0 : std::strcmp(a->name, b->name) < 0;
}

// The entries of the table, by name without regard to case. Under the subscription mutex.
std::vector<ipcSrvConnSubscription *> SortedEntries(XipcSrvConn srv) {
    // The vector borrows the table's own entries, so its pointers hold only while the mutex is
    // held and the entries are not destroyed.
    std::vector<ipcSrvConnSubscription *> entries;
    XsubjectTableTraverseAll(srv->subscriptions, CollectEntry, &entries);
    std::sort(entries.begin(), entries.end(), CaseLess);
    return entries;
}

// The identity text of the connect calls; a stand-in when it cannot be had.
X_CONST_STR IdentText() {
    X_STR ident = nullptr;
    return XipcMonGetIdentStr(&ident) && ident != nullptr ? ident : "<bad ident str>";
}

// A missing option or an unknown name gives mode 0, "gmd_failure"; "warm" gives 1.
X_INT2 DisconnectMode(XipcSrvConn srv) {
    X_INT4 mode = 0;
    X_STR name = plex::ipc::SrvOptionText(srv, "server_disconnect_mode");
    if (name == nullptr || !XipcStrToSrvDisconnectMode(name, &mode))
        mode = 0;
    return static_cast<X_INT2>(mode);
}

// Sends a request and takes its reply with the small read size; the request is freed.
Xmsg Call(XipcSrvConn srv, Xmsg request) {
    // A request that could not be made arrives here as NULL, so callers can pass a maker's result
    // straight in and treat both failures alike.
    if (request == nullptr)
        return nullptr;
    Xconn conn = srv->conn;
    X_REAL8 timeout = plex::ipc::SrvOptionNumber(srv, "_server_connect_timeout", 30.0);
    X_INT4 read_size = 0;
    XconnGetReadSize(conn, &read_size);
    XconnSetReadSize(conn, kHandshakeReadSize);
    Xmsg reply = XconnMsgNextRpc(conn, request, timeout);
    // Resetting the read size and freeing the request could disturb the error state, and the
    // caller must see the error of the exchange itself.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XconnSetReadSize(conn, read_size);
    XmsgDestroy(request);
    XutErrNumRestore(state);
    return reply;
}

// Frees a reply through its connection however the step ends, keeping the error state.
class Reply {
  public:
    explicit Reply(Xmsg msg) : msg_(msg) {}
    ~Reply() {
        if (msg_ != nullptr) {
            X_INT4 state[X_ERR_STATE_WORDS];
            XutErrNumSave(state);
            XconnMsgDestroy(msg_);
            XutErrNumRestore(state);
        }
    }
    // A copy would free the same message twice.
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
    Xmsg get() const { return msg_; }

  private:
    Xmsg msg_;
};

X_BOOL Refused() {
    XutErrNumSet(X_ERR_SERVER_DENIED_ACCESS);
    return FALSE;
}

// Relative subscriptions are put under the prefix; each keeps its flag.
bool PrefixSubscriptions(XipcSrvConn srv, X_CONST_STR prefix) {
    plex::ut::MutexHold hold(srv->subscription_mutex);
    std::size_t len = std::strlen(prefix);
    bool slash = len > 0 && prefix[len - 1] == '/';
    for (ipcSrvConnSubscription *entry : SortedEntries(srv)) {
        // A leading slash marks an absolute name, which no prefix changes.
        if (entry->name[0] == '/')
            continue;
        // With prefix "/app" or "/app/", the name "news" becomes "/app/news": the slash is added
        // only when the prefix does not end in one.
        std::string name = std::string(prefix) + (slash ? "" : "/") + entry->name;
        // The new entry is made before the old one goes, because it needs the old name and flag,
        // and because a failure here then leaves the old entry in the table.
        ipcSrvConnSubscription *moved = ipcSrvConnSubscriptionCreate(name.c_str(), entry->lb_flag);
        if (moved == nullptr)
            return false;
        XsubjectTableDelete(srv->subscriptions, entry->name);
        ipcSrvConnSubscriptionDestroy(entry);
        // The full name may already be subscribed. That entry gives way to the moved one, whose
        // load-balancing flag then counts.
        ipcSrvConnSubscription *old = static_cast<ipcSrvConnSubscription *>(
            XsubjectTableDelete(srv->subscriptions, moved->name));
        ipcSrvConnSubscriptionDestroy(old);
        if (!XsubjectTableInsert(srv->subscriptions, moved->name, moved)) {
            // The table did not take the entry, so it is freed here. Entries moved in earlier
            // rounds stay under their new names.
            ipcSrvConnSubscriptionDestroy(moved);
            return false;
        }
    }
    return true;
}

// The server's prefix becomes the object's when it has none. A prefix with wildcards would
// make patterns of the unique subject and of every relative subscription, so only a valid
// prefix is taken; an empty one leaves the object without.
bool AdoptPrefix(XipcSrvConn srv, X_CONST_STR server_prefix) {
    X_CONST_STR own = nullptr;
    X_INT4 saved = XutErrNumGet();
    // The getter falls back to the option, so a prefix set there also wins over the server's. An
    // empty prefix counts as none.
    if (XipcSrvConnSubjectGetDefaultPrefix(srv, &own) && own != nullptr && *own != '\0')
        return true;
    XutErrNumSet(saved);
    if (server_prefix == nullptr || *server_prefix == '\0')
        return true;
    if (!plex::ipc::PrefixAcceptable(server_prefix)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return false;
    }
    X_STR copy = XutStrDup(server_prefix);
    if (copy == nullptr)
        return false;
    {
        // The mutex covers only the swap of the field; the reset below takes it again itself.
        plex::ut::MutexHold hold(srv->identity_mutex);
        X_FREE(srv->default_subject_prefix);
        srv->default_subject_prefix = copy;
    }
    // The unique subject may have been resolved without this prefix. The new epoch makes the next
    // getter call build it again: a relative "me" under "/app" becomes "/app/me".
    ipcSrvConnUniqueSubjectReset(srv);
    return PrefixSubscriptions(srv, copy);
}

// First step of the credentialed dialogue. The server's code is stored before it is judged, so it
// can still be read from the object after a refusal; 0 means accepted.
X_BOOL ClientConnect(XipcSrvConn srv) {
    X_STR ident = nullptr;
    if (!XutGetIdentStr(&ident) || ident == nullptr)
        ident = const_cast<X_STR>("<bad ident str>");
    Reply reply(Call(srv, plex::ipc::MakeClientConnectCall(ident)));
    if (reply.get() == nullptr)
        return FALSE;
    X_INT4 code = 0;
    if (!plex::ipc::ReadClientConnectResult(reply.get(), &code))
        return FALSE;
    srv->server_result = code;
    return code == 0 ? TRUE : Refused();
}

// Second step of the dialogue, sending the credentials with the client's identity. Without a
// unique subject it fails before anything is sent, while a missing project goes out as an empty
// text.
X_BOOL ClientOpen(XipcSrvConn srv) {
    plex::ipc::ClientOpenCall call;
    call.auth_type = static_cast<X_INT4>(srv->credentials->type);
    call.auth_data = srv->credentials->data;
    call.auth_length = srv->credentials->length;
    X_CONST_STR usid = nullptr, project = nullptr;
    if (!XipcSrvConnSubjectGetUnique(srv, &usid))
        return FALSE;
    XipcSrvConnGetProject(srv, &project);
    call.usid = usid;
    call.project = project != nullptr ? project : "";
    call.disconnect_mode = DisconnectMode(srv);
    Reply reply(Call(srv, plex::ipc::MakeClientOpenCall(call)));
    if (reply.get() == nullptr)
        return FALSE;
    X_INT4 code = 0;
    X_STR prefix = nullptr;
    if (!plex::ipc::ReadClientOpenResult(reply.get(), &code, &prefix))
        return FALSE;
    srv->server_result = code;
    if (code != 0)
        return Refused();
    // The prefix is adopted while the reply is still held, and AdoptPrefix keeps its own copy.
    return AdoptPrefix(srv, prefix) ? TRUE : FALSE;
}

// Only a batch subscribe that got no answer in time fails the handshake.
X_BOOL InitSubscribe(XipcSrvConn srv) {
    // The list passed on below only points into these arrays, so they must live until the
    // subscribe call returns.
    SubjectArrays arrays;
    if (!plex::ipc::CollectSubscriptions(srv, &arrays))
        return FALSE;
    plex::ipc::SubjectList list = arrays.list();
    if (XipcSrvConnSubjectBatchSubscribeLb(srv, const_cast<X_STR *>(list.names), list.count,
                                           const_cast<X_INT4 *>(list.lb_flags), list.count, 1,
                                           nullptr))
        return TRUE;
    // Kept aside because tracing may change the error number that decides the result below.
    X_INT4 err = XutErrNumGet();
    XutTraceRec trace = plex::ut::CatalogTrace();
    X_INT4 level = 0;
    if (trace != nullptr && XutTraceLevelGet(trace, &level) && level >= 6)
        XutTrace(trace, 6, "ipcSrvConnInitSubscribe: %s\n", XutErrStrGet());
    XutErrNumSet(err);
    return err == X_ERR_TIMEOUT ? FALSE : TRUE;
}

// One request does the work of the whole dialogue: it carries project, identity text, disconnect
// mode and subscriptions together. It leaves server_result untouched.
X_BOOL ConnectCall(XipcSrvConn srv) {
    SubjectArrays arrays;
    if (!plex::ipc::CollectSubscriptions(srv, &arrays))
        return FALSE;
    plex::ipc::ConnectCall call;
    call.protocol = srv->conn->protocol_version;
    X_CONST_STR project = nullptr;
    XipcSrvConnGetProject(srv, &project);
    call.project = project != nullptr ? project : "";
    call.ident = IdentText();
    call.disconnect_mode = DisconnectMode(srv);
    call.subjects = arrays.list();
    Reply reply(Call(srv, plex::ipc::MakeConnectCall(call)));
    if (reply.get() == nullptr)
        return FALSE;
    plex::ipc::ConnectResult result;
    if (!plex::ipc::ReadConnectResult(reply.get(), &result))
        return FALSE;
    std::string info = result.info != nullptr ? result.info : "";
    // Only one trailing newline is dropped: "ready\n" is logged as "ready".
    if (!info.empty() && info.back() == '\n')
        info.pop_back();
    // Here 0 means refused, the reverse of the codes in the credentialed dialogue.
    if (result.status == 0) {
        XutOutCat(3, msg::kSrvConnectRefused);
        XutOutCat(3, msg::kSrvConnectInfo, info.c_str());
        X_CONST_STR unique = nullptr;
        // CollectSubscriptions made sure the unique subject was in the table. It is taken out
        // again after a refusal, and the next attempt adds whichever unique subject is in force
        // then.
        if (XipcSrvConnSubjectGetUnique(srv, &unique) && unique != nullptr) {
            plex::ut::MutexHold hold(srv->subscription_mutex);
            ipcSrvConnSubscriptionDestroy(static_cast<ipcSrvConnSubscription *>(
                XsubjectTableDelete(srv->subscriptions, unique)));
        }
        return Refused();
    }
    XutOutCat(3, msg::kSrvConnectInfo, info.c_str());
    return AdoptPrefix(srv, result.prefix) ? TRUE : FALSE;
}

X_BOOL Handshake(XipcSrvConn srv) {
    Xconn conn = srv->conn;
    ipcSrvConnLogOpen(srv);
    // Credentials made from the option stay on the object, so a later handshake finds them.
    // Failing to make them is only logged, and the connect call is used instead.
    if (srv->credentials == nullptr) {
        XsmCredentials made = nullptr;
        if (!XsmCredentialsCreateFromOption(&made))
            XutOutCat(-2, msg::kSrvCredentialsFailed, XutErrStrGet());
        else
            srv->credentials = made;
    }
    X_BOOL done;
    // The three steps run strictly in this order and stop at the first failure. An older server
    // gets the connect call even when credentials exist.
    if (srv->credentials != nullptr && conn->protocol_version >= plex::ipc::kProtocolCredentials)
        done = ClientConnect(srv) && ClientOpen(srv) && InitSubscribe(srv);
    else
        done = ConnectCall(srv);
    if (!done)
        return FALSE;
    XconnSetBlockMode(conn, 0);
    XutProperties props = XutPropertiesCreate();
    if (props != nullptr) {
        // The filter setup is optional: whatever fails in it, the handshake still succeeds and the
        // earlier error number comes back.
        X_INT4 saved = XutErrNumGet();
        if (XconnIoctl(conn, 0, props)) {
            X_STR broadcast =
                XutPropertiesGetDefault(props, "BROADCAST", const_cast<X_STR>("false"));
            // The filter gets the object itself as its argument, so the object must outlive the
            // filter's use on this connection.
            if (broadcast != nullptr && strcasecmp_l(broadcast, "true", plex::ut::CLocale()) == 0)
                XconnMsgFilterCreate(conn, 0, XipcSrvConnMsgSubjectFilterFunc, srv);
        }
        XutPropertiesDestroy(props);
        XutErrNumSet(saved);
    }
    X_INT4 saved = XutErrNumGet();
    // This request takes a plain string through the properties parameter. Its result is ignored,
    // so a link that refuses it does not fail the handshake.
    XconnIoctl(conn, 2, reinterpret_cast<XutProperties>(const_cast<char *>("START_DATA_CHANNEL")));
    XutErrNumSet(saved);
    return TRUE;
}

} // namespace

bool plex::ipc::CollectSubscriptions(XipcSrvConn srv, SubjectArrays *out) {
    if (!ipcSrvConnSubscribeUnique(srv))
        return false;
    plex::ut::MutexHold hold(srv->subscription_mutex);
    for (ipcSrvConnSubscription *entry : SortedEntries(srv)) {
        out->names.emplace_back(entry->name);
        out->lb_flags.push_back(entry->lb_flag);
    }
    // The pointers are taken only once all names are in, since a growing vector moves its strings
    // and could leave earlier pointers dangling.
    for (const std::string &name : out->names)
        out->name_ptrs.push_back(name.c_str());
    return true;
}

// Containers used in the handshake may throw; the exception ends here as FALSE, after the holders
// on the stack have released their mutexes and replies.
X_BOOL ipcSrvConnHandshake(XipcSrvConn srv) try {
    return Handshake(srv);
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

// TRUE lets the message through to this client. One without a destination, or addressed to
// "_client" in any case, passes without a subscription.
X_BOOL XipcSrvConnMsgSubjectFilterFunc(Xconn /*conn*/, Xmsg msg, X_PTR arg) {
    auto *srv = static_cast<XipcSrvConn>(arg);
    X_STR dest = nullptr;
    if (!XmsgGetDest(msg, &dest) || dest == nullptr || *dest == '\0' ||
        strcasecmp_l(dest, "_client", plex::ut::CLocale()) == 0)
        return TRUE;
    ipcSrvConnSubscription *match = nullptr;
    {
        plex::ut::MutexHold hold(srv->subscription_mutex);
        // The match is only compared with NULL once the mutex is released, never read, because
        // another thread could remove the entry by then.
        XsubjectTableTraverse(
            srv->subscriptions, dest,
            [](XsubjectTraverseInfo *, X_PTR value, X_PTR found) -> X_INT4 {
                *static_cast<ipcSrvConnSubscription **>(found) =
                    static_cast<ipcSrvConnSubscription *>(value);
                return 1;
            },
            &match);
    }
    if (match == nullptr)
        return FALSE;
    X_INT4 lb_mode = 0;
    // Without load balancing, a matching subscription is enough.
    if (!XmsgGetLbMode(msg, &lb_mode) || lb_mode == 0)
        return TRUE;
    X_STR *clients = nullptr;
    X_INT4 count = 0;
    X_CONST_STR unique = nullptr;
    // A load-balanced message is meant for the clients it lists, so without the list or the own
    // unique subject it is turned away.
    if (!XmsgGetDestClientList(msg, &clients, &count) || clients == nullptr ||
        !XipcSrvConnSubjectGetUnique(srv, &unique) || unique == nullptr)
        return FALSE;
    for (X_INT4 i = 0; i < count; i++)
        if (clients[i] != nullptr && std::strcmp(clients[i], unique) == 0)
            return TRUE;
    return FALSE;
}
