// Extended subscriptions against the stand-in server: a plain kind, a cache load of all or
// only the latest values, durable subscriptions through the persistent session, and the
// requests that are refused.
#include <gtest/gtest.h>

#include <plexcore/conn/conncb.h>
#include <plexcore/ipc/cache.h>
#include <plexcore/ipc/pss.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/str.h>

#include <string>
#include <vector>

#include "tests/support/reridira.h"
#include "tests/support/wait.h"

namespace {

using plex::test::Reridira;

XmsgMt QuoteType() {
    XmsgMt mt = XmsgMtLookup("ex_quote");
    return mt != nullptr ? mt : XmsgMtCreate("ex_quote", 7301, "str");
}

void Collect(X_PTR /*conn*/, X_PTR call_data, X_PTR argument) {
    auto *data = static_cast<XconnProcessCbData *>(call_data);
    X_STR text = nullptr;
    XmsgSetCurrent(data->msg, 0);
    if (XmsgNextStr(data->msg, &text))
        static_cast<std::vector<std::string> *>(argument)->push_back(text);
}

XipcSrvConn OpenOn(Reridira &server, const char *usid) {
    XipcSrvConn srv = XipcSrvConnCreate(usid, nullptr, server.link_name().c_str(), nullptr);
    EXPECT_NE(srv, nullptr);
    EXPECT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrNumGet();
    return srv;
}

X_INT4 Subscribed(XipcSrvConn srv, const char *subject) {
    X_INT4 subscribed = -1;
    EXPECT_TRUE(XipcSrvConnSubjectGetSubscribe(srv, subject, &subscribed));
    return subscribed;
}

struct Cached {
    Reridira server{{}, false};
    XipcSrvConn pub = nullptr, sub = nullptr;
    std::vector<std::string> processed;
    Cached() {
        XutOptionSetNum(XutOptionLookup("cache_request_timeout"), 10.0);
        pub = OpenOn(server, "/ex/pub");
        sub = OpenOn(server, "/ex/sub");
        if (sub != nullptr)
            XconnProcessCbCreate(XipcSrvConnGetConn(sub), QuoteType(), Collect, &processed);
    }
    ~Cached() {
        XipcSrvConnDestroy(sub);
        XipcSrvConnDestroy(pub);
    }
    // The cache keeps the last messages of subject; the texts are published to it.
    void Publish(const char *subject, const std::vector<std::string> &texts) {
        ASSERT_TRUE(XipcSrvConnCacheRequestStart(pub, subject, 10, 0.0, "/cache"));
        for (const std::string &text : texts)
            ASSERT_TRUE(
                XipcSrvConnMsgWrite(pub, subject, QuoteType(), 0, X_MSG_FT_STR, text.c_str(), 0));
        ASSERT_TRUE(XipcSrvConnFlush(pub));
        ASSERT_TRUE(server.Wait("received /ex/pub " + std::to_string(texts.size() + 1)));
    }
};

// The initial load processes every cached value in order right after subscribing; the
// latest-value load only the last one.
TEST(SrvConnSubscribeEx, CacheLoads) {
    Cached c;
    ASSERT_NE(c.sub, nullptr);
    c.Publish("/ex/all", {"a1", "a2", "a3"});
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribeEx(c.sub, "/ex/all", 1, 1, 1, nullptr))
        << XutErrNumGet();
    EXPECT_EQ(c.processed, (std::vector<std::string>{"a1", "a2", "a3"}));
    EXPECT_EQ(Subscribed(c.sub, "/ex/all"), 1);

    c.processed.clear();
    c.Publish("/ex/last", {"l1", "l2"});
    // Both flags: the latest value wins.
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribeEx(c.sub, "/ex/last", 1, 1, 3, nullptr))
        << XutErrNumGet();
    EXPECT_EQ(c.processed, (std::vector<std::string>{"l2"}));
    EXPECT_EQ(Subscribed(c.sub, "/ex/last"), 1);
    // Unsubscribing a cache-loaded subject is a plain unsubscribe.
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribeEx(c.sub, "/ex/last", 0, 1, 0, nullptr));
    EXPECT_EQ(Subscribed(c.sub, "/ex/last"), 0);
}

// What is refused: nothing subscribes, and the kinds and flags not known carry no error
// number.
TEST(SrvConnSubscribeEx, Refusals) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    XipcSrvConn srv = OpenOn(server, "/exr/me");
    ASSERT_NE(srv, nullptr);
    struct Row {
        XipcSrvConn srv;
        const char *subject;
        X_INT4 flag, kind, option_flags;
        X_INT4 err;
    };
    const Row rows[] = {
        {nullptr, "/exr/a", 1, 0, 0, X_ERR_NULL_POINTER},
        {srv, nullptr, 1, 0, 0, X_ERR_NULL_POINTER},
        {srv, "/exr/a", 1, 1, 0, X_ERR_NONE},
        {srv, "/exr/a", 1, 1, 4, X_ERR_NONE},
        {srv, "/exr/a", 1, 9, 0, X_ERR_NONE},
        {srv, "/exr/a", 0, 0, 0, X_ERR_VALUE_SAME},
        {srv, "/exr/a", 5, 0, 0, X_ERR_VALUE_INVALID},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.flag) + " " + std::to_string(row.kind) + " " +
                     std::to_string(row.option_flags));
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XipcSrvConnSubjectSetSubscribeEx(row.srv, row.subject, row.flag, row.kind,
                                                      row.option_flags, nullptr));
        EXPECT_EQ(XutErrNumGet(), row.err);
        EXPECT_EQ(Subscribed(srv, "/exr/a"), 0);
    }
    // The plain kind is the plain call.
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribeEx(srv, "/exr/a", 1, 0, 0, nullptr));
    EXPECT_EQ(Subscribed(srv, "/exr/a"), 1);
    XipcSrvConnDestroy(srv);
}

// Durable subscriptions go to the persistent session, not the table; the session lives
// while any of them does.
TEST(SrvConnSubscribeEx, DurableSubscriptionsKeepTheSession) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    // The session's own connection reaches the server through the options.
    std::string link = server.link_name();
    XutStrListNode node{nullptr, link.data()};
    ASSERT_TRUE(XutOptionSetStrList(XutOptionLookup("server_names"), &node));
    XipcSrvConn srv = OpenOn(server, "/exd/me");
    ASSERT_NE(srv, nullptr);
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribeEx(srv, "/exd/a", 1, 2, 0, nullptr))
        << XutErrNumGet();
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribeEx(srv, "/exd/b", 1, 2, 0, nullptr))
        << XutErrNumGet();
    EXPECT_EQ(Subscribed(srv, "/exd/a"), 0);
    // The session has a connection of its own.
    EXPECT_EQ(Reridira::Item(server.Command("counts"), "live"), "2");
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribeEx(srv, "/exd/a", 0, 2, 0, nullptr))
        << XutErrNumGet();
    EXPECT_EQ(Reridira::Item(server.Command("counts"), "live"), "2");
    // The second durable unsubscribe ends the session, after which there is none to end.
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribeEx(srv, "/exd/b", 0, 2, 0, nullptr))
        << XutErrNumGet();
    EXPECT_TRUE(server.Wait("live 1")) << server.Command("counts");
    EXPECT_FALSE(XpssClientSessionEnd());
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XipcSrvConnDestroy(srv);
}

} // namespace
