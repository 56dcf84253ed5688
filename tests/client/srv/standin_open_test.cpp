// Opening against the stand-in server: found by broadcast discovery, and started on
// demand by the connect loop.
#include <plexcore/xipc.h>
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/output.h"
#include "tests/support/ports.h"
#include "tests/support/reridira.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

using plex::test::Reridira;

void SetNum(const char *name, X_REAL8 value) {
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup(name), value)) << name;
}

class StandIn : public testing::Test {
  protected:
    void SetUp() override {
        SetNum("server_start_delay", 0.0);
        SetNum("udp_broadcast_timeout", 20.0);
    }
    // Opens full on the names and closes again; the open's result.
    static bool OpenOn(const std::string &names) {
        XipcSrvConn srv = XipcSrvConnCreate("/u/me", "proj", names.c_str(), nullptr);
        EXPECT_NE(srv, nullptr);
        bool opened = XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL) != FALSE;
        XipcSrvConnDestroy(srv);
        return opened;
    }
};

// Unicast to the server's own address, and a real broadcast through "localhost".
TEST_F(StandIn, DiscoveryFindsTheServer) {
    Reridira server;
    ASSERT_TRUE(server.started());
    int handshakes = 0;
    for (const char *node : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(node);
        EXPECT_TRUE(
            OpenOn("udp_broadcast:" + std::string(node) + ":" + std::to_string(server.udp_port())))
            << XutErrStrGet();
        handshakes++;
        EXPECT_TRUE(server.Wait("accepts " + std::to_string(handshakes)));
    }
    EXPECT_EQ(Reridira::Item(server.Command("counts"), "udp"), "2");
}

// A reply that names another server: the client goes there.
TEST_F(StandIn, DiscoveryReplyNamesASecondServer) {
    Reridira answering, serving({}, false);
    ASSERT_TRUE(answering.started());
    ASSERT_TRUE(serving.started());
    std::string reply = "46%20first%20tcp:127.0.0.1:" + std::to_string(serving.tcp_port()) + "%00";
    ASSERT_EQ(answering.Command("udp-script " + reply).substr(0, 2), "ok");
    EXPECT_TRUE(OpenOn("udp_broadcast:127.0.0.1:" + std::to_string(answering.udp_port())))
        << XutErrStrGet();
    EXPECT_TRUE(serving.Wait("accepts 1"));
    EXPECT_EQ(Reridira::Item(answering.Command("counts"), "accepts"), "0");
}

// "start_on_demand": the first pass only reports, the second starts the server named by
// RERIDIRA_CMD and connects. Two processes starting the same command at once start one.
TEST_F(StandIn, StartOnDemand) {
    plex::test::TempDir dir;
    int port = plex::test::UnusedLoopbackPort();
    std::string pid_file = dir.file("reridira.pid");
    plex::test::EnvOverride env("RERIDIRA_CMD",
                                std::string(PLEXCORE66_RERIDIRA) + " --host 127.0.0.1 --port " +
                                    std::to_string(port) + " --pid-file " + pid_file);
    SetNum("server_start_max_tries", 2.0);
    SetNum("server_start_timeout", 0.5);
    SetNum("_server_init_delay", 0.5);
    std::string entry = "start_on_demand:tcp:127.0.0.1:" + std::to_string(port);
    {
        plex::test::OutputCapture output;
        EXPECT_TRUE(OpenOn(entry)) << XutErrStrGet();
        std::string text = output.text();
        std::string not_started = "No server at " + entry;
        std::size_t first = text.find(not_started);
        EXPECT_NE(first, std::string::npos) << text;
        EXPECT_EQ(text.find(not_started, first + 1), std::string::npos) << text;
        EXPECT_NE(text.find("Starting a server on node 127.0.0.1."), std::string::npos) << text;
    }
    // Stopped through its pid file.
    std::string pid_text;
    ASSERT_TRUE(plex::test::WaitFor([&] {
        std::ifstream in(pid_file);
        return static_cast<bool>(std::getline(in, pid_text)) && !pid_text.empty();
    }));
    ASSERT_EQ(kill(std::stoi(pid_text), SIGTERM), 0);
    EXPECT_TRUE(plex::test::WaitFor([&] { return access(pid_file.c_str(), F_OK) != 0; }));

    // Both starters report success: a second server on the same port would have ended.
    // A port of its own, as the first server's connections may still hold the old one.
    env.set("RERIDIRA_CMD", std::string(PLEXCORE66_RERIDIRA) + " --host 127.0.0.1 --port " +
                                std::to_string(plex::test::UnusedLoopbackPort()) + " --pid-file " +
                                pid_file);
    // Two processes of their own, so that nothing of this one is shared by their starts.
    pid_t starters[2];
    for (pid_t &p : starters) {
        p = fork();
        if (p == 0)
            _exit(XipcSrvStart(1, nullptr) ? 0 : 1);
    }
    std::string results;
    for (pid_t p : starters) {
        int status = 0;
        waitpid(p, &status, 0);
        results += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "1" : "0";
    }
    EXPECT_EQ(results, "11");
    std::ifstream in(pid_file);
    ASSERT_TRUE(static_cast<bool>(std::getline(in, pid_text)));
    EXPECT_EQ(kill(std::stoi(pid_text), SIGTERM), 0);
    EXPECT_TRUE(plex::test::WaitFor([&] { return access(pid_file.c_str(), F_OK) != 0; }));
}

} // namespace
