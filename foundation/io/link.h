// Internal view of links and drivers, shared by the link and socket-driver modules.
#pragma once

#include <plexcore/ut/link.h>

struct XutLinkDriverStruct {
    X_STR name;
    X_INT4 kind;
    XutLinkCreateServerFunc create_server;
    XutLinkCreateClientFunc create_client;
    XutLinkAcceptClientFunc accept_client;
    XutLinkDestroyFunc destroy;
    XutLinkCheckFunc check;
    XutLinkConnectFunc connect;
    XutLinkRecvFunc recv;
    XutLinkSendFunc send;
    XutLinkSetBlockModeFunc set_block_mode;
    XutLinkPostAcceptFunc post_accept;
    XutLinkPostConnectFunc post_connect;
    XutLinkPostRecvFunc post_recv;
    XutLinkPostSendFunc post_send;
    X_PTR user_prop;
};

struct XutLinkStruct {
    XutLinkDriver driver;
    X_STR node;
    X_STR address;
    X_PTR device;
    X_INT4 block_mode;
    XutMux mux;
    X_PTR user_prop;
};

namespace plex::io {

// A link of the driver with copies of node and address; NULL with 30.
XutLink LinkNew(XutLinkDriver driver, X_CONST_STR node, X_CONST_STR address) noexcept;
// Frees the copies and the record, not the device.
void LinkFree(XutLink link) noexcept;
// A copy of the text through the checked allocator; NULL with 30.
X_STR TextCopy(X_CONST_STR text) noexcept;

// The built-in drivers' operations, in slot order.
struct DriverOps {
    XutLinkCreateServerFunc create_server;
    XutLinkConnectFunc connect;
    XutLinkPostConnectFunc post_connect;
};
extern const DriverOps kLocalOps;
extern const DriverOps kTcpOps;

} // namespace plex::io
