// What an open connection carries: batch subscribes and their results, the process
// callbacks of subscribe results, control and gmd_nack messages, and the option callbacks.
#include <plexcore/conn/conncb.h>
#include <plexcore/xipc.h>
#include <plexcore/xmsg.h>
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/srv/srvconn_internal.h"
#include "client/srv/subscription.h"
#include "tests/client/srv/scripted_server.h"
#include "tests/support/output.h"

namespace {

using plex::test::Script;
using plex::test::ScriptedServer;

bool Subscribed(XipcSrvConn srv, const char *name) {
    return XsubjectTableLookup(srv->subscriptions, name) != nullptr;
}

class OpenCallbacks : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("server_start_delay"), 0.0));
    }
};

TEST_F(OpenCallbacks, BatchSubscribeFollowsTheServersResults) {
    Script script;
    script.batch_results["/b"] = 4077;
    ScriptedServer server(78);
    server.Start(script);
    XipcSrvConn srv = XipcSrvConnCreate("/u/me", "proj", server.link().c_str(), nullptr);
    ASSERT_TRUE(XipcSrvConnSetUsernamePassword(srv, "user", "secret"));
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrStrGet();

    X_STR names[] = {const_cast<X_STR>("/a"), const_cast<X_STR>("/b"), const_cast<X_STR>("c")};
    X_INT4 results[3] = {-1, -1, -1};
    EXPECT_FALSE(XipcSrvConnSubjectBatchSubscribe(srv, names, 3, 1, results));
    EXPECT_EQ(XutErrNumGet(), 4077);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 4077);
    EXPECT_EQ(results[2], 0);
    EXPECT_TRUE(Subscribed(srv, "/a"));
    EXPECT_FALSE(Subscribed(srv, "/b"));
    EXPECT_TRUE(Subscribed(srv, "c")); // no prefix anywhere: the name as it stands

    X_INT4 lbs[] = {0, 0, 0};
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XipcSrvConnSubjectBatchSubscribeLb(srv, names, 2, lbs, 3, 1, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(XipcSrvConnSubjectBatchSubscribe(srv, names, -1, 1, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_FALSE(XipcSrvConnSubjectBatchSubscribe(srv, names, 1, 2, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);

    // Unsubscribing takes them out again.
    EXPECT_TRUE(XipcSrvConnSubjectBatchSubscribe(srv, names, 1, 0, nullptr));
    EXPECT_FALSE(Subscribed(srv, "/a"));
    XipcSrvConnDestroy(srv);
    std::vector<X_INT4> types = server.Types();
    EXPECT_EQ(std::count(types.begin(), types.end(), -11601), 3); // handshake, two calls

    XipcSrvConn closed = XipcSrvConnCreate("/u/me", "proj", "tcp:127.0.0.1:1", nullptr);
    ASSERT_TRUE(XutOptionSetBool(XutOptionLookup("server_auto_connect"), FALSE));
    EXPECT_FALSE(XipcSrvConnSubjectBatchSubscribe(closed, names, 1, 1, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    XipcSrvConnDestroy(closed);
}

Xmsg Result(std::vector<const char *> names, X_INT4 flag, std::vector<X_INT4> results) {
    Xmsg m = XmsgCreate(XmsgMtLookupByNum(-11600));
    std::vector<X_INT4> lbs(names.size() + 1, 1);
    names.push_back(nullptr);
    results.push_back(0);
    XmsgAppendStrArray(m, names.data(), static_cast<X_INT4>(names.size() - 1));
    XmsgAppendInt4Array(m, lbs.data(), static_cast<X_INT4>(names.size() - 1));
    XmsgAppendInt4(m, flag);
    XmsgAppendInt4Array(m, results.data(), static_cast<X_INT4>(results.size() - 1));
    return m;
}

void Process(XutCbFunc callback, Xmsg m, X_PTR arg) {
    XconnProcessCbData data{nullptr, m};
    callback(nullptr, &data, arg);
    XmsgDestroy(m);
}

TEST_F(OpenCallbacks, AsynchronousSubscribeResults) {
    XipcSrvConn srv = XipcSrvConnCreate("/u/me", "proj", nullptr, nullptr);
    for (const char *name : {"/a", "/b", "/c"}) {
        ipcSrvConnSubscription *e = ipcSrvConnSubscriptionCreate(name, 1);
        XsubjectTableInsert(srv->subscriptions, e->name, e);
    }
    plex::test::OutputCapture output;
    // A failed subscribe leaves the table, except as already subscribed.
    Process(XipcCbSrvProcessSubscribeResult, Result({"/a", "/b", "/c"}, 1, {0, 4018, 4077}), srv);
    EXPECT_TRUE(Subscribed(srv, "/a"));
    EXPECT_TRUE(Subscribed(srv, "/b"));
    EXPECT_FALSE(Subscribed(srv, "/c"));
    // Unsubscribe results are not acted on.
    Process(XipcCbSrvProcessSubscribeResult, Result({"/a"}, 0, {4077}), srv);
    EXPECT_TRUE(Subscribed(srv, "/a"));
    // Arrays of different lengths are reported, not read past.
    output.clear();
    Process(XipcCbSrvProcessSubscribeResult, Result({"/a", "/b"}, 1, {4077}), srv);
    EXPECT_TRUE(Subscribed(srv, "/a"));
    EXPECT_NE(output.text().find("batch subscribe result that is not of the expected form"),
              std::string::npos)
        << output.text();
    XipcSrvConnDestroy(srv);
}

TEST_F(OpenCallbacks, ControlAndGmdNackMessages) {
    plex::test::OutputCapture output;
    Xmsg control = XmsgCreate(XmsgMtLookupByNum(-30));
    XmsgAppendStr(control, "echo from the server");
    Process(XipcCbSrvProcessControl, control, nullptr);
    EXPECT_NE(output.text().find("from the server"), std::string::npos) << output.text();

    output.clear();
    Xmsg two = XmsgCreate(XmsgMtLookupByNum(-30));
    XmsgAppendStr(two, "echo a");
    XmsgAppendStr(two, "echo b");
    Process(XipcCbSrvProcessControl, two, nullptr);
    EXPECT_NE(output.text().find("control message that is not of the expected form"),
              std::string::npos)
        << output.text();

    output.clear();
    Xmsg nack = XmsgCreate(XmsgMtLookupByNum(-12));
    XmsgAppendInt4(nack, 7);
    XmsgAppendStr(nack, "proc");
    Process(XipcCbSrvProcessGmdNack, nack, nullptr);
    EXPECT_NE(output.text().find("gmd_nack message that is not of the expected form"),
              std::string::npos)
        << output.text();
}

TEST_F(OpenCallbacks, TimeoutOptionsFollowTheLiveConnection) {
    ScriptedServer server(73);
    server.Start(Script{});
    XipcSrvConn srv = XipcSrvConnCreate("/u/me", "proj", server.link().c_str(), nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrStrGet();
    Xconn conn = XipcSrvConnGetConn(srv);
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("server_read_timeout"), 0.0));
    X_REAL8 read = -1.0;
    X_INT4 blocking = -1;
    XconnGetTimeout(conn, X_CONN_TIMEOUT_READ, &read);
    XconnGetBlockMode(conn, &blocking);
    EXPECT_EQ(read, 0.0);
    EXPECT_EQ(blocking, 1);
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("server_read_timeout"), 7.0));
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("server_write_timeout"), 5.0));
    XconnGetTimeout(conn, X_CONN_TIMEOUT_READ, &read);
    XconnGetBlockMode(conn, &blocking);
    EXPECT_EQ(read, 7.0);
    EXPECT_EQ(blocking, 0);
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("server_auto_flush_size"), 1234.0));
    X_INT4 flush = 0;
    XconnGetAutoFlushSize(conn, &flush);
    EXPECT_EQ(flush, 1234);
    // Closed completely, the object no longer follows the options.
    ASSERT_TRUE(XipcSrvConnCloseNone(srv, 1));
    XutOption option = XutOptionLookup("server_read_timeout");
    EXPECT_EQ(XutOptionChangeCbLookup(option, XipcCbSrvServerReadTimeout, srv), nullptr);
    XipcSrvConnDestroy(srv);
    server.Requests();
}

} // namespace
