// The keep-alive probe between two connections: blocking probes answered while other
// traffic stays queued, probes crossing each other, a silent peer, and the non-blocking
// probe with its exchanged timeouts.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "messages/msg.h"
#include "tests/transport/conn/conn_fixture.h"
#include "tests/transport/conn/pair_fixture.h"
#include "tests/transport/conn/read_fixture.h"
#include "transport/conn/conn.h"

namespace {

using plex::test::ConnOnScript;
using plex::test::ConnPair;
using plex::test::SendStep;
using plex::test::TextMsg;
using plex::test::TextOf;

X_REAL8 Timeout(Xconn conn, X_INT4 kind) {
    X_REAL8 seconds = -2.0;
    XconnGetTimeout(conn, kind, &seconds);
    return seconds;
}

// The peer's side, b of the pair, answering probes in its main loop until the link
// closes; ending it closes a first.
struct PeerLoop {
    ConnPair &pair;
    std::thread thread;
    explicit PeerLoop(ConnPair &p) : pair(p), thread([this] { XconnMainLoop(pair.b, -1.0); }) {}
    ~PeerLoop() {
        if (pair.a != nullptr)
            XconnDestroy(pair.a);
        pair.a = nullptr;
        thread.join();
    }
    PeerLoop(const PeerLoop &) = delete;
    PeerLoop &operator=(const PeerLoop &) = delete;
};

TEST(ConnKeepAlive, BlockingProbeLeavesOtherTrafficQueuedInOrder) {
    ConnPair p;
    ASSERT_NE(p.b, nullptr);
    ASSERT_TRUE(XconnSetTimeout(p.a, X_CONN_TIMEOUT_KEEP_ALIVE, 30.0));
    ASSERT_TRUE(XconnSetTimeout(p.a, X_CONN_TIMEOUT_READ, 7.0));
    // What the peer sent before it answers is in front of the answer on the wire.
    for (int i = 0; i < 3; i++) {
        Xmsg m = TextMsg("before" + std::to_string(i));
        ASSERT_TRUE(XconnMsgSend(p.b, m));
        XmsgDestroy(m);
    }
    ASSERT_TRUE(XconnFlush(p.b));
    PeerLoop peer(p);
    EXPECT_TRUE(XconnKeepAlive(p.a));
    EXPECT_EQ(Timeout(p.a, X_CONN_TIMEOUT_READ), 7.0); // given back
    EXPECT_EQ(p.a->keep_alive_in_progress, 0);
    for (int i = 0; i < 3; i++) {
        Xmsg m = XconnMsgNext(p.a, 30.0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(TextOf(m), "before" + std::to_string(i));
        XconnMsgDestroy(m);
    }
    X_INT4 queued = -1;
    XconnGetNumQueued(p.a, &queued);
    EXPECT_EQ(queued, 0); // neither the probe nor its answer stays behind
}

TEST(ConnKeepAlive, ProbesFromBothSidesAtOnceAreBothAnswered) {
    ConnPair p;
    ASSERT_NE(p.b, nullptr);
    for (Xconn c : {p.a, p.b})
        ASSERT_TRUE(XconnSetTimeout(c, X_CONN_TIMEOUT_KEEP_ALIVE, 30.0));
    for (int round = 0; round < 20; round++) {
        auto side = std::async(std::launch::async, [&] { return XconnKeepAlive(p.b); });
        EXPECT_TRUE(XconnKeepAlive(p.a)) << round << " error " << XutErrNumGet();
        EXPECT_TRUE(side.get()) << round;
    }
    for (Xconn c : {p.a, p.b}) {
        X_INT4 queued = -1;
        XconnGetNumQueued(c, &queued);
        EXPECT_EQ(queued, 0);
    }
}

TEST(ConnKeepAlive, SilentPeer) {
    ConnPair p;
    ASSERT_NE(p.b, nullptr);
    ASSERT_TRUE(XconnSetTimeout(p.a, X_CONN_TIMEOUT_KEEP_ALIVE, 0.05));
    ASSERT_TRUE(XconnSetTimeout(p.a, X_CONN_TIMEOUT_READ, 4.0));
    // The probe itself gives up with a timeout, the timeouts and the flag as before.
    EXPECT_FALSE(XconnKeepAlive(p.a));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_EQ(Timeout(p.a, X_CONN_TIMEOUT_READ), 4.0);
    EXPECT_EQ(p.a->keep_alive_in_progress, 0);
    // Zero keep alive timeout: no probe in either mode.
    ASSERT_TRUE(XconnSetTimeout(p.a, X_CONN_TIMEOUT_KEEP_ALIVE, 0.0));
    for (X_INT4 mode : {1, 0}) {
        ASSERT_TRUE(XconnSetKeepAliveBlockMode(p.a, mode));
        EXPECT_FALSE(XconnKeepAlive(p.a));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
        EXPECT_EQ(p.a->keep_alive_in_progress, 0);
    }
    EXPECT_FALSE(XconnKeepAlive(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// The callbacks registered on the connection for "keep_alive_result".
int ResultCallbacks(Xconn conn) {
    auto list = static_cast<XutCbList>(XutHashLookupInt(conn->process_cb_table, -18));
    if (list == nullptr)
        return 0;
    int count = 0;
    XutCbListTraverse(
        list,
        [](XutCbList, XutCb, X_PTR n) -> X_INT4 {
            ++*static_cast<int *>(n);
            return 0;
        },
        &count);
    return count;
}

TEST(ConnKeepAlive, NonBlockingProbeExchangesTheTimeoutsUntilItsAnswer) {
    ConnPair p;
    ASSERT_NE(p.b, nullptr);
    ASSERT_TRUE(XconnSetKeepAliveBlockMode(p.a, 0));
    ASSERT_TRUE(XconnSetTimeout(p.a, X_CONN_TIMEOUT_READ, 3.0));
    ASSERT_TRUE(XconnSetTimeout(p.a, X_CONN_TIMEOUT_KEEP_ALIVE, 20.0));
    PeerLoop peer(p);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        p.a->last_read_time = 0.0;
        ASSERT_TRUE(XconnKeepAlive(p.a));
        EXPECT_GT(p.a->last_read_time, 0.0); // the idle wait starts over
        EXPECT_EQ(Timeout(p.a, X_CONN_TIMEOUT_READ), 20.0);
        EXPECT_EQ(Timeout(p.a, X_CONN_TIMEOUT_KEEP_ALIVE), 3.0);
        // A second probe before the answer is refused and changes nothing.
        EXPECT_FALSE(XconnKeepAlive(p.a));
        EXPECT_EQ(XutErrNumGet(), X_ERR_IN_PROGRESS);
        EXPECT_EQ(Timeout(p.a, X_CONN_TIMEOUT_READ), 20.0);
        // The answer, processed by the application, gives them back.
        Xmsg answer = XconnMsgNext(p.a, 30.0);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->type_num, -18);
        EXPECT_TRUE(XconnMsgProcess(p.a, answer));
        XconnMsgDestroy(answer);
        EXPECT_EQ(Timeout(p.a, X_CONN_TIMEOUT_READ), 3.0);
        EXPECT_EQ(Timeout(p.a, X_CONN_TIMEOUT_KEEP_ALIVE), 20.0);
        EXPECT_EQ(p.a->keep_alive_in_progress, 0);
        EXPECT_EQ(ResultCallbacks(p.a), 0); // the registration ended itself
    }
}

TEST(ConnKeepAlive, SilentPeerIsDetectedByTheInputCheckInBothModes) {
    for (X_INT4 mode : {1, 0}) {
        SCOPED_TRACE(mode);
        ConnPair p;
        ASSERT_NE(p.b, nullptr);
        ASSERT_TRUE(XconnSetBlockMode(p.a, 0));
        ASSERT_TRUE(XconnSetKeepAliveBlockMode(p.a, mode));
        ASSERT_TRUE(XconnSetTimeout(p.a, X_CONN_TIMEOUT_READ, 0.02));
        ASSERT_TRUE(XconnSetTimeout(p.a, X_CONN_TIMEOUT_KEEP_ALIVE, 0.05));
        int errors = 0;
        XconnErrorCbCreate(
            p.a, [](X_PTR, X_PTR, X_PTR arg) { ++*static_cast<int *>(arg); }, &errors);
        // Blocking: the probe times out. Non-blocking: the first idle period probes, the
        // second, as long as the keep alive timeout, finds the probe unanswered.
        EXPECT_FALSE(XconnCheck(p.a, 0, -1.0));
        EXPECT_EQ(XutErrNumGet(), X_ERR_FAILURE_DETECTED);
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(p.a->keep_alive_in_progress, mode == 0 ? 1 : 0);
        EXPECT_EQ(Timeout(p.a, X_CONN_TIMEOUT_READ), mode == 0 ? 0.05 : 0.02);
        if (mode == 1)
            continue;
        // The late answer still puts things back (read blocking: no further probe).
        ASSERT_TRUE(XconnSetBlockMode(p.a, 1));
        PeerLoop peer(p);
        Xmsg answer = XconnMsgNext(p.a, 30.0);
        ASSERT_NE(answer, nullptr);
        XconnMsgProcess(p.a, answer);
        XconnMsgDestroy(answer);
        EXPECT_EQ(Timeout(p.a, X_CONN_TIMEOUT_READ), 0.02);
        EXPECT_EQ(p.a->keep_alive_in_progress, 0);
    }
}

TEST(ConnKeepAlive, NonBlockingProbeThatCannotGoOutRestoresEverything) {
    struct Row {
        const char *what;
        SendStep step;
        bool ok;
    };
    const Row rows[] = {
        {"link error", {SendStep::kError, X_ERR_SOCKET}, false},
        {"would block: the probe waits in the buffers", {SendStep::kWouldBlock}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ConnOnScript on;
        ASSERT_TRUE(XconnSetBlockMode(on.conn, 0));
        ASSERT_TRUE(XconnSetKeepAliveBlockMode(on.conn, 0));
        ASSERT_TRUE(XconnSetTimeout(on.conn, X_CONN_TIMEOUT_READ, 2.0));
        ASSERT_TRUE(XconnSetTimeout(on.conn, X_CONN_TIMEOUT_KEEP_ALIVE, 5.0));
        ASSERT_TRUE(XconnSetTimeout(on.conn, X_CONN_TIMEOUT_WRITE, 0.0));
        on.device->ready = false;
        on.device->steps = {row.step};
        EXPECT_EQ(XconnKeepAlive(on.conn), row.ok ? TRUE : FALSE);
        EXPECT_EQ(Timeout(on.conn, X_CONN_TIMEOUT_READ), row.ok ? 5.0 : 2.0);
        EXPECT_EQ(Timeout(on.conn, X_CONN_TIMEOUT_KEEP_ALIVE), row.ok ? 2.0 : 5.0);
        EXPECT_EQ(on.conn->keep_alive_in_progress, row.ok ? 1 : 0);
        EXPECT_EQ(ResultCallbacks(on.conn), row.ok ? 1 : 0);
    }
}

} // namespace
