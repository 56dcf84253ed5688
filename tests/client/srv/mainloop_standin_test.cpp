// The main loop of an object opened on the stand-in server: what another client publishes
// reaches the subject callbacks of its destination, and a control message the server sends
// runs as a command line.
#include <gtest/gtest.h>

#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/header.h>
#include <plexcore/ut/err.h>

#include <map>
#include <string>

#include "tests/client/srv/send_read_fixture.h"
#include "tests/support/output.h"
#include "tests/support/reridira.h"

namespace {

using plex::test::OpenOn;
using plex::test::Reridira;

// Shared by the three callbacks below, which get it as their arg; the test loops until ended is
// set, then compares the counts.
struct Tally {
    std::map<std::string, int> by_dest;
    bool ended = false;
    int defaults = 0;
};

void ByDest(X_PTR, X_PTR call_data, X_PTR arg) {
    auto *data = static_cast<XipcSrvConnSubjectCbData *>(call_data);
    static_cast<Tally *>(arg)->by_dest[plex::test::DestOf(data->msg)]++;
}

void End(X_PTR, X_PTR, X_PTR arg) {
    static_cast<Tally *>(arg)->ended = true;
}

void Default(X_PTR, X_PTR, X_PTR arg) {
    static_cast<Tally *>(arg)->defaults++;
}

TEST(MainLoopStandIn, PublishedMessagesReachTheirSubjectCallbacks) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    XipcSrvConn sub = OpenOn(server, "/ml/sub");
    XipcSrvConn pub = OpenOn(server, "/ml/pub");
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(pub, nullptr);
    X_STR names[] = {const_cast<X_STR>("/news/*"), const_cast<X_STR>("/marks/end")};
    ASSERT_TRUE(XipcSrvConnSubjectBatchSubscribe(sub, names, 2, 1, nullptr)) << XutErrNumGet();
    Tally tally;
    ASSERT_NE(XipcSrvConnSubjectCbCreate(sub, "/news/*", nullptr, ByDest, &tally), nullptr);
    ASSERT_NE(XipcSrvConnSubjectCbCreate(sub, "/marks/end", nullptr, End, &tally), nullptr);
    ASSERT_NE(XipcSrvConnSubjectDefaultCbCreate(sub, Default, &tally), nullptr);
    constexpr int kRounds = 50;
    for (int i = 0; i < kRounds; i++)
        for (const char *dest : {"/news/a", "/news/b"})
            ASSERT_TRUE(
                XipcSrvConnMsgWrite(pub, dest, plex::test::StrType(), 0, X_MSG_FT_STR, "item", 0));
    // Written after the 100 news items on the same connection, so once End has run the counts
    // should be complete.
    ASSERT_TRUE(
        XipcSrvConnMsgWrite(pub, "/marks/end", plex::test::StrType(), 0, X_MSG_FT_STR, "end", 0));
    ASSERT_TRUE(XipcSrvConnFlush(pub));

    // Capturing starts before the inject, or the echoed text could be missed.
    plex::test::OutputCapture output;
    // The %20 stands for a space, so the field holds the command line "echo said-by-the-server";
    // -30 is the control message type.
    EXPECT_EQ(server.Command("inject /ml/sub -30 field=str:echo%20said-by-the-server"), "ok");
    auto echoed = [&] { return output.text().find("said-by-the-server") != std::string::npos; };
    // The end mark and the control message come from different senders, so either may arrive first
    // and the loop needs both.
    while (!tally.ended || !echoed()) {
        ASSERT_TRUE(XipcSrvConnMainLoop(sub, 0.0)) << XutErrNumGet();
        // Asked again because the call above may have brought the last message; waiting then could
        // last the full 30 seconds for nothing.
        if (!tally.ended || !echoed()) {
            ASSERT_TRUE(XipcSrvConnCheck(sub, 0, 30.0)) << XutErrNumGet();
        }
    }
    // Comparing the whole map also catches a stray destination, not just a wrong count.
    EXPECT_EQ(tally.by_dest,
              (std::map<std::string, int>{{"/news/a", kRounds}, {"/news/b", kRounds}}));
    // The control message has no destination: no subject callback saw it.
    EXPECT_EQ(tally.defaults, 0);
    XipcSrvConnDestroy(pub);
    XipcSrvConnDestroy(sub);
}

} // namespace
