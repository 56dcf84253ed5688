// Dispatcher events: the arguments each kind takes, what its function is given, how often it
// runs, and destroying events from their own function and from other threads.
#include <gtest/gtest.h>

#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/dispatcher.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tests/support/wait.h"
#include "tests/transport/conn/pair_fixture.h"

namespace {

using plex::test::WaitFor;

// What the last call of an event's function was given.
struct Seen {
    // Atomic because the detached test polls it from its own thread while the dispatch thread runs
    // Record. The plain fields below are written before the count goes up, so a reader that has
    // seen the count rise also sees them.
    std::atomic<int> calls{0};
    XipcEvent event = nullptr;
    XipcEventData data{};
    // Optional step run inside the event's function, before the run is counted. It lets a test act
    // on the event while that event is still being called.
    std::function<void(XipcEvent)> then;
};
// The function used for every kind of event here; the argument given at creation must be a Seen
// that outlives the event.
void Record(XipcEvent event, XipcEventData *data, X_PTR argument) {
    auto *seen = static_cast<Seen *>(argument);
    seen->event = event;
    // Copies the struct so that a test can check it after the call has returned. Pointers inside
    // are copied as pointers only, not what they point to.
    seen->data = *data;
    if (seen->then)
        seen->then(event);
    // Last: a test waiting for the count may let the record go at once.
    seen->calls.fetch_add(1);
}

// Gives each test a dispatcher without a thread of its own, so functions run only while the test
// itself calls XipcDispatcherDispatch. That is what makes exact call counts possible.
class Events : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(XipcInitThreads());
        // Set before the create call, so that the dispatcher is made with the option already in
        // place.
        ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("_max_dispatch_loop_timeout"), 0.05));
        d = XipcDispatcherCreate();
        ASSERT_NE(d, nullptr);
        // A connected pair: the tests put events on fds[0], and a byte written to fds[1] makes
        // fds[0] readable.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    }
    void TearDown() override {
        // The dispatcher goes before the sockets are closed, so it never has a closed descriptor
        // to watch.
        EXPECT_TRUE(XipcDispatcherDestroy(d));
        close(fds[0]);
        close(fds[1]);
    }
    // Dispatches until the function has run calls times in all.
    bool DispatchUntil(Seen &seen, int calls) {
        // The condition does the dispatching itself, since nothing else would make progress on
        // this dispatcher. The count is a total since the Seen was made, and it may be passed: a
        // socket left unread stays ready and can call again.
        return WaitFor([&] {
            XipcDispatcherDispatch(d, 0.01);
            return seen.calls.load() >= calls;
        });
    }
    XipcDispatcher d = nullptr;
    int fds[2] = {-1, -1};
};

TEST_F(Events, CreationChecksItsArguments) {
    // Needed for the last row, where the connection must be good so that only the check mode is
    // wrong.
    std::unique_ptr<plex::test::ConnPair> pair = std::make_unique<plex::test::ConnPair>();
    ASSERT_NE(pair->a, nullptr);
    Seen seen;
    struct Row {
        const char *what;
        std::function<XipcEvent()> create;
        X_INT4 error;
    };
    // Each row spoils one argument and keeps the others valid, so the error can only come from
    // that one. Descriptor 0 is refused as too small, while check modes other than 0 and 1 are
    // invalid values.
    const Row rows[] = {
        {"user, no dispatcher", [&] { return XipcEventCreate(nullptr, nullptr, Record, &seen); },
         X_ERR_NULL_POINTER},
        {"user, no function", [&] { return XipcEventCreate(d, nullptr, nullptr, &seen); },
         X_ERR_NULL_POINTER},
        {"timer below 0", [&] { return XipcEventCreateTimer(d, -1.0, Record, &seen); },
         X_ERR_VALUE_INVALID},
        {"socket 0", [&] { return XipcEventCreateSocket(d, 0, 0, Record, &seen); },
         X_ERR_VALUE_TOO_SMALL},
        {"socket check mode 2", [&] { return XipcEventCreateSocket(d, fds[0], 2, Record, &seen); },
         X_ERR_VALUE_INVALID},
        {"no connection", [&] { return XipcEventCreateConn(d, nullptr, 0, Record, &seen); },
         X_ERR_NULL_POINTER},
        {"conn check mode -1", [&] { return XipcEventCreateConn(d, pair->a, -1, Record, &seen); },
         X_ERR_VALUE_INVALID},
    };
    for (const Row &row : rows) {
        // Cleared for each row, because neighbouring rows expect the same error and a leftover
        // number would pass for a new one.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(row.create(), nullptr) << row.what;
        EXPECT_EQ(XutErrNumGet(), row.error) << row.what;
    }
    // A pass returns FALSE when it had nothing to run, so an event left registered by a refused
    // creation would show here.
    EXPECT_FALSE(XipcDispatcherDispatch(d, 0.0)) << "nothing was added";
    EXPECT_EQ(seen.calls.load(), 0);
}

TEST_F(Events, UserEventFiresOnceWithItsData) {
    Seen seen;
    int payload = 7;
    XipcEvent event = XipcEventCreate(d, &payload, Record, &seen);
    ASSERT_NE(event, nullptr);
    // The data is asked for before the dispatch, since the event no longer exists once it has
    // fired.
    X_PTR data = nullptr;
    ASSERT_TRUE(XipcEventGetData(event, &data));
    EXPECT_EQ(data, &payload);
    EXPECT_TRUE(XipcDispatcherDispatch(d, 0.0));
    EXPECT_FALSE(XipcDispatcherDispatch(d, 0.0)) << "fired once, then gone";
    ASSERT_EQ(seen.calls.load(), 1);
    // Compares the handle's value only; by now the handle must not be passed to any call.
    EXPECT_EQ(seen.event, event);
    EXPECT_EQ(seen.data.type, X_IPC_EVENT_USER);
    EXPECT_EQ(seen.data.data, &payload);
    // Fields that belong to other kinds carry -1, -1.0 or null, so a function can tell them from
    // real values such as check mode 0 or interval 0.0.
    EXPECT_EQ(seen.data.socket, -1);
    EXPECT_EQ(seen.data.check_mode, -1);
    EXPECT_EQ(seen.data.interval, -1.0);
    EXPECT_EQ(seen.data.conn, nullptr);
    EXPECT_EQ(seen.data.msg, nullptr);
}

TEST_F(Events, DestroyedBeforeItFiresRunsNothingAndTwiceFails) {
    Seen seen;
    XipcEvent user = XipcEventCreate(d, nullptr, Record, &seen);
    // With interval 0.0 the timer is due at once, as the user event is, so the pass below would
    // run both if either destroy had not taken effect.
    XipcEvent timer = XipcEventCreateTimer(d, 0.0, Record, &seen);
    ASSERT_TRUE(user && timer);
    for (XipcEvent event : {user, timer}) {
        EXPECT_TRUE(XipcEventDestroy(event));
        // A second destroy of the same handle is refused with an error, for one-shot and repeating
        // events alike.
        EXPECT_FALSE(XipcEventDestroy(event));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
    EXPECT_FALSE(XipcDispatcherDispatch(d, 0.0));
    EXPECT_EQ(seen.calls.load(), 0);
}

TEST_F(Events, FunctionsMayDestroyTheirOwnEvent) {
    Seen user_seen, timer_seen;
    // Both records share one function, which expects the destroy to succeed from inside the call,
    // even for a user event that is in the middle of its only run.
    user_seen.then =
        timer_seen.then = [](XipcEvent event) { EXPECT_TRUE(XipcEventDestroy(event)); };
    ASSERT_NE(XipcEventCreate(d, nullptr, Record, &user_seen), nullptr);
    ASSERT_NE(XipcEventCreateTimer(d, 0.0, Record, &timer_seen), nullptr);
    // One pass runs both events. The second pass must find nothing, although a live timer of 0.0
    // would be due again.
    EXPECT_TRUE(XipcDispatcherDispatch(d, 0.0));
    EXPECT_FALSE(XipcDispatcherDispatch(d, 0.0));
    EXPECT_EQ(user_seen.calls.load(), 1);
    EXPECT_EQ(timer_seen.calls.load(), 1);
}

TEST_F(Events, TimerOfZeroRunsAtEveryPassAndTakesNewIntervals) {
    Seen seen;
    XipcEvent timer = XipcEventCreateTimer(d, 0.0, Record, &seen);
    ASSERT_NE(timer, nullptr);
    // The timer is always due, yet it runs once per pass and does not loop within one: after pass
    // 2 the count is exactly 2.
    for (int pass = 1; pass <= 3; pass++) {
        EXPECT_TRUE(XipcDispatcherDispatch(d, 0.0));
        EXPECT_EQ(seen.calls.load(), pass);
    }
    EXPECT_EQ(seen.data.type, X_IPC_EVENT_TIMER);
    EXPECT_EQ(seen.data.interval, 0.0);
    // Neither a valid interval nor the 0.0 expected, so the check proves that the accessor wrote
    // the value.
    X_REAL8 interval = -2.0;
    ASSERT_TRUE(XipcEventGetInterval(timer, &interval));
    EXPECT_EQ(interval, 0.0);
    // A new interval applies to the timer already waiting. At 3600.0 the next pass runs nothing,
    // and back at 0.0 the following pass runs it, which makes 3 + 0 + 1 = 4 calls.
    ASSERT_TRUE(XipcEventSetInterval(timer, 3600.0));
    ASSERT_TRUE(XipcEventGetInterval(timer, &interval));
    EXPECT_EQ(interval, 3600.0);
    EXPECT_FALSE(XipcDispatcherDispatch(d, 0.0)) << "not due for an hour";
    EXPECT_FALSE(XipcEventSetInterval(timer, -1.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    ASSERT_TRUE(XipcEventSetInterval(timer, 0.0));
    EXPECT_TRUE(XipcDispatcherDispatch(d, 0.0));
    EXPECT_EQ(seen.calls.load(), 4);
    EXPECT_TRUE(XipcEventDestroy(timer));
}

// Each accessor answers for its kinds only, leaving the out value alone otherwise.
TEST_F(Events, AccessorsAnswerForTheirKinds) {
    std::unique_ptr<plex::test::ConnPair> pair = std::make_unique<plex::test::ConnPair>();
    ASSERT_NE(pair->a, nullptr);
    Seen seen;
    int payload = 1;
    // The order fixes the column of each expected value below and equals the type numbers: user 0,
    // timer 1, socket 2, connection 3.
    XipcEvent events[] = {
        XipcEventCreate(d, &payload, Record, &seen),
        XipcEventCreateTimer(d, 2.5, Record, &seen),
        XipcEventCreateSocket(d, fds[0], 1, Record, &seen),
        XipcEventCreateConn(d, pair->a, 0, Record, &seen),
    };
    for (XipcEvent event : events)
        ASSERT_NE(event, nullptr);
    // Lies outside every real answer in the table: types 0 to 3, check modes, descriptors and 25.
    // Zero would not do, as it is the connection event's check mode.
    constexpr X_INT4 kUnset = -77;
    // For each kind (user, timer, socket, connection): the value read, or kUnset.
    struct Row {
        const char *accessor;
        // Wraps one accessor so that its answer, whatever its type, comes back as an integer and
        // one table can hold them all.
        std::function<X_BOOL(XipcEvent, X_INT4 *)> read;
        X_INT4 expected[4];
    };
    const Row rows[] = {
        {"type", [](XipcEvent e, X_INT4 *v) { return XipcEventGetType(e, v); }, {0, 1, 2, 3}},
        {"check mode",
         [](XipcEvent e, X_INT4 *v) { return XipcEventGetCheckMode(e, v); },
         {kUnset, kUnset, 1, 0}},
        {"socket",
         [](XipcEvent e, X_INT4 *v) { return XipcEventGetSocket(e, v); },
         {kUnset, kUnset, fds[0], kUnset}},
        {"interval x10",
         [](XipcEvent e, X_INT4 *v) {
             // Scaled by ten to keep the fraction in an integer: 2.5 is read as 25.
             X_REAL8 r = kUnset;
             X_BOOL ok = XipcEventGetInterval(e, &r);
             *v = ok ? static_cast<X_INT4>(r * 10) : kUnset;
             return ok;
         },
         {kUnset, 25, kUnset, kUnset}},
        {"data is set",
         [](XipcEvent e, X_INT4 *v) {
             // Starts as its own address, which no event holds as data. A failed call that leaves
             // it alone gives kUnset, and one that changes it gives -1, which no row expects.
             X_PTR p = &p;
             X_BOOL ok = XipcEventGetData(e, &p);
             *v = ok ? (p != nullptr) : (p == &p ? kUnset : -1);
             return ok;
         },
         {1, kUnset, kUnset, kUnset}},
        {"connection is a",
         [&](XipcEvent e, X_INT4 *v) {
             // The same marker for a connection: the variable's own address, compared but never
             // used as a connection.
             Xconn c = reinterpret_cast<Xconn>(&c);
             X_BOOL ok = XipcEventGetConn(e, &c);
             *v = ok ? (c == pair->a) : (c == reinterpret_cast<Xconn>(&c) ? kUnset : -1);
             return ok;
         },
         {kUnset, kUnset, kUnset, 1}},
    };
    for (const Row &row : rows) {
        for (int kind = 0; kind < 4; kind++) {
            SCOPED_TRACE(std::string(row.accessor) + " of kind " + std::to_string(kind));
            X_INT4 value = kUnset;
            XutErrNumSet(X_ERR_NONE);
            X_BOOL ok = row.read(events[kind], &value);
            EXPECT_EQ(value, row.expected[kind]);
            // Success is expected exactly where the table holds a value: a check mode of 0 for the
            // connection still counts as an answer.
            EXPECT_EQ(ok != FALSE, row.expected[kind] != kUnset);
            if (!ok) {
                EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
            }
        }
    }
    XipcDispatcher of = nullptr;
    ASSERT_TRUE(XipcEventGetDispatcher(events[2], &of));
    EXPECT_EQ(of, d);
    EXPECT_FALSE(XipcEventSetInterval(events[0], 1.0)) << "a user event has no interval";
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // The events go while the pair still exists, since it is destroyed at the end of this body,
    // before TearDown destroys the dispatcher.
    for (XipcEvent event : events)
        EXPECT_TRUE(XipcEventDestroy(event));
}

// A socket is watched once per check mode, whether as a raw socket or as a link.
TEST_F(Events, SocketsAreWatchedOncePerCheckMode) {
    std::unique_ptr<plex::test::ConnPair> pair = std::make_unique<plex::test::ConnPair>();
    ASSERT_NE(pair->a, nullptr);
    Seen seen;
    XipcEvent read = XipcEventCreateSocket(d, fds[0], 0, Record, &seen);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(XipcEventCreateSocket(d, fds[0], 0, Record, &seen), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    XipcEvent write = XipcEventCreateSocket(d, fds[0], 1, Record, &seen);
    EXPECT_NE(write, nullptr) << "the other check mode";
    XipcEvent conn = XipcEventCreateConn(d, pair->a, 0, Record, &seen);
    ASSERT_NE(conn, nullptr);
    // The connection event above already watches this descriptor with check mode 0, so a raw
    // socket event for the same mode is a duplicate.
    int link_socket = -1;
    ASSERT_TRUE(XconnGetSocket(pair->a, &link_socket));
    EXPECT_EQ(XipcEventCreateSocket(d, link_socket, 0, Record, &seen), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS) << "watched as the connection's link";
    // Once destroyed, the socket is free for a new event.
    EXPECT_TRUE(XipcEventDestroy(read));
    XipcEvent again = XipcEventCreateSocket(d, fds[0], 0, Record, &seen);
    EXPECT_NE(again, nullptr);
    // The first read event is left out, having been destroyed above; its place was taken by the
    // new one.
    for (XipcEvent event : {write, conn, again})
        EXPECT_TRUE(XipcEventDestroy(event));
}

TEST_F(Events, SocketReadinessCallsWithTheSocket) {
    Seen seen;
    XipcEvent event = XipcEventCreateSocket(d, fds[0], 0, Record, &seen);
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(XipcDispatcherDispatch(d, 0.0)) << "nothing to read yet";
    // Record never reads this byte, so fds[0] stays readable until the event is destroyed.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    ASSERT_TRUE(DispatchUntil(seen, 1));
    EXPECT_EQ(seen.data.type, X_IPC_EVENT_SOCKET);
    EXPECT_EQ(seen.data.socket, fds[0]);
    EXPECT_EQ(seen.data.check_mode, 0);
    ASSERT_NE(seen.data.data, nullptr);
    // The data points to a structure whose first member is the descriptor, so it can be read
    // through an int pointer.
    EXPECT_EQ(*static_cast<int *>(seen.data.data), fds[0]) << "the device begins with it";
    EXPECT_TRUE(XipcEventDestroy(event));
}

TEST_F(Events, ConnectionReadinessCallsWithTheConnection) {
    std::unique_ptr<plex::test::ConnPair> pair = std::make_unique<plex::test::ConnPair>();
    ASSERT_NE(pair->a, nullptr);
    Seen seen;
    XipcEvent event = XipcEventCreateConn(d, pair->a, 0, Record, &seen);
    ASSERT_NE(event, nullptr);
    Xmsg msg = plex::test::StrMsg(10);
    ASSERT_TRUE(XconnMsgSend(pair->b, msg));
    XmsgDestroy(msg);
    ASSERT_TRUE(XconnFlush(pair->b));
    ASSERT_TRUE(DispatchUntil(seen, 1));
    EXPECT_EQ(seen.data.type, X_IPC_EVENT_CONN);
    EXPECT_EQ(seen.data.conn, pair->a);
    EXPECT_EQ(seen.data.check_mode, 0);
    // For a connection event the data is the connection's link itself.
    XipcLink link = nullptr;
    ASSERT_TRUE(XconnGetLink(pair->a, &link));
    EXPECT_EQ(seen.data.data, link);
    EXPECT_TRUE(XipcEventDestroy(event));
}

// A detached dispatcher's events are made and destroyed from the application's thread
// while the dispatch thread runs them.
TEST(EventsDetached, MadeAndDestroyedFromAnotherThread) {
    ASSERT_TRUE(XipcInitThreads());
    XipcDispatcher d = XipcDispatcherCreateDetached();
    ASSERT_NE(d, nullptr);
    // Repeated because the destroy can meet the dispatch thread at a different point each time.
    for (int round = 0; round < 20; round++) {
        // Both records end with the round, so the timer must have stopped for good by then, or its
        // next call would write to a dead record.
        Seen seen, marker;
        XipcEvent timer = XipcEventCreateTimer(d, 0.0, Record, &seen);
        ASSERT_NE(timer, nullptr);
        ASSERT_TRUE(WaitFor([&] { return seen.calls.load() > 0; }));
        ASSERT_TRUE(XipcEventDestroy(timer));
        // A user event made after the destroy fires after the removal has been taken.
        ASSERT_NE(XipcEventCreate(d, nullptr, Record, &marker), nullptr);
        ASSERT_TRUE(WaitFor([&] { return marker.calls.load() > 0; }));
        // Taken once the removal is in effect. The second marker proves that the loop has gone on
        // since, time in which a live timer of 0.0 would have raised the count.
        int calls = seen.calls.load();
        ASSERT_NE(XipcEventCreate(d, nullptr, Record, &marker), nullptr);
        ASSERT_TRUE(WaitFor([&] { return marker.calls.load() > 1; }));
        EXPECT_EQ(seen.calls.load(), calls) << "the destroyed timer ran again";
    }
    EXPECT_TRUE(XipcDispatcherDestroy(d));
}

} // namespace
