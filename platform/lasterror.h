// Per-thread operating-system and socket last-error words, kept beside errno as the
// Windows services keep theirs, and the mapping of errno to the socket error numbers.
#pragma once

#include <plexcore/ut/socket.h>

#include <cstdint>

namespace plex::platform {

std::int32_t GetOsError() noexcept;
void SetOsError(std::int32_t code) noexcept;
std::int32_t GetSocketError() noexcept;
void SetSocketError(std::int32_t code) noexcept;

// Socket error numbers the library's socket-error table is laid out in.
enum : std::int32_t {
    kSockBase = X_SOCK_ERR_BASE,
    kSockInterrupted = X_SOCK_ERR_INTERRUPTED,
    kSockBadFile = X_SOCK_ERR_BAD_FILE,
    kSockAccess = X_SOCK_ERR_ACCESS,
    kSockFault = X_SOCK_ERR_FAULT,
    kSockInvalid = X_SOCK_ERR_INVALID,
    kSockTooManyFiles = X_SOCK_ERR_TOO_MANY_FILES,
    kSockWouldBlock = X_SOCK_ERR_WOULD_BLOCK,
    kSockInProgress = X_SOCK_ERR_IN_PROGRESS,
    kSockAlready = X_SOCK_ERR_ALREADY,
    kSockNotSocket = X_SOCK_ERR_NOT_SOCKET,
    kSockDestAddrRequired = X_SOCK_ERR_DEST_ADDR_REQUIRED,
    kSockMsgSize = X_SOCK_ERR_MSG_SIZE,
    kSockProtoType = X_SOCK_ERR_PROTO_TYPE,
    kSockNoProtoOpt = X_SOCK_ERR_NO_PROTO_OPT,
    kSockProtoNoSupport = X_SOCK_ERR_PROTO_NO_SUPPORT,
    kSockSocketNoSupport = X_SOCK_ERR_SOCKET_NO_SUPPORT,
    kSockOpNotSupp = X_SOCK_ERR_OP_NOT_SUPP,
    kSockPfNoSupport = X_SOCK_ERR_PF_NO_SUPPORT,
    kSockAfNoSupport = X_SOCK_ERR_AF_NO_SUPPORT,
    kSockAddrInUse = X_SOCK_ERR_ADDR_IN_USE,
    kSockAddrNotAvail = X_SOCK_ERR_ADDR_NOT_AVAIL,
    kSockNetDown = X_SOCK_ERR_NET_DOWN,
    kSockNetUnreach = X_SOCK_ERR_NET_UNREACH,
    kSockNetReset = X_SOCK_ERR_NET_RESET,
    kSockConnAborted = X_SOCK_ERR_CONN_ABORTED,
    kSockConnReset = X_SOCK_ERR_CONN_RESET,
    kSockNoBufs = X_SOCK_ERR_NO_BUFS,
    kSockIsConn = X_SOCK_ERR_IS_CONN,
    kSockNotConn = X_SOCK_ERR_NOT_CONN,
    kSockShutdown = X_SOCK_ERR_SHUTDOWN,
    kSockTooManyRefs = X_SOCK_ERR_TOO_MANY_REFS,
    kSockTimedOut = X_SOCK_ERR_TIMED_OUT,
    kSockConnRefused = X_SOCK_ERR_CONN_REFUSED,
    kSockLoop = X_SOCK_ERR_LOOP,
    kSockNameTooLong = X_SOCK_ERR_NAME_TOO_LONG,
    kSockHostDown = X_SOCK_ERR_HOST_DOWN,
    kSockHostUnreach = X_SOCK_ERR_HOST_UNREACH,
    kSockNotInitialised = X_SOCK_ERR_NOT_INITIALISED,
};

// The socket error number for an errno value (0 for 0; unknown values map to
// kSockBase + errno so that nothing is lost).
std::int32_t SocketErrorFromErrno(int err) noexcept;

// Windows error numbers that stand-ins keep because callers test them.
enum : std::int32_t {
    kOsFileNotFound = 2,
    kOsAccessDenied = 5,
    kOsInvalidHandle = 6,
    kOsInvalidParameter = 87,
    kOsAlreadyExists = 183,
    kOsWaitTimeout = 258,
    kOsStillActive = 259,
    kOsNoSuchService = 1060,
    kOsServiceNotActive = 1062,
    kOsServiceExists = 1073,
};

} // namespace plex::platform
