// The library's thread switch and the exported default handlers.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/edm.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/connfacade.h>
#include <plexcore/ipc/srv.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "foundation/core/upcalls.h"
#include "tests/support/allocfail.h"
#include "transport/conn/conn.h"
#include "transport/edm/edm.h"

namespace {

// Both flags must be clear at the start, so this test needs a process in which no earlier test has
// switched threads or created a connection. Nothing here turns the switch off again, so whatever
// runs later in the same process runs in thread mode.
TEST(IpcThreadSwitch, SwitchesEveryLayerThenReportsIt) {
    EXPECT_FALSE(XipcThreadEnabled());
    EXPECT_FALSE(plex::ut::ThreadMode());
    ASSERT_TRUE(XipcInitThreads());
    EXPECT_TRUE(XipcThreadEnabled());
    EXPECT_TRUE(plex::ut::ThreadMode());

    // Objects made from now on have their locks.
    Xconn conn = XconnCreate();
    ASSERT_NE(conn, nullptr);
    EXPECT_NE(conn->read_lock, nullptr);
    EXPECT_TRUE(XconnDestroy(conn));
    Xedm edm = XedmCreate("switched");
    ASSERT_NE(edm, nullptr);
    EXPECT_TRUE(edm->has_owner);
    EXPECT_TRUE(XedmDestroy(edm));

    // The default mutex exists, and neither a second switch nor a second call replaces it.
    XutMutex mutex = XipcSrvInitThreadSafe();
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(XipcInitThreads());
    EXPECT_EQ(XipcSrvInitThreadSafe(), mutex);
    // Locking and unlocking shows that the mutex works after the second switch, not just that its
    // pointer stayed the same.
    EXPECT_TRUE(XutMutexLock(mutex, -1.0));
    EXPECT_TRUE(XutMutexUnlock(mutex));
}

TEST(IpcThreadSwitch, AfterAConnectionIsFatal) {
    // In this style googletest starts the test binary again for the child, so the child does not
    // inherit what earlier tests did to the process. The environment settings and the connection
    // below exist only in that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected text is matched against the child's stderr, which is why the fatal error file
    // is pointed there. The connection is destroyed at once and the switch is still refused: what
    // counts is that a connection was ever created, not that one is alive.
    EXPECT_DEATH(
        {
            setenv("ZB_FATAL_ERROR_ABORT", "1", 1);
            XutSetFatalErrorFile(stderr);
            XconnDestroy(XconnCreate());
            XipcInitThreads();
        },
        "Trying to initialize threads AFTER creating one or more connections");
}

// When the fatal path returns, the switch fails with the connection layer's error and the
// flag stays clear.
TEST(IpcThreadSwitch, AfterAConnectionFailsWhenTheFatalPathReturns) {
    // This one runs in the test process itself, so the variable is removed at the end; otherwise a
    // fatal error in a later test would also return instead of ending the process.
    setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1);
    XconnDestroy(XconnCreate());
    // Clears the error so that the code read after the switch can only come from the switch, not
    // from the create or destroy before it.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XipcInitThreads());
    EXPECT_EQ(XutErrNumGet(), X_ERR_INVALID_STATE);
    EXPECT_FALSE(XipcThreadEnabled());
    unsetenv("ZB_FATAL_ERROR_CONTINUE");
}

// A refused allocation makes no default mutex; the next call makes it.
TEST(IpcThreadSwitch, RefusedMemoryMakesNoDefaultMutex) {
    XutMutex made = nullptr;
    // The lambda succeeds once a mutex comes back, and stores it for the comparison below. A count
    // above 1 shows that at least one attempt was refused first. That needs a process without a
    // default mutex: had one existed already, the first attempt would have returned it.
    int runs = plex::test::AllocSweep([&] { return (made = XipcSrvInitThreadSafe()) != nullptr; });
    EXPECT_GT(runs, 1);
    EXPECT_EQ(XipcSrvInitThreadSafe(), made);
}

// Stands in for a handler set by an application. The tests only compare its address, so it has
// nothing to do.
void ApplicationHandler(X_PTR, X_PTR, X_PTR) {}

TEST(IpcConnInit, FillsOnlyEmptyHandlers) {
    struct Row {
        XutCbFunc gmd_before, keep_alive_before, gmd_after, keep_alive_after;
    };
    // The four combinations of empty and occupied for two independent slots. In the second row the
    // first slot is empty and gets the library's default, while the second already holds
    // ApplicationHandler and keeps it.
    const Row rows[] = {
        {nullptr, nullptr, XconnCbConnProcessGmdFailure, XconnCbConnProcessKeepAliveCall},
        {nullptr, ApplicationHandler, XconnCbConnProcessGmdFailure, ApplicationHandler},
        {ApplicationHandler, nullptr, ApplicationHandler, XconnCbConnProcessKeepAliveCall},
        {ApplicationHandler, ApplicationHandler, ApplicationHandler, ApplicationHandler},
    };
    for (const Row &row : rows) {
        // The slots are process-wide variables, so each row sets both of them and does not depend
        // on what the row before left behind.
        XipcCbConnProcessGmdFailure = row.gmd_before;
        XipcCbConnProcessKeepAliveCall = row.keep_alive_before;
        XipcConnInit();
        EXPECT_EQ(XipcCbConnProcessGmdFailure, row.gmd_after);
        EXPECT_EQ(XipcCbConnProcessKeepAliveCall, row.keep_alive_after);
        // A second call changes nothing.
        XipcConnInit();
        EXPECT_EQ(XipcCbConnProcessGmdFailure, row.gmd_after);
        EXPECT_EQ(XipcCbConnProcessKeepAliveCall, row.keep_alive_after);
    }
}

TEST(IpcConnCreate, SwitchesThreadsOnlyWhenAsked) {
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        // Each case runs in a child because the thread switch cannot be taken back in a process.
        // The child reports through its exit code: 0 only if the connection exists, the thread
        // flag matches the request and the read lock is present exactly when threads were asked
        // for.
        EXPECT_EXIT(
            {
                if (asked)
                    setenv("CONN_INIT_THREADS", "", 1);
                else
                    unsetenv("CONN_INIT_THREADS");
                Xconn conn = XipcConnCreate();
                // The switch came first: the new connection has its locks.
                bool ok = conn != nullptr && XipcThreadEnabled() == (asked ? TRUE : FALSE) &&
                          (conn->read_lock != nullptr) == asked;
                XipcConnDestroy(conn);
                std::exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// Every call that makes a connection fills the handlers first, also when it fails, and
// keeps an application's handler.
TEST(IpcConnCreate, CreatingCallsFillTheHandlersFirst) {
    // Most of the arguments are null or -1, so a call may well fail. The handlers must be filled
    // all the same, which proves that filling comes before the arguments are used.
    const std::vector<std::pair<const char *, std::function<Xconn()>>> calls = {
        {"Create", [] { return XipcConnCreate(); }},
        {"Accept", [] { return XipcConnAccept(nullptr); }},
        {"CreateServer", [] { return XipcConnCreateServer(nullptr); }},
        {"CreateClient", [] { return XipcConnCreateClient(nullptr); }},
        {"ConnectBegin", [] { return XipcConnConnectBegin(nullptr); }},
        {"CreateServerLocal", [] { return XipcConnCreateServerLocal(nullptr); }},
        {"CreateClientLocal", [] { return XipcConnCreateClientLocal(nullptr); }},
        {"CreateServerTcp", [] { return XipcConnCreateServerTcp(-1); }},
        {"CreateClientTcp", [] { return XipcConnCreateClientTcp(nullptr, 1); }},
        {"CreateServerDecnet", [] { return XipcConnCreateServerDecnet(nullptr); }},
        {"CreateClientDecnet", [] { return XipcConnCreateClientDecnet(nullptr, nullptr); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        // One slot empty and one occupied, reset before each call, so that every row shows both
        // halves of the rule: the empty slot is filled and the occupied one is left alone.
        XipcCbConnProcessGmdFailure = nullptr;
        XipcCbConnProcessKeepAliveCall = ApplicationHandler;
        Xconn conn = call();
        EXPECT_EQ(XipcCbConnProcessGmdFailure, XconnCbConnProcessGmdFailure);
        EXPECT_EQ(XipcCbConnProcessKeepAliveCall, ApplicationHandler);
        if (conn != nullptr)
            XipcConnDestroy(conn);
    }
}

// Filled in by CountFlushChange. The starting values, pointer 1 and flag -1, differ from the null
// and 0 the test expects, so those can only have come from the callback. The pointer is compared
// and never followed.
struct FlushCalls {
    int calls = 0;
    Xmsg msg = reinterpret_cast<Xmsg>(1);
    X_INT4 flag = -1;
};

// The argument is the address given at registration, here the test's FlushCalls. That object must
// therefore stay alive for as long as the connection can still call back.
void CountFlushChange(X_PTR, X_PTR call_data, X_PTR argument) {
    auto *seen = static_cast<FlushCalls *>(argument);
    auto *data = static_cast<XconnWriteBufferChangeCbData *>(call_data);
    seen->calls++;
    seen->msg = data->msg;
    seen->flag = data->flag;
}

// The write-buffer-change callbacks run after the flush whatever it returned; a NULL
// connection gets the flush's failure and nothing is called.
TEST(IpcConnFlush, CallsTheWriteBufferChangeCallbacksAfterTheFlush) {
    Xconn conn = XipcConnCreate();
    ASSERT_NE(conn, nullptr);
    FlushCalls seen;
    ASSERT_NE(XipcConnWriteBufferChangeCbCreate(conn, CountFlushChange, &seen), nullptr);

    XutErrNumSet(X_ERR_NONE);
    // The layer's own flush gives the result and error that the facade must repeat. It runs after
    // the registration, so the count of 1 checked below also shows that this direct flush called
    // no callback.
    X_BOOL expected = XconnFlush(conn);
    X_INT4 expected_error = XutErrNumGet();
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XipcConnFlush(conn), expected);
    EXPECT_EQ(XutErrNumGet(), expected_error);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.msg, nullptr);
    EXPECT_EQ(seen.flag, 0);

    EXPECT_FALSE(XipcConnFlush(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(XipcConnDestroy(conn));
}

// The accessors of one shape answer what the connection layer answers for the same
// connection: a forwarder bound to the wrong operation shows here.
TEST(IpcConnFacade, AccessorsAnswerAsTheConnectionLayer) {
    using Getter = X_BOOL (*)(Xconn, X_INT4 *);
    struct Row {
        const char *name;
        Getter facade, layer;
    };
    // The name only labels a failure. The two function pointers of a row must be the same
    // operation in the facade and in the layer.
    const Row rows[] = {
        {"GetNumQueued", XipcConnGetNumQueued, XconnGetNumQueued},
        {"GetReadSize", XipcConnGetReadSize, XconnGetReadSize},
        {"GetKeepAliveBlockMode", XipcConnGetKeepAliveBlockMode, XconnGetKeepAliveBlockMode},
        {"GetAutoFlushSize", XipcConnGetAutoFlushSize, XconnGetAutoFlushSize},
        {"GetGmdMaxSize", XipcConnGetGmdMaxSize, XconnGetGmdMaxSize},
        {"GetGmdNumPending", XipcConnGetGmdNumPending, XconnGetGmdNumPending},
        {"GetIntFormat", XipcConnGetIntFormat, XconnGetIntFormat},
        {"GetRealFormat", XipcConnGetRealFormat, XconnGetRealFormat},
        {"GetWriteSize", XipcConnGetWriteSize, XconnGetWriteSize},
        {"GetPid", XipcConnGetPid, XconnGetPid},
        {"GetBlockingClose", XipcConnGetBlockingClose, XconnGetBlockingClose},
        {"GetBlockMode", XipcConnGetBlockMode, XconnGetBlockMode},
        {"TrafficGetBytesRecv", XipcConnTrafficGetBytesRecv, XconnTrafficGetBytesRecv},
        {"TrafficGetBytesSent", XipcConnTrafficGetBytesSent, XconnTrafficGetBytesSent},
        {"TrafficGetMsgsRecv", XipcConnTrafficGetMsgsRecv, XconnTrafficGetMsgsRecv},
        {"TrafficGetMsgsSent", XipcConnTrafficGetMsgsSent, XconnTrafficGetMsgsSent},
        {"BufferGetReadSize", XipcConnBufferGetReadSize, XconnBufferGetReadSize},
        {"BufferGetWriteSize", XipcConnBufferGetWriteSize, XconnBufferGetWriteSize},
    };
    Xconn conn = XipcConnCreate();
    ASSERT_NE(conn, nullptr);
    // Values that differ from one another, so that a swapped pair is told apart.
    ASSERT_TRUE(XipcConnSetReadSize(conn, 3001));
    ASSERT_TRUE(XipcConnSetAutoFlushSize(conn, 5003));
    ASSERT_TRUE(XipcConnSetGmdMaxSize(conn, 7005));
    ASSERT_TRUE(XipcConnSetBlockingClose(conn, 1));
    ASSERT_TRUE(XipcConnSetKeepAliveBlockMode(conn, 1));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Both outputs start from the same odd value, so a getter that fails without writing still
        // compares equal, while one that writes on only one side shows up.
        X_INT4 expected = -77, got = -77;
        XutErrNumSet(X_ERR_NONE);
        X_BOOL expected_ok = row.layer(conn, &expected);
        X_INT4 expected_error = XutErrNumGet();
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(row.facade(conn, &got), expected_ok);
        EXPECT_EQ(XutErrNumGet(), expected_error);
        EXPECT_EQ(got, expected);
        EXPECT_FALSE(row.facade(conn, nullptr));
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    }
    // The loop proves only that facade and layer agree, which they would even if a setter had
    // stored nothing. The fixed numbers show that the setters took effect.
    X_INT4 value = 0;
    EXPECT_TRUE(XipcConnGetReadSize(conn, &value));
    EXPECT_EQ(value, 3001);
    EXPECT_TRUE(XipcConnGetAutoFlushSize(conn, &value));
    EXPECT_EQ(value, 5003);
    X_REAL8 seconds = 0.0;
    ASSERT_TRUE(XipcConnSetTimeout(conn, 1, 2.5));
    EXPECT_TRUE(XconnGetTimeout(conn, 1, &seconds));
    // 2.5 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(seconds, 2.5);
    EXPECT_TRUE(XipcConnDestroy(conn));
}

} // namespace
