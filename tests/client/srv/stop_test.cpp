// Server stop, subject retrieve and the default connection's standard subjects, against
// the stand-in server.
#include <gtest/gtest.h>

#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srv.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ipc/srvgmd.h>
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

// Checks calls that take no connection object and work on the default one, so the tests steer them
// through options. A test that needs a server starts one and calls PointAt before anything uses
// the default object. It then makes its calls and reads what arrived through Received. This
// constant ties the two helpers together: the default object connects under this name, and the
// server is asked for its record by the same name.
constexpr const char *kUsid = "/dflt/stop";

// The default object reaches the server through option "server_names", as kUsid with the
// prefix.
void PointAt(Reridira &server, const char *prefix = "/pfx") {
    // Static, so that the text the list node points to still exists after the function returns.
    static std::string name;
    name = server.link_name();
    XutStrListNode node{nullptr, name.data()};
    ASSERT_TRUE(XutOptionSetStrList(XutOptionLookup("server_names"), &node));
    ASSERT_TRUE(XutOptionSetStr(XutOptionLookup("unique_subject"), kUsid));
    ASSERT_TRUE(XutOptionSetStr(XutOptionLookup("default_subject_prefix"), prefix));
}

// The lines the server received from the default object of the type, once all it sent
// has arrived (the keep-alive probe behind them is answered).
std::vector<std::string> Received(Reridira &server, const char *type) {
    XipcSrvConn srv = nullptr;
    EXPECT_TRUE(XipcSrvGetSrv(&srv));
    EXPECT_TRUE(XipcSrvConnKeepAlive(srv));
    XipcSrvConnFlush(srv);
    std::vector<std::string> lines, of_type;
    EXPECT_TRUE(plex::test::WaitFor([&] {
        // Emptied before each try, so that the last line and the filtering below come from one
        // reply only.
        lines.clear();
        server.Command(std::string("received ") + kUsid, &lines);
        return !lines.empty() && Reridira::Item(lines.back(), "type") == "-19";
    }));
    for (const std::string &line : lines)
        if (Reridira::Item(line, "type") == type)
            of_type.push_back(line);
    return of_type;
}

TEST(SrvStop, AnsweredStopKeepsTheErrorCallback) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    PointAt(server);
    // Both stops go to the same server, which answers and stays up, so the second one succeeds as
    // well.
    for (X_INT4 stop_type : {1, 4}) {
        SCOPED_TRACE(stop_type);
        EXPECT_TRUE(XipcSrvStop(stop_type)) << XutErrNumGet();
        XipcSrvConn srv = nullptr;
        ASSERT_TRUE(XipcSrvGetSrv(&srv));
        // Looked up after each stop, because a stop that took the library's own error callback
        // away would leave the default object without it.
        EXPECT_NE(XipcSrvConnErrorCbLookup(srv, XipcCbSrvError, nullptr), nullptr);
    }
    std::vector<std::string> calls = Received(server, "-4");
    // The lines are indexed below, so a missing request has to end the test here.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find("int4:1"), std::string::npos) << calls[0];
    // The stop goes to the relative subject "_server", which the default prefix makes absolute.
    EXPECT_EQ(Reridira::Item(calls[1], "dest"), "/pfx/_server");
}

TEST(SrvStop, LostConnectionFailsAndKeepsTheErrorCallback) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    PointAt(server);
    // Opened explicitly, because automatic connecting is switched off before the stop and the stop
    // needs a connection it can lose.
    ASSERT_TRUE(XipcSrvCreate(X_IPC_SRV_STATUS_FULL));
    // The server goes without answering: the stop request is the last message it takes.
    ASSERT_EQ(server.Command("noreply -4").rfind("ok", 0), 0u);
    // With position 0, rfind can match only at the start, so this asks whether the reply begins
    // with "ok".
    ASSERT_EQ(server.Command(std::string("drop ") + kUsid + " 1").rfind("ok", 0), 0u);
    // Keeps the object from replacing the lost connection with a new one, which could let the stop
    // succeed.
    ASSERT_TRUE(XutOptionSetBool(XutOptionLookup("server_auto_connect"), FALSE));
    EXPECT_FALSE(XipcSrvStop(2));
    EXPECT_NE(XutErrNumGet(), X_ERR_NONE);
    XipcSrvConn srv = nullptr;
    ASSERT_TRUE(XipcSrvGetSrv(&srv));
    EXPECT_NE(XipcSrvConnErrorCbLookup(srv, XipcCbSrvError, nullptr), nullptr);
}

TEST(SrvStop, RefusedBeforeSending) {
    // 0 and 5 lie right beside the accepted 1 and 4. No server has been named yet, so the value is
    // refused without one.
    for (X_INT4 stop_type : {0, 5, -1}) {
        EXPECT_FALSE(XipcSrvStop(stop_type));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
    // No server, and none to be opened: 502, and the default mutex is free for the next.
    XutStrListNode node{nullptr, const_cast<char *>("tcp:127.0.0.1:1")};
    ASSERT_TRUE(XutOptionSetStrList(XutOptionLookup("server_names"), &node));
    ASSERT_TRUE(XipcInitThreads());
    ASSERT_TRUE(XutOptionSetBool(XutOptionLookup("server_auto_connect"), FALSE));
    // The second round would meet a mutex that the failure in the first had left locked.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(XipcSrvStop(1));
        EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    }
    // A null argument is reported as a type mismatch here, not as a null pointer.
    EXPECT_EQ(XipcSrvFork(nullptr), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_MISMATCH);
}

// Retrieval sends the subject as given to "_daq"; the default connection's retrieval
// covers "_time" and every standard subject, absolute.
TEST(SrvSubjectRetrieve, SendsTheSubjectsAsGiven) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    PointAt(server);
    setenv("RUN_TEST", "1", 1);
    setenv("ZBDEBUGFILENAME", "stderr", 1);
    // Gives the process the type behind "/pfx/_tool", the last subject expected below.
    XutInit("zbtool");
    ASSERT_TRUE(XutOptionSetBool(XutOptionLookup("server_msg_send"), FALSE));
    EXPECT_TRUE(XipcSrvSubjectRetrieve("rel/subject"));
    // Refused before anything is sent, which is why the list below has no entry for it.
    EXPECT_FALSE(XipcSrvSubjectRetrieve("//"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_TRUE(XipcSrvStdSubjectRetrieve(1));
    std::vector<std::string> fields;
    for (const std::string &line : Received(server, "-73")) {
        EXPECT_EQ(Reridira::Item(line, "dest"), "/pfx/_daq");
        // The fields follow the "| " in a line; adding 2 skips that separator and leaves text such
        // as "str:rel/subject".
        fields.push_back(line.substr(line.find("| ") + 2));
    }
    // One subject from the single call, unprefixed, then four from the standard call: "_time"
    // first, the others in traversal order.
    EXPECT_EQ(fields,
              (std::vector<std::string>{"str:rel/subject", "str:/pfx/_time", "str:/pfx/_node_dg",
                                        "str:/pfx/_all", "str:/pfx/_tool"}));
    EXPECT_FALSE(XipcSrvStdSubjectRetrieve(2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
}

X_INT4 Collect(X_CONST_STR subject, X_CONST_STR, X_PTR argument) {
    static_cast<std::vector<std::string> *>(argument)->emplace_back(subject);
    return 0;
}

TEST(SrvStdSubjects, DefaultFormsPutTimeFirst) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    PointAt(server);
    setenv("RUN_TEST", "1", 1);
    std::vector<std::string> seen;
    // FALSE is the normal end of a traversal whose callback always returns 0; the error number
    // confirms it.
    EXPECT_FALSE(XipcSrvStdSubjectTraverse(1, Collect, &seen));
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    // This test sets no process type, so the list ends at "_all".
    EXPECT_EQ(seen, (std::vector<std::string>{"/pfx/_time", "/pfx/_node_dg", "/pfx/_all"}));
    ASSERT_TRUE(XipcSrvStdSubjectSetSubscribe(1, 1));
    XipcSrvConn srv = nullptr;
    ASSERT_TRUE(XipcSrvGetSrv(&srv));
    for (const std::string &subject : seen) {
        // Starts as "not subscribed", so the check passes only if the call really writes 1.
        X_INT4 subscribed = 0;
        ASSERT_TRUE(XipcSrvConnSubjectGetSubscribe(srv, subject.c_str(), &subscribed));
        EXPECT_EQ(subscribed, 1) << subject;
    }
    // One request for each of the three subjects in seen, "_time" included.
    EXPECT_EQ(Received(server, "-76").size(), 3u);
    // Each pair has one bad value beside a valid 0, so both arguments are shown to be checked.
    for (auto bad : {std::pair{2, 0}, std::pair{0, -1}}) {
        EXPECT_FALSE(XipcSrvStdSubjectSetSubscribe(bad.first, bad.second));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
    EXPECT_FALSE(XipcSrvStdSubjectTraverse(3, Collect, &seen));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
}

} // namespace
