// Watches against the stand-in server: each request as it reaches the server, with its
// scope, and the recorded watches sent again at every full open.
#include <gtest/gtest.h>

#include <plexcore/xipc.h>
#include <plexcore/xut.h>

#include <string>
#include <vector>

#include "tests/client/mon/mon_fixture.h"
#include "tests/support/reridira.h"

namespace {

using plex::test::Reridira;

void SetScope(const char *scope) {
    ASSERT_TRUE(XutOptionSetStr(XutOptionLookup("monitor_scope"), scope));
}

// The set-watch requests (types -400 to -486) the server received from the client, as
// "type scope fields".
std::vector<std::string> WatchRequests(Reridira &server, const std::string &client) {
    std::vector<std::string> lines, out;
    std::string answer = server.Command("received " + client, &lines);
    EXPECT_EQ(answer.substr(0, 2), "ok") << answer;
    for (const std::string &line : lines) {
        int type = std::stoi(Reridira::Item(line, "type"));
        if (type > -400 || type < -486 || (type < -420 && type != -482 && type != -486))
            continue;
        out.push_back(std::to_string(type) + " " + Reridira::Item(line, "scope") + " " +
                      line.substr(line.find('|') + 2));
    }
    return out;
}

std::vector<std::string> Watches(Reridira &server, const std::string &client) {
    std::vector<std::string> lines;
    std::string answer = server.Command("watches " + client, &lines);
    EXPECT_EQ(answer.substr(0, 2), "ok") << answer;
    return lines;
}

class StandInWatches : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.started());
        SetScope("/a/*");
        // Each test opens when it means to.
        ASSERT_TRUE(XutOptionSetBool(XutOptionLookup("server_auto_connect"), FALSE));
        srv_ = XipcSrvConnCreate("/t/me", "proj", server_.link_name().c_str(), nullptr);
        ASSERT_NE(srv_, nullptr);
    }
    void TearDown() override { XipcSrvConnDestroy(srv_); }
    // Opens full and waits until the server has the client's count-th connection.
    void OpenFull(int accepts) {
        ASSERT_TRUE(XipcSrvConnOpen(srv_, X_IPC_SRV_STATUS_FULL)) << XutErrStrGet();
        ASSERT_TRUE(server_.Wait("accepts " + std::to_string(accepts)));
        ASSERT_TRUE(server_.Wait("handshaken /t/me"));
    }
    // Sends a keep-alive through and waits for the server to have it, so that everything
    // sent before it has arrived.
    void Sync() { ASSERT_TRUE(XipcSrvConnKeepAlive(srv_)) << XutErrStrGet(); }
    Reridira server_;
    XipcSrvConn srv_ = nullptr;
};

// On a full connection each request goes at once. A name watch keeps the scope it was
// turned on with, a named watch takes the scope of the moment.
TEST_F(StandInWatches, SentAtOnceWithTheirScope) {
    OpenFull(1);
    ASSERT_TRUE(XipcSrvMonClientNamesSetWatch(srv_, 1));
    SetScope("/b/*");
    ASSERT_TRUE(XipcSrvMonClientNamesSetWatch(srv_, 0));
    ASSERT_TRUE(XipcSrvMonClientCongestionSetWatch(srv_, "/x/abc", 20, 10, 1));
    ASSERT_TRUE(XipcSrvMonProjectNamesSetWatch(srv_, 1));
    ASSERT_TRUE(XipcSrvMonServerCongestionSetWatch(srv_, "s1", "/c/a", 30, 5, 1));
    Sync();
    EXPECT_EQ(
        WatchRequests(server_, "/t/me"),
        (std::vector<std::string>{"-402 /a/* int4:1", "-402 /a/* int4:0",
                                  "-486 /b/* str:/x/abc int4:20 int4:10 int4:1", "-400  int4:1",
                                  "-482 /b/* str:s1 str:/c/a int4:30 int4:5 int4:1"}));
    EXPECT_EQ(Watches(server_, "/t/me"),
              (std::vector<std::string>{"-400", "-482 s1 /c/a 30 5", "-486 /x/abc 20 10"}));
}

// Recorded while warm (nothing sent, no open: "server_auto_connect" is off), sent by the
// next full open: a named watch with the scope of then, an "@" watch with its own. A close
// to warm keeps them for the next open; a complete close forgets them.
TEST_F(StandInWatches, SentAgainAtEachFullOpen) {
    ASSERT_TRUE(XipcSrvConnOpen(srv_, X_IPC_SRV_STATUS_WARM));
    ASSERT_TRUE(XipcSrvMonClientTimeSetWatch(srv_, "/x/abc", 1));
    ASSERT_TRUE(XipcSrvMonClientBufferSetWatch(srv_, "@", 1));
    ASSERT_TRUE(XipcSrvMonClientMsgSendSetWatch(srv_, "@", "t1", 1));
    ASSERT_TRUE(XipcSrvMonServerConnSetWatch(srv_, 1));
    SetScope("/b/*");
    EXPECT_EQ(Reridira::Item(server_.Command("counts"), "accepts"), "0");

    OpenFull(1);
    Sync();
    const std::vector<std::string> resent{"-412 /b/* str:/x/abc int4:1", "-414 /a/* str:@ int4:1",
                                          "-418 /a/* str:@ str:t1 int4:1", "-420 /a/* int4:1"};
    EXPECT_EQ(WatchRequests(server_, "/t/me"), resent);

    ASSERT_TRUE(XipcSrvConnClose(srv_, X_IPC_SRV_STATUS_WARM));
    ASSERT_TRUE(server_.Wait("closed 1"));
    OpenFull(2);
    Sync();
    EXPECT_EQ(WatchRequests(server_, "/t/me"), resent);

    ASSERT_TRUE(XipcSrvConnClose(srv_, X_IPC_SRV_STATUS_NONE));
    ASSERT_TRUE(server_.Wait("closed 2"));
    OpenFull(3);
    Sync();
    EXPECT_EQ(WatchRequests(server_, "/t/me"), std::vector<std::string>{});
    X_INT4 on = TRUE;
    ASSERT_TRUE(XipcSrvMonClientTimeGetWatch(srv_, "/x/abc", &on));
    EXPECT_FALSE(on);
    ASSERT_TRUE(XipcSrvMonServerConnGetWatch(srv_, &on));
    EXPECT_FALSE(on);
}

// The monitor's hooks are registered once however often monitoring is set up.
TEST_F(StandInWatches, SetUpTwiceRegistersOnce) {
    ASSERT_TRUE(XipcSrvMonInit(srv_));
    ASSERT_TRUE(XipcSrvMonInit(srv_));
    EXPECT_NE(XipcSrvConnOpenCbLookup(srv_, XipcCbMonServerCreate, nullptr), nullptr);
    ASSERT_TRUE(XipcSrvMonClientNamesSetWatch(srv_, 1));
    OpenFull(1);
    Sync();
    EXPECT_EQ(WatchRequests(server_, "/t/me"), std::vector<std::string>{"-402 /a/* int4:1"});
}

// With "server_auto_connect" on, a setter on an object that is not connected opens it, and
// the open's re-send carries the watch: it reaches the server once.
TEST_F(StandInWatches, SetterOpensThroughAutoConnect) {
    ASSERT_TRUE(XutOptionSetBool(XutOptionLookup("server_auto_connect"), TRUE));
    ASSERT_TRUE(XipcSrvMonSubjectNamesSetWatch(srv_, 1));
    X_INT4 status = 0;
    ASSERT_TRUE(XipcSrvConnGetConnStatus(srv_, &status));
    EXPECT_EQ(status, X_IPC_SRV_STATUS_FULL);
    Sync();
    EXPECT_EQ(WatchRequests(server_, "/t/me"), std::vector<std::string>{"-406 /a/* int4:1"});
}

} // namespace
