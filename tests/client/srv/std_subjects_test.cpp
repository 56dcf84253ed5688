// The standard subjects of a server connection object: their order and forms, the end of
// a traversal, and the object without a server.
#include <gtest/gtest.h>

#include <plexcore/ipc/srvconn.h>
#include <plexcore/ipc/srvgmd.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/option.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/reridira.h"
#include "tests/support/wait.h"

namespace {

using plex::test::Reridira;

// The process type comes with XutInit, which also opens the debug file: keep it on
// standard error.
void InitAs(const char *process_type) {
    setenv("ZBDEBUGFILENAME", "stderr", 1);
    XutInit(process_type);
}

// Handed to the traversal as its argument, so that Collect can record and stop without globals.
struct Visit {
    std::vector<std::string> seen;
    // Left empty, it equals no subject and the traversal runs to its end.
    std::string stop_at; // the subject whose call returns 5
};

// Returning 0 goes on to the next subject. Another value ends the traversal and becomes its
// result, which is how the "stop at all" row gets 5.
X_INT4 Collect(X_CONST_STR subject, X_CONST_STR same, X_PTR argument) {
    auto *visit = static_cast<Visit *>(argument);
    EXPECT_STREQ(subject, same);
    visit->seen.emplace_back(subject);
    return visit->stop_at == subject ? 5 : 0;
}

// A server and an object opened to full on it. A constructor cannot use ASSERT macros, so a failed
// step leaves srv null and each test checks that first. The server member is declared first and
// therefore destroyed last: it is still there when the destructor body destroys the object.
struct Opened {
    Reridira server{{}, false};
    XipcSrvConn srv = nullptr;
    explicit Opened(const char *prefix) {
        if (!server.started())
            return;
        srv = XipcSrvConnCreate("/std/me", nullptr, server.link_name().c_str(), prefix);
        if (srv != nullptr && !XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) {
            XipcSrvConnDestroy(srv);
            // Keeps the destructor from destroying the object a second time and tells the test
            // that the open failed.
            srv = nullptr;
        }
    }
    ~Opened() {
        if (srv != nullptr)
            XipcSrvConnDestroy(srv);
    }
};

// Taken by value because the list nodes need pointers to writable characters.
void SetSubjects(std::vector<std::string> names) {
    if (names.empty()) {
        // No names means the option has no value at all, which is different from setting an empty
        // list.
        ASSERT_TRUE(XutOptionSetUnknown(XutOptionLookup("subjects")));
        return;
    }
    // Sized once up front: growing the vector later would move the nodes and break the next
    // pointers between them.
    std::vector<XutStrListNode> nodes(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        nodes[i].text = names[i].data();
        nodes[i].next = i + 1 < names.size() ? &nodes[i + 1] : nullptr;
    }
    ASSERT_TRUE(XutOptionSetStrList(XutOptionLookup("subjects"), nodes.data()));
}

TEST(SrvConnStdSubjects, OrderAndForms) {
    struct Row {
        const char *name;
        const char *process_type;
        std::vector<std::string> subjects; // option "subjects", none when empty
        const char *stop_at;
        X_INT4 result;
        std::vector<std::string> seen;
    };
    // The type loses a leading "zb" or "ZB", so "zbx" gives "_x", while "feeder" stays whole. The
    // relative "quotes" takes the prefix and becomes "/pfx/quotes"; "/abs/news" is already
    // absolute and stays as it is.
    const Row rows[] = {
        {"zb removed", "zbWorker", {}, "", FALSE, {"/pfx/_node_dg", "/pfx/_all", "/pfx/_Worker"}},
        {"ZB removed", "ZBtool", {}, "", FALSE, {"/pfx/_node_dg", "/pfx/_all", "/pfx/_tool"}},
        {"plain type", "feeder", {}, "", FALSE, {"/pfx/_node_dg", "/pfx/_all", "/pfx/_feeder"}},
        {"unknown left out", "Unknown", {}, "", FALSE, {"/pfx/_node_dg", "/pfx/_all"}},
        {"option subjects first",
         "zbx",
         {"quotes", "/abs/news"},
         "",
         FALSE,
         {"/pfx/quotes", "/abs/news", "/pfx/_node_dg", "/pfx/_all", "/pfx/_x"}},
        {"stop at all", "zbWorker", {}, "/pfx/_all", 5, {"/pfx/_node_dg", "/pfx/_all"}},
    };
    // Makes the node's subject the fixed "_node_dg", so the expected lists do not depend on the
    // machine's name.
    setenv("RUN_TEST", "1", 1);
    Opened o("/pfx");
    ASSERT_NE(o.srv, nullptr);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        InitAs(row.process_type);
        // Called for rows without subjects too, or the "stop at all" row would still see "quotes"
        // and "/abs/news" from the row before it.
        SetSubjects(row.subjects);
        Visit visit{{}, row.stop_at};
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XipcSrvConnStdSubjectTraverse(o.srv, Collect, &visit), row.result);
        // A complete traversal also returns FALSE; the error number is what tells reaching the end
        // from a failure.
        if (row.result == FALSE) {
            EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
        }
        EXPECT_EQ(visit.seen, row.seen);
    }
}

// Without RUN_TEST the node's subject is the node name, cut at its first "." when short
// names are forced.
TEST(SrvConnStdSubjects, NodeName) {
    unsetenv("RUN_TEST");
    // This type adds no subject of its own, in lower case as well, which leaves exactly the node's
    // subject and "_all".
    InitAs("unknown");
    char buffer[256] = {};
    ASSERT_NE(XutGetNodeName(buffer), nullptr);
    std::string node = buffer;
    Opened o("/pfx");
    ASSERT_NE(o.srv, nullptr);
    // The full name has to come first, since the variable stays set once the second round has set
    // it.
    for (bool force_short : {false, true}) {
        SCOPED_TRACE(force_short);
        if (force_short)
            setenv("ZB_FORCE_SHORT_NODE_NAME", "1", 1);
        // "alpha.beta" becomes "alpha". In a name without a dot, find gives npos and substr keeps
        // the whole name.
        std::string expected = force_short ? node.substr(0, node.find('.')) : node;
        Visit visit;
        EXPECT_FALSE(XipcSrvConnStdSubjectTraverse(o.srv, Collect, &visit));
        ASSERT_EQ(visit.seen.size(), 2u);
        EXPECT_EQ(visit.seen[0], "/pfx/_" + expected);
    }
}

// The subscription requests the server received from the object, once it has everything
// the object sent so far (a marker sent behind them has arrived).
size_t SubscribeRequests(Reridira &server, XipcSrvConn srv) {
    // A new number for each call, so a marker from an earlier call cannot end the wait too soon.
    static int markers = 0;
    XmsgMt mt = XmsgMtLookup("std_marker");
    if (mt == nullptr)
        mt = XmsgMtCreate("std_marker", 7003, "str");
    std::string marker = "m" + std::to_string(++markers);
    EXPECT_TRUE(XipcSrvConnMsgWrite(srv, "/std/marks", mt, 0, X_MSG_FT_STR, marker.c_str(), 0));
    XipcSrvConnFlush(srv);
    std::vector<std::string> lines;
    // Each try fetches the whole list again, and the marker has to be in its last line. Messages
    // arrive in the order they were sent, so everything before the marker is then in the list.
    bool arrived = plex::test::WaitFor([&] {
        lines.clear();
        server.Command("received /std/me", &lines);
        return !lines.empty() && lines.back().find("str:" + marker) != std::string::npos;
    });
    EXPECT_TRUE(arrived);
    size_t n = 0;
    for (const std::string &line : lines) {
        std::string type = Reridira::Item(line, "type");
        // The comparison adds 1 or 0. Requests that unsubscribe are counted too, which the last
        // check of the next test depends on.
        n += type == "-76" || type == "-11601";
    }
    return n;
}

// Subscribing sends a request only for subjects not subscribed yet; unsubscribing takes
// them all off again.
TEST(SrvConnStdSubjects, SetSubscribeOnlyChangesWhatDiffers) {
    setenv("RUN_TEST", "1", 1);
    InitAs("zbx");
    Opened o("/pfx");
    ASSERT_NE(o.srv, nullptr);
    const std::vector<std::string> subjects = {"/pfx/_node_dg", "/pfx/_all", "/pfx/_x"};
    // One of the three is subscribed beforehand, so the call for all of them has only two left to
    // request.
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribe(o.srv, "/pfx/_all", 1));
    // Later counts are compared with this one, so requests sent up to here do not matter.
    size_t before = SubscribeRequests(o.server, o.srv);
    ASSERT_TRUE(XipcSrvConnStdSubjectSetSubscribe(o.srv, 1));
    for (const std::string &subject : subjects)
        EXPECT_TRUE(o.server.Wait("subscribed /std/me " + subject)) << subject;
    // Two more, for "_node_dg" and "_x"; the repeated call after it adds none.
    EXPECT_EQ(SubscribeRequests(o.server, o.srv), before + 2);
    ASSERT_TRUE(XipcSrvConnStdSubjectSetSubscribe(o.srv, 1));
    EXPECT_EQ(SubscribeRequests(o.server, o.srv), before + 2);
    ASSERT_TRUE(XipcSrvConnStdSubjectSetSubscribe(o.srv, 0));
    for (const std::string &subject : subjects) {
        // Starts at a value that is neither answer, so a call that left it untouched would fail
        // the check.
        X_INT4 subscribed = -1;
        ASSERT_TRUE(XipcSrvConnSubjectGetSubscribe(o.srv, subject.c_str(), &subscribed));
        EXPECT_EQ(subscribed, 0) << subject;
    }
    // The two subscriptions plus three requests to unsubscribe: 2 + 3 = 5.
    EXPECT_EQ(SubscribeRequests(o.server, o.srv), before + 5);
}

TEST(SrvConnStdSubjects, RefusedCalls) {
    Visit visit;
    // Never opened, so no server is needed at this address.
    XipcSrvConn lone = XipcSrvConnCreate("/std/lone", nullptr, "tcp:127.0.0.1:1", nullptr);
    ASSERT_NE(lone, nullptr);
    EXPECT_FALSE(XipcSrvConnStdSubjectTraverse(lone, Collect, &visit));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    // The object is not connected here either, yet the null function is what gets reported:
    // arguments are checked before the connection.
    EXPECT_FALSE(XipcSrvConnStdSubjectTraverse(lone, nullptr, &visit));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XipcSrvConnStdSubjectTraverse(nullptr, Collect, &visit));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_TRUE(visit.seen.empty());
    // The values on either side of the valid flags 0 and 1, again refused before the missing
    // connection is noticed.
    for (X_INT4 flag : {-1, 2}) {
        EXPECT_FALSE(XipcSrvConnStdSubjectSetSubscribe(lone, flag));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
    EXPECT_FALSE(XipcSrvConnStdSubjectSetSubscribe(lone, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    XipcSrvConnDestroy(lone);
}

} // namespace
