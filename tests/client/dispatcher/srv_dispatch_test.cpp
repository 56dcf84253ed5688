// A server connection object attached to a dispatcher: its full connection is read and
// processed in the dispatcher's thread, and closing it from the application's thread hands
// the link over to that thread.
#include <gtest/gtest.h>

#include <plexcore/conn/conncb.h>
#include <plexcore/ipc/dispatcher.h>
#include <plexcore/ut/option.h>

#include <atomic>
#include <map>

#include "tests/client/srv/send_read_fixture.h"
#include "tests/support/wait.h"

namespace {

using plex::test::LinkedObject;
using plex::test::Marked;
using plex::test::WaitFor;

struct Processed {
    std::atomic<int> count{0};
    XutThread thread = nullptr;
};
void OnProcess(X_PTR, X_PTR, X_PTR argument) {
    auto *processed = static_cast<Processed *>(argument);
    processed->thread = XutThreadSelf();
    processed->count.fetch_add(1);
}

// The kinds of the dispatcher's live events, with the timer's interval.
std::map<X_INT4, X_REAL8> EventKinds(XipcDispatcher d) {
    std::map<X_INT4, X_REAL8> kinds;
    XipcDispatcherEventTraverse(
        d,
        [](XipcDispatcher, XipcEvent event, X_PTR argument) -> X_INT4 {
            X_INT4 type = -1;
            X_REAL8 interval = -1.0;
            XipcEventGetType(event, &type);
            XipcEventGetInterval(event, &interval);
            (*static_cast<std::map<X_INT4, X_REAL8> *>(argument))[type] = interval;
            return 0;
        },
        &kinds);
    return kinds;
}

class SrvDispatch : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(object.ok());
        ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("_max_dispatch_loop_timeout"), 0.05));
    }
    // Sends a message from the server's end.
    void ServerSends(const char *text) {
        Xmsg msg = Marked(text, "/me/pub");
        ASSERT_TRUE(XconnMsgSend(object.server, msg));
        XmsgDestroy(msg);
        ASSERT_TRUE(XconnFlush(object.server));
    }
    LinkedObject object;
};

TEST_F(SrvDispatch, AttachingAFullObjectMakesItsEventsAndDetachingEndsThem) {
    XipcDispatcher d = XipcDispatcherCreate();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(XipcSrvConnSetDispatcher(object.srv, d));
    ASSERT_TRUE(XipcSrvConnSetDispatcher(object.srv, d)) << "the same one again changes nothing";
    // The connection's read timeout is not set: the check runs every five seconds.
    EXPECT_EQ(EventKinds(d),
              (std::map<X_INT4, X_REAL8>{{X_IPC_EVENT_TIMER, 5.0}, {X_IPC_EVENT_CONN, -1.0}}));
    ASSERT_TRUE(XipcDispatcherSrvRemove(d, object.srv));
    EXPECT_TRUE(EventKinds(d).empty());
    EXPECT_TRUE(XipcDispatcherDestroy(d));
}

TEST_F(SrvDispatch, MessagesAreProcessedInTheDispatchThread) {
    Processed processed;
    ASSERT_NE(XconnProcessCbCreate(object.client, plex::test::StrType(), OnProcess, &processed),
              nullptr);
    XipcDispatcher d = XipcDispatcherCreateDetached();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(XipcDispatcherSrvAdd(d, object.srv));
    ServerSends("one");
    ServerSends("two");
    ASSERT_TRUE(WaitFor([&] { return processed.count.load() == 2; }));
    XutThread owner = nullptr;
    ASSERT_TRUE(XipcDispatcherGetOwner(d, &owner));
    EXPECT_TRUE(XutThreadEqual(processed.thread, owner));
    // The creator's destroy stops the loop; the object's reference ends it.
    EXPECT_TRUE(XipcDispatcherDestroy(d));
    ASSERT_TRUE(XipcDispatcherSrvRemove(d, object.srv));
}

// Closing from the application's thread: the connection event goes, and the link is
// destroyed in the dispatcher's thread after its object; the timer stays while warm.
TEST_F(SrvDispatch, ClosingHandsTheLinkToTheDispatchThread) {
    XipcDispatcher d = XipcDispatcherCreateDetached();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(XipcDispatcherSrvAdd(d, object.srv));
    ASSERT_TRUE(XipcSrvConnClose(object.srv, X_IPC_SRV_STATUS_WARM));
    X_INT4 status = -1;
    ASSERT_TRUE(XipcSrvConnGetConnStatus(object.srv, &status));
    EXPECT_EQ(status, X_IPC_SRV_STATUS_WARM);
    // Left: the timer, once the one-shot event that destroys the link has run.
    const std::map<X_INT4, X_REAL8> timer_only{{X_IPC_EVENT_TIMER, 5.0}};
    ASSERT_TRUE(WaitFor([&] { return EventKinds(d) == timer_only; }));
    ASSERT_TRUE(XipcSrvConnClose(object.srv, X_IPC_SRV_STATUS_NONE));
    EXPECT_TRUE(EventKinds(d).empty()) << "closing completely ends the timer too";
    EXPECT_TRUE(XipcDispatcherDestroy(d));
}

} // namespace
