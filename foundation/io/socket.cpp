// Sockets: TCP servers, split TCP connects, accept, UDP broadcast, and the settings every
// new socket takes from the options.
#include "foundation/io/socket.h"
#include "foundation/core/upcalls.h"

#include <plexcore/ut/socket.h>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/core/catalog_msgs.h"
#include "platform/lasterror.h"

namespace msg = plex::ut::msg;
using plex::ut::SaturateInt;
using plex::ut::SetSocketErrorFromErrno;
using plex::ut::SocketSay;

namespace plex::ut {

void SetSocketErrorFromErrno(int err) noexcept {
    // A non-blocking connect still under way is "would block" to callers.
    if (err == EINPROGRESS)
        XutErrNumSetSocket(plex::platform::kSockWouldBlock);
    else
        XutErrNumSetSocket(plex::platform::SocketErrorFromErrno(err));
}

// Converting a double outside int's range is undefined in C++, so both ends are clamped before the
// cast. Values in range lose their fraction toward zero: 2.9 gives 2, -0.5 gives 0, and 1e12 gives
// INT_MAX.
int SaturateInt(double value) noexcept {
    // NaN compares false with both limits, so without this test it would reach the cast.
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace plex::ut

namespace {

// Option values as the sockets read them: a missing option or value is "not set". The
// caller's error number is kept, since a lookup of an unknown value sets one.
bool OptionNum(const char *name, double *value) {
    X_INT4 saved = XutErrNumGet();
    XutOption opt = XutOptionLookup(name);
    // When the lookup finds no option, *value is not written, so a caller that needs a default
    // sets it beforehand, as the listen backlog does with 100.
    bool ok = opt != nullptr && XutOptionGetNum(opt, value);
    XutErrNumSet(saved);
    return ok;
}

bool OptionBool(const char *name, X_INT4 *value) {
    X_INT4 saved = XutErrNumGet();
    XutOption opt = XutOptionLookup(name);
    bool ok = opt != nullptr && XutOptionGetBool(opt, value);
    XutErrNumSet(saved);
    return ok;
}

// Retries while a signal interrupts the call. On failure errno still holds the reason, which
// SettingFailed reads.
int SetOpt(int fd, int level, int name, const void *value, socklen_t size) {
    int rc;
    do {
        rc = setsockopt(fd, level, name, value, size);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

bool SetIntOpt(int fd, int level, int name, int value) {
    return SetOpt(fd, level, name, &value, sizeof value) == 0;
}

// A failing setting is reported and creation goes on.
void SettingFailed(X_INT4 number) {
    // errno is read before anything else here, since printing may change it. Call this directly
    // after the setsockopt that failed.
    SetSocketErrorFromErrno(errno);
    if (number != 0)
        SocketSay(2, number);
    XutPerror("setsockopt");
}

// Selects how much ApplySettings does: kPlain, used for accepted and UDP sockets, takes the buffer
// size alone.
enum class Kind { kServer, kClient, kPlain };

void ApplyBufferSize(int fd) {
    double size;
    // An explicit 0 counts as not set and leaves the system's own buffer sizes in place.
    if (!OptionNum("_socket_buffer_size", &size) || size == 0)
        return;
    int n = SaturateInt(size);
    // A refused send size skips the receive size, so there is one report at most.
    if (!SetIntOpt(fd, SOL_SOCKET, SO_SNDBUF, n) || !SetIntOpt(fd, SOL_SOCKET, SO_RCVBUF, n))
        SettingFailed(0);
}

// Servers and clients run this before bind or connect: address reuse affects only a later bind,
// and TCP agrees on window scaling during the handshake. Each option is applied on its own, so one
// that fails does not stop the next.
void ApplySettings(int fd, Kind kind) {
    ApplyBufferSize(fd);
    if (kind == Kind::kPlain)
        return;
    bool server = kind == Kind::kServer;
    X_INT4 flag;
    if (server && OptionBool("_socket_reuseaddr", &flag) &&
        !SetIntOpt(fd, SOL_SOCKET, SO_REUSEADDR, flag != 0))
        SettingFailed(msg::kSocketServerReuse);
    if (OptionBool("_socket_linger", &flag)) {
        double time = 0;
        OptionNum("_socket_linger_time", &time);
        struct linger lg {};
        // Lingering needs both the flag and a positive time. Flag 1 with time 5 gives onoff 1 and
        // linger 5; flag 1 with no time set gives 0 and 0, because time was preset to 0.
        lg.l_onoff = flag != 0 && time > 0 ? 1 : 0;
        lg.l_linger = lg.l_onoff != 0 ? SaturateInt(time) : 0;
        plex::ut::SocketTrace(
            server ? "<XutSocketCreateServerTcpEx> Setting SO_LINGER onoff: %d, linger: %d.\n"
                   : "<XutSocketConnectBeginTcp> Setting SO_LINGER onoff: %d, linger: %d.\n",
            lg.l_onoff, lg.l_linger);
        if (SetOpt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0)
            SettingFailed(server ? msg::kSocketServerLinger : msg::kSocketClientLinger);
    }
    if (OptionBool("_socket_tcp_keepalive", &flag)) {
        SocketSay(3, msg::kSocketKeepAlive, static_cast<long>(flag));
        if (!SetIntOpt(fd, SOL_SOCKET, SO_KEEPALIVE, flag != 0))
            SettingFailed(server ? msg::kSocketServerKeepAlive : msg::kSocketClientKeepAlive);
    }
    if (OptionBool("_socket_tcp_nodelay", &flag) &&
        !SetIntOpt(fd, IPPROTO_TCP, TCP_NODELAY, flag != 0))
        SettingFailed(server ? msg::kSocketServerNoDelay : msg::kSocketClientNoDelay);
}

// Closes a socket on a failure path, keeping the caller's view of the first failure; a
// close that fails is traced under the name of the calling function.
void CloseKeepingError(int fd, const char *caller) {
    X_INT4 state[X_ERR_STATE_WORDS];
    // The whole error state is saved, not just the number, because the C, OS and socket errors are
    // kept beside it and a close may change them.
    XutErrNumSave(state);
    // Through the socket close, so that a readiness registration goes with the descriptor.
    int rc = XutWinCloseSocket(fd);
    // Traced before the state is restored, so the numbers shown are those present after the failed
    // close and not the caller's.
    if (rc != 0) {
        plex::ut::SocketTrace(
            "<%s> X_C_CLOSESOCKET returned %d. Error = %d, C Error = %d, OS Error = %d, "
            "Socket Error = %d\n",
            caller, rc, XutErrNumGet(), XutErrNumGetC(), XutErrNumGetOs(), XutErrNumGetSocket());
    }
    XutErrNumRestore(state);
}

// Fails a socket call: the error, the printed prefix, the socket closed.
X_INT4 FailAndClose(int fd, int err, const char *what, const char *caller) {
    // The error is set first because XutPerror reports it, and the close comes last. The constant
    // -1 lets callers return this call's result directly.
    SetSocketErrorFromErrno(err);
    XutPerror(what);
    CloseKeepingError(fd, caller);
    return -1;
}

int NewSocket(int type) {
    // Close-on-exec is set in the same call that makes the socket, leaving no gap in which another
    // thread's fork and exec could inherit it. A failure is already recorded and printed here, so
    // callers just return -1.
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetSocketErrorFromErrno(errno);
        XutPerror("socket");
    }
    return fd;
}

// low is the smallest port the caller accepts: -1 for a TCP server, 0 for a broadcast server, 1
// where a peer's port is named. The upper limit keeps the 16-bit cast in InetAddress from losing
// bits.
bool ValidPort(X_INT4 port, X_INT4 low) {
    if (port < low || port > 65535) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return false;
    }
    return true;
}

// The address is expected in network byte order already, while the port comes in host order and is
// swapped here.
sockaddr_in InetAddress(X_UINT4 address, X_INT4 port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = address;
    return sa;
}

// Waits for a blocking connect that a signal interrupted and reads its outcome.
int FinishInterruptedConnect(int fd) {
    // The socket turns writable once the connect has ended, whether it succeeded or not, so the
    // poll alone does not tell the outcome.
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return errno;
    // SO_ERROR yields the connect's pending error and clears it; 0 means connected.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return errno;
    return err;
}

} // namespace

X_INT4 XutSocketCreateServerTcpEx(X_CONST_STR address, X_INT4 port) {
    if (address == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    if (!ValidPort(port, -1))
        return -1;
    XutWinStartWinsock();
    int fd = NewSocket(SOCK_STREAM);
    if (fd < 0)
        return -1;
    ApplySettings(fd, Kind::kServer);
    X_UINT4 bind_addr = htonl(INADDR_ANY);
    // For "_any" the parse is skipped and the wildcard address stays. The socket already exists at
    // this point, so a bad address has to close it.
    if (strcasecmp(address, "_any") != 0 && !XutSocketParseIpAddr(address, &bind_addr)) {
        CloseKeepingError(fd, "XutSocketCreateServerTcpEx");
        return -1;
    }
    // Ports -1 and 0 both bind to port 0, which lets the kernel pick a free one.
    sockaddr_in sa = InetAddress(bind_addr, port < 0 ? 0 : port);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        return FailAndClose(fd, errno, "bind", "XutSocketCreateServerTcpEx");
    double backlog = 100;
    OptionNum("_socket_listen_backlog", &backlog);
    if (::listen(fd, SaturateInt(backlog)) != 0)
        return FailAndClose(fd, errno, "listen", "XutSocketCreateServerTcpEx");
    return fd;
}

X_INT4 XutSocketCreateServerTcp(X_INT4 port) {
    return XutSocketCreateServerTcpEx("_any", port);
}

// Returns a socket that is connected or, when blocking is 0, possibly still connecting.
// XutSocketConnectCompleteTcp then learns the outcome and puts the socket back into blocking mode.
X_INT4 XutSocketConnectBeginTcp(X_CONST_STR node, X_INT4 port, X_INT4 blocking) {
    if (node == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    if (!ValidPort(port, 1))
        return -1;
    XutWinStartWinsock();
    // The variable's presence is enough, even when empty. The node name is then itself looked up
    // as an environment variable, once, and its value replaces the name.
    if (std::getenv("TRANSLATE_NODE_NAME") != nullptr) {
        const char *alias = std::getenv(node);
        if (alias != nullptr)
            node = alias;
    }
    X_UINT4 address;
    // Resolved before the socket is made, so a bad name leaves nothing to close.
    if (!XutSocketParseIpAddr(node, &address))
        return -1;
    int fd = NewSocket(SOCK_STREAM);
    if (fd < 0)
        return -1;
    ApplySettings(fd, Kind::kClient);
    // The mode has to change before connect, which would otherwise wait for the peer.
    if (blocking == 0 && !XutSocketSetBlockMode(fd, 0)) {
        CloseKeepingError(fd, "XutSocketConnectBeginTcp");
        return -1;
    }
    sockaddr_in sa = InetAddress(address, port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
        return fd;
    int err = errno;
    if (blocking == 0 && err == EINPROGRESS)
        return fd;
    // A second connect after a signal would fail; the first one goes on in the kernel.
    if (err == EINTR) {
        err = FinishInterruptedConnect(fd);
        if (err == 0)
            return fd;
    }
    return FailAndClose(fd, err, "connect", "XutSocketConnectBeginTcp");
}

// Every failure except the -1 check closes the socket, so the caller must not use or close it
// afterwards.
X_BOOL XutSocketConnectCompleteTcp(X_INT4 sock, X_REAL8 timeout) {
    if (sock == -1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    if (!XutSocketCheck(sock, 1, timeout)) {
        // Gives a timeout its own socket error before XutPerror reports it.
        if (XutErrNumGet() == X_ERR_TIMEOUT)
            XutErrNumSetSocket(plex::platform::kSockTimedOut);
        XutPerror("connect");
        CloseKeepingError(sock, "XutSocketConnectCompleteTcp");
        return FALSE;
    }
    // A socket that passed the check may still have failed to connect; the pending error decides.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        FailAndClose(sock, errno, "connect", "XutSocketConnectCompleteTcp");
        return FALSE;
    }
    if (err != 0) {
        FailAndClose(sock, err, "connect", "XutSocketConnectCompleteTcp");
        return FALSE;
    }
    if (!XutSocketSetBlockMode(sock, 1)) {
        CloseKeepingError(sock, "XutSocketConnectCompleteTcp");
        return FALSE;
    }
    return TRUE;
}

X_INT4 XutSocketCreateClientTcp(X_CONST_STR node, X_INT4 port) {
    double timeout = 0;
    OptionNum("socket_connect_timeout", &timeout);
    // A positive timeout starts a non-blocking connect and bounds its completion. Otherwise the
    // connect itself blocks, and the completion only checks a finished socket with timeout 0.
    bool timed = timeout > 0;
    X_INT4 fd = XutSocketConnectBeginTcp(node, port, timed ? 0 : 1);
    if (fd < 0)
        return -1;
    return XutSocketConnectCompleteTcp(fd, timed ? timeout : 0.0) ? fd : -1;
}

X_INT4 XutSocketAccept(X_INT4 sock) {
    if (sock < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return -1;
    }
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd;
    do {
        // accept4 overwrites the length, so each retry sets it again.
        len = sizeof peer;
        fd = ::accept4(sock, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int err = errno;
        // An empty queue on a non-blocking listener is an ordinary result: it gets its own error
        // number and no printed error.
        if (err == EAGAIN || err == EWOULDBLOCK) {
            XutErrNumSet(X_ERR_WOULD_BLOCK);
        } else {
            SetSocketErrorFromErrno(err);
            XutPerror("accept");
        }
        // No peer is known when accept fails.
        SocketSay(6, msg::kSocketAccept, "0.0.0.0", 0L, "denied");
        return -1;
    }
    ApplySettings(fd, Kind::kPlain);
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    if (peer.sin_family == AF_INET)
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    SocketSay(6, msg::kSocketAccept, text, static_cast<long>(ntohs(peer.sin_port)), "allowed");
    return fd;
}

X_INT4 XutSocketCreateServerBcast(X_INT4 port) {
    if (!ValidPort(port, 0))
        return -1;
    XutWinStartWinsock();
    int fd = NewSocket(SOCK_DGRAM);
    if (fd < 0)
        return -1;
    ApplySettings(fd, Kind::kPlain);
    sockaddr_in sa = InetAddress(htonl(INADDR_ANY), port);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        return FailAndClose(fd, errno, "bind", "XutSocketCreateServerBcast");
    return fd;
}

// Neither binds nor connects: the caller sends to the address stored in out_addr, which needs room
// for a sockaddr_in and is written only on success.
X_INT4 XutSocketCreateClientBcast(X_CONST_STR node, X_INT4 port, X_PTR out_addr) {
    if (node == nullptr || out_addr == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    if (!ValidPort(port, 1))
        return -1;
    XutWinStartWinsock();
    int fd = NewSocket(SOCK_DGRAM);
    if (fd < 0)
        return -1;
    ApplySettings(fd, Kind::kPlain);
    // A host name broadcasts to its classful network; dotted text is taken as given.
    X_UINT4 address = 0;
    if (plex::ut::HasLetter(node) && plex::ut::ResolveName(node, &address)) {
        address = XutWinMakeaddr(XutWinNetof(address), static_cast<X_UINT4>(-1));
    } else if (!plex::ut::ParseDotted(node, &address)) {
        SocketSay(2, msg::kSocketBcastNode, node);
        CloseKeepingError(fd, "XutSocketCreateClientBcast");
        XutErrNumSetSocket(plex::platform::kSockHostUnreach);
        return -1;
    }
    // Without this option the kernel refuses to send to a broadcast address.
    if (!SetIntOpt(fd, SOL_SOCKET, SO_BROADCAST, 1)) {
        SetSocketErrorFromErrno(errno);
        SocketSay(2, msg::kSocketBcastRefused);
        XutPerror("setsockopt");
        CloseKeepingError(fd, "XutSocketCreateClientBcast");
        return -1;
    }
    sockaddr_in sa = InetAddress(address, port);
    std::memcpy(out_addr, &sa, sizeof sa);
    return fd;
}

X_INT4 XutSocketCreateServerLocal(X_CONST_STR /*name*/) {
    XutWinStartWinsock();
    return -1;
}

X_INT4 XutSocketConnectBeginLocal(X_CONST_STR /*name*/) {
    XutWinStartWinsock();
    return -1;
}

X_INT4 XutSocketCreateClientLocal(X_CONST_STR name) {
    if (name == nullptr)
        XutErrNumSet(X_ERR_NULL_POINTER);
    return -1;
}

X_BOOL XutSocketConnectCompleteLocal(X_INT4 /*sock*/) {
    return 1;
}

namespace {
// Common end of both DECnet calls, reached after their null checks, so a null argument reports the
// null pointer error instead and prints nothing.
X_INT4 NoDecnet() {
    XutErrNumSetSocket(plex::platform::kSockProtoNoSupport);
    XutPerror("decnet");
    return -1;
}
} // namespace

X_INT4 XutSocketCreateServerDecnet(X_CONST_STR object) {
    if (object == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    return NoDecnet();
}

X_INT4 XutSocketCreateClientDecnet(X_CONST_STR node, X_CONST_STR object) {
    if (node == nullptr || object == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    return NoDecnet();
}

X_BOOL XutSleep(X_REAL8 seconds) {
    XutWinSleep(seconds);
    return TRUE;
}

X_BOOL XutRaiseFdLimit(void) {
    return TRUE;
}
