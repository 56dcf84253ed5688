// Sessions: connections watched directly, their proxies, and the select over connections.
#include <gtest/gtest.h>

#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/session.h>
#include <plexcore/ut/err.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/output.h"
#include "tests/support/wait.h"
#include "tests/transport/conn/pair_fixture.h"

namespace {

using plex::test::ConnPair;
using plex::test::WaitFor;

struct Called {
    int count = 0;
    X_PTR conn = nullptr;
    XedmCallData data{};
};
X_INT4 OnReady(X_PTR conn, XedmCallData *data, X_PTR argument) {
    auto *called = static_cast<Called *>(argument);
    called->count++;
    called->conn = conn;
    called->data = *data;
    return 0;
}

// Makes b's messages readable on a.
void SendTo(Xconn from) {
    Xmsg msg = plex::test::StrMsg(8);
    ASSERT_TRUE(XconnMsgSend(from, msg));
    XmsgDestroy(msg);
    ASSERT_TRUE(XconnFlush(from));
}

class Session : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(XipcInitThreads());
        first = std::make_unique<ConnPair>();
        second = std::make_unique<ConnPair>();
        ASSERT_TRUE(first->a && second->a);
        session = XipcSessionCreate();
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override {
        if (session != nullptr) {
            EXPECT_TRUE(XipcSessionDestroy(session));
        }
    }
    std::unique_ptr<ConnPair> first, second;
    XipcSession session = nullptr;
};

TEST_F(Session, IsAManagerNamedIpcSession) {
    X_CONST_STR name = nullptr;
    ASSERT_TRUE(XedmGetName(session, &name));
    EXPECT_STREQ(name, "IPCSession");
}

TEST_F(Session, ConnAddChecksItsArguments) {
    Called called;
    struct Row {
        const char *what;
        std::function<XipcSessionObject()> add;
        X_INT4 error;
    };
    const Row rows[] = {
        {"no session", [&] { return XipcSessionConnAdd(nullptr, first->a, 0, OnReady, &called); },
         X_ERR_NULL_POINTER},
        {"no connection", [&] { return XipcSessionConnAdd(session, nullptr, 0, OnReady, &called); },
         X_ERR_NULL_POINTER},
        {"check mode 2", [&] { return XipcSessionConnAdd(session, first->a, 2, OnReady, &called); },
         X_ERR_VALUE_INVALID},
        {"no function", [&] { return XipcSessionConnAdd(session, first->a, 0, nullptr, &called); },
         X_ERR_NULL_POINTER},
        {"lookup without session", [&] { return XipcSessionConnLookup(nullptr, first->a, 0); },
         X_ERR_NULL_POINTER},
        {"lookup without connection", [&] { return XipcSessionConnLookup(session, nullptr, 0); },
         X_ERR_NULL_POINTER},
    };
    for (const Row &row : rows) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(row.add(), nullptr) << row.what;
        EXPECT_EQ(XutErrNumGet(), row.error) << row.what;
    }
    EXPECT_FALSE(XipcSessionObjectRemove(session, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// Once per check mode; removing the object frees its proxy and leaves the connection.
TEST_F(Session, ConnectionsAreAddedOncePerCheckMode) {
    Called called;
    XipcSessionObject read = XipcSessionConnAdd(session, first->a, 0, OnReady, &called);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(XipcSessionConnAdd(session, first->a, 0, OnReady, &called), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    XipcSessionObject write = XipcSessionConnAdd(session, first->a, 1, OnReady, &called);
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(XipcSessionConnLookup(session, first->a, 0), read);
    EXPECT_EQ(XipcSessionConnLookup(session, first->a, 1), write);
    ASSERT_TRUE(XipcSessionObjectRemove(session, write));
    EXPECT_EQ(XipcSessionConnLookup(session, first->a, 1), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_NE(XipcSessionConnAdd(session, first->a, 1, OnReady, &called), nullptr)
        << "free again after the removal";
    // The connection works as before.
    SendTo(first->a);
    Xmsg msg = XconnMsgNext(first->b, 10.0);
    ASSERT_NE(msg, nullptr);
    XconnMsgDestroy(msg);
    // The proxies still listed go with the session (the sanitizers see any left behind).
}

TEST_F(Session, ReadyConnectionIsPassedToTheFunction) {
    Called called;
    XipcSessionObject object = XipcSessionConnAdd(session, first->a, 0, OnReady, &called);
    ASSERT_NE(object, nullptr);
    SendTo(first->b);
    ASSERT_TRUE(WaitFor([&] {
        XipcSessionDispatch(session, 0.01);
        return called.count > 0;
    }));
    EXPECT_EQ(called.conn, first->a) << "the connection in place of its link";
    EXPECT_EQ(called.data.edm, session);
    EXPECT_EQ(called.data.object, object);
    EXPECT_EQ(called.data.check_mode, 0);
}

// The select's three arrays of one length, built from rows of (connection, flag, mode).
struct Arrays {
    XutPtrAry conns = XutPtrAryCreate(4), flags = XutPtrAryCreate(4), modes = XutPtrAryCreate(4);
    std::vector<std::unique_ptr<X_INT4>> values;
    void Add(Xconn conn, X_INT4 flag, X_INT4 mode) {
        values.push_back(std::make_unique<X_INT4>(flag));
        XutPtrAryAppend(flags, values.back().get(), nullptr);
        values.push_back(std::make_unique<X_INT4>(mode));
        XutPtrAryAppend(modes, values.back().get(), nullptr);
        XutPtrAryAppend(conns, conn, nullptr);
    }
    X_INT4 Select(X_REAL8 timeout) { return XipcSessionSelectX(conns, flags, modes, timeout); }
    ~Arrays() {
        for (XutPtrAry a : {conns, flags, modes})
            XutPtrAryDestroy(a, nullptr, nullptr);
    }
};

TEST_F(Session, SelectReturnsTheFirstConnectionReadyBeforeWaiting) {
    SendTo(second->b);
    // Let the data arrive: the second connection is ready, the first is not.
    ASSERT_TRUE(WaitFor([&] { return XconnCheck(second->a, 0, 0.0) != FALSE; }));
    Arrays arrays;
    arrays.Add(first->a, 0, 0);
    arrays.Add(second->a, 0, 0);
    EXPECT_EQ(arrays.Select(0.0), 2);
    Arrays writable;
    writable.Add(first->a, 0, 1);
    writable.Add(second->a, 0, 0);
    EXPECT_EQ(writable.Select(0.0), 1) << "in array order";
}

TEST_F(Session, SelectWithNothingReadyTimesOut) {
    Arrays arrays;
    arrays.Add(first->a, 0, 0);
    arrays.Add(second->a, 0, 0);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(arrays.Select(0.0), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    Arrays none;
    EXPECT_EQ(none.Select(0.0), 0) << "no connections: an empty session is dispatched";
}

TEST_F(Session, SelectRefusesBadArrays) {
    Arrays flagged;
    flagged.Add(second->a, 0, 0);
    flagged.Add(first->a, 1, 1); // writable, but its flag is not 0
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(flagged.Select(0.0), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    Arrays uneven;
    uneven.Add(first->a, 0, 0);
    XutPtrAryAppend(uneven.conns, second->a, nullptr);
    EXPECT_EQ(uneven.Select(0.0), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_MISMATCH);
    EXPECT_EQ(XipcSessionSelectX(nullptr, uneven.flags, uneven.modes, 0.0), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST_F(Session, NoDispatchFunctionReportsTheObject) {
    plex::test::OutputCapture output;
    ASSERT_NE(XipcSessionTimeoutAdd(session, 0.0, XsessionNoDispatchDf, nullptr), nullptr);
    EXPECT_TRUE(XipcSessionDispatch(session, 0.0));
    EXPECT_NE(output.text().find("no dispatch function"), std::string::npos) << output.text();
}

} // namespace
