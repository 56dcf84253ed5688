// Managers in thread mode with the real wait driver: adds and removals from other threads
// reach the owner, wake-ups are posted only while it waits, no readiness is lost under
// load, and timeouts run while sockets stay ready.
#include <gtest/gtest.h>

#include <plexcore/conn/edm.h>
#include <plexcore/ut/err.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_queue.h"
#include "tests/support/wait.h"
#include "tests/transport/edm/edm_fixture.h"
#include "tests/transport/link/link_fixture.h"

namespace {

using namespace plex::test;
namespace wq = plex::platform;

// Stands in where a test needs a callback but does not look at its runs: it ignores every argument
// and returns 0.
X_INT4 Record0(X_PTR, XedmCallData *, X_PTR) {
    return 0;
}

// The thread that runs the test body makes the manager in SetUp and does the dispatching, so it is
// the owner in these tests. The manager is destroyed in TearDown, before the destructor of pair
// closes the links, so the links outlive the manager that watches them.
class EdmThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        // SetUp runs before each test, so within one process this call has to succeed when
        // repeated.
        ASSERT_TRUE(XedmInitThreads());
        edm = XedmCreate("threads");
        ASSERT_NE(edm, nullptr);
        ASSERT_TRUE(pair.Ok());
    }
    void TearDown() override {
        // A test that destroys the manager itself sets edm to nullptr, which keeps it from being
        // destroyed twice here.
        if (edm != nullptr) {
            EXPECT_TRUE(XedmDestroy(edm));
        }
    }
    // Runs action under the manager's lock once the owner waits in its block.
    void WhenOwnerWaits(const std::function<void()> &action) {
        // The mark is tested and action runs under one hold of the lock, so a state change made
        // under that lock cannot slip in between. An action that calls the manager does so while
        // its own thread already holds the lock. The predicate answers true right after running
        // action, and false while the owner is not yet waiting.
        EXPECT_TRUE(WaitFor([&] {
            XedmLock(edm);
            bool waiting = (edm->state & plex::conn::kWaitingMark) != 0;
            if (waiting)
                action();
            XedmUnlock(edm);
            return waiting;
        }));
    }
    Xedm edm = nullptr;
    LinkPair pair;
};

// Nothing else is registered with the manager, so the open-ended dispatch has only the other
// thread's request to return for. Without a wake-up this test would hang rather than fail.
TEST_F(EdmThreads, AnAddFromAnotherThreadWakesTheOwner) {
    Reader reader;
    reader.per_run = 64;
    XedmObject added = nullptr;
    std::thread other([&] {
        WhenOwnerWaits([&] { added = XedmLinkAdd(edm, pair.peer, 0, ReadSome, &reader); });
    });
    ASSERT_TRUE(XedmDispatch(edm, -1.0)) << "woken, the owner enters the object";
    // The join comes before added is read, since the other thread writes it without any other
    // synchronization with this function.
    other.join();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(XedmLinkLookup(edm, pair.peer, 0), added);
    ASSERT_EQ(XipcLinkSend(pair.client, "hi", 2), 2);
    // TCP may deliver the two bytes in separate reads, so this goes on until both are there. A
    // pass that finds nothing for five seconds fails the test.
    while (reader.got.size() < 2)
        ASSERT_TRUE(XedmDispatch(edm, 5.0));
    EXPECT_EQ(reader.got, "hi");
}

// The thread is joined at once, so the removal is already queued when the owner first dispatches.
// Until then the lookup still finds the object, even from the thread that asked for the removal.
TEST_F(EdmThreads, ARemovalFromAnotherThreadTakesEffectWhenTheOwnerRunsIt) {
    int runs = 0;
    XedmObject object = XedmLinkAdd(edm, pair.peer, 0, Count, &runs);
    ASSERT_NE(object, nullptr);
    std::thread([&] {
        EXPECT_TRUE(XedmObjectRemove(edm, object));
        EXPECT_EQ(XedmLinkLookup(edm, pair.peer, 0), object) << "not yet: the owner runs it";
    }).join();
    // Running a queued request counts as work: the dispatch answers TRUE although no callback ran.
    ASSERT_TRUE(XedmDispatch(edm, 0.0)) << "the request runs";
    EXPECT_EQ(XedmLinkLookup(edm, pair.peer, 0), nullptr);
    ASSERT_EQ(XipcLinkSend(pair.client, "x", 1), 1);
    // The unread byte would make a watched link ready, so running into the timeout shows that the
    // link is no longer watched.
    EXPECT_FALSE(XedmDispatch(edm, 0.2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_EQ(runs, 0) << "the callback never runs again";
}

// XedmObjectNext hands the ready object to the caller instead of running its callback, which is
// why runs stays 0 to the end. The first call carries out the queued add but returns NULL with a
// timeout, because a request is not an object the caller could use.
TEST_F(EdmThreads, QueueModeRunsAnotherThreadsAddWithoutHandingItOut) {
    int runs = 0;
    XedmObject added = nullptr;
    std::thread([&] { added = XedmLinkAdd(edm, pair.peer, 0, Count, &runs); }).join();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(XedmObjectNext(edm, 0.0), nullptr) << "the request is the manager's own";
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_EQ(XedmLinkLookup(edm, pair.peer, 0), added);
    ASSERT_EQ(XipcLinkSend(pair.client, "x", 1), 1);
    EXPECT_EQ(XedmObjectNext(edm, 5.0), added);
    EXPECT_EQ(runs, 0);
}

// The adding thread has finished but the owner has not dispatched yet, so the owner removes an
// object whose add is still queued.
TEST_F(EdmThreads, AnOwnersRemovalOfAPendingAddWins) {
    int runs = 0;
    XedmObject added = nullptr;
    std::thread([&] { added = XedmLinkAdd(edm, pair.peer, 0, Count, &runs); }).join();
    ASSERT_TRUE(XedmObjectRemove(edm, added));
    EXPECT_TRUE(XedmDispatch(edm, 0.0)) << "the add runs, and frees the object";
    EXPECT_EQ(XedmLinkLookup(edm, pair.peer, 0), nullptr);
    // Removed again while its add waits, the object goes with the manager.
    std::thread([&] { added = XedmLinkAdd(edm, pair.peer, 0, Count, &runs); }).join();
    // No dispatch follows, so the XedmDestroy in TearDown has to succeed with this request still
    // queued.
    ASSERT_TRUE(XedmObjectRemove(edm, added));
    EXPECT_EQ(runs, 0);
}

// Carries the manager and link into the callback and the results back out. The event and the link
// object share runs, so a value of 2 can mean one run of each. The test fills the first two
// members by position, so their order matters.
struct Helper {
    Xedm edm;
    XipcLink link;
    int runs = 0;
    XedmObject link_object = nullptr;
};

// An event whose callback has another thread add an event and a link, and waits for it.
X_INT4 AddFromElsewhere(X_PTR, XedmCallData *, X_PTR argument) {
    auto *helper = static_cast<Helper *>(argument);
    // The owner blocks in this join while inside its callback. It would never return if another
    // thread's add had to wait until the callback was over.
    std::thread([helper] {
        XedmEventAdd(helper->edm, nullptr, Count, &helper->runs);
        helper->link_object = XedmLinkAdd(helper->edm, helper->link, 1, Count, &helper->runs);
    }).join();
    return 0;
}

// Compares the count of posted wake-ups before and after requests made while the owner is busy in
// a callback. Such requests are picked up by later passes without a post.
TEST_F(EdmThreads, AWakeUpIsPostedOnlyWhileTheOwnerWaits) {
    Helper helper{edm, pair.peer};
    XedmEventAdd(edm, nullptr, AddFromElsewhere, &helper);
    // Sampled after the owner's own add, so that only what happens from the dispatch on can change
    // the comparison.
    std::uint64_t posts = wq::WindowAppPostCount();
    ASSERT_TRUE(XedmDispatch(edm, 0.0));
    EXPECT_EQ(wq::WindowAppPostCount(), posts) << "the owner was running a callback";
    ASSERT_NE(helper.link_object, nullptr);
    // The event and the link's carrier are taken in the next pass, and the link's
    // writability after that.
    while (helper.runs < 2)
        ASSERT_TRUE(XedmDispatch(edm, 5.0));
    EXPECT_EQ(XedmLinkLookup(edm, pair.peer, 1), helper.link_object);
    EXPECT_EQ(wq::WindowAppPostCount(), posts);
}

// Leaves one request of each kind queued, an add and a removal, and destroys the manager without a
// dispatch. The timeout is 60 seconds away, so it cannot expire during the test and blur the count
// of runs.
TEST_F(EdmThreads, PendingRequestsAreDroppedWithTheManager) {
    int runs = 0;
    XedmObject timeout = XedmTimeoutAdd(edm, 60.0, Count, &runs);
    XedmObject posted = nullptr;
    std::thread([&] {
        posted = XedmLinkAdd(edm, pair.peer, 0, Count, &runs);
        EXPECT_TRUE(XedmObjectRemove(edm, timeout));
    }).join();
    ASSERT_NE(posted, nullptr);
    EXPECT_TRUE(XedmDestroy(edm));
    // TearDown would otherwise destroy the manager a second time.
    edm = nullptr;
    // The pending add's object is the caller's, in no list.
    EXPECT_TRUE(XedmObjectDestroy(posted));
    EXPECT_EQ(runs, 0);
}

// Each round makes three adds and two removals, so the four threads make 4 * 100 * 5 = 2000
// requests while the owner dispatches. Only the events are not removed by the threads, and each of
// them has to run exactly once.
TEST_F(EdmThreads, ManyThreadsAddAndRemoveWhileTheOwnerDispatches) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    std::atomic<int> done{0};
    std::atomic<int> events_run{0};
    // LinkPair cannot be copied, so the vector holds pointers, which it can move when it grows.
    std::vector<std::unique_ptr<LinkPair>> pairs;
    for (int i = 0; i < kThreads; ++i) {
        pairs.push_back(std::make_unique<LinkPair>());
        ASSERT_TRUE(pairs.back()->Ok());
    }
    // The lambda captures nothing, so that it converts to the plain callback pointer. The counter
    // therefore arrives through the argument.
    auto count_event = [](X_PTR, XedmCallData *, X_PTR counter) -> X_INT4 {
        static_cast<std::atomic<int> *>(counter)->fetch_add(1);
        return 0;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            XipcLink link = pairs[static_cast<size_t>(i)]->peer;
            for (int round = 0; round < kRounds; ++round) {
                // Each round's link object has its own argument: the last round's may
                // still be listed until the owner runs its removal.
                X_PTR tag = reinterpret_cast<X_PTR>(static_cast<intptr_t>(round + 1));
                // Due as soon as it is added, so it may already have expired when its removal
                // below is queued. The removal must succeed all the same.
                XedmObject t = XedmTimeoutAdd(edm, 0.0, Record0, nullptr);
                XedmObject l = XedmLinkAdd(edm, link, round % 2, Record0, tag);
                XedmEventAdd(edm, nullptr, count_event, &events_run);
                EXPECT_TRUE(t && l);
                EXPECT_TRUE(XedmObjectRemove(edm, t));
                EXPECT_TRUE(XedmObjectRemove(edm, l));
            }
            done.fetch_add(1);
        });
    }
    // The short wait lets the loop look at done again soon even when nothing is ready. A dispatch
    // that times out is expected, so its result is ignored.
    while (done.load() < kThreads)
        XedmDispatch(edm, 0.01);
    for (std::thread &t : threads)
        t.join();
    // Every request made so far runs within a few passes.
    for (int i = 0; i < 3; ++i)
        XedmDispatch(edm, 0.0);
    XedmStats stats{};
    XedmGetStats(edm, &stats);
    EXPECT_EQ(stats.num_io_objects, 0u);
    EXPECT_EQ(stats.num_timeout_objects, 0u);
    EXPECT_EQ(stats.num_event_objects, 0u);
    // 4 * 100 = 400: a lost event would give less, one that ran twice more.
    EXPECT_EQ(events_run.load(), kThreads * kRounds);
}

// No lost readiness: bytes written in random bursts to many sockets all arrive, though
// each callback reads only a few bytes per dispatch.
struct Stream {
    std::unique_ptr<LinkPair> pair;
    // sent is complete before the writer thread starts and is only read from then on, and got is
    // appended to by the dispatching thread alone, so neither needs a lock.
    std::string sent, got;
};

// With a 3-byte buffer, the 768 bytes of one stream take at least 256 runs. The link must
// therefore be reported ready again while unread bytes remain, even when no new ones arrive.
X_INT4 ReadFew(X_PTR thing, XedmCallData *, X_PTR argument) {
    auto *stream = static_cast<Stream *>(argument);
    char buf[3];
    X_INT4 n = XipcLinkRecv(static_cast<XipcLink>(thing), buf, sizeof buf);
    if (n > 0)
        stream->got.append(buf, static_cast<size_t>(n));
    return 0;
}

// Folds the text into 64 bits with wrapping arithmetic. The order of the bytes counts, and a
// mismatch prints two numbers instead of binary data. Reading them as unsigned char keeps bytes
// above 127 from being sign-extended.
std::uint64_t Checksum(const std::string &text) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : text)
        h = (h ^ c) * 1099511628211ULL;
    return h;
}

TEST_F(EdmThreads, NoReadinessIsLostUnderLoad) {
    constexpr int kPairs = 64;
    constexpr size_t kBytes = 768;
    std::vector<Stream> streams(kPairs);
    // The fixed seeds, here and in the writer, give the same contents and bursts on every run.
    std::mt19937 random(29);
    for (Stream &s : streams) {
        s.pair = std::make_unique<LinkPair>();
        ASSERT_TRUE(s.pair->Ok());
        for (size_t i = 0; i < kBytes; ++i)
            s.sent.push_back(static_cast<char>(random()));
        // The callback keeps a pointer to the vector's element, so streams must not be resized
        // after this.
        ASSERT_NE(XedmLinkAdd(edm, s.pair->peer, 0, ReadFew, &s), nullptr);
    }
    std::thread writer([&] {
        std::mt19937 r(7);
        std::vector<size_t> offset(kPairs, 0);
        size_t left = kPairs * kBytes;
        while (left > 0) {
            size_t i = r() % kPairs;
            // A burst is 1 to 40 bytes, cut to what the stream still has to send. At offset 760 a
            // draw of 25 becomes 8, and a finished stream gives 0, so another one is drawn.
            size_t burst = std::min<size_t>(1 + r() % 40, kBytes - offset[i]);
            if (burst == 0)
                continue;
            Stream &s = streams[i];
            // A failed assertion here leaves only the writer's lambda. The owner then dispatches
            // until its deadline.
            ASSERT_EQ(
                XipcLinkSend(s.pair->client, s.sent.data() + offset[i], static_cast<X_INT4>(burst)),
                static_cast<X_INT4>(burst));
            offset[i] += burst;
            left -= burst;
        }
    });
    auto all_arrived = [&] {
        for (const Stream &s : streams)
            if (s.got.size() < kBytes)
                return false;
        return true;
    };
    // Lost readiness would leave bytes unread for good. The deadline turns that into a checksum
    // mismatch instead of an endless loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!all_arrived() && std::chrono::steady_clock::now() < deadline)
        XedmDispatch(edm, 1.0);
    writer.join();
    for (const Stream &s : streams)
        EXPECT_EQ(Checksum(s.got), Checksum(s.sent));
}

TEST_F(EdmThreads, ATimeoutRunsWhileSocketsStayReady) {
    LinkPair writable;
    ASSERT_TRUE(writable.Ok());
    std::vector<char> runs;
    // The three objects share one callback and one log, and the tag tells which of them ran.
    struct Tagged {
        std::vector<char> *runs;
        char tag;
    };
    Tagged read_tag{&runs, 'r'}, write_tag{&runs, 'w'}, timeout_tag{&runs, 't'};
    auto tagged = [](X_PTR, XedmCallData *, X_PTR argument) -> X_INT4 {
        auto *t = static_cast<Tagged *>(argument);
        t->runs->push_back(t->tag);
        return 0;
    };
    // Never read: the socket stays readable. A write object is always ready.
    ASSERT_EQ(XipcLinkSend(pair.client, "x", 1), 1);
    ASSERT_NE(XedmLinkAdd(edm, pair.peer, 0, tagged, &read_tag), nullptr);
    ASSERT_NE(XedmLinkAdd(edm, writable.peer, 1, tagged, &write_tag), nullptr);
    ASSERT_NE(XedmTimeoutAdd(edm, 0.05, tagged, &timeout_tag), nullptr);
    ASSERT_TRUE(XedmMainLoop(edm, 1.0));
    // One timeout object is added and at least five runs are expected, so it has to repeat. At
    // 0.05 seconds, one second has room for about 20, which leaves slack for a slow machine.
    EXPECT_GE(std::count(runs.begin(), runs.end(), 't'), 5);
    // Within each pass ready I/O comes before the expired timeouts: no I/O runs after a
    // timeout in one dispatch.
    int with_timeout = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (with_timeout < 3 && std::chrono::steady_clock::now() < until) {
        runs.clear();
        ASSERT_TRUE(XedmDispatch(edm, 1.0));
        auto t = std::find(runs.begin(), runs.end(), 't');
        if (t == runs.end())
            continue;
        ++with_timeout;
        // From the first 't' on, the pass may hold nothing but 't': a log of "rwt" passes, "rtw"
        // fails.
        EXPECT_TRUE(std::find_if(t, runs.end(), [](char c) { return c != 't'; }) == runs.end())
            << std::string(runs.begin(), runs.end());
    }
    EXPECT_EQ(with_timeout, 3);
}

} // namespace
