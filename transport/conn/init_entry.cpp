// The init exchange's entry points, the naming of a new connection and the table of
// claimed guaranteed-delivery base names.
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/edm.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/strutil.h>

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "foundation/core/alloc.h"
#include "foundation/core/err.h"
#include "foundation/core/upcalls.h"
#include "transport/conn/conn.h"
#include "transport/conn/init.h"
#include "transport/conn/init_names.h"
#include "transport/link/link.h"

namespace {

using plex::ut::Fail;

// The accept number, process-wide; the first accepted connection gets 1.
X_INT4 accept_counter = 0;

// A claimed base name: the host of the peer that claimed it last, and the live
// connection that holds it (NULL once released). Guarded by the process mutex; made on
// first use and never freed.
struct Claim {
    std::string host;
    Xconn holder = nullptr;
};
struct ClaimTable {
    // Keyed by the name as XutStrToIdFileName leaves it. Entries stay after a release, because
    // their host still decides who may claim the name next.
    std::unordered_map<std::string, Claim> names;
    // The reverse index, so a release can find the name from the connection alone. A connection
    // has at most one entry; the table's two maps must change together under the process mutex.
    std::unordered_map<Xconn, std::string> held;
};
ClaimTable *claims = nullptr;

// The address part of the link's "link.peer_addr" ("" when the link reports none).
std::string PeerHost(XipcLink link) {
    // A missing address is not an error to the callers, so whatever the property calls do to the
    // error number is undone before returning.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    std::string host;
    XutProperties list = XutPropertiesCreate();
    if (list != nullptr && XutPropertiesSet(list, "link.peer_addr", "") &&
        XipcLinkIoctl(link, 0, list)) {
        if (X_STR value = XutPropertiesGet(list, "link.peer_addr")) {
            host = value;
            // Only the text after the last colon is cut: "hostA:4000" gives "hostA", and a value
            // without a colon is kept whole. The result is a copy, so the list can be destroyed
            // afterwards.
            std::size_t colon = host.rfind(':');
            if (colon != std::string::npos)
                host.resize(colon);
        }
    }
    if (list != nullptr)
        XutPropertiesDestroy(list);
    XutErrNumRestore(state);
    return host;
}

// Cleanup on a failure path: the destroy calls may set the error number themselves, and the caller
// still has to report the error that led here. Either argument may be NULL.
void DestroyKeepingError(Xedm edm, Xconn conn) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    if (edm != nullptr)
        XedmDestroy(edm);
    if (conn != nullptr)
        XconnDestroy(conn);
    XutErrNumRestore(state);
}

// Starts the exchange of a new connection, which goes when it cannot start; always
// FALSE, with X_ERR_OPERATION_PENDING once it runs.
X_BOOL Started(Xconn listening, Xconn conn, Xedm edm, X_CONST_STR unique_subject, X_INT4 state,
               XutCbFunc callback, X_PTR argument, XutCb *handle) {
    // The start reports false even when the exchange runs, so the error number decides. With
    // anything other than X_ERR_OPERATION_PENDING, conn is destroyed here and the caller must not
    // touch it again.
    if (!plex::conn::InitExchangeStart(listening, conn, edm, unique_subject, state, callback,
                                       argument, handle) &&
        XutErrNumGet() != X_ERR_OPERATION_PENDING) {
        DestroyKeepingError(nullptr, conn);
        return FALSE;
    }
    return Fail(X_ERR_OPERATION_PENDING);
}

} // namespace

namespace plex::conn {

// Builds all names from the link and the listening connection, then sets them one after another,
// stopping at the first that fails. The first connection accepted from "srv" becomes "srv:1" with
// the trace prefix "CONN.srv:1"; a client on link "L" becomes "client:L".
bool InitName(Xconn listening, Xconn conn) noexcept {
    try {
        std::string name;
        if (listening != nullptr) {
            X_INT4 number;
            {
                plex::ut::ProcessLock lock;
                // Incremented and read under one lock, so two threads accepting at once get
                // different numbers. A number is used up even when a later step fails, so gaps can
                // occur. The lock ends before the strings are built.
                number = ++accept_counter;
            }
            name = std::string(listening->name) + ":" + std::to_string(number);
        } else {
            name = std::string("client:") + conn->link->name;
        }
        // A copy, because XutStrToIdFileName rewrites its buffer in place and the link's own name
        // must stay as it is.
        std::string base = conn->link->name;
        XutStrToIdFileName(base.data());
        return XconnSetName(conn, name.c_str()) &&
               XutTracePrefixSet(conn->trace, ("CONN." + name).c_str()) &&
               XconnSetGmdBaseName(conn, base.c_str());
    } catch (const std::bad_alloc &) {
        return plex::core::OutOfMemory(false);
    }
}

// Does the slow work first: the peer's host is asked for and the new name allocated before the
// process mutex is taken. The mutex then covers the check and the table update as one step, so two
// connections cannot both pass the check for one name.
bool GmdNameClaim(Xconn conn, const char *name) noexcept {
    try {
        std::string base = name;
        XutStrToIdFileName(base.data());
        std::string host = PeerHost(conn->link);
        // Allocated before the table is touched, so running out of memory here leaves an earlier
        // claim intact. It becomes conn's gmd_base_name, which is released with X_FREE.
        char *copy = plex::core::CopyN(base.data(), base.size());
        if (copy == nullptr)
            return false;
        {
            plex::ut::ProcessLock lock;
            if (claims == nullptr)
                claims = new ClaimTable;
            auto found = claims->names.find(base);
            // Say A from host h1 holds "x". B, also from h1, is refused while A lives and accepted
            // once A has released the name. C from h2 is refused in both cases. A itself may claim
            // "x" again.
            if (found != claims->names.end() &&
                ((found->second.holder != nullptr && found->second.holder != conn) ||
                 found->second.host != host)) {
                X_FREE(copy);
                return Fail(X_ERR_IN_USE);
            }
            // The earlier name loses its holder but keeps its host. This must come before the new
            // claim is entered: when conn claims the same name again, the holder is cleared and
            // then set back, whereas the reverse order would leave it NULL.
            auto old = claims->held.find(conn);
            if (old != claims->held.end()) {
                claims->names[old->second].holder = nullptr;
                claims->held.erase(old);
            }
            Claim &claim = claims->names[base];
            claim.host = host;
            claim.holder = conn;
            claims->held[conn] = base;
        }
        // The process mutex is already released here, so it is not held while waiting for the
        // connection's locks.
        ConnHold hold(conn);
        X_FREE(conn->gmd_base_name);
        conn->gmd_base_name = copy;
        return true;
    } catch (const std::bad_alloc &) {
        return plex::core::OutOfMemory(false);
    }
}

// Uses conn only as a key and never reads through it. A connection that claimed nothing is simply
// not found, so the call does no harm for one, or when repeated.
void GmdNameRelease(Xconn conn) noexcept {
    plex::ut::ProcessLock lock;
    if (claims == nullptr)
        return;
    auto held = claims->held.find(conn);
    if (held == claims->held.end())
        return;
    auto name = claims->names.find(held->second);
    // The holder is cleared only if it is still this connection. The entry itself stays, which
    // keeps the name bound to the host.
    if (name != claims->names.end() && name->second.holder == conn)
        name->second.holder = nullptr;
    claims->held.erase(held);
}

} // namespace plex::conn

X_BOOL XconnConnect(X_CONST_STR link_name, Xedm edm, X_CONST_STR unique_subject, XutCbFunc callback,
                    X_PTR argument, XutCb *handle) {
    if (link_name == nullptr || unique_subject == nullptr || callback == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    X_INT4 state = plex::conn::kInitConnecting;
    XipcLink link = XipcLinkConnectBegin(link_name);
    if (link == nullptr) {
        // Only a link that cannot connect in the background falls through to the plain client
        // creation; other errors go back to the caller. That link is connected once created, so
        // the exchange starts in the later state.
        if (XutErrNumGet() != X_ERR_UNSUPPORTED)
            return FALSE;
        link = XipcLinkCreateClient(link_name);
        if (link == nullptr)
            return FALSE;
        state = plex::conn::kInitConnected;
    }
    Xconn conn = plex::conn::AdoptLink(link);
    if (conn == nullptr)
        return FALSE;
    XutTrace(conn->trace, 9, "Created client conn.\n");
    return Started(nullptr, conn, edm, unique_subject, state, callback, argument, handle);
}

X_BOOL XconnAcceptConnect(Xconn listening, Xedm edm, X_CONST_STR unique_subject, XutCbFunc callback,
                          X_PTR argument, XutCb *handle) {
    if (listening == nullptr || edm == nullptr || unique_subject == nullptr || callback == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (listening->link == nullptr)
        return Fail(X_ERR_TYPE_MISMATCH);
    // Keeps the listening connection held while its link accepts and the exchange is started. The
    // hold ends on return, although the exchange then continues from edm's dispatch.
    plex::conn::ReadHold hold(listening, -1.0);
    if (!hold.held())
        return FALSE;
    XipcLink link = XipcLinkAcceptClient(listening->link);
    if (link == nullptr)
        return FALSE;
    Xconn conn = plex::conn::AdoptLink(link);
    if (conn == nullptr)
        return FALSE;
    XutTrace(conn->trace, 9, "Accepted from server conn '%s'\n", listening->name);
    return Started(listening, conn, edm, unique_subject, plex::conn::kInitConnected, callback,
                   argument, handle);
}

Xconn XconnAccept(Xconn listening) {
    if (listening == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (listening->link == nullptr) {
        XutErrNumSet(X_ERR_TYPE_MISMATCH);
        return nullptr;
    }
    // Held through the exchange and the accept callbacks.
    plex::conn::ReadHold hold(listening, -1.0);
    if (!hold.held())
        return nullptr;
    XipcLink link = XipcLinkAcceptClient(listening->link);
    if (link == nullptr)
        return nullptr;
    Xconn conn = plex::conn::AdoptLink(link);
    if (conn == nullptr)
        return nullptr;
    XutTrace(conn->trace, 9, "Accepted from server conn '%s'\n", listening->name);
    bool started = false;
    if (!plex::conn::InitExchangeRunEx(listening, conn, "conn_accept", plex::conn::kInitConnected,
                                       &started)) {
        // The new connection belongs to this function until the exchange succeeds. Its destruction
        // keeps the error number, which is the final answer when the exchange never started.
        DestroyKeepingError(nullptr, conn);
        // Only a failure of the exchange itself becomes 500.
        if (started)
            XutErrNumSet(X_ERR_CONN_INIT_FAILED);
        return nullptr;
    }
    // Reached only after a successful exchange, so the accept callbacks see a connection that is
    // already named and initialized.
    XconnAcceptCbCall(listening, conn);
    return conn;
}

X_BOOL XconnSendInit(Xconn conn) {
    // The link's name is required because, without a listening connection, the new name is built
    // from it.
    if (conn == nullptr || conn->link == nullptr || conn->link->name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // On failure conn is left alive, unlike in XconnAccept, since the caller passed it in. The
    // detailed error is replaced in each case.
    if (!plex::conn::InitExchangeRun(nullptr, conn, "conn_connect", plex::conn::kInitConnected))
        return Fail(X_ERR_CONN_INIT_FAILED);
    return TRUE;
}
