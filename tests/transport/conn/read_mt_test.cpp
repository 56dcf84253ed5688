// Connections on a loopback tcp pair in thread mode: a sender and a reader on one
// connection, acknowledging while another thread reads, the acknowledgement lock order,
// and the keep-alive probe against a peer that runs its main loop.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/thread.h>
#include <plexcore/ut/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/options.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"
#include "tests/transport/conn/pair_fixture.h"
#include "tests/transport/conn/read_fixture.h"

namespace {

using plex::test::TextMsg;
using plex::test::TextOf;

using plex::test::ConnPair;

// Sends prefix0, prefix1 and so on, the sequence that Numbered builds for the comparison. The
// checks are non-fatal, so a failed send is reported and the rest still go out. The final flush
// pushes out whatever is left in the write buffer.
void SendTexts(Xconn conn, int count, const std::string &prefix, X_INT4 delivery = 0) {
    for (int i = 0; i < count; i++) {
        Xmsg m = TextMsg(prefix + std::to_string(i), 0, delivery);
        EXPECT_TRUE(XconnMsgSend(conn, m)) << "error " << XutErrNumGet();
        XmsgDestroy(m);
    }
    EXPECT_TRUE(XconnFlush(conn));
}

// Waits up to 30 seconds for each message and stops at the first one that does not come. The
// caller then sees a short list that fails its comparison instead of a test that hangs. Each
// message is destroyed only after its text has been copied.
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

// Numbered("ab", 3) gives "ab0", "ab1", "ab2". Comparing the whole vector checks loss, duplicates
// and order at once.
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
    // Each connection is written by its own thread while the test's thread reads, so both
    // directions are busy at the same time.
    std::thread to_b([&] { SendTexts(p.a, kCount, "ab"); });
    std::thread from_b([&] { SendTexts(p.b, kCount, "ba"); });
    // Until this returns, nobody takes messages from p.a, so those sent by p.b have to wait for
    // the second call.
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
    // Exact, because p.b has taken nothing yet and so cannot have acknowledged anything.
    EXPECT_EQ(pending, kCount);
    // Filled by the reader and indexed by the test's thread. Both hold the mutex, since push_back
    // may move the elements while the other side reads one.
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
            // destroyed is also the index of the next message to destroy, so messages go in the
            // order they were taken, each once. A null m means that the reader has not got that
            // far.
            if (destroyed < static_cast<int>(taken.size()))
                m = taken[static_cast<size_t>(destroyed)];
        }
        if (m == nullptr) {
            std::this_thread::yield();
            continue;
        }
        // Done outside the mutex, so the acknowledgement can overlap with the reader's call on the
        // same connection, which is the point of the test.
        EXPECT_TRUE(XconnMsgDestroy(m));
        destroyed++;
    }
    reader.join();
    // Acknowledgements still in p.b's write buffer would otherwise never reach the sender, and its
    // pending count could not drop to 0.
    ASSERT_TRUE(XconnFlush(p.b));
    // The acknowledgements empty the sender's spool as it reads them.
    EXPECT_TRUE(plex::test::WaitFor([&] {
        // The spool shrinks only as p.a reads, so the wait has to read by itself. The result is
        // ignored because a read that finds nothing within 0.05 seconds is no failure here.
        XconnRead(p.a, 0.05);
        XconnGetGmdNumPending(p.a, &pending);
        return pending == 0;
    }));
}

// The sequence numbers that "gmd_failure" process callbacks saw, from whichever thread.
struct FailedSeqs {
    std::mutex lock;
    std::vector<X_UINT4> seq;
    // The failed message is the first field of the failure message, and its sequence number
    // identifies it.
    static void Record(X_PTR, X_PTR call_data, X_PTR argument) {
        auto *f = static_cast<FailedSeqs *>(argument);
        Xmsg msg = static_cast<XconnProcessCbData *>(call_data)->msg;
        Xmsg inner = nullptr;
        // Goes back to the first field, as another handler of the same message may already have
        // moved its read position.
        XmsgSetCurrent(msg, 0);
        if (!XmsgNextMsg(msg, &inner))
            return;
        // Failures may be recorded from more than one thread, so the vector is changed only under
        // the lock.
        std::lock_guard<std::mutex> hold(f->lock);
        f->seq.push_back(inner->seq_num);
    }
};

// One thread sends guaranteed messages, a second reads their acknowledgements and a
// third runs the timeout check while the test wall time moves on, so that some messages
// expire before their acknowledgement comes: each leaves the spool once, by its
// acknowledgement or by one failure, and the peer gets every message in order.
TEST(ConnThreads, GuaranteedSendsAcknowledgementsAndChecksTogether) {
    // Runs everything twice, once for each kind of spool, with a fresh directory, clock and
    // connection pair.
    for (const char *type : {"default", "memory"}) {
        SCOPED_TRACE(type);
        plex::test::TempDir tmp;
        XutOptionSetStr(plex::test::EnsureOption("ipc_gmd_directory", X_OPTION_STRING),
                        tmp.path().c_str());
        ASSERT_TRUE(XutOptionSetEnum(XutOptionLookup("ipc_gmd_type"), type));
        XutTimeStruct start{1000, 0};
        // The clock is fixed before the pair exists, so no message can carry a real time, which
        // would be far from the checker's 1000 and up.
        ASSERT_TRUE(XutSetTestWallTimeStruct(&start));
        ConnPair p;
        ASSERT_NE(p.b, nullptr);
        // The names must be in place before the spool file is created. The name check below
        // expects "mt" for the file spool and "memory" for the other.
        XconnSetGmdDirName(p.a, "sender");
        XconnSetGmdBaseName(p.a, "mt");
        ASSERT_TRUE(XconnGmdFileCreate(p.a));
        X_CONST_STR spool_name = nullptr;
        ASSERT_TRUE(XconnSpoolGetName(p.a->spool, &spool_name));
        EXPECT_STREQ(spool_name, std::string(type) == "memory" ? "memory" : "mt");
        // The checker moves the clock one second on every fourth pass, beginning with the first:
        // it shows 1001 at pass 0 and 1020 at pass 76. A message sent at 1000 is then 20 seconds
        // old, so some may expire before they are acknowledged.
        ASSERT_TRUE(XconnSetTimeout(p.a, X_CONN_TIMEOUT_DELIVERY, 20.0));
        FailedSeqs failed;
        ASSERT_NE(
            XconnProcessCbCreate(p.a, XmsgMtLookup("gmd_failure"), FailedSeqs::Record, &failed),
            nullptr);
        plex::test::FdCapture quiet(1); // the built-in handler's reports

        constexpr int kCount = 200;
        std::atomic<bool> sent{false}, stop{false};
        std::thread sender([&] {
            SendTexts(p.a, kCount, "g", 1);
            sent = true;
        });
        std::thread acks([&] {
            X_INT4 pending = -1;
            while (!stop.load()) {
                XconnRead(p.a, 0.01);
                // The pending count is also 0 before the first send, so it means finished only
                // once sent is set. Without that test this thread could leave at once.
                if (sent.load() && XconnGetGmdNumPending(p.a, &pending) && pending == 0)
                    break;
            }
        });
        std::thread checker([&] {
            X_INT8 now = 1000;
            for (int i = 0; !stop.load(); i++) {
                if (i % 4 == 0) {
                    XutTimeStruct t{++now, 0};
                    XutSetTestWallTimeStruct(&t);
                }
                // Gets the same time that the wall clock was last set to, so the check and the
                // send times share one clock.
                EXPECT_TRUE(XconnGmdCheck(p.a, static_cast<X_REAL8>(now)));
                std::this_thread::yield();
            }
        });
        std::vector<std::string> received;
        // A message that expires at the sender has still been sent, so all 200 are expected here
        // however many failures are recorded.
        for (int i = 0; i < kCount; i++) {
            Xmsg m = XconnMsgNext(p.b, 30.0);
            if (m == nullptr)
                break;
            received.push_back(TextOf(m));
            EXPECT_TRUE(XconnMsgDestroy(m)); // acknowledges
        }
        EXPECT_TRUE(XconnFlush(p.b));
        // With the sender finished, the pending count can only fall. The other two threads must
        // run on until it is 0, because they are what empties the spool, and only then are they
        // told to stop.
        sender.join();
        X_INT4 pending = -1;
        EXPECT_TRUE(plex::test::WaitFor(
            [&] { return XconnGetGmdNumPending(p.a, &pending) && pending == 0; }));
        stop = true;
        acks.join();
        checker.join();
        // Ends the capture of standard output before the checks, so that their messages are not
        // swallowed.
        quiet.Stop();
        EXPECT_EQ(received, Numbered("g", kCount));
        std::lock_guard<std::mutex> hold(failed.lock);
        std::vector<X_UINT4> seqs = failed.seq;
        std::sort(seqs.begin(), seqs.end());
        // Once sorted, equal numbers are neighbours: 3, 7, 7 would stop at the first 7 and show
        // that one message failed twice. No minimum is asked for, as the number of failures
        // depends on timing.
        EXPECT_EQ(std::adjacent_find(seqs.begin(), seqs.end()), seqs.end());
        for (X_UINT4 s : seqs)
            EXPECT_TRUE(s >= 1 && s <= static_cast<X_UINT4>(kCount)) << s;
    }
}

// An error callback runs under the write lock and may destroy, and so acknowledge, a
// message while another thread acknowledges one of the same connection.
TEST(ConnThreads, AcknowledgementUnderTheWriteLockDoesNotDeadlock) {
    ConnPair p;
    ASSERT_NE(p.b, nullptr);
    constexpr int kRounds = 200;
    // Twice the rounds, so that each thread has its own half: the even positions go to one and the
    // odd to the other, and no message is acknowledged twice.
    SendTexts(p.a, 2 * kRounds, "g", 1);
    std::vector<Xmsg> msgs;
    for (int i = 0; i < 2 * kRounds; i++) {
        Xmsg m = XconnMsgNext(p.b, 30.0);
        ASSERT_NE(m, nullptr);
        msgs.push_back(m);
    }
    // The explicit launch policy guarantees a separate thread. A deferred task would not start
    // until asked for, and wait_for would not report it as ready.
    auto under_write_lock = std::async(std::launch::async, [&] {
        for (int i = 0; i < kRounds; i++) {
            // Acknowledges with the write lock already held, while the other thread enters the
            // same call without it. If the two paths took their locks in opposite orders, they
            // could block each other.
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
    // Every record must be gone, whichever thread acknowledged its message.
    EXPECT_EQ(p.b->ack_list->right, p.b->ack_list);
}

TEST(ConnThreads, ReadTimeoutProbesAPeerInItsMainLoop) {
    ConnPair p;
    ASSERT_NE(p.b, nullptr);
    ASSERT_TRUE(XconnSetBlockMode(p.a, 0));
    // Much shorter than the 0.5 seconds of the check below, so the read timeout can pass several
    // times in one check, while a probe has 10 seconds to be answered.
    ASSERT_TRUE(XconnSetTimeout(p.a, X_CONN_TIMEOUT_READ, 0.1));
    ASSERT_TRUE(XconnSetTimeout(p.a, X_CONN_TIMEOUT_KEEP_ALIVE, 10.0));
    // The peer has to be reading for the probes to be answered, and its loop has no time limit of
    // its own.
    std::thread peer([&] { XconnMainLoop(p.b, -1.0); });
    // Nothing comes, but the peer answers every probe: the check ends by its timeout.
    int errors = 0;
    XconnErrorCbCreate(
        p.a, [](X_PTR, X_PTR, X_PTR arg) { ++*static_cast<int *>(arg); }, &errors);
    EXPECT_FALSE(XconnCheck(p.a, 0, 0.5));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    // The check ends with a timeout, but a peer that answers is not an error, so the callback must
    // not have run.
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(XconnKeepAlive(p.a));
    XconnDestroy(p.a); // the peer's loop ends when the link closes
    // The connection was destroyed by hand, so the pair must not keep a pointer to it. Destroying
    // comes before the join, since the peer's loop would otherwise go on and the join would not
    // return.
    p.a = nullptr;
    peer.join();
}

} // namespace
