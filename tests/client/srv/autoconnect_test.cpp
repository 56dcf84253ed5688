// The object lock and the auto-connect rule every call that needs the server applies.
#include <gtest/gtest.h>

#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "client/srv/srvconn_internal.h"

namespace {

void SetAutoConnect(bool on) {
    ASSERT_TRUE(XutOptionSetBool(XutOptionLookup("server_auto_connect"), on ? TRUE : FALSE));
}

TEST(SrvConnLock, NoLockWithoutThreadMode) {
    XipcSrvConn srv = XipcSrvConnCreate(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(srv, nullptr);
    EXPECT_EQ(srv->lock, nullptr);
    EXPECT_FALSE(XipcSrvConnLock(srv));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(XipcSrvConnUnlock(srv));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(XipcSrvConnLock(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);

    // The switch gives locks to objects made after it, not to this one.
    ASSERT_TRUE(XipcInitThreads());
    EXPECT_FALSE(XipcSrvConnLock(srv));
    XipcSrvConn later = XipcSrvConnCreate(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(later->lock, nullptr);
    EXPECT_TRUE(XipcSrvConnLock(later));
    EXPECT_TRUE(XutRwMutexWriteLocked(later->lock));
    // The holder takes it shared again.
    X_INT4 status = -1;
    EXPECT_TRUE(XipcSrvConnGetConnStatus(later, &status));
    // Opening inside the exclusive hold takes it again, as "srv_open" callbacks do.
    EXPECT_TRUE(XipcSrvConnOpen(later, X_IPC_SRV_STATUS_WARM));
    EXPECT_TRUE(XipcSrvConnUnlock(later));
    EXPECT_FALSE(XutRwMutexReadLocked(later->lock));
    XipcSrvConnDestroy(later);
    XipcSrvConnDestroy(srv);
}

// "server_auto_connect" x status: which connection the rule gives, whether it tried to open
// the full connection, and whether the caller still holds the lock.
TEST(SrvConnAutoConnect, OptionByStatus) {
    ASSERT_TRUE(XipcInitThreads());
    struct Case {
        bool auto_connect;
        bool warm;
        bool yields;
        int attempts;
    };
    const Case cases[] = {
        {true, false, false, 1},
        {true, true, true, 1},
        {false, false, false, 0},
        {false, true, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "auto " << c.auto_connect << " warm " << c.warm);
        SetAutoConnect(c.auto_connect);
        XipcSrvConn srv = XipcSrvConnCreate(nullptr, nullptr, nullptr, nullptr);
        if (c.warm) {
            ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
        }
        int before = plex::ipc::full_open_attempts.load();
        XutErrNumSet(X_ERR_NONE);
        ASSERT_TRUE(XutRwMutexReadLock(srv->lock));
        Xconn conn = nullptr;
        X_BOOL got = XipcSrvConnGetAutoConnect(srv, &conn);
        EXPECT_EQ(got != FALSE, c.yields);
        EXPECT_EQ(plex::ipc::full_open_attempts.load() - before, c.attempts);
        EXPECT_EQ(XutRwMutexReadLocked(srv->lock) != FALSE, c.yields);
        if (c.yields) {
            EXPECT_EQ(conn, srv->warm_conn);
            // A failed open is not reported by itself.
            EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
            XutRwMutexUnlock(srv->lock);
        } else {
            EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
        }
        EXPECT_FALSE(XutRwMutexReadLocked(srv->lock));
        // The traffic getters go through the same rule.
        X_INT4 sent = -1;
        EXPECT_EQ(XipcSrvConnTrafficGetMsgsSent(srv, &sent) != FALSE, c.yields);
        if (c.yields) {
            EXPECT_EQ(sent, 0);
        }
        EXPECT_FALSE(XutRwMutexReadLocked(srv->lock));
        XipcSrvConnDestroy(srv);
    }
}

TEST(SrvConnAutoConnect, NoOpenWhileReconnectingOrShared) {
    ASSERT_TRUE(XipcInitThreads());
    SetAutoConnect(true);
    XipcSrvConn srv = XipcSrvConnCreate(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    Xconn conn = nullptr;

    srv->reconnecting = 1;
    int before = plex::ipc::full_open_attempts.load();
    ASSERT_TRUE(XutRwMutexReadLock(srv->lock));
    EXPECT_TRUE(XipcSrvConnGetAutoConnect(srv, &conn));
    XutRwMutexUnlock(srv->lock);
    EXPECT_EQ(plex::ipc::full_open_attempts.load(), before);
    srv->reconnecting = 0;

    // Another thread shares the lock: the upgrade fails at once and no open is tried.
    std::promise<void> holding, done;
    std::thread other([&] {
        XutRwMutexReadLock(srv->lock);
        holding.set_value();
        done.get_future().wait();
        XutRwMutexUnlock(srv->lock);
    });
    holding.get_future().wait();
    ASSERT_TRUE(XutRwMutexReadLock(srv->lock));
    EXPECT_TRUE(XipcSrvConnGetAutoConnect(srv, &conn));
    EXPECT_EQ(conn, srv->warm_conn);
    EXPECT_FALSE(XutRwMutexWriteLocked(srv->lock));
    XutRwMutexUnlock(srv->lock);
    EXPECT_EQ(plex::ipc::full_open_attempts.load(), before);
    done.set_value();
    other.join();

    // Alone again, the rule tries.
    ASSERT_TRUE(XutRwMutexReadLock(srv->lock));
    EXPECT_TRUE(XipcSrvConnGetAutoConnect(srv, &conn));
    XutRwMutexUnlock(srv->lock);
    EXPECT_EQ(plex::ipc::full_open_attempts.load(), before + 1);
    EXPECT_FALSE(XipcSrvConnGetAutoConnect(nullptr, &conn));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XipcSrvConnDestroy(srv);
}

} // namespace

namespace {

// Two threads ask for the unique subject while a third keeps changing the option it
// follows: each answer is one of the values the option had, made absolute, and stays
// readable after it was replaced.
TEST(SrvConnUniqueSubject, FilledByTwoThreadsWhileTheOptionChanges) {
    ASSERT_TRUE(XipcInitThreads());
    XutOption option = XutOptionLookup("unique_subject");
    ASSERT_TRUE(XutOptionSetStr(option, "/u/0"));
    XipcSrvConn srv = XipcSrvConnCreate(nullptr, nullptr, nullptr, "/pre");
    constexpr int kChanges = 300;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, reads{0};
    auto reader = [&] {
        while (!done.load()) {
            reads++;
            X_CONST_STR text = nullptr;
            if (!XipcSrvConnSubjectGetUnique(srv, &text) || text == nullptr) {
                bad++;
                continue;
            }
            std::string value = text;
            if (value != "/u/0" && value != "/u/1" && value != "/pre/rel")
                bad++;
        }
    };
    std::thread a(reader), b(reader);
    const char *values[] = {"/u/1", "rel", "/u/0"};
    for (int i = 0; i < kChanges; i++) {
        // Each change comes after both readers had a go at the value before it.
        int seen = reads.load();
        while (reads.load() < seen + 2)
            std::this_thread::yield();
        EXPECT_TRUE(XutOptionSetStr(option, values[i % 3]));
    }
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
    // The last change is what the object now reports.
    X_CONST_STR text = nullptr;
    ASSERT_TRUE(XipcSrvConnSubjectGetUnique(srv, &text));
    EXPECT_STREQ(text, "/u/0");
    XipcSrvConnDestroy(srv);
}

} // namespace
