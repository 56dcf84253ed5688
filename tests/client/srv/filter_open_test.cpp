// The subject filter of broadcast links, over a driver of the test that is tcp but says
// "BROADCAST" = "true": what reaches the receive queue and what is dropped before it.
#include <plexcore/xipc.h>
#include <plexcore/xmsg.h>
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/srv/srvconn_internal.h"
#include "client/srv/subscription.h"
#include "tests/client/srv/scripted_server.h"
#include "transport/link/registry.h"

namespace {

using plex::test::Script;
using plex::test::ScriptedServer;

// The real tcp ioctl, filled in by RegisterBroadcastTcp before a link is opened; BroadcastIoctl
// hands it whatever it does not answer itself.
XipcLinkIoctlFunc tcp_ioctl = nullptr;

// Only operation 0 with an argument is answered here, by writing the property that marks the link
// as broadcast. The rest goes to tcp, so the link otherwise behaves like an ordinary one.
X_BOOL BroadcastIoctl(XipcLink link, X_INT4 operation, X_PTR argument) {
    if (operation == 0 && argument != nullptr) {
        XutPropertiesSet(static_cast<XutProperties>(argument), "BROADCAST", "TRUE");
        return TRUE;
    }
    return tcp_ioctl != nullptr ? tcp_ioctl(link, operation, argument) : TRUE;
}

// "bcasttcp": the tcp driver's operations with an ioctl that reports a broadcast link.
void RegisterBroadcastTcp() {
    XipcLinkDriver tcp = XipcLinkDriverLookup("tcp");
    ASSERT_NE(tcp, nullptr);
    tcp_ioctl = tcp->ioctl.load();
    XipcLinkDriver d = plex::test::TcpLikeDriver("bcasttcp");
    ASSERT_NE(d, nullptr);
    XipcLinkDriverSetIoctlFunc(d, BroadcastIoctl);
}

// Sends one message from the server's side. A nonzero lb_mode also attaches the list of clients
// meant to receive it; with 0 the list is ignored.
void Publish(Xconn peer, const char *dest, X_INT4 lb_mode = 0,
             std::vector<const char *> clients = {}) {
    Xmsg m = XmsgCreate(XmsgMtLookupByNum(-73));
    XmsgSetDest(m, dest);
    XmsgAppendStr(m, dest);
    if (lb_mode != 0) {
        XmsgSetLbMode(m, lb_mode);
        XmsgSetDestClientList(m, const_cast<X_STR *>(clients.data()),
                              static_cast<X_INT4>(clients.size()), 1);
    }
    XconnMsgSend(peer, m);
    XmsgDestroy(m);
}

// Opened from none, and from warm, where the new link moves into the warm connection.
TEST(BroadcastFilter, OnlyWhatTheClientReceivesReachesTheQueue) {
    // Done once, ahead of the loop, since both rounds use the driver by its name.
    RegisterBroadcastTcp();
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("server_start_delay"), 0.0));
    for (bool from_warm : {false, true}) {
        SCOPED_TRACE(from_warm ? "from warm" : "from none");
        Script script;
        // "/never/subscribed" matches no subscription and is dropped, while "_CLIENT" passes
        // without one. Of the three "/lb" messages only "/lb/a" names this client: "/U/ME" differs
        // in case and the last list is empty. "/end" goes last, so once it arrives the others are
        // known to be dropped and not just late.
        script.after_connect = [](Xconn peer) {
            Publish(peer, "/never/subscribed");
            Publish(peer, "_CLIENT");
            Publish(peer, "/sub/a");
            Publish(peer, "/lb/a", 1, {"/other", "/u/me"});
            Publish(peer, "/lb/b", 1, {"/other", "/U/ME"});
            Publish(peer, "/lb/c", 1, {});
            Publish(peer, "/end");
            XconnFlush(peer);
        };
        ScriptedServer server(73);
        server.Start(script);
        std::string link = server.link();
        // Swaps the leading "tcp" for the test driver's name and keeps the address, so the client
        // reaches the same server.
        link.replace(0, 3, "bcasttcp");
        XipcSrvConn srv = XipcSrvConnCreate("/u/me", "proj", link.c_str(), nullptr);
        ASSERT_NE(srv, nullptr);
        // Put straight into the table before the open, because the server publishes as soon as the
        // client is connected.
        for (const char *name : {"/sub/*", "/lb/*", "/end"}) {
            ipcSrvConnSubscription *entry = ipcSrvConnSubscriptionCreate(name, 1);
            XsubjectTableInsert(srv->subscriptions, entry->name, entry);
        }
        if (from_warm) {
            ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
        }
        ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrStrGet();
        Xconn conn = XipcSrvConnGetConn(srv);
        std::vector<std::string> received;
        // Reads up to the end mark, waiting at most 20 seconds for each message. The destination
        // is copied before its message is destroyed.
        while (received.empty() || received.back() != "/end") {
            Xmsg m = XconnMsgNext(conn, 20.0);
            ASSERT_NE(m, nullptr) << XutErrStrGet();
            X_STR dest = nullptr;
            XmsgGetDest(m, &dest);
            received.emplace_back(dest != nullptr ? dest : "");
            XconnMsgDestroy(m);
        }
        EXPECT_EQ(received, (std::vector<std::string>{"_CLIENT", "/sub/a", "/lb/a", "/end"}));
        XipcSrvConnDestroy(srv);
        server.Requests();
    }
}

} // namespace
