// Cache requests against the stand-in server's cache service: what is sent where, with
// which type and load-balancing mode, and how a response is fed through processing.
#include <gtest/gtest.h>

#include <plexcore/conn/conncb.h>
#include <plexcore/ipc/cache.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/reridira.h"
#include "tests/support/wait.h"

namespace {

using plex::test::Reridira;

constexpr const char *kUsid = "/cache/client";

// The type stays registered for the process while Opened is constructed many times, so it is
// looked up first and created only once. Neither its name nor its number starts with -100, which
// keeps quotes and markers out of what Received returns.
XmsgMt QuoteType() {
    XmsgMt mt = XmsgMtLookup("cache_test_quote");
    return mt != nullptr ? mt : XmsgMtCreate("cache_test_quote", 7101, "str");
}

// Takes the names by value because the list nodes need writable text and the default may have to
// be added. The ASSERT leaves only this function on failure, not the calling test.
void SetGroups(std::vector<std::string> names) {
    if (names.empty())
        names.push_back("/cache_group"); // the default
    // Sized once up front, so the addresses stored in next stay valid. For /g1 and /g2, the first
    // node points to the second and the second ends the list with null.
    std::vector<XutStrListNode> nodes(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        nodes[i].text = names[i].data();
        nodes[i].next = i + 1 < names.size() ? &nodes[i + 1] : nullptr;
    }
    ASSERT_TRUE(XutOptionSetStrList(XutOptionLookup("cache_group_names"), nodes.data()));
}

// What the object's connection processed of the quote type, in order.
void Collect(X_PTR /*conn*/, X_PTR call_data, X_PTR argument) {
    auto *data = static_cast<XconnProcessCbData *>(call_data);
    X_STR text = nullptr;
    // Moves to the first field, so the read below does not depend on where an earlier reader
    // stopped.
    XmsgSetCurrent(data->msg, 0);
    // A message without a string at that position adds nothing to the list.
    if (XmsgNextStr(data->msg, &text))
        static_cast<std::vector<std::string> *>(argument)->push_back(text);
}

// Every test must check srv for null first, since a constructor cannot stop the test itself. The
// callback holds the address of processed, so an object must stay where it was built.
struct Opened {
    Reridira server{{}, false};
    XipcSrvConn srv = nullptr;
    std::vector<std::string> processed;
    int markers = 0;
    Opened() {
        if (!server.started())
            return;
        srv = XipcSrvConnCreate(kUsid, nullptr, server.link_name().c_str(), nullptr);
        // A connection that was created but could not be opened is destroyed here, and srv is
        // cleared so the destructor does not destroy it a second time.
        if (srv != nullptr && !XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) {
            XipcSrvConnDestroy(srv);
            srv = nullptr;
            return;
        }
        XconnProcessCbCreate(XipcSrvConnGetConn(srv), QuoteType(), Collect, &processed);
        // Options are process-wide: each test starts from the defaults it relies on.
        SetGroups({});
        XutOptionSetEnum(XutOptionLookup("cache_lb_mode"), "X_IPC_LB_ROUND_ROBIN");
        XutOptionSetBool(XutOptionLookup("server_msg_send"), TRUE);
    }
    // The connection goes first; the processed list its callback writes to and the server are
    // members, destroyed only after this body has run.
    ~Opened() {
        if (srv != nullptr)
            XipcSrvConnDestroy(srv);
    }
    void Publish(const std::string &subject, const std::string &text) {
        ASSERT_TRUE(XipcSrvConnMsgWrite(srv, subject.c_str(), QuoteType(), 0, X_MSG_FT_STR,
                                        text.c_str(), 0));
    }
    // The lines of what the server received from the object, once all it sent so far has
    // arrived (a marker sent behind it is there).
    std::vector<std::string> Received() {
        // Numbered per object (marker1, marker2), so a repeated call cannot be satisfied by the
        // marker of an earlier one.
        std::string marker = "marker" + std::to_string(++markers);
        Publish("/cache_test/marks", marker);
        XipcSrvConnFlush(srv);
        std::vector<std::string> lines;
        // Each poll starts from an empty list and asks for the whole record again. Only the last
        // line is examined: the marker was sent last on the same connection, so once it is there,
        // everything before it is too.
        bool arrived = plex::test::WaitFor([&] {
            lines.clear();
            server.Command(std::string("received ") + kUsid, &lines);
            return !lines.empty() && lines.back().find("str:" + marker) != std::string::npos;
        });
        // If the wait runs out the test is marked failed, but the lines seen so far are still
        // returned for comparison.
        EXPECT_TRUE(arrived);
        std::vector<std::string> cache_lines;
        for (const std::string &line : lines)
            if (Reridira::Item(line, "type").rfind("-100", 0) == 0)
                cache_lines.push_back(line);
        return cache_lines;
    }
};

// Type, destination, load-balancing mode and fields of a received line.
std::string Summary(const std::string &line) {
    // The fields start two characters after the bar. A request for five messages becomes "-10051
    // /cache_group lb=1 str:/q/a int4:5 real8:2.5"; without a bar the fields part is empty.
    size_t bar = line.find("| ");
    return Reridira::Item(line, "type") + " " + Reridira::Item(line, "dest") +
           " lb=" + Reridira::Item(line, "lb") + " " +
           (bar == std::string::npos ? "" : line.substr(bar + 2));
}

// A destination overrides the groups. Without one, a single group gets the plain types (-10051, or
// -10067 for the last value), while several groups get one copy each under -10068 or -10069.
TEST(CacheRequest, TypesDestinationsAndModes) {
    struct Row {
        const char *name;
        std::vector<std::string> groups; // empty: the default
        const char *lb_mode;
        const char *dest;
        X_INT4 last_value;
        std::vector<std::string> sent;
    };
    // Round robin shows up as lb=1 and sorted as lb=3, and the mode's name is accepted in either
    // case. Last-value rows expect only the subject, although the call below passes 5 and 2.5 in
    // every row.
    const Row rows[] = {
        {"default group",
         {},
         nullptr,
         nullptr,
         0,
         {"-10051 /cache_group lb=1 str:/q/a int4:5 real8:2.5"}},
        {"default group lv", {}, nullptr, nullptr, 1, {"-10067 /cache_group lb=1 str:/q/a"}},
        {"two groups",
         {"/g1", "/g2"},
         nullptr,
         nullptr,
         0,
         {"-10068 /g1 lb=1 str:/q/a int4:5 real8:2.5",
          "-10068 /g2 lb=1 str:/q/a int4:5 real8:2.5"}},
        {"two groups lv",
         {"/g1", "/g2"},
         nullptr,
         nullptr,
         1,
         {"-10069 /g1 lb=1 str:/q/a", "-10069 /g2 lb=1 str:/q/a"}},
        {"destination",
         {"/g1", "/g2"},
         nullptr,
         "/one/cache",
         1,
         {"-10067 /one/cache lb=1 str:/q/a"}},
        {"sorted",
         {},
         "X_IPC_LB_SORTED",
         "/one/cache",
         0,
         {"-10051 /one/cache lb=3 str:/q/a int4:5 real8:2.5"}},
        {"sorted any case",
         {},
         "x_ipc_lb_sorted",
         nullptr,
         1,
         {"-10067 /cache_group lb=3 str:/q/a"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new server per row starts with an empty record, so the lines compared below belong to
        // this row alone.
        Opened o;
        ASSERT_NE(o.srv, nullptr);
        // Must come after the constructor, which sets the default group again.
        SetGroups(row.groups);
        XutOption lb = XutOptionLookup("cache_lb_mode");
        ASSERT_TRUE(
            XutOptionSetEnum(lb, row.lb_mode != nullptr ? row.lb_mode : "X_IPC_LB_ROUND_ROBIN"));
        ASSERT_TRUE(XipcSrvConnCacheSendRequest(o.srv, "/q/a", row.dest, row.last_value, 5, 2.5));
        std::vector<std::string> sent;
        for (const std::string &line : o.Received())
            sent.push_back(Summary(line));
        EXPECT_EQ(sent, row.sent);
    }
}

// Weighted load balancing is for guaranteed messages only: a best-effort request stamped
// with it is refused by the send.
TEST(CacheRequest, WeightedBestEffortIsRefused) {
    Opened o;
    ASSERT_NE(o.srv, nullptr);
    ASSERT_TRUE(XutOptionSetEnum(XutOptionLookup("cache_lb_mode"), "X_IPC_LB_WEIGHTED"));
    EXPECT_FALSE(XipcSrvConnCacheSendRequest(o.srv, "/q/a", nullptr, 1, 1, 0.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_MISMATCH);
    // The marker still has to arrive, so an empty result means that no cache request went out, not
    // that the wait was too short.
    EXPECT_TRUE(o.Received().empty());
}

// With sending turned off a request to a destination stays home (and the call succeeds);
// the copies for the groups go anyway.
TEST(CacheRequest, SendingTurnedOff) {
    Opened o;
    ASSERT_NE(o.srv, nullptr);
    ASSERT_TRUE(XutOptionSetBool(XutOptionLookup("server_msg_send"), FALSE));
    EXPECT_TRUE(XipcSrvConnCacheSendRequest(o.srv, "/q/a", "/one/cache", 1, 1, 0.0));
    EXPECT_TRUE(XipcSrvConnCacheSendRequest(o.srv, "/q/a", nullptr, 1, 1, 0.0)) << XutErrNumGet();
    EXPECT_TRUE(XipcSrvConnCacheRequestStart(o.srv, "/q/a", 1, 0.0, "/one/cache"));
    // Turned on again before Received publishes its marker, so that the wait does not depend on
    // this option.
    ASSERT_TRUE(XutOptionSetBool(XutOptionLookup("server_msg_send"), TRUE));
    std::vector<std::string> sent;
    for (const std::string &line : o.Received())
        sent.push_back(Summary(line));
    // Only the second of the three calls shows up: it named no destination, and its last-value
    // flag gives type -10067.
    EXPECT_EQ(sent, std::vector<std::string>{"-10067 /cache_group lb=1 str:/q/a"});
}

// The cached messages come back through the connection's processing, in order; a second
// response already queued is dropped, and an empty one succeeds with nothing processed.
TEST(CacheRequest, ResponsesAreProcessed) {
    Opened o;
    ASSERT_NE(o.srv, nullptr);
    // The cache is told to keep 3 messages for the subject, so of the five published next only m3,
    // m4 and m5 remain.
    ASSERT_TRUE(XipcSrvConnCacheRequestStart(o.srv, "/q/a", 3, 0.0, "/cache"));
    for (int i = 1; i <= 5; ++i)
        o.Publish("/q/a", "m" + std::to_string(i));
    o.Received(); // all of them reached the cache
    // Asking for 2 of the 3 kept messages gives the newest two, oldest first.
    ASSERT_TRUE(XipcSrvConnCacheRequestMsgs(o.srv, "/q/a", 2, 0.0, "/cache")) << XutErrNumGet();
    EXPECT_EQ(o.processed, (std::vector<std::string>{"m4", "m5"}));
    o.processed.clear();
    // Asking for more than is kept gives all three. The null destination sends the request to the
    // default group.
    ASSERT_TRUE(XipcSrvConnCacheRequestMsgs(o.srv, "/q/a", 10, 0.0, nullptr));
    EXPECT_EQ(o.processed, (std::vector<std::string>{"m3", "m4", "m5"}));
    o.processed.clear();
    // Two last-value responses on their way: only the first is processed.
    ASSERT_TRUE(XipcSrvConnCacheSendRequest(o.srv, "/q/a", "/cache", 1, 1, 0.0));
    // One m5 and, below, an empty queue show that the second response was neither processed nor
    // left behind.
    ASSERT_TRUE(XipcSrvConnCacheRequestLastValue(o.srv, "/q/a", "/cache", nullptr));
    EXPECT_EQ(o.processed, (std::vector<std::string>{"m5"}));
    o.processed.clear();
    // Starts at -1 so that the 0 expected below can only have been written by the call.
    X_INT4 queued = -1;
    ASSERT_TRUE(XipcSrvConnGetNumQueued(o.srv, &queued));
    EXPECT_EQ(queued, 0);
    ASSERT_TRUE(XipcSrvConnCacheRequestStop(o.srv, "/q/a", "/cache"));
    // After the stop the cache has nothing for the subject, so the response is empty and the call
    // still succeeds.
    ASSERT_TRUE(XipcSrvConnCacheRequestLastValue(o.srv, "/q/a", "/cache", nullptr));
    EXPECT_TRUE(o.processed.empty());
}

TEST(CacheRequest, NoResponseFailsWithTheWait) {
    Opened o;
    ASSERT_NE(o.srv, nullptr);
    // Makes the server leave last-value requests unanswered. The rfind from position 0 is a prefix
    // test: it gives 0 only when the reply starts with "ok".
    ASSERT_EQ(o.server.Command("noreply -10067").rfind("ok", 0), 0u);
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("cache_request_timeout"), 0.2));
    // Cleared first, so that a nonzero number afterwards must come from the failed request.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XipcSrvConnCacheRequestLastValue(o.srv, "/q/a", "/cache", nullptr));
    EXPECT_NE(XutErrNumGet(), X_ERR_NONE);
}

TEST(CacheRequest, GmdFlush) {
    Opened o;
    ASSERT_NE(o.srv, nullptr);
    // The wildcard may stand for the subject or for the sender, but not for both at once, and it
    // is recognised in either case.
    EXPECT_FALSE(XipcSrvConnCacheGMDFlush(o.srv, "__ALL_ENTRY", "__all_entry", "/cache"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_TRUE(XipcSrvConnCacheGMDFlush(o.srv, "__ALL_ENTRY", "/sender", "/cache"));
    EXPECT_TRUE(XipcSrvConnCacheGMDFlush(o.srv, "/q/a", "__ALL_ENTRY", "/cache"));
    std::vector<std::string> sent;
    for (const std::string &line : o.Received())
        sent.push_back(Summary(line));
    // The refused call left no line. The flushes carry lb=0 even though the option is set to round
    // robin, so that option does not apply to them.
    EXPECT_EQ(sent, (std::vector<std::string>{"-10057 /cache lb=0 str:__ALL_ENTRY str:/sender",
                                              "-10057 /cache lb=0 str:/q/a str:__ALL_ENTRY"}));
}

TEST(CacheRequest, NullArguments) {
    Opened o;
    ASSERT_NE(o.srv, nullptr);
    // Each entry lacks one required argument: the connection, the subject or the destination.
    // Start and flush need a destination, whereas a null one is valid for the requests, so those
    // entries fail on the subject or the connection.
    const std::function<X_BOOL()> calls[] = {
        [] { return XipcSrvConnCacheSendRequest(nullptr, "/q", nullptr, 0, 1, 0.0); },
        [&] { return XipcSrvConnCacheSendRequest(o.srv, nullptr, nullptr, 0, 1, 0.0); },
        [&] { return XipcSrvConnCacheRequestLastValue(o.srv, nullptr, nullptr, nullptr); },
        [&] { return XipcSrvConnCacheRequestMsgs(o.srv, nullptr, 1, 0.0, nullptr); },
        [&] { return XipcSrvConnCacheRequestStart(o.srv, "/q", 1, 0.0, nullptr); },
        [&] { return XipcSrvConnCacheRequestStop(o.srv, nullptr, "/cache"); },
        [&] { return XipcSrvConnCacheGMDFlush(o.srv, "/q", "/s", nullptr); },
    };
    for (const auto &call : calls) {
        // Reset for each call, so that the number left by the previous entry cannot pass for this
        // one.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(call());
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    }
    // The arguments are checked before anything is sent, so none of the calls leaves a trace at
    // the server.
    EXPECT_TRUE(o.Received().empty());
}

} // namespace
