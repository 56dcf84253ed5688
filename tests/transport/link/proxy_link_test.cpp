// Proxy links on loopback: the inner link and device a connect begin makes, the refusals,
// block modes, and a whole stream through a small HTTP CONNECT proxy by a driver built
// from the proxy operations, as a loadable proxy driver builds its own.
#include <gtest/gtest.h>

#include <plexcore/conn/link.h>
#include <plexcore/conn/linkproxy.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/fds.h"
#include "tests/support/http_proxy.h"
#include "tests/support/ports.h"
#include "transport/link/link.h"

namespace {

// The negotiation of the test's "http_connect" driver, run when the connect to the proxy
// has completed: the CONNECT request for the destination the device carries, and the
// proxy's answer read up to its empty line.
X_BOOL NegotiatingComplete(XipcLink link, X_REAL8 timeout) {
    // The connection to the proxy must be complete before anything is sent on it. A failure there
    // is returned at once, with the error number that call left.
    if (!XipcLinkProxyConnectComplete(link, timeout))
        return FALSE;
    X_PTR device = nullptr;
    XipcLinkGetDevice(link, &device);
    auto *proxy = static_cast<XipcLinkProxyDevice>(device);
    std::string request =
        std::string("CONNECT ") + proxy->dest_node + ":" + proxy->dest_addr + " HTTP/1.1\r\n\r\n";
    // A short send counts as failure; the rest of the request is not retried.
    if (XipcLinkProxySend(link, request.data(), static_cast<X_INT4>(request.size())) !=
        static_cast<X_INT4>(request.size()))
        return FALSE;
    std::string answer;
    char c = 0;
    // The answer is read one byte at a time, so that nothing after the empty line is taken. Bytes
    // that follow it already belong to the tunnelled stream and must be left for the link's later
    // receives. The loop also ends when a receive brings no byte.
    while (answer.find("\r\n\r\n") == std::string::npos && XipcLinkProxyRecv(link, &c, 1) == 1)
        answer += c;
    // rfind with position 0 tests the start of the text and nothing further. "HTTP/1.1 200 OK"
    // passes, while an answer with status 407 ends in X_ERR_PROXY_INVALID_RESPONSE.
    if (answer.rfind("HTTP/1.1 200", 0) != 0) {
        XutErrNumSet(X_ERR_PROXY_INVALID_RESPONSE);
        return FALSE;
    }
    return TRUE;
}

// The lookup comes first because a name can be registered once and this runs in every SetUp. The
// driver is not destroyed, so later tests in the same process find it again.
XipcLinkDriver ProxyDriver() {
    if (XipcLinkDriver found = XipcLinkDriverLookup("http_connect"))
        return found;
    XipcLinkDriver driver = XipcLinkDriverCreate(
        "http_connect", 0, 1, XipcLinkProxyCreateServer, XipcLinkProxyCreateClient,
        XipcLinkProxyAcceptClient, XipcLinkProxyDestroy, XipcLinkProxyCheck, XipcLinkProxySend,
        XipcLinkProxyRecv, XipcLinkProxySetBlockMode, XipcLinkProxyGetMultiplexSource,
        XipcLinkProxySetMultiplex, 0x7000);
    XipcLinkDriverSetConnectBeginFunc(driver, XipcLinkProxyConnectBegin);
    // This is the one operation the test supplies itself; the rest are the library's proxy
    // operations. The negotiation hooks in here because completion is the first point at which the
    // proxy can be spoken to.
    XipcLinkDriverSetConnectCompleteFunc(driver, NegotiatingComplete);
    XipcLinkDriverSetSendQueuedFunc(driver, XipcLinkProxySendQueued);
    XipcLinkDriverSetIoctlFunc(driver, XipcLinkProxyIoctl);
    return driver;
}

// A null value makes the option unknown, which is how the refusal tests take a setting away. The
// ASSERT macros need a void function, and a failure leaves this helper but not the test that
// called it.
void SetOption(const char *name, const char *value) {
    XutOption option = XutOptionLookup(name);
    ASSERT_NE(option, nullptr) << name;
    if (value != nullptr)
        ASSERT_TRUE(XutOptionSetStr(option, value));
    else
        ASSERT_TRUE(XutOptionSetUnknown(option));
}

// A loopback listener standing in for the proxy where only the connect matters.
struct Listener {
    // The address is zeroed, so bind asks for port 0 and the kernel picks a free one. getsockname
    // then reads that port back, which is why it must come after bind. The port is kept as text
    // because options and link names take text.
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        // With a backlog the kernel finishes a connect by itself, so a client on the same thread
        // can connect first and the test can accept afterwards.
        listen(fd, 4);
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
        port = std::to_string(ntohs(addr.sin_port));
    }
    ~Listener() { close(fd); }
    // The peer port of the next connection, accepted within a blocking accept.
    int Accept() {
        // The connection is closed right away, so the number returned is no longer an open
        // descriptor. Callers may use its sign and nothing else.
        int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0)
            close(peer);
        return peer;
    }
    int fd = -1;
    std::string port;
};

// The tests change the proxy options, so SetUp puts both back to this fixture's own listener
// before each test.
class ProxyLinkTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(ProxyDriver(), nullptr);
        SetOption("proxy_host", "127.0.0.1");
        SetOption("proxy_port", proxy.port.c_str());
    }
    // EXPECT is used because a function that returns a value cannot use ASSERT. If the getter
    // fails the result may be null, so a caller checks it before reading fields.
    XipcLinkProxyDevice DeviceOf(XipcLink link) {
        X_PTR device = nullptr;
        EXPECT_TRUE(XipcLinkGetDevice(link, &device));
        return static_cast<XipcLinkProxyDevice>(device);
    }
    Listener proxy;
};

// The inner protocol comes from the address part: "5101" alone gives tcp, and "tcp.5101" names it.
// Both rows therefore end with the inner link "tcp:hosta:5101" and the bare address "5101" in the
// device. The inner link keeps the destination's name although its socket goes to the proxy.
TEST_F(ProxyLinkTest, BeginMakesTheInnerLinkToTheProxy) {
    struct Row {
        const char *name, *inner, *dest_addr;
    };
    const Row rows[] = {
        {"http_connect:hosta:5101", "tcp:hosta:5101", "5101"},
        {"http_connect:hosta:tcp.5101", "tcp:hosta:5101", "5101"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Begin runs without the completion step, so no CONNECT request is sent and a plain
        // listener is enough as the proxy.
        XipcLink link = XipcLinkConnectBegin(row.name);
        ASSERT_NE(link, nullptr) << XutErrNumGet();
        XipcLinkProxyDevice device = DeviceOf(link);
        ASSERT_NE(device, nullptr);
        ASSERT_NE(device->inner, nullptr);
        EXPECT_STREQ(device->inner->name, row.inner);
        EXPECT_STREQ(device->dest_node, "hosta");
        EXPECT_STREQ(device->dest_addr, row.dest_addr);
        EXPECT_STREQ(device->proxy_host, "127.0.0.1");
        EXPECT_EQ(device->proxy_port, proxy.port);
        EXPECT_EQ(device->async_select_mask, 0u);
        EXPECT_EQ(device->reserved, nullptr);
        EXPECT_EQ(device->inner->block_mode, 1);
        // The socket connects to the proxy, and the device carries the inner source.
        uintptr_t source = 0;
        EXPECT_TRUE(XipcLinkGetMultiplexSource(link, &source));
        EXPECT_EQ(device->socket, static_cast<int>(source));
        // Blocks until the connection arrives, which shows that the socket was aimed at the
        // proxy's port and not at hosta.
        EXPECT_GE(proxy.Accept(), 0);
        EXPECT_TRUE(XipcLinkDestroy(link));
    }
}

// Each row breaks one thing: a proxy option that is unknown, an inner driver without a connect
// begin, or an inner protocol that no lookup finds. The error numbers differ, so a caller can tell
// a missing setting from a bad address.
TEST_F(ProxyLinkTest, RefusalsMakeNothing) {
    struct Row {
        const char *what, *name, *host, *port;
        X_INT4 error;
    };
    const Row rows[] = {
        {"no proxy_host", "http_connect:hosta:5101", nullptr, "8080", X_ERR_VALUE_UNKNOWN},
        {"no proxy_port", "http_connect:hosta:5101", "127.0.0.1", nullptr, X_ERR_VALUE_UNKNOWN},
        {"an inner driver that cannot begin", "http_connect:hosta:sna.lu1", "127.0.0.1", "8080",
         X_ERR_UNSUPPORTED},
        {"an inner protocol nobody knows", "http_connect:hosta:nosuch.1", "127.0.0.1", "8080",
         X_ERR_NOT_FOUND},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SetOption("proxy_host", row.host);
        SetOption("proxy_port", row.port);
        // Counted just before the call, so a socket left behind by the refused begin shows as a
        // difference.
        int sockets = plex::test::OpenSocketCount();
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XipcLinkConnectBegin(row.name), nullptr);
        EXPECT_EQ(XutErrNumGet(), row.error);
        EXPECT_EQ(plex::test::OpenSocketCount(), sockets);
    }
    // Both options are valid again, so the server refusal below cannot come from a missing proxy
    // setting.
    SetOption("proxy_host", "127.0.0.1");
    SetOption("proxy_port", proxy.port.c_str());
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XipcLinkCreateServer("http_connect:_any:5101"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_UNSUPPORTED);
    // Even with null links the answer is X_ERR_UNSUPPORTED and not X_ERR_NULL_POINTER, so the
    // refusal does not depend on the arguments.
    EXPECT_FALSE(XipcLinkProxyAcceptClient(nullptr, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_UNSUPPORTED);
}

TEST_F(ProxyLinkTest, NonBlockingReachesTheInnerSocket) {
    XipcLink link = XipcLinkConnectBegin("http_connect:hosta:5101");
    ASSERT_NE(link, nullptr);
    XipcLinkProxyDevice device = DeviceOf(link);
    // The socket is taken from the device so that fcntl can ask the kernel directly, apart from
    // the mode the link records.
    int fd = device->socket;
    // Block mode runs opposite to O_NONBLOCK: 1 leaves the flag clear and 0 sets it. The outer
    // link, the inner link and the socket must agree afterwards, because the inner link does the
    // real I/O.
    ASSERT_TRUE(XipcLinkSetBlockMode(link, 1));
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ASSERT_TRUE(XipcLinkSetBlockMode(link, 0));
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    X_INT4 mode = -1;
    EXPECT_TRUE(XipcLinkGetBlockMode(link, &mode));
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(device->inner->block_mode, 0);
    EXPECT_TRUE(XipcLinkDestroy(link));
}

// A stream through the proxy to a destination both ways, then a proxy that is not there.
TEST_F(ProxyLinkTest, CarriesAStreamThroughAnHttpConnectProxy) {
    Listener destination;
    plex::test::HttpConnectProxy http;
    ASSERT_GT(http.port(), 0);
    // Replaces the listener's port from SetUp, since that listener would accept the connection but
    // never answer a CONNECT.
    SetOption("proxy_port", std::to_string(http.port()).c_str());
    std::string name = "http_connect:127.0.0.1:" + destination.port;
    // CreateClient returns after the negotiation, so the link already carries the destination's
    // stream and the first send below goes to the peer.
    XipcLink link = XipcLinkCreateClient(name.c_str());
    ASSERT_NE(link, nullptr) << XutErrNumGet();
    int peer = accept4(destination.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(XipcLinkSend(link, "ping", 4), 4);
    char got[8] = {};
    // MSG_WAITALL waits for the four bytes, which a stream may deliver in pieces.
    ASSERT_EQ(recv(peer, got, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(got, 4), "ping");
    // MSG_NOSIGNAL turns a broken connection into a failed send instead of a SIGPIPE that would
    // end the test program.
    ASSERT_EQ(send(peer, "pong!", 5, MSG_NOSIGNAL), 5);
    char back[8] = {};
    X_INT4 total = 0;
    // A receive may return fewer bytes than asked. Asking for 5 - total keeps the writes inside
    // the buffer and takes no more than the message.
    while (total < 5) {
        X_INT4 n = XipcLinkRecv(link, back + total, 5 - total);
        ASSERT_GT(n, 0);
        total += n;
    }
    EXPECT_EQ(std::string(back, 5), "pong!");
    // Both ends of the tunnel are closed before Join, and the request line is read after it, when
    // the proxy has finished.
    EXPECT_TRUE(XipcLinkDestroy(link));
    close(peer);
    http.Join();
    EXPECT_EQ(http.request(), "CONNECT 127.0.0.1:" + destination.port + " HTTP/1.1");

    // Nobody at the proxy's port: the failed completion leaves no socket behind.
    SetOption("proxy_port", std::to_string(plex::test::UnusedLoopbackPort()).c_str());
    int sockets = plex::test::OpenSocketCount();
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XipcLinkCreateClient(name.c_str()), nullptr);
    // The exact error is left open; the test asks that a failure sets one and that the socket
    // count returns to its start.
    EXPECT_NE(XutErrNumGet(), X_ERR_NONE);
    EXPECT_EQ(plex::test::OpenSocketCount(), sockets);
}

} // namespace
