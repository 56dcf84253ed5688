// Connections on a loopback tcp pair in thread mode: a sender and a reader on one
// connection, acknowledging while another thread reads, the acknowledgement lock order,
// and the keep-alive probe against a peer that runs its main loop and a silent one.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/header.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/thread.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait.h"
#include "tests/transport/conn/read_fixture.h"
#include "tests/transport/link/link_fixture.h"

namespace {

using plex::test::TextMsg;
using plex::test::TextOf;

// Two connected connections over loopback tcp, made in thread mode.
struct ConnPair {
    plex::test::LinkPair links;
    Xconn a = nullptr;
    Xconn b = nullptr;

    ConnPair() {
        XconnInitThreads();
        if (!links.Ok())
            return;
        a = XconnCreate();
        b = XconnCreate();
        XconnSetLink(a, links.client);
        XconnSetLink(b, links.peer);
        links.client = nullptr;
        links.peer = nullptr;
    }
    ~ConnPair() {
        if (a != nullptr)
            XconnDestroy(a);
        if (b != nullptr)
            XconnDestroy(b);
    }
    ConnPair(const ConnPair &) = delete;
    ConnPair &operator=(const ConnPair &) = delete;
};

void SendTexts(Xconn conn, int count, const std::string &prefix, X_INT4 delivery = 0) {
    for (int i = 0; i < count; i++) {
        Xmsg m = TextMsg(prefix + std::to_string(i), 0, delivery);
        EXPECT_TRUE(XconnMsgSend(conn, m));
        XmsgDestroy(m);
    }
    EXPECT_TRUE(XconnFlush(conn));
}

std::vector<std::string> TakeTexts(Xconn conn, int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; i++) {
        Xmsg m = XconnMsgNext(conn, 30.0);
        if (m == nullptr)
            break;
        texts.push_back(TextOf(m));
        XconnMsgDestroy(m);
    }
    return texts;
}

std::vector<std::string> Numbered(const std::string &prefix, int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; i++)
        texts.push_back(prefix + std::to_string(i));
    return texts;
}

TEST(ConnThreads, SenderAndReaderOnOneConnection) {
    ConnPair p;
    ASSERT_NE(p.b, nullptr);
    constexpr int kCount = 300;
    std::thread to_b([&] { SendTexts(p.a, kCount, "ab"); });
    std::thread from_b([&] { SendTexts(p.b, kCount, "ba"); });
    std::vector<std::string> at_b = TakeTexts(p.b, kCount);
    std::vector<std::string> at_a = TakeTexts(p.a, kCount);
    to_b.join();
    from_b.join();
    EXPECT_EQ(at_b, Numbered("ab", kCount));
    EXPECT_EQ(at_a, Numbered("ba", kCount));
}

TEST(ConnThreads, AcknowledgingWhileAnotherThreadReads) {
    ConnPair p;
    ASSERT_NE(p.b, nullptr);
    constexpr int kCount = 100;
    SendTexts(p.a, kCount, "g", 1);
    X_INT4 pending = 0;
    XconnGetGmdNumPending(p.a, &pending);
    EXPECT_EQ(pending, kCount);
    std::vector<Xmsg> taken;
    std::mutex lock;
    std::thread reader([&] {
        for (int i = 0; i < kCount; i++) {
            Xmsg m = XconnMsgNext(p.b, 30.0);
            if (m == nullptr)
                break;
            std::lock_guard<std::mutex> hold(lock);
            taken.push_back(m);
        }
    });
    int destroyed = 0;
    while (destroyed < kCount) {
        Xmsg m = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (destroyed < static_cast<int>(taken.size()))
                m = taken[static_cast<size_t>(destroyed)];
        }
        if (m == nullptr) {
            std::this_thread::yield();
            continue;
        }
        EXPECT_TRUE(XconnMsgDestroy(m));
        destroyed++;
    }
    reader.join();
    ASSERT_TRUE(XconnFlush(p.b));
    // The acknowledgements empty the sender's spool as it reads them.
    EXPECT_TRUE(plex::test::WaitFor([&] {
        XconnRead(p.a, 0.05);
        XconnGetGmdNumPending(p.a, &pending);
        return pending == 0;
    }));
}

// An error callback runs under the write lock and may destroy, and so acknowledge, a
// message while another thread acknowledges one of the same connection.
TEST(ConnThreads, AcknowledgementUnderTheWriteLockDoesNotDeadlock) {
    ConnPair p;
    ASSERT_NE(p.b, nullptr);
    constexpr int kRounds = 200;
    SendTexts(p.a, 2 * kRounds, "g", 1);
    std::vector<Xmsg> msgs;
    for (int i = 0; i < 2 * kRounds; i++) {
        Xmsg m = XconnMsgNext(p.b, 30.0);
        ASSERT_NE(m, nullptr);
        msgs.push_back(m);
    }
    auto under_write_lock = std::async(std::launch::async, [&] {
        for (int i = 0; i < kRounds; i++) {
            XutMutexLock(p.b->write_lock, -1.0);
            XconnMsgAck(msgs[static_cast<size_t>(2 * i)]);
            XutMutexUnlock(p.b->write_lock);
        }
    });
    auto plain = std::async(std::launch::async, [&] {
        for (int i = 0; i < kRounds; i++)
            XconnMsgAck(msgs[static_cast<size_t>(2 * i + 1)]);
    });
    ASSERT_EQ(under_write_lock.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(plain.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    for (Xmsg m : msgs)
        XconnMsgDestroy(m);
    EXPECT_EQ(p.b->ack_list->right, p.b->ack_list);
}

TEST(ConnThreads, ReadTimeoutProbesAPeerInItsMainLoop) {
    ConnPair p;
    ASSERT_NE(p.b, nullptr);
    ASSERT_TRUE(XconnSetBlockMode(p.a, 0));
    ASSERT_TRUE(XconnSetTimeout(p.a, X_CONN_TIMEOUT_READ, 0.1));
    ASSERT_TRUE(XconnSetTimeout(p.a, X_CONN_TIMEOUT_KEEP_ALIVE, 10.0));
    std::thread peer([&] { XconnMainLoop(p.b, -1.0); });
    // Nothing comes, but the peer answers every probe: the check ends by its timeout.
    int errors = 0;
    XconnErrorCbCreate(
        p.a, [](X_PTR, X_PTR, X_PTR arg) { ++*static_cast<int *>(arg); }, &errors);
    EXPECT_FALSE(XconnCheck(p.a, 0, 0.5));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(XconnKeepAlive(p.a));
    XconnDestroy(p.a); // the peer's loop ends when the link closes
    p.a = nullptr;
    peer.join();
}

TEST(ConnThreads, SilentPeerIsAFailure) {
    ConnPair p;
    ASSERT_NE(p.b, nullptr);
    ASSERT_TRUE(XconnSetBlockMode(p.a, 0));
    ASSERT_TRUE(XconnSetTimeout(p.a, X_CONN_TIMEOUT_READ, 0.05));
    ASSERT_TRUE(XconnSetTimeout(p.a, X_CONN_TIMEOUT_KEEP_ALIVE, 0.1));
    int errors = 0;
    XconnErrorCbCreate(
        p.a, [](X_PTR, X_PTR, X_PTR arg) { ++*static_cast<int *>(arg); }, &errors);
    EXPECT_FALSE(XconnCheck(p.a, 0, -1.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_FAILURE_DETECTED);
    EXPECT_EQ(errors, 1);
    // A keep alive timeout of 0 cannot probe.
    ASSERT_TRUE(XconnSetTimeout(p.a, X_CONN_TIMEOUT_KEEP_ALIVE, 0.0));
    EXPECT_FALSE(XconnKeepAlive(p.a));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
}

} // namespace
