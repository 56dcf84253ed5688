// Shared pieces of the link tests: loopback tcp link pairs and descriptor counts.
#pragma once

#include <gtest/gtest.h>

#include <plexcore/conn/link.h>
#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/str.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/fds.h"
#include "transport/link/link.h"
#include "transport/link/registry.h"
#include "transport/link/socket_device.h"

namespace plex::test {

inline int SocketOf(XipcLink link) {
    return static_cast<XipcLinkSocketDevice>(link->device)->socket;
}

// One property of a link read through ioctl ("" when absent).
inline std::string LinkProperty(XipcLink link, const char *name) {
    XutProperties list = XutPropertiesCreate();
    XutPropertiesSet(list, name, "");
    std::string value;
    if (XipcLinkIoctl(link, 0, list)) {
        if (X_STR v = XutPropertiesGet(list, name))
            value = v;
    }
    XutPropertiesDestroy(list);
    return value;
}

// The port a server link listens on, from its "link.addr".
inline std::string ServerPort(XipcLink server) {
    std::string addr = LinkProperty(server, "link.addr");
    size_t colon = addr.rfind(':');
    return colon == std::string::npos ? "" : addr.substr(colon + 1);
}

// A driver of the name with the tcp driver's operations, its send replaced when one is
// given; the one made before when the name is taken. NULL when it cannot be made.
inline XipcLinkDriver TcpLikeDriver(const char *name, XipcLinkSendFunc send = nullptr) {
    if (XipcLinkDriver known = XipcLinkDriverLookup(name))
        return known;
    XipcLinkDriver tcp = XipcLinkDriverLookup("tcp");
    if (tcp == nullptr)
        return nullptr;
    XipcLinkDriver d = XipcLinkDriverCreate(
        name, tcp->multiplex_mode, 1, tcp->create_server, tcp->create_client, tcp->accept_client,
        tcp->destroy, tcp->check, send != nullptr ? send : tcp->send, tcp->recv,
        tcp->set_block_mode, tcp->get_multiplex_source, tcp->set_multiplex, tcp->window_message);
    if (d == nullptr)
        return nullptr;
    XipcLinkDriverSetConnectBeginFunc(d, tcp->connect_begin.load());
    XipcLinkDriverSetConnectCompleteFunc(d, tcp->connect_complete.load());
    XipcLinkDriverSetSendQueuedFunc(d, tcp->send_queued.load());
    XipcLinkDriverSetIoctlFunc(d, tcp->ioctl.load());
    return d;
}

// A listening link, a client connected to it and the accepted peer.
struct LinkPair {
    XipcLink server = nullptr;
    XipcLink client = nullptr;
    XipcLink peer = nullptr;

    explicit LinkPair(const std::string &properties = "") {
        server = XipcLinkCreateServer(("tcp:127.0.0.1:0" + properties).c_str());
        if (server == nullptr)
            return;
        client = XipcLinkCreateClient(("tcp:127.0.0.1:" + ServerPort(server)).c_str());
        if (client != nullptr)
            peer = XipcLinkAcceptClient(server);
    }
    ~LinkPair() {
        for (XipcLink *l : {&peer, &client, &server})
            if (*l != nullptr)
                XipcLinkDestroy(*l);
    }
    bool Ok() const { return server != nullptr && client != nullptr && peer != nullptr; }
    // Destroys one of the links now.
    static void Drop(XipcLink &link) {
        XipcLinkDestroy(link);
        link = nullptr;
    }
    LinkPair(const LinkPair &) = delete;
    LinkPair &operator=(const LinkPair &) = delete;
};

} // namespace plex::test
