// The create, connect and property operations of the socket drivers.
#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/link.h>
#include <plexcore/ut/socket.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/win.h>

#include <strings.h>

#include "transport/link/link.h"
#include "transport/link/registry.h"
#include "transport/link/socket_device.h"
#include "transport/link/socket_drivers.h"

namespace plex::conn {
namespace {

// Opens tcp, local and decnet sockets and answers property queries on them. The working creates
// end in AdoptSocket, which makes the descriptor the link's device or closes it. Tcp can also
// connect in two steps, begin and then complete, with the buffer sizes left for the second. The
// tcp and local ioctls share one body and differ only in the protocol word they report.
XipcLinkSocketDevice DeviceOf(XipcLink link) {
    return static_cast<XipcLinkSocketDevice>(link->device);
}

// Compares names only, ignoring case; nothing is resolved.
bool IsLocalNode(X_CONST_STR node) {
    char local[256];
    return strcasecmp(node, XutGetNodeName(local)) == 0;
}

X_BOOL NotLocal() {
    XutErrNumSet(X_ERR_VALUE_INVALID);
    return FALSE;
}

// The local socket calls fail here without an error of their own; the driver then says
// that local links are not available rather than leave the thread's old error.
X_BOOL AdoptLocal(XipcLink link, X_INT4 fd) {
    // Both local creates clear the thread's error just before the socket call, so X_ERR_NONE here
    // means that the call gave no reason. Another error stays as it is, because AdoptSocket
    // returns FALSE for a negative descriptor without touching it.
    if (fd < 0 && XutErrNumGet() == X_ERR_NONE) {
        XutErrNumSet(X_ERR_UNSUPPORTED);
        return FALSE;
    }
    return AdoptSocket(link, fd, true);
}

// State carried through the traversal's single argument. The flag starts true and records a failed
// set, since the traversal's own result is not looked at.
struct FillArgs {
    XutProperties source;
    XutProperties destination;
    bool ok;
};

// Overwrites a listed property with the link's value. A name the link does not have keeps the
// value it came with, and that is no failure.
X_INT4 FillAsked(X_PTR, X_PTR value, X_PTR arg) {
    auto *fill = static_cast<FillArgs *>(arg);
    auto *property = static_cast<XutProperty *>(value);
    if (X_STR found = XutPropertiesGet(fill->source, property->name)) {
        if (!XutPropertiesSet(fill->destination, property->name, found)) {
            fill->ok = false;
            return 1;
        }
    }
    return 0;
}

// Operation 0 reads the link's properties into the caller's list. An empty list asks for
// everything; otherwise only the names present are filled. For a tcp link, a list holding
// "link.addr" and "link.protocol" comes back with the local address and "tcp".
X_BOOL SocketIoctl(XipcLink link, X_INT4 operation, X_PTR argument, const char *protocol) {
    if (link == nullptr || argument == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (operation != 0)
        return Unsupported();
    auto list = static_cast<XutProperties>(argument);
    XutProperties source = DeviceOf(link)->address_props;
    X_INT4 count = 0;
    if (!XutPropertiesGetCount(list, &count))
        return FALSE;
    if (count == 0) {
        if (!XutPropertiesCopy(source, list) || !XutPropertiesSet(list, "link.protocol", protocol))
            return FALSE;
        return TRUE;
    }
    // The protocol is not among the device's address properties, so the traversal cannot fill it
    // and it is set separately below.
    bool protocol_asked = XutPropertiesGet(list, "link.protocol") != nullptr;
    FillArgs fill{source, list, true};
    // Looking up an absent name may leave an error behind, so the earlier one is put back after a
    // good fill. A failed fill returns before that and keeps its own error.
    X_INT4 saved = XutErrNumGet();
    XutPropertiesTraverse(list, FillAsked, &fill);
    if (!fill.ok)
        return FALSE;
    XutErrNumSet(saved);
    if (protocol_asked && !XutPropertiesSet(list, "link.protocol", protocol))
        return FALSE;
    return TRUE;
}

} // namespace

X_BOOL TcpCreateServer(XipcLink link, X_CONST_STR node, X_CONST_STR address) {
    X_INT4 port = 0;
    if (!XipcLinkSocketParsePort(address, &port))
        return FALSE;
    return AdoptSocket(link, XutSocketCreateServerTcpEx(node, port), true);
}

X_BOOL TcpCreateClient(XipcLink link, X_CONST_STR node, X_CONST_STR address) {
    X_INT4 port = 0;
    if (!XipcLinkSocketParsePort(address, &port))
        return FALSE;
    return AdoptSocket(link, XutSocketCreateClientTcp(node, port), true);
}

X_BOOL TcpConnectBegin(XipcLink link, X_CONST_STR node, X_CONST_STR address) {
    X_INT4 port = 0;
    if (!XipcLinkSocketParsePort(address, &port))
        return FALSE;
    // The connection may still be in progress, so the buffer sizes are left to TcpConnectComplete.
    return AdoptSocket(link, XutSocketConnectBeginTcp(node, port, 0), false);
}

X_BOOL TcpConnectComplete(XipcLink link, X_REAL8 timeout) {
    XipcLinkSocketDevice device = DeviceOf(link);
    // A failed completion leaves -1 here, so a second attempt stops before it can act on a
    // descriptor number that now belongs to something else.
    if (device->socket < 0) {
        XutErrNumSetSocket(X_SOCK_ERR_NOT_SOCKET);
        return FALSE;
    }
    if (!XutSocketConnectCompleteTcp(device->socket, timeout)) {
        // The failed completion has closed the socket: its number may be given out again.
        device->socket = -1;
        return FALSE;
    }
    ApplySocketBufferSize(device->socket);
    return TRUE;
}

X_BOOL TcpIoctl(XipcLink link, X_INT4 operation, X_PTR argument) {
    return SocketIoctl(link, operation, argument, "tcp");
}

X_BOOL LocalCreateServer(XipcLink link, X_CONST_STR node, X_CONST_STR address) {
    if (!IsLocalNode(node))
        return NotLocal();
    XutErrNumSet(X_ERR_NONE);
    return AdoptLocal(link, XutSocketCreateServerLocal(address));
}

X_BOOL LocalCreateClient(XipcLink link, X_CONST_STR node, X_CONST_STR address) {
    // Clients may also write "_node" for this host; the server create accepts only the host's own
    // name.
    if (!IsLocalNode(node) && strcasecmp(node, "_node") != 0)
        return NotLocal();
    XutErrNumSet(X_ERR_NONE);
    return AdoptLocal(link, XutSocketCreateClientLocal(address));
}

X_BOOL LocalIoctl(XipcLink link, X_INT4 operation, X_PTR argument) {
    return SocketIoctl(link, operation, argument, "local");
}

// The node is ignored, and the address goes to the socket call as it stands, with no port parsing.
X_BOOL DecnetCreateServer(XipcLink link, X_CONST_STR, X_CONST_STR address) {
    return AdoptSocket(link, XutSocketCreateServerDecnet(address), true);
}

X_BOOL DecnetCreateClient(XipcLink link, X_CONST_STR node, X_CONST_STR address) {
    return AdoptSocket(link, XutSocketCreateClientDecnet(node, address), true);
}

X_BOOL UdpBroadcastCreate(XipcLink, X_CONST_STR, X_CONST_STR) {
    XutErrNumSet(X_ERR_TYPE_INVALID);
    return FALSE;
}

} // namespace plex::conn
