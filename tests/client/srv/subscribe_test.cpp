// Subscribing one subject at a time: the form each server gets, the table on a warm object
// sent by the handshake, the refusals, and the queries over the table.
#include <gtest/gtest.h>

#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <string>
#include <vector>

#include "tests/client/srv/send_read_fixture.h"
#include "tests/support/reridira.h"

namespace {

using plex::test::Reridira;

// The types of the messages a client sent the server, in order.
std::vector<std::string> TypesFrom(Reridira &server, const std::string &usid) {
    std::vector<std::string> lines, types;
    server.Command("received " + usid, &lines);
    for (const std::string &line : lines)
        types.push_back(Reridira::Item(line, "type"));
    return types;
}

std::string SubsOf(Reridira &server, const std::string &usid) {
    return Reridira::Item(server.Command("client " + usid), "subs");
}

bool Has(const std::vector<std::string> &all, const std::string &one) {
    for (const std::string &s : all)
        if (s == one)
            return true;
    return false;
}

// The server's version and the client's credentials choose the form; a batch request
// is waited for only when "server_async_subscribe" is FALSE.
TEST(SrvConnSubscribe, FormFollowsVersionAndCredentials) {
    struct Row {
        int version;
        bool credentials;
        bool async;
        const char *type;
    };
    const Row rows[] = {{66, false, true, "-70"},   {67, false, true, "-76"},
                        {78, false, true, "-76"},   {76, true, true, "-76"},
                        {77, true, true, "-11601"}, {78, true, false, "-11601"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.version) + (row.credentials ? " credentials" : "") +
                     (row.async ? "" : " waiting"));
        Reridira server({"--protocol", std::to_string(row.version)}, false);
        ASSERT_TRUE(server.started());
        plex::test::SetBoolOption("server_async_subscribe", row.async);
        XipcSrvConn srv =
            XipcSrvConnCreate("/forms/me", nullptr, server.link_name().c_str(), nullptr);
        ASSERT_NE(srv, nullptr);
        if (row.credentials) {
            ASSERT_TRUE(XipcSrvConnSetUsernamePassword(srv, "user", "secret"));
        }
        ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrNumGet();
        ASSERT_TRUE(XipcSrvConnSubjectSetSubscribe(srv, "/forms/news", 1)) << XutErrNumGet();
        XipcSrvConnFlush(srv);
        EXPECT_TRUE(server.Wait("subscribed /forms/me /forms/news"));
        EXPECT_TRUE(Has(TypesFrom(server, "/forms/me"), row.type));
        // The older form carries no flag: the server takes load balancing on.
        if (row.version >= 67) {
            ASSERT_TRUE(XipcSrvConnSubjectSetSubscribeLb(srv, "/forms/all", 1, 0));
            XipcSrvConnFlush(srv);
            EXPECT_TRUE(server.Wait("subscribed /forms/me /forms/all"));
            EXPECT_NE(SubsOf(server, "/forms/me").find("/forms/all:0"), std::string::npos);
        }
        ASSERT_TRUE(XipcSrvConnSubjectSetSubscribe(srv, "/forms/news", 0));
        ASSERT_TRUE(XipcSrvConnSubjectSetSubscribe(srv, "/forms/last", 1));
        XipcSrvConnFlush(srv);
        EXPECT_TRUE(server.Wait("subscribed /forms/me /forms/last"));
        EXPECT_EQ(SubsOf(server, "/forms/me").find("/forms/news"), std::string::npos);
        XipcSrvConnDestroy(srv);
    }
}

// A waited subscribe the server refuses fails with the server's result and leaves the
// table without the subject.
TEST(SrvConnSubscribe, WaitedSubscribeTakesTheServersResult) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    ASSERT_EQ(server.Command("batch /refused/news 4018").rfind("ok", 0), 0u);
    plex::test::SetBoolOption("server_async_subscribe", false);
    XipcSrvConn srv =
        XipcSrvConnCreate("/refused/me", nullptr, server.link_name().c_str(), nullptr);
    ASSERT_NE(srv, nullptr);
    ASSERT_TRUE(XipcSrvConnSetUsernamePassword(srv, "user", "secret"));
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL));
    EXPECT_FALSE(XipcSrvConnSubjectSetSubscribe(srv, "/refused/news", 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SUBJECT_ALREADY_SUBSCRIBED);
    X_INT4 subscribed = -1;
    ASSERT_TRUE(XipcSrvConnSubjectGetSubscribe(srv, "/refused/news", &subscribed));
    EXPECT_EQ(subscribed, 0);
    XipcSrvConnDestroy(srv);
}

// A warm object changes only its table; the handshake of the next full open sends it,
// relative names made absolute by the prefix.
TEST(SrvConnSubscribe, WarmTableReachesTheServerOnOpening) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    XipcSrvConn srv = XipcSrvConnCreate("/warm/me", nullptr, server.link_name().c_str(), "/warm");
    ASSERT_NE(srv, nullptr);
    plex::test::SetBoolOption("server_auto_connect", false);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribe(srv, "news", 1));
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribeLb(srv, "/warm/quotes", 1, 0));
    EXPECT_EQ(Reridira::Item(server.Command("counts"), "accepts"), "0");
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrNumGet();
    EXPECT_TRUE(server.Wait("subscribed /warm/me /warm/news"));
    std::string subs = SubsOf(server, "/warm/me");
    EXPECT_NE(subs.find("/warm/quotes:0"), std::string::npos) << subs;
    EXPECT_NE(subs.find("/warm/news:1"), std::string::npos) << subs;
    XipcSrvConnDestroy(srv);
}

// Every refusal leaves the table as it was and sends nothing.
TEST(SrvConnSubscribe, RefusalsLeaveTheTable) {
    plex::test::SetBoolOption("server_auto_connect", false);
    XipcSrvConn none = XipcSrvConnCreate("/r/none", nullptr, plex::test::kNoServer, nullptr);
    XipcSrvConn srv = XipcSrvConnCreate("/r/me", nullptr, plex::test::kNoServer, nullptr);
    ASSERT_NE(none, nullptr);
    ASSERT_NE(srv, nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribe(srv, "/r/held", 1));
    X_INT4 before = XipcSrvConnSubjectNumSubscribe(srv);
    struct Row {
        XipcSrvConn srv;
        const char *subject;
        X_INT4 flag, lb_flag, err;
    };
    const Row rows[] = {
        {nullptr, "/r/a", 1, 1, X_ERR_NULL_POINTER},
        {srv, nullptr, 1, 1, X_ERR_NULL_POINTER},
        {srv, "", 1, 1, X_ERR_VALUE_INVALID},
        {srv, "/r/_server", 1, 1, X_ERR_VALUE_INVALID},
        {srv, "/r/_SERVER", 0, 1, X_ERR_VALUE_INVALID},
        {srv, "_server", 1, 1, X_ERR_VALUE_INVALID},
        {srv, "/r/a", 2, 1, X_ERR_VALUE_INVALID},
        {srv, "/r/a", 1, 2, X_ERR_VALUE_INVALID},
        {srv, "/r/held", 1, 1, X_ERR_VALUE_SAME},
        {srv, "/r/never", 0, 1, X_ERR_VALUE_SAME},
        {srv, "/R/ME", 0, 1, X_ERR_VALUE_INVALID},
        {none, "/r/a", 1, 1, X_ERR_SERVER_NOT_CONNECTED},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.subject != nullptr ? row.subject : "NULL") + " " +
                     std::to_string(row.flag) + " " + std::to_string(row.lb_flag));
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XipcSrvConnSubjectSetSubscribeLb(row.srv, row.subject, row.flag, row.lb_flag));
        EXPECT_EQ(XutErrNumGet(), row.err);
        EXPECT_EQ(XipcSrvConnSubjectNumSubscribe(srv), before);
    }
    X_INT4 subscribed = 0;
    EXPECT_FALSE(XipcSrvConnSubjectGetSubscribe(none, "/r/a", &subscribed));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    EXPECT_FALSE(XipcSrvConnSubjectGetSubscribe(srv, "/r/a", nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XipcSrvConnSubjectNumSubscribe(nullptr), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XipcSrvConnDestroy(srv);
    XipcSrvConnDestroy(none);
}

X_INT4 CollectNames(X_PTR key, X_PTR value, X_PTR arg) {
    auto *entry = static_cast<XipcSrvConnSubscription *>(value);
    EXPECT_STREQ(static_cast<char *>(key), entry->name);
    static_cast<std::vector<std::string> *>(arg)->push_back(entry->name);
    return 0;
}

X_INT4 StopAtSecond(X_PTR, X_PTR, X_PTR arg) {
    return ++*static_cast<int *>(arg) == 2 ? 42 : 0;
}

// The queries see the absolute names with their flags, the unique subject among them once
// the object has been full; sorting ignores case.
TEST(SrvConnSubscribe, QueriesAnswerFromTheTable) {
    plex::test::SetBoolOption("server_auto_connect", false);
    XipcSrvConn srv = XipcSrvConnCreate("/q/me", nullptr, plex::test::kNoServer, "/q");
    ASSERT_NE(srv, nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribeLb(srv, "b", 1, 0));
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribe(srv, "/q/A", 1));
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribe(srv, "/q/c/*", 1));

    X_INT4 subscribed = -1, lb = -1;
    ASSERT_TRUE(XipcSrvConnSubjectGetSubscribeLb(srv, "/q/b", &subscribed, &lb));
    EXPECT_EQ(subscribed, 1);
    EXPECT_EQ(lb, 0);
    ASSERT_TRUE(XipcSrvConnSubjectGetSubscribeLb(srv, "A", &subscribed, &lb));
    EXPECT_EQ(subscribed, 1);
    EXPECT_EQ(lb, 1);
    // A pattern is an entry of its own, not a match of the subjects it covers.
    ASSERT_TRUE(XipcSrvConnSubjectGetSubscribeLb(srv, "/q/c/d", &subscribed, &lb));
    EXPECT_EQ(subscribed, 0);
    EXPECT_EQ(lb, 0);

    // The unique subject came in with the warm open.
    EXPECT_EQ(XipcSrvConnSubjectNumSubscribe(srv), 4);
    X_INT4 count = 0;
    XipcSrvConnSubscription **sorted = XipcSrvConnSubjectSortSubscribe(srv, &count);
    ASSERT_NE(sorted, nullptr);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(sorted[0]->name, "/q/A");
    EXPECT_STREQ(sorted[1]->name, "/q/b");
    EXPECT_EQ(sorted[1]->lb_flag, 0);
    EXPECT_STREQ(sorted[2]->name, "/q/c/*");
    EXPECT_STREQ(sorted[3]->name, "/q/me");
    XutFree(sorted);

    std::vector<std::string> names;
    EXPECT_EQ(XipcSrvConnSubjectTraverseSubscribe(srv, CollectNames, &names), 0);
    EXPECT_EQ(names.size(), 4u);
    int seen = 0;
    EXPECT_EQ(XipcSrvConnSubjectTraverseSubscribe(srv, StopAtSecond, &seen), 42);
    EXPECT_EQ(XipcSrvConnSubjectTraverseSubscribe(srv, nullptr, nullptr), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);

    // Closing completely empties the table: what is left is the unique subject again.
    ASSERT_TRUE(XipcSrvConnCloseNone(srv, 0));
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    EXPECT_EQ(XipcSrvConnSubjectNumSubscribe(srv), 1);
    XipcSrvConnDestroy(srv);
}

} // namespace
