// Dispatchers: who dispatches them, how references end them, the event traversal and the
// server connection objects attached to them.
#include <gtest/gtest.h>

#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/dispatcher.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "client/dispatcher/dispatcher.h"
#include "tests/support/wait.h"

namespace {

using plex::test::WaitFor;

// Exercises both kinds of dispatcher, one that its creating thread dispatches and a detached one
// with a thread of its own. Event functions leave their traces in objects passed as their
// argument, a counter or the thread they ran in; a test waits on these when the events run
// elsewhere. References decide how long a dispatcher lives: its creator, a user event that has not
// fired and an attached server connection object each hold one. The later tests cover the
// traversal of events, moving a server connection object between dispatchers and null arguments.
void Count(XipcEvent, XipcEventData *, X_PTR argument) {
    static_cast<std::atomic<int> *>(argument)->fetch_add(1);
}

// Records the thread the function ran in.
struct ThreadSeen {
    std::atomic<bool> ran{false};
    XutThread thread = nullptr;
};
void RecordThread(XipcEvent, XipcEventData *, X_PTR argument) {
    auto *seen = static_cast<ThreadSeen *>(argument);
    seen->thread = XutThreadSelf();
    // Set last: a test that sees it true may then read the thread, which is a plain field written
    // just before.
    seen->ran.store(true);
}

class Dispatcher : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(XipcInitThreads());
        // Short passes keep a detached dispatcher's stop prompt.
        ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("_max_dispatch_loop_timeout"), 0.05));
    }
};

TEST_F(Dispatcher, CallerDispatchedRunsEventsInTheCreatingThread) {
    XipcDispatcher d = XipcDispatcherCreate();
    ASSERT_NE(d, nullptr);
    XutThread owner = nullptr;
    ASSERT_TRUE(XipcDispatcherGetOwner(d, &owner));
    EXPECT_TRUE(XutThreadEqual(owner, XutThreadSelf()));
    // A zero timeout makes one pass without waiting. A pass with nothing due counts as a failure
    // and reports a timeout.
    EXPECT_FALSE(XipcDispatcherDispatch(d, 0.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT) << "nothing was due";
    ThreadSeen seen;
    ASSERT_NE(XipcEventCreate(d, nullptr, RecordThread, &seen), nullptr);
    // The user event is due at once, so a pass without waiting runs it, inside this call and in
    // this thread.
    EXPECT_TRUE(XipcDispatcherDispatch(d, 0.0));
    ASSERT_TRUE(seen.ran.load());
    EXPECT_TRUE(XutThreadEqual(seen.thread, owner));
    // From another thread the manager refuses to be dispatched.
    X_BOOL elsewhere = TRUE;
    X_INT4 error = 0;
    std::thread([&] {
        elsewhere = XipcDispatcherDispatch(d, 0.0);
        // Read in the thread that made the call, right after it. The thread is joined before the
        // test looks at either variable, so they can be plain.
        error = XutErrNumGet();
    }).join();
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(error, X_ERR_UNSUPPORTED);
    // Unlike a single dispatch, the main loop reports success when its time runs out with nothing
    // due.
    EXPECT_TRUE(XipcDispatcherMainLoop(d, 0.0));
    EXPECT_TRUE(XipcDispatcherDestroy(d));
}

TEST_F(Dispatcher, DetachedRunsEventsInItsOwnThread) {
    XipcDispatcher d = XipcDispatcherCreateDetached();
    ASSERT_NE(d, nullptr);
    XutThread owner = nullptr;
    ASSERT_TRUE(XipcDispatcherGetOwner(d, &owner));
    ASSERT_NE(owner, nullptr);
    EXPECT_FALSE(XutThreadEqual(owner, XutThreadSelf())) << "the dispatch thread owns it";
    // Neither call may be made on a dispatcher that has its own thread. The error is "value
    // invalid", not the "unsupported" that a caller-dispatched one gives to a foreign thread.
    for (auto call : {XipcDispatcherDispatch, XipcDispatcherMainLoop}) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(call(d, 0.0));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
    ThreadSeen seen;
    ASSERT_NE(XipcEventCreate(d, nullptr, RecordThread, &seen), nullptr);
    ASSERT_TRUE(WaitFor([&] { return seen.ran.load(); }));
    EXPECT_TRUE(XutThreadEqual(seen.thread, owner));
    EXPECT_TRUE(XipcDispatcherDestroy(d));
}

// Destroy stops the loop at once; the thread ends with the last reference.
TEST_F(Dispatcher, DestroyStopsTheLoopAndTheLastReleaseEndsIt) {
    XipcDispatcher d = XipcDispatcherCreateDetached();
    ASSERT_NE(d, nullptr);
    std::atomic<int> fired{0};
    // An interval of zero makes the timer due again on every pass, so the count keeps growing for
    // as long as the loop runs.
    XipcEvent timer = XipcEventCreateTimer(d, 0.0, Count, &fired);
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(WaitFor([&] { return fired.load() > 2; }));
    // Without this extra reference the destroy below would drop the last one, and the timer could
    // not be destroyed afterwards.
    ASSERT_TRUE(XipcDispatcherIncrRefCount(d)); // as an attached object would
    ASSERT_TRUE(XipcDispatcherDestroy(d));
    // Taken after the destroy has returned; an equal count later shows that the loop had stopped
    // by then.
    int after_stop = fired.load();
    // The loop has stopped: the timer fires no more, and destroying it from here is direct.
    EXPECT_TRUE(XipcEventDestroy(timer));
    EXPECT_EQ(fired.load(), after_stop);
    EXPECT_TRUE(XipcDispatcherRelease(d));
}

// The last reference going inside the dispatch thread cannot wait for that thread: it ends
// after its pass by itself.
TEST_F(Dispatcher, LastReferenceDroppedInItsOwnThread) {
    XipcDispatcher d = XipcDispatcherCreateDetached();
    ASSERT_NE(d, nullptr);
    ThreadSeen seen;
    std::atomic<bool> created{false};
    // The user event holds a reference until it has fired.
    ASSERT_NE(XipcEventCreate(
                  d, &created,
                  [](XipcEvent, XipcEventData *data, X_PTR argument) {
                      // Holds the event open until the test has given up the creator's reference.
                      // The event's own is then the last one, and it goes inside the dispatch
                      // thread.
                      while (!static_cast<std::atomic<bool> *>(data->data)->load())
                          std::this_thread::yield();
                      RecordThread(nullptr, nullptr, argument);
                  },
                  &seen),
              nullptr);
    EXPECT_TRUE(XipcDispatcherRelease(d)); // the creator's, without stopping the loop
    created.store(true);
    // The wait is also needed because seen and created are locals that the event function uses
    // from the other thread. The dispatcher's handle must not be used after the release.
    EXPECT_TRUE(WaitFor([&] { return seen.ran.load(); }));
}

// An event function may end its own detached dispatcher: the thread leaves after the pass.
TEST_F(Dispatcher, DestroyedFromItsOwnThread) {
    XipcDispatcher d = XipcDispatcherCreateDetached();
    ASSERT_NE(d, nullptr);
    ThreadSeen seen;
    ASSERT_NE(XipcEventCreate(
                  d, d,
                  [](XipcEvent, XipcEventData *data, X_PTR argument) {
                      // The dispatcher reaches the function as the event's data. This gives up the
                      // creator's reference, so the test itself makes no destroy call.
                      EXPECT_TRUE(XipcDispatcherDestroy(static_cast<XipcDispatcher>(data->data)));
                      RecordThread(nullptr, nullptr, argument);
                  },
                  &seen),
              nullptr);
    EXPECT_TRUE(WaitFor([&] { return seen.ran.load(); }));
}

// With stop_at left null no event matches and the traversal runs to its end; setting it makes the
// traversal stop at that event.
struct Visit {
    std::set<XipcEvent> seen;
    XipcEvent stop_at = nullptr;
};
X_INT4 Visitor(XipcDispatcher, XipcEvent event, X_PTR argument) {
    auto *visit = static_cast<Visit *>(argument);
    visit->seen.insert(event);
    // Zero goes on to the next event; any other value ends the traversal and becomes its result,
    // so 42 can be recognised by the caller.
    return event == visit->stop_at ? 42 : 0;
}

TEST_F(Dispatcher, EventTraverseVisitsLiveEvents) {
    XipcDispatcher d = XipcDispatcherCreate();
    ASSERT_NE(d, nullptr);
    Visit visit;
    EXPECT_EQ(XipcDispatcherEventTraverse(d, Visitor, &visit), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL) << "no events";
    // The result is the same as for an empty dispatcher; the error number tells the two cases
    // apart.
    EXPECT_EQ(XipcDispatcherEventTraverse(d, nullptr, nullptr), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    std::atomic<int> fired{0};
    // The dispatcher is not dispatched in this test, so the user event stays pending and counts as
    // live.
    XipcEvent user = XipcEventCreate(d, nullptr, Count, &fired);
    XipcEvent timer = XipcEventCreateTimer(d, 60.0, Count, &fired);
    XipcEvent gone = XipcEventCreateTimer(d, 60.0, Count, &fired);
    ASSERT_TRUE(user && timer && gone);
    // Manager objects that are no events are left out.
    ASSERT_NE(XedmTimeoutAdd(
                  d->edm, 60.0, [](X_PTR, XedmCallData *, X_PTR) -> X_INT4 { return 0; }, nullptr),
              nullptr);
    ASSERT_TRUE(XipcEventDestroy(gone));
    EXPECT_EQ(XipcDispatcherEventTraverse(d, Visitor, &visit), FALSE);
    EXPECT_EQ(visit.seen, (std::set<XipcEvent>{user, timer}));
    // Starts over with an empty set and stops at the user event. The order of the visit does not
    // matter, since that event is met sooner or later.
    visit = Visit{{}, user};
    EXPECT_EQ(XipcDispatcherEventTraverse(d, Visitor, &visit), 42);
    // A function may destroy the event it is given.
    EXPECT_EQ(XipcDispatcherEventTraverse(
                  d,
                  [](XipcDispatcher, XipcEvent event, X_PTR) -> X_INT4 {
                      // A failed destroy returns 1, which would stop the traversal and make its
                      // result differ from FALSE.
                      return XipcEventDestroy(event) ? 0 : 1;
                  },
                  nullptr),
              FALSE);
    EXPECT_EQ(XipcDispatcherEventTraverse(d, Visitor, &visit), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    // Neither the traversals nor the destroying ran an event function.
    EXPECT_EQ(fired.load(), 0);
    EXPECT_TRUE(XipcDispatcherDestroy(d));
}

TEST_F(Dispatcher, ServerConnectionObjectsAttachOnce) {
    XipcDispatcher d = XipcDispatcherCreateDetached();
    XipcDispatcher other = XipcDispatcherCreate();
    XipcSrvConn srv = XipcSrvConnCreate("/u/attach", "proj", "tcp:127.0.0.1:1", nullptr);
    ASSERT_TRUE(d && other && srv);
    EXPECT_FALSE(XipcDispatcherSrvRemove(d, srv));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    ASSERT_TRUE(XipcDispatcherSrvAdd(d, srv));
    // A second add to the same dispatcher is refused, whereas adding to a different one, further
    // down, moves the object.
    EXPECT_FALSE(XipcDispatcherSrvAdd(d, srv));
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    // Removal has to name the dispatcher that the object is attached to; the failed attempt leaves
    // the attachment as it was.
    EXPECT_FALSE(XipcDispatcherSrvRemove(other, srv));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    XipcDispatcher attached = nullptr;
    ASSERT_TRUE(XipcSrvConnGetDispatcher(srv, &attached));
    EXPECT_EQ(attached, d);
    // Moving it to another dispatcher gives up the first one's reference.
    ASSERT_TRUE(XipcDispatcherSrvAdd(other, srv));
    ASSERT_TRUE(XipcSrvConnGetDispatcher(srv, &attached));
    EXPECT_EQ(attached, other);
    EXPECT_TRUE(XipcDispatcherDestroy(d)) << "nothing holds it any more: the thread ends";
    // The object's reference keeps the other alive past its creator's destroy.
    EXPECT_TRUE(XipcDispatcherDestroy(other));
    // The handle may still be used after its creator's destroy because the server connection
    // object holds a reference until it is destroyed itself.
    ASSERT_TRUE(XipcSrvConnGetDispatcher(srv, &attached));
    EXPECT_EQ(attached, other);
    EXPECT_TRUE(XipcSrvConnDestroy(srv));
}

TEST_F(Dispatcher, NullArgumentsFail) {
    XipcDispatcher d = XipcDispatcherCreate();
    ASSERT_NE(d, nullptr);
    XutThread thread = nullptr;
    struct Row {
        const char *call;
        std::function<X_BOOL()> run;
    };
    const Row rows[] = {
        {"Destroy", [] { return XipcDispatcherDestroy(nullptr); }},
        {"IncrRefCount", [] { return XipcDispatcherIncrRefCount(nullptr); }},
        {"Release", [] { return XipcDispatcherRelease(nullptr); }},
        {"Dispatch", [] { return XipcDispatcherDispatch(nullptr, 0.0); }},
        {"MainLoop", [] { return XipcDispatcherMainLoop(nullptr, 0.0); }},
        {"SrvAdd", [&] { return XipcDispatcherSrvAdd(d, nullptr); }},
        {"SrvRemove", [&] { return XipcDispatcherSrvRemove(d, nullptr); }},
        {"GetOwner", [&] { return XipcDispatcherGetOwner(d, nullptr); }},
        {"GetOwner of none", [&] { return XipcDispatcherGetOwner(nullptr, &thread); }},
    };
    for (const Row &row : rows) {
        // Reset for each row, so the number read afterwards was set by this call and not left by
        // the one before.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(row.run()) << row.call;
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER) << row.call;
    }
    EXPECT_TRUE(XipcDispatcherDestroy(d));
}

} // namespace
