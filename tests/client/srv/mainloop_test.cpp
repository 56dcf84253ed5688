// The read loop of a server connection object in its four kinds of timeout, the control
// and guaranteed-delivery-failure messages it processes, status changes, and the
// attributes reached through to the connection.
#include <gtest/gtest.h>

#include <plexcore/conn/conncb.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/thread.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "client/srv/open_callbacks.h"
#include "client/srv/srvconn_internal.h"
#include "tests/client/srv/send_read_fixture.h"
#include "tests/support/output.h"
#include "tests/transport/conn/conn_fixture.h"

namespace {

using plex::test::LinkedObject;
using plex::test::Marked;

// What the subject callback of a test saw: the texts processed and whether the object's
// lock was held exclusively meanwhile.
struct Seen {
    XipcSrvConn srv = nullptr;
    std::vector<std::string> texts;
    bool exclusive = false;
};

void Note(X_PTR, X_PTR call_data, X_PTR arg) {
    auto *seen = static_cast<Seen *>(arg);
    seen->texts.push_back(
        plex::test::TextOfStr(static_cast<XipcSrvConnSubjectCbData *>(call_data)->msg));
    seen->exclusive = seen->srv->lock != nullptr && XutRwMutexWriteLocked(seen->srv->lock);
}

using Texts = std::vector<std::string>;

// A linked object whose subject callback notes every message under its prefix.
struct Loop : LinkedObject {
    Seen seen;
    Loop() {
        seen.srv = srv;
        if (ok())
            XipcSrvConnSubjectCbCreate(srv, nullptr, nullptr, Note, &seen);
    }
    // Sends from the server's end and waits until the object's link has it to read.
    void Serve(std::initializer_list<const char *> texts) {
        for (const char *text : texts) {
            Xmsg msg = Marked(text, "/pfx/loop");
            XconnMsgSend(server, msg);
            XmsgDestroy(msg);
        }
        XconnFlush(server);
        ASSERT_TRUE(XconnCheck(client, 0, 30.0));
    }
    void Queue(const char *text) {
        // The connection owns what it queued.
        ASSERT_TRUE(XipcSrvConnMsgInsert(srv, Marked(text, "/pfx/loop"), -1));
    }
    X_INT4 Queued() {
        X_INT4 n = -1;
        XipcSrvConnGetNumQueued(srv, &n);
        return n;
    }
};

// Holds a lock in a thread of its own until told to let go.
class HeldElsewhere {
  public:
    template <typename Take, typename Give> HeldElsewhere(Take take, Give give) {
        std::promise<void> taken;
        auto done = taken.get_future();
        thread_ = std::thread([this, take, give, t = std::move(taken)]() mutable {
            take();
            t.set_value();
            release_.get_future().wait();
            give();
        });
        done.wait();
    }
    ~HeldElsewhere() {
        release_.set_value();
        thread_.join();
    }
    HeldElsewhere(const HeldElsewhere &) = delete;
    HeldElsewhere &operator=(const HeldElsewhere &) = delete;

  private:
    std::promise<void> release_;
    std::thread thread_;
};

TEST(MainLoop, RefusedArguments) {
    XutOptionSetBool(XutOptionLookup("server_auto_connect"), FALSE);
    XipcSrvConn none = XipcSrvConnCreate("/none", nullptr, plex::test::kNoServer, nullptr);
    ASSERT_NE(none, nullptr);
    struct Case {
        XipcSrvConn srv;
        X_REAL8 timeout;
        X_INT4 error;
    } const cases[] = {
        {nullptr, -1.0, X_ERR_NULL_POINTER},
        {none, -0.5, X_ERR_VALUE_TOO_SMALL},
        {none, -1.5, X_ERR_VALUE_TOO_SMALL},
        {none, -3.0, X_ERR_VALUE_TOO_SMALL},
        // Accepted timeouts meet an object without any connection.
        {none, -2.0, X_ERR_SERVER_NOT_CONNECTED},
        {none, 0.0, X_ERR_SERVER_NOT_CONNECTED},
        {none, 0.5, X_ERR_SERVER_NOT_CONNECTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.timeout);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XipcSrvConnMainLoop(c.srv, c.timeout));
        EXPECT_EQ(XutErrNumGet(), c.error);
    }
    XipcSrvConnDestroy(none);
}

// 0.0: the queue, one read without waiting, what it brought; then, with nothing on the
// link, TRUE at once. Another thread reading: TRUE without taking anything.
TEST(MainLoop, ZeroReadsOnce) {
    Loop o;
    ASSERT_TRUE(o.ok());
    o.Queue("queued");
    o.Serve({"sent"});
    EXPECT_TRUE(XipcSrvConnMainLoop(o.srv, 0.0));
    EXPECT_EQ(o.seen.texts, (Texts{"queued", "sent"}));
    EXPECT_FALSE(o.seen.exclusive);
    EXPECT_TRUE(XipcSrvConnMainLoop(o.srv, 0.0));
    EXPECT_EQ(o.seen.texts.size(), 2u);

    o.Queue("waits");
    {
        XutMutex read_lock = o.client->read_lock;
        HeldElsewhere reader([&] { XutMutexLock(read_lock, -1.0); },
                             [&] { XutMutexUnlock(read_lock); });
        EXPECT_TRUE(XipcSrvConnMainLoop(o.srv, 0.0));
        EXPECT_EQ(o.seen.texts.size(), 2u);
    }
    EXPECT_EQ(o.Queued(), 1);
    EXPECT_TRUE(XipcSrvConnMainLoop(o.srv, 0.0));
    EXPECT_EQ(o.seen.texts.back(), "waits");
}

// -2.0: only what is queued, with the object held exclusively; the link is not read. With
// the object shared by another thread: FALSE with "timeout reached".
TEST(MainLoop, QueuedOnlyNeverReads) {
    Loop o;
    ASSERT_TRUE(o.ok());
    o.Queue("one");
    o.Queue("two");
    o.Serve({"on the link"});
    EXPECT_TRUE(XipcSrvConnMainLoop(o.srv, X_IPC_MAIN_LOOP_QUEUED));
    EXPECT_EQ(o.seen.texts, (Texts{"one", "two"}));
    EXPECT_TRUE(o.seen.exclusive);
    EXPECT_EQ(o.Queued(), 0);
    EXPECT_TRUE(XconnCheck(o.client, 0, 0.0)); // still waiting on the link

    o.Queue("three");
    {
        XutRwMutex lock = o.srv->lock;
        HeldElsewhere sharer([&] { XutRwMutexReadLock(lock); }, [&] { XutRwMutexUnlock(lock); });
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XipcSrvConnMainLoop(o.srv, X_IPC_MAIN_LOOP_QUEUED));
        EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    }
    EXPECT_EQ(o.Queued(), 1);
    // The hold was given back: the object is free for others again.
    EXPECT_TRUE(XipcSrvConnLock(o.srv));
    EXPECT_TRUE(XipcSrvConnUnlock(o.srv));
}

// A positive timeout that runs out is no failure: TRUE with "timeout reached", also after
// messages were processed.
TEST(MainLoop, PositiveTimeoutRunsOut) {
    Loop o;
    ASSERT_TRUE(o.ok());
    o.Serve({"a", "b"});
    XutErrNumSet(X_ERR_NONE);
    EXPECT_TRUE(XipcSrvConnMainLoop(o.srv, 0.2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_EQ(o.seen.texts, (Texts{"a", "b"}));
    EXPECT_FALSE(o.seen.exclusive);
}

// -1.0 runs until the link fails: what came before is processed, then FALSE.
TEST(MainLoop, ForeverEndsWithTheLink) {
    Loop o;
    ASSERT_TRUE(o.ok());
    o.Serve({"last", "words"});
    XconnDestroy(o.server);
    o.server = nullptr;
    EXPECT_FALSE(XipcSrvConnMainLoop(o.srv, -1.0));
    EXPECT_NE(XutErrNumGet(), X_ERR_NONE);
    EXPECT_EQ(o.seen.texts, (Texts{"last", "words"}));
}

// A warm object has nothing to read: every reading kind fails with "server not
// connected"; what is queued is still processed by -2.0.
TEST(MainLoop, WarmObjectHasNoServer) {
    XutOptionSetBool(XutOptionLookup("server_auto_connect"), FALSE);
    XipcSrvConn srv = XipcSrvConnCreate("/me", nullptr, plex::test::kNoServer, nullptr);
    ASSERT_NE(srv, nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    Seen seen;
    seen.srv = srv;
    ASSERT_NE(XipcSrvConnSubjectCbCreate(srv, nullptr, nullptr, Note, &seen), nullptr);
    Xmsg refused = Marked("refused", "/w");
    EXPECT_FALSE(XipcSrvConnMsgInsert(srv, refused, 5));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    XmsgDestroy(refused);
    ASSERT_TRUE(XipcSrvConnMsgInsert(srv, Marked("kept", "/w"), 0));
    for (X_REAL8 timeout : {-1.0, 0.0, 0.5}) {
        SCOPED_TRACE(timeout);
        XutErrNumSet(X_ERR_NONE);
        // The queued message comes first, then the missing link ends the loop.
        EXPECT_FALSE(XipcSrvConnMainLoop(srv, timeout));
        EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    }
    EXPECT_EQ(seen.texts, Texts{"kept"});
    EXPECT_TRUE(XipcSrvConnMainLoop(srv, X_IPC_MAIN_LOOP_QUEUED));
    XipcSrvConnDestroy(srv);
}

void CountProcess(X_PTR, X_PTR, X_PTR arg) {
    ++*static_cast<int *>(arg);
}

// The connection's process callbacks run first; the subject callbacks run even when the
// message's type has none.
TEST(MainLoop, ProcessRunsConnectionThenSubjectCallbacks) {
    Loop o;
    ASSERT_TRUE(o.ok());
    EXPECT_TRUE(XipcSrvConnMainLoop(o.srv, 0.0));
    o.Queue("no process callback");
    EXPECT_TRUE(XipcSrvConnMainLoop(o.srv, X_IPC_MAIN_LOOP_QUEUED));
    EXPECT_EQ(o.seen.texts, Texts{"no process callback"});
    int processed = 0;
    ASSERT_NE(XipcSrvConnProcessCbCreate(o.srv, plex::test::StrType(), CountProcess, &processed),
              nullptr);
    Xmsg msg = Marked("both", "/pfx/loop");
    EXPECT_TRUE(XipcSrvConnMsgProcess(o.srv, msg));
    XmsgDestroy(msg);
    EXPECT_EQ(processed, 1);
    EXPECT_EQ(o.seen.texts.back(), "both");
    EXPECT_FALSE(XipcSrvConnMsgProcess(o.srv, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

Xmsg Control(std::initializer_list<const char *> texts) {
    Xmsg msg = XmsgCreate(XmsgMtLookupByNum(-30));
    for (const char *text : texts)
        XmsgAppendStr(msg, text);
    return msg;
}

// Control messages from the server run only the commands "enable_control_msgs" lists; one
// of the wrong form is printed. A "gmd_failure" makes the object ask the server to delete
// its copy; one without the undelivered message is printed and nothing is sent.
TEST(MainLoop, ControlAndGmdFailureFromTheServer) {
    Loop o;
    ASSERT_TRUE(o.ok());
    ASSERT_TRUE(ipcSrvConnFitCallbacks(o.srv, o.client));
    XutOption delay = XutOptionLookup("server_start_delay");
    ASSERT_TRUE(XutOptionSetNum(delay, 1.0));
    plex::test::OutputCapture output;
    std::vector<Xmsg> sent = {
        Control({"echo control-says-hello"}),
        Control({"setopt server_start_delay 7"}),
        Control({"echo a", "echo b"}),
    };
    Xmsg undelivered = Marked("lost", "/pfx/gone");
    XmsgSetSeqNum(undelivered, 42);
    Xmsg failure = XmsgCreate(XmsgMtLookupByNum(-13));
    XmsgAppendMsg(failure, undelivered);
    XmsgAppendStr(failure, "proc");
    XmsgAppendInt4(failure, 5);
    XmsgAppendReal8(failure, 0.0);
    Xmsg bare_failure = XmsgCreate(XmsgMtLookupByNum(-13));
    XmsgAppendStr(bare_failure, "no message here");
    sent.push_back(bare_failure);
    sent.push_back(failure);
    for (Xmsg m : sent) {
        XconnMsgSend(o.server, m);
        XmsgDestroy(m);
    }
    XmsgDestroy(undelivered);
    XconnFlush(o.server);
    ASSERT_TRUE(XconnCheck(o.client, 0, 30.0));
    // Until all five were processed.
    X_INT4 processed = 0;
    while (processed < 5) {
        ASSERT_TRUE(XipcSrvConnMainLoop(o.srv, 0.0));
        XconnTrafficGetMsgsRecv(o.client, &processed);
        if (processed < 5) {
            ASSERT_TRUE(XconnCheck(o.client, 0, 30.0));
        }
    }
    std::string text = output.text();
    EXPECT_NE(text.find("control-says-hello"), std::string::npos) << text;
    EXPECT_NE(text.find("control message that is not of the expected form"), std::string::npos)
        << text;
    X_REAL8 value = 0.0;
    XutOptionGetNum(delay, &value);
    EXPECT_EQ(value, 1.0);
    Xmsg request = o.Received();
    ASSERT_NE(request, nullptr);
    X_INT4 type = 0, seq = 0;
    XmsgGetTypeNum(request, &type);
    XmsgSetCurrent(request, 0);
    XmsgNextInt4(request, &seq);
    EXPECT_EQ(type, -14); // "gmd_delete"
    EXPECT_EQ(seq, 42);
    // Sent as any relative destination is: under the default prefix.
    EXPECT_EQ(plex::test::DestOf(request), "/pfx/_server");
    XconnMsgDestroy(request);
    // Only one request went out: the bare failure sent nothing.
    Xmsg mark = Marked("mark", "/pfx/mark");
    XipcSrvConnMsgSend(o.srv, mark, 0);
    XmsgDestroy(mark);
    Xmsg next = o.Received();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(plex::test::TextOfStr(next), "mark");
    XconnMsgDestroy(next);
}

void CountStatus(X_PTR, X_PTR call_data, X_PTR arg) {
    auto *data = static_cast<XipcSrvConnStatusCbData *>(call_data);
    static_cast<std::vector<std::string> *>(arg)->push_back(
        std::to_string(data->old_status) + "->" + std::to_string(data->new_status));
}

// Status changes choose opening or one of the two closings; the current status changes
// nothing.
TEST(SrvConnSetStatus, ChoosesOpenOrClose) {
    XutOptionSetBool(XutOptionLookup("server_auto_connect"), FALSE);
    XipcSrvConn srv = XipcSrvConnCreate("/me", nullptr, plex::test::kNoServer, nullptr);
    ASSERT_NE(srv, nullptr);
    std::vector<std::string> changes;
    ASSERT_NE(XipcSrvConnOpenCbCreate(srv, CountStatus, &changes), nullptr);
    ASSERT_NE(XipcSrvConnCloseCbCreate(srv, CountStatus, &changes), nullptr);
    struct Step {
        X_INT4 status;
        bool ok;
        X_INT4 error; // when it fails
        std::vector<std::string> changes;
    } const steps[] = {
        {0, true, 0, {}},
        {1, true, 0, {"0->1"}},
        {1, true, 0, {}},
        {2, false, X_ERR_SERVER_NOT_CONNECTED, {}},
        {3, false, X_ERR_VALUE_INVALID, {}},
        {-1, false, X_ERR_VALUE_INVALID, {}},
        {0, true, 0, {"1->0"}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.status);
        changes.clear();
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XipcSrvConnSetConnStatus(srv, s.status) != FALSE, s.ok);
        if (!s.ok) {
            EXPECT_EQ(XutErrNumGet(), s.error);
        }
        EXPECT_EQ(changes, s.changes);
    }
    EXPECT_FALSE(XipcSrvConnSetConnStatus(nullptr, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XipcSrvConnDestroy(srv);
}

TEST(SrvConnSetStatus, FullGoesDownToWarm) {
    std::vector<std::string> changes; // outlives the object, whose end closes it
    LinkedObject o;
    ASSERT_TRUE(o.ok());
    ASSERT_NE(XipcSrvConnCloseCbCreate(o.srv, CountStatus, &changes), nullptr);
    EXPECT_TRUE(XipcSrvConnSetConnStatus(o.srv, X_IPC_SRV_STATUS_WARM));
    X_INT4 status = -1;
    XipcSrvConnGetConnStatus(o.srv, &status);
    EXPECT_EQ(status, X_IPC_SRV_STATUS_WARM);
    EXPECT_EQ(changes, std::vector<std::string>{"2->1"});
    EXPECT_FALSE(XipcSrvConnClose(o.srv, 2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
}

// The attributes reach through to the connection; the timeouts and the auto-flush size go
// through the options, which the live connection follows.
TEST(SrvConnAttributes, ThroughToTheConnection) {
    LinkedObject o;
    ASSERT_TRUE(o.ok());
    ASSERT_TRUE(ipcSrvConnFitCallbacks(o.srv, o.client));
    ASSERT_TRUE(XipcSrvConnSetName(o.srv, "named"));
    X_CONST_STR text = nullptr;
    ASSERT_TRUE(XipcSrvConnGetName(o.srv, &text));
    EXPECT_STREQ(text, "named");
    ASSERT_TRUE(XipcSrvConnSetGmdDirName(o.srv, "dir"));
    ASSERT_TRUE(XipcSrvConnGetGmdDirName(o.srv, &text));
    EXPECT_STREQ(text, "dir");
    ASSERT_TRUE(XipcSrvConnSetGmdBaseName(o.srv, "base"));
    ASSERT_TRUE(XipcSrvConnGetGmdBaseName(o.srv, &text));
    EXPECT_STREQ(text, "base");
    X_INT4 value = -1;
    ASSERT_TRUE(XipcSrvConnSetGmdMaxSize(o.srv, 4096));
    ASSERT_TRUE(XipcSrvConnGetGmdMaxSize(o.srv, &value));
    EXPECT_EQ(value, 4096);
    ASSERT_TRUE(XipcSrvConnSetKeepAliveBlockMode(o.srv, 0));
    ASSERT_TRUE(XipcSrvConnGetKeepAliveBlockMode(o.srv, &value));
    EXPECT_EQ(value, 0);
    ASSERT_TRUE(XipcSrvConnSetAutoFlushSize(o.srv, 777));
    ASSERT_TRUE(XipcSrvConnGetAutoFlushSize(o.srv, &value));
    EXPECT_EQ(value, 777);
    X_REAL8 number = 0.0;
    XutOptionGetNum(XutOptionLookup("server_auto_flush_size"), &number);
    EXPECT_EQ(number, 777.0);
    const char *options[] = {"server_read_timeout", "server_write_timeout",
                             "server_keep_alive_timeout", "server_delivery_timeout"};
    for (X_INT4 kind = 0; kind < 4; kind++) {
        SCOPED_TRACE(kind);
        X_REAL8 seconds = 40.0 + kind;
        ASSERT_TRUE(XipcSrvConnSetTimeout(o.srv, kind, seconds));
        XutOptionGetNum(XutOptionLookup(options[kind]), &number);
        EXPECT_EQ(number, seconds);
        ASSERT_TRUE(XipcSrvConnGetTimeout(o.srv, kind, &number));
        EXPECT_EQ(number, seconds);
    }
    for (auto getter : {XipcSrvConnGetGmdNumPending, XipcSrvConnGetIntFormat,
                        XipcSrvConnGetRealFormat, XipcSrvConnGetWriteSize}) {
        value = -1;
        EXPECT_TRUE(getter(o.srv, &value));
        EXPECT_GE(value, 0);
        EXPECT_FALSE(getter(o.srv, nullptr));
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    }
}

TEST(SrvConnAttributes, RefusedValues) {
    XutOptionSetBool(XutOptionLookup("server_auto_connect"), FALSE);
    XipcSrvConn srv = XipcSrvConnCreate("/me", nullptr, plex::test::kNoServer, nullptr);
    ASSERT_NE(srv, nullptr);
    X_REAL8 seconds = 0.0;
    X_CONST_STR text = nullptr;
    struct Case {
        const char *name;
        bool warm;
        std::function<X_BOOL()> call;
        X_INT4 error;
    } const cases[] = {
        {"timeout kind", true, [&] { return XipcSrvConnSetTimeout(srv, 4, 1.0); },
         X_ERR_VALUE_INVALID},
        {"get timeout kind", true, [&] { return XipcSrvConnGetTimeout(srv, -1, &seconds); },
         X_ERR_VALUE_INVALID},
        {"timeout for ever", true, [&] { return XipcSrvConnSetTimeout(srv, 0, -1.0); },
         X_ERR_VALUE_TOO_SMALL},
        {"block mode", true, [&] { return XipcSrvConnSetKeepAliveBlockMode(srv, 2); },
         X_ERR_VALUE_INVALID},
        {"flush size", true, [&] { return XipcSrvConnSetAutoFlushSize(srv, -1); },
         X_ERR_VALUE_TOO_SMALL},
        {"null name", true, [&] { return XipcSrvConnSetName(srv, nullptr); }, X_ERR_NULL_POINTER},
        {"null out", true, [&] { return XipcSrvConnGetTimeout(srv, 0, nullptr); },
         X_ERR_NULL_POINTER},
        {"no connection", false, [&] { return XipcSrvConnGetName(srv, &text); },
         X_ERR_SERVER_NOT_CONNECTED},
        {"no connection set", false, [&] { return XipcSrvConnSetTimeout(srv, 0, 1.0); },
         X_ERR_SERVER_NOT_CONNECTED},
        {"insert without one", false,
         [&] {
             Xmsg msg = Marked("m");
             X_BOOL r = XipcSrvConnMsgInsert(srv, msg, -1);
             XmsgDestroy(msg);
             return r;
         },
         X_ERR_SERVER_NOT_CONNECTED},
    };
    for (bool warm : {false, true}) {
        if (warm) {
            ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
        }
        for (const Case &c : cases) {
            if (c.warm != warm && c.error == X_ERR_SERVER_NOT_CONNECTED)
                continue;
            SCOPED_TRACE(c.name);
            XutErrNumSet(X_ERR_NONE);
            EXPECT_FALSE(c.call());
            EXPECT_EQ(XutErrNumGet(), c.error);
        }
    }
    // On the warm connection the setters that are not refused work.
    EXPECT_TRUE(XipcSrvConnSetTimeout(srv, X_CONN_TIMEOUT_WRITE, 3.0));
    EXPECT_TRUE(XipcSrvConnGetName(srv, &text));
    XipcSrvConnDestroy(srv);
}

} // namespace
