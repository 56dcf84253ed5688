// The monitored side against the stand-in server: a watching client polls and watches a
// watched one, whose library answers through the server.
#include <gtest/gtest.h>

#include <plexcore/xipc.h>
#include <plexcore/xut.h>

#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/client/mon/mon_fixture.h"
#include "tests/support/output.h"
#include "tests/support/reridira.h"
#include "tests/support/wait.h"

namespace {

using plex::test::Reridira;

class Monitored : public plex::test::MonStandIn {
  protected:
    // Sends a set-watch request about the watched client (client name, then the given
    // fields, then the status) the way the watcher's setters do, without their record.
    bool WatchRequest(X_INT4 type, const char *type_name, std::vector<X_INT4> numbers,
                      X_INT4 status) {
        Xmsg m = XmsgCreate(XmsgMtLookupByNum(type));
        bool ok = m != nullptr && XmsgSetDest(m, "_server") && XmsgAppendStr(m, "/t/watched");
        if (type_name != nullptr)
            ok = ok && XmsgAppendStr(m, type_name);
        for (X_INT4 n : numbers)
            ok = ok && XmsgAppendInt4(m, n);
        ok = ok && XmsgAppendInt4(m, status) && XipcSrvConnMsgSend(watcher_, m, 0) &&
             XipcSrvConnFlush(watcher_);
        XmsgDestroy(m);
        return ok;
    }
    // The messages of the type the watched client has sent so far, once a keep-alive it
    // sent after them came back.
    int SentByWatched(X_INT4 type) {
        EXPECT_TRUE(XipcSrvConnKeepAlive(watched_));
        std::vector<std::string> lines;
        server_.Command("received /t/watched", &lines);
        int count = 0;
        for (const std::string &line : lines)
            count += Reridira::Item(line, "type") == std::to_string(type);
        return count;
    }
    void Publish(const char *dest, X_INT4 type) {
        Xmsg m = XmsgCreate(XmsgMtLookupByNum(type));
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(XmsgSetDest(m, dest));
        ASSERT_TRUE(XmsgAppendStr(m, "payload"));
        ASSERT_TRUE(XipcSrvConnMsgSend(watcher_, m, 0));
        XmsgDestroy(m);
    }
};

// The general and info results: the watched process's identity, its server and its
// subscriptions in order.
TEST_F(Monitored, GeneralAndInfoPolls) {
    X_STR names[] = {const_cast<X_STR>("/s/b"), const_cast<X_STR>("/s/a")};
    ASSERT_TRUE(XipcSrvConnSubjectBatchSubscribe(watched_, names, 2, 1, nullptr));
    ASSERT_TRUE(XipcSrvMonSetIdentStr("watched ident"));
    ASSERT_TRUE(Poll(-443));
    std::vector<std::string> general = Answer(-443, -442);
    ASSERT_EQ(general.size(), 14u) << general[0];
    EXPECT_EQ(general[0], "str:/t/watched");
    EXPECT_EQ(general[1], "str:watched ident");
    EXPECT_EQ(general[4], "int4:" + std::to_string(getpid()));
    EXPECT_EQ(general[5], "str:proj");
    EXPECT_EQ(general[6], "str:/reridira/server");
    EXPECT_EQ(general[12], "str:" + server_.link_name());
    EXPECT_EQ(general[13], "str_array:/s/a,/s/b,/t/watched");

    ASSERT_TRUE(Poll(-481));
    std::vector<std::string> info = Answer(-481, -480);
    ASSERT_EQ(info.size(), 15u);
    EXPECT_EQ(std::vector<std::string>(info.begin(), info.begin() + 13),
              std::vector<std::string>(general.begin(), general.begin() + 13));
    EXPECT_EQ(info[13], "int4:3");
    EXPECT_EQ(info[14], "real4");
}

// Each result type with its fields after the client name.
TEST_F(Monitored, OneStepResults) {
    struct Row {
        X_INT4 call;
        X_INT4 result;
        std::vector<std::string> kinds; // the field types after the client name
    };
    const Row rows[] = {
        {-445, -444, {"real8", "str", "real8", "str", "real8", "int4"}},
        {-477, -476, {"real4"}},
        {-447, -446, {"int4", "int4", "int4", "int4"}},
        {-453, -452, {"int4", "int4", "int4", "int4", "int4", "int4", "int4", "int4"}},
        {-455, -454, {"int4", "int4", "int4", "int4"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.call);
        ASSERT_TRUE(Poll(row.call));
        std::vector<std::string> fields = Answer(row.call, row.result);
        ASSERT_EQ(fields.size(), row.kinds.size() + 1) << fields[0];
        EXPECT_EQ(fields[0], "str:/t/watched");
        for (size_t i = 0; i < row.kinds.size(); i++)
            EXPECT_EQ(fields[i + 1].substr(0, fields[i + 1].find(':')), row.kinds[i]) << i;
    }
}

// A call not of its form is reported and printed, and nothing answers it.
TEST_F(Monitored, MalformedCallsGetNoAnswer) {
    struct Row {
        X_INT4 call;
        std::string fields;
        const char *report;
    };
    const Row rows[] = {
        {-443, "field=str:/t/watched field=str:more", "general poll call that is not"},
        {-449, "field=str:/t/watched", "option poll call that is not"},
        {-457, "field=int4:3 field=str:/s", "subject poll call that is not"},
        {-412, "field=str:/t/watched", "client time watch request that is not"},
        {-416, "field=str:/t/watched field=str:t field=str:1", "receive watch request"},
    };
    plex::test::OutputCapture output;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.call);
        ASSERT_EQ(server_
                      .Command("inject /t/watched " + std::to_string(row.call) +
                               " sender=/t/watcher " + row.fields)
                      .substr(0, 2),
                  "ok");
        ASSERT_TRUE(Serve(row.call));
        EXPECT_NE(output.text().find(row.report), std::string::npos) << output.text();
    }
    for (X_INT4 result : {-442, -448, -456, -413, -417})
        EXPECT_EQ(SentByWatched(result), 0) << result;
}

// Option polls: every option without "_", the connection's own server names, a protected
// option left out, an unknown option unanswered.
TEST_F(Monitored, OptionPolls) {
    XutOption secret = XutOptionCreate("mon_test_secret", X_OPTION_STRING);
    ASSERT_NE(secret, nullptr);
    ASSERT_TRUE(XutOptionSetProtected(secret, 1));

    ASSERT_TRUE(Poll(-449, {"server_names"}));
    std::vector<std::string> names = Answer(-449, -448);
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names[1], "str:server_names");
    EXPECT_EQ(names[3], "str:" + server_.link_name());

    ASSERT_TRUE(Poll(-449, {"mon_test_secret"}));
    EXPECT_EQ(Answer(-449, -448), std::vector<std::string>{"str:/t/watched"});

    ASSERT_TRUE(Poll(-449, {"no_such_option"}));
    ASSERT_TRUE(Serve(-449));
    EXPECT_EQ(SentByWatched(-448), 2);

    ASSERT_TRUE(Poll(-449, {"@"}));
    std::vector<std::string> all = Answer(-449, -448);
    ASSERT_GT(all.size(), 10u);
    EXPECT_EQ((all.size() - 1) % 5, 0u);
    std::string previous;
    for (size_t i = 1; i < all.size(); i += 5) {
        std::string name = all[i].substr(4);
        EXPECT_NE(name[0], '_') << name;
        EXPECT_NE(name, "mon_test_secret");
        EXPECT_LT(strcasecmp(previous.c_str(), name.c_str()), 0) << previous << " " << name;
        previous = name;
    }
}

// Message-type polls at level "standard": the type's attributes, its callbacks on the
// connection and no traffic; an unknown type is not answered.
TEST_F(Monitored, MsgTypePollWithoutCounting) {
    ASSERT_TRUE(Poll(-451, {"mon_client_general_poll_call"}));
    std::vector<std::string> fields = Answer(-451, -450);
    ASSERT_EQ(fields.size(), 16u);
    EXPECT_EQ(fields[1], "str:mon_client_general_poll_call");
    EXPECT_EQ(fields[2], "int4:-443");
    EXPECT_EQ(fields[10], "int4:1"); // the responder is its one process callback
    for (size_t i = 12; i < 16; i++)
        EXPECT_EQ(fields[i], "int4:0") << i;

    ASSERT_TRUE(Poll(-451, {"no_such_type"}));
    ASSERT_TRUE(Serve(-451));
    EXPECT_EQ(SentByWatched(-450), 1);

    // "@": every type whose name does not begin with "_", in name order.
    ASSERT_TRUE(Poll(-451, {"@"}));
    std::vector<std::string> all = Answer(-451, -450);
    ASSERT_GT(all.size(), 15u * 20);
    EXPECT_EQ((all.size() - 1) % 15, 0u);
    std::string previous;
    for (size_t i = 1; i < all.size(); i += 15) {
        std::string name = all[i].substr(4);
        EXPECT_NE(name[0], '_') << name;
        EXPECT_LT(strcasecmp(previous.c_str(), name.c_str()), 0) << previous << " " << name;
        previous = name;
    }
}

// A time watch asked twice by one watcher is one report with a count of two: it reports at
// once, at every change of the application clock, and ends with the second off request.
TEST_F(Monitored, TimeWatchCountsItsRequests) {
    ASSERT_TRUE(WatchRequest(-412, nullptr, {}, 1));
    ASSERT_TRUE(Serve(-412));
    EXPECT_EQ(SentByWatched(-413), 1);
    ASSERT_TRUE(WatchRequest(-412, nullptr, {}, 1));
    ASSERT_TRUE(Serve(-412));
    EXPECT_EQ(SentByWatched(-413), 1);
    ASSERT_TRUE(XutSetCurrentTime(1000.0));
    EXPECT_EQ(SentByWatched(-413), 2);

    ASSERT_TRUE(WatchRequest(-412, nullptr, {}, 0));
    ASSERT_TRUE(Serve(-412));
    ASSERT_TRUE(XutSetCurrentTime(2000.0));
    EXPECT_EQ(SentByWatched(-413), 3);
    ASSERT_TRUE(WatchRequest(-412, nullptr, {}, 0));
    ASSERT_TRUE(Serve(-412));
    ASSERT_TRUE(XutSetCurrentTime(3000.0));
    EXPECT_EQ(SentByWatched(-413), 3);

    plex::test::OutputCapture output;
    ASSERT_TRUE(WatchRequest(-412, nullptr, {}, 0));
    ASSERT_TRUE(Serve(-412));
    EXPECT_NE(output.text().find("end a time watch it does not have"), std::string::npos)
        << output.text();

    Xmsg status = Await(watcher_, -413);
    ASSERT_NE(status, nullptr);
    std::vector<std::string> kinds;
    for (const std::string &f : plex::test::MonFields(status))
        kinds.push_back(f.substr(0, f.find(':')));
    XconnMsgDestroy(status);
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"str", "real8", "str", "real8", "str", "real8", "int4"}));
}

// A receive watch on "@" reports what waits in the queue at once, with the positions; a
// watch on one type only that type's messages, with their places in the whole queue; a
// watcher of both gets one status per message.
TEST_F(Monitored, ReceiveWatchReportsTheQueue) {
    Publish("/t/watched", -443);
    Publish("/t/watched", -445);
    Publish("/t/watched", -443);
    ASSERT_TRUE(WatchRequest(-416, "mon_client_general_poll_call", {}, 1));
    ASSERT_TRUE(Serve(-416));
    std::vector<std::string> positions;
    for (int i = 0; i < 2; i++) {
        Xmsg status = Await(watcher_, -417);
        ASSERT_NE(status, nullptr);
        std::vector<std::string> f = plex::test::MonFields(status);
        XconnMsgDestroy(status);
        ASSERT_EQ(f.size(), 6u);
        EXPECT_EQ(f[1], "msg:-443");
        EXPECT_EQ(f[2], "int4:1");
        EXPECT_EQ(f[4], "bin:8");
        EXPECT_EQ(f[5], "bin:24");
        positions.push_back(f[3]);
    }
    EXPECT_EQ(positions, (std::vector<std::string>{"int4:0", "int4:2"}));

    ASSERT_TRUE(WatchRequest(-416, "@", {}, 1));
    ASSERT_TRUE(Serve(-416));
    auto next = [this] {
        Xmsg status = Await(watcher_, -417);
        std::vector<std::string> f =
            status != nullptr ? plex::test::MonFields(status) : std::vector<std::string>{};
        if (status != nullptr)
            XconnMsgDestroy(status);
        return f.size() == 6u ? f[1] + " " + f[2] + " " + f[3] : std::string("none");
    };
    for (const char *expected :
         {"msg:-443 int4:1 int4:0", "msg:-445 int4:1 int4:1", "msg:-443 int4:1 int4:2"})
        EXPECT_EQ(next(), expected);
    // A message of the watched type: the all-types report alone tells of it.
    Publish("/t/watched", -443);
    Publish("/t/watched", -447);
    ASSERT_TRUE(XipcSrvConnFlush(watcher_));
    ASSERT_TRUE(plex::test::WaitFor([this] {
        X_INT4 queued = 0;
        XipcSrvConnRead(watched_, 0.1);
        return XipcSrvConnGetNumQueued(watched_, &queued) && queued == 5;
    }));
    ASSERT_TRUE(XipcSrvConnFlush(watched_));
    EXPECT_EQ(next(), "msg:-443 int4:1 int4:3");
    EXPECT_EQ(next(), "msg:-447 int4:1 int4:4");
}

// A send watch reports each message the watched process sends afterwards, never its own
// statuses.
TEST_F(Monitored, SendWatchReportsEachSend) {
    ASSERT_TRUE(WatchRequest(-418, "@", {}, 1));
    ASSERT_TRUE(Serve(-418));
    Xmsg m = XmsgCreate(XmsgMtLookupByNum(-443));
    ASSERT_TRUE(XmsgSetDest(m, "/t/watcher"));
    ASSERT_TRUE(XmsgAppendStr(m, "x"));
    ASSERT_TRUE(XipcSrvConnMsgSend(watched_, m, 0));
    XmsgDestroy(m);
    ASSERT_TRUE(XipcSrvConnFlush(watched_));
    Xmsg status = Await(watcher_, -419);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(plex::test::MonFields(status),
              (std::vector<std::string>{"str:/t/watched", "msg:-443"}));
    XconnMsgDestroy(status);
    // The count's own keep-alive is reported too; the statuses are not.
    EXPECT_EQ(SentByWatched(-419), 2);
    EXPECT_EQ(SentByWatched(-419), 3);
}

// A buffer watch reports at once and at every change of the receive queue, except for
// the monitor's own statuses. A watcher whose request comes through another server is
// moved there (catalog message 51).
TEST_F(Monitored, BufferWatchAndAMovedWatcher) {
    ASSERT_TRUE(WatchRequest(-414, nullptr, {}, 1));
    ASSERT_TRUE(Serve(-414));
    Xmsg status = Await(watcher_, -415);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(plex::test::MonFields(status).size(), 5u);
    XconnMsgDestroy(status);

    plex::test::OutputCapture output;
    ASSERT_EQ(server_
                  .Command("inject /t/watched -414 sender=/t/watcher server=elsewhere "
                           "field=str:/t/watched field=int4:1")
                  .substr(0, 2),
              "ok");
    ASSERT_TRUE(Serve(-414));
    EXPECT_NE(output.text().find("Watcher /t/watcher moves from server reridira to server "
                                 "elsewhere"),
              std::string::npos)
        << output.text();
}

// An extension poll of a process without extension fields: its name and the count 0.
TEST_F(Monitored, ExtensionPollWithoutFields) {
    ASSERT_TRUE(Poll(-489));
    EXPECT_EQ(Answer(-489, -488), (std::vector<std::string>{"str:/t/watched", "int4:0"}));
}

} // namespace

namespace {

// In thread mode: the open hook sends the recorded watches under the object's lock, and
// the responders and setters take the monitor table lock.
class MonitoredThreads : public Monitored {
  protected:
    void SetUp() override {
        ASSERT_TRUE(XipcInitThreads());
        Monitored::SetUp();
    }
};

TEST_F(MonitoredThreads, WatchesAndPollsWithLocks) {
    ASSERT_TRUE(XipcSrvMonClientTimeSetWatch(watcher_, "/t/watched", 1));
    ASSERT_TRUE(XipcSrvConnFlush(watcher_));
    ASSERT_TRUE(Serve(-412));
    Xmsg status = Await(watcher_, -413);
    ASSERT_NE(status, nullptr);
    XconnMsgDestroy(status);
    // Again after a reconnect of the watcher: its watch is sent by the open.
    ASSERT_TRUE(XipcSrvConnClose(watcher_, X_IPC_SRV_STATUS_WARM));
    ASSERT_TRUE(XipcSrvConnOpen(watcher_, X_IPC_SRV_STATUS_FULL));
    ASSERT_TRUE(Serve(-412));
    ASSERT_TRUE(Poll(-443));
    EXPECT_EQ(Answer(-443, -442).size(), 14u);
}

} // namespace
