// The server core in-process: handshake answers, subscriptions, routing rules, fault
// hooks and discovery replies, read back from the packets it queued.
#include <plexcore/ut/err.h>
#include <plexcore/ut/ident.h>

#include <cstring>

#include "tests/server/core_fixture.h"

namespace plex::server::test {
namespace {

std::vector<std::pair<std::string, X_INT4>> Subs(Server &server, X_INT4 id) {
    Server::ClientView view{};
    EXPECT_TRUE(server.View(id, &view));
    return view.subscriptions;
}

// Each handshake request form gets its reply type and layout, and the subjects it lists
// enter the table with their lb flags (1 where the form has none).
TEST_F(CoreTest, HandshakeFormsAnswerWithTheirLayout) {
    struct Row {
        X_INT4 request;
        X_INT4 reply;
        bool has_lb;
        bool has_creds;
        const char *form;
    } rows[] = {
        {-2, -1, false, false, "_connect_call_66"},
        {-75, -74, true, false, "connect_call"},
        {-81, -80, true, true, "connect_call_74"},
    };
    // The prefix goes in front of names that do not start with a slash: "rel/a" becomes
    // "/pre/rel/a" while "/abs/b" stays as it is. The client's own unique subject is treated the
    // same way.
    server->settings().prefix = "/pre";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.form);
        X_INT4 id = Attach(std::string("c") + row.form);
        Msg call = Make(row.request, "_server");
        XmsgAppendStr(call.get(), "project");
        XmsgAppendStr(call.get(), "ident");
        XmsgAppendInt2(call.get(), 2);
        X_CONST_STR names[] = {"rel/a", "/abs/b"};
        XmsgAppendStrArray(call.get(), names, 2);
        if (row.has_lb) {
            // The first flag is 0 because the form without an array defaults to 1; the stored
            // value then shows whether the array was read.
            X_INT4 lb[] = {0, 1};
            XmsgAppendInt4Array(call.get(), lb, 2);
        }
        if (row.has_creds) {
            XmsgAppendInt4(call.get(), 1);
            XmsgAppendStr(call.get(), "");
        }
        server->Receive(id, call.get());
        Msg reply(Peer(id).Next());
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(TypeOf(reply.get()), row.reply);
        X_INT4 n = 0;
        XmsgGetNumFields(reply.get(), &n);
        // The layout is the same for the three forms: a status, an info text and the prefix.
        EXPECT_EQ(n, 3);
        XmsgSetCurrent(reply.get(), 0);
        EXPECT_EQ(Int4Field(reply.get()), 1);
        EXPECT_EQ(StrField(reply.get()), "reridira ready");
        EXPECT_EQ(StrField(reply.get()), "/pre");
        Server::ClientView view{};
        ASSERT_TRUE(server->View(id, &view));
        EXPECT_EQ(view.form, row.form);
        EXPECT_EQ(view.disconnect_mode, 2);
        EXPECT_TRUE(view.handshaken);
        EXPECT_EQ(view.unique_subject, std::string("/pre/c") + row.form);
        // The table's order is not the order of the request, which named "rel/a" first.
        std::vector<std::pair<std::string, X_INT4>> want = {{"/abs/b", 1},
                                                            {"/pre/rel/a", row.has_lb ? 0 : 1}};
        EXPECT_EQ(view.subscriptions, want);
    }
}

TEST_F(CoreTest, CredentialedDialogueAndScriptedRefusals) {
    X_INT4 id = Attach("me");
    // The scripted code replaces the one the server would send in its -82 reply. It does not end
    // the exchange: the -85 request that follows is still answered.
    server->AnswerOf(-83).code = 17;
    Msg connect = Make(-83);
    XmsgAppendStr(connect.get(), "my ident");
    server->Receive(id, connect.get());
    Msg reply(Peer(id).Next());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(TypeOf(reply.get()), -82);
    XmsgSetCurrent(reply.get(), 0);
    EXPECT_EQ(StrField(reply.get()), "my ident");
    EXPECT_EQ(Int4Field(reply.get()), 17);

    Msg open = Make(-85);
    XmsgAppendInt4(open.get(), 3);
    XmsgAppendBinary(open.get(), "\x01\x02", 2);
    // This name replaces "me", the one given on attaching, as the view shows below.
    XmsgAppendStr(open.get(), "/usid/me");
    XmsgAppendStr(open.get(), "project");
    XmsgAppendInt4(open.get(), 1);
    XmsgAppendInt2(open.get(), 0);
    server->Receive(id, open.get());
    Msg opened(Peer(id).Next());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(TypeOf(opened.get()), -84);
    XmsgSetCurrent(opened.get(), 0);
    EXPECT_EQ(Int4Field(opened.get()), 0);
    Server::ClientView view{};
    ASSERT_TRUE(server->View(id, &view));
    // The form field gathers the requests of the dialogue, joined with a comma, and the binary
    // block 01 02 is kept as the hex text "0102".
    EXPECT_EQ(view.form, "client_connect_call,client_open_call");
    EXPECT_EQ(view.auth_policy, "3");
    EXPECT_EQ(view.auth_data, "0102");
    EXPECT_EQ(view.unique_subject, "/usid/me");
    EXPECT_TRUE(view.handshaken);

    // A refused connect_call leaves the client before its handshake.
    server->AnswerOf(-75).status = 0;
    // The status of 0 marks the refusal, and this text takes the place of the usual info string in
    // the reply.
    server->AnswerOf(-75).info = "go away";
    X_INT4 other = Attach("other");
    Msg call = Make(-75);
    XmsgAppendStr(call.get(), "p");
    XmsgAppendStr(call.get(), "i");
    XmsgAppendInt2(call.get(), 0);
    // Empty arrays are still appended, because a request without its flag array is treated as bad
    // input and would get no reply at all.
    XmsgAppendStrArray(call.get(), Elements(std::vector<X_CONST_STR>{}), 0);
    XmsgAppendInt4Array(call.get(), Elements(std::vector<X_INT4>{}), 0);
    server->Receive(other, call.get());
    Msg refused(Peer(other).Next());
    ASSERT_NE(refused, nullptr);
    XmsgSetCurrent(refused.get(), 0);
    EXPECT_EQ(Int4Field(refused.get()), 0);
    EXPECT_EQ(StrField(refused.get()), "go away");
    ASSERT_TRUE(server->View(other, &view));
    EXPECT_FALSE(view.handshaken);
}

// With a user and password set, only the right type-2 block opens; a wrong one gets a
// non-zero code and the client is closed.
TEST_F(CoreTest, PasswordBlockIsChecked) {
    server->SetCredentials("alice", "secret");
    auto open = [&](const char *user, const char *password, X_INT4 policy) {
        // The name is built from the credentials so that the clients compared here mostly differ;
        // a live client with the same name would be closed by a takeover. The last wrong case
        // repeats the name of the good one, whose checks are done by then.
        X_INT4 id = Attach(std::string("u-") + user + password);
        // 64 bytes for the user name and 20 for the encoded password, five words of four bytes.
        unsigned char block[84] = {};
        // strncpy fills the rest of the 64 bytes with zeros. A name of 64 characters or more would
        // leave no zero after it.
        std::strncpy(reinterpret_cast<char *>(block), user, 64);
        X_UINT4 record[5];
        EXPECT_TRUE(XutPasswordStrEncode(password, record));
        std::memcpy(block + 64, record, 20);
        Msg msg = Make(-85);
        XmsgAppendInt4(msg.get(), policy);
        XmsgAppendBinary(msg.get(), block, 84);
        XmsgAppendStr(msg.get(), "");
        XmsgAppendStr(msg.get(), "project");
        XmsgAppendInt4(msg.get(), 1);
        XmsgAppendInt2(msg.get(), 0);
        server->Receive(id, msg.get());
        Msg reply(Peer(id).Next());
        // An ASSERT would return without a value, which a lambda that returns a pair does not
        // allow, so the check is an EXPECT.
        EXPECT_NE(reply, nullptr);
        XmsgSetCurrent(reply.get(), 0);
        return std::make_pair(id, Int4Field(reply.get()));
    };
    auto good = open("alice", "secret", 2);
    EXPECT_EQ(good.second, 0);
    EXPECT_FALSE(Peer(good.first).closed);
    // The braced list is built first, so all three clients have attached and been answered before
    // the first check. The third case has the right name and password but policy 1, which shows
    // that the type matters too.
    for (auto bad :
         {open("alice", "wrong", 2), open("bob", "secret", 2), open("alice", "secret", 1)}) {
        EXPECT_NE(bad.second, 0);
        EXPECT_TRUE(Peer(bad.first).closed);
    }
}

// Bad input closes only its client.
TEST_F(CoreTest, BadInputClosesOnlyItsClient) {
    // Connected before any bad input, so it can show that none of it disturbs other clients.
    X_INT4 watcher = Connect("watcher", {"/news"});
    struct Row {
        const char *name;
        std::function<Msg()> make;
    } rows[] = {
        {"publish before handshake",
         [] {
             // The client is only attached, with no handshake, so a publish is refused even though
             // its destination has a subscriber.
             Msg m = Make(-30, "/news");
             XmsgAppendStr(m.get(), "early");
             return m;
         }},
        {"connect_call missing its lb array",
         [] {
             Msg m = Make(-75);
             XmsgAppendStr(m.get(), "p");
             XmsgAppendStr(m.get(), "i");
             XmsgAppendInt2(m.get(), 0);
             XmsgAppendStrArray(m.get(), Elements(std::vector<X_CONST_STR>{}), 0);
             return m;
         }},
        {"client_open with a str for its policy",
         [] {
             // The first field of this request is an int4, so the right digit in the wrong type is
             // still bad input.
             Msg m = Make(-85);
             XmsgAppendStr(m.get(), "2");
             return m;
         }},
        {"lb array shorter than the subjects",
         [] {
             Msg m = Make(-75);
             XmsgAppendStr(m.get(), "p");
             XmsgAppendStr(m.get(), "i");
             XmsgAppendInt2(m.get(), 0);
             // One subject with no flags: the server has to compare the two lengths rather than
             // take a default for the rest.
             X_CONST_STR s[] = {"/a"};
             XmsgAppendStrArray(m.get(), s, 1);
             XmsgAppendInt4Array(m.get(), Elements(std::vector<X_INT4>{}), 0);
             return m;
         }},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.name);
        X_INT4 id = Attach(row.name);
        Msg m = row.make();
        server->Receive(id, m.get());
        EXPECT_TRUE(Peer(id).closed);
        // Bad input gets no reply, unlike a refused handshake, which is answered.
        EXPECT_TRUE(Peer(id).packets.empty());
    }
    X_INT4 sender = Connect("sender");
    Publish(sender, "/news", "still here");
    // The list holds exactly one text, which also proves that "early" from the first row was not
    // delivered.
    EXPECT_EQ(Texts(watcher), std::vector<std::string>{"still here"});
    EXPECT_FALSE(Peer(watcher).closed);
}

TEST_F(CoreTest, PatternsSelfDeliveryAndOneCopyEach) {
    // All three subscriptions match "/news/sport", yet the client gets a single copy, and it gets
    // it although it is the sender.
    X_INT4 a = Connect("a", {"/news/sport", "/news/*", "/news/..."});
    X_INT4 b = Connect("b", {"/news/*"});
    X_INT4 c = Connect("c", {"/other"});
    Publish(a, "/news/sport", "one");
    Publish(c, "/news/sport/late", "two");
    Publish(b, "/other", "three");
    EXPECT_EQ(Texts(a), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(Texts(b), (std::vector<std::string>{"one"}));
    EXPECT_EQ(Texts(c), (std::vector<std::string>{"three"}));
}

TEST_F(CoreTest, UniqueSubjectReachesItsClientInAnyCase) {
    X_INT4 a = Connect("/clients/Alpha");
    X_INT4 b = Connect("/clients/beta");
    // Neither client has subscribed to anything: a unique subject is a destination by itself, and
    // letter case is ignored in the match.
    Publish(b, "/CLIENTS/alpha", "direct");
    EXPECT_EQ(Texts(a), std::vector<std::string>{"direct"});
    EXPECT_TRUE(Texts(b).empty());
}

TEST_F(CoreTest, UnsubscribeInEachForm) {
    X_INT4 sub = Connect("sub", {"/s/one", "/s/two", "/s/three"});
    X_INT4 pub = Connect("pub");
    // The destination carries a prefix and capitals, and the server still takes the request as its
    // own.
    Msg m76 = Make(-76, "/pre/_SERVER");
    XmsgAppendStr(m76.get(), "/s/one");
    // 0 drops the subscription and 1 adds it. The lb flag follows in this form, while the -70 form
    // below has none.
    XmsgAppendInt4(m76.get(), 0);
    XmsgAppendInt4(m76.get(), 1);
    server->Receive(sub, m76.get());
    Msg m70 = Make(-70, "_server");
    XmsgAppendStr(m70.get(), "/s/two");
    XmsgAppendInt4(m70.get(), 0);
    server->Receive(sub, m70.get());
    Msg batch = Make(-11601, "_server");
    X_CONST_STR names[] = {"/s/three"};
    X_INT4 lb[] = {1};
    XmsgAppendStrArray(batch.get(), names, 1);
    XmsgAppendInt4Array(batch.get(), lb, 1);
    XmsgAppendInt4(batch.get(), 0);
    server->Receive(sub, batch.get());
    Msg reply(Peer(sub).Next());
    ASSERT_NE(reply, nullptr);
    // This is the first packet in the queue, so the two single requests before the batch were
    // carried out without a reply.
    EXPECT_EQ(TypeOf(reply.get()), -11600);
    for (const char *s : {"/s/one", "/s/two", "/s/three"})
        Publish(pub, s);
    EXPECT_TRUE(Texts(sub).empty());
    EXPECT_TRUE(Subs(*server, sub).empty());
}

// Routing to one destination again and again follows every change in between: new and
// dropped subscriptions, a changed lb flag, and the unique subject passing on.
TEST_F(CoreTest, RepeatedDestinationFollowsEveryChange) {
    X_INT4 pub = Connect("pub");
    X_INT4 s1 = Connect("s1", {"/live/*"}, {1});
    X_INT4 s2 = Connect("s2", {"/live/*"}, {1});
    // Subscribing again to a subject already held changes its lb flag, so a client can move
    // between sharing and taking everything.
    auto subscribe = [&](X_INT4 id, const char *subject, X_INT4 on, X_INT4 lb) {
        Msg m = Make(-76, "_server");
        XmsgAppendStr(m.get(), subject);
        XmsgAppendInt4(m.get(), on);
        XmsgAppendInt4(m.get(), lb);
        server->Receive(id, m.get());
    };
    Publish(pub, "/live/x", "shared", 1);
    Publish(pub, "/live/x", "shared", 1);
    // Two shared messages give two deliveries in total, whichever client got which. Reading the
    // texts also empties both queues for the next step.
    EXPECT_EQ(Texts(s1).size() + Texts(s2).size(), 2u);
    // s1 now takes every load-balanced message, and s2 is the only one sharing.
    subscribe(s1, "/live/*", 1, 0);
    Publish(pub, "/live/x", "lb", 1);
    Publish(pub, "/live/x", "lb", 1);
    // With flag 0 this client gets both messages, and the other gets both as well, since nobody is
    // left to take turns with it.
    EXPECT_EQ(Texts(s1).size(), 2u);
    EXPECT_EQ(Texts(s2).size(), 2u);
    subscribe(s2, "/live/*", 0, 1);
    X_INT4 late = Connect("late", {"/live/x"});
    // The same destination now has to reach a subscriber that arrived after earlier messages to it
    // and to miss one that has left.
    Publish(pub, "/live/x", "after");
    EXPECT_EQ(Texts(s1), std::vector<std::string>{"after"});
    EXPECT_TRUE(Texts(s2).empty());
    EXPECT_EQ(Texts(late), std::vector<std::string>{"after"});
    server->Detach(late);
    subscribe(s1, "/live/*", 0, 0);
    // The name differs from the destination only in case, and no subscription matches any more, so
    // delivery rests on the unique subject alone.
    X_INT4 owner = Connect("/live/X");
    Publish(pub, "/live/x", "named");
    EXPECT_EQ(Texts(owner), std::vector<std::string>{"named"});
    // The same name in other capitals takes the subject over, so the next message has to follow it
    // to the new client.
    X_INT4 heir = Connect("/LIVE/x");
    EXPECT_TRUE(Peer(owner).closed);
    Publish(pub, "/live/x", "heir");
    EXPECT_EQ(Texts(heir), std::vector<std::string>{"heir"});
    server->Detach(heir);
    Publish(pub, "/live/x", "nobody");
    for (X_INT4 id : {s1, s2, owner})
        EXPECT_TRUE(Texts(id).empty()) << id;
    // Deliveries are counted, not messages: 2 shared, 4 with the changed flag, 2 for "after", 1
    // each for "named" and "heir", and 0 for "nobody" make 10 from eight publishes.
    EXPECT_EQ(server->counts().routed, 10);
}

TEST_F(CoreTest, BatchResultsPerSubjectAndNoReply) {
    X_INT4 id = Connect("batcher");
    // One subject is made to fail while its neighbours succeed, so the results have to be kept for
    // each subject in request order.
    server->SetBatchResult("/b/two", 4018);
    auto batch = [&] {
        Msg m = Make(-11601, "/x/_server");
        X_CONST_STR names[] = {"/b/one", "/b/two", "/b/three"};
        X_INT4 lb[] = {1, 0, 0};
        XmsgAppendStrArray(m.get(), names, 3);
        XmsgAppendInt4Array(m.get(), lb, 3);
        XmsgAppendInt4(m.get(), 1);
        server->Receive(id, m.get());
    };
    batch();
    Msg reply(Peer(id).Next());
    ASSERT_NE(reply, nullptr);
    X_INT4 n = 0;
    XmsgGetNumFields(reply.get(), &n);
    ASSERT_EQ(n, 4);
    // Reading starts at the second field; the flags and the on value are echoed from the request,
    // and the results come last.
    XmsgSetCurrent(reply.get(), 1);
    EXPECT_EQ(Int4ArrayField(reply.get()), (std::vector<X_INT4>{1, 0, 0}));
    EXPECT_EQ(Int4Field(reply.get()), 1);
    EXPECT_EQ(Int4ArrayField(reply.get()), (std::vector<X_INT4>{0, 4018, 0}));
    // The subject with result 4018 did not enter the table, while those before and after it did.
    EXPECT_EQ(Subs(*server, id),
              (std::vector<std::pair<std::string, X_INT4>>{{"/b/one", 1}, {"/b/three", 0}}));
    // One reply is held back and no more: the first batch after this gets none, and the second is
    // answered again.
    server->SkipReplies(-11601, 1);
    batch();
    EXPECT_TRUE(Peer(id).packets.empty());
    batch();
    EXPECT_EQ(Peer(id).packets.size(), 1u);
}

// Load-balanced messages go in turn to the lb-flag-1 subscribers; flag-0 ones get all.
TEST_F(CoreTest, LoadBalancedMessagesAreShared) {
    X_INT4 s1 = Connect("s1", {"/work"}, {1});
    X_INT4 s2 = Connect("s2", {"/work"}, {1});
    X_INT4 all = Connect("all", {"/work"}, {0});
    X_INT4 pub = Connect("pub");
    for (int i = 0; i < 4; i++)
        Publish(pub, "/work", std::to_string(i).c_str(), 1);
    // Without load balancing, the flags do not matter and each subscriber gets the message.
    Publish(pub, "/work", "plain", 0);
    // The two sharing clients alternate, starting with the first: 0 and 2 go to one, 1 and 3 to
    // the other. The flag-0 client takes no turn and does not shift theirs.
    EXPECT_EQ(Texts(s1), (std::vector<std::string>{"0", "2", "plain"}));
    EXPECT_EQ(Texts(s2), (std::vector<std::string>{"1", "3", "plain"}));
    EXPECT_EQ(Texts(all), (std::vector<std::string>{"0", "1", "2", "3", "plain"}));
}

TEST_F(CoreTest, NoClientSpeaksForAnother) {
    X_INT4 a = Connect("/c/a", {"/t"});
    X_INT4 b = Connect("/c/b");
    struct Row {
        const char *sender;
        const char *server;
        const char *want_sender;
        const char *want_server;
    } rows[] = {
        {"/c/A", "", "/c/b", "reridira"},           // another live client's name
        {"/c/b", "elsewhere", "/c/b", "elsewhere"}, // its own
        {"/nobody", "", "/nobody", "reridira"},     // nobody's
    };
    for (const Row &row : rows) {
        Msg m = Make(-30, "/t");
        XmsgAppendStr(m.get(), "x");
        XmsgSetSender(m.get(), row.sender);
        XmsgSetSenderServer(m.get(), row.server);
        // A property the sender may set freely, to show that changing the sender leaves the rest
        // of the message alone.
        XmsgSetUserProp(m.get(), 77);
        server->Receive(b, m.get());
        Msg got(Peer(a).Next());
        ASSERT_NE(got, nullptr);
        X_STR s = nullptr;
        XmsgGetSender(got.get(), &s);
        EXPECT_STREQ(s, row.want_sender);
        XmsgGetSenderServer(got.get(), &s);
        EXPECT_STREQ(s, row.want_server);
        X_INT4 prop = 0;
        XmsgGetUserProp(got.get(), &prop);
        EXPECT_EQ(prop, 77);
    }
    // A name that a client takes later is no longer free for another to use, and one
    // whose client left is free again.
    X_INT4 late = Connect("/nobody");
    for (const char *want : {"/c/b", "/nobody"}) {
        Msg m = Make(-30, "/t");
        XmsgAppendStr(m.get(), "x");
        XmsgSetSender(m.get(), "/nobody");
        server->Receive(b, m.get());
        Msg got(Peer(a).Next());
        ASSERT_NE(got, nullptr);
        X_STR s = nullptr;
        XmsgGetSender(got.get(), &s);
        EXPECT_STREQ(s, want);
        // The first pass runs with the name taken and frees it here, so the second expects it to
        // be kept. The second pass calls this again for a client that is already gone.
        server->Detach(late);
    }
}

// A "gmd_ack" is relayed only from a client that holds unacknowledged guaranteed
// messages of its addressee.
TEST_F(CoreTest, AcknowledgementsAreRelayedOnlyWhereOwed) {
    X_INT4 pub = Connect("/c/pub");
    X_INT4 sub = Connect("/c/sub", {"/g"});
    X_INT4 other = Connect("/c/other");
    Msg g = Make(-30, "/g");
    XmsgAppendStr(g.get(), "guaranteed");
    // This mode with sequence number 9 is what makes the subscriber owe an acknowledgement to
    // "/c/pub".
    XmsgSetDeliveryMode(g.get(), 1);
    XmsgSetSeqNum(g.get(), 9);
    server->Receive(pub, g.get());
    Msg got(Peer(sub).Next());
    ASSERT_NE(got, nullptr);
    X_UINT4 seq = 0;
    XmsgGetSeqNum(got.get(), &seq);
    EXPECT_EQ(seq, 9u);
    auto ack = [&](X_INT4 from) {
        // Addressed to the publisher's unique subject and carrying the number of the message it
        // acknowledges.
        Msg m = Make(-11, "/c/pub");
        XmsgAppendInt4(m.get(), 9);
        server->Receive(from, m.get());
    };
    // This client never received the guaranteed message, so its acknowledgement is dropped
    // although the number is right.
    ack(other);
    EXPECT_TRUE(Peer(pub).packets.empty());
    ack(sub);
    Msg relayed(Peer(pub).Next());
    ASSERT_NE(relayed, nullptr);
    EXPECT_EQ(TypeOf(relayed.get()), -11);
    ack(sub); // all acknowledged: a second is dropped
    EXPECT_TRUE(Peer(pub).packets.empty());
    // One from the client that owed nothing and one repeated by the subscriber.
    EXPECT_EQ(server->counts().dropped_acks, 2);
}

TEST_F(CoreTest, TakeoverClosesTheOlderClient) {
    X_INT4 old_one = Connect("/c/same", {"/t"});
    X_INT4 new_one = Connect("/C/SAME");
    EXPECT_TRUE(Peer(old_one).closed);
    EXPECT_FALSE(Peer(new_one).closed);
    X_INT4 pub = Connect("pub");
    Publish(pub, "/c/same", "to the new one");
    // The older client's subscription went with it and the newer one did not inherit it, so this
    // reaches no one.
    Publish(pub, "/t", "nobody");
    EXPECT_EQ(Texts(new_one), std::vector<std::string>{"to the new one"});
    EXPECT_EQ(server->Find("/c/same"), new_one);
}

TEST_F(CoreTest, KeepAliveDisconnectAndUnknownRequests) {
    X_INT4 id = Connect("k");
    // The temporary message lives until the end of the statement, which covers the whole call.
    server->Receive(id, Make(-19).get());
    Msg reply(Peer(id).Next());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(TypeOf(reply.get()), -18);
    server->Receive(id, Make(-4, "_server").get()); // known to the server later
    EXPECT_TRUE(Peer(id).packets.empty());
    EXPECT_FALSE(Peer(id).closed);
    Msg bye = Make(-5, "_server");
    XmsgAppendInt2(bye.get(), 1);
    server->Receive(id, bye.get());
    EXPECT_TRUE(Peer(id).closed);
    Server::ClientView view{};
    // A closed client can still be viewed, so what it sent last can be checked.
    ASSERT_TRUE(server->View(id, &view));
    EXPECT_EQ(view.disconnect_mode, 1);
    // The handshake, the keep-alive, the unknown request and the disconnect are all recorded,
    // including the one the server ignored; index 3 is the disconnect.
    ASSERT_EQ(view.received->size(), 4u);
    EXPECT_EQ((*view.received)[3].fields, "int2:1");
}

TEST_F(CoreTest, FaultHooks) {
    X_INT4 slow = Connect("slow", {"/t"});
    X_INT4 fast = Connect("fast", {"/t"});
    X_INT4 quiet = Connect("quiet", {"/t"});
    X_INT4 pub = Connect("pub");
    // A delayed reply waits for its timer; other clients' messages go on.
    server->DelayReplies(-19, 2.5);
    server->Receive(slow, Make(-19).get());
    EXPECT_TRUE(Peer(slow).packets.empty());
    ASSERT_EQ(scheduler.tasks.size(), 1u);
    // Nothing runs by itself here, so the stored delay is the evidence that the hook's value
    // reached the scheduler.
    EXPECT_EQ(scheduler.tasks[0].first, 2.5);
    // A silenced client stays attached and open but is sent nothing, although its subscription
    // matches.
    server->Silence(quiet, true);
    Publish(pub, "/t", "meanwhile");
    EXPECT_EQ(Texts(fast), std::vector<std::string>{"meanwhile"});
    EXPECT_TRUE(Peer(quiet).packets.empty());
    EXPECT_FALSE(Peer(quiet).closed);
    scheduler.RunAll();
    std::vector<X_INT4> types;
    while (Xmsg m = Peer(slow).Next()) {
        types.push_back(TypeOf(m));
        XmsgDestroy(m);
    }
    // The routed message overtakes the delayed reply, so the order in the queue is that of
    // sending, not of the requests.
    EXPECT_EQ(types, (std::vector<X_INT4>{-30, -18}));
    // Dropped after two more messages.
    server->Drop(pub, 2);
    Publish(pub, "/t", "1");
    EXPECT_FALSE(Peer(pub).closed);
    Publish(pub, "/t", "2");
    EXPECT_TRUE(Peer(pub).closed);
    // Injected as given, to a client.
    Msg inject = Make(-30, "/anything");
    XmsgAppendStr(inject.get(), "injected");
    XmsgSetSender(inject.get(), "/someone");
    // The receiver has no subscription that matches "/anything", so the message does not go
    // through the usual routing.
    EXPECT_TRUE(server->Inject(fast, inject.get()));
    // Called only to empty the queue.
    Texts(fast);
    // A slow consumer past the limit is closed.
    server->settings().slow_consumer_limit = 1000;
    // One above the limit of 1000. The other subscriber's peer still reports 0, so the same
    // publish leaves it open.
    Peer(fast).unsent = 1001;
    // A new sender is needed because the earlier one was dropped above.
    X_INT4 pub2 = Connect("pub2");
    Publish(pub2, "/t", "too much");
    EXPECT_TRUE(Peer(fast).closed);
    EXPECT_FALSE(Peer(slow).closed);
}

// A delayed handshake reply holds the handshake back with it: nothing is routed to the
// client before its reply is written.
TEST_F(CoreTest, NothingIsRoutedBeforeADelayedHandshakeReply) {
    X_INT4 pub = Connect("pub");
    server->DelayReplies(-75, 1.0);
    // Attached and handshaken by hand, since Connect expects its reply at once. The publisher
    // connects before the delay is set for the same reason.
    X_INT4 late = Attach("late");
    Msg call = Make(-75);
    XmsgAppendStr(call.get(), "p");
    XmsgAppendStr(call.get(), "i");
    XmsgAppendInt2(call.get(), 0);
    X_CONST_STR names[] = {"/t"};
    X_INT4 lb[] = {1};
    XmsgAppendStrArray(call.get(), names, 1);
    XmsgAppendInt4Array(call.get(), lb, 1);
    server->Receive(late, call.get());
    Publish(pub, "/t", "too early");
    // Before the reply, neither the subscriptions in the request nor the client's unique name are
    // reachable.
    Publish(pub, "late", "too early");
    EXPECT_TRUE(Peer(late).packets.empty());
    scheduler.RunAll();
    Publish(pub, "/t", "in time");
    Msg reply(Peer(late).Next());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(TypeOf(reply.get()), -74);
    // The early messages were not kept for later: once the reply has gone out, only what is
    // published afterwards arrives.
    EXPECT_EQ(Texts(late), std::vector<std::string>{"in time"});
}

TEST_F(CoreTest, DiscoveryReplies) {
    server->settings().port = 6123;
    server->settings().version = 74;
    auto replies = [&](const std::string &request) {
        return server->DiscoveryReplies(request.data(), request.size());
    };
    using namespace std::string_literals;
    // The s suffix keeps the final NUL inside the string, where a plain literal would be cut
    // short. The NUL is part of both the request and the reply.
    EXPECT_EQ(replies("46 nodeA\0"s),
              std::vector<std::string>{"74 reridira tcp:127.0.0.1:6123\0"s});
    // In turn: a number below the accepted 46, no closing NUL, no node part, a letter before the
    // number, and an empty node name. Each is met with silence.
    for (std::string bad : {"45 nodeA\0"s, "46 nodeA"s, "46\0"s, "x46 n\0"s, "46 \0"s})
        EXPECT_TRUE(replies(bad).empty()) << bad;
    // Scripted replies take the place of the built one, and a single request gets them all, here
    // two.
    server->ScriptDiscovery({"1 2", std::string(512, 'x')});
    EXPECT_EQ(replies("47 n\0"s).size(), 2u);
    // Refused requests count as well: one good, five bad and one scripted make 7.
    EXPECT_EQ(server->counts().udp_requests, 7);
}

} // namespace
} // namespace plex::server::test
