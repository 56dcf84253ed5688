// Closing a server connection object against the stand-in server: what the server is told,
// what becomes of the subscriptions, and the statuses "srv_close" reports.
#include <gtest/gtest.h>

#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/client/srv/send_read_fixture.h"
#include "tests/support/reridira.h"

namespace {

using plex::test::Reridira;
using Change = std::pair<intptr_t, intptr_t>;

void RecordClose(X_PTR, X_PTR call_data, X_PTR arg) {
    auto *data = static_cast<XipcSrvConnStatusCbData *>(call_data);
    static_cast<std::vector<Change> *>(arg)->emplace_back(data->old_status, data->new_status);
}

// The disconnect modes the server recorded from the client, in order.
std::vector<std::string> Disconnects(Reridira &server, const std::string &usid) {
    std::vector<std::string> lines, modes;
    server.Command("received " + usid, &lines);
    for (const std::string &line : lines)
        if (Reridira::Item(line, "type") == "-5")
            modes.push_back(line.substr(line.rfind("int2:") + 5));
    return modes;
}

TEST(SrvConnClose, EachWayOfClosing) {
    struct Row {
        const char *name;
        X_INT4 start; // status opened to first
        std::function<X_BOOL(XipcSrvConn)> close;
        X_INT4 err; // 0 when the close succeeds
        std::vector<std::string> disconnects;
        std::vector<Change> changes;
        X_INT4 subscriptions_after; // -1: no connection left to ask
    };
    const Row rows[] = {
        {"full to none",
         X_IPC_SRV_STATUS_FULL,
         [](XipcSrvConn s) { return XipcSrvConnClose(s, X_IPC_SRV_STATUS_NONE); },
         0,
         {"1"},
         {{2, 0}},
         -1},
        {"full to none, no goodbye",
         X_IPC_SRV_STATUS_FULL,
         [](XipcSrvConn s) { return XipcSrvConnCloseNone(s, 1); },
         0,
         {},
         {{2, 0}},
         -1},
        {"full to warm",
         X_IPC_SRV_STATUS_FULL,
         [](XipcSrvConn s) { return XipcSrvConnClose(s, X_IPC_SRV_STATUS_WARM); },
         0,
         {"1"},
         {{2, 1}},
         3},
        {"warm to none",
         X_IPC_SRV_STATUS_WARM,
         [](XipcSrvConn s) { return XipcSrvConnCloseNone(s, 0); },
         0,
         {},
         {{1, 0}},
         -1},
        {"warm to warm",
         X_IPC_SRV_STATUS_WARM,
         XipcSrvConnCloseWarm,
         X_ERR_SERVER_NOT_CONNECTED,
         {},
         {},
         3},
        {"bad goodbye flag",
         X_IPC_SRV_STATUS_FULL,
         [](XipcSrvConn s) { return XipcSrvConnCloseNone(s, 2); },
         X_ERR_VALUE_INVALID,
         {},
         {},
         3},
        {"bad status",
         X_IPC_SRV_STATUS_FULL,
         [](XipcSrvConn s) { return XipcSrvConnClose(s, X_IPC_SRV_STATUS_FULL); },
         X_ERR_VALUE_INVALID,
         {},
         {},
         3},
    };
    ASSERT_TRUE(XutOptionSetEnum(XutOptionLookup("server_disconnect_mode"), "warm"));
    // So that asking after a close does not open again.
    plex::test::SetBoolOption("server_auto_connect", false);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Reridira server({}, false);
        ASSERT_TRUE(server.started());
        XipcSrvConn srv =
            XipcSrvConnCreate("/close/me", nullptr, server.link_name().c_str(), nullptr);
        ASSERT_NE(srv, nullptr);
        std::vector<Change> changes;
        ASSERT_NE(XipcSrvConnCloseCbCreate(srv, RecordClose, &changes), nullptr);
        ASSERT_TRUE(XipcSrvConnOpen(srv, row.start)) << XutErrNumGet();
        ASSERT_TRUE(XipcSrvConnSubjectSetSubscribe(srv, "/close/a", 1));
        ASSERT_TRUE(XipcSrvConnSubjectSetSubscribe(srv, "/close/b", 1));
        if (row.start == X_IPC_SRV_STATUS_FULL) {
            ASSERT_TRUE(XipcSrvConnFlush(srv));
            ASSERT_TRUE(server.Wait("subscribed /close/me /close/b"));
        }
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(row.close(srv), row.err == 0 ? TRUE : FALSE);
        EXPECT_EQ(XutErrNumGet(), row.err);
        if (row.start == X_IPC_SRV_STATUS_FULL) {
            // The server closes a client that said goodbye; one that did not is still there.
            if (!row.disconnects.empty()) {
                EXPECT_TRUE(server.Wait("gone /close/me"));
            }
            EXPECT_EQ(Disconnects(server, "/close/me"), row.disconnects);
        } else {
            EXPECT_EQ(Reridira::Item(server.Command("counts"), "accepts"), "0");
        }
        EXPECT_EQ(changes, row.changes);
        if (row.subscriptions_after >= 0) {
            EXPECT_EQ(XipcSrvConnSubjectNumSubscribe(srv), row.subscriptions_after);
        } else {
            EXPECT_EQ(XipcSrvConnSubjectNumSubscribe(srv), 0);
            EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
        }
        XipcSrvConnDestroy(srv);
    }
}

} // namespace
