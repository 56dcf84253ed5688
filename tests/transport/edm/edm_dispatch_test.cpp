// Dispatching under the fake wait driver and the test wall time: the order within one
// pass, removal and priority changes from callbacks, the timeout schedule, queue mode.
#include <gtest/gtest.h>

#include <plexcore/conn/edm.h>
#include <plexcore/ut/err.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/transport/edm/edm_fixture.h"

namespace {

using namespace plex::test;

// Callback arguments travel as a non-const pointer, hence the cast. Record and FakeDriver::Name
// only read the text; writing through the result would be undefined for a literal.
char *Text(const char *s) {
    return const_cast<char *>(s);
}

// One manager per test, created at wall time 1000, so due times can be worked out by hand:
// interval 2.0 set at the start expires at 1002. The clock moves only through SetWallTime.
class EdmDispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeDriver::Install();
        SetWallTime(1000);
        edm = XedmCreate("dispatch");
        ASSERT_NE(edm, nullptr);
    }
    void TearDown() override {
        // The hooks capture locals of the test body by reference, and those are gone by now, so
        // the hook is cleared before the manager is destroyed.
        FakeDriver::on_block = nullptr;
        EXPECT_TRUE(XedmDestroy(edm));
    }
    // The text goes in as the callback argument. Record logs it when the object runs and
    // FakeDriver on enable, disable and re-arm, so Runs() and FakeDriver::calls show the same
    // name.
    XedmObject Source(int *handle, const char *name, XedmCallbackFunc callback = Record) {
        return XedmSourceAdd(edm, handle, 0, NoMultiplex, 0x7000, 0, callback, Text(name));
    }
    XedmTimeout TimeoutOf(XedmObject object) { return static_cast<XedmTimeout>(object->object); }
    Xedm edm = nullptr;
    int fd_a = 1, fd_b = 2, fd_c = 3;
};

// b precedes a through its priority 5. Expired timeouts go by expiration instead: late is due at
// 1000 + 2.0 = 1002 and early at 1000.5 + 1.0 = 1001.5, so early runs first although late has
// priority 9. Events go by priority again.
TEST_F(EdmDispatch, OnePassRunsQueuedReadyIoTimeoutsThenEvents) {
    XedmObject a = Source(&fd_a, "io-a");
    XedmObject b = Source(&fd_b, "io-b");
    XedmObject c = Source(&fd_c, "queued-c");
    ASSERT_TRUE(XedmObjectSetPriority(b, 5));
    // Created at 1000: the high-priority timeout expires later than the other one.
    XedmObject late = XedmTimeoutAdd(edm, 2.0, Record, Text("timeout-late"));
    SetWallTime(1000, 500000);
    XedmTimeoutAdd(edm, 1.0, Record, Text("timeout-early"));
    ASSERT_TRUE(XedmObjectSetPriority(late, 9));
    // While the owner waits: everything becomes due at once.
    FakeDriver::on_block = [&](Xedm e) {
        FakeDriver::on_block = nullptr;
        FakeDriver::ready = {a, b};
        XedmQueueReadyObject(c);
        XedmEventAdd(e, nullptr, Record, Text("event-low"));
        XedmObjectSetPriority(XedmEventAdd(e, nullptr, Record, Text("event-high")), 1);
        SetWallTime(1003);
    };
    ASSERT_TRUE(XedmDispatch(edm, 0.0));
    EXPECT_EQ(Runs(), (std::vector<std::string>{"queued-c", "io-b", "io-a", "timeout-early",
                                                "timeout-late", "event-high", "event-low"}));
    XedmStats stats{};
    XedmGetStats(edm, &stats);
    EXPECT_EQ(stats.num_io_dispatches, 3u);
    EXPECT_EQ(stats.num_timeout_dispatches, 2u);
    EXPECT_EQ(stats.num_event_dispatches, 2u);
    EXPECT_EQ(stats.num_event_objects, 0u) << "events are freed after their pass";
    EXPECT_EQ(stats.last_timeout_dispatch_time, 1003.0);
}

TEST_F(EdmDispatch, IdleDispatchPollsOnceAndTimesOut) {
    // A wait of 0.0 still asks the driver once, so readiness that is already there would be picked
    // up.
    EXPECT_FALSE(XedmDispatch(edm, 0.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_EQ(FakeDriver::blocks, 1);
    for (X_REAL8 bad : {-0.5, -2.0, std::nan("")}) {
        EXPECT_FALSE(XedmDispatch(edm, bad));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
        EXPECT_EQ(XedmObjectNext(edm, bad), nullptr);
        EXPECT_FALSE(XedmMainLoop(edm, bad));
    }
    XutErrNumSet(X_ERR_EMPTY);
    EXPECT_TRUE(XedmMainLoop(edm, 0.0)) << "a main loop's timeout is its success";
    EXPECT_EQ(XutErrNumGet(), X_ERR_EMPTY) << "and leaves the error number";
}

X_INT4 AddEventAgain(X_PTR, XedmCallData *data, X_PTR argument) {
    Runs().push_back(static_cast<const char *>(argument));
    XedmEventAdd(data->edm, nullptr, Record, Text("added"));
    return 0;
}

// A pass runs only the events present when it reaches them, so a callback that keeps adding events
// cannot hold it up forever. The third dispatch finds nothing, since each event runs once.
TEST_F(EdmDispatch, AnEventAddedByAnEventRunsInTheNextPass) {
    XedmEventAdd(edm, nullptr, AddEventAgain, Text("first"));
    ASSERT_TRUE(XedmDispatch(edm, 0.0));
    EXPECT_EQ(Runs(), std::vector<std::string>{"first"});
    ASSERT_TRUE(XedmDispatch(edm, 0.0));
    EXPECT_EQ(Runs(), (std::vector<std::string>{"first", "added"}));
    EXPECT_FALSE(XedmDispatch(edm, 0.0));
}

// Removal from the object's own callback unlists it at once but puts off the free, so data->object
// can still be read and a second removal succeeds. The manager refuses to be destroyed while one
// of its callbacks runs.
X_INT4 RemoveSelf(X_PTR, XedmCallData *data, X_PTR argument) {
    Runs().push_back(static_cast<const char *>(argument));
    EXPECT_TRUE(XedmObjectRemove(data->edm, data->object));
    EXPECT_TRUE(XedmObjectRemove(data->edm, data->object)) << "already pending";
    EXPECT_EQ(XedmSourceLookup(data->edm, data->object->object, 0, 0), nullptr);
    EXPECT_FALSE(XedmDestroy(data->edm));
    EXPECT_EQ(XutErrNumGet(), X_ERR_OBJECT_IN_USE);
    return 0;
}

TEST_F(EdmDispatch, AnObjectRemovingItselfIsFreedAfterItsCallbackAndNotRearmed) {
    XedmObject a = Source(&fd_a, "a", RemoveSelf);
    XedmObject b = Source(&fd_b, "b");
    FakeDriver::ready = {a, b};
    ASSERT_TRUE(XedmDispatch(edm, 0.0));
    EXPECT_EQ(Runs(), (std::vector<std::string>{"a", "b"}));
    // After its callback b is re-armed, while a gets a disable instead: the driver must not go on
    // watching an object that is about to be freed.
    EXPECT_EQ(FakeDriver::calls,
              (std::vector<std::string>{"enable a", "enable b", "disable a", "rearm b"}));
    XedmStats stats{};
    XedmGetStats(edm, &stats);
    EXPECT_EQ(stats.num_io_objects, 1u);
    int left = 10;
    EXPECT_EQ(XedmObjectTraverse(
                  edm,
                  [](Xedm, XedmObject, X_PTR n) { return --*static_cast<int *>(n) < 0 ? 1 : 0; },
                  &left),
              0);
    EXPECT_EQ(left, 9) << "only b is found";
}

X_INT4 RemoveTimeouts(X_PTR, XedmCallData *data, X_PTR argument) {
    Runs().push_back("remover");
    auto *victims = static_cast<std::vector<XedmObject> *>(argument);
    for (XedmObject victim : *victims)
        XedmObjectRemove(data->edm, victim);
    return 0;
}

// Due times are 1001 for the remover, 1001.1 for the first victim and 1009.1 for the second. At
// 1002 two have expired, and the 0.1 step puts the remover first. Removal has to reach a timeout
// already due in this pass, and only the remover returns to the heap.
TEST_F(EdmDispatch, ExpiredTimeoutsRemovedByAnEarlierOneDoNotRun) {
    std::vector<XedmObject> victims;
    XedmTimeoutAdd(edm, 1.0, RemoveTimeouts, &victims);
    SetWallTime(1000, 100000);
    victims.push_back(XedmTimeoutAdd(edm, 1.0, Record, Text("expired-victim")));
    victims.push_back(XedmTimeoutAdd(edm, 9.0, Record, Text("listed-victim")));
    SetWallTime(1002);
    ASSERT_TRUE(XedmDispatch(edm, 0.0));
    EXPECT_EQ(Runs(), std::vector<std::string>{"remover"});
    XedmStats stats{};
    XedmGetStats(edm, &stats);
    EXPECT_EQ(stats.num_timeout_objects, 1u);
    EXPECT_EQ(XutFHeapSize(edm->heap), 1);
}

// The ready queue keeps arrival order and does not sort by priority: changing a puts it back
// behind b, so b comes first even though a now has 4.
TEST_F(EdmDispatch, APriorityChangeReQueuesAtTheEnd) {
    XedmObject a = Source(&fd_a, "a");
    XedmObject b = Source(&fd_b, "b");
    XedmLock(edm);
    XedmQueueReadyObject(a);
    XedmQueueReadyObject(b);
    XedmUnlock(edm);
    ASSERT_TRUE(XedmObjectSetPriority(a, 4));
    EXPECT_EQ(XedmObjectNext(edm, 0.0), b);
    EXPECT_EQ(XedmObjectNext(edm, 0.0), a);
    EXPECT_EQ(XedmObjectNext(edm, 0.0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
}

TEST_F(EdmDispatch, ALateTimeoutRunsOnceAndKeepsItsPhase) {
    XedmObject t = XedmTimeoutAdd(edm, 1.0, Record, Text("t"));
    EXPECT_FALSE(XedmDispatch(edm, 0.0));
    SetWallTime(1003, 500000);
    ASSERT_TRUE(XedmDispatch(edm, 0.0));
    EXPECT_EQ(Runs().size(), 1u);
    // Three whole intervals fit into the 3.5 seconds since 1000, so last_dispatch becomes 1003.0
    // instead of 1003.5 and the next run is due at 1004.0.
    EXPECT_EQ(TimeoutOf(t)->last_dispatch, 1003.0);
    EXPECT_EQ(TimeoutOf(t)->next_expiration, 1004.0);
    EXPECT_FALSE(XedmDispatch(edm, 0.0)) << "the missed ticks are skipped";
    SetWallTime(1004);
    ASSERT_TRUE(XedmDispatch(edm, 0.0));
    EXPECT_EQ(TimeoutOf(t)->next_expiration, 1005.0);
}

// With interval 0 the next expiration equals the last dispatch, so the timeout is due although the
// clock stands still, yet it runs just once per pass.
TEST_F(EdmDispatch, IntervalZeroIsDueAtEveryPass) {
    XedmTimeoutAdd(edm, 0.0, Record, Text("t"));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(XedmDispatch(edm, 0.0));
    EXPECT_EQ(Runs().size(), 3u);
}

TEST_F(EdmDispatch, UpdateLastDispatchKeepsThePhase) {
    struct Case {
        X_REAL8 interval, last, now, want_last, want_next;
    };
    // A late timeout moves last on by whole intervals: 3.9 seconds hold one interval of 2.0,
    // giving 1002 and then 1004. If less than one interval has passed (0.2 of 0.5), last becomes
    // now itself.
    const Case cases[] = {
        {1.0, 1000.0, 1001.0, 1001.0, 1002.0}, // on time
        {1.0, 1000.0, 1003.5, 1003.0, 1004.0}, // late: the phase is kept
        {2.0, 1000.0, 1003.9, 1002.0, 1004.0},
        {0.5, 1000.0, 1000.2, 1000.2, 1000.7}, // early: from now
        {0.0, 1000.0, 1005.0, 1000.0, 1000.0}, // interval 0: the last stays
    };
    for (const Case &c : cases) {
        XedmObject t = XedmTimeoutAdd(edm, c.interval, Record, Text("t"));
        TimeoutOf(t)->last_dispatch = c.last;
        ASSERT_TRUE(XedmUpdateLastDispatch(c.now, t));
        EXPECT_DOUBLE_EQ(TimeoutOf(t)->last_dispatch, c.want_last) << c.interval << " " << c.now;
        EXPECT_DOUBLE_EQ(TimeoutOf(t)->next_expiration, c.want_next) << c.interval << " " << c.now;
        XedmObjectRemove(edm, t);
    }
    XedmObject e = XedmEventAdd(edm, nullptr, Record, Text("e"));
    EXPECT_FALSE(XedmUpdateLastDispatch(1.0, e));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
}

TEST_F(EdmDispatch, QueueModeHandsObjectsOutWithoutRunningThem) {
    XedmObject a = Source(&fd_a, "a");
    FakeDriver::on_block = [&](Xedm) { FakeDriver::ready = {a}; };
    EXPECT_EQ(XedmObjectNext(edm, 0.0), a);
    EXPECT_EQ(FakeDriver::calls.back(), "rearm a") << "re-armed before it is handed out";
    FakeDriver::on_block = nullptr;
    // Cleared together with the hook, as a would otherwise be reported again ahead of the event.
    FakeDriver::ready.clear();
    XedmObject e = XedmEventAdd(edm, nullptr, Record, Text("e"));
    EXPECT_EQ(XedmObjectNext(edm, 0.0), e);
    EXPECT_EQ(XedmObjectNext(edm, 0.0), e) << "events come again until removed";
    ASSERT_TRUE(XedmObjectRemove(edm, e));
    XedmObject t = XedmTimeoutAdd(edm, 1.0, Record, Text("t"));
    SetWallTime(1002);
    EXPECT_EQ(XedmObjectNext(edm, 0.0), t);
    EXPECT_FALSE(TimeoutOf(t)->in_heap) << "off the heap until it re-enters its list";
    // t is still overdue at 1002, but a timeout that was handed out is not offered twice.
    EXPECT_EQ(XedmObjectNext(edm, 0.0), nullptr);
    EXPECT_TRUE(Runs().empty());
}

TEST_F(EdmDispatch, DestroyRefusedFromCallbackChangesNothing) {
    XedmEventAdd(
        edm, nullptr,
        [](X_PTR, XedmCallData *data, X_PTR) -> X_INT4 {
            EXPECT_FALSE(XedmDestroy(data->edm));
            EXPECT_EQ(XutErrNumGet(), X_ERR_OBJECT_IN_USE);
            return 0;
        },
        nullptr);
    // Not due at 1000, so it never runs; it shows that the refused destroy freed nothing.
    XedmTimeoutAdd(edm, 5.0, Record, Text("t"));
    ASSERT_TRUE(XedmDispatch(edm, 0.0));
    XedmStats stats{};
    XedmGetStats(edm, &stats);
    EXPECT_EQ(stats.num_timeout_objects, 1u);
}

} // namespace
