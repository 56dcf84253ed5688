// Opening a full connection against a scripted server: the dialogue each server version
// and credential state gets, refusals and what they leave, and the prefix a server gives.
#include <plexcore/xipc.h>
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/srv/srvconn_internal.h"
#include "client/srv/subscription.h"
#include "tests/client/srv/scripted_server.h"
#include "tests/support/output.h"

namespace {

using plex::test::Request;
using plex::test::Script;
using plex::test::ScriptedServer;

// ASSERT_TRUE returns from this helper alone, so after an unknown name or a refused value the
// calling test still runs on, with the failure recorded against it.
void SetEnum(const char *name, const char *value) {
    ASSERT_TRUE(XutOptionSetEnum(XutOptionLookup(name), value)) << name;
}
void SetNum(const char *name, X_REAL8 value) {
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup(name), value)) << name;
}

class HandshakeOpen : public testing::Test {
  protected:
    // One try without a delay lets the tests that expect a refused open see the outcome of a
    // single attempt. The disconnect mode set here is the one the goodbye request carries, so the
    // "int2:2" expected with request -5 depends on it.
    void SetUp() override {
        SetNum("server_start_delay", 0.0);
        SetNum("server_start_max_tries", 1.0);
        SetEnum("server_disconnect_mode", "gmd_success");
    }
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value; a null object would therefore reach the caller. The caller must destroy the
    // object.
    XipcSrvConn Make(const ScriptedServer &server, const char *unique = "/u/me",
                     const char *prefix = nullptr) {
        XipcSrvConn srv = XipcSrvConnCreate(unique, "proj", server.link().c_str(), prefix);
        EXPECT_NE(srv, nullptr);
        return srv;
    }
    // Looks in the object's own table under the name exactly as given, so a relative name and its
    // prefixed form count as two different subjects.
    static bool Subscribed(XipcSrvConn srv, const char *name) {
        return XsubjectTableLookup(srv->subscriptions, name) != nullptr;
    }
};

// The request of each server version, with and without credentials.
TEST_F(HandshakeOpen, DialogueByVersionAndCredentials) {
    struct Case {
        X_INT4 version;
        bool credentials;
        std::vector<X_INT4> types; // the requests, in order
    };
    // The versions sit on both sides of each change: 66 to 67 moves from -2 to -75, 73 to 74 moves
    // to -81, and 76 to 77 brings in the three-request dialogue, but only with credentials.
    // Version 76 with credentials and 77 without them both stay at -81.
    const Case cases[] = {
        {66, false, {-2}},
        {67, false, {-75}},
        {73, false, {-75}},
        {74, false, {-81}},
        {76, false, {-81}},
        {77, false, {-81}},
        {78, false, {-81}},
        {66, true, {-2}},
        {76, true, {-81}},
        {77, true, {-83, -85, -11601}},
        {78, true, {-83, -85, -11601}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + (c.credentials ? " with credentials" : ""));
        // A new server for each case, so its request list holds one dialogue and the indexes below
        // start at that dialogue's first request.
        ScriptedServer server(c.version);
        server.Start(Script{});
        XipcSrvConn srv = Make(server);
        if (c.credentials) {
            ASSERT_TRUE(XipcSrvConnSetUsernamePassword(srv, "user", "secret"));
        }
        // Subscribed while closed: sent in the handshake, sorted without regard to case.
        ipcSrvConnSubscription *b = ipcSrvConnSubscriptionCreate("/B", 0);
        // Byte order would put "/B" before "/a", so the "/a,/B" expected below shows that case is
        // disregarded. The differing flags, 0 for "/B" and 1 for "/a", show that a flag moves with
        // its name when the list is sorted.
        ipcSrvConnSubscription *a = ipcSrvConnSubscriptionCreate("/a", 1);
        // The entries go straight into the table, keyed by their own names, without a subscribe
        // call on the closed object. The handshake is then what has to pick them up.
        XsubjectTableInsert(srv->subscriptions, b->name, b);
        XsubjectTableInsert(srv->subscriptions, a->name, a);
        EXPECT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrStrGet();
        X_INT4 status = 0;
        XipcSrvConnGetConnStatus(srv, &status);
        EXPECT_EQ(status, X_IPC_SRV_STATUS_FULL);
        // The object must be destroyed before the requests are read, since this is what closes the
        // connection and produces the goodbye checked at the end of the loop.
        XipcSrvConnDestroy(srv);
        std::vector<Request> requests = server.Requests();
        // At least, not exactly, this many: the goodbye follows the handshake. ASSERT keeps the
        // indexing below within the vector.
        ASSERT_GE(requests.size(), c.types.size());
        for (std::size_t i = 0; i < c.types.size(); i++)
            EXPECT_EQ(requests[i].type, c.types[i]) << i;
        const Request &first = requests[0];
        // With credentials the opening is spread over three requests: -83 names the monitor, -85
        // carries credentials and identity, and -11601 subscribes. The single connect call packs
        // its fields into one request, so this branch has its own checks and skips the rest of the
        // loop body.
        if (c.types[0] == -83) {
            EXPECT_EQ(
                first.fields,
                (std::vector<std::string>{
                    "str:" + std::string(static_cast<X_STR>(XutOptionGetValue("monitor_ident")))}));
            const std::vector<std::string> &open = requests[1].fields;
            ASSERT_EQ(open.size(), 6u);
            EXPECT_EQ(open[0], "int4:2"); // user and password
            // The length of the user and password block: 64 bytes of name followed by the password
            // record.
            EXPECT_EQ(open[1], "bin:84");
            EXPECT_EQ(open[2], "str:/u/me");
            EXPECT_EQ(open[3], "str:proj");
            EXPECT_EQ(open[4], "int4:1");
            EXPECT_EQ(open[5], "int2:2");
            // Names and flags are parallel arrays. "/a" has 1, "/B" has 0, and the object's unique
            // subject "/u/me", which joins the list without being inserted here, has 1.
            EXPECT_EQ(requests[2].fields,
                      (std::vector<std::string>{"strs:/a,/B,/u/me", "int4s:1,0,1", "int4:1"}));
            continue;
        }
        // The field list grows with the request type: -2 has these four fields, -75 adds the flags
        // to make five, and -81 adds two more to make seven.
        std::vector<std::string> expected = {
            "str:proj",
            "str:" + std::string(static_cast<X_STR>(XutOptionGetValue("monitor_ident"))), "int2:2",
            "strs:/a,/B,/u/me"};
        if (c.types[0] != -2)
            expected.push_back("int4s:1,0,1");
        if (c.types[0] == -81) {
            expected.push_back("int4:1");
            expected.push_back("str:");
        }
        EXPECT_EQ(first.fields, expected);
        // Closing says goodbye with the option's mode.
        EXPECT_EQ(requests.back().type, -5);
        EXPECT_EQ(requests.back().fields, (std::vector<std::string>{"int2:2"}));
    }
}

TEST_F(HandshakeOpen, Refusals) {
    struct Case {
        const char *what;
        X_INT4 version;
        bool credentials;
        Script script;
        X_INT4 error;
        X_INT4 server_result;
    };
    // Each script makes a different step fail: the single connect call, request -83 or request
    // -85.
    Script refused;
    refused.status = 0;
    Script connect_code;
    connect_code.connect_code = 27001;
    Script open_code;
    open_code.open_code = 4077;
    // A refused connect call gives the library's own access error and leaves server_result at 0.
    // In the dialogue with credentials the server's code comes through unchanged, both as the
    // error number and in server_result, as 27001 and 4077 show.
    const Case cases[] = {
        {"connect call 66 refused", 66, false, refused, X_ERR_SERVER_DENIED_ACCESS, 0},
        {"connect call refused", 73, false, refused, X_ERR_SERVER_DENIED_ACCESS, 0},
        {"connect call 74 refused", 78, false, refused, X_ERR_SERVER_DENIED_ACCESS, 0},
        {"client connect refused", 78, true, connect_code, 27001, 27001},
        {"client open refused", 78, true, open_code, 4077, 4077},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.version);
        server.Start(c.script);
        XipcSrvConn srv = Make(server);
        if (c.credentials) {
            ASSERT_TRUE(XipcSrvConnSetUsernamePassword(srv, "user", "secret"));
        }
        EXPECT_FALSE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL));
        EXPECT_EQ(XutErrNumGet(), c.error);
        EXPECT_EQ(srv->server_result, c.server_result);
        EXPECT_EQ(srv->conn, nullptr);
        if (!c.credentials) {
            EXPECT_FALSE(Subscribed(srv, "/u/me")); // the refused call's unique subject left
        }
        XipcSrvConnDestroy(srv);
        server.Requests();
    }
}

TEST_F(HandshakeOpen, InitialBatchSubscribe) {
    // No answer: the handshake fails and the loop reports no server.
    SetNum("_server_connect_timeout", 0.3);
    {
        Script silent;
        // The earlier steps are answered and just the batch subscribe is not. The short timeout
        // set above limits the wait for that missing answer.
        silent.batch_reply = false;
        ScriptedServer server(78);
        server.Start(silent);
        XipcSrvConn srv = Make(server);
        ASSERT_TRUE(XipcSrvConnSetUsernamePassword(srv, "user", "secret"));
        EXPECT_FALSE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL));
        EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
        XipcSrvConnDestroy(srv);
        server.Requests();
    }
    // Any other failure of it still opens: a refused subject, or a reply whose arrays
    // differ in length.
    for (int shorter : {0, 1}) {
        SCOPED_TRACE(shorter);
        Script failing;
        // Both passes carry this result code. With shorter at 0 it is the sole failure; with 1 the
        // reply's arrays also differ in length.
        failing.batch_result = 4018;
        failing.batch_short = shorter;
        ScriptedServer server(78);
        server.Start(failing);
        XipcSrvConn srv = Make(server);
        ASSERT_TRUE(XipcSrvConnSetUsernamePassword(srv, "user", "secret"));
        // Unlike the codes given to the connect and open steps in Refusals, a code from the batch
        // step does not make the open fail.
        EXPECT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrStrGet();
        XipcSrvConnDestroy(srv);
        server.Requests();
    }
}

TEST_F(HandshakeOpen, ServerPrefix) {
    // Without this, an object created with a null prefix could take one from the option, and the
    // rows that rely on having no prefix would test something else.
    XutOptionUnset("default_subject_prefix");
    struct Case {
        const char *what;
        const char *own_prefix;
        const char *server_prefix;
        bool opens;
        const char *unique; // after opening
    } const cases[] = {
        {"adopted", nullptr, "/pre", true, "/pre/me"},
        {"adopted with its slash", nullptr, "/pre/", true, "/pre/me"},
        {"own prefix kept", "/own", "/pre", true, "/own/me"},
        {"none given", nullptr, "", true, "me"},
        {"wildcard refused", nullptr, "/pre/*", false, "me"},
        {"ellipsis refused", nullptr, "/pre/...", false, "me"},
        {"relative refused", nullptr, "pre", false, "me"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        script.prefix = c.server_prefix;
        ScriptedServer server(73);
        server.Start(script);
        XipcSrvConn srv = Make(server, "me", c.own_prefix);
        // Put into the table as a relative name, so that adopting a prefix has something to rename
        // besides the unique subject. Its flag of 0 is checked again after the move.
        ipcSrvConnSubscription *rel = ipcSrvConnSubscriptionCreate("rel", 0);
        XsubjectTableInsert(srv->subscriptions, rel->name, rel);
        EXPECT_EQ(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL), c.opens ? TRUE : FALSE);
        if (!c.opens) {
            // The server has accepted the call here; it is the unusable prefix in its answer that
            // makes the open fail, and it is reported as not connected.
            EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
        }
        X_CONST_STR unique = nullptr;
        ASSERT_TRUE(XipcSrvConnSubjectGetUnique(srv, &unique));
        // After a refused prefix the unique subject must still be the plain "me", with no part of
        // the bad prefix applied.
        EXPECT_STREQ(unique, c.unique);
        // Renaming happens just when the server's prefix is adopted. With "/pre" or "/pre/", "rel"
        // becomes "/pre/rel" and the old key is gone, so a lookup by the relative name no longer
        // finds it.
        if (c.opens && c.own_prefix == nullptr && *c.server_prefix != '\0') {
            EXPECT_TRUE(Subscribed(srv, "/pre/rel"));
            EXPECT_TRUE(Subscribed(srv, "/pre/me"));
            EXPECT_FALSE(Subscribed(srv, "rel"));
            auto *moved = static_cast<ipcSrvConnSubscription *>(
                XsubjectTableLookup(srv->subscriptions, "/pre/rel"));
            ASSERT_NE(moved, nullptr);
            EXPECT_EQ(moved->lb_flag, 0);
        }
        XipcSrvConnDestroy(srv);
        std::vector<Request> requests = server.Requests();
        // The server's prefix arrives in the answer to this request, so the request cannot use it
        // yet. An own prefix is known earlier and already shows in "/own/me", while "rel" stays as
        // it was inserted.
        ASSERT_FALSE(requests.empty());
        // The relative names went out as they stood.
        EXPECT_EQ(requests[0].fields[3],
                  c.own_prefix != nullptr ? "strs:/own/me,rel" : "strs:me,rel");
    }
}

TEST_F(HandshakeOpen, InfoIsReportedWithoutItsNewline) {
    // Capturing has to begin before the open, because the server's text is printed during the
    // handshake.
    plex::test::OutputCapture output;
    Script script;
    script.info = "hello there\n";
    ScriptedServer server(73);
    server.Start(script);
    XipcSrvConn srv = Make(server);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL));
    XipcSrvConnDestroy(srv);
    server.Requests();
    EXPECT_NE(output.text().find("Server: hello there\n"), std::string::npos) << output.text();
    // The report ends with its own newline. If the one in the server's text were kept as well, two
    // would stand together here.
    EXPECT_EQ(output.text().find("hello there\n\n"), std::string::npos);
}

} // namespace

namespace {

void SendText(Xconn conn, const char *text) {
    Xmsg m = XmsgCreate(XmsgMtLookupByNum(-73));
    XmsgSetDest(m, "/x");
    XmsgAppendStr(m, text);
    // EXPECT lets the function go on after a failed send, so the message is still destroyed.
    // Sending does not take it over from the caller.
    EXPECT_TRUE(XconnMsgSend(conn, m)) << XutErrStrGet();
    XmsgDestroy(m);
}

// "srv_open" sends a marker at once on the full connection.
void SendMarker(X_PTR object, X_PTR call_data, X_PTR /*arg*/) {
    auto *data = static_cast<XipcSrvConnStatusCbData *>(call_data);
    // The callback runs on status changes, and the marker belongs to the full connection alone;
    // the later close to warm must not send another.
    if (data->new_status != X_IPC_SRV_STATUS_FULL)
        return;
    Xconn conn = XipcSrvConnGetConn(static_cast<XipcSrvConn>(object));
    SendText(conn, "marker");
    // Pushes the marker out from within the callback instead of leaving it in the buffer.
    XconnFlush(conn);
}

TEST_F(HandshakeOpen, WarmBuffersReachTheServerFirstAndInOrder) {
    ScriptedServer server(78);
    server.Start(Script{});
    XipcSrvConn srv = Make(server);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    Xconn warm = XipcSrvConnGetWarmConn(srv);
    ASSERT_NE(warm, nullptr);
    // No server has been contacted at this point, so the three messages wait in the warm
    // connection's buffer until the full open.
    for (const char *text : {"one", "two", "three"})
        SendText(warm, text);
    ASSERT_NE(XipcSrvConnOpenCbCreate(srv, SendMarker, nullptr), nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrStrGet();
    // The object keeps the connection the application holds.
    EXPECT_EQ(XipcSrvConnGetConn(srv), warm);
    // The two getters share one connection, and it is handed out by the one that fits the status:
    // while full, the warm getter gives null.
    EXPECT_EQ(XipcSrvConnGetWarmConn(srv), nullptr);

    // Closing to warm and opening again keeps it too.
    ASSERT_TRUE(XipcSrvConnClose(srv, X_IPC_SRV_STATUS_WARM));
    EXPECT_EQ(XipcSrvConnGetWarmConn(srv), warm);
    XipcSrvConnDestroy(srv);

    // Each request is reduced to its type and first field, such as "-73 str:one". The order
    // expected is the connect call, the three buffered messages, the callback's marker and the
    // goodbye. A single -5 shows that destroying the object from warm sends no second goodbye.
    std::vector<std::string> texts;
    for (const Request &r : server.Requests())
        texts.push_back(std::to_string(r.type) + (r.fields.empty() ? "" : " " + r.fields[0]));
    EXPECT_EQ(texts, (std::vector<std::string>{"-81 str:proj", "-73 str:one", "-73 str:two",
                                               "-73 str:three", "-73 str:marker", "-5 int2:2"}));
}

} // namespace
