// Sending and reading through server connection objects opened on the stand-in server:
// what it receives from a sender, what it routes to a subscriber, and its identity.
#include <gtest/gtest.h>

#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>

#include <map>
#include <string>
#include <vector>

#include "tests/client/srv/send_read_fixture.h"
#include "tests/support/reridira.h"

namespace {

using plex::test::Marked;
using plex::test::OpenOn;
using plex::test::Reridira;

XmsgMt EndType() {
    XmsgMt mt = XmsgMtLookup("srv_end_mark");
    return mt != nullptr ? mt : XmsgMtCreate("srv_end_mark", 7002, "str");
}

// Sends the end mark and waits until the server has it.
bool SendEnd(Reridira &server, XipcSrvConn srv, const char *usid) {
    if (!XipcSrvConnMsgWrite(srv, "/marks/end", EndType(), 0, X_MSG_FT_STR, "end", 0))
        return false;
    XipcSrvConnFlush(srv);
    return server.Wait(std::string("msg ") + usid + " 7002");
}

// The messages of the test types the server received from a client: "gmd_init_call" or
// the text, with the header items given.
struct Seen {
    std::string what, dest, sender;
};
std::vector<Seen> ReceivedFrom(Reridira &server, const char *usid) {
    std::vector<std::string> lines;
    std::string answer = server.Command(std::string("received ") + usid, &lines);
    EXPECT_EQ(answer.rfind("ok", 0), 0u) << answer;
    std::vector<Seen> seen;
    for (const std::string &line : lines) {
        std::string type = Reridira::Item(line, "type");
        Seen s{"", Reridira::Item(line, "dest"), Reridira::Item(line, "sender")};
        if (type == "-78") {
            s.what = "gmd_init_call";
        } else if (type == "7001") {
            size_t at = line.find("str:");
            s.what = at == std::string::npos ? "?" : line.substr(at + 4);
        } else {
            continue;
        }
        seen.push_back(s);
    }
    return seen;
}

// The server's announced version decides what a sender lets through: exactly those
// messages reach it, with the object's unique subject and an absolute destination.
TEST(SrvConnStandIn, SendGatesByAnnouncedVersion) {
    for (const plex::test::GateRow &row : plex::test::kGateRows) {
        SCOPED_TRACE(row.version);
        Reridira server({"--protocol", std::to_string(row.version)}, false);
        ASSERT_TRUE(server.started());
        XipcSrvConn srv = OpenOn(server, "/gate/pub", "/pfx");
        ASSERT_NE(srv, nullptr);
        std::vector<std::string> expected;
        for (int k = 0; k < plex::test::kGateKinds; k++) {
            SCOPED_TRACE(plex::test::kGateNames[k]);
            Xmsg msg = plex::test::GateMsg(k, "lb/dest");
            X_BOOL sent = XipcSrvConnMsgSend(srv, msg, 0);
            EXPECT_EQ(sent != FALSE, row.errors[k] == 0);
            if (row.errors[k] != 0) {
                EXPECT_EQ(XutErrNumGet(), row.errors[k]);
            } else {
                expected.push_back(plex::test::kGateNames[k]);
            }
            XmsgDestroy(msg);
        }
        ASSERT_TRUE(SendEnd(server, srv, "/gate/pub"));
        std::vector<Seen> seen = ReceivedFrom(server, "/gate/pub");
        std::vector<std::string> what;
        for (const Seen &s : seen) {
            what.push_back(s.what);
            EXPECT_EQ(s.sender, "/gate/pub");
            // "_server" is relative too: the server knows it by its last element.
            EXPECT_EQ(s.dest, s.what == "gmd_init_call" ? "/pfx/_server" : "/pfx/lb/dest");
        }
        EXPECT_EQ(what, expected);
        XipcSrvConnDestroy(srv);
    }
}

// A publisher and a subscriber in one process: every message once and in order, to an
// exact and a wildcard subscription.
TEST(SrvConnStandIn, PublishToExactAndWildcardSubscriptions) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    XipcSrvConn sub = OpenOn(server, "/e2e/sub");
    XipcSrvConn pub = OpenOn(server, "/e2e/pub");
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(pub, nullptr);
    X_STR names[] = {const_cast<X_STR>("/news/exact"), const_cast<X_STR>("/wild/*"),
                     const_cast<X_STR>("/marks/end")};
    ASSERT_TRUE(XipcSrvConnSubjectBatchSubscribe(sub, names, 3, 1, nullptr)) << XutErrNumGet();
    const char *dests[] = {"/news/exact", "/wild/a", "/wild/b", "/news/other"};
    constexpr int kRounds = 200;
    for (int i = 0; i < kRounds; i++) {
        for (const char *dest : dests) {
            std::string text = std::string(dest) + " " + std::to_string(i);
            ASSERT_TRUE(XipcSrvConnMsgWrite(pub, dest, plex::test::StrType(), 1, X_MSG_FT_STR,
                                            text.c_str(), 0));
        }
    }
    ASSERT_TRUE(XipcSrvConnMsgWrite(pub, "/marks/end", EndType(), 0, X_MSG_FT_STR, "end", 0));
    ASSERT_TRUE(XipcSrvConnFlush(pub));

    std::map<std::string, int> next;
    for (;;) {
        Xmsg msg = XipcSrvConnMsgNext(sub, 30.0);
        ASSERT_NE(msg, nullptr) << XutErrNumGet();
        XmsgMt mt = nullptr;
        XmsgGetType(msg, &mt);
        std::string dest = plex::test::DestOf(msg);
        std::string text = plex::test::TextOfStr(msg);
        EXPECT_EQ(plex::test::SenderOf(msg), "/e2e/pub");
        XipcSrvConnMsgProcess(sub, msg);
        XconnMsgDestroy(msg);
        if (mt == EndType())
            break;
        EXPECT_NE(dest, "/news/other");
        EXPECT_EQ(text, dest + " " + std::to_string(next[dest]));
        next[dest]++;
    }
    EXPECT_EQ(next, (std::map<std::string, int>{
                        {"/news/exact", kRounds}, {"/wild/a", kRounds}, {"/wild/b", kRounds}}));
    XipcSrvConnDestroy(pub);
    XipcSrvConnDestroy(sub);
}

// The server as the object knows it (it runs on this host, as this user), and keep-alive
// answered by it.
TEST(SrvConnStandIn, IdentityAndKeepAlive) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    XipcSrvConn srv = OpenOn(server, "/id/client");
    ASSERT_NE(srv, nullptr);
    std::string view = server.Command("client /id/client");
    struct Text {
        X_BOOL (*get)(XipcSrvConn, X_CONST_STR *);
        std::string value;
    };
    for (const Text &t : {Text{XipcSrvConnGetUniqueSubject, "/reridira/server"},
                          Text{XipcSrvConnGetNode, Reridira::Item(view, "node")},
                          Text{XipcSrvConnGetUser, Reridira::Item(view, "user")},
                          Text{XipcSrvConnGetArch, "x86_64_linux"}}) {
        X_CONST_STR got = nullptr;
        ASSERT_TRUE(t.get(srv, &got));
        ASSERT_NE(got, nullptr);
        EXPECT_FALSE(t.value.empty());
        EXPECT_EQ(got, t.value);
    }
    X_INT4 pid = 0;
    ASSERT_TRUE(XipcSrvConnGetPid(srv, &pid));
    EXPECT_EQ(pid, server.pid());
    int fd = -1;
    ASSERT_TRUE(XipcSrvConnGetSocket(srv, &fd));
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(XipcSrvConnKeepAlive(srv)) << XutErrNumGet();
    EXPECT_TRUE(server.Wait("msg /id/client -19"));
    XipcSrvConnDestroy(srv);
}

// What a warm object buffered reaches the server in order once it opens full, and nothing
// of it before.
TEST(SrvConnStandIn, WarmSendsArriveAfterOpeningFull) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    XipcSrvConn sub = OpenOn(server, "/warm/sub");
    ASSERT_NE(sub, nullptr);
    X_STR names[] = {const_cast<X_STR>("/warm/news")};
    ASSERT_TRUE(XipcSrvConnSubjectBatchSubscribe(sub, names, 1, 1, nullptr));
    plex::test::SetBoolOption("server_auto_connect", false);
    XipcSrvConn warm = XipcSrvConnCreate("/warm/pub", nullptr, server.link_name().c_str(), nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(warm, X_IPC_SRV_STATUS_WARM));
    for (int i = 0; i < 50; i++) {
        std::string text = "warm " + std::to_string(i);
        ASSERT_TRUE(XipcSrvConnMsgWrite(warm, "/warm/news", plex::test::StrType(), 1, X_MSG_FT_STR,
                                        text.c_str(), 0));
    }
    EXPECT_FALSE(XipcSrvConnFlush(warm));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    EXPECT_EQ(Reridira::Item(server.Command("counts"), "accepts"), "1");
    ASSERT_TRUE(XipcSrvConnOpen(warm, X_IPC_SRV_STATUS_FULL)) << XutErrNumGet();
    XipcSrvConnFlush(warm);
    for (int i = 0; i < 50; i++) {
        Xmsg msg = XipcSrvConnMsgNext(sub, 30.0);
        ASSERT_NE(msg, nullptr) << XutErrNumGet();
        EXPECT_EQ(plex::test::TextOfStr(msg), "warm " + std::to_string(i));
        XconnMsgDestroy(msg);
    }
    XipcSrvConnDestroy(warm);
    XipcSrvConnDestroy(sub);
}

} // namespace
