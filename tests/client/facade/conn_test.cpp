// The library's thread switch and the exported default handlers.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/edm.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srv.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>

#include <cstdio>
#include <cstdlib>

#include "foundation/core/upcalls.h"
#include "tests/support/allocfail.h"
#include "transport/conn/conn.h"
#include "transport/edm/edm.h"

namespace {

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
    EXPECT_TRUE(XutMutexLock(mutex, -1.0));
    EXPECT_TRUE(XutMutexUnlock(mutex));
}

TEST(IpcThreadSwitch, AfterAConnectionIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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
    setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1);
    XconnDestroy(XconnCreate());
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XipcInitThreads());
    EXPECT_EQ(XutErrNumGet(), X_ERR_INVALID_STATE);
    EXPECT_FALSE(XipcThreadEnabled());
    unsetenv("ZB_FATAL_ERROR_CONTINUE");
}

// A refused allocation makes no default mutex; the next call makes it.
TEST(IpcThreadSwitch, RefusedMemoryMakesNoDefaultMutex) {
    XutMutex made = nullptr;
    int runs = plex::test::AllocSweep([&] { return (made = XipcSrvInitThreadSafe()) != nullptr; });
    EXPECT_GT(runs, 1);
    EXPECT_EQ(XipcSrvInitThreadSafe(), made);
}

void ApplicationHandler(X_PTR, X_PTR, X_PTR) {}

TEST(IpcConnInit, FillsOnlyEmptyHandlers) {
    struct Row {
        XutCbFunc gmd_before, keep_alive_before, gmd_after, keep_alive_after;
    };
    const Row rows[] = {
        {nullptr, nullptr, XconnCbConnProcessGmdFailure, XconnCbConnProcessKeepAliveCall},
        {nullptr, ApplicationHandler, XconnCbConnProcessGmdFailure, ApplicationHandler},
        {ApplicationHandler, nullptr, ApplicationHandler, XconnCbConnProcessKeepAliveCall},
        {ApplicationHandler, ApplicationHandler, ApplicationHandler, ApplicationHandler},
    };
    for (const Row &row : rows) {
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

} // namespace
