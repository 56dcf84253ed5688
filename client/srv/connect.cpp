// The connect loop of opening a full connection: the server names in passes, start on
// demand, their link names through a private "connect" manager, broadcast discovery, and
// the handshake with the first server reached.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/edm.h>
#include <plexcore/conn/link.h>
#include <plexcore/ipc/srv.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/socket.h>

#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "client/srv/handshake.h"
#include "client/srv/open_discover.h"
#include "client/srv/open_names.h"
#include "client/srv/srvconn_internal.h"
#include "foundation/config/option.h"
#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/clocale.h"
#include "transport/link/registry.h"

namespace {

namespace msg = plex::ut::msg;
using plex::ipc::StartMode;

constexpr const char *kServerLogicalName = "REridira";

bool IsBroadcast(XipcLinkDriver driver) {
    return driver != nullptr && driver->name != nullptr &&
           strcasecmp_l(driver->name, "udp_broadcast", plex::ut::CLocale()) == 0;
}

// What one opening carries through its candidates.
struct Attempt {
    XipcSrvConn srv;
    const XutStrListNode *protocols;        // "default_protocols"
    const plex::ipc::ReplyNameRules *rules; // for the names discovery replies bring
};

// The end of one candidate's connect and init exchange.
struct Completion {
    Xconn conn = nullptr;
    X_INT4 err = X_ERR_NONE;
    bool done = false;
};

void ConnectDone(X_PTR object, X_PTR call_data, X_PTR arg) {
    auto *completion = static_cast<Completion *>(arg);
    auto *data = static_cast<XconnConnectCbData *>(call_data);
    Xconn conn = static_cast<Xconn>(object);
    if (data != nullptr && data->outcome != 0) {
        completion->conn = conn;
    } else {
        completion->err =
            data != nullptr && data->err_num != 0 ? data->err_num : X_ERR_CONN_INIT_FAILED;
        XconnRelease(&conn);
    }
    completion->done = true;
}

Xconn ConnectCandidate(XipcLinkDriver driver, const XipcLinkNameExpandInfo *info, void *arg);

// One link name through a manager of its own, so that neither the application's managers
// nor an attached dispatcher see it.
Xconn ConnectLink(const Attempt &attempt, XipcLinkDriver driver,
                  const XipcLinkNameExpandInfo *info) {
    XipcSrvConn srv = attempt.srv;
    X_CONST_STR project = nullptr;
    XipcSrvConnGetProject(srv, &project);
    XutOutCat(3, msg::kSrvConnecting, project != nullptr ? project : "", info->short_name);
    XutOutCat(3, msg::kSrvConnectDriver, driver->name);
    X_CONST_STR unique = nullptr;
    if (!XipcSrvConnSubjectGetUnique(srv, &unique) || unique == nullptr) {
        XutOutCat(3, msg::kSrvConnectFailed, info->short_name);
        return nullptr;
    }
    Xedm edm = XedmCreate("connect");
    if (edm == nullptr)
        return nullptr;
    Completion completion;
    XconnConnect(info->link_name, edm, unique, ConnectDone, &completion, nullptr);
    if (XutErrNumGet() == X_ERR_OPERATION_PENDING) {
        while (!completion.done)
            if (!XedmDispatch(edm, -1.0) && !completion.done)
                break;
    }
    X_INT4 err = XutErrNumGet();
    XedmDestroy(edm);
    if (completion.conn != nullptr)
        return completion.conn;
    XutOutCat(3, msg::kSrvConnectFailed, info->short_name);
    XutErrNumSet(completion.err != X_ERR_NONE ? completion.err : err);
    return nullptr;
}

Xconn ConnectCandidate(XipcLinkDriver driver, const XipcLinkNameExpandInfo *info, void *arg) {
    const Attempt &attempt = *static_cast<const Attempt *>(arg);
    if (IsBroadcast(driver)) {
        plex::ipc::DiscoverParams params;
        params.timeout = plex::ipc::SrvOptionNumber(attempt.srv, "udp_broadcast_timeout", 5.0);
        params.rules = attempt.rules;
        params.try_link = ConnectCandidate;
        params.arg = arg;
        return plex::ipc::BroadcastDiscover(info->link_name, params);
    }
    return ConnectLink(attempt, driver, info);
}

struct NameTry {
    const Attempt *attempt;
    Xconn conn = nullptr;
};

X_INT4 TryExpanded(XipcLinkDriver driver, XipcLinkNameExpandInfo *info, X_PTR arg) {
    auto *state = static_cast<NameTry *>(arg);
    state->conn = ConnectCandidate(driver, info, const_cast<Attempt *>(state->attempt));
    return state->conn != nullptr ? 1 : 0;
}

// The first connection one server name's candidates give, or NULL.
Xconn ConnectName(const Attempt &attempt, const char *name) {
    NameTry state{&attempt};
    XipcLinkNameExpandTraverse(name, kServerLogicalName, attempt.protocols, TryExpanded, &state);
    return state.conn;
}

struct StartNode {
    std::string local;
    std::string node;
};

X_INT4 TakeStartNode(XipcLinkDriver driver, XipcLinkNameExpandInfo *info, X_PTR arg) {
    auto *state = static_cast<StartNode *>(arg);
    if (IsBroadcast(driver))
        return 0;
    const char *first = std::strchr(info->link_name, ':');
    const char *second = first != nullptr ? std::strchr(first + 1, ':') : nullptr;
    if (second == nullptr)
        return 0;
    std::string node(first + 1, second);
    if (driver->flag == 0 &&
        strcasecmp_l(node.c_str(), state->local.c_str(), plex::ut::CLocale()) != 0)
        return 0;
    state->node = node;
    return 1;
}

// The node a server may be started on for the name: the first candidate on another node
// reached by a protocol that crosses nodes, or on this node; empty for none.
std::string FindStartNode(const Attempt &attempt, const char *name) {
    char local[256];
    StartNode state{XutGetNodeName(local), {}};
    X_INT4 saved = XutErrNumGet();
    XipcLinkNameExpandTraverse(name, kServerLogicalName, attempt.protocols, TakeStartNode, &state);
    XutErrNumSet(saved);
    return state.node;
}

enum class Outcome { kConnected, kNext, kDenied };

// Tries the name and runs the handshake on what it gives. A refusal leaves the full slot
// empty; kDenied ends the loop with the error to report.
Outcome TryServer(const Attempt &attempt, const char *name, X_INT4 *denied_err,
                  bool denied_keeps_result) {
    XipcSrvConn srv = attempt.srv;
    Xconn conn = ConnectName(attempt, name);
    if (conn == nullptr)
        return Outcome::kNext;
    srv->conn = conn;
    if (ipcSrvConnHandshake(srv))
        return Outcome::kConnected;
    X_INT4 err = XutErrNumGet();
    ipcSrvConnLogClose(srv);
    srv->conn = nullptr;
    XconnDestroy(conn);
    XutErrNumSet(err);
    if (err != X_ERR_SERVER_DENIED_ACCESS)
        return Outcome::kNext;
    *denied_err = denied_keeps_result && srv->server_result != 0 ? srv->server_result
                                                                 : X_ERR_SERVER_DENIED_ACCESS;
    return Outcome::kDenied;
}

// Runs the "srv_traverse" callbacks for a server name; true when one ends the pass.
bool TraverseEndsPass(XipcSrvConn srv, const char *name) {
    XutCbType type = ipcSrvConnCbTypeIfMade(X_CB_TYPE_SRV_TRAVERSE);
    if (type == nullptr)
        return false;
    X_INT4 saved = XutErrNumGet();
    XipcSrvConnTraverseCbData data{nullptr, name, 0, srv};
    XutCbTypeCall(type, srv->conn, &data);
    XutErrNumSet(saved);
    return data.result == 1;
}

// Frees the loop's copies however it ends.
struct LoopLists {
    XutStrListNode *shuffled = nullptr;
    ~LoopLists() { plex::ut::StrListFree(shuffled); }
};

X_BOOL Connect(XipcSrvConn srv) {
    auto max_tries =
        static_cast<X_INT4>(plex::ipc::SrvOptionNumber(srv, "server_start_max_tries", 1.0));
    X_REAL8 delay = plex::ipc::SrvOptionNumber(srv, "server_start_delay", 1.0);
    XutStrListNode *names = nullptr;
    if (!XipcSrvConnGetServerNamesList(srv, &names))
        names = nullptr;
    LoopLists lists;
    if (names != nullptr) {
        if (!XipcSrvConnRandomizeServerNames(names, &lists.shuffled))
            return FALSE;
        if (lists.shuffled != nullptr)
            names = lists.shuffled;
    }
    if (max_tries < 1) {
        XutErrNumSet(X_ERR_SERVER_NOT_CONNECTED);
        return FALSE;
    }
    XutStrListNode *protocols = nullptr;
    XutOption protocol_option = ipcSrvConnOptionLookup(srv, "default_protocols");
    if (protocol_option == nullptr || !XutOptionGetEnumList(protocol_option, &protocols))
        protocols = nullptr;
    plex::ipc::ReplyNameRules rules = plex::ipc::MakeReplyNameRules(protocols, names);
    Attempt attempt{srv, protocols, &rules};
    X_REAL8 init_delay = plex::ipc::SrvOptionNumber(srv, "_server_init_delay", 2.0);

    for (X_INT4 pass = 0; pass < max_tries; pass++) {
        for (const XutStrListNode *n = names; n != nullptr; n = n->next) {
            const char *entry = n->text != nullptr ? n->text : "";
            const char *name = nullptr;
            StartMode mode = plex::ipc::SplitStartMode(entry, &name);
            if (TraverseEndsPass(srv, name))
                break;
            X_INT4 denied = 0;
            Outcome outcome = TryServer(attempt, name, &denied, true);
            if (outcome == Outcome::kConnected)
                return TRUE;
            if (outcome == Outcome::kDenied) {
                XutErrNumSet(denied);
                return FALSE;
            }
            if (mode == StartMode::kNever || (mode == StartMode::kOnDemand && pass == 0)) {
                XutOutCat(3, msg::kSrvNotStarted, entry);
                continue;
            }
            std::string node = FindStartNode(attempt, name);
            if (node.empty())
                continue;
            XutOutCat(3, msg::kSrvStarting, node.c_str());
            // The node is never empty here, so the start always takes the
            // administration command, as a start on another node needs.
            XipcSrvStart(1, nullptr);
            XutSleep(init_delay);
            outcome = TryServer(attempt, name, &denied, false);
            if (outcome == Outcome::kConnected)
                return TRUE;
            if (outcome == Outcome::kDenied) {
                XutErrNumSet(denied);
                return FALSE;
            }
        }
        XutSleep(delay);
    }
    XutErrNumSet(X_ERR_SERVER_NOT_CONNECTED);
    return FALSE;
}

} // namespace

X_BOOL ipcSrvConnConnect(XipcSrvConn srv) try {
    return Connect(srv);
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}
