// The socket device and the operations shared by the socket drivers (tcp, local, decnet,
// udp_broadcast); loadable drivers may build their records from them too.
#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/pace.h>
#include <plexcore/ut/socket.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/win.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/socket.h>

#include "foundation/core/alloc.h"
#include "platform/lasterror.h"
#include "platform/window_queue.h"
#include "transport/link/link.h"
#include "transport/link/socket_device.h"

namespace {

// Keeps the device record behind a socket link and carries out the operations the socket drivers
// have in common. AdoptSocket wraps an open descriptor in a device and hangs it on the link; the
// check, transfer and block mode calls reach the descriptor through it, and the destroy closes it
// before freeing the record. Failures are told through the thread's error number, so several
// functions save and restore it around calls whose errors must not show. The event bits below are
// combined by NextSelectMask.
constexpr X_UINT4 kFdRead = 0x01;
constexpr X_UINT4 kFdWrite = 0x02;
constexpr X_UINT4 kFdAccept = 0x08;
constexpr X_UINT4 kFdConnect = 0x10;
constexpr X_UINT4 kFdClose = 0x20;
constexpr X_UINT4 kSocketMessage = 0x7000;

XipcLinkSocketDevice DeviceOf(XipcLink link) {
    return static_cast<XipcLinkSocketDevice>(link->device);
}

// The library error for a failed send or recv, from the socket error of its errno.
void SetIoError(bool sending) {
    // Read first, before another call can change it.
    int err = errno;
    std::int32_t sock = plex::platform::SocketErrorFromErrno(err);
    switch (sock) {
    case X_SOCK_ERR_WOULD_BLOCK:
        XutErrNumSet(X_ERR_WOULD_BLOCK);
        return;
    case X_SOCK_ERR_NO_BUFS:
        // A send that lacks buffer space is reported like a full socket, so the caller can try
        // again later. For a recv the same error is passed on as a socket error.
        if (sending) {
            XutErrNumSet(X_ERR_WOULD_BLOCK);
            return;
        }
        break;
    case X_SOCK_ERR_CONN_RESET:
    case X_SOCK_ERR_SHUTDOWN:
        // A reset or shut-down connection gives the same error as the orderly close seen in
        // XipcLinkSocketRecv.
        XutErrNumSet(X_ERR_END_OF_FILE);
        return;
    default:
        break;
    }
    // EINTR becomes an interrupt only while the library's interrupt flag is set; otherwise it is
    // reported as a socket error.
    if (err == EINTR && XutInterruptGet() != 0) {
        XutErrNumSet(X_ERR_INTERRUPTED);
        return;
    }
    XutErrNumSetSocket(sock);
}

// Adds one of the socket's addresses with its port; absent when the socket cannot report
// it, but a refused allocation fails.
bool AddAddress(XutProperties list, const char *name, int socket, bool peer) {
    char text[64];
    X_INT4 saved = XutErrNumGet();
    // Cleared so that X_ERR_NO_MEMORY afterwards can only come from this call. A merely
    // unavailable address, such as the peer of a listening socket, then leaves the caller's error
    // as it was.
    XutErrNumSet(X_ERR_NONE);
    X_BOOL have =
        peer ? XutSocketGetPeerNameStr(socket, 1, text) : XutSocketGetNameStr(socket, 1, text);
    if (!have && XutErrNumGet() == X_ERR_NO_MEMORY)
        return false;
    XutErrNumSet(saved);
    return !have || XutPropertiesSet(list, name, text);
}

} // namespace

namespace plex::conn {

// Uses 49152 bytes when the option is missing or not a number, while 0 leaves the system's sizes
// alone. Failures here do not count: the old error is restored.
void ApplySocketBufferSize(int socket) noexcept {
    X_INT4 saved = XutErrNumGet();
    X_REAL8 size = 49152;
    XutOption option = XutOptionLookup("_conn_socket_buffer_size");
    if (option == nullptr || !XutOptionGetNum(option, &size))
        size = 49152;
    if (size != 0) {
        // Limited first, because converting a double beyond the int range is undefined: 3e9 gives
        // INT_MAX, while 8192.7 gives 8192.
        X_INT4 bytes = size >= INT_MAX ? INT_MAX : static_cast<X_INT4>(size);
        XutSocketSetRecvBufSize(socket, bytes);
        XutSocketSetSendBufSize(socket, bytes);
    }
    XutErrNumSet(saved);
}

// Takes over the descriptor: afterwards either the link's device holds it or it has been closed.
X_BOOL AdoptSocket(XipcLink link, X_INT4 fd, bool buffer_size) noexcept {
    if (fd < 0)
        return FALSE;
    if (buffer_size)
        ApplySocketBufferSize(fd);
    XipcLinkSocketDevice device = nullptr;
    if (!XipcLinkSocketDeviceCreate(fd, &device)) {
        XutWinCloseSocket(fd);
        // Set after the close, so that nothing the close reports can replace it.
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    link->device = device;
    return TRUE;
}

} // namespace plex::conn

// Both modes include the close event, so disabling one strips it and it is put back while other
// events remain. From 0, enabling reads gives 0x29, and enabling writes then gives 0x3B. Disabling
// reads leaves 0x12, returned as 0x32; disabling writes after that gives 0, which means no events
// at all.
X_UINT4 plex::conn::NextSelectMask(X_UINT4 current, X_INT4 mode, X_BOOL enable) noexcept {
    X_UINT4 bits =
        mode == 0 ? (kFdRead | kFdAccept | kFdClose) : (kFdWrite | kFdConnect | kFdClose);
    X_UINT4 rest = current & ~bits;
    if (enable)
        return bits | rest;
    return rest != 0 ? (rest | kFdClose) : 0;
}

// Reads the addresses once, so the properties describe the socket as it is now. On failure the
// descriptor stays open and remains the caller's.
X_BOOL XipcLinkSocketDeviceCreate(X_INT4 socket, XipcLinkSocketDevice *device) {
    if (device == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    auto *made = static_cast<XipcLinkSocketDevice>(X_CALLOC(sizeof(XipcLinkSocketDeviceStruct)));
    XutProperties list = made == nullptr ? nullptr : XutPropertiesCreate();
    if (list == nullptr || !AddAddress(list, "link.peer_addr", socket, true) ||
        !AddAddress(list, "link.addr", socket, false) ||
        !XutPropertiesSet(list, "BROADCAST", "false")) {
        if (list != nullptr)
            XutPropertiesDestroy(list);
        X_FREE(made);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    made->socket = socket;
    made->async_select_mask = 0;
    made->address_props = list;
    *device = made;
    return TRUE;
}

// Frees the property list and the record and clears the caller's pointer, but does not close the
// socket. A pointer to null succeeds and does nothing.
X_BOOL XipcLinkSocketDeviceDestroy(XipcLinkSocketDevice *device) {
    if (device == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (*device != nullptr) {
        XutPropertiesDestroy((*device)->address_props);
        X_FREE(*device);
        *device = nullptr;
    }
    return TRUE;
}

X_BOOL XipcLinkSocketAcceptClient(XipcLink server, XipcLink link) {
    if (!plex::conn::AdoptSocket(link, XutSocketAccept(DeviceOf(server)->socket), true))
        return FALSE;
    // The accepted link takes on the server's block mode. If that fails, the new link is
    // destroyed, and the error is saved around the destroy so the caller sees the real cause.
    if (!XipcLinkSetBlockMode(link, server->block_mode)) {
        X_INT4 saved = XutErrNumGet();
        XipcLinkSocketDestroy(link);
        XutErrNumSet(saved);
        return FALSE;
    }
    return TRUE;
}

X_BOOL XipcLinkSocketDestroy(XipcLink link) {
    XipcLinkSocketDevice device = DeviceOf(link);
    X_BOOL result = TRUE;
    if (device != nullptr && device->socket >= 0) {
        // With lingering off, the close returns at once and the system goes on delivering queued
        // data in the background.
        linger off{};
        if (setsockopt(device->socket, SOL_SOCKET, SO_LINGER, &off, sizeof off) != 0)
            XutErrNumSetSocket(plex::platform::SocketErrorFromErrno(errno));
        // The close forgets the socket's readiness registration first.
        if (XutWinCloseSocket(device->socket) != 0)
            result = FALSE;
    }
    // Saved so that freeing the record cannot hide an error from the close.
    X_INT4 saved = XutErrNumGet();
    XipcLinkSocketDeviceDestroy(&device);
    XutErrNumSet(saved);
    // The destroy above cleared only the local pointer, so the link's own must be cleared too.
    link->device = nullptr;
    return result;
}

X_BOOL XipcLinkSocketCheck(XipcLink link, X_INT4 mode, X_REAL8 timeout) {
    return XutSocketCheck(DeviceOf(link)->socket, mode, timeout);
}

X_INT4 XipcLinkSocketSend(XipcLink link, const void *buffer, X_INT4 length) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE could
    // end the process. The result may be less than length, and the caller must send the rest.
    ssize_t n = send(DeviceOf(link)->socket, buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n >= 0)
        return static_cast<X_INT4>(n);
    SetIoError(true);
    return -1;
}

X_INT4 XipcLinkSocketRecv(XipcLink link, void *buffer, X_INT4 length) {
    ssize_t n = recv(DeviceOf(link)->socket, buffer, static_cast<size_t>(length), 0);
    if (n > 0)
        return static_cast<X_INT4>(n);
    // A recv of 0 bytes is returned as -1 with X_ERR_END_OF_FILE, so callers get either a positive
    // count or a failure.
    if (n == 0)
        XutErrNumSet(X_ERR_END_OF_FILE);
    else
        SetIoError(false);
    return -1;
}

X_BOOL XipcLinkSocketSetBlockMode(XipcLink link, X_INT4 mode) {
    if (!XutSocketSetBlockMode(DeviceOf(link)->socket, mode))
        return FALSE;
    link->block_mode = mode;
    return TRUE;
}

X_BOOL XipcLinkSocketGetMultiplexSource(XipcLink link, uintptr_t *source) {
    *source = static_cast<uintptr_t>(DeviceOf(link)->socket);
    return TRUE;
}

X_BOOL XipcWinLinkSocketSetMultiplex(XipcLink link, X_PTR device, X_INT4 mode, X_PTR window,
                                     X_BOOL enable, X_UINT4 /*window_message*/) {
    auto *socket_device = static_cast<XipcLinkSocketDevice>(device);
    // A closed link has no socket left, and its close forgot the registration already.
    if (socket_device == nullptr) {
        if (!enable)
            return TRUE;
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // Starts from the mask last stored in the device, so a change to one mode keeps the other's
    // events.
    X_UINT4 mask = plex::conn::NextSelectMask(socket_device->async_select_mask, mode, enable);
    socket_device->async_select_mask = mask;
    std::int32_t error = plex::platform::WindowAsyncSelect(
        socket_device->socket, window, kSocketMessage, static_cast<std::int32_t>(mask));
    // Once registered the socket is non-blocking; a raw source comes without a link. The
    // mode is written only when it changes: a dispatcher re-enables the notifications after
    // every readiness while other threads send on the link and read its mode.
    if (link != nullptr && link->block_mode != 0)
        link->block_mode = 0;
    // The registration's record could not be had: a refused allocation, not a socket fault.
    if (error == plex::platform::kSockNoBufs)
        return plex::core::OutOfMemory(FALSE);
    if (error != 0) {
        XutErrNumSetSocket(error);
        XutPerror("WSAAsyncSelect");
        return FALSE;
    }
    return TRUE;
}
