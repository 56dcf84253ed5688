// Socket readiness, receiving with a time-out, block mode, buffer sizes and addresses.
#include "foundation/core/upcalls.h"
#include "foundation/io/socket.h"

#include <plexcore/ut/socket.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "foundation/core/catalog_msgs.h"
#include "platform/lasterror.h"

namespace msg = plex::ut::msg;
using plex::ut::SetSocketErrorFromErrno;

namespace {

// Whole seconds and truncated microseconds; beyond the range, as long as it allows.
timespec WaitTime(double t) {
    timespec ts{};
    constexpr double kMax = static_cast<double>(std::numeric_limits<time_t>::max());
    // Written as a negated comparison so that NaN saturates along with the huge values; casting
    // either to time_t would be undefined.
    if (!(t < kMax)) {
        ts.tv_sec = std::numeric_limits<time_t>::max();
        ts.tv_nsec = 999999999;
        return ts;
    }
    ts.tv_sec = static_cast<time_t>(t);
    // 1.25 gives 1 second and 250000 microseconds, so tv_nsec is 250000000. A positive time below
    // one microsecond truncates to zero and polls without waiting. The cap keeps tv_nsec under the
    // 1000000000 at which ppoll refuses the timespec.
    long usec = static_cast<long>((t - static_cast<double>(ts.tv_sec)) * 1000000.0);
    ts.tv_nsec = std::min(usec, 999999L) * 1000;
    return ts;
}

// An interrupted wait: socket error 10004, or 16 once a SIGINT has been counted.
X_BOOL ReportInterrupt() {
    // The interrupt is taken: its byte in the pipe must not end the next wait too.
    plex::ut::InterruptDrain();
    // Set first, so that the interrupt error can take its place when a SIGINT has been counted.
    XutErrNumSetSocket(plex::platform::kSockInterrupted);
    if (XutInterruptGet() != 0)
        XutErrNumSet(X_ERR_INTERRUPTED);
    return FALSE;
}

// Recognises both errors that ReportInterrupt can leave. The socket number counts only while the
// current error is a socket error, since it may otherwise belong to an older failure.
bool Interrupted() {
    return XutErrNumGet() == X_ERR_INTERRUPTED ||
           (XutErrNumGet() == X_ERR_SOCKET &&
            XutErrNumGetSocket() == plex::platform::kSockInterrupted);
}

// One receive, repeated when a signal breaks it off. Returns the byte count, 0 when the peer has
// closed, or -1 with the socket error set. The count never exceeds length, so the narrowing cast
// keeps its value.
X_INT4 Recv(int sock, char *buffer, X_INT4 length, X_INT4 flags) {
    ssize_t n;
    do {
        n = ::recv(sock, buffer, static_cast<size_t>(length), flags);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        SetSocketErrorFromErrno(errno);
    return static_cast<X_INT4>(n);
}

} // namespace

// Waits until the socket can be read (mode 0) or written (mode 1). FALSE covers time-out,
// interrupt and failure alike, so callers tell them apart by the error number, as
// XutSocketRecvTimeout does.
X_BOOL XutSocketCheck(X_INT4 sock, X_INT4 mode, X_REAL8 timeout) {
    if (sock < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    if (mode != 0 && mode != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    timespec ts{};
    const timespec *wait = nullptr;
    // Exactly -1.0 leaves wait null, which ppoll takes as no limit, and 0 polls once. Other
    // negative values are refused; NaN needs its own test because it is not less than zero.
    if (timeout != -1.0) {
        if (timeout < 0 || std::isnan(timeout)) {
            XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
            return FALSE;
        }
        ts = WaitTime(timeout);
        wait = &ts;
    }
    // poll, not select: an fd_set cannot hold descriptors from 1024 up. A SIGINT counted
    // in another thread reaches this one through the interrupt pipe.
    short wanted = mode == 0 ? POLLIN : POLLOUT;
    pollfd fds[2] = {{sock, wanted, 0}, {plex::ut::InterruptFd(), POLLIN, 0}};
    // Without an interrupt descriptor only the socket is polled, and the count of 1 also switches
    // off the interrupt test below.
    nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    int rc = ::ppoll(fds, count, wait, nullptr);
    if (rc < 0) {
        // Copied at once, because later calls may overwrite errno.
        int err = errno;
        if (err == EINTR)
            return ReportInterrupt();
        SetSocketErrorFromErrno(err);
        XutPerror("select");
        return FALSE;
    }
    pollfd &p = fds[0];
    // Readiness of the socket wins over an interrupt. When both arrive together the pipe is not
    // drained, so the interrupt is still there for the next wait.
    if ((p.revents & wanted) == 0 && count == 2 && (fds[1].revents & POLLIN) != 0) {
        return ReportInterrupt();
    }
    if (p.revents == 0) {
        XutErrNumSet(X_ERR_TIMEOUT);
        return FALSE;
    }
    // Tested before the error conditions: if POLLIN comes with POLLHUP the answer is TRUE, and the
    // caller's recv then finds the remaining data or the end of the stream.
    if ((p.revents & wanted) != 0)
        return TRUE;
    // Ready only with an error condition.
    if ((p.revents & POLLNVAL) != 0) {
        XutErrNumSetSocket(plex::platform::kSockNotSocket);
        return FALSE;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // Fetches the pending error of the socket, which also clears it. A hang-up may leave none, and
    // ENOTCONN then stands in so that FALSE never goes with error zero.
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    SetSocketErrorFromErrno(err != 0 ? err : ENOTCONN);
    return FALSE;
}

// Collects bytes until length is reached, the peer closes or a wait times out. The time-out
// applies to each wait, not to the whole call: with length 100 and timeout 5.0, a peer sending one
// byte every 4 seconds can hold the caller for over six minutes. On -1, bytes already received are
// in the buffer but their count is lost.
X_INT4 XutSocketRecvTimeout(X_INT4 sock, X_PTR buffer, X_INT4 length, X_INT4 flags, X_REAL8 timeout,
                            X_INT4 *timed_out) {
    if (sock < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return -1;
    }
    if (buffer == nullptr || timed_out == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    if (length < 1) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return -1;
    }
    *timed_out = 0;
    auto *bytes = static_cast<char *>(buffer);
    X_INT4 total = 0;
    // A descriptor that fails every wait would otherwise loop for ever.
    constexpr int kMaxRepeats = 3;
    int failures = 0;
    while (total < length) {
        if (XutSocketCheck(sock, 0, timeout)) {
            // Only failures in a row count, so a successful wait starts the count afresh.
            failures = 0;
            X_INT4 n = Recv(sock, bytes + total, length - total, flags);
            if (n < 0)
                return -1;
            if (n == 0)
                return total;
            total += n;
            continue;
        }
        if (XutErrNumGet() == X_ERR_TIMEOUT) {
            *timed_out = 1;
            // A partial count, possibly 0, is returned here; timed_out tells a silent peer from
            // one that has closed.
            return total;
        }
        // An interrupt does not end the receive. The wait starts again with the full time-out and
        // is not counted as a failure.
        if (Interrupted())
            continue;
        XutPerror("select");
        plex::ut::SocketSay(2, msg::kSocketRecvWaitFailed);
        // Failures one to three repeat the wait and the fourth in a row gives up.
        if (++failures > kMaxRepeats)
            return -1;
    }
    return total;
}

// Blocks until length bytes are in or the peer closes, so a count below length means the stream
// ended early. A length of 0 returns 0 without touching the socket.
X_INT4 XutSocketRecvAll(X_INT4 sock, X_PTR buffer, X_INT4 length, X_INT4 flags) {
    if (sock < 0 || length < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return -1;
    }
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    auto *bytes = static_cast<char *>(buffer);
    X_INT4 total = 0;
    while (total < length) {
        X_INT4 n = Recv(sock, bytes + total, length - total, flags);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

X_BOOL XutSocketSetBlockMode(X_INT4 sock, X_INT4 mode) {
    if (sock < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    if (mode != 0 && mode != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    int flags = ::fcntl(sock, F_GETFL);
    if (flags < 0) {
        SetSocketErrorFromErrno(errno);
        return FALSE;
    }
    // Only O_NONBLOCK changes, cleared for mode 1 and set for mode 0. The other status flags were
    // read above and go back as they were.
    flags = mode == 1 ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (::fcntl(sock, F_SETFL, flags) != 0) {
        SetSocketErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

X_BOOL XutSocketGetBlockMode(X_INT4 /*sock*/, X_INT4 * /*mode*/) {
    XutErrNumSet(X_ERR_NOT_FOUND);
    return FALSE;
}

namespace {

// The name argument selects the receive or the send buffer. The caller's size is written only on
// success.
X_BOOL GetBufSize(X_INT4 sock, int name, X_INT4 *size) {
    if (sock < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    if (size == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    int value = 0;
    socklen_t len = sizeof value;
    if (getsockopt(sock, SOL_SOCKET, name, &value, &len) != 0) {
        SetSocketErrorFromErrno(errno);
        return FALSE;
    }
    *size = value;
    return TRUE;
}

X_BOOL SetBufSize(X_INT4 sock, int name, X_INT4 size) {
    // A negative size means nothing (the system would take it as a huge one).
    if (sock < 0 || size < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    int value = size;
    int rc;
    do {
        rc = setsockopt(sock, SOL_SOCKET, name, &value, sizeof value);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        SetSocketErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

using NameCall = int (*)(int, sockaddr *, socklen_t *);

// Runs getsockname or getpeername, which share one signature, and accepts only an IPv4 result. On
// failure the error is set and *sa is left alone.
bool GetInetName(X_INT4 sock, NameCall call, sockaddr_in *sa) {
    if (sock < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return false;
    }
    // Large enough for an address of any family, so an IPv6 socket is recognised by its family
    // before anything is copied as IPv4.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (call(sock, reinterpret_cast<sockaddr *>(&ss), &len) != 0) {
        SetSocketErrorFromErrno(errno);
        return false;
    }
    if (ss.ss_family != AF_INET) {
        XutErrNumSet(X_ERR_TYPE_MISMATCH);
        return false;
    }
    std::memcpy(sa, &ss, sizeof *sa);
    return true;
}

// The caller's text must have room for 22 bytes, and it stays unchanged when the call fails.
X_BOOL NameStr(X_INT4 sock, X_INT4 with_port, X_STR text, NameCall call) {
    if (text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (with_port != 0 && with_port != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    sockaddr_in sa{};
    if (!GetInetName(sock, call, &sa))
        return FALSE;
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &sa.sin_addr, dotted, sizeof dotted);
    // "255.255.255.255:65535" and its end fill the caller's 22 bytes.
    if (with_port == 1)
        std::snprintf(text, 22, "%s:%u", dotted, static_cast<unsigned>(ntohs(sa.sin_port)));
    else
        std::snprintf(text, 22, "%s", dotted);
    return TRUE;
}

} // namespace

X_BOOL XutSocketGetRecvBufSize(X_INT4 sock, X_INT4 *size) {
    return GetBufSize(sock, SO_RCVBUF, size);
}

X_BOOL XutSocketGetSendBufSize(X_INT4 sock, X_INT4 *size) {
    return GetBufSize(sock, SO_SNDBUF, size);
}

X_BOOL XutSocketSetRecvBufSize(X_INT4 sock, X_INT4 size) {
    return SetBufSize(sock, SO_RCVBUF, size);
}

X_BOOL XutSocketSetSendBufSize(X_INT4 sock, X_INT4 size) {
    return SetBufSize(sock, SO_SNDBUF, size);
}

X_BOOL XutSocketGetNameStr(X_INT4 sock, X_INT4 with_port, X_STR text) {
    return NameStr(sock, with_port, text, ::getsockname);
}

// Needs a connected socket; otherwise getpeername fails and its errno becomes the socket error.
X_BOOL XutSocketGetPeerNameStr(X_INT4 sock, X_INT4 with_port, X_STR text) {
    return NameStr(sock, with_port, text, ::getpeername);
}

// Gives the local port in host order: the bytes 0x1F 0x90 become 8080. After a bind to port 0 this
// is how a caller learns which port the system chose.
X_BOOL XutSocketGetPort(X_INT4 sock, X_INT4 *port) {
    if (port == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    sockaddr_in sa{};
    if (!GetInetName(sock, ::getsockname, &sa))
        return FALSE;
    *port = ntohs(sa.sin_port);
    return TRUE;
}
