// The stand-in server's monitoring requests: watches kept per client, and the requests
// about one client passed on to it with the asker in the sender items.
#include <gtest/gtest.h>

#include <cstring>

#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>

#include "tests/server/core_fixture.h"

namespace plex::server::test {
namespace {

class MonitorTest : public CoreTest {
  protected:
    Msg Request(X_INT4 type, std::vector<std::string> texts, std::vector<X_INT4> numbers) {
        Msg m = Make(type, "_server");
        for (const std::string &t : texts)
            XmsgAppendStr(m.get(), t.c_str());
        for (X_INT4 n : numbers)
            XmsgAppendInt4(m.get(), n);
        return m;
    }
    std::vector<std::string> Watches(X_INT4 id) {
        Server::ClientView view{};
        EXPECT_TRUE(server->View(id, &view));
        return std::vector<std::string>(view.watches->begin(), view.watches->end());
    }
    // Every message the client got: type, destination, sender and sender server.
    std::vector<std::string> Got(X_INT4 id) {
        std::vector<std::string> out;
        while (Xmsg msg = Peer(id).Next()) {
            Msg held(msg);
            X_STR dest = nullptr, sender = nullptr, server_name = nullptr;
            XmsgGetDest(msg, &dest);
            XmsgGetSender(msg, &sender);
            XmsgGetSenderServer(msg, &server_name);
            out.push_back(std::to_string(TypeOf(msg)) + " " + (dest ? dest : "") + " " +
                          (sender ? sender : "") + " " + (server_name ? server_name : ""));
        }
        return out;
    }
};

TEST_F(MonitorTest, WatchesAreKeptPerClient) {
    X_INT4 a = Connect("/a");
    X_INT4 b = Connect("/b");
    struct Row {
        X_INT4 type;
        std::vector<std::string> texts;
        std::vector<X_INT4> numbers;
    };
    const Row rows[] = {
        {-402, {}, {1}}, {-408, {"/s/x"}, {1}}, {-482, {"s1", "/c"}, {20, 10, 1}},
        {-402, {}, {0}}, {-408, {"/s/y"}, {0}}, // not on: nothing changes
    };
    for (const Row &row : rows)
        server->Receive(a, Request(row.type, row.texts, row.numbers).get());
    EXPECT_EQ(Watches(a), (std::vector<std::string>{"-408 /s/x", "-482 s1 /c 20 10"}));
    EXPECT_TRUE(Watches(b).empty());
    // Nothing is answered, and a request without a status is ignored.
    server->Receive(a, Make(-404, "_server").get());
    EXPECT_TRUE(Got(a).empty());
    EXPECT_TRUE(Got(b).empty());
}

TEST_F(MonitorTest, ClientRequestsGoToTheClientTheyName) {
    X_INT4 watcher = Connect("/w");
    X_INT4 one = Connect("/Clients/One");
    X_INT4 two = Connect("/clients/two");
    server->Receive(watcher, Request(-443, {"/clients/one"}, {}).get());
    server->Receive(watcher, Request(-412, {"/clients/two"}, {1}).get());
    server->Receive(watcher, Request(-489, {"/nobody"}, {}).get());
    EXPECT_EQ(Got(one), std::vector<std::string>{"-443 /Clients/One /w reridira"});
    EXPECT_EQ(Got(two), std::vector<std::string>{"-412 /clients/two /w reridira"});
    EXPECT_EQ(Watches(watcher), std::vector<std::string>{"-412 /clients/two"});

    // "@" reaches every client; the server's own polls go nowhere.
    server->Receive(watcher, Request(-447, {"@"}, {}).get());
    server->Receive(watcher, Request(-459, {"/clients/one"}, {}).get());
    EXPECT_EQ(Got(one), std::vector<std::string>{"-447 /Clients/One /w reridira"});
    EXPECT_EQ(Got(two), std::vector<std::string>{"-447 /clients/two /w reridira"});
    EXPECT_EQ(Got(watcher), std::vector<std::string>{"-447 /w /w reridira"});
}

} // namespace
} // namespace plex::server::test
