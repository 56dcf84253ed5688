// Proxy links: driver operations that carry a link through a proxy server over an inner
// socket link, for loadable drivers that add the proxy negotiation.
#include <plexcore/conn/linkprops.h>
#include <plexcore/conn/linkproxy.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/strutil.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/core/alloc.h"
#include "transport/link/link.h"
#include "transport/link/registry.h"

namespace {

// Carries a link through a proxy server by handing its operations to a second, inner link kept in
// the outer link's device. Beginning a connection reads the proxy options, builds the inner link
// from the destination and starts connecting it to the proxy; only then is the device attached, so
// the forwarding operations need a begin that succeeded. Creating a client runs begin and complete
// through the outer link's own driver, which lets a loadable driver put its negotiation around
// them. Destroying the link detaches the device and frees both. The server side is refused.
X_BOOL Fail(X_INT4 error) {
    XutErrNumSet(error);
    return FALSE;
}

XipcLinkProxyDevice DeviceOf(XipcLink link) {
    return static_cast<XipcLinkProxyDevice>(link->device);
}

// Needs a device, so it may be used only between a successful begin and the destroy.
XipcLink InnerOf(XipcLink link) {
    return DeviceOf(link)->inner;
}

// A string option's value, or NULL when it has none (the error stays as it was).
const char *OptionText(const char *name) {
    // A lookup that finds nothing may set an error; saving the whole state lets the caller choose
    // its own, such as X_ERR_VALUE_UNKNOWN in XipcLinkProxyConnectBegin.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutOption option = XutOptionLookup(name);
    X_STR value = nullptr;
    if (option == nullptr || !XutOptionGetStr(option, &value))
        value = nullptr;
    XutErrNumRestore(state);
    return value;
}

// The limit XipcLinkProxyCreateClient gives to the complete step. A missing or unreadable option
// yields 5.0, set again after a failed read in case the call touched the value.
X_REAL8 ConnectTimeout() {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutOption option = XutOptionLookup("socket_connect_timeout");
    X_REAL8 value = 5.0;
    if (option == nullptr || !XutOptionGetNum(option, &value))
        value = 5.0;
    XutErrNumRestore(state);
    return value;
}

// Frees the device's texts and record; the inner link is the caller's business.
void FreeDevice(XipcLinkProxyDevice device) {
    // MakeDevice also calls this for a half-built device, so any of the texts may still be NULL.
    X_FREE(device->proxy_host);
    X_FREE(device->proxy_port);
    X_FREE(device->dest_node);
    X_FREE(device->dest_addr);
    X_FREE(device);
}

// The inner link's name for the destination: an address "protocol.rest" picks the inner
// protocol, any other goes over tcp.
std::string InnerName(const char *node, const char *address) {
    // Only the first dot splits. For node "hosta", address "5101" gives "tcp:hosta:5101", and
    // "tcp.a.b" gives "tcp:hosta:a.b".
    const char *dot = std::strchr(address, '.');
    if (dot == nullptr)
        return std::string("tcp:") + node + ":" + address;
    return std::string(address, static_cast<size_t>(dot - address)) + ":" + node + ":" + (dot + 1);
}

// Copies of the proxy options and of the destination split from the inner name; the
// inner link without its device. NULL with the error.
XipcLinkProxyDevice MakeDevice(const char *proxy_host, const char *proxy_port,
                               const std::string &inner_name) {
    // The parser gets a writable copy of its own, and inner_name stays whole for NewLink below.
    char *split = XutStrDup(inner_name.c_str());
    if (split == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    XipcLinkDriver driver = nullptr;
    char *node = nullptr;
    char *address = nullptr;
    XipcLinkProps properties = nullptr;
    if (!XipcLinkParseExtendedName(split, &driver, &node, &address, &properties)) {
        X_FREE(split);
        return nullptr;
    }
    auto *device = static_cast<XipcLinkProxyDevice>(X_CALLOC(sizeof(XipcLinkProxyDeviceRec)));
    if (device != nullptr) {
        // No source is known until TakeSource runs. The zeroed record leaves the other fields
        // NULL, so a failure at any point can go to FreeDevice.
        device->socket = -1;
        device->proxy_host = XutStrDup(proxy_host);
        device->proxy_port = XutStrDup(proxy_port);
        device->dest_node = XutStrDup(node);
        device->dest_addr = XutStrDup(address);
    }
    // The node and address came out of this text, so it is freed only after both have been
    // duplicated.
    X_FREE(split);
    // NewLink stands last, so it runs only when every copy exists. On any failure there is thus no
    // inner link to free, and the properties are still ours to release; on success they stay with
    // the inner link.
    if (device == nullptr || device->proxy_host == nullptr || device->proxy_port == nullptr ||
        device->dest_node == nullptr || device->dest_addr == nullptr ||
        (device->inner = plex::conn::NewLink(driver, inner_name.c_str(), properties)) == nullptr) {
        if (properties != nullptr)
            XipcLinkPropsDestroy(properties);
        if (device != nullptr)
            FreeDevice(device);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    return device;
}

// Takes the inner link's multiplex source into the device's first field.
void TakeSource(XipcLinkProxyDevice device) {
    // All bits set means no source. The cast through intptr_t below turns that into -1, the same
    // value MakeDevice starts with.
    uintptr_t source = static_cast<uintptr_t>(-1);
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    if (!device->inner->driver->get_multiplex_source(device->inner, &source))
        source = static_cast<uintptr_t>(-1);
    XutErrNumRestore(state);
    device->socket = static_cast<int>(static_cast<intptr_t>(source));
}

// Closes the inner link and frees it with the device; the inner destroy's result.
X_BOOL DestroyDevice(XipcLink link) {
    XipcLinkProxyDevice device = DeviceOf(link);
    // Cleared first, so a second destroy finds no device and returns TRUE.
    link->device = nullptr;
    if (device == nullptr)
        return TRUE;
    // The inner driver closes the link before its record is freed, and the device goes last
    // because it holds the pointer to both.
    X_BOOL closed = device->inner->driver->destroy(device->inner);
    plex::conn::FreeLink(device->inner);
    FreeDevice(device);
    return closed;
}

} // namespace

X_BOOL XipcLinkProxyCreateServer(XipcLink, X_CONST_STR, X_CONST_STR) {
    return Fail(X_ERR_UNSUPPORTED);
}

X_BOOL XipcLinkProxyAcceptClient(XipcLink, XipcLink) {
    return Fail(X_ERR_UNSUPPORTED);
}

X_BOOL XipcLinkProxyConnectBegin(XipcLink link, X_CONST_STR node, X_CONST_STR address) {
    if (link == nullptr || node == nullptr || address == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    const char *proxy_host = OptionText("proxy_host");
    if (proxy_host == nullptr)
        return Fail(X_ERR_VALUE_UNKNOWN);
    const char *proxy_port = OptionText("proxy_port");
    if (proxy_port == nullptr)
        return Fail(X_ERR_VALUE_UNKNOWN);
    XipcLinkProxyDevice device = nullptr;
    // InnerName builds std::string values; an allocation failure becomes an error number here and
    // does not leave as an exception.
    try {
        device = MakeDevice(proxy_host, proxy_port, InnerName(node, address));
    } catch (const std::bad_alloc &) {
        return Fail(X_ERR_NO_MEMORY);
    }
    if (device == nullptr)
        return FALSE;
    // The inner link connects to the proxy, not to the destination.
    XipcLink inner = device->inner;
    // The destination stays in dest_node and dest_addr for the negotiation. An inner driver
    // without this operation fails here through its stub with X_ERR_UNSUPPORTED.
    if (!inner->driver->connect_begin.load()(inner, device->proxy_host, device->proxy_port)) {
        plex::conn::FreeLink(inner);
        FreeDevice(device);
        return FALSE;
    }
    TakeSource(device);
    // Attached last, so a failed begin leaves the link's device as it was.
    link->device = device;
    return TRUE;
}

X_BOOL XipcLinkProxyCreateClient(XipcLink link, X_CONST_STR node, X_CONST_STR address) {
    if (link == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    X_REAL8 timeout = ConnectTimeout();
    // Called through the link's driver, not directly, so a driver's own begin and complete are the
    // ones that run.
    if (!link->driver->connect_begin.load()(link, node, address))
        return FALSE;
    if (!link->driver->connect_complete.load()(link, timeout)) {
        // Closing the inner link may change the error; the caller must see why the completion
        // failed.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        DestroyDevice(link);
        XutErrNumRestore(state);
        return FALSE;
    }
    return TRUE;
}

// Completes the connection to the proxy only; no exchange with the proxy takes place here.
X_BOOL XipcLinkProxyConnectComplete(XipcLink link, X_REAL8 timeout) {
    XipcLink inner = InnerOf(link);
    X_BOOL done = inner->driver->connect_complete.load()(inner, timeout);
    // A failed completion may have closed the socket: the device follows the inner link.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    TakeSource(DeviceOf(link));
    XutErrNumRestore(state);
    return done;
}

X_BOOL XipcLinkProxyDestroy(XipcLink link) {
    return DestroyDevice(link);
}

X_BOOL XipcLinkProxyCheck(XipcLink link, X_INT4 mode, X_REAL8 timeout) {
    XipcLink inner = InnerOf(link);
    return inner->driver->check(inner, mode, timeout);
}

X_INT4 XipcLinkProxySend(XipcLink link, const void *buffer, X_INT4 length) {
    XipcLink inner = InnerOf(link);
    return inner->driver->send(inner, buffer, length);
}

X_INT4 XipcLinkProxyRecv(XipcLink link, void *buffer, X_INT4 length) {
    XipcLink inner = InnerOf(link);
    return inner->driver->recv(inner, buffer, length);
}

X_BOOL XipcLinkProxySendQueued(XipcLink link) {
    XipcLink inner = InnerOf(link);
    return inner->driver->send_queued.load()(inner);
}

X_BOOL XipcLinkProxySetBlockMode(XipcLink link, X_INT4 mode) {
    XipcLink inner = InnerOf(link);
    // The outer mode changes only after the inner link accepted it, so the two do not drift apart
    // on failure.
    if (!inner->driver->set_block_mode(inner, mode))
        return FALSE;
    link->block_mode = mode;
    return TRUE;
}

X_BOOL XipcLinkProxyGetMultiplexSource(XipcLink link, uintptr_t *source) {
    XipcLink inner = InnerOf(link);
    return inner->driver->get_multiplex_source(inner, source);
}

X_BOOL XipcLinkProxySetMultiplex(XipcLink link, X_PTR device, X_INT4 mode, X_PTR window,
                                 X_BOOL enable, X_UINT4 window_message) {
    link->block_mode = 0;
    XipcLink inner = InnerOf(link);
    // XipcLinkDriverCreate lets a driver leave this operation NULL and gives it no stub, hence the
    // check that the other forwarders do without.
    if (inner->driver->set_multiplex == nullptr)
        return Fail(X_ERR_UNSUPPORTED);
    return inner->driver->set_multiplex(inner, device, mode, window, enable, window_message);
}

X_BOOL XipcLinkProxyIoctl(XipcLink link, X_INT4 operation, X_PTR argument) {
    XipcLink inner = InnerOf(link);
    return inner->driver->ioctl.load()(inner, operation, argument);
}
