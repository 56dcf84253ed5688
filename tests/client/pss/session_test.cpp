// The persistent-session client against the stand-in server's session service: what each
// request carries and where it goes, durable deliveries and their acknowledgements,
// persistent publishing, refusals and fail-over.
#include <gtest/gtest.h>

#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/pss.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/allocfail.h"
#include "tests/support/output.h"
#include "tests/support/reridira.h"
#include "tests/support/wait.h"

namespace {

using plex::test::Reridira;

constexpr const char *kApp = "/pss/app";

XmsgMt NewsType() {
    XmsgMt mt = XmsgMtLookup("pss_test_news");
    return mt != nullptr ? mt : XmsgMtCreate("pss_test_news", 7201, "str");
}

XipcSrvConn OpenOn(Reridira &server, const char *usid, const char *prefix) {
    XipcSrvConn srv = XipcSrvConnCreate(usid, nullptr, server.link_name().c_str(), prefix);
    if (srv != nullptr && !XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) {
        XipcSrvConnDestroy(srv);
        return nullptr;
    }
    return srv;
}

struct Pss {
    Reridira server{{}, false};
    std::string link = server.link_name();
    XipcSrvConn app = nullptr;
    explicit Pss(const char *prefix = "/p") {
        // The session's own connection takes its server from the options.
        XutStrListNode node{nullptr, link.data()};
        EXPECT_TRUE(XutOptionSetStrList(XutOptionLookup("server_names"), &node));
        app = OpenOn(server, kApp, prefix);
    }
    ~Pss() {
        XpssClientSessionEnd();
        if (app != nullptr)
            XipcSrvConnDestroy(app);
    }
    // What the server received from a client of the pss types, as "type dest | fields",
    // once there are at least n of them.
    std::vector<std::string> Requests(const std::string &client, size_t n) {
        std::vector<std::string> seen;
        bool enough = plex::test::WaitFor([&] {
            std::vector<std::string> lines;
            server.Command("received " + client, &lines);
            seen.clear();
            for (const std::string &line : lines) {
                std::string type = Reridira::Item(line, "type");
                if (type.rfind("-20", 0) == 0 && type.size() == 6)
                    seen.push_back(type + " " + Reridira::Item(line, "dest") +
                                   line.substr(line.find(" |")));
            }
            return seen.size() >= n;
        });
        EXPECT_TRUE(enough) << "have " << seen.size() << " of " << n;
        return seen;
    }
    // Processes the next message of the type number the application receives.
    bool ProcessNext(X_INT4 type) {
        Xmsg msg = XipcSrvConnMsgSearchType(app, 10.0, XmsgMtLookupByNum(type));
        if (msg == nullptr)
            return false;
        XipcSrvConnMsgProcess(app, msg);
        XconnMsgDestroy(msg);
        return true;
    }
};

// The fields after a request's header (version 1, control subject, session id).
std::string Header(const std::string &control, const std::string &session_id) {
    return "| int4:1 str:" + control + " str:" + session_id;
}

TEST(PssSession, StartBeginsOnceUnderTheControlSubject) {
    struct Row {
        const char *name;
        const char *control;
    };
    const Row rows[] = {{"/c1", "/c1/pssctrl"}, {"c1", "/p/c1/pssctrl"}, {"/c1/", "/c1/pssctrl"}};
    Pss p;
    ASSERT_NE(p.app, nullptr);
    int round = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(XpssClientSessionStart(p.app, row.name, nullptr, 0)) << XutErrNumGet();
        // Another start changes nothing.
        ASSERT_TRUE(XpssClientSessionStart(p.app, "/other", nullptr, 1));
        std::vector<std::string> seen = p.Requests(row.control, 1);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], "-20100 /_pss/lb " + Header(row.control, "") + " int4:1 int4:0");
        ASSERT_TRUE(XpssClientSessionEnd());
        seen = p.Requests(row.control, 2);
        ASSERT_EQ(seen.size(), 2u);
        // The session id the begin reply gave goes with every later request.
        EXPECT_EQ(seen[1],
                  "-20105 /_pss/server " + Header(row.control, "pss-" + std::to_string(++round)));
    }
    EXPECT_FALSE(XpssClientSessionEnd());
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(PssSession, DurableSubscriptions) {
    Pss p;
    ASSERT_NE(p.app, nullptr);
    ASSERT_TRUE(XpssClientSessionStart(p.app, "/c1", nullptr, 1));
    const std::string ctl = "/c1/pssctrl";
    // Nothing held: nothing sent.
    EXPECT_TRUE(XpssClientSessionUnsetDurableSubscribe("/c1", "/a/b"));
    ASSERT_TRUE(XpssClientSessionSetDurableSubscribe("/c1", "/a/b", "/d1"));
    ASSERT_TRUE(XpssClientSessionSetDurableSubscribe("/c1", "/a/b", "/d2"));
    ASSERT_TRUE(XpssClientSessionUnsetDurableSubscribe("/c1", "/a/b"));
    EXPECT_TRUE(XpssClientSessionUnsetDurableSubscribe("/c1", "/a/b"));
    std::vector<std::string> seen = p.Requests(ctl, 4);
    const std::string h = " /_pss/server " + Header(ctl, "pss-1");
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "-20100 /_pss/lb " + Header(ctl, "") + " int4:1 int4:1",
                        "-20000" + h + " str:/c1__PSS__/a/b str:/a/b str:/d1 int4:1",
                        "-20000" + h + " str:/c1__PSS__/a/b str:/a/b str:/d2 int4:1",
                        "-20000" + h + " str:/c1__PSS__/a/b str:/a/b str:" + ctl + " int4:0",
                    }));
}

// A refused subscribe leaves the table as it was, a refused begin leaves no session.
TEST(PssSession, RefusedRequests) {
    Pss p;
    ASSERT_NE(p.app, nullptr);
    ASSERT_EQ(p.server.Command("answer -20100 status=0").rfind("ok", 0), 0u);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XpssClientSessionStart(p.app, "/c1", nullptr, 0));
    EXPECT_FALSE(XpssClientSessionEnd());
    ASSERT_EQ(p.server.Command("answer -20100 status=1").rfind("ok", 0), 0u);
    ASSERT_TRUE(XpssClientSessionStart(p.app, "/c1", nullptr, 0));
    ASSERT_EQ(p.server.Command("answer -20000 status=7").rfind("ok", 0), 0u);
    EXPECT_FALSE(XpssClientSessionSetDurableSubscribe("/c1", "/a/b", "/d1"));
    EXPECT_TRUE(XpssClientSessionUnsetDurableSubscribe("/c1", "/a/b")); // not held
    const std::function<X_BOOL()> calls[] = {
        [] { return XpssClientSessionStart(nullptr, "/x", nullptr, 0); },
        [] { return XpssClientSessionSetDurableSubscribe(nullptr, "/a", "/d"); },
        [] { return XpssClientSessionSetDurableSubscribe("/c1", "/a", nullptr); },
        [] { return XpssClientSessionUnsetDurableSubscribe("/c1", nullptr); },
        [] { return XpssClientSendPersistentMsg(nullptr, nullptr); },
        [] { return XpssClientAckPersistentMsg(nullptr, "/a", 1); },
        [] { return XipcMsgAckPersistent(nullptr); },
    };
    ASSERT_TRUE(XpssClientSessionEnd());
    for (const auto &call : calls) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(call());
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    }
    // Without a session the subscription calls and acknowledgements are refused too.
    EXPECT_FALSE(XpssClientSessionSetDurableSubscribe("/c1", "/a", "/d"));
    EXPECT_FALSE(XpssClientAckPersistentMsg("/c1", "/a", 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // The second session's own connection took over the control subject from the first:
    // its begin, the refused subscribe, the end.
    std::vector<std::string> seen = p.Requests("/c1/pssctrl", 3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].substr(0, 6), "-20000");
}

// Deliveries are acknowledged every one, none, or every third, counted over the process.
TEST(PssSession, AutomaticAcknowledgement) {
    struct Row {
        double interval;
        int deliveries;
        std::vector<int> acked; // sequence numbers
    };
    // An interval below 1 other than 0 has no whole divisor: every delivery is acknowledged.
    const Row rows[] = {{1.0, 3, {1, 2, 3}}, {0.0, 2, {}}, {0.5, 2, {6, 7}}, {3.0, 7, {10, 13}}};
    Pss p;
    ASSERT_NE(p.app, nullptr);
    XipcSrvConn publisher = OpenOn(p.server, "/pss/pub", nullptr);
    ASSERT_NE(publisher, nullptr);
    int sequence = 0, round = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.interval);
        std::string control = "/c" + std::to_string(++round) + "/pssctrl";
        ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("persistent_msg_ack_interval"), row.interval));
        ASSERT_TRUE(XpssClientSessionStart(p.app, control.substr(0, 3).c_str(), nullptr, 0));
        ASSERT_TRUE(XpssClientSessionSetDurableSubscribe("/c1", "/a/b", kApp));
        for (int i = 0; i < row.deliveries; ++i) {
            ASSERT_TRUE(
                XipcSrvConnMsgWrite(publisher, "/a/b", NewsType(), 0, X_MSG_FT_STR, "news", 0));
            XipcSrvConnFlush(publisher);
            ASSERT_TRUE(p.ProcessNext(-20002));
            ++sequence;
        }
        ASSERT_TRUE(XpssClientSessionEnd());
        std::vector<std::string> acks;
        for (const std::string &line : p.Requests(control, 3))
            if (line.rfind("-20003", 0) == 0)
                acks.push_back(line.substr(line.rfind(' ') + 1));
        std::vector<std::string> expected;
        for (int seq : row.acked)
            expected.push_back("int4:" + std::to_string(seq));
        EXPECT_EQ(acks, expected);
    }
    EXPECT_EQ(sequence, 14);
    XipcSrvConnDestroy(publisher);
}

// An acknowledgement names the subscription by the session's name and the delivered
// message's subject; it is not sent while sending is off, and still succeeds.
TEST(PssSession, ExplicitAcknowledgement) {
    Pss p;
    ASSERT_NE(p.app, nullptr);
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("persistent_msg_ack_interval"), 0.0));
    ASSERT_TRUE(XpssClientSessionStart(p.app, "/c1", nullptr, 0));
    ASSERT_TRUE(XpssClientSessionSetDurableSubscribe("/c1", "/a/b", kApp));
    ASSERT_TRUE(XipcSrvConnMsgWrite(p.app, "/a/b", NewsType(), 0, X_MSG_FT_STR, "news", 0));
    XipcSrvConnFlush(p.app);
    Xmsg delivery = XipcSrvConnMsgSearchType(p.app, 10.0, XmsgMtLookupByNum(-20002));
    ASSERT_NE(delivery, nullptr);
    ASSERT_TRUE(XutOptionSetBool(XutOptionLookup("server_msg_send"), FALSE));
    EXPECT_TRUE(XipcMsgAckPersistent(delivery));
    ASSERT_TRUE(XutOptionSetBool(XutOptionLookup("server_msg_send"), TRUE));
    EXPECT_TRUE(XipcMsgAckPersistent(delivery));
    XconnMsgDestroy(delivery);
    Xmsg plain = XmsgCreate(NewsType());
    EXPECT_FALSE(XipcMsgAckPersistent(plain));
    XmsgDestroy(plain);
    ASSERT_TRUE(XpssClientSessionEnd());
    std::vector<std::string> acks;
    for (const std::string &line : p.Requests("/c1/pssctrl", 4))
        if (line.rfind("-20003", 0) == 0)
            acks.push_back(line.substr(line.find("| ")));
    EXPECT_EQ(acks, (std::vector<std::string>{Header("/c1/pssctrl", "pss-1") +
                                              " int4:0 str:/c1__PSS__/a/b str:/a/b int4:1"}));
}

// A refused allocation while an acknowledgement is built fails it with 30 (sending is
// off, so no run sends anything).
TEST(AllocRefusedPssSession, AcknowledgementFailsWith30) {
    Pss p;
    ASSERT_NE(p.app, nullptr);
    ASSERT_TRUE(XpssClientSessionStart(p.app, "/c1", nullptr, 0));
    ASSERT_TRUE(XutOptionSetBool(XutOptionLookup("server_msg_send"), FALSE));
    int runs = plex::test::AllocSweep(
        [] { return XpssClientAckPersistentMsg("/c1", "/a/b", 7) != FALSE; });
    EXPECT_GT(runs, 1);
    ASSERT_TRUE(XutOptionSetBool(XutOptionLookup("server_msg_send"), TRUE));
}

// A persistent message goes to the session server (starting a session named after the
// connection), which confirms it and publishes it; the caller's message stays as it was.
TEST(PssSession, PersistentPublishing) {
    Pss p;
    ASSERT_NE(p.app, nullptr);
    XipcSrvConn subscriber = OpenOn(p.server, "/pss/sub", nullptr);
    ASSERT_NE(subscriber, nullptr);
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribe(subscriber, "/p/news", 1));
    ASSERT_TRUE(XipcSrvConnFlush(subscriber));
    ASSERT_TRUE(p.server.Wait("subscribed /pss/sub /p/news"));
    Xmsg msg = XmsgCreate(NewsType());
    XmsgAppendStr(msg, "kept");
    XmsgSetDest(msg, "news");
    XmsgSetDeliveryMode(msg, 4);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(XipcSrvConnMsgSend(p.app, msg, 0)) << XutErrNumGet();
    X_STR dest = nullptr;
    XmsgGetDest(msg, &dest);
    EXPECT_STREQ(dest, "news");
    XmsgDestroy(msg);
    for (int i = 0; i < 2; ++i) {
        Xmsg got = XipcSrvConnMsgSearchType(subscriber, 10.0, NewsType());
        ASSERT_NE(got, nullptr);
        X_STR text = nullptr;
        EXPECT_TRUE(XmsgNextStr(got, &text));
        EXPECT_STREQ(text, "kept");
        XconnMsgDestroy(got);
    }
    std::vector<std::string> seen = p.Requests("/pss/app/pssctrl", 3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].substr(0, seen[1].find(" msg")),
              "-20300 /_pss/server " + Header("/pss/app/pssctrl", "pss-1") + " int4:1");
    XipcSrvConnDestroy(subscriber);
}

// In thread mode the send that starts the session holds the connection's shared lock
// while the session registers its callbacks there.
TEST(PssSession, PersistentPublishingInThreadMode) {
    ASSERT_TRUE(XipcInitThreads());
    Pss p;
    ASSERT_NE(p.app, nullptr);
    Xmsg msg = XmsgCreate(NewsType());
    XmsgAppendStr(msg, "kept");
    XmsgSetDest(msg, "/news");
    XmsgSetDeliveryMode(msg, 4);
    EXPECT_TRUE(XipcSrvConnMsgSend(p.app, msg, 0)) << XutErrNumGet();
    XmsgDestroy(msg);
    EXPECT_TRUE(XpssClientSessionSetDurableSubscribe("/c1", "/a/b", kApp));
    std::vector<std::string> seen = p.Requests("/pss/app/pssctrl", 3);
    EXPECT_EQ(seen.size(), 3u);
}

// The message server's reports on "/_pss": the session server's stop clears the session,
// its return begins it again and renews the durable subscriptions; reports about other
// clients change nothing.
TEST(PssSession, FailOver) {
    Pss p;
    ASSERT_NE(p.app, nullptr);
    ASSERT_TRUE(XpssClientSessionStart(p.app, "/c1", nullptr, 0));
    ASSERT_TRUE(XpssClientSessionSetDurableSubscribe("/c1", "/a/b", kApp));
    plex::test::OutputCapture out;
    auto report = [&](const char *start, const char *stop) {
        std::string line = std::string("inject ") + kApp +
                           " -409 field=str:/_pss field=str:x field=str:" + start +
                           " field=str:" + stop;
        ASSERT_EQ(p.server.Command(line).rfind("ok", 0), 0u) << line;
        ASSERT_TRUE(p.ProcessNext(-409));
    };
    report("", "/someone/else"); // another client stopped: still established
    report("/_pss/server", "");  // a start while established: nothing
    EXPECT_EQ(out.text(), "");
    report("", "/_pss/server");
    EXPECT_EQ(out.text(), "PSS has gone down\n");
    report("/_pss/server", "");
    EXPECT_EQ(out.text(), "PSS has gone down\nSession re-established with PSS.\n");
    std::vector<std::string> seen = p.Requests("/c1/pssctrl", 4);
    ASSERT_EQ(seen.size(), 4u);
    const std::string h = " /_pss/server " + Header("/c1/pssctrl", "pss-1");
    EXPECT_EQ(seen[2], "-20100" + h + " int4:1 int4:0");
    EXPECT_EQ(seen[3], "-20000 /_pss/server " + Header("/c1/pssctrl", "pss-2") +
                           " str:/c1__PSS__/a/b str:/a/b str:" + kApp + " int4:1");
}

} // namespace
