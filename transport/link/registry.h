// Internal view of the link driver registry: the driver record the link objects call
// through, the layer's thread switch, and the loader seam the tests replace.
#pragma once

#include <plexcore/conn/link.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>

#include <atomic>

struct XipcLinkDriverStruct {
    char *name; // the registry's key
    X_INT4 multiplex_mode;
    X_INT4 flag;
    XipcLinkCreateFunc create_server;
    XipcLinkCreateFunc create_client;
    XipcLinkAcceptFunc accept_client;
    XipcLinkDestroyFunc destroy;
    XipcLinkCheckFunc check;
    XipcLinkSendFunc send;
    XipcLinkRecvFunc recv;
    XipcLinkSetBlockModeFunc set_block_mode;
    XipcLinkGetMultiplexSourceFunc get_multiplex_source;
    XipcLinkSetMultiplexFunc set_multiplex;
    // The optional operations may be set while another thread already uses the driver.
    std::atomic<XipcLinkConnectBeginFunc> connect_begin;
    std::atomic<XipcLinkConnectCompleteFunc> connect_complete;
    std::atomic<XipcLinkSendQueuedFunc> send_queued;
    std::atomic<XipcLinkHandshakeFunc> handshake;
    std::atomic<XipcLinkIoctlFunc> ioctl;
    X_UINT4 window_message;
    XutHash defaults; // logical name -> XipcLinkDefault, case-sensitive
    std::atomic<X_PTR> user_prop;
};

struct XipcLinkDefaultStruct {
    char *logical_name;
    char *address;
    XipcLinkDriver driver;
};

namespace plex::conn {

// The longest protocol word a link name may carry.
constexpr size_t kMaxProtocol = 255;

// Fails an operation that this build does not provide: FALSE with X_ERR_UNSUPPORTED.
inline X_BOOL Unsupported() noexcept {
    XutErrNumSet(X_ERR_UNSUPPORTED);
    return FALSE;
}

// TRUE once XipcLinkInitThreads ran.
bool LinkThreadMode() noexcept;

// The loader runs for a protocol that is not registered and has passed the name checks;
// it loads the protocol's plug-in, whose entry point registers the driver. Replacing it
// (NULL puts back the library's own) serves tests that must not open files; the count of
// runs includes the replaced loader's.
using DriverLoader = void (*)(const char *protocol);
DriverLoader SetDriverLoader(DriverLoader loader) noexcept;
int DriverLoaderRuns() noexcept;

} // namespace plex::conn
