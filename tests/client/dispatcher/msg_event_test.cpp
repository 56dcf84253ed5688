// Message events: messages processed on a server connection object in one thread reach the
// event's function in the dispatcher's thread, held for it until it has run.
#include <gtest/gtest.h>

#include <plexcore/ipc/dispatcher.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/option.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/client/srv/send_read_fixture.h"
#include "tests/support/wait.h"

namespace {

using plex::test::LinkedObject;
using plex::test::Marked;
using plex::test::WaitFor;

// The texts and destinations the function was given, and the threads it ran in.
struct Delivered {
    // Guards both vectors, which the function fills in the dispatcher's thread while the test
    // polls count().
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<XutThread> threads;
    // Takes the lock for polling. Tests read the vectors directly only after the expected number
    // has arrived and no more is due.
    size_t count() {
        std::lock_guard<std::mutex> hold(mutex);
        return texts.size();
    }
};
// Records each message as destination, space, text, so "one" sent to "/a/b" becomes "/a/b one". A
// part that cannot be read shows as "?".
void OnMessage(XipcEvent, XipcEventData *data, X_PTR argument) {
    auto *delivered = static_cast<Delivered *>(argument);
    X_STR text = nullptr;
    X_STR dest = nullptr;
    // Goes back to the first field, so the text is found wherever earlier reading left off.
    XmsgSetCurrent(data->msg, 0);
    XmsgNextStr(data->msg, &text);
    XmsgGetDest(data->msg, &dest);
    // Held over both additions, so a count of 2 means that two threads are recorded as well.
    std::lock_guard<std::mutex> hold(delivered->mutex);
    delivered->texts.push_back(std::string(dest != nullptr ? dest : "?") + " " +
                               (text != nullptr ? text : "?"));
    delivered->threads.push_back(XutThreadSelf());
}

class MsgEvents : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(object.ok());
        ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("_max_dispatch_loop_timeout"), 0.05));
    }
    // The server sends a message; this thread takes it, processes it and destroys it, as a
    // main loop does.
    void ProcessOne(const char *text, const char *dest) {
        Xmsg sent = Marked(text, dest);
        ASSERT_TRUE(XconnMsgSend(object.server, sent));
        XmsgDestroy(sent);
        ASSERT_TRUE(XconnFlush(object.server));
        // A failed assertion here leaves only this helper, not the test that called it.
        Xmsg msg = XipcSrvConnMsgNext(object.srv, 10.0);
        ASSERT_NE(msg, nullptr);
        // Runs in the test's thread and is the step that posts deliveries to the matching events;
        // the functions themselves run later, in a dispatch.
        XipcSrvConnMsgProcess(object.srv, msg);
        XconnMsgDestroy(msg);
    }
    LinkedObject object{"/me/pub", nullptr};
};

TEST_F(MsgEvents, SubjectAndTypeEventsRunInTheDispatchThread) {
    XipcDispatcher d = XipcDispatcherCreateDetached();
    ASSERT_NE(d, nullptr);
    Delivered all, typed, other_type;
    XipcEvent on_all = XipcEventCreateMsg(d, object.srv, "...", OnMessage, &all);
    XipcEvent of_str =
        XipcEventCreateMsgType(d, object.srv, plex::test::StrType(), OnMessage, &typed);
    // No message of this type is sent, so its event shows that the type is really compared.
    XmsgMt unused = XmsgMtCreate("msg_event_unused", 7090, "int4");
    XipcEvent of_other = XipcEventCreateMsgType(d, object.srv, unused, OnMessage, &other_type);
    ASSERT_TRUE(on_all && of_str && of_other);
    X_INT4 type = -1;
    ASSERT_TRUE(XipcEventGetType(on_all, &type));
    EXPECT_EQ(type, X_IPC_EVENT_MSG);
    ASSERT_TRUE(XipcEventGetType(of_str, &type));
    EXPECT_EQ(type, X_IPC_EVENT_MSG_TYPE);
    ProcessOne("one", "/a/b");
    ProcessOne("two", "/c");
    // This thread has destroyed its references: the deliveries hold theirs.
    ASSERT_TRUE(WaitFor([&] { return all.count() == 2 && typed.count() == 2; }));
    // Deliveries keep the order of processing, and the subject and type events each get both
    // messages.
    EXPECT_EQ(all.texts, (std::vector<std::string>{"/a/b one", "/c two"}));
    EXPECT_EQ(typed.texts, all.texts);
    EXPECT_EQ(other_type.count(), 0u);
    XutThread owner = nullptr;
    ASSERT_TRUE(XipcDispatcherGetOwner(d, &owner));
    // Every call must have run in the thread that owns the dispatcher, not in the one that
    // processed the message.
    for (XutThread thread : all.threads)
        EXPECT_TRUE(XutThreadEqual(thread, owner));
    for (XipcEvent event : {on_all, of_str, of_other})
        EXPECT_TRUE(XipcEventDestroy(event));
    EXPECT_TRUE(XipcDispatcherDestroy(d));
}

// Deliveries still posted when the event goes call nothing and let their messages go.
TEST_F(MsgEvents, DestroyedWithDeliveriesPending) {
    // Not detached, so nothing runs until this thread dispatches and the deliveries are certain to
    // be pending at the destroy.
    XipcDispatcher d = XipcDispatcherCreate();
    ASSERT_NE(d, nullptr);
    Delivered delivered;
    // Matches "/a/b" and "/a/c" but not "/z", so two of the three messages below are posted.
    XipcEvent event = XipcEventCreateMsg(d, object.srv, "/a/...", OnMessage, &delivered);
    ASSERT_NE(event, nullptr);
    ProcessOne("one", "/a/b");
    ProcessOne("elsewhere", "/z");
    ProcessOne("two", "/a/c");
    ASSERT_TRUE(XipcEventDestroy(event));
    // The pass reports work done although the function is not called: the posted deliveries
    // outlive the event and are used up here.
    EXPECT_TRUE(XipcDispatcherDispatch(d, 0.0)) << "the posted deliveries run";
    EXPECT_EQ(delivered.count(), 0u);
    // The subject callback went with the event: later messages post nothing.
    ProcessOne("three", "/a/d");
    EXPECT_FALSE(XipcDispatcherDispatch(d, 0.0));
    EXPECT_TRUE(XipcDispatcherDestroy(d));
}

TEST_F(MsgEvents, CreationChecksItsArguments) {
    XipcDispatcher d = XipcDispatcherCreate();
    ASSERT_NE(d, nullptr);
    Delivered delivered;
    XipcSrvConn srv = object.srv;
    struct Row {
        const char *what;
        std::function<XipcEvent()> create;
        X_INT4 error;
    };
    // The second row leaves out the type along with the function. A subject of only blanks and a
    // slash is refused just as an empty one is.
    const Row rows[] = {
        {"no object", [&] { return XipcEventCreateMsg(d, nullptr, "/a", OnMessage, &delivered); },
         X_ERR_NULL_POINTER},
        {"no function", [&] { return XipcEventCreateMsgType(d, srv, nullptr, nullptr, nullptr); },
         X_ERR_NULL_POINTER},
        {"empty subject", [&] { return XipcEventCreateMsg(d, srv, "", OnMessage, &delivered); },
         X_ERR_VALUE_INVALID},
        {"blank subject", [&] { return XipcEventCreateMsg(d, srv, " / ", OnMessage, &delivered); },
         X_ERR_VALUE_INVALID},
    };
    for (const Row &row : rows) {
        // Cleared so that each error comes from its own row.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(row.create(), nullptr) << row.what;
        EXPECT_EQ(XutErrNumGet(), row.error) << row.what;
    }
    // If a refused creation had left a callback behind that matches this message, a delivery would
    // be posted and the pass below would return TRUE.
    ProcessOne("one", "/a");
    EXPECT_FALSE(XipcDispatcherDispatch(d, 0.0)) << "nothing half-made stays registered";
    EXPECT_TRUE(XipcDispatcherDestroy(d));
}

} // namespace
