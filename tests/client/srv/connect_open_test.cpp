// The connect loop over the server list: passes, start modes, "srv_traverse", "_random"
// and a refusal that ends the loop, against scripted servers and ports nobody listens on.
#include <plexcore/xipc.h>
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "client/srv/srvconn_internal.h"
#include "foundation/config/option.h"
#include "tests/client/srv/scripted_server.h"
#include "tests/support/ports.h"
#include "tests/support/tempdir.h"

namespace {

using plex::test::Script;
using plex::test::ScriptedServer;

// ASSERT_TRUE leaves only this helper, not the calling test, so a failed option is reported under
// its name and the test body still runs on.
void SetNum(const char *name, X_REAL8 value) {
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup(name), value)) << name;
}

// Each call asks for an unused port again, so a test that compares names must keep the returned
// string rather than call twice.
std::string Dead() {
    return "tcp:127.0.0.1:" + std::to_string(plex::test::UnusedLoopbackPort());
}

// Records the server names the loop visits; ends every pass when asked.
struct Visits {
    // Names in the order of the visits, over all passes; a name tried in two passes stands here
    // twice.
    std::vector<std::string> names;
    bool end_pass = false;
};

// Registered with the fixture's Visits as arg. The name is copied into a std::string, so the
// record doesn't depend on the lifetime of the callback data. Setting result to 1 ends the current
// pass only: the loop goes on with the next pass if tries are left.
void Visit(X_PTR /*conn*/, X_PTR call_data, X_PTR arg) {
    auto *data = static_cast<XipcSrvConnTraverseCbData *>(call_data);
    auto *visits = static_cast<Visits *>(arg);
    visits->names.emplace_back(data->server_name);
    if (visits->end_pass)
        data->result = 1;
}

class ConnectLoop : public testing::Test {
  protected:
    Visits visits;
    // Holds a pointer to visits as its argument, so it must be destroyed while the fixture still
    // exists.
    XutCb traverse = nullptr;
    // Zero delays and a 0.05 start timeout keep the failing opens short. One pass is the default
    // here; a test that needs another number sets "server_start_max_tries" again before it opens.
    void SetUp() override {
        SetNum("server_start_delay", 0.0);
        SetNum("_server_init_delay", 0.0);
        SetNum("server_start_timeout", 0.05);
        SetNum("server_start_max_tries", 1.0);
        traverse = XipcSrvConnTraverseCbCreate(Visit, &visits);
        ASSERT_NE(traverse, nullptr);
    }
    void TearDown() override { XutCbDestroy(traverse); }
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    XipcSrvConn Make(const std::string &names) {
        XipcSrvConn srv = XipcSrvConnCreate("/u/me", "proj", names.c_str(), nullptr);
        EXPECT_NE(srv, nullptr);
        return srv;
    }
};

// The server is really listening, so the failure can only come from the limit of zero passes. The
// empty visit list shows that the loop did not even reach the first name.
TEST_F(ConnectLoop, NoTriesNoConnect) {
    SetNum("server_start_max_tries", 0.0);
    ScriptedServer server;
    server.Start(Script{});
    XipcSrvConn srv = Make(server.link());
    EXPECT_FALSE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    EXPECT_FALSE(server.Stop());
    EXPECT_TRUE(visits.names.empty());
    XipcSrvConnDestroy(srv);
}

TEST_F(ConnectLoop, TraverseCallbacksEndPasses) {
    // Three passes, each cut at its first name, give three visits to the live server's link and
    // none to the dead one. The callback runs before the connect, so the server is never reached
    // although it listens.
    SetNum("server_start_max_tries", 3.0);
    visits.end_pass = true;
    ScriptedServer server;
    server.Start(Script{});
    XipcSrvConn srv = Make(server.link() + "," + Dead());
    EXPECT_FALSE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    EXPECT_FALSE(server.Stop());
    // Each pass ends at its first name.
    EXPECT_EQ(visits.names, (std::vector<std::string>(3, server.link())));
    XipcSrvConnDestroy(srv);
}

// A refusal ends the loop at once: the next server is never tried.
TEST_F(ConnectLoop, RefusalEndsTheLoop) {
    Script refuse;
    // Status 0 in the script makes this server refuse the client; the other one keeps the default
    // script and would accept.
    refuse.status = 0;
    ScriptedServer refusing(73), good(73);
    refusing.Start(refuse);
    good.Start(Script{});
    XipcSrvConn srv = Make(refusing.link() + "," + good.link());
    EXPECT_FALSE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_DENIED_ACCESS);
    EXPECT_FALSE(good.Stop());
    XipcSrvConnDestroy(srv);
    // One message of type -75 is all the refusing server got, so it was not asked a second time
    // either.
    EXPECT_EQ(refusing.Types(), std::vector<X_INT4>{-75});
}

TEST_F(ConnectLoop, FirstServerThatAnswersAfterDeadOnes) {
    ScriptedServer server;
    server.Start(Script{});
    std::string dead = Dead();
    // The blanks after the comma are not part of the name: the visit is recorded as the bare link.
    XipcSrvConn srv = Make(dead + ",  " + server.link());
    EXPECT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrStrGet();
    EXPECT_EQ(visits.names, (std::vector<std::string>{dead, server.link()}));
    XipcSrvConnDestroy(srv);
    server.Requests();
}

// "_random": the names after it in the order the wall time's second gives.
TEST_F(ConnectLoop, RandomOrderFollowsTheWallTime) {
    XutTimeStruct t{};
    // The wall time is fixed because the order is computed twice, once here for the expectation
    // and once inside the open. With a running clock the second could change between the two.
    t.seconds = 1234567;
    ASSERT_TRUE(XutSetTestWallTimeStruct(&t));
    std::vector<std::string> dead;
    std::string names = "first,_random";
    for (int i = 0; i < 5; i++) {
        dead.push_back("tcp:127.0.0." + std::to_string(i + 2) + ":" +
                       std::to_string(plex::test::UnusedLoopbackPort()));
        names += "," + dead.back();
    }
    XipcSrvConn srv = Make(names);
    XutStrListNode *list = nullptr, *shuffled = nullptr;
    ASSERT_TRUE(XipcSrvConnGetServerNamesList(srv, &list));
    // The expected order comes from the library's own shuffle, so the test checks that the open
    // uses it, not which order it is.
    ASSERT_TRUE(XipcSrvConnRandomizeServerNames(list, &shuffled));
    std::vector<std::string> expected;
    for (XutStrListNode *n = shuffled; n != nullptr; n = n->next)
        expected.emplace_back(n->text);
    plex::ut::StrListFree(shuffled);
    EXPECT_FALSE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL));
    EXPECT_EQ(visits.names, expected);
    // The name before "_random" keeps its place; only those after it are shuffled.
    EXPECT_EQ(visits.names.front(), "first");
    XipcSrvConnDestroy(srv);
}

// Which entries start a server in which pass: a fake server command counts the starts.
TEST_F(ConnectLoop, StartModes) {
    plex::test::TempDir dir;
    std::string script = dir.file("fake");
    // Each start appends one line. The temporary stream is closed at the end of the statement, so
    // the script is complete before it is made executable and run.
    std::ofstream(script) << "#!/bin/sh\necho start >> " << dir.file("starts") << "\n";
    chmod(script.c_str(), 0700);
    plex::test::EnvOverride env("RERIDIRA_CMD", script);
    // Two passes are needed to tell the modes apart: on demand starts a server in one of them,
    // always in both. With one pass both would count 1.
    SetNum("server_start_max_tries", 2.0);
    struct Case {
        const char *mode;
        int starts;
    } const cases[] = {{"", 0}, {"start_never:", 0}, {"START_ON_DEMAND:", 1}, {"start_always:", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // Drops the lines of the case before. If no server is started the file stays missing, the
        // stream fails to open and the count is 0.
        unlink(dir.file("starts").c_str());
        XipcSrvConn srv = Make(c.mode + Dead());
        EXPECT_FALSE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL));
        EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
        XipcSrvConnDestroy(srv);
        std::ifstream in(dir.file("starts"));
        int lines = 0;
        for (std::string line; std::getline(in, line);)
            lines++;
        EXPECT_EQ(lines, c.starts);
    }
}

} // namespace
