// Automatic reconnect of a server connection object after its full connection failed: the
// delay, the reconnect to a server that dropped the client or was restarted, and the
// failures that start none.
#include <gtest/gtest.h>

#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <memory>
#include <string>

#include "client/srv/srvconn_internal.h"
#include "tests/client/srv/send_read_fixture.h"
#include "tests/support/reridira.h"
#include "transport/conn/conn.h"

namespace {

using plex::test::Reridira;

void SetNum(const char *name, X_REAL8 value) {
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup(name), value)) << name;
}

XmsgMt TextType() {
    XmsgMt mt = XmsgMtLookup("reconnect_text");
    return mt != nullptr ? mt : XmsgMtCreate("reconnect_text", 7201, "str");
}

X_INT4 Status(XipcSrvConn srv) {
    X_INT4 status = -1;
    EXPECT_TRUE(XipcSrvConnGetConnStatus(srv, &status));
    return status;
}

// The sum of the unique subject's bytes as signed values, modulo the option's whole
// seconds, with the sum's sign; an option below 1 gives 0.
TEST(SrvReconnect, DelayFromTheUniqueSubject) {
    // "/" is 47: a subject of 20 of them and one "<" (60) sums to 1000.
    std::string thousand = std::string(20, '/') + "<";
    struct Row {
        std::string unique;
        X_REAL8 max_delay;
        X_INT4 delay;
    };
    const Row rows[] = {
        {thousand, 30.0, 10},  {thousand, 30.9, 10},
        {thousand, 0.0, 0},    {thousand, 0.5, 0},
        {thousand, 1000.0, 0}, {"/a", 7.0, (47 + 97) % 7},
        {"/\xff", 100.0, 46},  {"/\x80\x80", 100.0, -(256 - 47) % 100},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.unique + " " + std::to_string(row.max_delay));
        SetNum("server_max_reconnect_delay", row.max_delay);
        XipcSrvConn srv = XipcSrvConnCreate(row.unique.c_str(), nullptr, nullptr, nullptr);
        ASSERT_NE(srv, nullptr);
        EXPECT_EQ(ipcSrvConnReconnectDelay(srv), row.delay);
        XipcSrvConnDestroy(srv);
    }
}

struct Reconnecting {
    explicit Reconnecting(bool threads) {
        if (threads) {
            EXPECT_TRUE(XipcInitThreads());
        }
        SetNum("server_max_reconnect_delay", 0.0);
        SetNum("server_start_delay", 0.0);
    }
};

// Drops the object's client on the server and waits until the object's next read meets
// the end of the link.
void DropAndRead(Reridira &server, XipcSrvConn srv, const std::string &usid) {
    ASSERT_EQ(server.Command("drop " + usid).rfind("ok", 0), 0u);
    // The read that meets the end fails; the object is full again when it returns.
    for (int i = 0; i < 100 && XipcSrvConnRead(srv, 5.0); i++) {
    }
}

// A dropped client reconnects in the call that met the failure: the same connection
// object, a new handshake with the subscriptions, and a keep-alive that was under way
// undone. (The thread switch comes before a process's first connection, so thread mode
// has a test of its own.)
TEST(SrvReconnect, DroppedClientReconnectsInTheFailingCall) {
    {
        Reconnecting setup(false);
        Reridira server({}, false);
        ASSERT_TRUE(server.started());
        XipcSrvConn srv = XipcSrvConnCreate("/rc/me", nullptr, server.link_name().c_str(), nullptr);
        ASSERT_NE(srv, nullptr);
        ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrNumGet();
        ASSERT_TRUE(XipcSrvConnSubjectSetSubscribe(srv, "/rc/news", 1));
        Xconn conn = XipcSrvConnGetConn(srv);
        conn->keep_alive_in_progress = 1;
        conn->read_timeout = 7.0;
        conn->keep_alive_timeout = 3.0;

        DropAndRead(server, srv, "/rc/me");
        EXPECT_TRUE(server.Wait("accepts 2"));
        EXPECT_EQ(Status(srv), X_IPC_SRV_STATUS_FULL);
        EXPECT_EQ(XipcSrvConnGetConn(srv), conn);
        EXPECT_EQ(conn->keep_alive_in_progress, 0);
        EXPECT_EQ(conn->read_timeout, 3.0);
        EXPECT_EQ(conn->keep_alive_timeout, 7.0);
        EXPECT_EQ(srv->reconnecting, 0);
        EXPECT_TRUE(server.Wait("subscribed /rc/me /rc/news"));
        // The new link carries the object's messages.
        ASSERT_TRUE(XipcSrvConnMsgWrite(srv, "/rc/out", TextType(), 0, X_MSG_FT_STR, "x", 0));
        ASSERT_TRUE(XipcSrvConnFlush(srv));
        EXPECT_TRUE(server.Wait("msg /rc/me 7201"));
        XipcSrvConnDestroy(srv);
    }
}

TEST(SrvReconnect, DroppedClientReconnectsInThreadMode) {
    Reconnecting setup(true);
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    XipcSrvConn srv = XipcSrvConnCreate("/rt/me", nullptr, server.link_name().c_str(), nullptr);
    ASSERT_NE(srv, nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrNumGet();
    Xconn conn = XipcSrvConnGetConn(srv);
    DropAndRead(server, srv, "/rt/me");
    EXPECT_TRUE(server.Wait("accepts 2"));
    EXPECT_EQ(Status(srv), X_IPC_SRV_STATUS_FULL);
    EXPECT_EQ(XipcSrvConnGetConn(srv), conn);
    EXPECT_EQ(srv->reconnecting, 0);
    XipcSrvConnDestroy(srv);
}

// A server that is gone leaves the object warm; once the fixture has started it again on
// the same port, the next call that needs the server opens full and the table is sent.
TEST(SrvReconnect, RestartedServerIsReachedByTheNextCall) {
    Reconnecting setup(false);
    auto server = std::make_unique<Reridira>(std::vector<std::string>{}, false);
    ASSERT_TRUE(server->started());
    std::string port = std::to_string(server->tcp_port());
    XipcSrvConn srv = XipcSrvConnCreate("/rs/me", nullptr, server->link_name().c_str(), nullptr);
    ASSERT_NE(srv, nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrNumGet();
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribe(srv, "/rs/news", 1));
    server->Stop();
    for (int i = 0; i < 100 && XipcSrvConnRead(srv, 5.0); i++) {
    }
    EXPECT_EQ(Status(srv), X_IPC_SRV_STATUS_WARM);
    EXPECT_EQ(srv->reconnecting, 0);
    // Written meanwhile, kept in the warm buffers.
    ASSERT_TRUE(XipcSrvConnMsgWrite(srv, "/rs/out", TextType(), 0, X_MSG_FT_STR, "kept", 0));

    server = std::make_unique<Reridira>(std::vector<std::string>{"--port", port}, false);
    ASSERT_TRUE(server->started());
    ASSERT_TRUE(XipcSrvConnFlush(srv)) << XutErrNumGet();
    EXPECT_EQ(Status(srv), X_IPC_SRV_STATUS_FULL);
    EXPECT_TRUE(server->Wait("subscribed /rs/me /rs/news"));
    EXPECT_TRUE(server->Wait("msg /rs/me 7201"));
    XipcSrvConnDestroy(srv);
}

// No reconnect starts while one is under way, for a closed object, or after the
// application closed it in between.
TEST(SrvReconnect, FailuresThatStartNone) {
    Reconnecting setup(false);
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    XipcSrvConn srv = XipcSrvConnCreate("/rn/me", nullptr, server.link_name().c_str(), nullptr);
    ASSERT_NE(srv, nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrNumGet();
    srv->reconnecting = 1;
    DropAndRead(server, srv, "/rn/me");
    EXPECT_EQ(Reridira::Item(server.Command("counts"), "accepts"), "1");
    EXPECT_EQ(Status(srv), X_IPC_SRV_STATUS_FULL);
    srv->reconnecting = 0;
    // Closing completely ends the dead connection; nothing reconnects afterwards.
    ASSERT_TRUE(XipcSrvConnCloseNone(srv, 1));
    EXPECT_EQ(Status(srv), X_IPC_SRV_STATUS_NONE);
    XipcSrvConnDestroy(srv);
    EXPECT_EQ(Reridira::Item(server.Command("counts"), "accepts"), "1");
}

} // namespace
