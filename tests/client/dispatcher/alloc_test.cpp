// Refused allocations: every creation of an event or a session's connection object fails
// with error 30 and leaves nothing half-made behind. (Making a manager can fail with the
// window's system error instead, so the dispatchers and sessions themselves are left out.)
#include <gtest/gtest.h>

#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/dispatcher.h>
#include <plexcore/ipc/session.h>
#include <plexcore/ut/err.h>

#include <functional>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/allocfail.h"
#include "tests/transport/conn/pair_fixture.h"

namespace {

using plex::test::AllocSweep;

// Repeats single creation calls while memory is refused and checks after each run that nothing is
// left behind: no event listed by the dispatcher, no connection object found in the session. The
// creating function and the check share the new handle through a captured variable, so a
// successful run can be undone before the same check is made. Dispatcher, session and connections
// are made before the sweep, so that only the creation under test meets the refusals. The event
// functions are empty because nothing is dispatched here.
void Nothing(XipcEvent, XipcEventData *, X_PTR) {}
X_INT4 NothingToo(X_PTR, XedmCallData *, X_PTR) {
    return 0;
}

// Whether the dispatcher lists no live event.
bool NoEvents(XipcDispatcher d) {
    // The function returns 1 at the first event, which stops the traversal with that value. A
    // failed traversal also gives 0, so the error number has to confirm that the end was reached.
    X_INT4 found = XipcDispatcherEventTraverse(
        d, [](XipcDispatcher, XipcEvent, X_PTR) -> X_INT4 { return 1; }, nullptr);
    return found == 0 && XutErrNumGet() == X_ERR_END_OF_TRAVERSAL;
}

TEST(AllocRefusedDispatcher, EveryEventKind) {
    ASSERT_TRUE(XipcInitThreads());
    auto pair = std::make_unique<plex::test::ConnPair>();
    ASSERT_NE(pair->a, nullptr);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    XipcDispatcher d = XipcDispatcherCreate();
    ASSERT_NE(d, nullptr);
    struct Row {
        const char *kind;
        std::function<XipcEvent()> create;
    };
    // The rows hold functions, not events: each creation has to run inside the sweep, and more
    // than once.
    const Row rows[] = {
        {"user", [&] { return XipcEventCreate(d, nullptr, Nothing, nullptr); }},
        {"timer", [&] { return XipcEventCreateTimer(d, 1.0, Nothing, nullptr); }},
        {"socket", [&] { return XipcEventCreateSocket(d, fds[0], 0, Nothing, nullptr); }},
        {"connection", [&] { return XipcEventCreateConn(d, pair->a, 0, Nothing, nullptr); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.kind);
        XipcEvent event = nullptr;
        AllocSweep([&] { return (event = row.create()) != nullptr; },
                   [&](bool refused) {
                       if (!refused) {
                           // Undone after success, so the check below holds for both outcomes and
                           // the next kind starts with an empty dispatcher.
                           EXPECT_TRUE(XipcEventDestroy(event));
                       }
                       EXPECT_TRUE(NoEvents(d));
                   });
    }
    EXPECT_TRUE(XipcDispatcherDestroy(d));
    close(fds[0]);
    close(fds[1]);
}

TEST(AllocRefusedSession, ConnAdd) {
    ASSERT_TRUE(XipcInitThreads());
    auto pair = std::make_unique<plex::test::ConnPair>();
    ASSERT_NE(pair->a, nullptr);
    XipcSession session = XipcSessionCreate();
    ASSERT_NE(session, nullptr);
    XipcSessionObject object = nullptr;
    AllocSweep(
        [&] {
            return (object = XipcSessionConnAdd(session, pair->a, 0, NothingToo, nullptr)) !=
                   nullptr;
        },
        [&](bool refused) {
            if (!refused) {
                // Removed again on success, so the lookup that follows has to come back empty
                // whether or not memory was refused.
                EXPECT_TRUE(XipcSessionObjectRemove(session, object));
            }
            EXPECT_EQ(XipcSessionConnLookup(session, pair->a, 0), nullptr);
        });
    EXPECT_TRUE(XipcSessionDestroy(session));
}

} // namespace
