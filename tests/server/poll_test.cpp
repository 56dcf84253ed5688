// The stand-in server's own poll answers, in process: to the asker only, about the live
// clients, and nothing (not even a close) for a call it cannot read or that names another
// server.
#include <gtest/gtest.h>

#include <cstring>

#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/read.h>

#include "tests/server/core_fixture.h"

namespace plex::server::test {
namespace {

class PollTest : public CoreTest {
  protected:
    Msg Call(X_INT4 type, std::vector<std::string> texts = {}) {
        Msg m = Make(type, "_server");
        for (const std::string &t : texts)
            XmsgAppendStr(m.get(), t.c_str());
        return m;
    }
    // The types of every message the client got, with the destination.
    std::vector<std::string> Got(X_INT4 id) {
        std::vector<std::string> out;
        while (Xmsg msg = Peer(id).Next()) {
            Msg held(msg);
            X_STR dest = nullptr;
            XmsgGetDest(msg, &dest);
            out.push_back(std::to_string(TypeOf(msg)) + " " + (dest ? dest : ""));
        }
        return out;
    }
};

TEST_F(PollTest, AnswersGoToTheAskerOnly) {
    X_INT4 asker = Connect("/ask");
    X_INT4 other = Connect("/other", {"/s/A"});
    for (X_INT4 type : {-433, -473, -435, -437, -467})
        server->Receive(asker, Call(type).get());
    server->Receive(asker, Call(-439, {"/s/a"}).get());
    server->Receive(asker, Call(-441, {"@"}).get());
    server->Receive(asker, Call(-475, {"/OTHER"}).get());
    server->Receive(asker, Call(-461, {"/pre/reridira"}).get());
    server->Receive(asker, Call(-479, {"@"}).get());
    EXPECT_EQ(Got(asker), (std::vector<std::string>{
                              "-432 /ask", "-472 /ask", "-434 /ask", "-436 /ask", "-466 /ask",
                              "-438 /ask", "-440 /ask", "-474 /ask", "-460 /ask", "-478 /ask"}));
    EXPECT_TRUE(Got(other).empty());
}

// The subscribers of a subject are found without regard to case; the count of clients
// is that of the live ones.
TEST_F(PollTest, SubscribersAndCounts) {
    X_INT4 asker = Connect("/ask");
    Connect("/one", {"/s/A"});
    X_INT4 two = Connect("/two", {"/s/a", "/s/b"});
    server->Detach(two);
    server->Receive(asker, Call(-439, {"/S/a"}).get());
    server->Receive(asker, Call(-473).get());
    Msg subscribers(Peer(asker).Next());
    ASSERT_NE(subscribers, nullptr);
    XmsgSetCurrent(subscribers.get(), 1);
    X_STR *names = nullptr;
    X_INT4 count = 0;
    ASSERT_TRUE(XmsgNextStrArray(subscribers.get(), &names, &count));
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(names[0], "/one");
    Msg number(Peer(asker).Next());
    ASSERT_NE(number, nullptr);
    X_INT4 clients = 0;
    XmsgSetCurrent(number.get(), 0);
    ASSERT_TRUE(XmsgNextInt4(number.get(), &clients));
    EXPECT_EQ(clients, 2);
}

// A call without its name, or about another server, gets no answer and the asker stays.
TEST_F(PollTest, UnreadableOrForeignCallsGetNothing) {
    X_INT4 asker = Connect("/ask");
    server->Receive(asker, Call(-439).get());
    server->Receive(asker, Call(-441).get());
    server->Receive(asker, Call(-461, {"elsewhere"}).get());
    server->Receive(asker, Call(-479, {"/x/other"}).get());
    EXPECT_TRUE(Got(asker).empty());
    server->Receive(asker, Call(-473).get());
    EXPECT_EQ(Got(asker), std::vector<std::string>{"-472 /ask"});
}

} // namespace
} // namespace plex::server::test
