// Per-thread operating-system and socket last-error words, kept beside errno as the
// Windows services keep theirs, and the mapping of errno to the socket error numbers.
#pragma once

#include <cstdint>

namespace plex::platform {

std::int32_t GetOsError() noexcept;
void SetOsError(std::int32_t code) noexcept;
std::int32_t GetSocketError() noexcept;
void SetSocketError(std::int32_t code) noexcept;

// Socket error numbers the library's socket-error table is laid out in.
enum : std::int32_t {
    kSockBase = 10000,
    kSockInterrupted = 10004,
    kSockBadFile = 10009,
    kSockAccess = 10013,
    kSockFault = 10014,
    kSockInvalid = 10022,
    kSockTooManyFiles = 10024,
    kSockWouldBlock = 10035,
    kSockInProgress = 10036,
    kSockAlready = 10037,
    kSockNotSocket = 10038,
    kSockDestAddrRequired = 10039,
    kSockMsgSize = 10040,
    kSockProtoType = 10041,
    kSockNoProtoOpt = 10042,
    kSockProtoNoSupport = 10043,
    kSockSocketNoSupport = 10044,
    kSockOpNotSupp = 10045,
    kSockPfNoSupport = 10046,
    kSockAfNoSupport = 10047,
    kSockAddrInUse = 10048,
    kSockAddrNotAvail = 10049,
    kSockNetDown = 10050,
    kSockNetUnreach = 10051,
    kSockNetReset = 10052,
    kSockConnAborted = 10053,
    kSockConnReset = 10054,
    kSockNoBufs = 10055,
    kSockIsConn = 10056,
    kSockNotConn = 10057,
    kSockShutdown = 10058,
    kSockTooManyRefs = 10059,
    kSockTimedOut = 10060,
    kSockConnRefused = 10061,
    kSockLoop = 10062,
    kSockNameTooLong = 10063,
    kSockHostDown = 10064,
    kSockHostUnreach = 10065,
    kSockNotInitialised = 10093,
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
