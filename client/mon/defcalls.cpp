// The monitor calls of the default-connection family: each applies the XipcSrvMon call
// of the same name to the process's default server connection (made when missing, not
// opened); the set-up and identity calls and the two traversal helpers take none.
#include <plexcore/ipc/mon.h>
#include <plexcore/ipc/srv.h>

namespace {

// The call on the default server connection, with the default object's error when it
// cannot be had.
template <typename Call, typename... Args> X_BOOL OnDefault(Call call, Args... args) {
    // Stays null until XipcSrvGetSrv fills it, and is not used when that call fails.
    XipcSrvConn srv = nullptr;
    // A failure here ends the wrapper before the monitor call runs. FALSE from a wrapper can
    // therefore mean that there is no default connection, or that the call itself failed, and only
    // the error number tells the two apart. An output pointer is not written on this path, so the
    // caller's variable keeps its old value.
    if (!XipcSrvGetSrv(&srv))
        return FALSE;
    // The connection goes in front and the other arguments follow in the order given:
    // OnDefault(XipcSrvMonClientOptionPoll, client, option) becomes call(srv, client, option).
    // Args are taken by value, which copies pointers but not what they point to, so an output
    // pointer still reaches the caller's variable.
    return call(srv, args...);
}

} // namespace

// With no extra arguments the call is just XipcSrvMonInit(srv). It goes through OnDefault, so it
// can fail over the default connection before any monitor set-up starts.
X_BOOL XipcMonInit(void) {
    return OnDefault(XipcSrvMonInit);
}

// Bypasses OnDefault, so asking for the identity string does not make a default connection.
X_BOOL XipcMonGetIdentStr(X_STR *text) {
    return XipcSrvMonGetIdentStr(text);
}

// Needs no connection either, and can be called before one exists.
X_BOOL XipcMonSetIdentStr(X_CONST_STR text) {
    return XipcSrvMonSetIdentStr(text);
}

// Both arguments pass through untouched, and no connection is looked up on the way.
X_BOOL XipcMonIgnoreHiddenSf(X_CONST_STR name, X_PTR argument) {
    return XipcSrvMonIgnoreHiddenSf(name, argument);
}

// Returns the X_INT4 of the underlying call. OnDefault returns X_BOOL and puts a connection first,
// so it would not fit here.
X_INT4 XipcMonOptionTf(XutOption option, XipcSrvMonOptionPair *pair) {
    return XipcSrvMonOptionTf(option, pair);
}

// The print function is handed on as a pointer and is not called here.
X_BOOL XipcMonPrintWatch(XipcSrvMonPrintFunc print) {
    return OnDefault(XipcSrvMonPrintWatch, print);
}

// The result is written through watch by the underlying call; look at *watch only after TRUE.
X_BOOL XipcMonProjectNamesGetWatch(X_INT4 *watch) {
    return OnDefault(XipcSrvMonProjectNamesGetWatch, watch);
}

// Acts on the default connection alone. A program with several connections has to call the
// XipcSrvMon form with the handle of each other one.
X_BOOL XipcMonProjectNamesSetWatch(X_INT4 watch) {
    return OnDefault(XipcSrvMonProjectNamesSetWatch, watch);
}

X_BOOL XipcMonClientNamesGetWatch(X_INT4 *watch) {
    return OnDefault(XipcSrvMonClientNamesGetWatch, watch);
}

X_BOOL XipcMonClientNamesSetWatch(X_INT4 watch) {
    return OnDefault(XipcSrvMonClientNamesSetWatch, watch);
}

X_BOOL XipcMonServerNamesGetWatch(X_INT4 *watch) {
    return OnDefault(XipcSrvMonServerNamesGetWatch, watch);
}

X_BOOL XipcMonServerNamesSetWatch(X_INT4 watch) {
    return OnDefault(XipcSrvMonServerNamesSetWatch, watch);
}

X_BOOL XipcMonSubjectNamesGetWatch(X_INT4 *watch) {
    return OnDefault(XipcSrvMonSubjectNamesGetWatch, watch);
}

X_BOOL XipcMonSubjectNamesSetWatch(X_INT4 watch) {
    return OnDefault(XipcSrvMonSubjectNamesSetWatch, watch);
}

// The name comes before the output pointer, as in the other get-watch wrappers that take a name.
X_BOOL XipcMonSubjectSubscribeGetWatch(X_CONST_STR subject, X_INT4 *watch) {
    return OnDefault(XipcSrvMonSubjectSubscribeGetWatch, subject, watch);
}

X_BOOL XipcMonSubjectSubscribeSetWatch(X_CONST_STR subject, X_INT4 watch) {
    return OnDefault(XipcSrvMonSubjectSubscribeSetWatch, subject, watch);
}

X_BOOL XipcMonClientSubscribeGetWatch(X_CONST_STR client, X_INT4 *watch) {
    return OnDefault(XipcSrvMonClientSubscribeGetWatch, client, watch);
}

X_BOOL XipcMonClientSubscribeSetWatch(X_CONST_STR client, X_INT4 watch) {
    return OnDefault(XipcSrvMonClientSubscribeSetWatch, client, watch);
}

X_BOOL XipcMonClientTimeGetWatch(X_CONST_STR client, X_INT4 *watch) {
    return OnDefault(XipcSrvMonClientTimeGetWatch, client, watch);
}

X_BOOL XipcMonClientTimeSetWatch(X_CONST_STR client, X_INT4 watch) {
    return OnDefault(XipcSrvMonClientTimeSetWatch, client, watch);
}

X_BOOL XipcMonClientCongestionGetWatch(X_CONST_STR client, X_INT4 *watch) {
    return OnDefault(XipcSrvMonClientCongestionGetWatch, client, watch);
}

// The high-water mark comes before the low one. Both are X_INT4, as is watch, so swapped arguments
// compile without complaint: for marks of 8000 and 2000 the call is (client, 8000, 2000, TRUE).
X_BOOL XipcMonClientCongestionSetWatch(X_CONST_STR client, X_INT4 high_water, X_INT4 low_water,
                                       X_INT4 watch) {
    return OnDefault(XipcSrvMonClientCongestionSetWatch, client, high_water, low_water, watch);
}

X_BOOL XipcMonClientBufferGetWatch(X_CONST_STR client, X_INT4 *watch) {
    return OnDefault(XipcSrvMonClientBufferGetWatch, client, watch);
}

X_BOOL XipcMonClientBufferSetWatch(X_CONST_STR client, X_INT4 watch) {
    return OnDefault(XipcSrvMonClientBufferSetWatch, client, watch);
}

// Client and message type are both plain strings, so the compiler does not notice a swap; the
// client comes first in all four message watch wrappers.
X_BOOL XipcMonClientMsgRecvGetWatch(X_CONST_STR client, X_CONST_STR msg_type, X_INT4 *watch) {
    return OnDefault(XipcSrvMonClientMsgRecvGetWatch, client, msg_type, watch);
}

X_BOOL XipcMonClientMsgRecvSetWatch(X_CONST_STR client, X_CONST_STR msg_type, X_INT4 watch) {
    return OnDefault(XipcSrvMonClientMsgRecvSetWatch, client, msg_type, watch);
}

X_BOOL XipcMonClientMsgSendGetWatch(X_CONST_STR client, X_CONST_STR msg_type, X_INT4 *watch) {
    return OnDefault(XipcSrvMonClientMsgSendGetWatch, client, msg_type, watch);
}

X_BOOL XipcMonClientMsgSendSetWatch(X_CONST_STR client, X_CONST_STR msg_type, X_INT4 watch) {
    return OnDefault(XipcSrvMonClientMsgSendSetWatch, client, msg_type, watch);
}

X_BOOL XipcMonServerConnGetWatch(X_INT4 *watch) {
    return OnDefault(XipcSrvMonServerConnGetWatch, watch);
}

X_BOOL XipcMonServerConnSetWatch(X_INT4 watch) {
    return OnDefault(XipcSrvMonServerConnSetWatch, watch);
}

// The pair of server and connection name picks the watch, the server first.
X_BOOL XipcMonServerCongestionGetWatch(X_CONST_STR server, X_CONST_STR conn_name, X_INT4 *watch) {
    return OnDefault(XipcSrvMonServerCongestionGetWatch, server, conn_name, watch);
}

// Same order of marks as in the client form, after the two names: server, conn_name, high_water,
// low_water, watch.
X_BOOL XipcMonServerCongestionSetWatch(X_CONST_STR server, X_CONST_STR conn_name, X_INT4 high_water,
                                       X_INT4 low_water, X_INT4 watch) {
    return OnDefault(XipcSrvMonServerCongestionSetWatch, server, conn_name, high_water, low_water,
                     watch);
}

// TRUE says only that the poll message was sent. The answer is not part of this result and arrives
// as a message of its own.
X_BOOL XipcMonProjectNamesPoll(void) {
    return OnDefault(XipcSrvMonProjectNamesPoll);
}

X_BOOL XipcMonClientNamesPoll(void) {
    return OnDefault(XipcSrvMonClientNamesPoll);
}

X_BOOL XipcMonClientNamesNumPoll(void) {
    return OnDefault(XipcSrvMonClientNamesNumPoll);
}

X_BOOL XipcMonServerNamesPoll(void) {
    return OnDefault(XipcSrvMonServerNamesPoll);
}

X_BOOL XipcMonSubjectNamesPoll(void) {
    return OnDefault(XipcSrvMonSubjectNamesPoll);
}

// The default connection is fetched before the subject is looked at, so a null or invalid subject
// is refused only after that connection has been made.
X_BOOL XipcMonSubjectSubscribePoll(X_CONST_STR subject) {
    return OnDefault(XipcSrvMonSubjectSubscribePoll, subject);
}

X_BOOL XipcMonClientSubscribePoll(X_CONST_STR client) {
    return OnDefault(XipcSrvMonClientSubscribePoll, client);
}

X_BOOL XipcMonClientSubscribeNumPoll(X_CONST_STR client) {
    return OnDefault(XipcSrvMonClientSubscribeNumPoll, client);
}

X_BOOL XipcMonClientGeneralPoll(X_CONST_STR client) {
    return OnDefault(XipcSrvMonClientGeneralPoll, client);
}

X_BOOL XipcMonClientInfoPoll(X_CONST_STR client) {
    return OnDefault(XipcSrvMonClientInfoPoll, client);
}

X_BOOL XipcMonClientTimePoll(X_CONST_STR client) {
    return OnDefault(XipcSrvMonClientTimePoll, client);
}

X_BOOL XipcMonClientCpuPoll(X_CONST_STR client) {
    return OnDefault(XipcSrvMonClientCpuPoll, client);
}

X_BOOL XipcMonClientBufferPoll(X_CONST_STR client) {
    return OnDefault(XipcSrvMonClientBufferPoll, client);
}

// The two strings are treated differently further down: the client name gets the default subject
// prefix unless it is "@", while the option name is sent as given.
X_BOOL XipcMonClientOptionPoll(X_CONST_STR client, X_CONST_STR option) {
    return OnDefault(XipcSrvMonClientOptionPoll, client, option);
}

X_BOOL XipcMonClientMsgTypePoll(X_CONST_STR client, X_CONST_STR msg_type) {
    return OnDefault(XipcSrvMonClientMsgTypePoll, client, msg_type);
}

X_BOOL XipcMonClientCbPoll(X_CONST_STR client) {
    return OnDefault(XipcSrvMonClientCbPoll, client);
}

X_BOOL XipcMonClientMsgTrafficPoll(X_CONST_STR client) {
    return OnDefault(XipcSrvMonClientMsgTrafficPoll, client);
}

// Both strings can get the prefix, but only the subject is checked for validity first.
X_BOOL XipcMonClientSubjectPoll(X_CONST_STR client, X_CONST_STR subject) {
    return OnDefault(XipcSrvMonClientSubjectPoll, client, subject);
}

X_BOOL XipcMonServerGeneralPoll(X_CONST_STR server) {
    return OnDefault(XipcSrvMonServerGeneralPoll, server);
}

X_BOOL XipcMonServerTimePoll(X_CONST_STR server) {
    return OnDefault(XipcSrvMonServerTimePoll, server);
}

X_BOOL XipcMonServerCpuPoll(X_CONST_STR server) {
    return OnDefault(XipcSrvMonServerCpuPoll, server);
}

// Unlike an option name, conn_name is prefixed in the same way as the server name.
X_BOOL XipcMonServerBufferPoll(X_CONST_STR server, X_CONST_STR conn_name) {
    return OnDefault(XipcSrvMonServerBufferPoll, server, conn_name);
}

X_BOOL XipcMonServerOptionPoll(X_CONST_STR server, X_CONST_STR option) {
    return OnDefault(XipcSrvMonServerOptionPoll, server, option);
}

X_BOOL XipcMonServerConnPoll(void) {
    return OnDefault(XipcSrvMonServerConnPoll);
}

// Origin goes first and becomes the first name field of the message; reversing the two asks about
// the opposite direction.
X_BOOL XipcMonServerRoutePoll(X_CONST_STR origin, X_CONST_STR destination) {
    return OnDefault(XipcSrvMonServerRoutePoll, origin, destination);
}

X_BOOL XipcMonServerMsgTrafficPoll(X_CONST_STR server, X_CONST_STR conn_name) {
    return OnDefault(XipcSrvMonServerMsgTrafficPoll, server, conn_name);
}

X_BOOL XipcMonClientExtPoll(X_CONST_STR client) {
    return OnDefault(XipcSrvMonClientExtPoll, client);
}

// The size is in bytes. As with the other extension setters, the field is updated in place when
// the name exists and added at the end otherwise: setting "load" twice leaves one field, not two.
X_BOOL XipcMonExtSetBinary(X_CONST_STR name, const void *data, X_INT4 size) {
    return OnDefault(XipcSrvMonExtSetBinary, name, data, size);
}

X_BOOL XipcMonExtSetStr(X_CONST_STR name, X_CONST_STR value) {
    return OnDefault(XipcSrvMonExtSetStr, name, value);
}

// The count is the number of strings, not their total length.
X_BOOL XipcMonExtSetStrArray(X_CONST_STR name, X_CONST_STR const *values, X_INT4 count) {
    return OnDefault(XipcSrvMonExtSetStrArray, name, values, count);
}

X_BOOL XipcMonExtSetInt2(X_CONST_STR name, X_INT2 value) {
    return OnDefault(XipcSrvMonExtSetInt2, name, value);
}

X_BOOL XipcMonExtSetInt2Array(X_CONST_STR name, const X_INT2 *values, X_INT4 count) {
    return OnDefault(XipcSrvMonExtSetInt2Array, name, values, count);
}

// The suffix fixes the type handed to the message layer. Whether a name already held with another
// type can be updated is for that layer to decide, and its result is what comes back.
X_BOOL XipcMonExtSetInt4(X_CONST_STR name, X_INT4 value) {
    return OnDefault(XipcSrvMonExtSetInt4, name, value);
}

X_BOOL XipcMonExtSetInt4Array(X_CONST_STR name, const X_INT4 *values, X_INT4 count) {
    return OnDefault(XipcSrvMonExtSetInt4Array, name, values, count);
}

X_BOOL XipcMonExtSetInt8(X_CONST_STR name, X_INT8 value) {
    return OnDefault(XipcSrvMonExtSetInt8, name, value);
}

X_BOOL XipcMonExtSetInt8Array(X_CONST_STR name, const X_INT8 *values, X_INT4 count) {
    return OnDefault(XipcSrvMonExtSetInt8Array, name, values, count);
}

X_BOOL XipcMonExtSetReal4(X_CONST_STR name, X_REAL4 value) {
    return OnDefault(XipcSrvMonExtSetReal4, name, value);
}

X_BOOL XipcMonExtSetReal4Array(X_CONST_STR name, const X_REAL4 *values, X_INT4 count) {
    return OnDefault(XipcSrvMonExtSetReal4Array, name, values, count);
}

X_BOOL XipcMonExtSetReal8(X_CONST_STR name, X_REAL8 value) {
    return OnDefault(XipcSrvMonExtSetReal8, name, value);
}

X_BOOL XipcMonExtSetReal8Array(X_CONST_STR name, const X_REAL8 *values, X_INT4 count) {
    return OnDefault(XipcSrvMonExtSetReal8Array, name, values, count);
}

X_BOOL XipcMonExtSetReal16(X_CONST_STR name, X_REAL16 value) {
    return OnDefault(XipcSrvMonExtSetReal16, name, value);
}

X_BOOL XipcMonExtSetReal16Array(X_CONST_STR name, const X_REAL16 *values, X_INT4 count) {
    return OnDefault(XipcSrvMonExtSetReal16Array, name, values, count);
}

X_BOOL XipcMonExtSetUtf8(X_CONST_STR name, X_CONST_STR value) {
    return OnDefault(XipcSrvMonExtSetUtf8, name, value);
}

X_BOOL XipcMonExtSetUtf8Array(X_CONST_STR name, X_CONST_STR const *values, X_INT4 count) {
    return OnDefault(XipcSrvMonExtSetUtf8Array, name, values, count);
}

// Fields set here live in the default connection's monitor record, so they go when that record is
// released.
X_BOOL XipcMonExtSetBool(X_CONST_STR name, X_BOOL value) {
    return OnDefault(XipcSrvMonExtSetBool, name, value);
}

X_BOOL XipcMonExtSetBoolArray(X_CONST_STR name, const X_BOOL *values, X_INT4 count) {
    return OnDefault(XipcSrvMonExtSetBoolArray, name, values, count);
}

// The result is that of the message layer's delete. The record is made first when the connection
// has none.
X_BOOL XipcMonExtDelete(X_CONST_STR name) {
    return OnDefault(XipcSrvMonExtDelete, name);
}
