// Making connections on link names: the listening and client creators, the shorthands,
// a driver that asks for no init exchange, and connecting in two steps.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/link.h>
#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/trace.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "messages/msg.h"
#include "tests/support/output.h"
#include "tests/support/pair_link.h"
#include "tests/support/raw_peer.h"
#include "tests/transport/conn/conn_fixture.h"
#include "tests/transport/conn/init_fixture.h"
#include "transport/conn/conn.h"
#include "transport/link/socket_drivers.h"

namespace {

using plex::test::Listener;
using plex::test::RawPeer;

// Copies the text, so the result can be compared after the connection has changed its name or
// gone. The fallback keeps a null pointer out of the std::string constructor.
std::string NameOf(Xconn conn) {
    X_CONST_STR name = nullptr;
    XconnGetName(conn, &name);
    return name != nullptr ? name : "(null)";
}

std::string GmdBaseNameOf(Xconn conn) {
    X_CONST_STR name = nullptr;
    XconnGetGmdBaseName(conn, &name);
    return name != nullptr ? name : "(null)";
}

// Reads the prefix from the connection's own trace, which lets the tests check that it follows the
// name.
std::string PrefixOf(Xconn conn) {
    X_CONST_STR prefix = nullptr;
    XutTracePrefixGet(conn->trace, &prefix);
    return prefix != nullptr ? prefix : "(null)";
}

std::string Node() {
    char node[256];
    // The name is written into the local buffer, and the std::string return type copies it before
    // the buffer goes out of scope.
    return XutGetNodeName(node);
}

// Each creator must return null with a precise error. The row with both a null host and port -1
// fixes the order of the checks: the host is looked at first.
TEST(ConnCreate, ArgumentErrors) {
    struct Row {
        const char *what;
        std::function<Xconn()> call;
        X_INT4 err;
    };
    const Row rows[] = {
        {"server NULL", [] { return XconnCreateServer(nullptr); }, X_ERR_NULL_POINTER},
        {"client NULL", [] { return XconnCreateClient(nullptr); }, X_ERR_NULL_POINTER},
        {"begin NULL", [] { return XconnConnectBegin(nullptr); }, X_ERR_NULL_POINTER},
        {"server local NULL", [] { return XconnCreateServerLocal(nullptr); }, X_ERR_NULL_POINTER},
        {"client local NULL", [] { return XconnCreateClientLocal(nullptr); }, X_ERR_NULL_POINTER},
        {"server tcp -1", [] { return XconnCreateServerTcp(-1); }, X_ERR_VALUE_TOO_SMALL},
        {"client tcp host NULL", [] { return XconnCreateClientTcp(nullptr, 1); },
         X_ERR_NULL_POINTER},
        {"client tcp -1", [] { return XconnCreateClientTcp("127.0.0.1", -1); },
         X_ERR_VALUE_TOO_SMALL},
        {"client tcp NULL and -1", [] { return XconnCreateClientTcp(nullptr, -1); },
         X_ERR_NULL_POINTER},
        {"server decnet NULL", [] { return XconnCreateServerDecnet(nullptr); }, X_ERR_NULL_POINTER},
        {"client decnet node NULL", [] { return XconnCreateClientDecnet(nullptr, "x"); },
         X_ERR_NULL_POINTER},
        {"client decnet name NULL", [] { return XconnCreateClientDecnet("n", nullptr); },
         X_ERR_NULL_POINTER},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(row.call(), nullptr);
        EXPECT_EQ(XutErrNumGet(), row.err);
    }
    EXPECT_FALSE(XconnConnectComplete(nullptr, 1.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // A connection without a link is reported here as a null pointer, not as the type mismatch
    // that calls such as XconnFlush give.
    Xconn unlinked = XconnCreate();
    EXPECT_FALSE(XconnConnectComplete(unlinked, 1.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XconnDestroy(unlinked);
}

// Asks the link layer first and takes its error as the expected one, so the test holds whatever
// the code is. The server shorthands and the local client fill in this node's name, while the
// decnet client uses the node it is given.
TEST(ConnCreate, LocalAndDecnetFailAsTheirLinksDo) {
    // There are no such links here: each shorthand fails with the error the link layer
    // gives for the name it builds.
    const std::string node = Node();
    struct Row {
        std::function<Xconn()> call;
        std::string link_name;
        bool server;
    };
    const Row rows[] = {
        {[] { return XconnCreateServerLocal("svc"); }, "local:" + node + ":svc", true},
        {[] { return XconnCreateClientLocal("svc"); }, "local:" + node + ":svc", false},
        {[] { return XconnCreateServerDecnet("obj"); }, "decnet:" + node + ":obj", true},
        {[] { return XconnCreateClientDecnet("far", "obj"); }, "decnet:far:obj", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.link_name);
        XipcLink link = row.server ? XipcLinkCreateServer(row.link_name.c_str())
                                   : XipcLinkCreateClient(row.link_name.c_str());
        ASSERT_EQ(link, nullptr);
        X_INT4 expected = XutErrNumGet();
        EXPECT_NE(expected, X_ERR_NONE);
        // Cleared because the direct attempt left the very error expected next; without this a
        // shorthand that set nothing would still pass.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(row.call(), nullptr);
        EXPECT_EQ(XutErrNumGet(), expected);
    }
}

TEST(ConnCreate, ServerIsNamedAfterItsLinkAndClientsRunTheExchange) {
    // Port 0 lets the system choose a free port. The connection's name keeps the 0 it was asked
    // for, so the real port has to be read from the link.
    Xconn server = XconnCreateServerTcp(0);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(NameOf(server), "server:tcp:_any:0");
    EXPECT_EQ(PrefixOf(server), "CONN.server:tcp:_any:0");
    // Derived from the link name without the "server:" part, with each colon turned into an
    // underscore: "tcp:_any:0" becomes "tcp__any_0".
    EXPECT_EQ(GmdBaseNameOf(server), "tcp__any_0");
    XipcLink link = nullptr;
    ASSERT_TRUE(XconnGetLink(server, &link));
    const int port = std::stoi(plex::test::ServerPort(link));

    Xconn accepted = nullptr;
    // Accepting needs its own thread, because both sides wait for the other's half of the exchange
    // inside these calls. The result is read after the join, so it needs no lock.
    std::thread acceptor([&] { accepted = XconnAccept(server); });
    Xconn client = XconnCreateClientTcp("127.0.0.1", port);
    acceptor.join();
    ASSERT_NE(client, nullptr) << XutErrNumGet();
    ASSERT_NE(accepted, nullptr);
    const std::string link_name = "tcp:127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(NameOf(client), "client:" + link_name);
    EXPECT_EQ(PrefixOf(client), "CONN.client:" + link_name);
    // Each side learned the other from its "conn_init".
    X_INT4 pid = 0;
    ASSERT_TRUE(XconnGetPid(client, &pid));
    // Both ends live in this process, so both must report its own pid. The default is -1, which
    // means a match can come only from the exchange.
    EXPECT_EQ(pid, getpid());
    ASSERT_TRUE(XconnGetPid(accepted, &pid));
    EXPECT_EQ(pid, getpid());
    // And the pair carries messages.
    Xmsg msg = plex::test::StrMsg(20, 'q');
    ASSERT_TRUE(XconnMsgSend(client, msg));
    // Pushes the message out of the write buffer; otherwise the reader below could wait for data
    // that had not left yet.
    ASSERT_TRUE(XconnFlush(client));
    Xmsg got = XconnMsgNext(accepted, 30.0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->type_num, msg->type_num);
    XconnMsgDestroy(got);
    XmsgDestroy(msg);
    XconnDestroy(client);
    XconnDestroy(accepted);
    XconnDestroy(server);
}

// A tcp driver whose ioctl answers "NO_CONN_INIT" with what the test says (or fails).
std::string no_init_answer;
// Kept at file level, like the answer, because the driver takes a plain function with no room for
// test data. Both must be set before the client is created.
bool no_init_fails = false;

X_BOOL NoInitIoctl(XipcLink, X_INT4 operation, X_PTR argument) {
    if (no_init_fails) {
        XutErrNumSet(X_ERR_UNSUPPORTED);
        return FALSE;
    }
    auto list = static_cast<XutProperties>(argument);
    // Operation 0 carries the question as a key in the list, and the answer goes back by
    // overwriting that key's value. Lists without the key are left untouched.
    if (operation == 0 && XutPropertiesGet(list, "NO_CONN_INIT") != nullptr)
        XutPropertiesSet(list, "NO_CONN_INIT", no_init_answer.c_str());
    return TRUE;
}

void NoInitDriverRegister() {
    // The driver goes into a process-wide table, so it is registered once even when the test is
    // repeated.
    static std::once_flag once;
    std::call_once(once, [] {
        // Borrows the tcp driver's functions, so real sockets are used and the ioctl added below
        // is what sets it apart.
        XipcLinkDriver driver = XipcLinkDriverCreate(
            "tcpnoinit", 0, 1, plex::conn::TcpCreateServer, plex::conn::TcpCreateClient,
            XipcLinkSocketAcceptClient, XipcLinkSocketDestroy, XipcLinkSocketCheck,
            XipcLinkSocketSend, XipcLinkSocketRecv, XipcLinkSocketSetBlockMode,
            XipcLinkSocketGetMultiplexSource, XipcWinLinkSocketSetMultiplex, 0x7000);
        ASSERT_NE(driver, nullptr);
        XipcLinkDriverSetIoctlFunc(driver, NoInitIoctl);
    });
}

// The answers "1" and "yes" skip the exchange, while " 1" with a leading space and an empty answer
// do not. A failing ioctl counts as no answer, so the exchange runs even with "1" prepared.
TEST(ConnCreate, DriverAnswerDecidesWhetherTheExchangeRuns) {
    NoInitDriverRegister();
    struct Row {
        const char *answer;
        bool fails;
        bool skips;
    };
    const Row rows[] = {
        {"1", false, true}, {"yes", false, true}, {" 1", false, false},
        {"", false, false}, {"1", true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string("[") + row.answer + "]" + (row.fails ? " ioctl fails" : ""));
        no_init_answer = row.answer;
        no_init_fails = row.fails;
        Listener listener;
        ASSERT_NE(listener.conn, nullptr);
        const std::string link_name = "tcpnoinit:127.0.0.1:" + std::to_string(listener.port);
        Xconn accepted = nullptr;
        std::thread acceptor;
        if (row.skips) {
            // Nothing is exchanged: the listener's side only takes the link.
            acceptor = std::thread([&] {
                XipcLink peer = XipcLinkAcceptClient(listener.conn->link);
                if (peer != nullptr)
                    XipcLinkDestroy(peer);
            });
        } else {
            acceptor = std::thread([&] { accepted = XconnAccept(listener.conn); });
        }
        Xconn client = XconnCreateClient(link_name.c_str());
        acceptor.join();
        ASSERT_NE(client, nullptr) << XutErrNumGet();
        if (row.skips) {
            // Without the exchange the client keeps the plain link name; the "client:" prefix in
            // the other branch comes with the exchange. Zero bytes sent confirms that nothing was
            // started.
            EXPECT_EQ(NameOf(client), link_name);
            X_INT4 sent = -1;
            XconnTrafficGetBytesSent(client, &sent);
            EXPECT_EQ(sent, 0);
            X_INT4 pid = -1;
            XconnGetPid(client, &pid);
            EXPECT_NE(pid, getpid()); // no peer identity
        } else {
            ASSERT_NE(accepted, nullptr);
            EXPECT_EQ(NameOf(client), "client:" + link_name);
            X_INT4 pid = -1;
            XconnGetPid(client, &pid);
            EXPECT_EQ(pid, getpid());
            XconnDestroy(accepted);
        }
        XconnDestroy(client);
    }
    // Puts the shared switch back, since the last row left it on and the driver stays registered.
    no_init_fails = false;
}

TEST(ConnCreate, FailedExchangeIsConnectionInitFailed) {
    // A peer that answers with a header of a version far too old.
    RawPeer peer;
    ASSERT_TRUE(peer.Listen());
    peer.Start([](RawPeer &p) {
        if (p.Accept()) {
            p.Send(plex::test::InitHeader(60, 16, 0, 0));
            // Keeps the socket open until the client closes it, so the client fails because of the
            // header and not because the peer hung up.
            p.WaitClosed();
        }
    });
    plex::test::OutputCapture quiet;
    XutErrNumSet(X_ERR_NONE);
    // This creator returns null on failure, so the caller has nothing to destroy and the
    // connection must close its link itself.
    EXPECT_EQ(XconnCreateClientTcp("127.0.0.1", peer.port()), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_CONN_INIT_FAILED);
    peer.Join(); // the connection went with its link: the peer saw it close
}

TEST(ConnCreate, ConnectInTwoSteps) {
    Listener listener;
    ASSERT_NE(listener.conn, nullptr);
    const std::string link_name = "tcp:127.0.0.1:" + std::to_string(listener.port);
    Xconn conn = XconnConnectBegin(link_name.c_str());
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(NameOf(conn), "<NO NAME>"); // no name of its own until the exchange
    Xconn accepted = nullptr;
    // Started after the first step, which does not need the other side to accept. The second step
    // does, as it runs the exchange.
    std::thread acceptor([&] { accepted = XconnAccept(listener.conn); });
    EXPECT_TRUE(XconnConnectComplete(conn, 30.0)) << XutErrNumGet();
    acceptor.join();
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(NameOf(conn), "client:" + link_name);
    XconnDestroy(accepted);
    XconnDestroy(conn);
}

TEST(ConnCreate, ConnectCompleteFailures) {
    // A connect that never completes: the link's error, and the caller keeps the
    // connection.
    plex::test::PairDriverRegister();
    Xconn pending = XconnConnectBegin(plex::test::kPairNeverConnects);
    ASSERT_NE(pending, nullptr) << XutErrNumGet();
    // A zero timeout keeps the test from waiting on a connect that will not finish. Either a
    // would-block or a timeout error is accepted.
    EXPECT_FALSE(XconnConnectComplete(pending, 0.0));
    X_INT4 err = XutErrNumGet();
    EXPECT_TRUE(err == X_ERR_WOULD_BLOCK || err == X_ERR_TIMEOUT) << err;
    // The failed step must leave the link attached, and the caller still has to destroy the
    // connection.
    XipcLink link = nullptr;
    EXPECT_TRUE(XconnGetLink(pending, &link));
    EXPECT_NE(link, nullptr);
    XconnDestroy(pending);

    // The exchange fails after the connect: 500, the connection still the caller's.
    RawPeer peer;
    ASSERT_TRUE(peer.Listen());
    peer.Start([](RawPeer &p) {
        if (p.Accept()) {
            p.Send(plex::test::InitHeader(78, 15, 0, 0));
            p.WaitClosed();
        }
    });
    plex::test::OutputCapture quiet;
    // The temporary string lives until the end of this statement, which is long enough for the
    // call that reads its characters.
    Xconn conn = XconnConnectBegin(("tcp:127.0.0.1:" + std::to_string(peer.port())).c_str());
    ASSERT_NE(conn, nullptr);
    EXPECT_FALSE(XconnConnectComplete(conn, 30.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_CONN_INIT_FAILED);
    // Must come before the join: the peer waits for the socket to close, and a failed
    // XconnConnectComplete leaves it open, so joining first would hang.
    XconnDestroy(conn);
    peer.Join();
}

} // namespace
