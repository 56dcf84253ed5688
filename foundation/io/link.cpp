// Low-level links: creation, the synchronous calls, overlapped posts on a multiplexer,
// and the process-wide registry of link drivers.
#include "foundation/io/link.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>

#include <cmath>
#include <cstring>

#include "foundation/core/alloc.h"
#include "foundation/io/mux.h"
#include "foundation/sync/sync.h"

namespace {

// Checks the arguments of link calls and passes them to the function table of the link's driver.
// Drivers live in a registry guarded by the process mutex and built on first use with "local" and
// "tcp". A link borrows its driver without counting it, so the driver has to outlive its links.
// Overlapped calls go through Post, which creates an event, attaches the link to the multiplexer
// and starts the operation with RepostLink, the function the event also carries. NullPointer
// returns false so that a failed check can report and return in one statement.
bool NullPointer() {
    XutErrNumSet(X_ERR_NULL_POINTER);
    return false;
}

// Accepts -1 exactly and anything from 0 up; -0.5 is bad. Written as a negated test so that a NaN,
// for which both comparisons are false, is refused too.
bool BadTimeout(X_REAL8 timeout) {
    return !(timeout == -1.0 || timeout >= 0.0);
}

// ---- the registry

XutHash registry = nullptr; // built once, kept for the process

XutLinkDriver NewDriver(X_CONST_STR name, X_INT4 kind, const XutLinkDriverStruct &ops) {
    auto *driver = static_cast<XutLinkDriver>(X_MALLOC(sizeof(XutLinkDriverStruct)));
    X_STR copy = plex::io::TextCopy(name);
    // Both allocations are attempted before the one check, so this branch may hold either of them
    // and gives back both.
    if (driver == nullptr || copy == nullptr) {
        X_FREE(driver);
        X_FREE(copy);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    *driver = ops;
    // The three fields below are set after the structure copy, which would otherwise overwrite
    // them with the placeholders in ops.
    driver->name = copy;
    driver->kind = kind;
    driver->user_prop = nullptr;
    return driver;
}

// The table for a built-in driver. Both kinds share the socket functions and differ in just three
// entries: create_server, connect and post_connect. The values are positional and have to follow
// the field order of XutLinkDriverStruct; the name and kind given here are placeholders that
// NewDriver replaces.
XutLinkDriverStruct BuiltIn(const plex::io::DriverOps &own) {
    return {nullptr,
            0,
            own.create_server,
            XutLinkSocketCreateClient,
            XutLinkSocketAcceptClient,
            XutLinkSocketDestroy,
            XutLinkSocketCheck,
            own.connect,
            XutLinkSocketRecv,
            XutLinkSocketSend,
            XutLinkSocketSetBlockMode,
            XutLinkSocketPostAccept,
            own.post_connect,
            XutLinkSocketPostRecv,
            XutLinkSocketPostSend,
            nullptr};
}

// Inserts the driver unless its name is taken; under the process mutex.
XutLinkDriver Register(X_CONST_STR name, X_INT4 kind, const XutLinkDriverStruct &ops) {
    // Uses the registry variable itself, so the table must exist already; Registry() relies on
    // this while it is still filling the table.
    if (XutHashLookup(registry, const_cast<X_STR>(name)) != nullptr) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        return nullptr;
    }
    XutLinkDriver driver = NewDriver(name, kind, ops);
    if (driver == nullptr)
        return nullptr;
    // The key is the driver's own copy of the name, not the caller's text, so it must stay
    // allocated as long as the entry does.
    if (!XutHashInsert(registry, driver->name, driver)) {
        X_FREE(driver->name);
        X_FREE(driver);
        return nullptr;
    }
    return driver;
}

// The registry, built on first use with the two built-in drivers; under the process
// mutex.
XutHash Registry() {
    if (registry == nullptr) {
        XutHash table = XutHashCreateStri(4);
        if (table == nullptr)
            return nullptr;
        // Published before the two calls below, because Register reads this variable.
        registry = table;
        Register("local", 0, BuiltIn(plex::io::kLocalOps));
        Register("tcp", 1, BuiltIn(plex::io::kTcpOps));
    }
    return registry;
}

// ---- posting

X_BOOL RepostLink(X_PTR object, XutMux mux, XutEvent event) {
    auto link = static_cast<XutLink>(object);
    switch (event->type) {
    case plex::io::kAcceptEvent:
        return link->driver->post_accept(link, mux, event);
    case plex::io::kConnectEvent:
        return link->driver->post_connect(link, mux, event);
    case plex::io::kRecvEvent:
        return link->driver->post_recv(link, mux, event);
    // Post creates events of four types, so what remains here is the send.
    default:
        return link->driver->post_send(link, mux, event);
    }
}

// Attaches the link's socket to the mux at its first post that finds one.
bool Attach(XutLink link, XutMux mux) {
    // A link stays with the first multiplexer it was attached to. Posting to the same one again is
    // fine; another one gives X_ERR_MUX_MISMATCH.
    if (link->mux != nullptr) {
        if (link->mux == mux)
            return true;
        XutErrNumSet(X_ERR_MUX_MISMATCH);
        return false;
    }
    // The cast applies to links of any driver, so a driver whose links are posted must keep an
    // XutLinkSocketDevice, or NULL, as the device.
    auto *device = static_cast<XutLinkSocketDevice *>(link->device);
    // link->mux stays NULL in this case, so the next post tries again.
    if (device == nullptr || device->socket < 0)
        return true; // attached once its socket exists
    // Block mode 0 is set before the socket joins the port, and the link's mux is recorded only
    // after both steps succeed. A failed attempt is therefore repeated by the next post.
    if (!XutLinkSetBlockMode(link, 0))
        return false;
    int rc = plex::platform::PortAssociate(plex::io::MuxPort(mux), device->socket);
    if (rc != 0) {
        XutErrNumSetOs(rc);
        return false;
    }
    link->mux = mux;
    return true;
}

// Frees an event that never started, keeping the error that stopped it.
XutEvent Drop(XutEvent event) {
    // Destroying the event may set an error number of its own, so the state is put aside and
    // restored: the caller of the post sees why it failed.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutEventDestroy(event);
    XutErrNumRestore(state);
    return nullptr;
}

XutEvent Post(XutLink link, XutMux mux, X_INT4 type, XutBuf buffer, XutEventHandler handler,
              X_PTR argument) {
    if (link == nullptr || mux == nullptr || link->driver == nullptr) {
        NullPointer();
        return nullptr;
    }
    // Made first: a refused allocation leaves the link unattached.
    XutEvent event = plex::io::LinkEventCreate(type, link, mux, handler, argument, RepostLink);
    if (event == nullptr)
        return nullptr;
    // Fails before anything was started, so the event can simply be destroyed.
    if (!Attach(link, mux))
        return Drop(event);
    // Set before the start, because the driver's post function is handed no buffer of its own and
    // can find it only in the event.
    event->buf = buffer;
    if (!RepostLink(link, mux, event))
        return Drop(event);
    return event;
}

} // namespace

namespace plex::io {

// Copies text with its terminator, so "tcp" takes 4 bytes. The text must not be NULL. The error
// number is set here, which lets LinkNew return without setting it again.
X_STR TextCopy(X_CONST_STR text) noexcept {
    size_t length = std::strlen(text) + 1;
    auto copy = static_cast<X_STR>(X_MALLOC(length));
    if (copy == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    std::memcpy(copy, text, length);
    return copy;
}

XutLink LinkNew(XutLinkDriver driver, X_CONST_STR node, X_CONST_STR address) noexcept {
    // Zeroed, so a new link has no device and no mux, and LinkFree can take one that is half
    // built.
    auto link = static_cast<XutLink>(X_CALLOC(sizeof(XutLinkStruct)));
    if (link == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    link->driver = driver;
    link->node = TextCopy(node);
    link->address = TextCopy(address);
    // Tested together after both copies; the driver has not seen the link yet, so freeing the
    // record is enough.
    if (link->node == nullptr || link->address == nullptr) {
        LinkFree(link);
        return nullptr;
    }
    return link;
}

// Releases the record and its two texts, nothing more. The device and user_prop are left alone, so
// the driver's destroy function has to run first for a link that was opened.
void LinkFree(XutLink link) noexcept {
    X_FREE(link->node);
    X_FREE(link->address);
    X_FREE(link);
}

} // namespace plex::io

// ---- links

XutLink XutLinkCreateServer(X_CONST_STR driver_name, X_CONST_STR node, X_CONST_STR address) {
    if (driver_name == nullptr || node == nullptr) {
        NullPointer();
        return nullptr;
    }
    XutLinkDriver driver = XutLinkDriverLookup(driver_name);
    if (driver == nullptr)
        return nullptr;
    // A server may leave out its address, which is then stored as an empty string.
    // XutLinkCreateClient insists on one.
    XutLink link = plex::io::LinkNew(driver, node, address != nullptr ? address : "");
    if (link == nullptr)
        return nullptr;
    // When the driver fails, just the record is freed, not passed to the driver's destroy
    // function. A create function that returns false must therefore have released whatever it had
    // acquired. The same holds for create_client and accept_client.
    if (!driver->create_server(link)) {
        plex::io::LinkFree(link);
        return nullptr;
    }
    return link;
}

XutLink XutLinkCreateClient(X_CONST_STR driver_name, X_CONST_STR node, X_CONST_STR address) {
    if (driver_name == nullptr || node == nullptr || address == nullptr) {
        NullPointer();
        return nullptr;
    }
    XutLinkDriver driver = XutLinkDriverLookup(driver_name);
    if (driver == nullptr)
        return nullptr;
    XutLink link = plex::io::LinkNew(driver, node, address);
    if (link == nullptr)
        return nullptr;
    if (!driver->create_client(link)) {
        plex::io::LinkFree(link);
        return nullptr;
    }
    return link;
}

XutLink XutLinkAcceptClient(XutLink server) {
    if (server == nullptr || server->driver == nullptr) {
        NullPointer();
        return nullptr;
    }
    // The new link starts with copies of the server's node and address and shares its driver; the
    // driver's accept function does the rest. The server link stays the caller's and can accept
    // again.
    XutLink link = plex::io::LinkNew(server->driver, server->node, server->address);
    if (link == nullptr)
        return nullptr;
    if (!server->driver->accept_client(server, link)) {
        plex::io::LinkFree(link);
        return nullptr;
    }
    return link;
}

X_BOOL XutLinkDestroy(XutLink link) {
    if (link == nullptr || link->driver == nullptr)
        return NullPointer();
    // The driver goes first, while the record is still whole. The record is freed whatever the
    // driver answers, so the link is gone even when FALSE comes back.
    X_BOOL rc = link->driver->destroy(link);
    plex::io::LinkFree(link);
    return rc;
}

X_BOOL XutLinkCheck(XutLink link, X_INT4 mode, X_REAL8 timeout) {
    if (link == nullptr || link->driver == nullptr)
        return NullPointer();
    // Validated here so that drivers receive just mode 0 or 1 and an acceptable timeout. RecvLoop
    // asks with mode 0 before it receives.
    if ((mode != 0 && mode != 1) || BadTimeout(timeout)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return link->driver->check(link, mode, timeout);
}

X_BOOL XutLinkConnect(XutLink link, X_REAL8 timeout) {
    if (link == nullptr || link->driver == nullptr)
        return NullPointer();
    if (BadTimeout(timeout)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return link->driver->connect(link, timeout);
}

namespace {

// The common checks of the receive and send calls: -1 to fail, 0 for nothing to move, 1
// to call the driver.
int Movable(XutLink link, X_PTR buffer, X_INT4 length, X_INT4 least) {
    if (link == nullptr || link->driver == nullptr || buffer == nullptr) {
        NullPointer();
        return -1;
    }
    // With least 0, a length of 0 passes and moves nothing, and a negative one fails. With least
    // 1, as in RecvLoop, a length of 0 fails as well.
    if (length < least) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return -1;
    }
    return length == 0 ? 0 : 1;
}

// Receives until the buffer is full. A failure part way returns what has arrived: asked for 10
// bytes, with 4 received before an error, the result is 4. Only a failure before the first byte
// gives -1, so callers have to compare the result with the length they asked for.
X_INT4 RecvLoop(XutLink link, X_PTR buffer, X_INT4 length, const X_REAL8 *timeout) {
    int go = Movable(link, buffer, length, 1);
    if (go <= 0)
        return -1;
    auto *at = static_cast<X_UCHAR *>(buffer);
    X_INT4 total = 0;
    while (total < length) {
        // The timeout applies to each wait, not to the whole call: data arriving in three pieces
        // with a timeout of 5 may take nearly 15 in all. Without a timeout the check is skipped
        // and the driver's receive decides how long to wait.
        if (timeout != nullptr && !XutLinkCheck(link, 0, *timeout))
            return total == 0 ? -1 : total;
        X_INT4 n = XutLinkRecv(link, at + total, length - total);
        if (n < 0)
            return total == 0 ? -1 : total;
        total += n;
    }
    return total;
}

} // namespace

X_INT4 XutLinkRecv(XutLink link, X_PTR buffer, X_INT4 length) {
    int go = Movable(link, buffer, length, 0);
    // A length of 0 returns 0 without reaching the driver.
    return go <= 0 ? go : link->driver->recv(link, buffer, length);
}

X_INT4 XutLinkSend(XutLink link, X_PTR buffer, X_INT4 length) {
    int go = Movable(link, buffer, length, 0);
    return go <= 0 ? go : link->driver->send(link, buffer, length);
}

// May return fewer bytes than asked when an error interrupts it; see RecvLoop.
X_INT4 XutLinkRecvAll(XutLink link, X_PTR buffer, X_INT4 length) {
    return RecvLoop(link, buffer, length, nullptr);
}

X_INT4 XutLinkRecvTimeout(XutLink link, X_PTR buffer, X_INT4 length, X_REAL8 timeout) {
    return RecvLoop(link, buffer, length, &timeout);
}

XutEvent XutLinkPostAccept(XutLink link, XutMux mux, XutEventHandler handler, X_PTR argument) {
    // An accept moves no data, so the event carries a NULL buffer.
    return Post(link, mux, plex::io::kAcceptEvent, nullptr, handler, argument);
}

XutEvent XutLinkPostConnect(XutLink link, XutMux mux, XutEventHandler handler, X_PTR argument) {
    return Post(link, mux, plex::io::kConnectEvent, nullptr, handler, argument);
}

XutEvent XutLinkPostRecv(XutLink link, XutMux mux, XutBuf buffer, XutEventHandler handler,
                         X_PTR argument) {
    // Checked here and not in Post, which also serves accept and connect and takes their NULL
    // buffer as normal.
    if (buffer == nullptr) {
        NullPointer();
        return nullptr;
    }
    return Post(link, mux, plex::io::kRecvEvent, buffer, handler, argument);
}

XutEvent XutLinkPostSend(XutLink link, XutMux mux, XutBuf buffer, XutEventHandler handler,
                         X_PTR argument) {
    if (buffer == nullptr) {
        NullPointer();
        return nullptr;
    }
    return Post(link, mux, plex::io::kSendEvent, buffer, handler, argument);
}

// For drivers without overlapped calls: it fits the post entries of the table, which
// XutLinkDriverCreate does not let anyone leave empty. A post on such a driver fails, Drop
// destroys the event, and the caller finds X_ERR_UNSUPPORTED.
X_BOOL XutLinkPostUnsupported(XutLink link, XutMux mux, XutEvent event) {
    if (link == nullptr || mux == nullptr || event == nullptr)
        return NullPointer();
    XutErrNumSet(X_ERR_UNSUPPORTED);
    return FALSE;
}

X_BOOL XutLinkGetAddress(XutLink link, X_CONST_STR *driver, X_CONST_STR *node,
                         X_CONST_STR *address) {
    if (link == nullptr || link->driver == nullptr)
        return NullPointer();
    // Any of the three outputs may be NULL and is then skipped. The texts are not copies: the name
    // belongs to the driver and the other two to the link, and they last as long as their owner.
    if (driver != nullptr)
        *driver = link->driver->name;
    if (node != nullptr)
        *node = link->node;
    if (address != nullptr)
        *address = link->address;
    return TRUE;
}

X_BOOL XutLinkGetBlockMode(XutLink link, X_INT4 *mode) {
    if (link == nullptr || mode == nullptr)
        return NullPointer();
    *mode = link->block_mode;
    return TRUE;
}

X_BOOL XutLinkSetBlockMode(XutLink link, X_INT4 mode) {
    if (link == nullptr || link->driver == nullptr)
        return NullPointer();
    if (mode != 0 && mode != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    // The link's block_mode field is not written here, so XutLinkGetBlockMode shows whatever the
    // driver has stored there.
    return link->driver->set_block_mode(link, mode);
}

X_BOOL XutLinkGetDriver(XutLink link, XutLinkDriver *driver) {
    if (link == nullptr || driver == nullptr)
        return NullPointer();
    *driver = link->driver;
    return TRUE;
}

X_BOOL XutLinkGetDevice(XutLink link, X_PTR *device) {
    if (link == nullptr || device == nullptr)
        return NullPointer();
    *device = link->device;
    return TRUE;
}

X_BOOL XutLinkSetDevice(XutLink link, X_PTR device) {
    if (link == nullptr)
        return NullPointer();
    // The previous device is neither closed nor freed; the caller takes care of it.
    link->device = device;
    return TRUE;
}

X_BOOL XutLinkGetUserProp(XutLink link, X_PTR *value) {
    if (link == nullptr || value == nullptr)
        return NullPointer();
    *value = link->user_prop;
    return TRUE;
}

X_BOOL XutLinkSetUserProp(XutLink link, X_PTR value) {
    if (link == nullptr)
        return NullPointer();
    // Kept as an opaque pointer. Destroying the link does not free what it points to.
    link->user_prop = value;
    return TRUE;
}

// ---- drivers

XutLinkDriver
XutLinkDriverCreate(X_CONST_STR name, X_INT4 kind, XutLinkCreateServerFunc create_server,
                    XutLinkCreateClientFunc create_client, XutLinkAcceptClientFunc accept_client,
                    XutLinkDestroyFunc destroy, XutLinkCheckFunc check, XutLinkConnectFunc connect,
                    XutLinkRecvFunc recv, XutLinkSendFunc send,
                    XutLinkSetBlockModeFunc set_block_mode, XutLinkPostAcceptFunc post_accept,
                    XutLinkPostConnectFunc post_connect, XutLinkPostRecvFunc post_recv,
                    XutLinkPostSendFunc post_send) {
    if (name == nullptr) {
        NullPointer();
        return nullptr;
    }
    if (kind != 0 && kind != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    // Positional, like BuiltIn. The name, kind and property are placeholders for NewDriver.
    XutLinkDriverStruct ops{
        nullptr, 0,    create_server,  create_client, accept_client, destroy,   check,     connect,
        recv,    send, set_block_mode, post_accept,   post_connect,  post_recv, post_send, nullptr};
    // Every function is required, which is what lets the link calls go through the table without
    // testing each entry.
    if (!create_server || !create_client || !accept_client || !destroy || !check || !connect ||
        !recv || !send || !set_block_mode || !post_accept || !post_connect || !post_recv ||
        !post_send) {
        NullPointer();
        return nullptr;
    }
    plex::ut::ProcessLock lock;
    // Builds the registry first, so the names "local" and "tcp" are already taken when a caller's
    // first driver arrives; reusing one gives X_ERR_ALREADY_EXISTS.
    if (Registry() == nullptr)
        return nullptr;
    return Register(name, kind, ops);
}

X_BOOL XutLinkDriverDestroy(XutLinkDriver driver) {
    if (driver == nullptr)
        return NullPointer();
    {
        plex::ut::ProcessLock lock;
        // The entry is removed only if it is this very driver, not another registered under an
        // equal name. It must go before the name is freed below, since the table uses that name as
        // its key.
        if (registry != nullptr && XutHashLookup(registry, driver->name) == driver)
            XutHashDelete(registry, driver->name);
    }
    X_FREE(driver->name);
    X_FREE(driver);
    return TRUE;
}

XutLinkDriver XutLinkDriverLookup(X_CONST_STR name) {
    if (name == nullptr) {
        NullPointer();
        return nullptr;
    }
    plex::ut::ProcessLock lock;
    XutHash table = Registry();
    if (table == nullptr)
        return nullptr;
    // The result is the registered driver itself, with no reference counted. The cast is there
    // because the table takes its key as a non-const string.
    auto driver = static_cast<XutLinkDriver>(XutHashLookup(table, const_cast<X_STR>(name)));
    if (driver == nullptr)
        XutErrNumSet(X_ERR_NOT_FOUND);
    return driver;
}

namespace {

// Carries the caller's function and argument through the single pointer that XutHashTraverse
// passes on. It lives on the stack of XutLinkDriverTraverse, which outlasts the walk.
struct TraverseCall {
    XutLinkDriverTraverseFunc function;
    X_PTR argument;
};

// Turns the table's untyped key and value back into a name and a driver, and hands the caller's
// result on unchanged.
X_INT4 TraverseOne(X_PTR key, X_PTR value, X_PTR arg) {
    auto *call = static_cast<TraverseCall *>(arg);
    return call->function(static_cast<X_CONST_STR>(key), static_cast<XutLinkDriver>(value),
                          call->argument);
}

} // namespace

X_INT4 XutLinkDriverTraverse(XutLinkDriverTraverseFunc function, X_PTR argument) {
    if (function == nullptr) {
        NullPointer();
        return 0;
    }
    X_INT4 result = 0;
    {
        // The callback runs with the process mutex held, so other threads cannot add or remove
        // drivers during the walk.
        plex::ut::ProcessLock lock;
        XutHash table = Registry();
        if (table == nullptr)
            return 0;
        TraverseCall call{function, argument};
        result = XutHashTraverse(table, TraverseOne, &call);
    }
    // Marks a walk that no callback ended. The 0 returned earlier for a NULL function or a
    // registry that could not be built keeps its own error number instead.
    if (result == 0)
        XutErrNumSet(X_ERR_END_OF_TRAVERSAL);
    return result;
}

X_BOOL XutLinkDriverGetName(XutLinkDriver driver, X_CONST_STR *name) {
    if (driver == nullptr || name == nullptr)
        return NullPointer();
    *name = driver->name;
    return TRUE;
}

X_BOOL XutLinkDriverGetUserProp(XutLinkDriver driver, X_PTR *value) {
    if (driver == nullptr || value == nullptr)
        return NullPointer();
    *value = driver->user_prop;
    return TRUE;
}

X_BOOL XutLinkDriverSetUserProp(XutLinkDriver driver, X_PTR value) {
    if (driver == nullptr)
        return NullPointer();
    // Belongs to the caller: XutLinkDriverDestroy frees the driver without touching it.
    driver->user_prop = value;
    return TRUE;
}

XutLinkDriver XutLinkDriverLocalInit(void) {
    // Registers the built-in driver again after it has been destroyed. While "local" is still
    // registered, which includes the first use of the registry, the result is NULL with
    // X_ERR_ALREADY_EXISTS.
    XutLinkDriverStruct ops = BuiltIn(plex::io::kLocalOps);
    return XutLinkDriverCreate("local", 0, ops.create_server, ops.create_client, ops.accept_client,
                               ops.destroy, ops.check, ops.connect, ops.recv, ops.send,
                               ops.set_block_mode, ops.post_accept, ops.post_connect, ops.post_recv,
                               ops.post_send);
}

XutLinkDriver XutLinkDriverTcpInit(void) {
    // Works like XutLinkDriverLocalInit, for the name "tcp" and kind 1.
    XutLinkDriverStruct ops = BuiltIn(plex::io::kTcpOps);
    return XutLinkDriverCreate("tcp", 1, ops.create_server, ops.create_client, ops.accept_client,
                               ops.destroy, ops.check, ops.connect, ops.recv, ops.send,
                               ops.set_block_mode, ops.post_accept, ops.post_connect, ops.post_recv,
                               ops.post_send);
}
