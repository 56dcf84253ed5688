// Reading through a server connection object: the fallback of every call over the
// auto-connect rule, the full connection's calls, keep-alive, deleting the
// guaranteed-delivery files, and the dispatch step and read-timeout check.
#include <gtest/gtest.h>

#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/time.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/srv/read.h"
#include "tests/client/srv/send_read_fixture.h"
#include "tests/support/options.h"
#include "tests/support/tempdir.h"
#include "tests/transport/conn/conn_fixture.h"

namespace {

using plex::test::LinkedObject;
using plex::test::Marked;

X_BOOL AnyMsg(Xconn, Xmsg, X_PTR) {
    return TRUE;
}

// One call of the object, made with timeouts that do not wait: whether it succeeded.
struct Call {
    const char *name;
    bool warm_suffices; // the table's fallback lets it work on a warm connection
    std::function<bool(XipcSrvConn)> run;
};

std::vector<Call> Calls() {
    static Xmsg msg = Marked("table");
    auto text_getter = [](X_BOOL (*get)(XipcSrvConn, X_CONST_STR *)) {
        return [get](XipcSrvConn srv) {
            X_CONST_STR text = nullptr;
            return get(srv, &text) != FALSE;
        };
    };
    return {
        {"send", true, [](XipcSrvConn srv) { return XipcSrvConnMsgSend(srv, msg, 0) != FALSE; }},
        {"num queued", true,
         [](XipcSrvConn srv) {
             X_INT4 n = -1;
             return XipcSrvConnGetNumQueued(srv, &n) != FALSE && n == 0;
         }},
        {"process", true, [](XipcSrvConn srv) { return XipcSrvConnMsgProcess(srv, msg) != FALSE; }},
        {"check", false, [](XipcSrvConn srv) { return XipcSrvConnCheck(srv, 0, 0.0) != FALSE; }},
        {"read", false, [](XipcSrvConn srv) { return XipcSrvConnRead(srv, 0.0) != FALSE; }},
        {"next", false, [](XipcSrvConn srv) { return XipcSrvConnMsgNext(srv, 0.0) != nullptr; }},
        {"search", false,
         [](XipcSrvConn srv) {
             return XipcSrvConnMsgSearch(srv, 0.0, AnyMsg, nullptr) != nullptr;
         }},
        {"search type", false,
         [](XipcSrvConn srv) {
             return XipcSrvConnMsgSearchType(srv, 0.0, plex::test::StrType()) != nullptr;
         }},
        {"keep alive", false, [](XipcSrvConn srv) { return XipcSrvConnKeepAlive(srv) != FALSE; }},
        {"flush", false, [](XipcSrvConn srv) { return XipcSrvConnFlush(srv) != FALSE; }},
        {"rpc", false,
         [](XipcSrvConn srv) { return XipcSrvConnMsgSendRpc(srv, msg, 0.0) != nullptr; }},
        {"socket", false,
         [](XipcSrvConn srv) {
             int fd = -1;
             return XipcSrvConnGetSocket(srv, &fd) != FALSE;
         }},
        {"xt source", false,
         [](XipcSrvConn srv) {
             int fd = -1;
             return XipcSrvConnGetXtSource(srv, &fd) != FALSE;
         }},
        {"unique subject", false, text_getter(XipcSrvConnGetUniqueSubject)},
        {"node", false, text_getter(XipcSrvConnGetNode)},
        {"user", false, text_getter(XipcSrvConnGetUser)},
        {"arch", false, text_getter(XipcSrvConnGetArch)},
        {"pid", false,
         [](XipcSrvConn srv) {
             X_INT4 pid = 0;
             return XipcSrvConnGetPid(srv, &pid) != FALSE;
         }},
    };
}

// Without a full connection: a warm one serves the calls whose fallback allows it, every
// other call (and every call without any connection) fails with 502; "server_auto_connect"
// decides only whether an open was tried first.
TEST(SrvConnFallback, EveryCallByStatusAndAutoConnect) {
    ASSERT_TRUE(XipcInitThreads());
    for (bool auto_connect : {false, true}) {
        plex::test::SetBoolOption("server_auto_connect", auto_connect);
        for (bool warm : {false, true}) {
            XipcSrvConn srv = XipcSrvConnCreate("/me/fb", nullptr, plex::test::kNoServer, nullptr);
            ASSERT_NE(srv, nullptr);
            if (warm) {
                ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
            }
            for (const Call &call : Calls()) {
                SCOPED_TRACE(testing::Message()
                             << call.name << " auto " << auto_connect << " warm " << warm);
                int before = plex::ipc::full_open_attempts.load();
                XutErrNumSet(X_ERR_NONE);
                bool ok = call.run(srv);
                EXPECT_EQ(ok, warm && call.warm_suffices);
                if (!ok) {
                    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
                }
                EXPECT_EQ(plex::ipc::full_open_attempts.load() - before, auto_connect ? 1 : 0);
                EXPECT_FALSE(XutRwMutexReadLocked(srv->lock));
                EXPECT_EQ(srv->conn, nullptr);
            }
            XipcSrvConnDestroy(srv);
        }
    }
}

// With a full connection every call reaches it: those that need something from the server
// (which stays silent here) fail with the connection's own error, never 502.
TEST(SrvConnFallback, EveryCallOnTheFullConnection) {
    LinkedObject o;
    ASSERT_TRUE(o.ok());
    const std::vector<std::string> answered = {
        "send",           "num queued", "process", "flush", "socket", "xt source",
        "unique subject", "node",       "user",    "arch",  "pid"};
    for (const Call &call : Calls()) {
        if (std::string(call.name) == "keep alive")
            continue; // waits for its answer: the keep-alive tests have it
        SCOPED_TRACE(call.name);
        XutErrNumSet(X_ERR_NONE);
        bool ok = call.run(o.srv);
        bool expected = std::find(answered.begin(), answered.end(), call.name) != answered.end();
        EXPECT_EQ(ok, expected);
        if (!ok) {
            EXPECT_NE(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
        }
        EXPECT_EQ(o.srv->conn, o.client);
    }
}

TEST(SrvConnFallback, NullAndTimeoutChecks) {
    LinkedObject o;
    ASSERT_TRUE(o.ok());
    EXPECT_FALSE(XipcSrvConnRead(o.srv, -0.5));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_FALSE(XipcSrvConnCheck(o.srv, 0, -2.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_EQ(XipcSrvConnMsgNext(o.srv, -3.0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_EQ(XipcSrvConnMsgSearch(o.srv, 0.0, nullptr, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XipcSrvConnMsgSearchType(o.srv, 0.0, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XipcSrvConnMsgSendRpc(o.srv, nullptr, 1.0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XipcSrvConnGetPid(o.srv, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XipcSrvConnKeepAlive(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XipcSrvConnGmdFileDelete(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XipcSrvConnMsgProcess(o.srv, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // A wrong timeout is refused before the connection is looked at.
    XipcSrvConn none = XipcSrvConnCreate("/me/none", nullptr, plex::test::kNoServer, nullptr);
    EXPECT_EQ(XipcSrvConnMsgNext(none, -0.25), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    XipcSrvConnDestroy(none);
}

// On a warm object next and search hand out what its queue holds without waiting; an empty
// queue, like check and read, sleeps and fails with 502 (a second for -1.0).
TEST(SrvConnFallback, WarmQueueServedWithoutWaiting) {
    ASSERT_TRUE(XipcInitThreads());
    plex::test::SetBoolOption("server_auto_connect", false);
    XipcSrvConn srv = XipcSrvConnCreate("/me/warmq", nullptr, plex::test::kNoServer, nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    XmsgMt other = XmsgMtLookup("srv_read_other");
    if (other == nullptr)
        other = XmsgMtCreate("srv_read_other", 7301, "int4");
    const char *texts[] = {"one", "two", "three"};
    for (const char *text : texts)
        ASSERT_TRUE(XconnMsgInsert(srv->warm_conn, Marked(text), -1));
    Xmsg odd = XmsgCreate(other);
    XmsgAppendInt4(odd, 7);
    ASSERT_TRUE(XconnMsgInsert(srv->warm_conn, odd, -1));

    Xmsg found = XipcSrvConnMsgSearchType(srv, -1.0, other);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, odd);
    XconnMsgDestroy(found);
    for (const char *text : texts) {
        Xmsg msg = XipcSrvConnMsgNext(srv, -1.0);
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(plex::test::TextOfStr(msg), text);
        XconnMsgDestroy(msg);
    }
    EXPECT_EQ(XipcSrvConnMsgSearch(srv, 0.0, AnyMsg, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    EXPECT_FALSE(XipcSrvConnRead(srv, -1.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    XipcSrvConnDestroy(srv);
}

// The full connection's calls reach the server: its identity, keep-alive answered by it,
// a read of what it sent.
TEST(SrvConnFull, PeerIdentityKeepAliveAndRead) {
    LinkedObject o;
    ASSERT_TRUE(o.ok());
    int fd = -1, source = -2;
    ASSERT_TRUE(XipcSrvConnGetSocket(o.srv, &fd));
    ASSERT_TRUE(XipcSrvConnGetXtSource(o.srv, &source));
    EXPECT_GE(fd, 0);
    EXPECT_EQ(fd, source);
    X_INT4 pid = 0;
    ASSERT_TRUE(XipcSrvConnGetPid(o.srv, &pid));
    EXPECT_EQ(pid, static_cast<X_INT4>(getpid())); // the stand-in runs in this process
    struct Text {
        X_BOOL (*object)(XipcSrvConn, X_CONST_STR *);
        X_BOOL (*conn)(Xconn, X_CONST_STR *);
    };
    for (const Text &t :
         {Text{XipcSrvConnGetUniqueSubject, XconnGetUniqueSubject},
          Text{XipcSrvConnGetNode, XconnGetNode}, Text{XipcSrvConnGetUser, XconnGetUser},
          Text{XipcSrvConnGetArch, XconnGetArch}}) {
        X_CONST_STR got = nullptr, learnt = nullptr;
        ASSERT_TRUE(t.object(o.srv, &got));
        ASSERT_TRUE(t.conn(o.client, &learnt));
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, learnt);
    }

    // The server answers probes while it processes what comes.
    std::atomic<bool> stop{false};
    std::thread server([&] {
        while (!stop) {
            if (Xmsg msg = XconnMsgNext(o.server, 0.05)) {
                XconnMsgProcess(o.server, msg);
                XconnMsgDestroy(msg);
            }
        }
    });
    EXPECT_TRUE(XipcSrvConnKeepAlive(o.srv)) << XutErrNumGet();
    stop = true;
    server.join();

    EXPECT_FALSE(XipcSrvConnRead(o.srv, 0.0));
    EXPECT_NE(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    XconnMsgWrite(o.server, plex::test::StrType(), X_MSG_FT_STR, "from server", 0);
    XconnFlush(o.server);
    ASSERT_TRUE(XipcSrvConnCheck(o.srv, 0, 30.0));
    Xmsg msg = XipcSrvConnMsgSearchType(o.srv, 30.0, plex::test::StrType());
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(plex::test::TextOfStr(msg), "from server");
    XconnMsgDestroy(msg);
}

void CountProcessed(X_PTR, X_PTR, X_PTR argument) {
    ++*static_cast<std::atomic<int> *>(argument);
}

// The dispatch step processes and destroys what was queued; the read-timeout check sends a
// probe only after the read timeout passed, and without waiting for its answer.
TEST(SrvConnFull, DispatchStepAndReadTimeoutCheck) {
    LinkedObject o;
    ASSERT_TRUE(o.ok());
    std::atomic<int> processed{0};
    ASSERT_NE(XconnProcessCbCreate(o.client, plex::test::StrType(), CountProcessed, &processed),
              nullptr);
    for (int i = 0; i < 5; i++)
        XconnMsgWrite(o.server, plex::test::StrType(), X_MSG_FT_STR, "queued", 0);
    XconnFlush(o.server);
    X_INT4 queued = 0;
    while (queued < 5 && XconnRead(o.client, 30.0))
        XconnGetNumQueued(o.client, &queued);
    ASSERT_EQ(queued, 5);
    ipcSrvConnDispatchStep(o.srv);
    EXPECT_EQ(processed.load(), 5);
    XconnGetNumQueued(o.client, &queued);
    EXPECT_EQ(queued, 0);

    XconnSetKeepAliveBlockMode(o.client, 1);
    XconnSetTimeout(o.client, X_CONN_TIMEOUT_READ, 60.0);
    ipcSrvConnReadTimeoutCheck(o.client); // data came just now: nothing is sent
    o.client->last_read_time = XutGetWallTime() - 120.0;
    ipcSrvConnReadTimeoutCheck(o.client);
    X_INT4 mode = -1;
    XconnGetKeepAliveBlockMode(o.client, &mode);
    EXPECT_EQ(mode, 1);
    Xmsg end = Marked("end");
    XipcSrvConnMsgSend(o.srv, end, 0);
    XmsgDestroy(end);
    std::vector<std::string> types;
    for (;;) {
        Xmsg msg = o.Received();
        ASSERT_NE(msg, nullptr);
        XmsgMt mt = nullptr;
        X_CONST_STR name = "";
        XmsgGetType(msg, &mt);
        XmsgMtGetName(mt, &name);
        types.push_back(name);
        XconnMsgDestroy(msg);
        if (mt == plex::test::StrType())
            break;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"keep_alive_call", "conn_test_str"}));
}

TEST(SrvConnGmd, FileDelete) {
    ASSERT_TRUE(XipcInitThreads());
    plex::test::TempDir tmp;
    // The first object makes the server options; the names are read at each use.
    XipcSrvConn srv = XipcSrvConnCreate("/me/gmd", nullptr, plex::test::kNoServer, nullptr);
    plex::test::SetTextOption("ipc_gmd_directory", tmp.path().c_str());
    ASSERT_TRUE(XutOptionSetEnum(XutOptionLookup("server_gmd_file_name"), "mybase"));
    plex::test::SetBoolOption("server_auto_connect", false);
    std::string dir = tmp.path() + "/gmd/me_gmd";
    ASSERT_EQ(mkdir((tmp.path() + "/gmd").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const char *exts[] = {".hsn", ".map", ".msg"};
    for (const char *ext : exts)
        std::ofstream(dir + "/mybase" + ext) << "x";
    auto exists = [&](const char *ext) {
        struct stat st;
        return stat((dir + "/mybase" + ext).c_str(), &st) == 0;
    };

    // No connection: the files the options name go.
    EXPECT_TRUE(XipcSrvConnGmdFileDelete(srv)) << XutErrNumGet();
    for (const char *ext : exts)
        EXPECT_FALSE(exists(ext)) << ext;

    // A connection with its spool open refuses and deletes nothing.
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    ASSERT_TRUE(XconnGmdFileCreate(srv->warm_conn));
    EXPECT_FALSE(XipcSrvConnGmdFileDelete(srv));
    EXPECT_EQ(XutErrNumGet(), X_ERR_IN_USE);
    EXPECT_TRUE(exists(".map"));
    EXPECT_TRUE(exists(".msg"));
    XipcSrvConnDestroy(srv);
}

} // namespace
