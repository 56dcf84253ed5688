// What a server connection object reaches through to its connection: inserting into the
// receive queue, and the connection's attributes, each under the object's shared lock and
// the auto-connect rule.
#include <plexcore/conn/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include "client/srv/srvconn_internal.h"
#include "foundation/core/err.h"
#include "messages/msg.h"

namespace {

using plex::ut::Fail;

// Settles the result type for the callers below: X_BOOL, with FALSE as the value given to
// OnRuleConn beside the call.
template <typename Call> X_BOOL OnConn(XipcSrvConn srv, Call call) {
    return plex::ipc::OnRuleConn<X_BOOL>(srv, FALSE, call);
}

// Both pointers are checked before the rule is run, so a bad argument fails without touching the
// connection. T is deduced from out and from the getter alike, so a getter of another type does
// not compile.
template <typename T> X_BOOL Get(XipcSrvConn srv, T *out, X_BOOL (*getter)(Xconn, T *)) {
    if (srv == nullptr || out == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    return OnConn(srv, [&](Xconn conn) { return getter(conn, out); });
}

// Only a null name is refused here; an empty one goes on to the setter, which decides about it.
X_BOOL SetName(XipcSrvConn srv, X_CONST_STR name, X_BOOL (*setter)(Xconn, X_CONST_STR)) {
    if (srv == nullptr || name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    return OnConn(srv, [&](Xconn conn) { return setter(conn, name); });
}

// Sets the object's option under its lock (exclusive for the timeouts); the option's
// change callback carries the value to the live connection.
X_BOOL SetOption(XipcSrvConn srv, const char *option_name, X_REAL8 value, bool exclusive) {
    // The pointer is kept in a local so that the unlock below acts on the same lock that was
    // taken. An object without a lock skips both steps.
    XutRwMutex lock = srv->lock;
    if (lock != nullptr)
        exclusive ? XutRwMutexWriteLock(lock) : XutRwMutexReadLock(lock);
    Xconn conn = nullptr;
    // The rule is run for its effect and its verdict: conn is not used afterwards, because the
    // value travels through the option. Unlocking on this failure path would release the lock a
    // second time.
    if (!XipcSrvConnGetAutoConnect(srv, &conn))
        return FALSE; // the rule released the lock
    XutOption option = ipcSrvConnOptionLookup(srv, option_name);
    // A missing option gives FALSE with no error number set here. The result is kept in a local
    // because the lock must still be released before returning.
    X_BOOL set = option != nullptr && XutOptionSetNum(option, value);
    if (lock != nullptr)
        XutRwMutexUnlock(lock);
    return set;
}

// Indexed directly by the timeout kind, so the order must follow the X_CONN_TIMEOUT_ values from
// read to delivery.
constexpr const char *kTimeoutOptions[] = {"server_read_timeout", "server_write_timeout",
                                           "server_keep_alive_timeout", "server_delivery_timeout"};

// Keeps a kind inside the range that kTimeoutOptions covers; XipcSrvConnSetTimeout relies on it
// before indexing.
bool KindValid(X_INT4 kind) {
    return kind >= X_CONN_TIMEOUT_READ && kind <= X_CONN_TIMEOUT_DELIVERY;
}

} // namespace

X_BOOL XipcSrvConnMsgInsert(XipcSrvConn srv, Xmsg msg, X_INT4 position) {
    if (srv == nullptr || msg == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // Checked after the null test, since it reads through msg, and before the rule, so an invalid
    // message does not set off a connect.
    if (msg->magic != X_MSG_MAGIC)
        return Fail(X_ERR_MSG_INVALID);
    return OnConn(srv, [&](Xconn conn) { return XconnMsgInsert(conn, msg, position); });
}

X_BOOL XipcSrvConnGetName(XipcSrvConn srv, X_CONST_STR *name) {
    return Get(srv, name, XconnGetName);
}

X_BOOL XipcSrvConnSetName(XipcSrvConn srv, X_CONST_STR name) {
    return SetName(srv, name, XconnSetName);
}

// Written out instead of going through Get, because the connection's getter takes the kind as an
// extra argument.
X_BOOL XipcSrvConnGetTimeout(XipcSrvConn srv, X_INT4 kind, X_REAL8 *seconds) {
    if (srv == nullptr || seconds == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!KindValid(kind))
        return Fail(X_ERR_VALUE_INVALID);
    return OnConn(srv, [&](Xconn conn) { return XconnGetTimeout(conn, kind, seconds); });
}

X_BOOL XipcSrvConnSetTimeout(XipcSrvConn srv, X_INT4 kind, X_REAL8 seconds) {
    if (srv == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!KindValid(kind))
        return Fail(X_ERR_VALUE_INVALID);
    // Written as a negation so that NaN is refused too: every comparison with NaN is false, while
    // a plain seconds < 0.0 would let it through. Zero is accepted.
    if (!(seconds >= 0.0))
        return Fail(X_ERR_VALUE_TOO_SMALL);
    return SetOption(srv, kTimeoutOptions[kind], seconds, true);
}

X_BOOL XipcSrvConnGetKeepAliveBlockMode(XipcSrvConn srv, X_INT4 *mode) {
    return Get(srv, mode, XconnGetKeepAliveBlockMode);
}

// Set on the connection itself, unlike the timeouts and the flush size, which go through an
// option.
X_BOOL XipcSrvConnSetKeepAliveBlockMode(XipcSrvConn srv, X_INT4 mode) {
    if (srv == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (mode != 0 && mode != 1)
        return Fail(X_ERR_VALUE_INVALID);
    return OnConn(srv, [&](Xconn conn) { return XconnSetKeepAliveBlockMode(conn, mode); });
}

X_BOOL XipcSrvConnGetAutoFlushSize(XipcSrvConn srv, X_INT4 *size) {
    return Get(srv, size, XconnGetAutoFlushSize);
}

X_BOOL XipcSrvConnSetAutoFlushSize(XipcSrvConn srv, X_INT4 size) {
    if (srv == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // Zero passes; only negative sizes are refused.
    if (size < 0)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    // Numeric options are set as X_REAL8, which represents each X_INT4 exactly, so the cast loses
    // nothing.
    return SetOption(srv, "server_auto_flush_size", static_cast<X_REAL8>(size), false);
}

X_BOOL XipcSrvConnGetGmdDirName(XipcSrvConn srv, X_CONST_STR *name) {
    return Get(srv, name, XconnGetGmdDirName);
}

X_BOOL XipcSrvConnSetGmdDirName(XipcSrvConn srv, X_CONST_STR name) {
    return SetName(srv, name, XconnSetGmdDirName);
}

X_BOOL XipcSrvConnGetGmdBaseName(XipcSrvConn srv, X_CONST_STR *name) {
    return Get(srv, name, XconnGetGmdBaseName);
}

X_BOOL XipcSrvConnSetGmdBaseName(XipcSrvConn srv, X_CONST_STR name) {
    return SetName(srv, name, XconnSetGmdBaseName);
}

X_BOOL XipcSrvConnGetGmdMaxSize(XipcSrvConn srv, X_INT4 *size) {
    return Get(srv, size, XconnGetGmdMaxSize);
}

X_BOOL XipcSrvConnSetGmdMaxSize(XipcSrvConn srv, X_INT4 size) {
    if (srv == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // The size is not checked here, negative values included; the connection's setter gives the
    // verdict and its result is returned.
    return OnConn(srv, [&](Xconn conn) { return XconnSetGmdMaxSize(conn, size); });
}

X_BOOL XipcSrvConnGetGmdNumPending(XipcSrvConn srv, X_INT4 *count) {
    return Get(srv, count, XconnGetGmdNumPending);
}

X_BOOL XipcSrvConnGetIntFormat(XipcSrvConn srv, X_INT4 *format) {
    return Get(srv, format, XconnGetIntFormat);
}

X_BOOL XipcSrvConnGetRealFormat(XipcSrvConn srv, X_INT4 *format) {
    return Get(srv, format, XconnGetRealFormat);
}

X_BOOL XipcSrvConnGetWriteSize(XipcSrvConn srv, X_INT4 *size) {
    return Get(srv, size, XconnGetWriteSize);
}
