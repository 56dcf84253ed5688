// The connection's setters, getters and ioctl.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/linkdrivers.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/strutil.h>

#include <cstdlib>
#include <cstring>

#include "foundation/core/alloc.h"
#include "foundation/core/err.h"
#include "foundation/sync/sync.h"
#include "transport/conn/conn.h"
#include "transport/conn/init_names.h"
#include "transport/link/link.h"
#include "transport/link/socket_device.h"

namespace {

using plex::conn::ConnHold;

using plex::ut::Fail;

// Reads and changes the settings of one connection. A call checks its arguments first, records an
// error through Fail and returns FALSE on a bad one, then touches a field of the connection or
// passes the request to its link or spool. Some fields are reached under ConnHold, others straight
// from the struct. SetText, GetLocked, GetPlain and TimeoutField carry the shared steps, so many
// public functions only name a field and a rule. The two gmd names have to be set before a spool
// exists, since SetText refuses them afterwards.
bool NullConn(Xconn conn) {
    return conn == nullptr && !Fail(X_ERR_NULL_POINTER);
}
// True means that a pointer was null and the error is already recorded, so callers just return
// FALSE. Fail yields false, hence the negation.
bool Null(Xconn conn, const void *p) {
    return (conn == nullptr || p == nullptr) && !Fail(X_ERR_NULL_POINTER);
}

// The link's driver waits on the socket of a socket device (multiplex modes 0 and 6).
bool SocketLink(Xconn conn) {
    if (conn->link == nullptr)
        return Fail(X_ERR_TYPE_MISMATCH);
    // The preset -1 matches neither accepted mode, so a driver that reports nothing is refused
    // like one with another mode.
    X_INT4 mode = -1;
    XipcLinkDriverGetMultiplexMode(conn->link->driver, &mode);
    if (mode != 0 && mode != 6)
        return Fail(X_ERR_TYPE_MISMATCH);
    return true;
}

// Replaces a text field with a copy under the connection lock.
X_BOOL SetText(Xconn conn, char *XconnStruct::*field, X_CONST_STR text, bool gmd) {
    if (Null(conn, text))
        return FALSE;
    ConnHold hold(conn);
    // The gmd names are frozen once a spool or gmd_hsn exists. The test sits inside the hold so
    // that it and the replacement below form one step under the lock.
    if (gmd && (conn->spool != nullptr || conn->gmd_hsn != nullptr))
        return Fail(X_ERR_IN_USE);
    // The copy is made before the old text is freed. If it fails the field keeps its old value,
    // and a caller may pass the field's own current text.
    char *copy = plex::core::CopyN(text, std::strlen(text));
    if (copy == nullptr)
        return FALSE;
    if (conn->*field != nullptr)
        X_FREE(conn->*field);
    conn->*field = copy;
    return TRUE;
}

// Accepts exactly 0 and 1. A value such as 2 or -1 records X_ERR_VALUE_INVALID and gives false.
bool BoolArg(X_INT4 value) {
    return value == 0 || value == 1 || Fail(X_ERR_VALUE_INVALID);
}

// Reads a value through a small function that runs only after the null check and under the
// connection lock. Callers spell out T because a lambda converts to the function pointer but
// cannot have T deduced from it.
template <typename T> X_BOOL GetLocked(Xconn conn, T *out, T Xconn_value(Xconn)) {
    if (Null(conn, out))
        return FALSE;
    ConnHold hold(conn);
    *out = Xconn_value(conn);
    return TRUE;
}

// The value is evaluated by the caller before this function starts, so its own null check comes
// too late to protect an expression like conn->link. That is why callers test with Null first and
// call this only when it passes.
template <typename T> X_BOOL GetPlain(Xconn conn, T *out, T value) {
    if (Null(conn, out))
        return FALSE;
    *out = value;
    return TRUE;
}

// Maps a timeout kind to the address of its field, so that setter and getter share one list of
// valid kinds. It reads no timeout itself; callers take the lock before using the address. An
// unknown kind records the error and gives null.
X_REAL8 *TimeoutField(Xconn conn, X_INT4 kind) {
    switch (kind) {
    case X_CONN_TIMEOUT_READ:
        return &conn->read_timeout;
    case X_CONN_TIMEOUT_WRITE:
        return &conn->write_timeout;
    case X_CONN_TIMEOUT_KEEP_ALIVE:
        return &conn->keep_alive_timeout;
    case X_CONN_TIMEOUT_DELIVERY:
        return &conn->delivery_timeout;
    default:
        Fail(X_ERR_VALUE_INVALID);
        return nullptr;
    }
}

} // namespace

// Setters

X_BOOL XconnSetName(Xconn conn, X_CONST_STR name) {
    return SetText(conn, &XconnStruct::name, name, false);
}

X_BOOL XconnSetLink(Xconn conn, XipcLink link) {
    if (Null(conn, link))
        return FALSE;
    conn->link = link;
    // A new link starts with its input counted as open, whatever state the previous link left
    // behind.
    conn->input_closed.store(0, std::memory_order_release);
    return TRUE;
}

X_BOOL XconnSetSocket(Xconn conn, int socket) {
    if (NullConn(conn) || !SocketLink(conn))
        return FALSE;
    // The cast relies on the SocketLink check above: only links in multiplex mode 0 or 6 are taken
    // to have a socket device.
    auto device = static_cast<XipcLinkSocketDevice>(conn->link->device);
    if (device == nullptr)
        return Fail(X_ERR_TYPE_MISMATCH);
    device->socket = socket;
    return TRUE;
}

X_BOOL XconnSetReadSize(Xconn conn, X_INT4 count) {
    if (NullConn(conn))
        return FALSE;
    // The smallest read size is 1; 0 and negative counts are refused before the lock is taken.
    if (count < 1)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    ConnHold hold(conn);
    conn->read_size = count;
    return TRUE;
}

X_BOOL XconnSetBlockMode(Xconn conn, X_INT4 mode) {
    if (NullConn(conn) || !BoolArg(mode))
        return FALSE;
    if (conn->link == nullptr)
        return Fail(X_ERR_TYPE_MISMATCH);
    ConnHold hold(conn);
    // The mode is kept by the link and not copied into the connection, which is why
    // XconnGetBlockMode asks the link as well.
    return XipcLinkSetBlockMode(conn->link, mode);
}

X_BOOL XconnIoctl(Xconn conn, X_INT4 operation, XutProperties properties) {
    if (Null(conn, properties))
        return FALSE;
    // A link is required even when the properties turn out to be ones the connection handles
    // alone.
    if (conn->link == nullptr)
        return Fail(X_ERR_TYPE_MISMATCH);
    ConnHold hold(conn);
    // For operation 1 the connection picks out its own two properties and clears each one after
    // use, so that the link is handed only what remains. Other operations go to the link with the
    // properties untouched.
    if (operation == 1) {
        if (X_STR value = XutPropertiesGet(properties, "conn.auto_sod")) {
            // Only the word true, compared by XutStrCmpi, turns the setting on. Any other text,
            // such as "1" or "yes", stores 0.
            conn->auto_sod = XutStrCmpi(value, "true") == 0 ? 1 : 0;
            XutPropertiesSet(properties, "conn.auto_sod", nullptr);
        }
        if (X_STR value = XutPropertiesGet(properties, "conn.protocol_version")) {
            // strtol stops at the first character that is not a digit, so "3.5" stores 3 and text
            // without a leading number stores 0.
            conn->protocol_version = static_cast<X_INT2>(std::strtol(value, nullptr, 10));
            XutPropertiesSet(properties, "conn.protocol_version", nullptr);
        }
        // With nothing left the link is not called. A set holding just conn.auto_sod therefore
        // ends here with TRUE, and so does an empty one.
        X_INT4 left = 0;
        XutPropertiesGetCount(properties, &left);
        if (left == 0)
            return TRUE;
    }
    return XipcLinkIoctl(conn->link, operation, properties);
}

X_BOOL XconnSetTimeout(Xconn conn, X_INT4 kind, X_REAL8 seconds) {
    if (NullConn(conn))
        return FALSE;
    // The kind is judged before the value, so a call with both wrong reports X_ERR_VALUE_INVALID.
    X_REAL8 *field = TimeoutField(conn, kind);
    if (field == nullptr)
        return FALSE;
    // Written as a negated comparison so that NaN is refused along with negative numbers; seconds
    // < 0.0 would let NaN through. Zero is accepted.
    if (!(seconds >= 0.0))
        return Fail(X_ERR_VALUE_TOO_SMALL);
    ConnHold hold(conn);
    *field = seconds;
    return TRUE;
}

X_BOOL XconnSetUserProp(Xconn conn, X_PTR value) {
    if (NullConn(conn))
        return FALSE;
    // Null is a valid value here, so only the connection is checked. The pointer is stored as
    // given and what it points to is not copied.
    conn->user_prop = value;
    return TRUE;
}

X_BOOL XconnSetKeepAliveBlockMode(Xconn conn, X_INT4 mode) {
    if (NullConn(conn) || !BoolArg(mode))
        return FALSE;
    ConnHold hold(conn);
    conn->keep_alive_block_mode = mode;
    return TRUE;
}

X_BOOL XconnSetAutoFlushSize(Xconn conn, X_INT4 count) {
    if (NullConn(conn))
        return FALSE;
    // -1 is the lowest value accepted; -2 fails.
    if (count < -1)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    ConnHold hold(conn);
    conn->auto_flush_size = count;
    return TRUE;
}

X_BOOL XconnSetGmdDirName(Xconn conn, X_CONST_STR name) {
    return SetText(conn, &XconnStruct::gmd_dir_name, name, true);
}

X_BOOL XconnSetGmdBaseName(Xconn conn, X_CONST_STR name) {
    // The release below runs only after the new name has been stored, so a refused name leaves the
    // claim as it was. SetText has dropped its hold by then.
    if (!SetText(conn, &XconnStruct::gmd_base_name, name, true))
        return FALSE;
    // A name an accepted connection claimed for its peer is given up with it.
    plex::conn::GmdNameRelease(conn);
    return TRUE;
}

X_BOOL XconnSetGmdMaxSize(Xconn conn, X_INT4 bytes) {
    if (NullConn(conn))
        return FALSE;
    ConnHold hold(conn);
    // Without a spool there is nowhere to keep the limit, so one is created on demand, but only if
    // auto_gmd is on. From then on the gmd directory and base name can no longer be changed.
    if (conn->spool == nullptr) {
        if (conn->auto_gmd == 0)
            return Fail(X_ERR_VALUE_INVALID);
        if (!XconnGmdFileCreate(conn))
            return FALSE;
    }
    return XconnSpoolSetMaxSize(conn->spool, bytes);
}

X_BOOL XconnSetBlockingClose(Xconn conn, X_INT4 mode) {
    if (NullConn(conn) || !BoolArg(mode))
        return FALSE;
    ConnHold hold(conn);
    conn->blocking_close = mode;
    return TRUE;
}

X_BOOL XconnSetGmdFailureProc(Xconn conn, X_INT4 remove) {
    if (NullConn(conn) || !BoolArg(remove))
        return FALSE;
    // Looking first makes the call repeatable: removing an absent callback succeeds, and
    // installing twice leaves a single one. The lookup finds it by type -13, function and null
    // argument, so the creation below has to use the same three.
    XutCb cb = plex::conn::GmdFailureCbLookup(conn);
    if (remove == 1)
        return cb != nullptr ? XutCbDestroy(cb) : TRUE;
    if (cb != nullptr)
        return TRUE;
    return XconnProcessCbCreate(conn, XmsgMtLookupByNum(-13), XconnCbConnProcessGmdFailure,
                                nullptr) != nullptr;
}

// Getters

X_BOOL XconnGetName(Xconn conn, X_CONST_STR *name) {
    // The caller receives the connection's own text, not a copy. A later XconnSetName frees it, so
    // it must not be kept across such a call. The lambda names its return type because the field
    // is a char pointer and T is not.
    return GetLocked<X_CONST_STR>(conn, name, [](Xconn c) -> X_CONST_STR { return c->name; });
}

X_BOOL XconnGetLink(Xconn conn, XipcLink *link) {
    return Null(conn, link) ? FALSE : GetPlain(conn, link, conn->link);
}

X_BOOL XconnGetSocket(Xconn conn, int *socket) {
    if (Null(conn, socket) || !SocketLink(conn))
        return FALSE;
    // The source is asked of the link's driver and not read from the socket device. The result is
    // narrowed through the signed type, so a source with all bits set comes out as -1.
    uintptr_t source = 0;
    if (!XipcLinkGetMultiplexSource(conn->link, &source))
        return FALSE;
    *socket = static_cast<int>(static_cast<intptr_t>(source));
    return TRUE;
}

X_BOOL XconnGetXtSource(Xconn conn, int *socket) {
    return XconnGetSocket(conn, socket);
}

X_BOOL XconnGetNumQueued(Xconn conn, X_INT4 *count) {
    if (Null(conn, count))
        return FALSE;
    // This count is read under read_lock and not under the connection lock that the other locked
    // getters use.
    plex::ut::MutexHold hold(conn->read_lock);
    *count = conn->num_queued;
    return TRUE;
}

X_BOOL XconnGetReadSize(Xconn conn, X_INT4 *count) {
    return GetLocked<X_INT4>(conn, count, [](Xconn c) { return c->read_size; });
}

X_BOOL XconnGetBlockMode(Xconn conn, X_INT4 *mode) {
    if (Null(conn, mode))
        return FALSE;
    if (conn->link == nullptr)
        return Fail(X_ERR_TYPE_MISMATCH);
    ConnHold hold(conn);
    return XipcLinkGetBlockMode(conn->link, mode);
}

X_BOOL XconnGetTimeout(Xconn conn, X_INT4 kind, X_REAL8 *seconds) {
    if (Null(conn, seconds))
        return FALSE;
    X_REAL8 *field = TimeoutField(conn, kind);
    if (field == nullptr)
        return FALSE;
    ConnHold hold(conn);
    *seconds = *field;
    return TRUE;
}

X_BOOL XconnGetUserProp(Xconn conn, X_PTR *value) {
    return Null(conn, value) ? FALSE : GetPlain(conn, value, conn->user_prop);
}

X_BOOL XconnGetKeepAliveBlockMode(Xconn conn, X_INT4 *mode) {
    return GetLocked<X_INT4>(conn, mode, [](Xconn c) { return c->keep_alive_block_mode; });
}

X_BOOL XconnGetAutoFlushSize(Xconn conn, X_INT4 *count) {
    return GetLocked<X_INT4>(conn, count, [](Xconn c) { return c->auto_flush_size; });
}

X_BOOL XconnGetGmdDirName(Xconn conn, X_CONST_STR *name) {
    // As with the name, this is the connection's own storage, freed when the directory name is
    // next replaced.
    return GetLocked<X_CONST_STR>(conn, name,
                                  [](Xconn c) -> X_CONST_STR { return c->gmd_dir_name; });
}

X_BOOL XconnGetGmdBaseName(Xconn conn, X_CONST_STR *name) {
    return GetLocked<X_CONST_STR>(conn, name,
                                  [](Xconn c) -> X_CONST_STR { return c->gmd_base_name; });
}

X_BOOL XconnGetBlockingClose(Xconn conn, X_INT4 *mode) {
    return GetLocked<X_INT4>(conn, mode, [](Xconn c) { return c->blocking_close; });
}

X_BOOL XconnGetGmdMaxSize(Xconn conn, X_INT4 *bytes) {
    if (Null(conn, bytes))
        return FALSE;
    ConnHold hold(conn);
    *bytes = 0;
    // Having no spool is not an error: the caller gets TRUE and 0. Unlike the setter, this never
    // creates one.
    return conn->spool == nullptr || XconnSpoolGetMaxSize(conn->spool, bytes);
}

X_BOOL XconnGetGmdNumPending(Xconn conn, X_INT4 *count) {
    if (Null(conn, count))
        return FALSE;
    ConnHold hold(conn);
    *count = 0;
    // Without a spool nothing can be pending, so the 0 stored above is the answer.
    return conn->spool == nullptr || XconnSpoolGetNumMsgs(conn->spool, count);
}

X_BOOL XconnGetIntFormat(Xconn conn, X_INT4 *format) {
    return Null(conn, format) ? FALSE : GetPlain(conn, format, conn->peer_int_format);
}

X_BOOL XconnGetRealFormat(Xconn conn, X_INT4 *format) {
    return Null(conn, format) ? FALSE : GetPlain(conn, format, conn->peer_real_format);
}

X_BOOL XconnGetCharFormat(Xconn conn, X_UINT2 *format) {
    return Null(conn, format) ? FALSE : GetPlain(conn, format, conn->peer_char_format);
}

// The size is atomic, so it needs no lock. Relaxed order makes it a snapshot that says nothing
// about other fields.
X_BOOL XconnGetWriteSize(Xconn conn, X_INT4 *bytes) {
    return Null(conn, bytes)
               ? FALSE
               : GetPlain(conn, bytes, conn->write_size.load(std::memory_order_relaxed));
}

X_BOOL XconnGetUniqueSubject(Xconn conn, X_CONST_STR *text) {
    // The text getters from here to XconnGetArch hand out pointers held by the connection, so the
    // caller must not free them.
    return Null(conn, text) ? FALSE : GetPlain<X_CONST_STR>(conn, text, conn->unique_subject);
}

X_BOOL XconnGetNode(Xconn conn, X_CONST_STR *text) {
    return Null(conn, text) ? FALSE : GetPlain<X_CONST_STR>(conn, text, conn->node);
}

X_BOOL XconnGetUser(Xconn conn, X_CONST_STR *text) {
    return Null(conn, text) ? FALSE : GetPlain<X_CONST_STR>(conn, text, conn->user);
}

X_BOOL XconnGetPid(Xconn conn, X_INT4 *pid) {
    return Null(conn, pid) ? FALSE : GetPlain(conn, pid, conn->pid);
}

X_BOOL XconnGetArch(Xconn conn, X_CONST_STR *text) {
    return Null(conn, text) ? FALSE : GetPlain<X_CONST_STR>(conn, text, conn->arch);
}

X_BOOL XconnTrafficGetMsgsSent(Xconn conn, X_INT4 *count) {
    // The four traffic counters need msg_traffic to be set, as it is followed without a check.
    return GetLocked<X_INT4>(conn, count, [](Xconn c) { return c->msg_traffic->msgs_sent; });
}

X_BOOL XconnTrafficGetMsgsRecv(Xconn conn, X_INT4 *count) {
    return GetLocked<X_INT4>(conn, count, [](Xconn c) { return c->msg_traffic->msgs_recv; });
}

X_BOOL XconnTrafficGetBytesSent(Xconn conn, X_INT4 *count) {
    return GetLocked<X_INT4>(conn, count, [](Xconn c) { return c->msg_traffic->bytes_sent; });
}

X_BOOL XconnTrafficGetBytesRecv(Xconn conn, X_INT4 *count) {
    return GetLocked<X_INT4>(conn, count, [](Xconn c) { return c->msg_traffic->bytes_recv; });
}

X_BOOL XconnBufferGetReadSize(Xconn conn, X_INT4 *bytes) {
    return GetLocked<X_INT4>(conn, bytes, [](Xconn c) { return c->read_buf.size; });
}

// Gives the same value as XconnGetWriteSize, but reads it while holding the connection lock.
X_BOOL XconnBufferGetWriteSize(Xconn conn, X_INT4 *bytes) {
    return GetLocked<X_INT4>(conn, bytes,
                             [](Xconn c) { return c->write_size.load(std::memory_order_relaxed); });
}
