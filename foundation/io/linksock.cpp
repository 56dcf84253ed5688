// The socket operations of the built-in link drivers, their overlapped completions, and
// what differs between "local" and "tcp".
#include "foundation/io/link.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/socket.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include "foundation/core/alloc.h"
#include "foundation/core/upcalls.h"
#include "foundation/io/mux.h"
#include "platform/lasterror.h"

namespace {

using plex::platform::GetSocketError;

XutLinkSocketDevice *Device(XutLink link) {
    return static_cast<XutLinkSocketDevice *>(link->device);
}

// Gives -1 both when the link has no device yet and when its device holds no socket, so callers
// can pass the result on and let the socket call itself fail.
int SocketOf(XutLink link) {
    XutLinkSocketDevice *device = Device(link);
    return device != nullptr ? device->socket : -1;
}

// False again after a failed posted connect, because ConnectComplete leaves the device in place
// with socket -1; such a link can be connected anew.
bool HoldsSocket(XutLink link) {
    return SocketOf(link) >= 0;
}

// Stores the socket in the link's device, made when there is none. On a refused
// allocation the socket is closed.
bool StoreSocket(XutLink link, int fd) {
    // The descriptor belongs to this call whatever the outcome, so callers must not close it after
    // a false return. A device already present is reused and its old descriptor overwritten
    // without a close, which is why the connect operations ask Unconnected first.
    XutLinkSocketDevice *device = Device(link);
    if (device == nullptr) {
        device = static_cast<XutLinkSocketDevice *>(X_MALLOC(sizeof(XutLinkSocketDevice)));
        if (device == nullptr) {
            XutWinCloseSocket(fd);
            XutErrNumSet(X_ERR_NO_MEMORY);
            return false;
        }
        link->device = device;
    }
    device->socket = fd;
    return true;
}

// Option "_conn_socket_buffer_size", when not 0, as both buffer sizes; the caller's error
// number is kept.
void ApplyBufferSize(int fd) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutOption option = XutOptionLookup("_conn_socket_buffer_size");
    X_REAL8 size = 0;
    // The range test comes before the casts because converting an out-of-range double to an
    // integer is undefined. Fractions are cut, so 65536.9 sets 65536, while 0.5 counts as unset.
    // The results of both setters are ignored: a refused size does not fail the connection.
    if (option != nullptr && XutOptionGetNum(option, &size) && size >= 1 && size < 2147483647.0) {
        XutSocketSetRecvBufSize(fd, static_cast<X_INT4>(size));
        XutSocketSetSendBufSize(fd, static_cast<X_INT4>(size));
    }
    XutErrNumRestore(state);
}

// An empty address means port 0. For a server this lets the system choose the port, and
// TcpCreateServer then writes the chosen one back into the link.
bool ParseAddressPort(XutLink link, X_INT4 *port) {
    if (link->address[0] == '\0') {
        *port = 0;
        return true;
    }
    return XutLinkTcpParsePort(link->address, port);
}

// A second connect would lose the socket the link holds.
bool Unconnected(XutLink link) {
    if (!HoldsSocket(link))
        return true;
    XutErrNumSet(X_ERR_ALREADY_EXISTS);
    return false;
}

// ---- completions

void ClearResult(XutEvent event) {
    // Runs before an operation is started or queued, so its completion never sees the outcome of
    // an earlier use of the same event.
    event->successful = 0;
    event->bytes = 0;
    event->link_error = 0;
}

// Drops what a posted accept prepared: the new link, its socket and the address buffer.
void ReleaseAccept(XutEvent event) {
    if (XutLink accepted = event->u.accept_link) {
        int fd = SocketOf(accepted);
        if (fd >= 0)
            XutWinCloseSocket(fd);
        // LinkFree leaves the device alone, so it has to be freed here while the link record can
        // still be read.
        X_FREE(accepted->device);
        plex::io::LinkFree(accepted);
        event->u.accept_link = nullptr;
    }
}

// On success the new link stays in event->u.accept_link for whoever takes the event; on failure
// that field is null. The address buffer served only the accept and goes in both cases.
X_BOOL AcceptComplete(XutLink, XutEvent event) {
    if (event->successful != 1) {
        event->link_error = GetSocketError(); // before the close can change it
        ReleaseAccept(event);
    } else {
        ApplyBufferSize(SocketOf(event->u.accept_link));
    }
    XutBufDestroy(event->buf);
    event->buf = nullptr;
    return TRUE;
}

// The bytes were written behind the existing content, so the size grows by the count. With size 20
// and 50 bytes received it becomes 70; on failure the buffer's size is untouched.
X_BOOL RecvComplete(XutLink, XutEvent event) {
    if (event->successful)
        event->buf->size += static_cast<X_INT4>(event->bytes);
    else
        event->link_error = GetSocketError();
    return TRUE;
}

// Moves past what was really sent, which may be less than was posted. With read_position 10, size
// 70 and 25 bytes sent, the position becomes 35 and another post would offer the remaining 35
// bytes.
X_BOOL SendComplete(XutLink, XutEvent event) {
    if (event->successful)
        event->buf->read_position += static_cast<X_INT4>(event->bytes);
    else
        event->link_error = GetSocketError();
    return TRUE;
}

// A posted connect has no port operation behind it: the event is queued at once and this function
// polls the socket each time it comes up. FALSE means the event is not finished and has been
// queued again.
X_BOOL ConnectComplete(XutLink link, XutEvent event) {
    int fd = SocketOf(link);
    // Only a timeout requeues. Any other failure of the check falls through, so that the
    // completing call below can settle the result and report the error.
    if (!XutSocketCheck(fd, 1, 0.1) && XutErrNumGet() == X_ERR_TIMEOUT) {
        // Not connected yet: the packet comes round again.
        XutMuxEventNotifyInternal(event->mux, event);
        return FALSE;
    }
    if (!XutSocketConnectCompleteTcp(fd, 0.0)) {
        event->successful = 0;
        event->link_error = GetSocketError();
        // The socket was closed with the failure; the device must not close it again.
        Device(link)->socket = -1;
    } else {
        event->successful = 1;
        ApplyBufferSize(fd);
    }
    return TRUE;
}

// Turns the result of a failed port start into the library's error number and gives FALSE, so the
// post functions can return it directly.
X_BOOL StartFailed(X_INT4 socket_error) {
    XutErrNumSetSocket(socket_error);
    return FALSE;
}

// ---- tcp

X_BOOL TcpCreateServer(XutLink link) {
    X_INT4 port = 0;
    if (!ParseAddressPort(link, &port))
        return FALSE;
    X_INT4 fd = XutSocketCreateServerTcpEx(link->node, port);
    if (fd < 0)
        return FALSE;
    if (link->address[0] == '\0') {
        // The port the system chose becomes the address.
        char name[64];
        const char *colon = nullptr;
        X_STR chosen = nullptr;
        if (XutSocketGetNameStr(fd, 1, name) && (colon = std::strchr(name, ':')) != nullptr)
            chosen = plex::io::TextCopy(colon + 1);
        if (chosen == nullptr) {
            // Without a colon there is no usable port, and that gets its own error number. With a
            // colon the failure came from TextCopy, whose number is left standing.
            if (colon == nullptr)
                XutErrNumSet(X_ERR_VALUE_INVALID);
            XutWinCloseSocket(fd);
            return FALSE;
        }
        // The old address is released only once the new one exists, so a failure above leaves the
        // link's address as it was. Links made later by a posted accept copy this real port.
        X_FREE(link->address);
        link->address = chosen;
    }
    ApplyBufferSize(fd);
    return StoreSocket(link, fd);
}

X_BOOL TcpConnect(XutLink link, X_REAL8) {
    X_INT4 port = 0;
    if (!Unconnected(link) || !ParseAddressPort(link, &port))
        return FALSE;
    X_INT4 fd = XutSocketCreateClientTcp(link->node, port);
    if (fd < 0)
        return FALSE;
    ApplyBufferSize(fd);
    return StoreSocket(link, fd);
}

// Begins the connect, stores the socket and queues the event itself. The completion function must
// be set before the event is queued, and the buffer sizes wait until ConnectComplete sees success.
X_BOOL TcpPostConnect(XutLink link, XutMux mux, XutEvent event) {
    X_INT4 port = 0;
    if (!Unconnected(link) || !ParseAddressPort(link, &port))
        return FALSE;
    X_INT4 fd = XutSocketConnectBeginTcp(link->node, port, 0);
    // When StoreSocket fails it has already closed the descriptor, so both failures can return the
    // same way.
    if (fd < 0 || !StoreSocket(link, fd))
        return FALSE;
    event->complete = ConnectComplete;
    ClearResult(event);
    return XutMuxEventNotifyInternal(mux, event);
}

// ---- local: no local sockets on this platform

X_BOOL Unsupported(X_INT4 fd) {
    // Keeps a reason given by the socket call and fills in "unsupported" only when it gave none.
    // This works because the callers clear the error number first.
    if (fd < 0 && XutErrNumGet() == 0)
        XutErrNumSet(X_ERR_UNSUPPORTED);
    return FALSE;
}

X_BOOL LocalCreateServer(XutLink link) {
    // Without this reset, a number left from earlier work would be taken by Unsupported for the
    // reason of this failure.
    XutErrNumSet(X_ERR_NONE);
    X_INT4 fd = XutSocketCreateServerLocal(link->address);
    if (fd < 0)
        return Unsupported(fd);
    ApplyBufferSize(fd);
    return StoreSocket(link, fd);
}

X_BOOL LocalConnect(XutLink link, X_REAL8) {
    char node[256];
    // A local link can only reach its own machine, so the link's node must match this node's name,
    // ignoring case. A name that cannot be obtained is treated as a mismatch.
    if (XutGetNodeName(node) == nullptr || strcasecmp(node, link->node) != 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    if (!Unconnected(link))
        return FALSE;
    XutErrNumSet(X_ERR_NONE);
    X_INT4 fd = XutSocketCreateClientLocal(link->address);
    if (fd < 0)
        return Unsupported(fd);
    ApplyBufferSize(fd);
    return StoreSocket(link, fd);
}

// Each path returns FALSE and the event is never queued, so no completion follows this call.
X_BOOL LocalPostConnect(XutLink link, XutMux, XutEvent) {
    if (!Unconnected(link))
        return FALSE;
    XutErrNumSet(X_ERR_NONE);
    X_INT4 fd = XutSocketConnectBeginLocal(link->address);
    if (fd < 0)
        return Unsupported(fd);
    StoreSocket(link, fd);
    XutErrNumSet(X_ERR_UNSUPPORTED);
    return FALSE;
}

} // namespace

namespace plex::io {
// The values follow the member order of DriverOps. The extern declarations in the header give
// these constants external linkage; a namespace-level const would otherwise be visible in this
// source only.
const DriverOps kLocalOps{LocalCreateServer, LocalConnect, LocalPostConnect};
const DriverOps kTcpOps{TcpCreateServer, TcpConnect, TcpPostConnect};
} // namespace plex::io

// Creates no socket: that is left to the connect operations, which refuse a link that already
// holds one.
X_BOOL XutLinkSocketCreateClient(XutLink link) {
    if (link == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    return TRUE;
}

// Waits on the server's socket and puts the accepted one into the second link, whose device is
// made here if it has none.
X_BOOL XutLinkSocketAcceptClient(XutLink server, XutLink link) {
    if (server == nullptr || link == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    X_INT4 fd = XutSocketAccept(SocketOf(server));
    if (fd < 0)
        return FALSE;
    ApplyBufferSize(fd);
    return StoreSocket(link, fd);
}

X_BOOL XutLinkSocketDestroy(XutLink link) {
    if (link == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    X_BOOL rc = TRUE;
    int fd = SocketOf(link);
    if (fd >= 0 && XutWinCloseSocket(fd) != 0)
        rc = FALSE; // the close set error 29
    // The device goes even when the close failed, and the cleared pointer makes a repeated call
    // find no socket to close. The link record itself remains the caller's.
    X_FREE(link->device);
    link->device = nullptr;
    return rc;
}

X_BOOL XutLinkSocketCheck(XutLink link, X_INT4 mode, X_REAL8 timeout) {
    if (link == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    return XutSocketCheck(SocketOf(link), mode, timeout);
}

namespace {

// Error numbers of a failed receive or send.
X_INT4 Failed(int err, bool sending) {
    // A reset or shut-down connection is reported as end of file, the same number Recv uses for an
    // orderly close, so callers test for one condition. Lack of buffer space while sending is
    // passing and counts as "would block"; while receiving it is an ordinary socket error.
    X_INT4 code = plex::platform::SocketErrorFromErrno(err);
    switch (code) {
    case plex::platform::kSockConnReset:
    case plex::platform::kSockShutdown:
        XutErrNumSet(X_ERR_END_OF_FILE);
        break;
    case plex::platform::kSockWouldBlock:
        XutErrNumSet(X_ERR_WOULD_BLOCK);
        break;
    case plex::platform::kSockNoBufs:
        if (sending) {
            XutErrNumSet(X_ERR_WOULD_BLOCK);
            break;
        }
        [[fallthrough]];
    default:
        if (err == EINTR)
            XutErrNumSet(X_ERR_INTERRUPTED);
        else
            XutErrNumSetSocket(code);
    }
    return -1;
}

} // namespace

// Returns as soon as some bytes arrive, possibly fewer than length. A peer's close is -1 with the
// end-of-file number, not 0.
X_INT4 XutLinkSocketRecv(XutLink link, X_PTR buffer, X_INT4 length) {
    if (link == nullptr || buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    for (;;) {
        ssize_t n = recv(SocketOf(link), buffer, static_cast<size_t>(length), 0);
        if (n > 0)
            return static_cast<X_INT4>(n);
        if (n == 0) {
            XutErrNumSet(X_ERR_END_OF_FILE);
            return -1;
        }
        // A signal that is not a counted interrupt does not end the call.
        if (errno == EINTR && XutInterruptGet() == 0)
            continue;
        return Failed(errno, false);
    }
}

X_INT4 XutLinkSocketSend(XutLink link, X_PTR buffer, X_INT4 length) {
    if (link == nullptr || buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    for (;;) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE,
        // which by default ends the process. The count may be short, and the caller must send the
        // rest.
        ssize_t n = send(SocketOf(link), buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<X_INT4>(n);
        if (errno == EINTR && XutInterruptGet() == 0)
            continue;
        return Failed(errno, true);
    }
}

X_BOOL XutLinkSocketSetBlockMode(XutLink link, X_INT4 mode) {
    if (link == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (!XutSocketSetBlockMode(SocketOf(link), mode))
        return FALSE;
    // Recorded only after the socket took the mode, so the field does not claim a mode that was
    // refused.
    link->block_mode = mode;
    return TRUE;
}

// Prepares everything the accept needs beforehand: a new link copied from the listening one, a
// fresh socket inside it and an address buffer. Once started, all of it hangs on the event until
// AcceptComplete runs.
X_BOOL XutLinkSocketPostAccept(XutLink link, XutMux mux, XutEvent event) {
    if (link == nullptr || mux == nullptr || event == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    event->complete = AcceptComplete;
    event->u.accept_link = plex::io::LinkNew(link->driver, link->node, link->address);
    if (event->u.accept_link == nullptr)
        return FALSE;
    ClearResult(event);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        XutErrNumSetSocket(plex::platform::SocketErrorFromErrno(errno));
        XutPerror("socket");
        plex::io::LinkFree(event->u.accept_link);
        event->u.accept_link = nullptr;
        return FALSE;
    }
    // StoreSocket has closed the socket and made no device, so freeing the link is enough here;
    // the later failures need ReleaseAccept.
    if (!StoreSocket(event->u.accept_link, fd)) {
        plex::io::LinkFree(event->u.accept_link);
        event->u.accept_link = nullptr;
        return FALSE;
    }
    event->buf = XutBufCreate(128);
    if (event->buf == nullptr || XutBufAllocAligned(event->buf, 128, 1) == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        ReleaseAccept(event);
        XutBufDestroy(event->buf);
        event->buf = nullptr;
        return FALSE;
    }
    X_INT4 rc = plex::platform::PortStartAccept(plex::io::MuxPort(mux), SocketOf(link), fd,
                                                &event->overlapped);
    // The start's error stays in rc and is set last, after the cleanup, whose own calls could
    // otherwise overwrite the number.
    if (rc != 0) {
        ReleaseAccept(event);
        XutBufDestroy(event->buf);
        event->buf = nullptr;
        return StartFailed(rc);
    }
    return TRUE;
}

X_BOOL XutLinkSocketPostRecv(XutLink link, XutMux mux, XutEvent event) {
    if (link == nullptr || mux == nullptr || event == nullptr || event->buf == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    event->complete = RecvComplete;
    ClearResult(event);
    XutBuf buf = event->buf;
    // Receives into the free tail of the buffer. With 128 bytes allocated and size 20, up to 108
    // bytes go to data + 20. The address is fixed now, so the buffer must not move or be freed
    // before the completion.
    event->data.length = static_cast<X_UINT4>(buf->allocated_size - buf->size);
    event->data.data = buf->data + buf->size;
    X_INT4 rc =
        plex::platform::PortStartRecv(plex::io::MuxPort(mux), SocketOf(link), event->data.data,
                                      event->data.length, &event->overlapped);
    return rc == 0 ? TRUE : StartFailed(rc);
}

X_BOOL XutLinkSocketPostSend(XutLink link, XutMux mux, XutEvent event) {
    if (link == nullptr || mux == nullptr || event == nullptr || event->buf == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    event->complete = SendComplete;
    ClearResult(event);
    XutBuf buf = event->buf;
    // Offers only the unread part: with size 70 and read_position 10, 60 bytes from data + 10.
    // RecvComplete's counterpart, SendComplete, advances the position afterwards.
    event->data.length = static_cast<X_UINT4>(buf->size - buf->read_position);
    event->data.data = buf->data + buf->read_position;
    X_INT4 rc =
        plex::platform::PortStartSend(plex::io::MuxPort(mux), SocketOf(link), event->data.data,
                                      event->data.length, &event->overlapped);
    return rc == 0 ? TRUE : StartFailed(rc);
}

// Accepts a decimal number or a TCP service name. On failure *port is left unchanged.
X_BOOL XutLinkTcpParsePort(X_CONST_STR text, X_INT4 *port) {
    if (text == nullptr || port == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // Empty text passes as all digits and gives port 0. Anything with another character, such as
    // "-1" or "80x", is looked up as a service name.
    bool digits = true;
    for (const char *p = text; *p != '\0'; p++)
        digits = digits && *p >= '0' && *p <= '9';
    if (digits) {
        X_INT4 value = 0;
        for (const char *p = text; *p != '\0'; p++) {
            value = value * 10 + (*p - '0');
            // Checking after each digit also prevents overflow, since the value never exceeds
            // 655359 before it is refused. "70000" reaches 7000, then 70000, and fails; "0080"
            // gives 80.
            if (value > 65535) {
                XutErrNumSet(X_ERR_VALUE_INVALID);
                return FALSE;
            }
        }
        *port = value;
        return TRUE;
    }
    servent entry{};
    servent *found = nullptr;
    char scratch[1024];
    // The lookup returns 0 with a null result when the name is simply unknown, so both must be
    // tested. The reentrant form keeps its strings in scratch, and only the port number is taken
    // from the entry.
    if (getservbyname_r(text, "tcp", &entry, scratch, sizeof scratch, &found) != 0 ||
        found == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    *port = ntohs(static_cast<uint16_t>(found->s_port));
    return TRUE;
}

// The link layer names the same parser after its socket operations.
extern "C" X_API X_BOOL XipcLinkSocketParsePort(X_CONST_STR text, X_INT4 *port)
    __attribute__((alias("XutLinkTcpParsePort")));
