// Starting a server process: which command runs, through which starter, and what a start
// that fails or runs out of time reports.
#include <plexcore/xipc.h>
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/registry.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

using plex::test::EnvOverride;
using plex::test::TempDir;

std::string ReadAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A scratch directory on PATH holding fake server and administration programs. Each
// writes its arguments to <name>.args and, while <dir>/run exists, keeps running.
class StartFixture : public testing::Test {
  protected:
    static constexpr const char *kKey = "Software\\Ombrix Software Inc.\\Vantorel";

    TempDir dir;
    std::unique_ptr<TempDir> registry = std::make_unique<TempDir>();
    EnvOverride env{"PLEXCORE66_REGISTRY", registry->path()};

    void SetUp() override {
        env.set("PATH", dir.path() + ":" + std::string(getenv("PATH")));
        env.set("RERIDIRA_CMD", std::nullopt);
        WriteProgram("reridira");
        WriteProgram("admin");
        std::ofstream(dir.file("run")) << "";
        ASSERT_TRUE(XutOptionSetNumValue("server_start_timeout", 0.1));
    }
    // Lets every fake program that still runs end.
    void TearDown() override { unlink(dir.file("run").c_str()); }

    void WriteProgram(const std::string &name) {
        std::string path = dir.file(name);
        std::ofstream(path) << "#!/bin/sh\necho \"$@\" > " << dir.file(name + ".args.tmp")
                            << "\nmv " << dir.file(name + ".args.tmp") << " "
                            << dir.file(name + ".args") << "\nwhile [ -e " << dir.file("run")
                            << " ]; do sleep 0.02; done\n";
        chmod(path.c_str(), 0700);
    }
    void SetDaemonCmd(const char *name, const std::string &value) {
        ASSERT_TRUE(plex::platform::RegistrySetString(kKey, "CurrentVersion", "6.6"));
        ASSERT_TRUE(plex::platform::RegistrySetString((std::string(kKey) + "\\6.6").c_str(), name,
                                                      value.c_str()));
    }
    // The arguments a fake program was started with, once it has written them.
    std::string ArgsOf(const std::string &name) {
        std::string path = dir.file(name + ".args");
        EXPECT_TRUE(plex::test::WaitFor([&] { return access(path.c_str(), F_OK) == 0; }))
            << name << " never ran";
        return ReadAll(path);
    }
    bool Ran(const std::string &name) {
        return access(dir.file(name + ".args").c_str(), F_OK) == 0;
    }
};

// Where the command comes from, and what stands in front of it.
TEST_F(StartFixture, CommandLineSources) {
    struct Case {
        const char *what;
        bool env_cmd;    // RERIDIRA_CMD names the fake server with "-e"
        bool server_cmd; // the registry's ServerCmd names the fake server with "-r"
        bool admin_cmd;  // the registry's AdminCmd names the fake administrator
        X_INT4 admin;
        const char *arguments;
        const char *runs;     // which fake program starts
        const char *expected; // its arguments
    };
    const Case cases[] = {
        {"default server command on PATH", false, false, false, 0, "-p 1", "reridira", "-p 1\n"},
        {"registry server command", false, true, false, 0, "-p 2", "reridira", "-r -p 2\n"},
        {"environment wins over the registry", true, true, false, 0, "-p 3", "reridira",
         "-e -p 3\n"},
        {"arguments that name the program", false, true, false, 0, "reridira -p 4", "reridira",
         "-p 4\n"},
        {"no arguments", true, false, false, 0, nullptr, "reridira", "-e\n"},
        {"administration command in front", false, false, true, 1, "-p 5", "admin",
         "-a reridira -p 5\n"},
        {"administration command only with admin", false, false, true, 0, "-p 6", "reridira",
         "-p 6\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(dir.file("reridira.args").c_str());
        unlink(dir.file("admin.args").c_str());
        registry = std::make_unique<TempDir>(); // no daemon command of the last case
        env.set("PLEXCORE66_REGISTRY", registry->path());
        env.set("RERIDIRA_CMD", c.env_cmd ? std::optional<std::string>(dir.file("reridira") + " -e")
                                          : std::nullopt);
        if (c.server_cmd)
            SetDaemonCmd("ServerCmd", dir.file("reridira") + " -r");
        if (c.admin_cmd)
            SetDaemonCmd("AdminCmd", dir.file("admin") + " -a");
        XutErrNumSet(X_ERR_NONE);
        EXPECT_TRUE(XipcSrvStart(c.admin, c.arguments)) << XutErrStrGet();
        EXPECT_EQ(ArgsOf(c.runs), c.expected);
    }
}

// "net " in any case goes through the shell with the time-out, never behind the
// administration command.
TEST_F(StartFixture, NetCommandsRunThroughTheShell) {
    SetDaemonCmd("AdminCmd", dir.file("admin") + " -a");
    std::string out = dir.file("net.out");
    env.set("RERIDIRA_CMD", "NET () { echo \"$@\" > " + out + "; }; NET");
    EXPECT_TRUE(XipcSrvStart(1, "start server"));
    EXPECT_EQ(ReadAll(out), "start server\n");
    EXPECT_FALSE(Ran("admin"));

    // The shell's status is the error number.
    env.set("RERIDIRA_CMD", "net () { return 7; }; net");
    EXPECT_FALSE(XipcSrvStart(0, nullptr));
    EXPECT_EQ(XutErrNumGet(), 7);
}

TEST_F(StartFixture, FailuresAndTimeOuts) {
    plex::test::OutputCapture output;
    // A server that ends during the wait did not start.
    env.set("RERIDIRA_CMD", "/bin/true");
    EXPECT_FALSE(XipcSrvStart(0, nullptr));
    EXPECT_EQ(XutErrNumGet(), 1);

    // A program that cannot start: its error, reported.
    env.set("RERIDIRA_CMD", dir.file("missing"));
    EXPECT_FALSE(XipcSrvStart(0, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_OS);
    EXPECT_NE(output.text().find("Unable to start the server"), std::string::npos) << output.text();

    // A shell command still running at the time-out.
    env.set("RERIDIRA_CMD", "net () { sleep 30; }; net");
    EXPECT_FALSE(XipcSrvStart(0, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
}

} // namespace
