// A server connection object whose full connection runs over loopback to a connection the
// test holds as the server: what the object sends is read back there, and what the test
// sends from there is what the object receives.
#pragma once

#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <string>
#include <thread>

#include "client/srv/srvconn_internal.h"
#include "tests/support/reridira.h"
#include "tests/transport/conn/conn_fixture.h"
#include "tests/transport/conn/init_fixture.h"
#include "transport/conn/conn.h"

namespace plex::test {

// Sets a process-wide option to a text, a boolean or a number.
inline void SetTextOption(const char *name, const char *value) {
    ASSERT_TRUE(XutOptionSetStr(XutOptionLookup(name), value)) << name;
}
inline void SetBoolOption(const char *name, bool value) {
    ASSERT_TRUE(XutOptionSetBool(XutOptionLookup(name), value ? TRUE : FALSE)) << name;
}

// Nothing answers here: an open of the full connection fails at once.
constexpr const char *kNoServer = "tcp:127.0.0.1:1";

struct LinkedObject {
    // The two ends are joined from two threads: the switch comes before any connection.
    bool threads = XipcInitThreads() != FALSE;
    Listener listener{"stand_in"};
    Xconn server = nullptr; // the test's end, which plays the server
    Xconn client = nullptr; // the object's full connection
    XipcSrvConn srv = nullptr;

    explicit LinkedObject(const char *unique = "/me/pub", const char *prefix = "/pfx") {
        srv = XipcSrvConnCreate(unique, nullptr, kNoServer, prefix);
        if (srv == nullptr || listener.conn == nullptr)
            return;
        std::thread accept([this] { server = XconnAccept(listener.conn); });
        XipcLink link =
            XipcLinkCreateClient(("tcp:127.0.0.1:" + std::to_string(listener.port)).c_str());
        if (link != nullptr) {
            client = XconnCreate();
            XconnSetLink(client, link);
            if (!XconnSendInit(client)) {
                XconnDestroy(client);
                client = nullptr;
            }
        }
        accept.join();
        if (client == nullptr || server == nullptr)
            return;
        // The object takes the connection as an open would leave it.
        XconnSetBlockMode(client, 0);
        XconnSetTimeout(client, X_CONN_TIMEOUT_KEEP_ALIVE, 30.0);
        srv->conn = client;
        ipcSrvConnStatusChanged(srv, X_IPC_SRV_STATUS_NONE, X_IPC_SRV_STATUS_FULL, true);
    }
    ~LinkedObject() {
        if (srv != nullptr)
            XipcSrvConnDestroy(srv);
        if (server != nullptr)
            XconnDestroy(server);
    }
    LinkedObject(const LinkedObject &) = delete;
    LinkedObject &operator=(const LinkedObject &) = delete;

    bool ok() const {
        return threads && srv != nullptr && srv->conn != nullptr && server != nullptr;
    }
    // Both ends announce version to each other from now on.
    void SetVersion(X_INT2 version) {
        client->protocol_version = version;
        server->protocol_version = version;
    }
    // Pushes what the object queued to the server and takes the next message there.
    Xmsg Received(X_REAL8 timeout = 30.0) {
        XconnFlush(client);
        return XconnMsgNext(server, timeout);
    }
};

// A message of the connection tests' str type holding text, for dest.
inline Xmsg Marked(const char *text, const char *dest = "/marks") {
    Xmsg msg = XmsgCreate(StrType());
    XmsgAppendStr(msg, text);
    XmsgSetDest(msg, dest);
    return msg;
}

// The four kinds of message a server's protocol version can refuse, and what each version
// does with them (0: sent).
enum GateKind { kRoundRobin, kWeightedBestEffort, kGmdInitCall, kOrdered, kGateKinds };
constexpr const char *kGateNames[kGateKinds] = {"round_robin", "weighted", "gmd_init_call",
                                                "ordered"};
struct GateRow {
    X_INT2 version;
    X_INT4 errors[kGateKinds];
};
constexpr GateRow kGateRows[] = {
    {66,
     {X_ERR_PROTOCOL_MISMATCH, X_ERR_PROTOCOL_MISMATCH, X_ERR_PROTOCOL_MISMATCH,
      X_ERR_PROTOCOL_MISMATCH}},
    {67, {0, X_ERR_TYPE_MISMATCH, X_ERR_PROTOCOL_MISMATCH, X_ERR_PROTOCOL_MISMATCH}},
    {68, {0, X_ERR_TYPE_MISMATCH, X_ERR_PROTOCOL_MISMATCH, X_ERR_PROTOCOL_MISMATCH}},
    {75, {0, X_ERR_TYPE_MISMATCH, 0, X_ERR_PROTOCOL_MISMATCH}},
    {76, {0, X_ERR_TYPE_MISMATCH, 0, 0}},
    {78, {0, X_ERR_TYPE_MISMATCH, 0, 0}},
};
// A message of the kind: "gmd_init_call" to "_server", the others of the str type holding
// the kind's name, for dest.
inline Xmsg GateMsg(int kind, const char *dest) {
    if (kind == kGmdInitCall) {
        Xmsg msg = XmsgCreate(XmsgMtLookupByNum(-78));
        XmsgAppendStr(msg, "/pfx/lb");
        XmsgSetDest(msg, "_server");
        return msg;
    }
    Xmsg msg = Marked(kGateNames[kind], dest);
    if (kind == kRoundRobin)
        XmsgSetLbMode(msg, 1);
    if (kind == kWeightedBestEffort)
        XmsgSetLbMode(msg, 2);
    if (kind == kOrdered)
        XmsgSetDeliveryMode(msg, 3);
    return msg;
}

// An object of the unique subject opened full on the stand-in server; NULL (and a failure)
// when the open failed.
inline XipcSrvConn OpenOn(Reridira &server, const char *usid, const char *prefix = nullptr) {
    XipcSrvConn srv = XipcSrvConnCreate(usid, nullptr, server.link_name().c_str(), prefix);
    if (srv != nullptr && !XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) {
        ADD_FAILURE() << "open failed: " << XutErrNumGet();
        XipcSrvConnDestroy(srv);
        return nullptr;
    }
    return srv;
}

// The destination and sender a message carries ("" for none).
inline std::string DestOf(Xmsg msg) {
    X_STR dest = nullptr;
    return XmsgGetDest(msg, &dest) && dest != nullptr ? dest : "";
}
inline std::string SenderOf(Xmsg msg) {
    X_STR sender = nullptr;
    return XmsgGetSender(msg, &sender) && sender != nullptr ? sender : "";
}
// The first field of a message as text ("" when it is no str).
inline std::string TextOfStr(Xmsg msg) {
    X_STR text = nullptr;
    XmsgSetCurrent(msg, 0);
    return XmsgNextStr(msg, &text) && text != nullptr ? text : "";
}

} // namespace plex::test
