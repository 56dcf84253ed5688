// The stand-in's cache and persistent-session services, driven in process.
#include <gtest/gtest.h>

#include <plexcore/ipc/cache.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/server/core_fixture.h"

namespace plex::server::test {
namespace {

// The texts of the nested messages of a response, from its first field.
std::vector<std::string> NestedTexts(Xmsg response) {
    std::vector<std::string> texts;
    // Both the response and each nested message are rewound to field 0, since reading moves a
    // message's current field along. A response without nested messages gives an empty list.
    XmsgSetCurrent(response, 0);
    Xmsg nested = nullptr;
    while (XmsgNextMsg(response, &nested)) {
        XmsgSetCurrent(nested, 0);
        texts.push_back(StrField(nested));
    }
    return texts;
}

TEST_F(CoreTest, CacheKeepsTheLastMessagesOfACachedSubject) {
    ASSERT_TRUE(XipcSrvCacheCreateUdms());
    X_INT4 a = Connect("/a");
    Msg start = Make(X_MT_CACHE_START, "/cache");
    XmsgAppendStr(start.get(), "/q/x");
    // Two messages are to be kept, so of the three published below "one" falls out.
    XmsgAppendInt4(start.get(), 2);
    XmsgAppendReal8(start.get(), 0.0);
    server->Receive(a, start.get());
    for (const char *text : {"one", "two", "three"})
        Publish(a, "/q/x", text);
    // This subject was never started in the cache, so its text must not turn up in any answer.
    Publish(a, "/q/other", "elsewhere");
    struct Row {
        X_INT4 type;
        X_INT4 count;
        X_INT4 answer;
        std::vector<std::string> texts;
    };
    // Asking for 5 gives the two that are kept, oldest first, and asking for 1 gives the newest.
    // The last row's count of 0 is not sent.
    const Row rows[] = {
        {X_MT_CACHE_REQUEST, 5, X_MT_CACHE_RESPONSE, {"two", "three"}},
        {X_MT_CACHE_REQUEST, 1, X_MT_CACHE_RESPONSE, {"three"}},
        {X_MT_CACHE_LV_REQUEST, 0, X_MT_CACHE_LV_RESPONSE, {"three"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.count);
        Msg request = Make(row.type, "/cache_group");
        XmsgAppendStr(request.get(), "/Q/X"); // any case
        // The last-value request carries the subject alone; only the counted form has the two
        // further fields.
        if (row.type == X_MT_CACHE_REQUEST) {
            XmsgAppendInt4(request.get(), row.count);
            XmsgAppendReal8(request.get(), 0.0);
        }
        server->Receive(a, request.get());
        Msg response(Peer(a).Next());
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(TypeOf(response.get()), row.answer);
        EXPECT_EQ(NestedTexts(response.get()), row.texts);
    }
    // After a stop the subject has nothing; a request without its fields gets no answer,
    // and none of the protocol's messages is routed.
    Msg stop = Make(X_MT_CACHE_STOP, "/cache");
    XmsgAppendStr(stop.get(), "/q/x");
    server->Receive(a, stop.get());
    Msg lv = Make(X_MT_CACHE_LV_REQUEST, "/cache");
    XmsgAppendStr(lv.get(), "/q/x");
    server->Receive(a, lv.get());
    Msg response(Peer(a).Next());
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(NestedTexts(response.get()).empty());
    Msg bad = Make(X_MT_CACHE_REQUEST, "/cache");
    XmsgAppendStr(bad.get(), "/q/x");
    server->Receive(a, bad.get());
    EXPECT_EQ(Peer(a).Next(), nullptr);
    // The unreadable request is dropped without costing the client its connection.
    EXPECT_FALSE(Peer(a).closed);
}

// Durable deliveries for a destination no client has are held, and handed over in order
// once the subscription is renewed with its client there.
TEST_F(CoreTest, PssHoldsDurableDeliveriesForAnAbsentSubscriber) {
    X_INT4 publisher = Connect("/pub");
    X_INT4 control = Connect("/c1/pssctrl");
    // Used twice, first to set the subscription up and then to renew it. A failed ASSERT leaves
    // only the lambda, and the test goes on after the call.
    auto subscribe = [&] {
        Msg request = Make(-20000, "/_pss/server");
        XmsgAppendInt4(request.get(), 1);
        XmsgAppendStr(request.get(), "/c1/pssctrl");
        XmsgAppendStr(request.get(), "pss-1");
        XmsgAppendStr(request.get(), "/c1__PSS__/a");
        XmsgAppendStr(request.get(), "/a");
        XmsgAppendStr(request.get(), "/late");
        XmsgAppendInt4(request.get(), 1);
        server->Receive(control, request.get());
        Msg reply(Peer(control).Next());
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(TypeOf(reply.get()), -20001);
        // The status is the fourth field of the reply; 1 is expected the first time and on
        // renewal.
        XmsgSetCurrent(reply.get(), 3);
        EXPECT_EQ(Int4Field(reply.get()), 1);
    };
    subscribe();
    Publish(publisher, "/a", "first");
    Publish(publisher, "/a", "second");
    X_INT4 late = Connect("/late");
    // Connecting at "/late" is not enough to get the held messages; the renewal below releases
    // them.
    EXPECT_EQ(Peer(late).Next(), nullptr);
    subscribe();
    for (const char *text : {"first", "second"}) {
        SCOPED_TRACE(text);
        Msg delivery(Peer(late).Next());
        ASSERT_NE(delivery, nullptr);
        ASSERT_EQ(TypeOf(delivery.get()), -20002);
        // Reading the text at field 1 moves on to field 2, the delivery's number: 1 for "first"
        // and 2 for "second".
        XmsgSetCurrent(delivery.get(), 1);
        EXPECT_EQ(StrField(delivery.get()), "/c1__PSS__/a");
        EXPECT_EQ(Int4Field(delivery.get()), text[0] == 'f' ? 1 : 2);
        // The published message itself travels nested in field 5, with its text as its own first
        // field.
        XmsgSetCurrent(delivery.get(), 5);
        Xmsg nested = nullptr;
        ASSERT_TRUE(XmsgNextMsg(delivery.get(), &nested));
        XmsgSetCurrent(nested, 0);
        EXPECT_EQ(StrField(nested), text);
    }
    // Each held message is handed over once, so nothing follows the two.
    EXPECT_EQ(Peer(late).Next(), nullptr);
}

} // namespace
} // namespace plex::server::test
