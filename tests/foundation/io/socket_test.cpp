/*
 * Runs the library's socket calls against real sockets on the loopback network, from address
 * parsing and connecting to timed waits, receives, broadcasts and the choice of a socket
 * directory. Sockets are mostly made through the library and then examined with plain system calls
 * such as getsockopt and fcntl, so its answers are checked from outside. Options are process-wide
 * state read when a socket is made or accepted, so a test sets them before the call that should
 * see them. The error number is also kept between calls and is read right after the call that
 * failed.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/support/fds.h"
#include "tests/support/options.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"
#include "tests/support/threadstate.h"

namespace {

using plex::test::EnsureOption;

// F_GETFD only reads a flag, so it has no effect on an open descriptor and fails when the number
// is not open.
bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

using plex::test::OpenFdCount;

// The port starts at -1, so a failed query cannot pass for a real port in the calling test.
X_INT4 PortOf(int fd) {
    X_INT4 port = -1;
    EXPECT_TRUE(XutSocketGetPort(fd, &port));
    return port;
}

// Port 0 lets the kernel choose a free port, so no test depends on a fixed number. Callers learn
// the choice through PortOf.
int LoopbackListener() {
    int fd = XutSocketCreateServerTcpEx("127.0.0.1", 0);
    EXPECT_GE(fd, 0);
    return fd;
}

// A connected loopback pair: the client end made by the library, the server end accepted.
struct Pair {
    // A value of -1 means nothing to close. A test that closes one end early must set the field
    // back to -1, or the destructor would close that number again, perhaps after it was given to
    // another descriptor.
    int listener = -1, client = -1, server = -1;
    // One thread is enough here: the kernel finishes the handshake in the listener's queue, so the
    // client connects before anyone accepts.
    Pair() {
        listener = LoopbackListener();
        client = XutSocketCreateClientTcp("127.0.0.1", PortOf(listener));
        server = XutSocketAccept(listener);
    }
    ~Pair() {
        for (int fd : {listener, client, server})
            if (fd >= 0)
                close(fd);
    }
};

// An empty optional sets the option to unknown, which is different from 0. A failed assertion
// returns from this helper only, and the calling test carries on.
void SetNum(const char *name, std::optional<double> v) {
    XutOption o = EnsureOption(name, X_OPTION_NUMERIC);
    ASSERT_TRUE(v ? XutOptionSetNum(o, *v) : XutOptionSetUnknown(o));
}

void SetBool(const char *name, std::optional<int> v) {
    XutOption o = EnsureOption(name, X_OPTION_BOOLEAN);
    ASSERT_TRUE(v ? XutOptionSetBool(o, *v) : XutOptionSetUnknown(o));
}

int GetInt(int fd, int level, int name) {
    int v = -1;
    socklen_t len = sizeof v;
    EXPECT_EQ(getsockopt(fd, level, name, &v, &len), 0);
    return v;
}

// Raised in the signal handler by whichever thread takes the signal and read by the test thread,
// hence atomic.
std::atomic<int> sigint_count{0};
void CountSigint(int) {
    sigint_count++;
}

// SIGINT without SA_RESTART, as the library installs it, so that blocking calls see EINTR.
void InstallSigint() {
    struct sigaction sa {};
    sa.sa_handler = CountSigint;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &sa, nullptr), 0);
}

} // namespace

TEST(SocketAddress, ParseTable) {
    struct Case {
        const char *text;
        X_BOOL ok;
        const char *address; // dotted form of the result
        X_INT4 err, detail;  // detail: C error for 1, socket error for 29
    } cases[] = {
        {"127.0.0.1", TRUE, "127.0.0.1", 0, 0},
        {"255.255.255.255", TRUE, "255.255.255.255", 0, 0},
        {"0.0.0.0", TRUE, "0.0.0.0", 0, 0},
        {"localhost", TRUE, "127.0.0.1", 0, 0},
        {"127.1", FALSE, nullptr, X_ERR_C, 22},
        {"010.0.0.1", FALSE, nullptr, X_ERR_C, 22},
        {"127.0.0.1 ", FALSE, nullptr, X_ERR_C, 22},
        {"300.1.1.1", FALSE, nullptr, X_ERR_SOCKET, X_SOCK_ERR_HOST_UNREACH},
        {"1.2.3.4.5", FALSE, nullptr, X_ERR_SOCKET, X_SOCK_ERR_HOST_UNREACH},
        {"", FALSE, nullptr, X_ERR_SOCKET, X_SOCK_ERR_HOST_UNREACH},
    };
    for (const Case &c : cases) {
        // The pattern matches none of the expected results, so finding it again after a refusal
        // shows that the output was left alone.
        X_UINT4 a = 0x01020304;
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutSocketParseIpAddr(c.text, &a), c.ok) << c.text;
        if (c.ok) {
            char text[INET_ADDRSTRLEN];
            // The parsed address is in network byte order, which is the form inet_ntop takes.
            inet_ntop(AF_INET, &a, text, sizeof text);
            EXPECT_STREQ(text, c.address) << c.text;
            continue;
        }
        EXPECT_EQ(a, 0x01020304u) << c.text;
        EXPECT_EQ(XutErrNumGet(), c.err) << c.text;
        EXPECT_EQ(c.err == 1 ? XutErrNumGetC() : XutErrNumGetSocket(), c.detail) << c.text;
    }
    EXPECT_FALSE(XutSocketParseIpAddr(nullptr, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(SocketAddress, RefusalsAreReported) {
    struct Case {
        const char *text, *shown;
    } cases[] = {
        {"127.1", "127.1 is not an internet address in canonical dotted form"},
        {"300.1.1.1", "300.1.1.1 is not a valid internet address"},
    };
    for (const Case &c : cases) {
        // Made anew for each case, so that the text of one refusal is not searched for the next.
        plex::test::OutputCapture out;
        X_UINT4 a;
        EXPECT_FALSE(XutSocketParseIpAddr(c.text, &a));
        EXPECT_NE(out.text().find(c.shown), std::string::npos) << out.text();
    }
}

TEST(SocketAddress, CompareNodeNames) {
    struct Case {
        const char *a, *b;
        X_INT4 same;
    } cases[] = {
        // These names resolve nowhere: only the case-blind comparison can call them equal.
        {"NoSuchHost-Of-Ours", "nosuchhost-of-ours", 1},
        {"localhost", "127.0.0.1", 1},
        {"127.0.0.1", "LOCALHOST", 1},
        {"127.0.0.1", "127.0.0.2", 0},
        {"300.1.1.1", "127.0.0.1", 0},
    };
    for (const Case &c : cases) {
        X_INT4 same = -1;
        EXPECT_TRUE(XutCompareNodeNames(c.a, c.b, &same)) << c.a << " " << c.b;
        EXPECT_EQ(same, c.same) << c.a << " " << c.b;
    }
    X_INT4 same;
    EXPECT_FALSE(XutCompareNodeNames("a", nullptr, &same));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XutCompareNodeNames("a", "a", nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// A connect in two steps: the first returns a nonblocking descriptor while the handshake may still
// be running, the second waits up to the given seconds and puts the descriptor back into blocking
// mode.
TEST(SocketTcp, SplitConnectToListener) {
    int listener = LoopbackListener();
    int fd = XutSocketConnectBeginTcp("127.0.0.1", PortOf(listener), 0);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_TRUE(XutSocketConnectCompleteTcp(fd, 5.0));
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    int accepted = XutSocketAccept(listener);
    ASSERT_GE(accepted, 0);
    EXPECT_NE(fcntl(accepted, F_GETFD) & FD_CLOEXEC, 0);

    char local[22], peer[22], text[32];
    ASSERT_TRUE(XutSocketGetNameStr(fd, 1, local));
    ASSERT_TRUE(XutSocketGetPeerNameStr(accepted, 1, peer));
    // The client's own name is what the server sees as its peer, so the two texts must agree, port
    // included.
    EXPECT_STREQ(local, peer);
    ASSERT_TRUE(XutSocketGetPeerNameStr(fd, 1, text));
    EXPECT_EQ(std::string(text), "127.0.0.1:" + std::to_string(PortOf(listener)));
    ASSERT_TRUE(XutSocketGetPeerNameStr(fd, 0, text));
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_FALSE(XutSocketGetNameStr(fd, 2, text));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    close(fd);
    close(accepted);
    close(listener);
}

TEST(SocketTcp, RefusedConnectClosesTheSocket) {
    // Opening and closing a listener yields a port on which nobody listens any more, so the
    // connect is refused rather than left unanswered.
    int listener = LoopbackListener();
    X_INT4 port = PortOf(listener);
    close(listener);
    for (X_INT4 blocking : {0, 1}) {
        int fd = XutSocketConnectBeginTcp("127.0.0.1", port, blocking);
        if (blocking == 1) {
            // A blocking connect learns the refusal at once.
            EXPECT_EQ(fd, -1);
        } else {
            ASSERT_GE(fd, 0);
            // A failed completion closes the descriptor itself, so the caller must not close it
            // again.
            EXPECT_FALSE(XutSocketConnectCompleteTcp(fd, 5.0));
            EXPECT_FALSE(IsOpen(fd));
        }
        EXPECT_EQ(XutErrNumGet(), X_ERR_SOCKET);
        EXPECT_EQ(XutErrNumGetSocket(), X_SOCK_ERR_CONN_REFUSED);
    }
    EXPECT_EQ(XutSocketCreateClientTcp("127.0.0.1", port), -1);
    EXPECT_EQ(XutErrNumGetSocket(), X_SOCK_ERR_CONN_REFUSED);
}

TEST(SocketTcp, FullQueueTimesOut) {
    SetNum("_socket_listen_backlog", 0);
    int listener = LoopbackListener();
    X_INT4 port = PortOf(listener);
    // The kernel queues backlog + 1 connections; later handshakes go unanswered.
    std::vector<int> fds;
    // Nothing is accepted here, so the queue can only fill up. The loop does not rely on the exact
    // number that fits; the limit of 16 merely keeps it finite if no connect ever times out.
    bool timed_out = false;
    for (int i = 0; i < 16 && !timed_out; i++) {
        int fd = XutSocketConnectBeginTcp("127.0.0.1", port, 0);
        ASSERT_GE(fd, 0);
        if (XutSocketConnectCompleteTcp(fd, 0.2)) {
            fds.push_back(fd);
            continue;
        }
        timed_out = true;
        EXPECT_EQ(XutErrNumGet(), X_ERR_SOCKET);
        EXPECT_EQ(XutErrNumGetSocket(), X_SOCK_ERR_TIMED_OUT);
        // A timeout closes the descriptor just as a refusal does, which is why this one is not
        // added to the list closed below.
        EXPECT_FALSE(IsOpen(fd));
    }
    EXPECT_TRUE(timed_out);
    for (int fd : fds)
        close(fd);
    close(listener);
}

TEST(SocketTcp, ClientWithAndWithoutTimeout) {
    int listener = LoopbackListener();
    // A timeout of 0 must not mean giving up at once: the connect still succeeds, and in both
    // cases the caller receives a blocking descriptor.
    for (double timeout : {5.0, 0.0}) {
        SetNum("socket_connect_timeout", timeout);
        int fd = XutSocketCreateClientTcp("127.0.0.1", PortOf(listener));
        ASSERT_GE(fd, 0) << timeout;
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        int accepted = XutSocketAccept(listener);
        EXPECT_GE(accepted, 0);
        close(accepted);
        close(fd);
    }
    close(listener);
}

TEST(SocketTcp, ArgumentErrors) {
    struct Case {
        const char *what;
        // Lambdas without captures convert to plain function pointers, so each row can carry its
        // own call. The first row passes a null node together with port 0, which is refused with 4
        // elsewhere; getting 3 shows that the null check comes first.
        X_INT4 (*call)();
        X_INT4 err;
    } cases[] = {
        {"client NULL node first", [] { return XutSocketCreateClientTcp(nullptr, 0); }, 3},
        {"client port 0", [] { return XutSocketCreateClientTcp("127.0.0.1", 0); }, 4},
        {"client port too high", [] { return XutSocketCreateClientTcp("127.0.0.1", 65536); }, 4},
        {"begin NULL node", [] { return XutSocketConnectBeginTcp(nullptr, 1, 0); }, 3},
        {"begin port 0", [] { return XutSocketConnectBeginTcp("127.0.0.1", 0, 0); }, 4},
        {"begin bad address", [] { return XutSocketConnectBeginTcp("127.1", 80, 0); }, 1},
        {"server NULL address", [] { return XutSocketCreateServerTcpEx(nullptr, 0); }, 3},
        {"server port -2", [] { return XutSocketCreateServerTcpEx("_any", -2); }, 4},
        {"server bad address", [] { return XutSocketCreateServerTcpEx("300.1.1.1", 0); }, 29},
        {"accept -1", [] { return XutSocketAccept(-1); }, 4},
        {"bcast server port -1", [] { return XutSocketCreateServerBcast(-1); }, 4},
        {"bcast client NULL node",
         [] {
             sockaddr_in sa;
             return XutSocketCreateClientBcast(nullptr, 1, &sa);
         },
         3},
        {"bcast client NULL out",
         [] { return XutSocketCreateClientBcast("127.0.0.1", 1, nullptr); }, 3},
        {"bcast client port 0",
         [] {
             sockaddr_in sa;
             return XutSocketCreateClientBcast("127.0.0.1", 0, &sa);
         },
         4},
        {"local client NULL", [] { return XutSocketCreateClientLocal(nullptr); }, 3},
        {"decnet server NULL", [] { return XutSocketCreateServerDecnet(nullptr); }, 3},
        {"decnet client NULL", [] { return XutSocketCreateClientDecnet("n", nullptr); }, 3},
        {"decnet server", [] { return XutSocketCreateServerDecnet("obj"); }, 29},
        {"decnet client", [] { return XutSocketCreateClientDecnet("n", "obj"); }, 29},
    };
    // Comparing the count before and after the table shows that none of the refused calls leaves a
    // descriptor open.
    int open_before = OpenFdCount();
    for (const Case &c : cases) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(XutErrNumGet(), c.err) << c.what;
    }
    EXPECT_EQ(OpenFdCount(), open_before);
    EXPECT_EQ(XutSocketCreateServerDecnet("obj"), -1);
    EXPECT_EQ(XutErrNumGetSocket(), X_SOCK_ERR_PROTO_NO_SUPPORT);
    // Unsupported here, without an error number.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutSocketCreateServerLocal("x"), -1);
    EXPECT_EQ(XutSocketConnectBeginLocal("x"), -1);
    EXPECT_EQ(XutSocketCreateClientLocal("x"), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    EXPECT_EQ(XutSocketConnectCompleteLocal(5), 1);
    EXPECT_FALSE(XutSocketConnectCompleteTcp(-1, 1.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
}

TEST(SocketTcp, ServerOnEveryAddressShowsItsPort) {
    int fd = XutSocketCreateServerTcp(0);
    ASSERT_GE(fd, 0);
    char text[22];
    ASSERT_TRUE(XutSocketGetNameStr(fd, 1, text));
    // A server made without an address listens on all interfaces, which reads back as 0.0.0.0. The
    // port is the one the kernel chose.
    EXPECT_EQ(std::string(text), "0.0.0.0:" + std::to_string(PortOf(fd)));
    close(fd);
    // Port -1 binds like port 0.
    fd = XutSocketCreateServerTcpEx("_ANY", -1);
    ASSERT_GE(fd, 0);
    EXPECT_GT(PortOf(fd), 0);
    close(fd);
}

// What the settings from the options give each kind of socket.
TEST(SocketSettings, FromOptions) {
    // Rows fill these fields by position: buffer, linger time, reuse, linger, keepalive, nodelay.
    // An empty optional makes the option unknown, as opposed to 0 or off.
    struct Values {
        std::optional<double> buffer, linger_time;
        std::optional<int> reuse, linger, keepalive, nodelay;
    };
    struct Expect {
        int reuse, linger_on, linger_time, keepalive, nodelay;
    };
    struct Case {
        const char *what;
        Values v;
        // The client's reuse is 0 even where the option is on, as address reuse is set for the
        // listening side only. Linger with time 0 is expected to be off, since a socket lingering
        // for zero seconds drops its connection with a reset on close. A time of 3.9 becomes 3,
        // and 1e30, which no int can hold, becomes INT_MAX.
        Expect server, client;
    } cases[] = {
        {"all on", {65536, 7, 1, 1, 1, 1}, {1, 1, 7, 1, 1}, {0, 1, 7, 1, 1}},
        {"all off", {0, 7, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {"linger time 0 is off", {0, 0, 1, 1, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {"linger time cut to whole seconds",
         {0, 3.9, 0, 1, 0, 0},
         {0, 1, 3, 0, 0},
         {0, 1, 3, 0, 0}},
        {"huge linger time saturates",
         {0, 1e30, 0, 1, 0, 0},
         {0, 1, INT_MAX, 0, 0},
         {0, 1, INT_MAX, 0, 0}},
        // _socket_buffer_size is required by the option table, so it keeps a value here.
        {"values missing are skipped",
         {0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         {0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0}},
    };
    int default_rcvbuf;
    {
        // A socket made without the library shows the kernel's default size, the baseline for rows
        // where the buffer option is 0 and must change nothing.
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        default_rcvbuf = GetInt(probe, SOL_SOCKET, SO_RCVBUF);
        close(probe);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The options have to be in place before the sockets are made, because that is when they
        // are applied.
        SetNum("_socket_buffer_size", c.v.buffer);
        SetNum("_socket_linger_time", c.v.linger_time);
        SetBool("_socket_reuseaddr", c.v.reuse);
        SetBool("_socket_linger", c.v.linger);
        SetBool("_socket_tcp_keepalive", c.v.keepalive);
        SetBool("_socket_tcp_nodelay", c.v.nodelay);
        int server = LoopbackListener();
        SetNum("socket_connect_timeout", 5);
        int client = XutSocketCreateClientTcp("127.0.0.1", PortOf(server));
        ASSERT_GE(client, 0);
        for (auto [fd, e] : {std::pair{server, c.server}, std::pair{client, c.client}}) {
            // Flags are compared as true or false, since getsockopt may report an enabled flag as
            // any nonzero number.
            EXPECT_EQ(GetInt(fd, SOL_SOCKET, SO_REUSEADDR) != 0, e.reuse != 0);
            EXPECT_EQ(GetInt(fd, SOL_SOCKET, SO_KEEPALIVE) != 0, e.keepalive != 0);
            EXPECT_EQ(GetInt(fd, IPPROTO_TCP, TCP_NODELAY) != 0, e.nodelay != 0);
            struct linger lg {};
            socklen_t len = sizeof lg;
            ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &len), 0);
            EXPECT_EQ(lg.l_onoff != 0, e.linger_on != 0);
            // The time carries no meaning while lingering is off, so it is compared only when it
            // is on.
            if (e.linger_on) {
                EXPECT_EQ(lg.l_linger, e.linger_time);
            }
        }
        // The kernel doubles what it is given.
        int want =
            c.v.buffer && *c.v.buffer != 0 ? 2 * static_cast<int>(*c.v.buffer) : default_rcvbuf;
        // For a buffer option of 65536 this expects 131072; for 0 it expects the probe's default.
        EXPECT_EQ(GetInt(client, SOL_SOCKET, SO_RCVBUF), want);
        // Without a set size the kernel may adjust the buffers of a TCP connection itself, so the
        // other sizes are compared only when one was asked for.
        if (c.v.buffer && *c.v.buffer != 0) {
            EXPECT_EQ(GetInt(server, SOL_SOCKET, SO_RCVBUF), want);
            EXPECT_EQ(GetInt(client, SOL_SOCKET, SO_SNDBUF), want);
        }
        close(client);
        close(server);
    }
}

TEST(SocketSettings, AcceptedAndDatagramSocketsGetTheBufferSize) {
    // With size 0 the listener and the client keep the kernel's defaults, so a size seen later on
    // the accepted socket must come from the accept call.
    SetNum("_socket_buffer_size", 0);
    int listener = LoopbackListener();
    int client = XutSocketCreateClientTcp("127.0.0.1", PortOf(listener));
    ASSERT_GE(client, 0);
    // Set after the listener exists, so that the accepted socket cannot inherit it.
    SetNum("_socket_buffer_size", 40000);
    int accepted = XutSocketAccept(listener);
    ASSERT_GE(accepted, 0);
    // Twice the 40000 asked for, by the kernel's doubling.
    EXPECT_EQ(GetInt(accepted, SOL_SOCKET, SO_RCVBUF), 80000);
    EXPECT_EQ(GetInt(accepted, SOL_SOCKET, SO_SNDBUF), 80000);
    int dgram = XutSocketCreateServerBcast(0);
    ASSERT_GE(dgram, 0);
    EXPECT_EQ(GetInt(dgram, SOL_SOCKET, SO_RCVBUF), 80000);
    X_INT4 size = 0;
    EXPECT_TRUE(XutSocketGetRecvBufSize(dgram, &size));
    EXPECT_EQ(size, 80000);
    // The getter reports what the kernel holds and not what was asked: 30000 set here reads back
    // as 60000.
    EXPECT_TRUE(XutSocketSetSendBufSize(dgram, 30000));
    EXPECT_TRUE(XutSocketGetSendBufSize(dgram, &size));
    EXPECT_EQ(size, 60000);
    EXPECT_FALSE(XutSocketGetSendBufSize(dgram, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XutSocketSetRecvBufSize(-1, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    for (int fd : {listener, client, accepted, dgram})
        close(fd);
}

TEST(SocketCheck, ArgumentOrderAndReadiness) {
    Pair p;
    ASSERT_GE(p.server, 0);
    // Each row puts one more argument right, which reveals the order of the checks. With all three
    // wrong the socket is reported (4), then the mode (7), then the timeout (4). The last row is
    // valid and fails with 9 only because there is nothing to read.
    struct Case {
        X_INT4 sock, mode;
        double timeout;
        X_INT4 err;
    } errors[] = {
        {-1, 2, -2.0, 4},
        {p.client, 2, -2.0, 7},
        {p.client, 0, -2.0, 4},
        {p.client, 0, 0.0, 9},
    };
    for (const Case &c : errors) {
        EXPECT_FALSE(XutSocketCheck(c.sock, c.mode, c.timeout));
        EXPECT_EQ(XutErrNumGet(), c.err) << c.sock << " " << c.mode << " " << c.timeout;
    }
    // Mode 1 asks whether the socket can be written, which holds at once on a fresh connection.
    // Mode 0 asks whether it can be read and needs the byte sent next.
    EXPECT_TRUE(XutSocketCheck(p.client, 1, 0.0));
    ASSERT_EQ(send(p.server, "x", 1, MSG_NOSIGNAL), 1);
    EXPECT_TRUE(XutSocketCheck(p.client, 0, 5.0));
    char c;
    ASSERT_EQ(recv(p.client, &c, 1, 0), 1);
    // The only byte has been taken, so the socket is no longer readable and the short wait runs
    // out.
    EXPECT_FALSE(XutSocketCheck(p.client, 0, 0.01));
    close(p.server);
    p.server = -1;
    // A closed peer counts as readable, because a receive would return end of stream at once. That
    // is why a wait without limit, timeout -1.0, comes back here.
    EXPECT_TRUE(XutSocketCheck(p.client, 0, -1.0));
    // A descriptor that is not open.
    int gone = dup(p.client);
    close(gone);
    EXPECT_FALSE(XutSocketCheck(gone, 0, 0.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SOCKET);
    EXPECT_EQ(XutErrNumGetSocket(), X_SOCK_ERR_NOT_SOCKET);
}

// Descriptor 2000 lies beyond the 1024 entries of an fd_set, so this holds only if the wait does
// not depend on one.
TEST(SocketCheck, HighDescriptor) {
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < 2100)
        GTEST_SKIP() << "descriptor limit too low";
    // dup2 refuses a target at or above the soft limit, so the limit must exceed 2000. The hard
    // limit was checked first because the soft one cannot go past it.
    lim.rlim_cur = 2100;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    Pair p;
    ASSERT_GE(p.server, 0);
    int high = dup2(p.client, 2000);
    ASSERT_EQ(high, 2000);
    EXPECT_FALSE(XutSocketCheck(high, 0, 0.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    ASSERT_EQ(send(p.server, "x", 1, MSG_NOSIGNAL), 1);
    EXPECT_TRUE(XutSocketCheck(high, 0, 5.0));
    EXPECT_TRUE(XutSocketCheck(high, 1, 5.0));
    // Only the duplicate is closed here; the pair still owns the client descriptor and closes it
    // in its destructor.
    close(high);
}

// The handler installed here replaces any other and merely counts, so the broken wait shows up as
// a socket error. CountedInterruptGivesError16 covers the library's own handler, where the same
// signal gives 16.
TEST(SocketCheck, SigintInterruptsTheWait) {
    InstallSigint();
    Pair p;
    ASSERT_GE(p.server, 0);
    std::atomic<bool> done{false};
    // Plain variables are enough: the waiter writes them, and this thread reads them only after
    // the join.
    X_BOOL rc = TRUE;
    X_INT4 err = 0, detail = 0;
    std::thread waiter([&] {
        rc = XutSocketCheck(p.client, 0, -1.0);
        err = XutErrNumGet();
        detail = XutErrNumGetSocket();
        done = true;
    });
    pthread_t handle = waiter.native_handle();
    // Signals that land before the wait starts are lost; repeat until one ends it.
    while (!done) {
        pthread_kill(handle, SIGINT);
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_FALSE(rc);
    EXPECT_EQ(err, 29);
    EXPECT_EQ(detail, 10004);
}

// With the library's own handler, a SIGINT is counted and reaches the wait through the
// interrupt pipe, whether it lands before the wait begins or while it sleeps.
TEST(SocketCheck, CountedInterruptGivesError16) {
    ASSERT_TRUE(XutInterruptInit());
    Pair p;
    ASSERT_GE(p.server, 0);
    // Before the wait: taken in this thread, the wait then finds the pipe readable.
    std::raise(SIGINT);
    // raise returns after the handler has run, so the signal is already over when this wait
    // begins. With no time limit and no data, only the readable pipe can end it.
    EXPECT_FALSE(XutSocketCheck(p.client, 0, -1.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_INTERRUPTED);
    EXPECT_EQ(XutInterruptGet(), 1);
    // Sets the count back, so that the 1 expected at the end stands for the second signal alone.
    XutInterruptReset();
    // During the wait: sent to the waiting thread once it sleeps in the kernel.
    X_BOOL rc = TRUE;
    X_INT4 err = 0;
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
        // Publishes the kernel's thread id, which ThreadSleeping needs. The value 0 means that the
        // thread has not got this far.
        tid = gettid();
        rc = XutSocketCheck(p.client, 0, -1.0);
        err = XutErrNumGet();
    });
    while (tid == 0 || !plex::test::ThreadSleeping(tid))
        std::this_thread::yield();
    pthread_kill(waiter.native_handle(), SIGINT);
    waiter.join();
    EXPECT_FALSE(rc);
    EXPECT_EQ(err, 16);
    EXPECT_EQ(XutInterruptGet(), 1);
    // The pipe was emptied: the next wait is an ordinary one.
    EXPECT_FALSE(XutSocketCheck(p.client, 0, 0.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
}

TEST(SocketRecv, TimeoutTable) {
    // Both rows ask for 10 bytes and get 5. The count alone cannot tell why it fell short; the
    // flag does, with 0 for a peer that closed and 1 for time running out.
    struct Case {
        const char *what;
        bool close_after;
        X_INT4 total, timed_out;
    } cases[] = {
        {"peer sends part and closes", true, 5, 0},
        {"peer sends part and stays", false, 5, 1},
    };
    for (const Case &c : cases) {
        Pair p;
        ASSERT_GE(p.server, 0);
        ASSERT_EQ(send(p.server, "12345", 5, MSG_NOSIGNAL), 5);
        if (c.close_after) {
            close(p.server);
            p.server = -1;
        }
        char buf[10];
        // Starts at -1, so that a call which never wrote the flag would be noticed.
        X_INT4 flag = -1;
        EXPECT_EQ(XutSocketRecvTimeout(p.client, buf, 10, 0, 0.2, &flag), c.total) << c.what;
        EXPECT_EQ(flag, c.timed_out) << c.what;
        EXPECT_EQ(std::string(buf, 5), "12345");
    }
}

TEST(SocketRecv, FillsTheLengthAcrossSends) {
    Pair p;
    ASSERT_GE(p.server, 0);
    std::thread writer([&] {
        // Three sends of 3, 4 and 3 bytes make up the 10 asked for, so the receive has to keep
        // going after a short read.
        for (const char *part : {"abc", "defg", "hij"})
            send(p.server, part, strlen(part), MSG_NOSIGNAL);
    });
    char buf[10];
    X_INT4 flag = -1;
    EXPECT_EQ(XutSocketRecvTimeout(p.client, buf, 10, 0, 5.0, &flag), 10);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(std::string(buf, 10), "abcdefghij");
    writer.join();
    ASSERT_EQ(send(p.server, "klmno", 5, MSG_NOSIGNAL), 5);
    close(p.server);
    p.server = -1;
    char all[8];
    // Without a time limit only the full length or the end of the stream finishes the call: of the
    // 8 bytes asked for, 5 arrive before the close.
    EXPECT_EQ(XutSocketRecvAll(p.client, all, 8, 0), 5);
    EXPECT_EQ(std::string(all, 5), "klmno");
}

TEST(SocketRecv, ArgumentsAndAFailingDescriptor) {
    char buf[4];
    X_INT4 flag;
    struct Case {
        X_INT4 sock;
        X_PTR buffer;
        X_INT4 length;
        X_INT4 *flag;
        X_INT4 err;
    } cases[] = {
        {-1, nullptr, 0, nullptr, 4},
        {0, nullptr, 4, &flag, 3},
        {0, buf, 4, nullptr, 3},
        {0, buf, 0, &flag, 4},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(XutSocketRecvTimeout(c.sock, c.buffer, c.length, 0, 1.0, c.flag), -1);
        EXPECT_EQ(XutErrNumGet(), c.err);
    }
    EXPECT_EQ(XutSocketRecvAll(-1, buf, 4, 0), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_EQ(XutSocketRecvAll(0, nullptr, 4, 0), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // Every wait on a closed descriptor fails: the call gives up instead of looping.
    int gone = dup(1);
    close(gone);
    EXPECT_EQ(XutSocketRecvTimeout(gone, buf, 4, 0, -1.0, &flag), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_SOCKET);
    EXPECT_EQ(XutErrNumGetSocket(), X_SOCK_ERR_NOT_SOCKET);
    EXPECT_EQ(XutSocketRecvAll(gone, buf, 4, 0), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_SOCKET);
}

// An interrupted receive starts again by itself, unlike XutSocketCheck, which reports the
// interruption. The order proves it: the reader sleeps, the handler runs, and only then is the
// data sent.
TEST(SocketRecv, SigintDoesNotEndABlockingReceive) {
    InstallSigint();
    Pair p;
    ASSERT_GE(p.server, 0);
    std::atomic<pid_t> tid{0};
    X_INT4 got = 0;
    char buf[4];
    std::thread reader([&] {
        tid = gettid();
        got = XutSocketRecvAll(p.client, buf, 4, 0);
    });
    while (tid == 0)
        std::this_thread::yield();
    // Wait until the reader sleeps in the kernel, then interrupt it and see it noticed.
    while (!plex::test::ThreadSleeping(tid))
        std::this_thread::yield();
    // Taken before the signal goes out, so the loop below cannot miss the increase.
    int before = sigint_count;
    pthread_kill(reader.native_handle(), SIGINT);
    while (sigint_count == before)
        std::this_thread::yield();
    // Had the receive ended at the signal, the reader would have returned before these bytes
    // existed and the count would not be 4.
    ASSERT_EQ(send(p.server, "wxyz", 4, MSG_NOSIGNAL), 4);
    reader.join();
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(buf, 4), "wxyz");
}

TEST(SocketMode, BlockModeAndPort) {
    int fd = XutSocketCreateServerBcast(0);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(XutSocketSetBlockMode(fd, 0));
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_TRUE(XutSocketSetBlockMode(fd, 1));
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_FALSE(XutSocketSetBlockMode(fd, 2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(XutSocketSetBlockMode(-1, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    X_INT4 mode;
    // The mode can be set but not asked for: even on this open socket, whose mode was just set,
    // the call fails.
    EXPECT_FALSE(XutSocketGetBlockMode(fd, &mode));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    close(fd);
    int pair[2];
    // A socket of the AF_UNIX family has no port, which is reported as a mismatch of type and not
    // as a socket error.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    X_INT4 port;
    EXPECT_FALSE(XutSocketGetPort(pair[0], &port));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_MISMATCH);
    close(pair[0]);
    close(pair[1]);
    EXPECT_TRUE(XutRaiseFdLimit());
}

// The sender's node, as dotted text or as a name: "localhost" is 127.0.0.1, whose class A
// network broadcasts to 127.255.255.255.
TEST(SocketBroadcast, LoopbackSendArrives) {
    for (const char *node : {"127.255.255.255", "localhost"}) {
        SCOPED_TRACE(node);
        int receiver = XutSocketCreateServerBcast(0);
        ASSERT_GE(receiver, 0);
        char text[22];
        ASSERT_TRUE(XutSocketGetNameStr(receiver, 0, text));
        EXPECT_STREQ(text, "0.0.0.0");
        X_INT4 port = PortOf(receiver);
        sockaddr_in out;
        // Filling the structure with a nonzero pattern shows that the zeros found in sin_zero
        // below were written by the call.
        std::memset(&out, 0xab, sizeof out);
        int sender = XutSocketCreateClientBcast(node, port, &out);
        ASSERT_GE(sender, 0);
        EXPECT_EQ(out.sin_family, 2);
        EXPECT_EQ(out.sin_port, htons(static_cast<uint16_t>(port)));
        EXPECT_EQ(out.sin_addr.s_addr, inet_addr("127.255.255.255"));
        for (unsigned char z : out.sin_zero)
            EXPECT_EQ(z, 0);
        // Linux refuses this send without SO_BROADCAST.
        ASSERT_EQ(
            sendto(sender, "ping", 4, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&out), sizeof out),
            4);
        char buf[8];
        X_INT4 flag;
        // The length asked for equals the datagram, so the receive is complete after one packet
        // and does not wait out the 5 seconds.
        EXPECT_EQ(XutSocketRecvTimeout(receiver, buf, 4, 0, 5.0, &flag), 4);
        EXPECT_EQ(std::string(buf, 4), "ping");
        close(sender);
        close(receiver);
    }
}

TEST(SocketBroadcast, AllOnesAndInvalidNodes) {
    sockaddr_in out{};
    int fd = XutSocketCreateClientBcast("255.255.255.255", 4000, &out);
    ASSERT_GE(fd, 0);
    // All bits are set, so the value is the same in either byte order and needs no conversion,
    // unlike the port below.
    EXPECT_EQ(out.sin_addr.s_addr, 0xffffffffu);
    EXPECT_EQ(out.sin_port, htons(4000));
    close(fd);
    // Counted after the first socket is closed, so any difference would come from the refused
    // call.
    int before = OpenFdCount();
    EXPECT_EQ(XutSocketCreateClientBcast("300.1.1.1", 4000, &out), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_SOCKET);
    EXPECT_EQ(XutErrNumGetSocket(), X_SOCK_ERR_HOST_UNREACH);
    EXPECT_EQ(OpenFdCount(), before);
}

// Gives each test an empty temporary directory as the only candidate, and the name expected inside
// it, which ends in the effective user id. XutGetSocketDir fixes its answer at the first call, so
// each of these tests needs a process where nothing has called it before. The member tmp must stay
// declared ahead of own, whose initializer uses it.
class SocketDir : public ::testing::Test {
  protected:
    plex::test::TempDir tmp;
    plex::test::EnvOverride env;
    std::string own = tmp.path() + "/zembrin-" + std::to_string(geteuid());
    void SetUp() override {
        env.set("TMPDIR", tmp.path());
        // Unset so that a value from the surrounding environment cannot offer a further candidate.
        env.set("TMP", std::nullopt);
        env.set("TEMP", std::nullopt);
    }
    static mode_t ModeOf(const std::string &path) {
        // lstat looks at the name itself; stat would follow a link and report the directory behind
        // it.
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return st.st_mode;
    }
    // A private directory beside the refused name.
    void ExpectPrivateFallback(const char *dir) {
        std::string got = dir;
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix. The rest of the name is left open.
        EXPECT_EQ(got.rfind(own + "-", 0), 0u) << got;
        EXPECT_TRUE(S_ISDIR(ModeOf(got)));
        EXPECT_EQ(ModeOf(got) & 0777, 0700u);
    }
};

TEST_F(SocketDir, MadePrivateAndFixedAtFirstCall) {
    const char *dir = XutGetSocketDir();
    EXPECT_EQ(std::string(dir), own);
    EXPECT_TRUE(S_ISDIR(ModeOf(own)));
    EXPECT_EQ(ModeOf(own) & 0777, 0700u);
    plex::test::TempDir other;
    env.set("TMPDIR", other.path());
    // TMPDIR now names another directory, yet the first answer stands.
    EXPECT_EQ(std::string(XutGetSocketDir()), own);
}

TEST_F(SocketDir, ReusesTheUsersOwnDirectory) {
    // The directory starts out open to others with 0755; it is kept, but its mode must come back
    // as 0700.
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    EXPECT_EQ(std::string(XutGetSocketDir()), own);
    EXPECT_EQ(ModeOf(own) & 0777, 0700u);
}

TEST_F(SocketDir, RefusesALink) {
    plex::test::TempDir target;
    // The target is a real directory made by the same user, so the link itself is the only ground
    // for refusing the name.
    ASSERT_EQ(symlink(target.path().c_str(), own.c_str()), 0);
    ExpectPrivateFallback(XutGetSocketDir());
}

TEST_F(SocketDir, RefusesAFile) {
    plex::test::WriteFile(own, "x");
    ExpectPrivateFallback(XutGetSocketDir());
}

TEST_F(SocketDir, RefusesADirectoryOfAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a directory away";
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    // Only root may change an owner like this. The mode is already 0700, which leaves the foreign
    // owner as the reason for the refusal.
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    ExpectPrivateFallback(XutGetSocketDir());
}

TEST_F(SocketDir, UnwritableCandidateFallsThrough) {
    plex::test::TempDir next;
    // TMPDIR names a directory that does not exist, so nothing can be made in it and the next
    // variable, TMP, has to supply the place.
    env.set("TMPDIR", tmp.path() + "/missing");
    env.set("TMP", next.path());
    EXPECT_EQ(std::string(XutGetSocketDir()),
              next.path() + "/zembrin-" + std::to_string(geteuid()));
}
