// The ipc commands against the stand-in server: what each does to the default server
// connection, what it reports, and how wrong usage is answered.
#include <gtest/gtest.h>

#include <plexcore/ipc/commands.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srv.h>
#include <plexcore/ut/cmd.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <string>
#include <vector>

#include "tests/support/output.h"
#include "tests/support/reridira.h"
#include "tests/support/wait.h"

namespace {

using plex::test::Reridira;

constexpr const char *kUsid = "/dflt/cmds";

class IpcCommands : public testing::Test {
  protected:
    void SetUp() override {
        // Checked before anything else, as the link name taken below is of use only with a running
        // server.
        ASSERT_TRUE(server.started());
        ASSERT_TRUE(XipcInitThreads());
        PointAt(server.link_name());
        ASSERT_TRUE(XutOptionSetStr(XutOptionLookup("unique_subject"), kUsid));
        ASSERT_TRUE(XutOptionSetStr(XutOptionLookup("default_subject_prefix"), "/pfx"));
        // Once per process; a second call finds the names taken.
        XipcInitCommands();
    }
    // The string is static, so its characters outlast the call. The node needs a writable pointer,
    // which is why a std::string is filled and not the literal passed on.
    static void PointAt(std::string link) {
        static std::string name;
        name = std::move(link);
        XutStrListNode node{nullptr, name.data()};
        ASSERT_TRUE(XutOptionSetStrList(XutOptionLookup("server_names"), &node));
    }
    // Runs the command line and gives what it printed.
    std::string Run(const char *line) {
        // Clearing first limits the returned text to what this one command line prints.
        output.clear();
        XutCommandParseStr(line);
        return output.text();
    }
    static X_INT4 Status() {
        X_INT4 status = -1;
        EXPECT_TRUE(XipcSrvGetConnStatus(&status));
        return status;
    }
    static bool Has(const std::string &text, const std::string &part) {
        return text.find(part) != std::string::npos;
    }
    // Whether the default object has the subject, and with which load-balancing flag.
    static std::string Subscription(const char *subject) {
        X_INT4 subscribed = 0, lb = -1;
        // A failed lookup and a subject that is not subscribed both read as "no"; otherwise the
        // flag follows, as in "lb 0".
        if (!XipcSrvSubjectGetSubscribeLb(subject, &subscribed, &lb) || !subscribed)
            return "no";
        return "lb " + std::to_string(lb);
    }
    Reridira server{{}, false};
    plex::test::OutputCapture output;
};

TEST_F(IpcCommands, ConnectOpensFullOnceAndWarmOnlyFromNone) {
    EXPECT_FALSE(Has(Run("connect"), "connected already"));
    EXPECT_EQ(Status(), X_IPC_SRV_STATUS_FULL);
    // The server notes the connection on its own side, so the test waits for that before reading
    // the counts below.
    ASSERT_TRUE(server.Wait("accepts 1"));
    // Once full, asking for warm is answered like a plain connect and does not step the connection
    // down. The upper-case line shows that case is disregarded in the command and its argument.
    for (const char *line : {"connect", "connect warm", "CONNECT WARM"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(Has(Run(line), "connected already"));
    }
    EXPECT_EQ(Reridira::Item(server.Command("counts"), "accepts"), "1") << "nothing more opened";
    EXPECT_TRUE(
        Has(Run("disconnect full"), "Disconnecting the default server connection completely."));
    EXPECT_EQ(Status(), X_IPC_SRV_STATUS_NONE);
    EXPECT_TRUE(Has(Run("connect warm"), "Opening the default server connection warm."));
    EXPECT_EQ(Status(), X_IPC_SRV_STATUS_WARM);
}

TEST_F(IpcCommands, ConnectReportsAFailedOpen) {
    PointAt("tcp:127.0.0.1:1");
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("server_start_delay"), 0.0));
    EXPECT_TRUE(Has(Run("connect"), "Unable to connect the default server connection: "));
    EXPECT_EQ(Status(), X_IPC_SRV_STATUS_NONE);
}

TEST_F(IpcCommands, DisconnectGoesWarmThenNone) {
    // The message is the same with no connection and with a warm one: without "full", the command
    // acts on a full connection alone.
    EXPECT_TRUE(Has(Run("disconnect"), "no full connection to disconnect"));
    Run("connect");
    ASSERT_EQ(Status(), X_IPC_SRV_STATUS_FULL);
    EXPECT_TRUE(Has(Run("disconnect"), "Disconnecting the default server connection to warm."));
    EXPECT_EQ(Status(), X_IPC_SRV_STATUS_WARM);
    EXPECT_TRUE(Has(Run("disconnect"), "no full connection to disconnect")) << "warm is not full";
    // With "full" the command also closes a warm connection, which the plain form has just
    // declined to do.
    Run("disconnect full");
    EXPECT_EQ(Status(), X_IPC_SRV_STATUS_NONE) << "closed completely from warm";
}

// Wrong usage: the message, the usage hint and the command's help; nothing changes.
TEST_F(IpcCommands, WrongUsagePrintsTheHelp) {
    struct Row {
        const char *line;
        const char *message;
        const char *usage;
    };
    // The rows cover the three kinds of wrong usage: an unknown argument, something extra after a
    // valid one, and a missing subject.
    const Row rows[] = {
        {"connect cold", "connect takes \"warm\" or nothing, not \"cold\".",
         "usage: connect [warm]"},
        {"connect warm now", "takes nothing after \"warm\"", "usage: connect [warm]"},
        {"disconnect half", "disconnect takes \"full\" or nothing, not \"half\".",
         "usage: disconnect [full]"},
        {"disconnect full now", "takes nothing after \"full\"", "usage: disconnect [full]"},
        {"subscribe -load_balancing_off", "subscribe options need a subject after them.",
         "usage: subscribe"},
        {"subscribe -balanced /x/y", "-load_balancing_off only; nothing is subscribed",
         "usage: subscribe"},
        {"unsubscribe", "unsubscribe needs a subject.", "usage: unsubscribe"},
        {"retrieve", "retrieve needs a subject.", "usage: retrieve"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        std::string text = Run(row.line);
        EXPECT_TRUE(Has(text, row.message)) << text;
        EXPECT_TRUE(Has(text, "Usage of the command:")) << text;
        EXPECT_TRUE(Has(text, row.usage)) << text;
        // The command's own usage line has to come after the heading, not merely appear somewhere
        // in the text.
        EXPECT_LT(text.find("Usage of the command:"), text.find(row.usage));
    }
    // One row gave this subject after an unknown option; the whole command must have been
    // rejected, not just the option.
    EXPECT_EQ(Subscription("/x/y"), "no");
}

TEST_F(IpcCommands, RetrieveWithoutSubjectTriesNoConnection) {
    Run("retrieve");
    // The missing subject is noticed before the command would connect, so the status stays at none
    // and the server has accepted nothing.
    EXPECT_EQ(Status(), X_IPC_SRV_STATUS_NONE);
    EXPECT_EQ(Reridira::Item(server.Command("counts"), "accepts"), "0");
}

TEST_F(IpcCommands, SubscribeUnsubscribeAndList) {
    // Connected first; the object's own unique subject is all it has then.
    std::string text = Run("subscribe");
    // No connect command was run: subscribe opens the full connection itself, even when it is only
    // asked for the list.
    EXPECT_EQ(Status(), X_IPC_SRV_STATUS_FULL);
    EXPECT_TRUE(Has(text, std::string(kUsid) + "\n")) << text;
    // Repeating the option is harmless, and it applies to both subjects that follow it.
    text = Run("subscribe -load_balancing_off -load_balancing_off /a rel");
    EXPECT_TRUE(Has(text, "Subscribing to /a.")) << text;
    EXPECT_TRUE(Has(text, "Subscribing to /pfx/rel.")) << "made absolute";
    EXPECT_EQ(Subscription("/a"), "lb 0");
    EXPECT_EQ(Subscription("/pfx/rel"), "lb 0");
    Run("subscribe /c");
    // The option holds for its own command line only, so a plain subscribe afterwards goes back to
    // flag 1.
    EXPECT_EQ(Subscription("/c"), "lb 1");
    ASSERT_TRUE(server.Wait(std::string("subscribed ") + kUsid + " /c"));
    text = Run("subscribe");
    // The list is sorted, one subject to a line, which places the object's unique subject between
    // "/c" and "/pfx/rel".
    EXPECT_TRUE(Has(text, std::string("/a\n/c\n") + kUsid + "\n/pfx/rel\n")) << text;
    EXPECT_TRUE(Has(Run("unsubscribe /a /c"), "Unsubscribing from /c."));
    EXPECT_EQ(Subscription("/a"), "no");
    EXPECT_EQ(Subscription("/c"), "no");
}

TEST_F(IpcCommands, RetrieveSendsEachSubject) {
    std::string text = Run("retrieve /r/one two");
    EXPECT_TRUE(Has(text, "Retrieving the current values of /r/one.")) << text;
    EXPECT_TRUE(Has(text, "Retrieving the current values of /pfx/two.")) << text;
    // Like subscribe, retrieve has connected by itself. Its request reaches the server as message
    // type -73 from the object's unique subject.
    ASSERT_TRUE(server.Wait(std::string("msg ") + kUsid + " -73"));
}

TEST_F(IpcCommands, CommandsOfOneLineAllRun) {
    // Separators with and without spaces around them are both used. The line goes from none to
    // warm, back to none and then to full, so the final status depends on all three commands
    // running in order.
    std::string text = Run("connect warm; disconnect full ; connect");
    EXPECT_TRUE(Has(text, "Opening the default server connection warm.")) << text;
    EXPECT_TRUE(Has(text, "completely")) << text;
    EXPECT_EQ(Status(), X_IPC_SRV_STATUS_FULL);
    // A command used wrongly leaves the next one to run.
    text = Run("connect cold; disconnect");
    // The connection was full from the line before, so this message shows that disconnect ran
    // although connect was rejected.
    EXPECT_TRUE(Has(text, "Disconnecting the default server connection to warm.")) << text;
}

TEST_F(IpcCommands, AddedOnce) {
    for (const char *name : {"connect", "disconnect", "subscribe", "unsubscribe", "retrieve"})
        EXPECT_NE(XutCommandLookup(name), nullptr) << name;
    // SetUp has already added the commands, so this further call finds the names taken and reports
    // it.
    EXPECT_FALSE(XipcInitCommands());
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
}

} // namespace
