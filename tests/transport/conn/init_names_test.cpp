// The init exchange's names and limits: accept numbering and GMD base names, the rule
// for claimed unique subjects, XconnConnect to a peer, timeouts, and a driver that queues
// what it is given.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/edm.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/strutil.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "foundation/core/alloc.h"
#include "tests/support/capture.h"
#include "tests/support/pair_link.h"
#include "tests/support/ports.h"
#include "tests/support/raw_peer.h"
#include "tests/transport/conn/init_fixture.h"
#include "tests/transport/conn/read_fixture.h"
#include "transport/conn/init.h"

namespace {

using plex::test::ConnectResult;
using plex::test::DispatchUntil;
using plex::test::GoodHeader;
using plex::test::InitFields;
using plex::test::InitPacket;
using plex::test::Listener;
using plex::test::OnConnect;
using plex::test::RawPeer;

class InitNamesTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(XconnInit()); }
};

// A failed call and a NULL name both come back as "", so a comparison fails cleanly instead of
// building a string from NULL.
std::string NameOf(Xconn conn) {
    X_CONST_STR name = nullptr;
    return XconnGetName(conn, &name) && name != nullptr ? name : "";
}
std::string GmdOf(Xconn conn) {
    X_CONST_STR name = nullptr;
    return XconnGetGmdBaseName(conn, &name) && name != nullptr ? name : "";
}

// A raw peer that connects (from the local address from) and opens with a valid header
// and a "conn_init" claiming subject; it keeps the connection until this side closes it.
struct Claimer {
    RawPeer peer;
    Claimer(int port, const char *subject, const char *from = nullptr) {
        if (!peer.Connect(port, from))
            return;
        InitFields fields;
        fields.subject = subject;
        std::string bytes = GoodHeader() + InitPacket(fields);
        // bytes is captured by value because it is a local of this constructor, while the script
        // runs on until the connection closes. Header and packet go out in one send, without
        // waiting for the other side's.
        peer.Start([bytes](RawPeer &p) {
            p.Send(bytes);
            p.WaitClosed();
        });
    }
};

// Accepts one peer asynchronously; the output goes to *printed.
ConnectResult AcceptOne(Xconn listening, std::string *printed = nullptr) {
    // The result's conn is the caller's to destroy even when the outcome is 0; the tests below do
    // so for refused connections too.
    plex::test::Accepted a = plex::test::AcceptAsync(listening);
    if (printed != nullptr)
        *printed = a.printed;
    return a.result;
}

TEST_F(InitNamesTest, AcceptedConnectionsAreNumberedAcrossListeners) {
    Listener alpha("alpha"), beta("beta");
    Xconn seen = nullptr;
    XconnAcceptCbCreate(
        alpha.conn,
        [](X_PTR, X_PTR call_data, X_PTR argument) {
            *static_cast<Xconn *>(argument) = static_cast<XconnAcceptCbData *>(call_data)->accepted;
        },
        &seen);
    // The peer must be under way before XconnAccept, which returns only when the exchange is over.
    // In the opposite order this thread would wait for a peer it had not yet started.
    Claimer p1(alpha.port, "/peer.one");
    Xconn c1 = XconnAccept(alpha.conn);
    EXPECT_EQ(seen, c1); // the listener's accept callbacks see each new connection
    Claimer p2(alpha.port, "/peer.two");
    Xconn c2 = XconnAccept(alpha.conn);
    Claimer p3(beta.port, "/peer.three");
    Xconn c3 = XconnAccept(beta.conn);
    ASSERT_NE(c1, nullptr);
    ASSERT_NE(c2, nullptr);
    ASSERT_NE(c3, nullptr);
    std::string first = NameOf(c1);
    ASSERT_EQ(first.rfind("alpha:", 0), 0u) << first;
    // "alpha:" is six characters long. The first number is not assumed, since connections accepted
    // earlier in the process may have used some; only the steps of one are checked, across both
    // listeners.
    int n = std::stoi(first.substr(6));
    EXPECT_EQ(NameOf(c2), "alpha:" + std::to_string(n + 1));
    EXPECT_EQ(NameOf(c3), "beta:" + std::to_string(n + 2));
    // The listener's GMD base name, ":" and the peer's subject, as a file name.
    EXPECT_EQ(GmdOf(c1), "alpha__peer_one");
    EXPECT_EQ(GmdOf(c3), "beta__peer_three");
    for (Xconn c : {c1, c2, c3})
        XconnDestroy(c);
}

TEST_F(InitNamesTest, ClientIsNamedAfterItsLink) {
    RawPeer peer;
    ASSERT_TRUE(peer.Listen());
    peer.Start([](RawPeer &p) {
        if (p.Accept()) {
            p.Send(GoodHeader() + InitPacket());
            p.WaitClosed();
        }
    });
    std::string link_name = "tcp:127.0.0.1:" + std::to_string(peer.port());
    XipcLink link = XipcLinkCreateClient(link_name.c_str());
    ASSERT_NE(link, nullptr);
    Xconn conn = XconnCreate();
    XconnSetLink(conn, link);
    ASSERT_TRUE(XconnSendInit(conn)) << XutErrNumGet();
    EXPECT_EQ(NameOf(conn), "client:" + link_name);
    // Only the link name goes into the GMD base name here, with ':' and '.' turned into '_';
    // neither "client:" nor the peer's subject is part of it.
    EXPECT_EQ(GmdOf(conn), "tcp_127_0_0_1_" + std::to_string(peer.port()));
    // The peer's script waits for the connection to close, so the destroy has to come before the
    // Join, which would otherwise wait forever.
    XconnDestroy(conn);
    peer.Join();
}

TEST_F(InitNamesTest, ClaimedSubjectIsHeldByOneLiveConnectionFromOneHost) {
    Listener listener("alpha");
    Claimer first(listener.port, "/peer.one");
    ConnectResult held = AcceptOne(listener.conn);
    ASSERT_EQ(held.outcome, 1);

    {
        // A second live claim of the same name, also spelt otherwise.
        for (const char *subject : {"/peer.one", "/peer/one"}) {
            // Both spellings end up as alpha__peer_one, and the clash is on that name, not on the
            // subject's text.
            SCOPED_TRACE(subject);
            Claimer second(listener.port, subject);
            std::string printed;
            ConnectResult refused = AcceptOne(listener.conn, &printed);
            EXPECT_EQ(refused.outcome, 0);
            EXPECT_EQ(refused.err, X_ERR_IN_USE);
            EXPECT_NE(printed.find("VES-VT-00166"), std::string::npos) << printed;
            XconnDestroy(refused.conn);
        }
    }
    // Destroying the holder gives the name up.
    XconnDestroy(held.conn);
    first.peer.Join();
    Claimer again(listener.port, "/peer.one");
    Xconn retaken = XconnAccept(listener.conn);
    ASSERT_NE(retaken, nullptr) << XutErrNumGet();

    // So does giving the holder another name.
    ASSERT_TRUE(XconnSetGmdBaseName(retaken, "elsewhere"));
    Claimer next(listener.port, "/peer.one");
    Xconn next_conn = XconnAccept(listener.conn);
    ASSERT_NE(next_conn, nullptr) << XutErrNumGet();
    XconnDestroy(next_conn);

    // The name stays bound to the host that claimed it.
    Claimer foreign(listener.port, "/peer.one", "127.0.0.2");
    ConnectResult other_host = AcceptOne(listener.conn);
    EXPECT_EQ(other_host.outcome, 0);
    EXPECT_EQ(other_host.err, X_ERR_IN_USE);
    XconnDestroy(other_host.conn);
    XconnDestroy(retaken);
}

TEST_F(InitNamesTest, ConnectRunsTheExchangeAfterTheConnect) {
    RawPeer peer;
    ASSERT_TRUE(peer.Listen());
    peer.Start([](RawPeer &p) {
        if (p.Accept()) {
            // Version 66 is below the 78 that GoodHeader uses by default, so this also checks that
            // a peer announcing a lower version is accepted.
            p.Send(GoodHeader(66) + InitPacket());
            p.WaitClosed();
        }
    });
    Xedm edm = XedmCreate("test");
    ConnectResult result;
    XutCb handle = nullptr;
    std::string link_name = "tcp:127.0.0.1:" + std::to_string(peer.port());
    // FALSE with X_ERR_OPERATION_PENDING is not a failure: the exchange goes on under XedmDispatch
    // and its end is told through OnConnect. result must therefore stay alive until the callback
    // has run.
    EXPECT_FALSE(XconnConnect(link_name.c_str(), edm, "/me", OnConnect, &result, &handle));
    EXPECT_EQ(XutErrNumGet(), X_ERR_OPERATION_PENDING);
    EXPECT_NE(handle, nullptr);
    ASSERT_TRUE(DispatchUntil(edm, result));
    EXPECT_EQ(result.outcome, 1);
    ASSERT_NE(result.conn, nullptr);
    EXPECT_EQ(NameOf(result.conn), "client:" + link_name);
    X_CONST_STR subject = nullptr;
    XconnGetUniqueSubject(result.conn, &subject);
    EXPECT_STREQ(subject, "/peer.one");
    // The link is given back its block mode.
    X_INT4 mode = -1;
    EXPECT_TRUE(XconnGetBlockMode(result.conn, &mode));
    XconnDestroy(result.conn);
    peer.Join();
    XedmDestroy(edm);
}

TEST_F(InitNamesTest, RefusedConnectEndsWithTheLinksError) {
    int port = plex::test::UnusedLoopbackPort();
    ASSERT_GT(port, 0);
    std::string link_name = "tcp:127.0.0.1:" + std::to_string(port);
    Xedm edm = XedmCreate("test");
    ConnectResult result;
    plex::test::FdCapture out(1);
    X_BOOL ok = XconnConnect(link_name.c_str(), edm, "/me", OnConnect, &result, nullptr);
    X_INT4 err = XutErrNumGet();
    EXPECT_FALSE(ok);
    // A refusal can show up during the connect call or only once the loop runs, so both are
    // allowed. It is reported by one route only: the callback after X_ERR_OPERATION_PENDING, or
    // else the return value with the callback not called.
    if (err == X_ERR_OPERATION_PENDING) {
        ASSERT_TRUE(DispatchUntil(edm, result));
        EXPECT_EQ(result.outcome, 0);
        EXPECT_NE(result.err, X_ERR_TIMEOUT);
        XconnDestroy(result.conn);
    } else {
        EXPECT_EQ(result.calls, 0);
    }
    out.Stop();
    XedmDestroy(edm);
}

TEST_F(InitNamesTest, ArgumentErrors) {
    Xedm edm = XedmCreate("test");
    ConnectResult r;
    EXPECT_FALSE(XconnConnect(nullptr, edm, "/me", OnConnect, &r, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XconnConnect("tcp:127.0.0.1:1", edm, nullptr, OnConnect, &r, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XconnConnect("tcp:127.0.0.1:1", edm, "/me", nullptr, &r, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    Listener listener;
    EXPECT_FALSE(XconnAcceptConnect(listener.conn, nullptr, "/me", OnConnect, &r, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XconnAcceptConnect(listener.conn, edm, "/me", nullptr, &r, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    Xconn unlinked = XconnCreate();
    EXPECT_FALSE(XconnAcceptConnect(unlinked, edm, "/me", OnConnect, &r, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_MISMATCH);
    EXPECT_EQ(XconnAccept(nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XconnSendInit(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XconnSendInit(unlinked));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // Argument errors are told by the return value and error number alone; the callback runs for
    // none of these calls.
    EXPECT_EQ(r.calls, 0);
    XconnDestroy(unlinked);
    XedmDestroy(edm);
}

// ---- Over the socketpair driver

struct PairConn {
    int peer = -1;
    Xconn conn = nullptr;
    XipcLink link = nullptr;
    PairConn() {
        link = plex::test::PairLinkCreate(&peer);
        if (link == nullptr)
            return;
        conn = XconnCreate();
        XconnSetLink(conn, link);
    }
    ~PairConn() {
        // Only conn is destroyed: the link was handed to it by XconnSetLink and is not freed
        // separately here.
        if (conn != nullptr)
            XconnDestroy(conn);
        if (peer >= 0)
            close(peer);
    }
    PairConn(const PairConn &) = delete;
    PairConn &operator=(const PairConn &) = delete;
    // A single write must take all the bytes, so the input has to fit the socket's buffer; nothing
    // need be reading yet.
    void Feed(const std::string &bytes) const {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string Take(std::size_t n) const {
        std::string got(n, '\0');
        std::size_t done = 0;
        // read may return fewer bytes than asked for, so it is repeated until n are there. At end
        // of stream or on an error the result is cut to what came, so callers have to check its
        // length or content.
        while (done < n) {
            ssize_t k = read(peer, got.data() + done, n - done);
            if (k <= 0)
                break;
            done += static_cast<std::size_t>(k);
        }
        got.resize(done);
        return got;
    }
};

TEST_F(InitNamesTest, QueuedSendsAreCompletedThroughSendQueued) {
    // 1: the header is queued; 2: the conn_init's flush too.
    for (int queued : {1, 2}) {
        SCOPED_TRACE(queued);
        PairConn pair;
        ASSERT_NE(pair.conn, nullptr);
        plex::test::PairLinkQueueSends(pair.link, queued);
        // The exchange runs in this one thread, so the peer's whole answer must be waiting in the
        // socket before XconnSendInit looks for it.
        pair.Feed(GoodHeader() + InitPacket());
        ASSERT_TRUE(XconnSendInit(pair.conn)) << XutErrNumGet();
        EXPECT_TRUE(XconnFlush(pair.conn));
        EXPECT_GE(plex::test::PairLinkSendQueuedCalls(pair.link), 1);
        std::string header = pair.Take(16);
        EXPECT_EQ(header, GoodHeader());
        std::string length = pair.Take(4);
        ASSERT_EQ(length.size(), 4u);
        // The packet's length field counts its own four bytes: with a total of 100, another 96
        // must follow. A stream that ended early would make Take return fewer.
        std::uint32_t total = 0;
        std::memcpy(&total, length.data(), 4);
        EXPECT_EQ(pair.Take(total - 4).size(), total - 4);
    }
}

TEST_F(InitNamesTest, TimeoutsEndTheExchangeOnce) {
    // Small values let the timers fire well inside the minute that DispatchUntil allows.
    plex::test::SetNumOption("socket_connect_timeout", 0.05);
    plex::test::SetNumOption("_conn_init_timeout", 0.05);
    plex::test::PairDriverRegister();
    {
        // A connect whose device never becomes writable.
        Xedm edm = XedmCreate("test");
        ConnectResult result;
        plex::test::FdCapture out(1);
        EXPECT_FALSE(
            XconnConnect(plex::test::kPairNeverConnects, edm, "/me", OnConnect, &result, nullptr));
        EXPECT_EQ(XutErrNumGet(), X_ERR_OPERATION_PENDING);
        ASSERT_TRUE(DispatchUntil(edm, result));
        out.Stop();
        EXPECT_EQ(result.outcome, 0);
        EXPECT_EQ(result.err, X_ERR_TIMEOUT);
        XconnDestroy(result.conn);
        XedmDestroy(edm);
    }
    {
        // A peer that never sends its header.
        PairConn pair;
        Xedm edm = XedmCreate("test");
        ConnectResult result;
        plex::test::FdCapture out(1);
        // The pair is connected from the start, so the exchange is entered at kInitConnected, past
        // the connect step, and it is the wait for the header that runs out.
        EXPECT_FALSE(plex::conn::InitExchangeStart(nullptr, pair.conn, edm, "/me",
                                                   plex::conn::kInitConnected, OnConnect, &result,
                                                   nullptr));
        ASSERT_TRUE(DispatchUntil(edm, result));
        out.Stop();
        EXPECT_EQ(result.outcome, 0);
        EXPECT_EQ(result.err, X_ERR_TIMEOUT);
        // Only the loop is destroyed here. pair destroys its connection at the end of the block,
        // unlike the connect case above, where the connection was known only through the callback.
        XedmDestroy(edm);
        plex::test::FdCapture quiet(1);
        // A timed-out exchange is final for its connection: asking again fails with
        // X_ERR_CONN_INIT_FAILED.
        EXPECT_FALSE(XconnSendInit(pair.conn));
        EXPECT_EQ(XutErrNumGet(), X_ERR_CONN_INIT_FAILED);
    }
    {
        // Everything there and the timeout due in the same pass: one end only.
        plex::test::SetNumOption("_conn_init_timeout", 0.0);
        PairConn pair;
        pair.Feed(GoodHeader() + InitPacket());
        Xedm edm = XedmCreate("test");
        ConnectResult result;
        plex::test::FdCapture out(1);
        // Either success or the timeout may win here, so neither the return value nor the outcome
        // is checked, only that the callback ran once.
        plex::conn::InitExchangeStart(nullptr, pair.conn, edm, "/me", plex::conn::kInitConnected,
                                      OnConnect, &result, nullptr);
        ASSERT_TRUE(DispatchUntil(edm, result));
        // The extra passes give a timer or input handler that was left registered the chance to
        // call back again; without them a second end could go unseen.
        for (int i = 0; i < 5; i++)
            XedmDispatch(edm, 0.0);
        out.Stop();
        EXPECT_EQ(result.calls, 1);
        XedmDestroy(edm);
    }
}

} // namespace

namespace {

// Both sides of this library in thread mode: XconnAccept in one thread, XconnSendInit in
// another; each learns the other's identity and a message then goes through.
TEST(InitThreads, TwoConnectionsOfThisLibraryMeet) {
    ASSERT_TRUE(XconnInitThreads());
    ASSERT_TRUE(XedmInitThreads());
    plex::test::StrType();
    Listener listener("meet");
    Xconn accepted = nullptr;
    X_INT4 accept_err = 0;
    std::thread server([&] {
        accepted = XconnAccept(listener.conn);
        // The error number is read in the thread that made the call. Both variables are looked at
        // only after the join, which orders these writes before the reads.
        accept_err = XutErrNumGet();
    });
    XipcLink link =
        XipcLinkCreateClient(("tcp:127.0.0.1:" + std::to_string(listener.port)).c_str());
    ASSERT_NE(link, nullptr);
    Xconn client = XconnCreate();
    XconnSetLink(client, link);
    // EXPECT and not ASSERT: returning before the join would destroy a joinable std::thread, which
    // terminates the process.
    EXPECT_TRUE(XconnSendInit(client)) << XutErrNumGet();
    server.join();
    ASSERT_NE(accepted, nullptr) << accept_err;

    char node[256] = {};
    XutGetNodeName(node);
    for (Xconn c : {client, accepted}) {
        X_CONST_STR text = nullptr;
        XconnGetUniqueSubject(c, &text);
        EXPECT_STREQ(text, XsubjectGetUnique());
        XconnGetNode(c, &text);
        EXPECT_STREQ(text, node);
        XconnGetArch(c, &text);
        EXPECT_STREQ(text, "x86_64_linux");
        X_INT4 pid = 0;
        XconnGetPid(c, &pid);
        EXPECT_EQ(pid, static_cast<X_INT4>(getpid()));
    }
    std::string expected = std::string("meet:") + XsubjectGetUnique();
    XutStrToIdFileName(expected.data());
    EXPECT_EQ(GmdOf(accepted), expected);

    Xmsg msg = plex::test::TextMsg("after the exchange");
    ASSERT_TRUE(XconnMsgSend(client, msg));
    // Without the flush the message might still sit in the client's output while this same thread
    // waits for it at the other end.
    ASSERT_TRUE(XconnFlush(client));
    XmsgDestroy(msg);
    Xmsg got = XconnMsgNext(accepted, 30.0);
    ASSERT_NE(got, nullptr) << XutErrNumGet();
    EXPECT_EQ(plex::test::TextOf(got), "after the exchange");
    XconnMsgDestroy(got);
    XconnDestroy(client);
    XconnDestroy(accepted);
}

} // namespace

namespace {

// Every allocation of an exchange refused in turn: the blocking entry fails with 500 and
// leaves nothing behind (asan), or the refusal was absorbed and the exchange succeeded.
TEST(InitAlloc, ExchangeFailsCleanlyOnEveryRefusal) {
    setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1);
    ASSERT_TRUE(XconnInit());
    {
        // One complete exchange comes first, so that allocations made only on first use are over
        // with and do not shift the count between rounds.
        PairConn warm;
        warm.Feed(GoodHeader() + InitPacket());
        plex::test::FdCapture quiet(1);
        ASSERT_TRUE(XconnSendInit(warm.conn));
    }
    plex::test::FdCapture quiet(1);
    long sweeps = 0;
    // Round n refuses the nth allocation. If an exchange made 40, rounds 1 to 40 would each lose
    // one and round 41 none, which ends the loop. The upper bound only stops a run that never gets
    // there.
    for (long n = 1; n < 100000; n++) {
        PairConn pair;
        ASSERT_NE(pair.conn, nullptr);
        pair.Feed(GoodHeader() + InitPacket());
        // Armed only after the pair is built and fed, so the count starts with the exchange
        // itself.
        plex::core::FailNthAllocation(n);
        // Clears the previous round's error, so the check below cannot pass on a stale number.
        XutErrNumSet(X_ERR_NONE);
        X_BOOL ok = XconnSendInit(pair.conn);
        // Passing 0 takes the refusal off again and tells whether it struck. This comes before the
        // checks and the teardown, so that they are not hit by it.
        bool refused = plex::core::FailNthAllocation(0);
        sweeps = n;
        if (!ok) {
            EXPECT_EQ(XutErrNumGet(), X_ERR_CONN_INIT_FAILED) << "allocation " << n;
        }
        if (!refused)
            break;
    }
    EXPECT_GT(sweeps, 20); // the exchange allocates; every one was refused once
    unsetenv("ZB_FATAL_ERROR_CONTINUE");
}

} // namespace
