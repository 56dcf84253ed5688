// The server options a connection follows while it lives: each change reaches the full
// connection, or the warm one, until the object is closed completely.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <string>

#include "tests/client/srv/send_read_fixture.h"

namespace {

struct Row {
    const char *option;
    X_INT4 kind; // a timeout kind, or -1 for the auto-flush size
    X_REAL8 value;
    X_REAL8 expected;
};

const Row kRows[] = {
    {"server_read_timeout", X_CONN_TIMEOUT_READ, 11.0, 11.0},
    {"server_write_timeout", X_CONN_TIMEOUT_WRITE, 12.0, 12.0},
    {"server_keep_alive_timeout", X_CONN_TIMEOUT_KEEP_ALIVE, 13.0, 13.0},
    {"server_delivery_timeout", X_CONN_TIMEOUT_DELIVERY, 14.0, 14.0},
    {"server_auto_flush_size", -1, 4096.9, 4096.0},
};

X_REAL8 Current(Xconn conn, X_INT4 kind) {
    if (kind < 0) {
        X_INT4 size = 0;
        EXPECT_TRUE(XconnGetAutoFlushSize(conn, &size));
        return size;
    }
    X_REAL8 timeout = -2.0;
    EXPECT_TRUE(XconnGetTimeout(conn, kind, &timeout));
    return timeout;
}

void Change(const Row &row, X_REAL8 value) {
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup(row.option), value)) << row.option;
}

// A warm object's connection follows every option, and the next warm connection does so
// again after the object was closed completely (the callbacks go and come back).
TEST(SrvConnOptionChange, WarmConnectionFollowsEachOption) {
    plex::test::SetBoolOption("server_auto_connect", false);
    XipcSrvConn srv = XipcSrvConnCreate("/opt/me", nullptr, plex::test::kNoServer, nullptr);
    ASSERT_NE(srv, nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    Xconn warm = XipcSrvConnGetWarmConn(srv);
    ASSERT_NE(warm, nullptr);
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.option);
        Change(row, row.value);
        EXPECT_EQ(Current(warm, row.kind), row.expected);
    }
    ASSERT_TRUE(XipcSrvConnCloseNone(srv, 0));
    for (const Row &row : kRows)
        Change(row, row.value + 100.0);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    warm = XipcSrvConnGetWarmConn(srv);
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.option);
        Change(row, row.value);
        EXPECT_EQ(Current(warm, row.kind), row.expected);
    }
    XipcSrvConnDestroy(srv);
}

} // namespace
