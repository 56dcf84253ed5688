// A server connection object while it is full: the identity the server saw stays fixed,
// the setters that need a closed object refuse, the connection's names come from the
// options, and destroying it says goodbye before its callbacks run.
#include <plexcore/xipc.h>
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/srv/srvconn_internal.h"
#include "tests/client/srv/scripted_server.h"

namespace {

using plex::test::Script;
using plex::test::ScriptedServer;

// Drives one server connection object against a scripted server through a full open, calls made
// while it is full, and its end. Each test sets its options before it creates and opens the
// object, then changes the "project" option to see whether the object follows it. The callbacks
// append short strings to the shared events vector, so one comparison checks both which of them
// ran and in which order. The requests the scripted server recorded show what was really sent at
// open and at close.
std::vector<std::string> events;

void OnClose(X_PTR, X_PTR call_data, X_PTR) {
    auto *d = static_cast<XipcSrvConnStatusCbData *>(call_data);
    // Old status first: going from full to none is logged as "close 2 0".
    events.push_back("close " + std::to_string(d->old_status) + " " +
                     std::to_string(d->new_status));
}
void OnChange(X_PTR, X_PTR call_data, X_PTR) {
    events.push_back("change " +
                     std::to_string(static_cast<XipcSrvConnChangeCbData *>(call_data)->action));
}

TEST(FullObject, IdentityFrozenSettersRefusedAndGoodbye) {
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("server_start_delay"), 0.0));
    ASSERT_TRUE(XutOptionSetEnum(XutOptionLookup("project"), "first"));
    ASSERT_TRUE(XutOptionSetEnum(XutOptionLookup("server_gmd_file_name"), "gmd/base"));
    ASSERT_TRUE(XutOptionSetEnum(XutOptionLookup("server_disconnect_mode"), "warm"));
    ScriptedServer server(73);
    server.Start(Script{});
    XipcSrvConn srv = XipcSrvConnCreate("/a/b", nullptr, server.link().c_str(), nullptr);
    ASSERT_NE(srv, nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrStrGet();

    // The connection's guaranteed-delivery names.
    Xconn conn = XipcSrvConnGetConn(srv);
    X_CONST_STR name = nullptr;
    ASSERT_TRUE(XconnGetGmdDirName(conn, &name));
    // "/a/b" without its leading slash and with the inner one as an underscore; the base name
    // "gmd/base" is changed the same way below.
    EXPECT_STREQ(name, "a_b");
    ASSERT_TRUE(XconnGetGmdBaseName(conn, &name));
    EXPECT_STREQ(name, "gmd_base");

    // The project the server saw, whatever the option says meanwhile.
    X_CONST_STR project = nullptr;
    // Changed after the open, so an object that read the option on each call would answer "second"
    // here.
    ASSERT_TRUE(XutOptionSetEnum(XutOptionLookup("project"), "second"));
    ASSERT_TRUE(XipcSrvConnGetProject(srv, &project));
    EXPECT_STREQ(project, "first");

    // Lambdas without captures convert to plain function pointers, so setters with different
    // parameter lists fit one table.
    struct Setter {
        const char *what;
        X_BOOL (*call)(XipcSrvConn);
    } const setters[] = {
        {"project", [](XipcSrvConn s) { return XipcSrvConnSetProject(s, "p"); }},
        {"unique subject", [](XipcSrvConn s) { return XipcSrvConnSubjectSetUnique(s, "/x"); }},
        {"prefix", [](XipcSrvConn s) { return XipcSrvConnSubjectSetDefaultPrefix(s, "/x"); }},
        {"credentials", [](XipcSrvConn s) { return XipcSrvConnSetUsernamePassword(s, "u", "p"); }},
    };
    for (const Setter &s : setters) {
        SCOPED_TRACE(s.what);
        EXPECT_FALSE(s.call(srv));
        EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_ALREADY_CONNECTED);
    }
    // The open connection does not move to the new names: the goodbye checked below still reaches
    // the scripted server.
    EXPECT_TRUE(XipcSrvConnSetServerNames(srv, "tcp:127.0.0.1:1")); // at any time

    ASSERT_NE(XipcSrvConnCloseCbCreate(srv, OnClose, nullptr), nullptr);
    // This callback is not tied to srv, so it outlives the object and the test destroys it itself.
    XutCb change = XipcSrvConnChangeCbCreate(OnChange, nullptr);
    ASSERT_NE(change, nullptr);
    events.clear();
    EXPECT_TRUE(XipcSrvConnDestroy(srv));
    XutCbDestroy(change);
    EXPECT_EQ(events, (std::vector<std::string>{"close 2 0", "change 1"}));
    std::vector<plex::test::Request> requests = server.Requests();
    // Calling back() on an empty vector is undefined, so the test must stop here if nothing was
    // recorded.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().type, -5);
    EXPECT_EQ(requests.back().fields, std::vector<std::string>{"int2:1"});
}

TEST(FullObject, ProjectFollowsTheOptionAgainAfterClosing) {
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("server_start_delay"), 0.0));
    ASSERT_TRUE(XutOptionSetEnum(XutOptionLookup("project"), "first"));
    ScriptedServer server(73);
    server.Start(Script{});
    XipcSrvConn srv = XipcSrvConnCreate("/a/b", nullptr, server.link().c_str(), nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrStrGet();
    ASSERT_TRUE(XutOptionSetEnum(XutOptionLookup("project"), "second"));
    ASSERT_TRUE(XipcSrvConnCloseNone(srv, 1)); // without goodbye
    X_CONST_STR project = nullptr;
    ASSERT_TRUE(XipcSrvConnGetProject(srv, &project));
    EXPECT_STREQ(project, "second");
    XipcSrvConnDestroy(srv);
    std::vector<plex::test::Request> requests = server.Requests();
    // Only the request from the open: a goodbye from the close or from the destroy would make it
    // two.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].type, -75);
    EXPECT_EQ(requests[0].fields[0], "str:first");
}

} // namespace
