// The device connection to the front end, output redirection and the sending calls.
#include "client/dev/device.h"

#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/connfacade.h>
#include <plexcore/ipc/dev.h>
#include <plexcore/ipc/msg.h>
#include <plexcore/ipc/msgfacade.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/lists.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/strutil.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/diag/out.h"

namespace {

namespace msg = plex::ut::msg;

// Process-wide, unlocked: the device runs in the thread that dispatches its connection.
Xconn device_conn = nullptr;
char *current_state = nullptr; // made on first use and never freed at exit

X_BOOL Fail(X_INT4 error) {
    XutErrNumSet(error);
    return FALSE;
}

// True means the caller must give up; the error number is then already set.
bool NoConn() {
    if (device_conn != nullptr)
        return false;
    XutErrNumSet(X_ERR_NULL_POINTER);
    return true;
}

// Output to the front end: one "_stdout_data" per output call, else the standard output.
int DeviceOutput(X_CONST_STR format, va_list args) X_PRINTF_LIKE(1, 0);
int DeviceOutput(X_CONST_STR format, va_list args) {
    char text[8192];
    va_list copy;
    // Formatting uses up the copy, so args stays unread for the vprintf below.
    va_copy(copy, args);
    int n = std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    XmsgMt mt = plex::dev::Type("_stdout_data");
    // Without a connection or the message type, the text goes to standard output at full length.
    if (device_conn == nullptr || mt == nullptr)
        return std::vprintf(format, args);
    // A longer text goes as its first 8191 bytes.
    XipcDevSendStr(mt, text);
    return n;
}

// The front end is gone: output goes back to the standard output and the process ends.
void DeviceError(X_PTR conn, X_PTR, X_PTR) {
    // Redirection goes first, so that output written during the exit does not head for the failed
    // connection.
    XutSetOutputFunc(nullptr);
    // This callback is removed before the exit, so closing down cannot call it again for the same
    // connection.
    if (XutCb cb = XipcConnErrorCbLookup(static_cast<Xconn>(conn), DeviceError, nullptr))
        XutCbDestroy(cb);
    XipcConnSetAutoFlushSize(static_cast<Xconn>(conn), -1);
    XutExit(2);
}

// TRUE only when both the send and the flush succeed; the message still belongs to the caller.
X_BOOL SendAndFlush(Xmsg msg) {
    return XipcConnMsgSend(device_conn, msg) && plex::dev::Flush();
}

// Field-list writes to the connection come through here, so each is flushed at once and fails the
// same way without a connection.
X_BOOL WriteVa(XmsgMt mt, va_list list) {
    if (NoConn())
        return FALSE;
    return XipcConnMsgWriteVa(device_conn, mt, list) && plex::dev::Flush();
}

X_BOOL Write(XmsgMt mt, ...) {
    va_list list;
    va_start(list, mt);
    X_BOOL sent = WriteVa(mt, list);
    va_end(list);
    return sent;
}

} // namespace

namespace plex::dev {

Xconn Conn() noexcept {
    return device_conn;
}

XmsgMt Type(const char *name) noexcept {
    // A failed lookup leaves no mark on the error number, since callers take NULL to mean the type
    // is absent and many carry on.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XmsgMt mt = XmsgMtLookup(name);
    XutErrNumRestore(state);
    return mt;
}

X_BOOL Flush() noexcept {
    return XipcConnFlush(device_conn);
}

} // namespace plex::dev

Xconn XipcDevClientCreate(X_PTR, X_INT4 port) {
    Xconn conn = XipcConnCreateClientTcp("localhost", port);
    if (conn == nullptr) {
        if (plex::ut::CatalogWants(3)) {
            char link[64];
            std::snprintf(link, sizeof link, "tcp:%s:%ld", "localhost", static_cast<long>(port));
            XutOutCat(3, msg::kDevNoFrontEnd);
            XutOutCat(3, msg::kDevFrontEndLink, link);
        }
        // A failed connection ends the process here instead of handing NULL to the caller.
        XutExit(2);
    }
    device_conn = conn;
    return conn;
}

Xconn XipcDevServerCreate(X_PTR, X_PTR) {
    return XipcConnCreateServerTcp(0);
}

// Accepts a client on the listening connection and makes the accepted one the device connection.
// The listening connection is not destroyed here and remains the caller's.
X_BOOL XipcDevConnect(Xconn listening, X_REAL8 timeout, X_BOOL redirect) {
    if (!XipcConnCheck(listening, 0, timeout))
        return FALSE;
    Xconn conn = XipcConnAccept(listening);
    if (conn == nullptr)
        return FALSE;
    device_conn = conn;
    XipcConnSetTimeout(conn, 1, 30.0);
    XipcConnErrorCbCreate(conn, DeviceError, nullptr);
    // Redirection comes last, once device_conn is set, since DeviceOutput sends through it.
    if (redirect)
        XutSetOutputFunc(DeviceOutput);
    return TRUE;
}

X_BOOL XipcDevServerDestroy(Xconn conn, X_PTR check, X_PTR) {
    // check must not be NULL but has no other use; XipcDevCommandParseQuit passes the connection
    // twice for this reason.
    if (conn == nullptr || check == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // Cleared before the destroy, so output produced meanwhile falls back to standard output
    // instead of using a connection that is going away.
    if (conn == device_conn)
        device_conn = nullptr;
    return XipcConnDestroy(conn);
}

Xconn XipcDevGetConn(void) {
    return device_conn;
}

X_BOOL XipcDevSetConn(Xconn conn) {
    if (conn == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    device_conn = conn;
    return TRUE;
}

X_BOOL XipcDevGetConnTimeout(X_REAL8 *timeout) {
    if (timeout == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *timeout = 60.0;
    const char *text = std::getenv("X_GDI_CONNECT_TIMEOUT");
    if (text == nullptr)
        return TRUE;
    char *end = nullptr;
    // strtod does not clear errno on success, so an old value would be taken for an overflow.
    errno = 0;
    double value = std::strtod(text, &end);
    // The whole text must be a number from zero up: "12.5" is taken, while "12s" and "-1" leave
    // 60.0 in place. The call returns TRUE either way.
    if (end != text && *end == '\0' && errno == 0 && value >= 0.0) {
        *timeout = value;
        return TRUE;
    }
    if (plex::ut::CatalogWants(2)) {
        char fallback[64];
        X_STR shared = XutRealToStr(60.0);
        std::snprintf(fallback, sizeof fallback, "%s", shared != nullptr ? shared : "60");
        XutOutCat(2, msg::kDevConnectTimeoutBad, text, fallback);
    }
    return TRUE;
}

// Takes the message over only on success; after FALSE it is still the caller's. XipcDevMsgForward
// never destroys it.
X_BOOL XipcDevMsgSend(Xmsg msg) {
    if (NoConn() || !SendAndFlush(msg))
        return FALSE;
    XipcMsgDestroy(msg);
    return TRUE;
}

X_BOOL XipcDevMsgForward(Xmsg msg) {
    return !NoConn() && SendAndFlush(msg);
}

X_BOOL XipcDevSendNull(XmsgMt mt) {
    return Write(mt, 0);
}

X_BOOL XipcDevSendStr(XmsgMt mt, X_CONST_STR text) {
    return Write(mt, X_MSG_FT_STR, text, 0);
}

X_BOOL XipcDevSendInt4(XmsgMt mt, X_INT4 value) {
    return Write(mt, X_MSG_FT_INT4, value, 0);
}

X_BOOL XipcDevMsgWrite(XmsgMt mt, ...) {
    va_list list;
    va_start(list, mt);
    X_BOOL sent = WriteVa(mt, list);
    va_end(list);
    return sent;
}

X_BOOL XipcDevMsgWriteVa(XmsgMt mt, va_list list) {
    return WriteVa(mt, list);
}

// The call of XipcDevMsgSendRPC; sent tells whether the call went out (and is destroyed).
static Xmsg Rpc(Xmsg msg, bool &sent) {
    sent = false;
    if (NoConn())
        return nullptr;
    X_INT4 num = 0;
    if (!XipcMsgGetTypeNum(msg, &num))
        return nullptr;
    // A reply's type number is the call's plus one: a call numbered 40 waits for type 41. An
    // unknown reply type stops the call before it is sent.
    XmsgMt reply_type = XmsgMtLookupByNum(num + 1);
    if (reply_type == nullptr || !SendAndFlush(msg))
        return nullptr;
    // From here on the message is destroyed in this function, whether or not a reply comes.
    sent = true;
    Xmsg reply = XipcConnMsgSearchType(device_conn, -1.0, reply_type);
    // Keeps the error number the search left, which explains a NULL reply, across the cleanup and
    // the main loop call.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XipcMsgDestroy(msg);
    XipcConnMainLoop(device_conn, 0.0);
    XutErrNumRestore(state);
    return reply;
}

Xmsg XipcDevMsgSendRPC(Xmsg msg) {
    bool sent = false;
    return Rpc(msg, sent);
}

Xmsg XipcDevMsgWriteRPC(XmsgMt mt, ...) {
    Xmsg msg = XipcMsgCreate(mt);
    if (msg == nullptr)
        return nullptr;
    va_list list;
    va_start(list, mt);
    X_BOOL filled = XipcMsgWriteVa(msg, list);
    va_end(list);
    if (!filled && plex::ut::CatalogWants(2))
        XutOutCat(2, msg::kDevRpcFillFailed);
    bool sent = false;
    Xmsg reply = Rpc(msg, sent);
    // Rpc destroys the message only once it has been sent; otherwise it is destroyed here, where
    // it was created.
    if (!sent) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XipcMsgDestroy(msg);
        XutErrNumRestore(state);
    }
    return reply;
}

X_BOOL XipcDevSendControl(X_CONST_STR format, ...) {
    if (format == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Text that would be cut is refused: 1023 characters fit with the terminator, 1024 do not.
    if (n < 0 || n >= static_cast<int>(sizeof text))
        return Fail(X_ERR_VALUE_TOO_LARGE);
    XmsgMt mt = XmsgMtLookupByNum(-30);
    if (mt == nullptr)
        return FALSE;
    return XipcDevSendStr(mt, text);
}

X_BOOL XipcDevSetState(X_CONST_STR text) {
    if (text == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // Copied before the old state is freed, so running out of memory leaves the old one in place.
    char *copy = XutStrDup(text);
    if (copy == nullptr)
        return Fail(X_ERR_NO_MEMORY);
    X_FREE(current_state);
    current_state = copy;
    XmsgMt mt = plex::dev::Type("_current_state");
    // With no front end to tell, recording the state is enough and counts as success.
    if (device_conn == nullptr || mt == nullptr)
        return TRUE;
    return XipcDevSendStr(mt, text);
}

X_BOOL XipcDevSetStateLoading(void) {
    return XipcDevSetState("Loading Variable Table");
}

X_BOOL XipcDevSetStateAcquiring(void) {
    return XipcDevSetState("Acquiring Frame Of Data");
}

X_BOOL XipcDevSetStateDelaying(void) {
    return XipcDevSetState("Delaying Between Frames");
}
