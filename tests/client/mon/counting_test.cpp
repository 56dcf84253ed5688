// Traffic counting at monitor level "all", and the congestion report of a watched client,
// against the stand-in server.
#include <gtest/gtest.h>

#include <plexcore/conn/conncb.h>
#include <plexcore/xipc.h>
#include <plexcore/xut.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/mon/core.h"
#include "tests/client/mon/mon_fixture.h"

namespace {

class Counting : public plex::test::MonStandIn {
  protected:
    void SetUp() override {
        ASSERT_TRUE(XutOptionSetEnum(XutOptionLookup("monitor_level"), "all"));
        MonStandIn::SetUp();
    }
    void Send(XipcSrvConn srv, const char *dest, X_INT4 type) {
        Xmsg m = XmsgCreate(XmsgMtLookupByNum(type));
        ASSERT_NE(m, nullptr);
        if (dest != nullptr) {
            ASSERT_TRUE(XmsgSetDest(m, dest));
        }
        ASSERT_TRUE(XmsgAppendStr(m, "payload"));
        ASSERT_TRUE(XipcSrvConnMsgSend(srv, m, 0));
        XmsgDestroy(m);
    }
};

// Sent and received messages count by type and by destination; the subject poll lists
// every destination in order, "_null" for messages without one.
TEST_F(Counting, ByTypeAndSubject) {
    Send(watched_, "/s/one", -445);
    Send(watched_, "/s/one", -445);
    Send(watched_, "/S/TWO", -445);
    Send(watcher_, "/t/watched", -447);
    ASSERT_TRUE(XipcSrvConnFlush(watcher_));
    Xmsg in = Await(watched_, -447);
    ASSERT_NE(in, nullptr);
    XconnMsgDestroy(in);

    ASSERT_TRUE(XipcSrvConnKeepAlive(watched_));
    ASSERT_TRUE(Poll(-457, {"@"}));
    std::vector<std::string> all = Answer(-457, -456);
    ASSERT_GE(all.size(), 1u);
    std::vector<std::string> names;
    for (size_t i = 1; i + 4 < all.size(); i += 5)
        names.push_back(all[i]);
    EXPECT_NE(std::find(names.begin(), names.end(), "str:/s/one"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "str:/t/watched"), names.end());
    // The server's keep-alive answer comes without a destination.
    EXPECT_NE(std::find(names.begin(), names.end(), "str:_null"), names.end())
        << testing::PrintToString(names);

    ASSERT_TRUE(Poll(-457, {"/s/ONE"}));
    std::vector<std::string> one = Answer(-457, -456);
    ASSERT_EQ(one.size(), 6u);
    EXPECT_EQ(one[1], "str:/s/one");
    EXPECT_EQ(one[2], "int4:2");
    EXPECT_EQ(one[3], "int4:0");
    EXPECT_NE(one[4], "int4:0");

    // The message-type poll reads the same counters.
    ASSERT_TRUE(Poll(-451, {"mon_client_buffer_poll_call"}));
    std::vector<std::string> type = Answer(-451, -450);
    ASSERT_EQ(type.size(), 16u);
    EXPECT_EQ(type[13], "int4:1"); // received

    ASSERT_TRUE(Poll(-457, {"/never/seen"}));
    ASSERT_TRUE(Serve(-457));
}

// Counters run modulo 2^31: past 2147483647 they start again from 0.
TEST(MonCounters, WrapAt2To31) {
    XipcSrvConn srv = XipcSrvConnCreate("/t/c", "proj", "tcp:127.0.0.1:1", nullptr);
    ASSERT_NE(srv, nullptr);
    Xmsg m = XmsgCreate(XmsgMtLookupByNum(-445));
    ASSERT_NE(m, nullptr);
    {
        plex::ipc::MonTableHold hold;
        XipcSrvMon mon = ipcSrvMonGet(srv);
        ASSERT_NE(mon, nullptr);
        mon->type_traffic[-445].msgs_sent = 0x7fffffff;
        mon->subject_traffic["_null"].bytes_sent = 0x7ffffff0;
    }
    XconnEncodeCbData data{};
    data.msg = m;
    data.length = 0x20;
    plex::ipc::MonCountSent(nullptr, &data, srv);
    {
        plex::ipc::MonTableHold hold;
        XipcSrvMon mon = ipcSrvMonGet(srv);
        EXPECT_EQ(mon->type_traffic[-445].msgs_sent, 0);
        EXPECT_EQ(mon->type_traffic[-445].bytes_sent, 0x20);
        EXPECT_EQ(mon->subject_traffic["_null"].msgs_sent, 1);
        EXPECT_EQ(mon->subject_traffic["_null"].bytes_sent, 0x10);
    }
    XmsgDestroy(m);
    XipcSrvConnDestroy(srv);
}

// A congestion watch reports going above the high water (not reaching it) and falling to
// the low water, once each.
TEST_F(Counting, CongestionReport) {
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("server_auto_flush_size"), 1000000.0));
    // The sizes the buffers pass through: measured with the watch not yet on.
    X_INT4 one = 0;
    Send(watched_, "/s/x", -445);
    ASSERT_TRUE(XipcSrvConnBufferGetWriteSize(watched_, &one));
    ASSERT_TRUE(XipcSrvConnFlush(watched_));
    ASSERT_GT(one, 0);

    Xmsg m = XmsgCreate(XmsgMtLookupByNum(-486));
    ASSERT_TRUE(XmsgSetDest(m, "_server"));
    ASSERT_TRUE(XmsgAppendStr(m, "/t/watched"));
    ASSERT_TRUE(XmsgAppendInt4(m, 2 * one));
    ASSERT_TRUE(XmsgAppendInt4(m, 0));
    ASSERT_TRUE(XmsgAppendInt4(m, 1));
    ASSERT_TRUE(XipcSrvConnMsgSend(watcher_, m, 0));
    ASSERT_TRUE(XipcSrvConnFlush(watcher_));
    XmsgDestroy(m);
    ASSERT_TRUE(Serve(-486));

    Send(watched_, "/s/x", -445);
    Send(watched_, "/s/x", -445); // at the high water: nothing
    X_INT4 size = 0;
    ASSERT_TRUE(XipcSrvConnBufferGetWriteSize(watched_, &size));
    EXPECT_EQ(size, 2 * one);
    Send(watched_, "/s/x", -445); // above it
    ASSERT_TRUE(XipcSrvConnFlush(watched_));
    ASSERT_TRUE(XipcSrvConnFlush(watched_)); // the status of the fall went out last
    std::vector<std::vector<std::string>> statuses;
    for (int i = 0; i < 2; i++) {
        Xmsg s = Await(watcher_, -487);
        ASSERT_NE(s, nullptr);
        statuses.push_back(plex::test::MonFields(s));
        XconnMsgDestroy(s);
    }
    EXPECT_EQ(statuses[0], (std::vector<std::string>{"int4:" + std::to_string(3 * one),
                                                     "int4:" + std::to_string(2 * one),
                                                     "str:/t/watched", "bool:1"}));
    EXPECT_EQ(statuses[1],
              (std::vector<std::string>{"int4:0", "int4:0", "str:/t/watched", "bool:0"}));
}

} // namespace
