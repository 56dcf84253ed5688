/*
 * Keeps two independent error words for each thread and translates errno values into socket error
 * numbers. Setting one word leaves the other and errno as they were. The translation only computes
 * a number and stores nothing, so a caller that wants it remembered has to pass the result to
 * SetSocketError.
 */
#include "platform/lasterror.h"

#include <cerrno>

namespace plex::platform {

namespace {
// Both words start at 0 in every new thread, so an error has to be read on the thread that set it.
thread_local std::int32_t os_error = 0;
thread_local std::int32_t socket_error = 0;
} // namespace

std::int32_t GetOsError() noexcept {
    return os_error;
}
void SetOsError(std::int32_t code) noexcept {
    os_error = code;
}
std::int32_t GetSocketError() noexcept {
    return socket_error;
}
void SetSocketError(std::int32_t code) noexcept {
    socket_error = code;
}

std::int32_t SocketErrorFromErrno(int err) noexcept {
    switch (err) {
    // Success needs its own case, as the default would turn 0 into kSockBase.
    case 0:
        return 0;
    case EINTR:
        return kSockInterrupted;
    case EBADF:
        return kSockBadFile;
    case EACCES:
    case EPERM:
        return kSockAccess;
    case EFAULT:
        return kSockFault;
    case EINVAL:
        return kSockInvalid;
    case EMFILE:
    case ENFILE:
        return kSockTooManyFiles;
    // EWOULDBLOCK has the same value as EAGAIN on Linux, where a second label for it would not
    // compile.
    case EAGAIN:
        return kSockWouldBlock;
    case EINPROGRESS:
        return kSockInProgress;
    case EALREADY:
        return kSockAlready;
    case ENOTSOCK:
        return kSockNotSocket;
    case EDESTADDRREQ:
        return kSockDestAddrRequired;
    case EMSGSIZE:
        return kSockMsgSize;
    case EPROTOTYPE:
        return kSockProtoType;
    case ENOPROTOOPT:
        return kSockNoProtoOpt;
    case EPROTONOSUPPORT:
        return kSockProtoNoSupport;
    case ESOCKTNOSUPPORT:
        return kSockSocketNoSupport;
    case EOPNOTSUPP:
        return kSockOpNotSupp;
    case EPFNOSUPPORT:
        return kSockPfNoSupport;
    case EAFNOSUPPORT:
        return kSockAfNoSupport;
    case EADDRINUSE:
        return kSockAddrInUse;
    case EADDRNOTAVAIL:
        return kSockAddrNotAvail;
    case ENETDOWN:
        return kSockNetDown;
    case ENETUNREACH:
        return kSockNetUnreach;
    case ENETRESET:
        return kSockNetReset;
    case ECONNABORTED:
        return kSockConnAborted;
    case ECONNRESET:
        return kSockConnReset;
    // Some errno values share a result, as these two do, so the original errno cannot always be
    // recovered from the socket number.
    case ENOBUFS:
    case ENOMEM:
        return kSockNoBufs;
    case EISCONN:
        return kSockIsConn;
    case ENOTCONN:
        return kSockNotConn;
    case EPIPE: // a send after the connection was shut down
    case ESHUTDOWN:
        return kSockShutdown;
    case ETOOMANYREFS:
        return kSockTooManyRefs;
    case ETIMEDOUT:
        return kSockTimedOut;
    case ECONNREFUSED:
        return kSockConnRefused;
    case ELOOP:
        return kSockLoop;
    case ENAMETOOLONG:
        return kSockNameTooLong;
    case EHOSTDOWN:
        return kSockHostDown;
    case EHOSTUNREACH:
        return kSockHostUnreach;
    // Subtracting kSockBase from such a result gives the errno back: ENOENT, which is 2, becomes
    // kSockBase + 2.
    default:
        return kSockBase + err;
    }
}

} // namespace plex::platform
