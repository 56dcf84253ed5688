// Making connections on link names: listening, connecting blocking or in two steps, and
// the shorthands that build the link name of a protocol.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/link.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/trace.h>

#include <new>
#include <string>

#include "foundation/core/alloc.h"
#include "transport/conn/conn.h"
#include "transport/link/link.h"

namespace {

Xconn NullPointer() {
    XutErrNumSet(X_ERR_NULL_POINTER);
    return nullptr;
}

// Drops a connection that could not be finished, keeping the error.
Xconn Abandon(Xconn conn, X_INT4 err) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XconnDestroy(conn);
    XutErrNumRestore(state);
    if (err != 0)
        XutErrNumSet(err);
    return nullptr;
}

// A new connection owning the link; NULL (the link destroyed) when memory is refused.
Xconn Adopt(XipcLink link) {
    if (link == nullptr)
        return nullptr;
    Xconn conn = XconnCreate();
    if (conn == nullptr) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XipcLinkDestroy(link);
        XutErrNumRestore(state);
        return nullptr;
    }
    XconnSetLink(conn, link);
    return conn;
}

// The connection's name, and its trace prefix "CONN." + name.
bool Name(Xconn conn, const std::string &name) {
    if (!XconnSetName(conn, name.c_str()))
        return false;
    std::string prefix = "CONN." + name;
    return XutTracePrefixSet(conn->trace, prefix.c_str()) != FALSE;
}

// The link name as a file name: every character but letters and digits becomes "_".
bool SetGmdBaseNameFromLink(Xconn conn, X_CONST_STR link_name) {
    std::string base = link_name;
    XutStrToIdFileName(base.data());
    return XconnSetGmdBaseName(conn, base.c_str()) != FALSE;
}

// Whether the link's driver asks for no init exchange: it answers "NO_CONN_INIT" with a
// text that is neither empty nor begins with a blank.
bool SkipsInit(XipcLink link) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    bool skip = false;
    XutProperties list = XutPropertiesCreate();
    if (list != nullptr && XutPropertiesSet(list, "NO_CONN_INIT", "") &&
        XipcLinkIoctl(link, 0, list)) {
        X_CONST_STR value = XutPropertiesGet(list, "NO_CONN_INIT");
        skip = value != nullptr && value[0] != '\0' && value[0] != ' ';
    }
    if (list != nullptr)
        XutPropertiesDestroy(list);
    XutErrNumRestore(state);
    return skip;
}

std::string NodeName() {
    char node[256];
    return XutGetNodeName(node) != nullptr ? node : "";
}

// Runs a creator on the link name a shorthand builds; memory refused while building it
// fails with X_ERR_NO_MEMORY.
template <typename Create, typename Build> Xconn Shorthand(Create create, Build build) {
    try {
        return create(build().c_str());
    } catch (const std::bad_alloc &) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
}

} // namespace

Xconn XconnCreateServer(X_CONST_STR link_name) {
    if (link_name == nullptr)
        return NullPointer();
    Xconn conn = Adopt(XipcLinkCreateServer(link_name));
    if (conn == nullptr)
        return nullptr;
    try {
        if (!Name(conn, std::string("server:") + link_name) ||
            !SetGmdBaseNameFromLink(conn, link_name))
            return Abandon(conn, 0);
    } catch (const std::bad_alloc &) {
        return Abandon(conn, X_ERR_NO_MEMORY);
    }
    return conn;
}

Xconn XconnCreateClient(X_CONST_STR link_name) {
    if (link_name == nullptr)
        return NullPointer();
    Xconn conn = Adopt(XipcLinkCreateClient(link_name));
    if (conn == nullptr)
        return nullptr;
    if (SkipsInit(conn->link)) {
        if (!XconnSetName(conn, link_name))
            return Abandon(conn, 0);
        return conn;
    }
    if (!XconnSendInit(conn))
        return Abandon(conn, X_ERR_CONN_INIT_FAILED);
    return conn;
}

Xconn XconnConnectBegin(X_CONST_STR link_name) {
    if (link_name == nullptr)
        return NullPointer();
    return Adopt(XipcLinkConnectBegin(link_name));
}

X_BOOL XconnConnectComplete(Xconn conn, X_REAL8 timeout) {
    if (conn == nullptr || conn->link == nullptr || conn->link->name == nullptr) {
        NullPointer();
        return FALSE;
    }
    if (!XipcLinkConnectComplete(conn->link, timeout))
        return FALSE;
    if (!XconnSendInit(conn)) {
        XutErrNumSet(X_ERR_CONN_INIT_FAILED);
        return FALSE;
    }
    return TRUE;
}

Xconn XconnCreateServerLocal(X_CONST_STR name) {
    if (name == nullptr)
        return NullPointer();
    return Shorthand(XconnCreateServer, [&] { return "local:" + NodeName() + ":" + name; });
}

Xconn XconnCreateClientLocal(X_CONST_STR name) {
    if (name == nullptr)
        return NullPointer();
    return Shorthand(XconnCreateClient, [&] { return "local:" + NodeName() + ":" + name; });
}

Xconn XconnCreateServerTcp(X_INT4 port) {
    if (port < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    return Shorthand(XconnCreateServer, [&] { return "tcp:_any:" + std::to_string(port); });
}

Xconn XconnCreateClientTcp(X_CONST_STR host, X_INT4 port) {
    if (host == nullptr)
        return NullPointer();
    if (port < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    return Shorthand(XconnCreateClient,
                     [&] { return std::string("tcp:") + host + ":" + std::to_string(port); });
}

Xconn XconnCreateServerDecnet(X_CONST_STR name) {
    if (name == nullptr)
        return NullPointer();
    return Shorthand(XconnCreateServer, [&] { return "decnet:" + NodeName() + ":" + name; });
}

Xconn XconnCreateClientDecnet(X_CONST_STR node, X_CONST_STR name) {
    if (node == nullptr || name == nullptr)
        return NullPointer();
    return Shorthand(XconnCreateClient, [&] { return std::string("decnet:") + node + ":" + name; });
}
