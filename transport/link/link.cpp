// Link objects: made from a link name by its driver, and the calls that move data
// through the link's filter table.
#include "transport/link/link.h"

#include <plexcore/conn/linkprops.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/time.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "foundation/core/alloc.h"
#include "transport/link/registry.h"

namespace plex::conn {

// A link record with a filter table filled from the driver; NULL with X_ERR_NO_MEMORY.
XipcLink NewLink(XipcLinkDriver driver, const char *name, XipcLinkProps properties) {
    auto *link = static_cast<XipcLink>(X_CALLOC(sizeof(XipcLinkStruct)));
    auto *filter = static_cast<XipcLinkFilter *>(X_CALLOC(sizeof(XipcLinkFilter)));
    char *copy = XutStrDup(name);
    // The three allocations are checked together, so one exit releases those that succeeded.
    if (link == nullptr || filter == nullptr || copy == nullptr) {
        X_FREE(link);
        X_FREE(filter);
        X_FREE(copy);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    link->name = copy;
    link->driver = driver;
    link->block_mode = 1;
    link->properties = properties;
    filter->check = driver->check;
    filter->send = driver->send;
    // The filter holds a copy taken now, so a send_queued function set on the driver later does
    // not reach this link. The handshake, ioctl and connect functions are read from the driver at
    // each call instead.
    filter->send_queued = driver->send_queued.load();
    filter->recv = driver->recv;
    filter->destroy = driver->destroy;
    link->filter = filter;
    return link;
}

// Frees a record whose device is closed or was never made; the error stays as it is.
void FreeLink(XipcLink link) {
    // Create and XipcLinkAcceptClient return right after this call, so the error their driver left
    // must survive the frees.
    X_INT4 saved = XutErrNumGet();
    if (link->properties != nullptr)
        XipcLinkPropsDestroy(link->properties);
    X_FREE(link->filter);
    X_FREE(link->name);
    X_FREE(link);
    XutErrNumSet(saved);
}

} // namespace plex::conn

namespace {

// Selects the driver operation that Create runs, and whether the node word _any is replaced by the
// local node.
enum class Creation { kServer, kClient, kBegin };

// Returns FALSE so that X_BOOL calls can return it directly; calls that answer a pointer or a
// count use it for the error number and return their own value.
X_BOOL NullPointer() {
    XutErrNumSet(X_ERR_NULL_POINTER);
    return FALSE;
}

using plex::conn::FreeLink;
using plex::conn::NewLink;

// A device the driver made is closed when the link cannot be completed.
XipcLink Abandon(XipcLink link) {
    // Closing the device may change the error number, and the caller needs the one that says why
    // the link was given up, such as X_ERR_UNSUPPORTED from the compression step.
    X_INT4 saved = XutErrNumGet();
    link->driver->destroy(link);
    XutErrNumSet(saved);
    FreeLink(link);
    return nullptr;
}

// Parses the name, settles the node, makes the record and lets the driver open the device;
// compression is looked at last. Once NewLink succeeds the link owns the properties, so later
// exits free them through FreeLink or Abandon.
XipcLink Create(X_CONST_STR link_name, Creation kind) {
    if (link_name == nullptr) {
        NullPointer();
        return nullptr;
    }
    // The parser writes terminators into the text it is given, while link_name is const and is
    // still needed whole as the link's name.
    char *copy = XutStrDup(link_name);
    if (copy == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    XipcLinkDriver driver = nullptr;
    char *node = nullptr;
    char *address = nullptr;
    XipcLinkProps properties = nullptr;
    if (!XipcLinkParseExtendedName(copy, &driver, &node, &address, &properties)) {
        X_FREE(copy);
        return nullptr;
    }
    // Only the presence of TRANSLATE_NODE_NAME counts, not its value. The node is then itself used
    // as a variable name: with ws1=hostb in the environment, node ws1 becomes hostb. This comes
    // before the test for _node, so a translation to _node is resolved too.
    if (std::getenv("TRANSLATE_NODE_NAME") != nullptr) {
        if (const char *translated = std::getenv(node))
            node = const_cast<char *>(translated);
    }
    char local[256];
    // A server keeps _any, which goes to its driver unchanged; a client needs one node to connect
    // to and gets the local one. The buffer local has function scope because node may point into
    // it until the driver call returns.
    if (strcasecmp(node, "_node") == 0 ||
        (kind != Creation::kServer && strcasecmp(node, "_any") == 0))
        node = XutGetNodeName(local);
    XipcLink link = NewLink(driver, link_name, properties);
    if (link == nullptr) {
        // No link took the properties over, so they are released here.
        if (properties != nullptr)
            XipcLinkPropsDestroy(properties);
        X_FREE(copy);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    X_BOOL made = FALSE;
    switch (kind) {
    case Creation::kServer:
        made = driver->create_server(link, node, address);
        break;
    case Creation::kClient:
        made = driver->create_client(link, node, address);
        break;
    case Creation::kBegin:
        made = driver->connect_begin.load()(link, node, address);
        break;
    }
    // node and address may point into copy, so it can be freed only after the driver has used
    // them.
    X_FREE(copy);
    // Here the driver made no device, so the record alone is freed; Abandon, which also calls the
    // driver's destroy, is for a link whose create succeeded.
    if (!made) {
        FreeLink(link);
        return nullptr;
    }
    if (!XipcLinkCompressionCreate(link))
        return Abandon(link);
    return link;
}

// The bytes a read with its result and error moved into a buffer of length bytes: a read
// that answers 524 has filled the buffer, as the filter contract says.
X_INT4 CountRead(X_INT4 result, X_INT4 length) {
    // If 100 bytes were asked for and the read answers -1 with this error, the result is 100. With
    // another error a negative result stays negative.
    if (result < 0 && XutErrNumGet() == X_ERR_RECF_QUEUED_IN_DRIVER)
        return length;
    return result;
}

// A length of 0 passes; XipcLinkSend and XipcLinkRecv then answer 0 without calling the filter.
X_BOOL CheckIo(XipcLink link, const void *buffer, X_INT4 length) {
    if (link == nullptr || buffer == nullptr)
        return NullPointer();
    if (length < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    return TRUE;
}

} // namespace

XipcLink XipcLinkCreateServer(X_CONST_STR link_name) {
    return Create(link_name, Creation::kServer);
}

XipcLink XipcLinkCreateClient(X_CONST_STR link_name) {
    return Create(link_name, Creation::kClient);
}

XipcLink XipcLinkConnectBegin(X_CONST_STR link_name) {
    return Create(link_name, Creation::kBegin);
}

// The link must already have a device, as one from XipcLinkConnectBegin should. It is not freed on
// failure and stays the caller's to destroy.
X_BOOL XipcLinkConnectComplete(XipcLink link, X_REAL8 timeout) {
    if (link == nullptr || link->driver == nullptr || link->device == nullptr)
        return NullPointer();
    return link->driver->connect_complete.load()(link, timeout);
}

XipcLink XipcLinkAcceptClient(XipcLink server) {
    if (server == nullptr) {
        NullPointer();
        return nullptr;
    }
    // Only a server link with properties has any to share.
    XipcLinkProps properties = nullptr;
    // The new link gets a copy because each link destroys its own properties in FreeLink; a shared
    // pointer would be destroyed twice.
    if (server->properties != nullptr)
        properties = XipcLinkPropsCopy(server->properties);
    XipcLink link = NewLink(server->driver, server->name, properties);
    if (link == nullptr) {
        if (properties != nullptr)
            XipcLinkPropsDestroy(properties);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    if (!server->driver->accept_client(server, link)) {
        FreeLink(link);
        return nullptr;
    }
    if (!XipcLinkCompressionCreate(link))
        return Abandon(link);
    return link;
}

X_BOOL XipcLinkDestroy(XipcLink link) {
    if (link == nullptr)
        return NullPointer();
    // The record is freed even when closing fails, so the link must not be used again whatever the
    // result is.
    X_BOOL result = link->filter->destroy(link);
    FreeLink(link);
    return result;
}

X_BOOL XipcLinkCheck(XipcLink link, X_INT4 mode, X_REAL8 timeout) {
    if (link == nullptr)
        return NullPointer();
    // The only negative timeout let through is -1.0. Writing the test as a negated range also
    // refuses NaN, for which both comparisons are false.
    if ((mode != 0 && mode != 1) || !(timeout == -1.0 || timeout >= 0.0)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return link->filter->check(link, mode, timeout);
}

X_INT4 XipcLinkSend(XipcLink link, const void *buffer, X_INT4 length) {
    if (!CheckIo(link, buffer, length))
        return -1;
    if (length == 0)
        return 0;
    return link->filter->send(link, buffer, length);
}

X_INT4 XipcLinkRecv(XipcLink link, void *buffer, X_INT4 length) {
    if (!CheckIo(link, buffer, length))
        return -1;
    if (length == 0)
        return 0;
    return link->filter->recv(link, buffer, length);
}

X_BOOL XipcLinkSendQueued(XipcLink link) {
    if (link == nullptr) {
        NullPointer();
        return -1;
    }
    return link->filter->send_queued(link);
}

X_BOOL XipcLinkHandshake(XipcLink link) {
    if (link == nullptr)
        return NullPointer();
    return link->driver->handshake.load()(link);
}

X_BOOL XipcLinkSetBlockMode(XipcLink link, X_INT4 mode) {
    if (link == nullptr)
        return NullPointer();
    if (mode != 0 && mode != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return link->driver->set_block_mode(link, mode);
}

X_BOOL XipcLinkIoctl(XipcLink link, X_INT4 operation, X_PTR argument) {
    if (link == nullptr)
        return NullPointer();
    // Operations 0, 1 and 2 reach the driver, and each of them needs an argument.
    if (operation < 0 || operation > 2) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    if (argument == nullptr)
        return NullPointer();
    return link->driver->ioctl.load()(link, operation, argument);
}

X_BOOL XipcLinkGetMultiplexSource(XipcLink link, uintptr_t *source) {
    if (link == nullptr || source == nullptr)
        return NullPointer();
    return link->driver->get_multiplex_source(link, source);
}

X_INT4 XipcLinkRecvTimeout(XipcLink link, void *buffer, X_INT4 length, X_REAL8 timeout) {
    if (link == nullptr || buffer == nullptr) {
        NullPointer();
        return -1;
    }
    if (length < 1) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return -1;
    }
    X_REAL8 start = XutGetWallTime();
    // Stays -1 until a read succeeds, so the caller can tell no successful read from a count.
    X_INT4 total = -1;
    X_INT4 done = 0;
    auto *bytes = static_cast<char *>(buffer);
    while (done < length) {
        X_REAL8 wait = -1.0;
        if (timeout != -1.0) {
            // The timeout covers the whole call and not each wait: with 5.0 given and 2.0 seconds
            // gone, the next check may wait 3.0. With -1.0 each check gets -1.0 again.
            wait = timeout - (XutGetWallTime() - start);
            if (wait < 0.0)
                break;
        }
        if (!XipcLinkCheck(link, 0, wait))
            break;
        X_INT4 n = CountRead(XipcLinkRecv(link, bytes + done, length - done), length - done);
        if (n >= 0) {
            done += n;
            total = done;
        } else if (XutErrNumGet() != X_ERR_WOULD_BLOCK) {
            break;
        }
    }
    // Bytes already read are not lost: 60 of 100 returns 60 together with X_ERR_TIMEOUT.
    if (done < length)
        XutErrNumSet(X_ERR_TIMEOUT);
    return total;
}

X_INT4 XipcLinkRecvAll(XipcLink link, void *buffer, X_INT4 length) {
    if (link == nullptr || buffer == nullptr) {
        NullPointer();
        return -1;
    }
    if (length < 1) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return -1;
    }
    auto *bytes = static_cast<char *>(buffer);
    X_INT4 done = 0;
    while (done < length) {
        X_INT4 n = CountRead(XipcLinkRecv(link, bytes + done, length - done), length - done);
        // Data already read wins over the error: if 40 of 100 bytes came before the failure the
        // result is 40, so a caller must compare the result with length. Unlike
        // XipcLinkRecvTimeout, this call does not retry after X_ERR_WOULD_BLOCK.
        if (n < 0)
            return done == 0 ? -1 : done;
        done += n;
    }
    return done;
}

X_BOOL XipcLinkGetDriver(XipcLink link, XipcLinkDriver *driver) {
    if (link == nullptr || driver == nullptr)
        return NullPointer();
    *driver = link->driver;
    return TRUE;
}

X_BOOL XipcLinkGetDevice(XipcLink link, X_PTR *device) {
    if (link == nullptr || device == nullptr)
        return NullPointer();
    *device = link->device;
    return TRUE;
}

X_BOOL XipcLinkSetDevice(XipcLink link, X_PTR device) {
    if (link == nullptr)
        return NullPointer();
    // The device held before is neither closed nor returned; a caller that replaces it must deal
    // with the old one first.
    link->device = device;
    return TRUE;
}

X_BOOL XipcLinkGetBlockMode(XipcLink link, X_INT4 *mode) {
    if (link == nullptr || mode == nullptr)
        return NullPointer();
    *mode = link->block_mode;
    return TRUE;
}

X_BOOL XipcLinkGetUserProp(XipcLink link, X_PTR *value) {
    if (link == nullptr || value == nullptr)
        return NullPointer();
    *value = link->user_prop;
    return TRUE;
}

X_BOOL XipcLinkSetUserProp(XipcLink link, X_PTR value) {
    if (link == nullptr)
        return NullPointer();
    // Only the pointer is kept. FreeLink does not free what it points to, so that stays the
    // caller's.
    link->user_prop = value;
    return TRUE;
}
