// Multiplexers, events and timers: the refresh of the timer queues against a test wall
// time, the poll countdown, completion functions, the event loop and several threads.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <random>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/io/mux.h"
#include "tests/support/threadstate.h"

namespace {

// Test times are small offsets added to this base, so a test's time 0 is kBase seconds and 0.5 is
// half a second later.
constexpr X_INT8 kBase = 1700000000;

// Moves the test wall time to an offset in seconds. ASSERT_TRUE can only return from this void
// function, so a failure here is recorded but the calling test still runs on.
void SetWallTime(double offset) {
    double whole = std::floor(offset);
    // floor keeps the fraction at or above zero even for a negative offset, so the microseconds
    // are never negative: 10.25 becomes kBase + 10 and 250000.
    XutTimeStruct t{kBase + static_cast<X_INT8>(whole),
                    static_cast<X_INT4>(std::lround((offset - whole) * 1e6))};
    ASSERT_TRUE(XutSetTestWallTimeStruct(&t));
}

// Owns one mux and the timers that tests add to the list. The mux has to go first: a timer with
// events still queued refuses to be destroyed (X_ERR_OBJECT_IN_USE), and destroying the mux frees
// those events.
struct MuxFixture : ::testing::Test {
    XutMux mux = XutMuxCreate();
    std::vector<XutTimer> timers;
    ~MuxFixture() override {
        XutMuxDestroy(mux);
        for (XutTimer t : timers)
            XutTimerDestroy(t);
    }
    // Posts a new timer with no handler and hands its lifetime to the fixture. The event belongs
    // to whoever takes it from the mux, or to the mux if it is never taken.
    XutEvent PostTimer(double interval, X_PTR tag) {
        XutTimer t = XutTimerCreate(interval, nullptr);
        EXPECT_NE(t, nullptr);
        timers.push_back(t);
        XutEvent e = XutTimerPost(t, mux, nullptr, nullptr);
        XutEventSetUserProp(e, tag);
        return e;
    }
    // Empty polls since the last refresh; a fresh mux refreshes at its 1000th.
    int empty_polls = 0;
    // The polls up to the next refresh: every one before it must find nothing (error 9).
    // Returns the refresh's event and every event ready right after it.
    std::vector<X_PTR> PollRefresh() {
        // Runs the countdown to one poll short of the refresh. It starts from what the last
        // refresh left, so 999 polls follow a refresh that found nothing but only 998 follow one
        // that delivered events. The error number is cleared each time, so the timeout seen is
        // this poll's own.
        for (; empty_polls < 999; empty_polls++) {
            XutErrNumSet(X_ERR_NONE);
            EXPECT_EQ(XutMuxEventNext(mux, 0), nullptr) << "poll " << empty_polls;
            EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
        }
        // The next call is the 1000th empty poll and does the refresh, so counting starts over
        // before it is made.
        empty_polls = 0;
        std::vector<X_PTR> got;
        // Ready events come without counting down; the poll that finds none counts.
        for (XutEvent e = XutMuxEventNext(mux, 0); e != nullptr; e = XutMuxEventNext(mux, 0)) {
            // TakeTag destroys timer events, so the caller gets only tags and has nothing to free.
            got.push_back(TakeTag(e));
            // Set to 1 rather than incremented: however many events come out, exactly one empty
            // poll ends the loop, and that poll is the first of the next countdown. If the
            // refreshing poll itself finds nothing, the count stays 0.
            empty_polls = 1;
        }
        return got;
    }
    // Events returned by consecutive polls until one finds nothing.
    std::vector<X_PTR> Drain() {
        // The empty poll that ends this loop is not added to empty_polls, so a PollRefresh later
        // in the same test would start from the wrong count.
        std::vector<X_PTR> got;
        while (XutEvent e = XutMuxEventNext(mux, 0))
            got.push_back(TakeTag(e));
        return got;
    }
    // The event's tag; a timer event is destroyed.
    static X_PTR TakeTag(XutEvent e) {
        // The tag is read before the event is destroyed. For a null event both getters fail and
        // the result is a null tag, so a missing event shows up as a failed comparison and not as
        // a crash.
        X_PTR tag = nullptr;
        XutEventGetUserProp(e, &tag);
        XutTimer timer = nullptr;
        // This getter succeeds only for timer events, which makes it the type test. User events
        // stay alive because the tests that created them destroy them.
        if (XutEventGetTimer(e, &timer)) {
            EXPECT_TRUE(XutEventDestroy(e));
        }
        return tag;
    }
};

// Turns a small number into a user property. Single-threaded tests number from 1, so that no tag
// equals the null that an untagged event would give.
X_PTR Tag(int n) {
    return reinterpret_cast<X_PTR>(static_cast<intptr_t>(n));
}

// One row of the table below. refresh_at and expected run in parallel: expected[r] lists the tags,
// in delivery order, of the refresh made at refresh_at[r].
struct RefreshCase {
    const char *name;
    std::vector<double> intervals;  // timers posted before the first refresh, tagged 1, 2, ...
    std::vector<double> refresh_at; // test wall time of each refresh
    std::vector<std::vector<int>> expected; // tags delivered by each refresh
};

TEST_F(MuxFixture, RefreshArmsThenFallsDueInLaterRefreshes) {
    // A refresh gives newly posted timers their due time and delivers those that were armed
    // earlier and are now due. In the row with intervals 1.0, 0.25 and 0.5, the refresh at 0 sets
    // due times 1.0, 0.25 and 0.5, and the one at 2 finds all three due and delivers tags 2, 3, 1.
    const RefreshCase cases[] = {
        {"due only after the arming refresh", {0.5}, {0, 0.5}, {{}, {1}}},
        {"frozen time never reaches the due time", {0.5}, {0, 0, 0.25}, {{}, {}, {}}},
        {"due time counts from the arming refresh", {0.5}, {10, 10.25, 10.5}, {{}, {}, {1}}},
        {"equal due times keep posting order", {0.5, 0.5, 0.5}, {0, 0.5}, {{}, {1, 2, 3}}},
        {"shorter interval first", {1.0, 0.5}, {0, 0.75, 1.0}, {{}, {2}, {1}}},
        {"several fall due in one refresh, by due time", {1.0, 0.25, 0.5}, {0, 2}, {{}, {2, 3, 1}}},
        {"a refresh after the due time", {0.25}, {0, 100}, {{}, {1}}},
    };
    for (const RefreshCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a mux with a full countdown and empty queues. The frozen-time row, for
        // one, leaves its timer queued, and it would otherwise turn up in the next row. The timers
        // themselves stay in the list until the fixture ends.
        XutMuxDestroy(mux);
        mux = XutMuxCreate();
        empty_polls = 0;
        SetWallTime(c.refresh_at[0]);
        for (size_t i = 0; i < c.intervals.size(); i++)
            PostTimer(c.intervals[i], Tag(static_cast<int>(i + 1)));
        for (size_t r = 0; r < c.refresh_at.size(); r++) {
            SetWallTime(c.refresh_at[r]);
            std::vector<X_PTR> want;
            for (int tag : c.expected[r])
                want.push_back(Tag(tag));
            EXPECT_EQ(PollRefresh(), want) << "refresh " << r;
        }
    }
}

TEST_F(MuxFixture, BatchesArmedAtDifferentTimesMergeByDueThenPostingOrder) {
    // Intervals in quarter seconds, so that many due times tie across batches.
    std::mt19937 gen(7);
    // Gives intervals from 0.25 to 3.0 seconds. Quarters are exact in binary, so equal due times
    // compare as truly equal. The fixed seed repeats the same intervals on each run with the same
    // library.
    std::uniform_int_distribution<int> quarters(1, 12);
    struct Posted {
        double due;
        int tag;
    };
    std::vector<Posted> posted;
    int tag = 0;
    for (double at : {0.0, 0.25, 0.5, 1.0}) {
        SetWallTime(at);
        for (int i = 0; i < 50; i++) {
            double interval = quarters(gen) * 0.25;
            PostTimer(interval, Tag(++tag));
            // The due time can be worked out here because the wall time stays at this value until
            // the refresh that arms the batch.
            posted.push_back({at + interval, tag});
        }
        // The returned tags are dropped on purpose: from the second batch on, timers of earlier
        // batches may come out here. One posted at 0 with interval 0.25 is delivered by the
        // refresh at 0.25.
        PollRefresh(); // arms this batch; nothing is due yet
    }
    // The list is in posting order, and a stable sort keeps that order among equal due times,
    // which is the order the mux must show. A plain std::sort could swap the ties.
    std::stable_sort(posted.begin(), posted.end(),
                     [](const Posted &a, const Posted &b) { return a.due < b.due; });
    std::vector<X_PTR> want;
    // The comparison is strict because a timer due at exactly 1.0 was already delivered by the
    // last batch's refresh at 1.0.
    for (const Posted &p : posted)
        if (p.due > 1.0) // the earlier ones fell due in the batches' refreshes
            want.push_back(Tag(p.tag));
    // The latest possible due time is 1.0 + 3.0 = 4.0, so a single refresh at 100 must deliver
    // everything left, merged across the batches.
    SetWallTime(100);
    EXPECT_EQ(PollRefresh(), want);
}

TEST_F(MuxFixture, ReadyTimersComeBeforePacketsAndPacketsInPostingOrder) {
    SetWallTime(0);
    PostTimer(0.5, Tag(100));
    EXPECT_TRUE(PollRefresh().empty());
    std::vector<XutEvent> users;
    for (int i = 1; i <= 3; i++) {
        XutEvent e = XutEventCreate();
        XutEventSetUserProp(e, Tag(i));
        // A successful post returns the very event passed in, and a failed one returns null.
        ASSERT_EQ(XutEventPost(e, mux, nullptr, nullptr), e);
        users.push_back(e);
    }
    SetWallTime(0.5);
    // A waiting call refreshes at once: the ready timer before the queued packets, then
    // the packets first in, first out.
    EXPECT_EQ(TakeTag(XutMuxEventNext(mux, 1)), Tag(100));
    EXPECT_EQ(Drain(), (std::vector<X_PTR>{Tag(1), Tag(2), Tag(3)}));
    for (XutEvent e : users)
        EXPECT_TRUE(XutEventDestroy(e));
}

TEST_F(MuxFixture, PollCountdownArmsOnThe1000thEmptyPoll) {
    SetWallTime(0);
    PostTimer(0.25, Tag(1));
    EXPECT_TRUE(PollRefresh().empty()); // the 1000th poll armed it
    SetWallTime(0.25);
    // Due now, yet only the next refresh (another 1000 polls) finds it.
    EXPECT_EQ(PollRefresh(), std::vector<X_PTR>{Tag(1)});
}

TEST_F(MuxFixture, WaitingCallsRefreshEveryTime) {
    SetWallTime(0);
    PostTimer(0.5, Tag(1));
    XutEvent user = XutEventCreate();
    // The timer is not due at time 0, so this event gives the waiting call something to return.
    XutEventPost(user, mux, nullptr, nullptr);
    EXPECT_EQ(XutMuxEventNext(mux, 1), user); // this call's refresh armed the timer
    SetWallTime(0.5);
    XutEvent e = XutMuxEventNext(mux, 1);
    XutTimer timer = nullptr;
    EXPECT_TRUE(XutEventGetTimer(e, &timer));
    EXPECT_EQ(timer, timers[0]);
    XutEventDestroy(e);
    XutEventDestroy(user);
}

TEST_F(MuxFixture, RepostedTimerIsArmedAgainFromTheNextRefresh) {
    SetWallTime(0);
    XutEvent e = PostTimer(0.5, Tag(1));
    EXPECT_TRUE(PollRefresh().empty());
    SetWallTime(0.5);
    XutEvent got = XutMuxEventNext(mux, 1);
    ASSERT_EQ(got, e);
    // Repost takes no mux or handler: the event goes back to where it was last posted. It works
    // only once the event has been taken, so the second call in a row is refused.
    EXPECT_TRUE(XutEventRepost(e));
    EXPECT_EQ(XutEventRepost(e), FALSE) << "already queued";
    EXPECT_EQ(XutErrNumGet(), X_ERR_OBJECT_IN_USE);
    // The interval counts afresh from this refresh, so the new due time is 0.5 + 0.5 = 1.0. The
    // countdown is full again, since the call that took the event had to wait and made no empty
    // poll.
    EXPECT_TRUE(PollRefresh().empty()); // armed at 0.5
    SetWallTime(1.0);
    EXPECT_EQ(PollRefresh(), std::vector<X_PTR>{Tag(1)}); // Drain destroyed it
}

// ---- completion functions

struct Completion {
    int calls = 0;
    // What Complete returns: TRUE lets the mux hand the event out, FALSE makes it swallow the
    // event.
    X_BOOL deliver = TRUE;
    X_INT4 socket_error = 0;
    // Starts at a value that is neither 0 nor 1, so a getter that wrote nothing cannot pass for a
    // result.
    X_INT4 successful = -1;
    X_UINT4 bytes = 0;
};

// Runs while the mux takes the event out. The getters are called in here to prove that the
// packet's flag and byte count are already stored in the event by then. The result decides whether
// the caller gets to see the event.
X_BOOL Complete(XutLink link, XutEvent event) {
    // The link pointer is really the Completion that LinkEvent passed in, so it must never reach
    // code that uses it as a link.
    auto *c = static_cast<Completion *>(static_cast<void *>(link));
    c->calls++;
    c->socket_error = XutErrNumGetSocket();
    XutEventGetSuccessful(event, &c->successful);
    XutEventGetBytesTransferred(event, &c->bytes);
    return c->deliver;
}

// A link event carrying the completion; the completion's record stands in for the link.
XutEvent LinkEvent(XutMux mux, Completion *c, X_INT4 type = plex::io::kRecvEvent) {
    XutEvent e = plex::io::LinkEventCreate(type, reinterpret_cast<XutLink>(c), mux, nullptr,
                                           nullptr, nullptr);
    e->complete = Complete;
    return e;
}

TEST_F(MuxFixture, CompletionTakesFlagAndBytesFromThePacket) {
    struct Case {
        X_UINT4 bytes;
        bool success;
        X_INT4 error;
    } cases[] = {{0, true, 0}, {4096, true, 0}, {17, false, 10054}, {0, false, 10061}};
    for (const Case &c : cases) {
        Completion done;
        XutEvent e = LinkEvent(mux, &done);
        // Queues the event as a finished operation. Complete does not run yet: it runs inside the
        // XutMuxEventNext call below, and until then the event cannot be destroyed.
        ASSERT_TRUE(plex::io::EventComplete(e, c.bytes, c.success, c.error));
        EXPECT_FALSE(XutEventDestroy(e)) << "in the port";
        EXPECT_EQ(XutErrNumGet(), X_ERR_OBJECT_IN_USE);
        EXPECT_EQ(XutMuxEventNext(mux, 0), e);
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.successful, c.success ? 1 : 0);
        EXPECT_EQ(done.bytes, c.bytes);
        // The socket error is compared only for failed completions. The successful rows make no
        // claim about what it holds.
        if (!c.success) {
            EXPECT_EQ(done.socket_error, c.error);
        }
        EXPECT_TRUE(XutEventDestroy(e));
    }
}

TEST_F(MuxFixture, SwallowedCompletionEndsAPollAndLetsAWaitGoOn) {
    Completion swallow;
    swallow.deliver = FALSE;
    XutEvent e = LinkEvent(mux, &swallow);
    plex::io::EventComplete(e, 1, true, 0);
    // With no wait, a swallowed event ends the call with null although the queue was not empty
    // when it began.
    EXPECT_EQ(XutMuxEventNext(mux, 0), nullptr);
    EXPECT_EQ(swallow.calls, 1);

    // The swallowed event has left the queue and still belongs to the test, so it can be completed
    // again. It is queued ahead of the user event, so the waiting call must pass over it to reach
    // that one.
    plex::io::EventComplete(e, 1, true, 0);
    XutEvent user = XutEventCreate();
    XutEventPost(user, mux, nullptr, nullptr);
    EXPECT_EQ(XutMuxEventNext(mux, 1), user);
    EXPECT_EQ(swallow.calls, 2);
    XutEventDestroy(user);
    XutEventDestroy(e);
}

// ---- the event loop

struct LoopLog {
    // The event passed to each idle call, in order; null marks a call made when no event had ended
    // the loop.
    std::vector<XutEvent> idle_events;
    XutMux mux = nullptr;
    XutTimer timer = nullptr;
    XutEvent posted = nullptr;
    int handled = 0;
};

// Checks that the callback gets its mux, and logs the event. The push comes before the size test,
// so a size of 1 means this is the first call and the timer is posted once. Logs without a timer
// never post.
void OnIdle(X_PTR object, X_PTR call_data, X_PTR argument) {
    auto *log = static_cast<LoopLog *>(argument);
    EXPECT_EQ(object, log->mux);
    log->idle_events.push_back(static_cast<XutMuxIdleCallData *>(call_data)->event);
    // The first idle call (with nothing ready) posts a timer: the mux mutex is held.
    if (log->timer != nullptr && log->idle_events.size() == 1)
        log->posted = XutTimerPost(log->timer, log->mux, nullptr, nullptr);
}

// Returning TRUE keeps the loop going; Stop below counts in the same way but returns FALSE, which
// makes the loop return that event.
X_BOOL Count(XutEvent, X_PTR argument) {
    static_cast<LoopLog *>(argument)->handled++;
    return TRUE;
}
X_BOOL Stop(XutEvent, X_PTR argument) {
    static_cast<LoopLog *>(argument)->handled++;
    return FALSE;
}

TEST_F(MuxFixture, LoopEndsWithTheEventAHandlerStopsOrThatHasNoHandler) {
    struct Case {
        const char *name;
        XutEventHandler last;
        int handled;
    } cases[] = {{"handler returns 0", Stop, 3}, {"no handler", nullptr, 2}};
    // All three events are queued before the loop starts. Count handles a and b; the last is
    // either handled by Stop, giving 3, or has no handler and is returned uncounted, giving 2.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopLog log;
        log.mux = mux;
        ASSERT_NE(XutMuxIdleCbCreate(mux, OnIdle, &log), nullptr);
        XutEvent a = XutEventCreate(), b = XutEventCreate(), end = XutEventCreate();
        XutEventPost(a, mux, Count, &log);
        XutEventPost(b, mux, Count, &log);
        XutEventPost(end, mux, c.last, &log);
        EXPECT_EQ(XutMuxEventLoop(mux), end);
        EXPECT_EQ(log.handled, c.handled);
        // Idle runs once for the whole batch, with the event that ends the loop, and not between a
        // and b.
        EXPECT_EQ(log.idle_events, std::vector<XutEvent>{end});
        // The callback holds a pointer to this iteration's log, so it must be removed before the
        // log goes out of scope and the next iteration runs the loop on the same mux.
        XutCbDestroy(XutMuxIdleCbLookup(mux, OnIdle, &log));
        for (XutEvent e : {a, b, end})
            XutEventDestroy(e);
    }
}

TEST_F(MuxFixture, EmptyBatchCallsIdleWithNullAndIdleMayPostATimer) {
    LoopLog log;
    log.mux = mux;
    log.timer = XutTimerCreate(0.01, "idle");
    timers.push_back(log.timer);
    XutMuxIdleCbCreate(mux, OnIdle, &log);
    XutEvent a = XutEventCreate();
    XutEventPost(a, mux, Count, &log);
    // a is handled, nothing more is ready: idle (NULL) posts the timer, the loop waits
    // again and the handlerless timer event ends it.
    XutEvent end = XutMuxEventLoop(mux);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end, log.posted);
    EXPECT_EQ(log.handled, 1);
    // Two idle calls: the first with null once a was handled, the second with the timer event that
    // ended the loop.
    EXPECT_EQ(log.idle_events, (std::vector<XutEvent>{nullptr, log.posted}));
    XutEventDestroy(end);
    XutEventDestroy(a);
}

// ---- threads

pid_t ThreadId() {
    // The kernel's thread id, which the sleeping check takes; std::thread::id is not that number.
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Polls a condition until it holds or the limit passes. It is tested before the clock, so it is
// tried at least once even with a limit of zero. The steady clock keeps the limit apart from the
// test wall time.
bool WaitUntil(const std::function<bool()> &done, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST_F(MuxFixture, TimerPostedDuringAWaitForEverWakesTheWaiter) {
    std::atomic<pid_t> tid{0};
    auto waiter = std::async(std::launch::async, [&] {
        tid = ThreadId();
        return XutMuxEventNext(mux, 1);
    });
    // An id of 0 means the thread has not started. Posting only once it sleeps makes the timer
    // arrive during the wait, which is the case under test; posted earlier, it would simply be
    // found by the call's first refresh.
    ASSERT_TRUE(WaitUntil([&] { return tid != 0 && plex::test::ThreadSleeping(tid); },
                          std::chrono::seconds(10)));
    XutTimer timer = XutTimerCreate(0.05, nullptr);
    timers.push_back(timer);
    XutEvent posted = XutTimerPost(timer, mux, nullptr, nullptr);
    // If the timer does not wake the waiter, a user event has to: the destructor of a future from
    // std::async blocks until its thread ends, so the test would hang instead of failing.
    if (waiter.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        XutEvent unstick = XutEventCreate();
        XutEventPost(unstick, mux, nullptr, nullptr);
        waiter.wait();
        XutEventDestroy(unstick);
        FAIL() << "the timer never reached the waiting call";
    }
    EXPECT_EQ(waiter.get(), posted);
    XutEventDestroy(posted);
}

TEST_F(MuxFixture, ManyPostersAndWaitersDeliverEachEventOnce) {
    XutInitThreads();
    constexpr int kPosters = 4, kPerPoster = 500, kWaiters = 4, kTimers = 40;
    // 4 * 500 = 2000 user events take tags 0 to 1999 and the 40 timers take 2000 to 2039, so a tag
    // doubles as an index into seen.
    constexpr int kUsers = kPosters * kPerPoster;
    std::vector<std::atomic<int>> seen(kUsers + kTimers);
    std::atomic<int> delivered{0};
    std::vector<XutEvent> events(kUsers);
    for (auto &e : events)
        e = XutEventCreate();
    std::vector<XutTimer> ts(kTimers);
    for (auto &t : ts) {
        t = XutTimerCreate(0.01, nullptr);
        timers.push_back(t);
    }
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; w++)
        waiters.emplace_back([&] {
            while (XutEvent e = XutMuxEventNext(mux, 1)) {
                X_PTR tag = nullptr;
                XutEventGetUserProp(e, &tag);
                auto n = reinterpret_cast<intptr_t>(tag);
                if (n < 0)
                    break; // a stop event
                seen[static_cast<size_t>(n)]++;
                XutTimer timer = nullptr;
                // Timer events are freed by the waiter that takes them. User events are left
                // alone, because the test destroys them at the end.
                if (XutEventGetTimer(e, &timer))
                    XutEventDestroy(e);
                delivered++;
            }
        });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; p++)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kPerPoster; i++) {
                int n = p * kPerPoster + i;
                // The tag is set before posting, since a waiter may take the event the moment it
                // is queued.
                XutEventSetUserProp(events[static_cast<size_t>(n)], Tag(n));
                XutEventPost(events[static_cast<size_t>(n)], mux, nullptr, nullptr);
                // Each poster has 40 / 4 = 10 timers and posts one in every 500 / 10 = 50 events,
                // at i = 0, 50, up to 450. Poster 2 at i = 150 uses timer 2 * 10 + 150 / 50 = 23.
                if (i % (kPerPoster / (kTimers / kPosters)) == 0) {
                    int t = p * (kTimers / kPosters) + i / (kPerPoster / (kTimers / kPosters));
                    XutEvent te = XutTimerPost(ts[static_cast<size_t>(t)], mux, nullptr, nullptr);
                    XutEventSetUserProp(te, Tag(kUsers + t));
                }
            }
        });
    for (auto &t : posters)
        t.join();
    bool all = WaitUntil([&] { return delivered == kUsers + kTimers; }, std::chrono::seconds(60));
    // One stop event per waiter, as each leaves its loop after taking one. They are posted even
    // when the wait above timed out, so that the joins can return.
    std::vector<XutEvent> stops(kWaiters);
    for (auto &s : stops) {
        s = XutEventCreate();
        XutEventSetUserProp(s, Tag(-1));
        XutEventPost(s, mux, nullptr, nullptr);
    }
    for (auto &t : waiters)
        t.join();
    EXPECT_TRUE(all) << delivered << " delivered";
    // Zero would mean a lost event and two a duplicate; the delivered total alone would not tell
    // them apart if both happened.
    for (size_t i = 0; i < seen.size(); i++)
        EXPECT_EQ(seen[i], 1) << "event " << i;
    for (XutEvent e : events)
        EXPECT_TRUE(XutEventDestroy(e));
    for (XutEvent s : stops)
        XutEventDestroy(s);
}

// ---- checks

TEST_F(MuxFixture, GettersByEventType) {
    XutTimer timer = XutTimerCreate(1.0, nullptr);
    timers.push_back(timer);
    XutEvent user = XutEventCreate();
    XutEvent timed = XutTimerPost(timer, mux, nullptr, nullptr);
    std::vector<XutEvent> link;
    // Link events are allocated directly by type number, so the getters can be tried without any
    // real link or transfer.
    for (X_INT4 type = 4; type <= 7; type++)
        link.push_back(XutEventAllocInternal(type));
    // low and high are the first and last event types the getter accepts, both included.
    struct Getter {
        const char *name;
        X_INT4 low, high;
        std::function<X_BOOL(XutEvent)> get;
    } getters[] = {
        {"accept link", 4, 4,
         [](XutEvent e) {
             XutLink l;
             return XutEventGetAcceptLink(e, &l);
         }},
        {"buffer", 4, 7,
         [](XutEvent e) {
             XutBuf b;
             return XutEventGetBuf(e, &b);
         }},
        {"bytes", 4, 7,
         [](XutEvent e) {
             X_UINT4 n;
             return XutEventGetBytesTransferred(e, &n);
         }},
        {"link", 4, 7,
         [](XutEvent e) {
             XutLink l;
             return XutEventGetLink(e, &l);
         }},
        {"link error", 4, 7,
         [](XutEvent e) {
             X_INT4 n;
             return XutEventGetLinkError(e, &n);
         }},
        {"successful", 4, 7,
         [](XutEvent e) {
             X_INT4 n;
             return XutEventGetSuccessful(e, &n);
         }},
        {"timer", 3, 3,
         [](XutEvent e) {
             XutTimer t;
             return XutEventGetTimer(e, &t);
         }},
        {"user property", 2, 7,
         [](XutEvent e) {
             X_PTR p;
             return XutEventGetUserProp(e, &p);
         }},
    };
    std::vector<XutEvent> all{user, timed};
    all.insert(all.end(), link.begin(), link.end());
    for (const Getter &g : getters) {
        for (XutEvent e : all) {
            X_INT4 type = e->type;
            SCOPED_TRACE(std::string(g.name) + " on type " + std::to_string(type));
            XutErrNumSet(X_ERR_NONE);
            // For example, the bytes getter accepts 4 to 7, so on the timer event, type 3, it must
            // return FALSE with X_ERR_VALUE_INVALID. An accepted call must leave the error number
            // at 0.
            bool allowed = type >= g.low && type <= g.high;
            EXPECT_EQ(g.get(e), allowed ? TRUE : FALSE);
            EXPECT_EQ(XutErrNumGet(), allowed ? 0 : X_ERR_VALUE_INVALID);
        }
        EXPECT_FALSE(g.get(nullptr));
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    }
    XutTimer got = nullptr;
    ASSERT_TRUE(XutEventGetTimer(timed, &got));
    EXPECT_EQ(got, timer);
    EXPECT_FALSE(XutEventGetTimer(timed, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // The timer event is still queued and is not destroyed here; it goes with the mux when the
    // fixture ends.
    XutEventDestroy(user);
    for (XutEvent e : link)
        XutEventDestroy(e);
}

TEST_F(MuxFixture, ArgumentChecks) {
    XutTimer timer = XutTimerCreate(0.5, "t");
    timers.push_back(timer);
    XutMux other = XutMuxCreate();
    // This post sets up several rows: it binds the timer to the first mux and keeps both the timer
    // and its event in use.
    XutEvent timed = XutTimerPost(timer, mux, nullptr, nullptr);
    struct Case {
        const char *name;
        std::function<bool()> call; // true when the call failed
        X_INT4 error;
    } cases[] = {
        {"wait 2", [&] { return XutMuxEventNext(mux, 2) == nullptr; }, X_ERR_VALUE_INVALID},
        {"wait -1", [&] { return XutMuxEventNext(mux, -1) == nullptr; }, X_ERR_VALUE_INVALID},
        {"next NULL", [] { return XutMuxEventNext(nullptr, 0) == nullptr; }, X_ERR_NULL_POINTER},
        {"loop NULL", [] { return XutMuxEventLoop(nullptr) == nullptr; }, X_ERR_NULL_POINTER},
        {"interval 0.005", [] { return XutTimerCreate(0.005, nullptr) == nullptr; },
         X_ERR_VALUE_TOO_SMALL},
        {"interval NaN",
         [] {
             // Each ordered comparison with NaN is false, so a check of the form "interval <
             // minimum" would let it through. It must be refused like any interval that is too
             // small.
             return XutTimerCreate(std::numeric_limits<double>::quiet_NaN(), nullptr) == nullptr;
         },
         X_ERR_VALUE_TOO_SMALL},
        {"interval -inf",
         [] {
             return XutTimerCreate(-std::numeric_limits<double>::infinity(), nullptr) == nullptr;
         },
         X_ERR_VALUE_TOO_SMALL},
        {"second mux", [&] { return XutTimerPost(timer, other, nullptr, nullptr) == nullptr; },
         X_ERR_MUX_MISMATCH},
        {"post a timer event",
         [&] { return XutEventPost(timed, mux, nullptr, nullptr) == nullptr; },
         X_ERR_VALUE_INVALID},
        {"post to NULL mux",
         [&] { return XutEventPost(timed, nullptr, nullptr, nullptr) == nullptr; },
         X_ERR_NULL_POINTER},
        {"destroy a queued timer", [&] { return !XutTimerDestroy(timer); }, X_ERR_OBJECT_IN_USE},
        {"destroy a queued timer event", [&] { return !XutEventDestroy(timed); },
         X_ERR_OBJECT_IN_USE},
        {"repost a never-posted event",
         [&] {
             XutEvent e = XutEventCreate();
             // The result is kept so that the event can be freed before returning. The error
             // number compared afterwards must still be the one from this repost.
             bool failed = !XutEventRepost(e);
             XutEventDestroy(e);
             return failed;
         },
         X_ERR_VALUE_INVALID},
        {"idle callback without function",
         [&] { return XutMuxIdleCbCreate(mux, nullptr, nullptr) == nullptr; }, X_ERR_NULL_POINTER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_TRUE(c.call());
        EXPECT_EQ(XutErrNumGet(), c.error);
    }
    // The failed post left the timer bound to the first mux.
    XutEvent again = XutTimerPost(timer, mux, nullptr, nullptr);
    EXPECT_NE(again, nullptr);
    // The smallest interval these tests use is accepted, whereas 0.005 in the table is refused.
    XutTimer ok = XutTimerCreate(0.01, nullptr);
    EXPECT_NE(ok, nullptr);
    XutTimerDestroy(ok);
    XutMuxDestroy(other);
}

TEST_F(MuxFixture, UserEventPostedTwiceFailsUntilTaken) {
    XutEvent e = XutEventCreate();
    ASSERT_EQ(XutEventPost(e, mux, nullptr, nullptr), e);
    // A queued event cannot be queued twice. The refusal arrives as an operating system error,
    // with the detail in XutErrNumGetOs, and the first post stays valid.
    EXPECT_EQ(XutEventPost(e, mux, nullptr, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_OS);
    EXPECT_EQ(XutErrNumGetOs(), 87);
    EXPECT_FALSE(XutEventDestroy(e));
    EXPECT_EQ(XutMuxEventNext(mux, 0), e);
    EXPECT_TRUE(XutEventRepost(e));
    EXPECT_EQ(XutMuxEventNext(mux, 0), e);
    // One repost gives one delivery, and the refused second post left no extra entry behind.
    EXPECT_EQ(XutMuxEventNext(mux, 0), nullptr);
    EXPECT_TRUE(XutEventDestroy(e));
}

TEST_F(MuxFixture, InfiniteIntervalNeverFallsDue) {
    SetWallTime(0);
    XutTimer never = XutTimerCreate(std::numeric_limits<double>::infinity(), nullptr);
    ASSERT_NE(never, nullptr);
    timers.push_back(never);
    XutTimerPost(never, mux, nullptr, nullptr);
    EXPECT_TRUE(PollRefresh().empty());
    // However far the wall time moves, it never reaches an infinite due time.
    SetWallTime(1e12);
    EXPECT_TRUE(PollRefresh().empty());
    // A waiting call with only that timer armed waits for ever: a posted event ends it.
    XutEvent user = XutEventCreate();
    auto waiter = std::async(std::launch::async, [&] { return XutMuxEventNext(mux, 1); });
    // Still being blocked after 50 milliseconds is the expected result here; the event posted next
    // is what lets the thread finish.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    XutEventPost(user, mux, nullptr, nullptr);
    EXPECT_EQ(waiter.get(), user);
    XutEventDestroy(user);
}

TEST(MuxDestroy, FreesQueuedTimerEventsButNotTheirTimers) {
    SetWallTime(0);
    XutMux mux = XutMuxCreate();
    XutTimer a = XutTimerCreate(0.5, "a"), b = XutTimerCreate(100.0, nullptr);
    // Each timer gets three events on the same mux, so that the destruction below meets events in
    // each stage of the queues.
    for (int i = 0; i < 3; i++) {
        XutTimerPost(a, mux, nullptr, nullptr);
        XutTimerPost(b, mux, nullptr, nullptr);
    }
    for (int i = 0; i < 1000; i++)
        EXPECT_EQ(XutMuxEventNext(mux, 0), nullptr); // the 1000th armed them
    SetWallTime(1);
    // Timer a fell due at 0.5, but polls that do not wait keep finding nothing until the 1000th
    // one refreshes.
    for (int i = 0; i < 999; i++)
        EXPECT_EQ(XutMuxEventNext(mux, 0), nullptr);
    // The refresh makes a's three ready and returns the first.
    XutEvent taken = XutMuxEventNext(mux, 0);
    ASSERT_NE(taken, nullptr);
    EXPECT_TRUE(XutEventDestroy(taken));
    XutTimerPost(a, mux, nullptr, nullptr);
    // Queued now: two of a's ready, b's three armed, one of a's new.
    XutEvent user = XutEventCreate();
    XutEventPost(user, mux, nullptr, nullptr);
    // Refused because events of a are still queued. The same call succeeds once the mux is gone,
    // which shows that freeing the events also released the timer.
    EXPECT_FALSE(XutTimerDestroy(a));
    EXPECT_TRUE(XutMuxDestroy(mux));
    // The user event left the port with the mux and is the caller's to free.
    EXPECT_TRUE(XutEventDestroy(user));
    EXPECT_TRUE(XutTimerDestroy(a));
    EXPECT_TRUE(XutTimerDestroy(b));
}

// ---- event objects

TEST(EventObject, SetResetAndWaits) {
    X_PTR e = XutEventCreateUnnamed(0);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(XutEventWait(e, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_TRUE(XutEventSet(e));
    EXPECT_TRUE(XutEventWait(e, 0));
    EXPECT_TRUE(XutEventWait(e, XUT_WAIT_INFINITE)); // manual reset: stays signalled
    EXPECT_TRUE(XutEventReset(e));
    EXPECT_FALSE(XutEventWait(e, 10));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_TRUE(XutEventDestroyUnnamed(e));

    X_PTR on = XutEventCreateUnnamed(1);
    EXPECT_TRUE(XutEventWait(on, 0));
    // The handle is also accepted by XutCondDestroy, so either function can close an event object.
    EXPECT_TRUE(XutCondDestroy(static_cast<XutCond>(on)));
}

TEST(EventObject, WaitReleasedFromAnotherThread) {
    X_PTR e = XutEventCreateUnnamed(0);
    std::atomic<pid_t> tid{0};
    auto waiter = std::async(std::launch::async, [&] {
        tid = ThreadId();
        return XutEventWait(e, XUT_WAIT_INFINITE);
    });
    // Setting the event only once the thread sleeps tests the wake-up itself, and not a wait that
    // finds the event already signalled.
    ASSERT_TRUE(WaitUntil([&] { return tid != 0 && plex::test::ThreadSleeping(tid); },
                          std::chrono::seconds(10)));
    XutEventSet(e);
    EXPECT_EQ(waiter.get(), TRUE);
    XutEventDestroyUnnamed(e);
}

TEST(EventObject, BadHandles) {
    // A valid handle of the wrong kind, to tell a wrong object type apart from a null handle.
    X_PTR mutex = XutMutexCreateNamedNp(nullptr, 0);
    struct Case {
        const char *name;
        // Null is caught as X_ERR_NULL_POINTER by wait, set and reset, but closing null is
        // reported as X_ERR_OS, just like using a mutex as an event.
        std::function<X_BOOL()> call;
        X_INT4 error;
    } cases[] = {
        {"wait NULL", [] { return XutEventWait(nullptr, 0); }, X_ERR_NULL_POINTER},
        {"set NULL", [] { return XutEventSet(nullptr); }, X_ERR_NULL_POINTER},
        {"reset NULL", [] { return XutEventReset(nullptr); }, X_ERR_NULL_POINTER},
        {"wait on a mutex", [&] { return XutEventWait(mutex, 0); }, X_ERR_OS},
        {"set a mutex", [&] { return XutEventSet(mutex); }, X_ERR_OS},
        {"close NULL", [] { return XutEventDestroyUnnamed(nullptr); }, X_ERR_OS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(XutErrNumGet(), c.error);
        // Only the X_ERR_OS rows carry a system error code to compare, and it is EBADF for each of
        // them.
        if (c.error == X_ERR_OS) {
            EXPECT_EQ(XutErrNumGetOs(), EBADF);
        }
    }
    XutEventDestroyUnnamed(mutex);
}

} // namespace
