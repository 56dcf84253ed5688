// The five built-in link drivers: their records, optional operations and default link
// definitions under the logical names REridira (the message server) and Pellmoor.
#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ut/frame.h>

#include <cstdio>
#include <cstring>

#include "transport/link/sna_driver.h"
#include "transport/link/socket_drivers.h"

namespace {

using namespace plex::conn;

// Creates the records for the local, tcp, decnet, sna and udp_broadcast drivers, each in its own
// init call. An init call first creates the record, then sets the optional operations the driver
// has, and last adds the default addresses that complete a short link name. The later steps decide
// its result. All but sna share one set of socket operations and differ in how their links are
// created; sna brings its own.
constexpr X_UINT4 kSocketMessage = 0x7000;
constexpr X_UINT4 kSnaMessage = 0x7002;

// A socket driver's record: the socket operations with its own create operations.
XipcLinkDriver CreateSocketDriver(const char *name, X_INT4 flag, XipcLinkCreateFunc server,
                                  XipcLinkCreateFunc client, bool notifies) {
    // The multiplex function and its message number go together: tcp passes true and gets both,
    // decnet passes false and gets nullptr and 0.
    return XipcLinkDriverCreate(
        name, 0, flag, server, client, XipcLinkSocketAcceptClient, XipcLinkSocketDestroy,
        XipcLinkSocketCheck, XipcLinkSocketSend, XipcLinkSocketRecv, XipcLinkSocketSetBlockMode,
        XipcLinkSocketGetMultiplexSource, notifies ? XipcWinLinkSocketSetMultiplex : nullptr,
        notifies ? kSocketMessage : 0);
}

// Adds every definition; FALSE at the first that fails.
X_BOOL AddDefaults(XipcLinkDriver driver, const char *reridira, const char *pellmoor) {
    if (XipcLinkDefaultCreate(driver, "REridira", reridira) == nullptr)
        return FALSE;
    // A null pellmoor means the driver has no default for that name, which is skipped and not a
    // failure.
    if (pellmoor != nullptr && XipcLinkDefaultCreate(driver, "Pellmoor", pellmoor) == nullptr)
        return FALSE;
    return TRUE;
}

} // namespace

X_BOOL XipcLinkDriverLocalInit(void) {
    XipcLinkDriver driver =
        CreateSocketDriver("local", 0, LocalCreateServer, LocalCreateClient, true);
    X_BOOL ok = XipcLinkDriverSetIoctlFunc(driver, LocalIoctl);
    // AddDefaults stands before ok so that the defaults are added even when the setter failed; the
    // result still reports that failure.
    return AddDefaults(driver, "RERIDIRA", "PELLMOOR") && ok;
}

X_BOOL XipcLinkDriverTcpInit(void) {
    XipcLinkDriver driver = CreateSocketDriver("tcp", 1, TcpCreateServer, TcpCreateClient, true);
    X_BOOL ok = XipcLinkDriverSetConnectBeginFunc(driver, TcpConnectBegin);
    // The setter stands to the left of ok, so it runs even if the one before it failed.
    ok = XipcLinkDriverSetConnectCompleteFunc(driver, TcpConnectComplete) && ok;
    ok = XipcLinkDriverSetIoctlFunc(driver, TcpIoctl) && ok;
    char reridira[24];
    char pellmoor[24];
    std::snprintf(reridira, sizeof reridira, "%ld", 5101L);
    std::snprintf(pellmoor, sizeof pellmoor, "%ld", 2493L);
    return AddDefaults(driver, reridira, pellmoor) && ok;
}

X_BOOL XipcLinkDriverDecnetInit(void) {
    XipcLinkDriver driver =
        CreateSocketDriver("decnet", 1, DecnetCreateServer, DecnetCreateClient, false);
    return AddDefaults(driver, "RERIDIRA", nullptr);
}

X_BOOL XipcLinkDriverSnaInit(void) {
    XipcLinkDriver driver = XipcLinkDriverCreate(
        "sna", 5, 1, SnaDriverCreateServer, SnaDriverCreateClient, SnaDriverAcceptClient,
        SnaDriverDestroy, SnaDriverCheck, SnaDriverSend, SnaDriverRecv, SnaDriverSetBlockMode,
        SnaDriverGetMultiplexSource, SnaDriverSetMultiplex, kSnaMessage);
    // The LU of the local node's server: "KN", five characters of the node, then the mode.
    char node[256];
    XutGetNodeName(node);
    char address[32];
    // At most five characters of the node are taken: myhost42 gives KNmyhos.VODOZ001, and a
    // shorter name is used whole. The longest result is 2 + 5 + 9 = 16 characters, which fits
    // address.
    std::snprintf(address, sizeof address, "KN%.5s.VODOZ001", node);
    return AddDefaults(driver, address, nullptr);
}

X_BOOL XipcLinkDriverUdpBroadcastInit(void) {
    XipcLinkDriver driver = XipcLinkDriverCreate(
        "udp_broadcast", 0, 0, UdpBroadcastCreate, UdpBroadcastCreate, XipcLinkSocketAcceptClient,
        XipcLinkSocketDestroy, XipcLinkSocketCheck, XipcLinkSocketSend, XipcLinkSocketRecv,
        XipcLinkSocketSetBlockMode, XipcLinkSocketGetMultiplexSource, nullptr, 0);
    char reridira[24];
    std::snprintf(reridira, sizeof reridira, "%ld", 5101L);
    return AddDefaults(driver, reridira, nullptr);
}
