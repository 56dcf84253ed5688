// Callbacks of a server connection object's current connection: each registration goes to
// the connection the auto-connect rule yields at that moment (a warm one suffices) and
// lives as long as that connection.
#include <plexcore/conn/conncb.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>

#include "client/srv/srvconn_internal.h"
#include "foundation/core/err.h"

namespace {

// Registers and looks up callbacks on the connection underneath a server connection object. The
// exported functions differ only in the connection-level function they name: those for a message
// type go through Typed, the others through Plain. Both bind the caller's arguments into a lambda
// and give it to OnConn, which refuses a null object and otherwise has OnRuleConn run the lambda
// on the connection it finds. No record of a registration is kept here, so a callback made on one
// connection is not carried over to the next.
template <typename Call> XutCb OnConn(XipcSrvConn srv, Call call) {
    // Checked before OnRuleConn, so a null object ends in X_ERR_NULL_POINTER without the
    // auto-connect rule being tried.
    if (srv == nullptr)
        return plex::ut::FailNull<XutCbStruct>(X_ERR_NULL_POINTER);
    return plex::ipc::OnRuleConn<XutCb>(srv, nullptr, call);
}

// Create and lookup functions share one signature, so the same helper serves both; which of the
// two happens depends solely on the pointer passed as forward.
XutCb Plain(XipcSrvConn srv, XutCb (*forward)(Xconn, XutCbFunc, X_PTR), XutCbFunc function,
            X_PTR argument) {
    // Capturing by reference is enough because the lambda's result is the value returned here: it
    // has run before the arguments go out of scope.
    return OnConn(srv, [&](Xconn conn) { return forward(conn, function, argument); });
}

// The variant for callbacks tied to one message type. mt is handed on as it came, with no check
// here, so judging it is left to the connection-level function.
XutCb Typed(XipcSrvConn srv, XutCb (*forward)(Xconn, XmsgMt, XutCbFunc, X_PTR), XmsgMt mt,
            XutCbFunc function, X_PTR argument) {
    return OnConn(srv, [&](Xconn conn) { return forward(conn, mt, function, argument); });
}

} // namespace

XutCb XipcSrvConnErrorCbCreate(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    return Plain(srv, XconnErrorCbCreate, function, argument);
}

// A lookup applies the auto-connect rule too and searches the connection found for this call.
// After a reconnect it therefore does not find what was created on the earlier connection.
XutCb XipcSrvConnErrorCbLookup(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    return Plain(srv, XconnErrorCbLookup, function, argument);
}

XutCb XipcSrvConnConnectCbCreate(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    return Plain(srv, XconnConnectCbCreate, function, argument);
}

XutCb XipcSrvConnConnectCbLookup(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    return Plain(srv, XconnConnectCbLookup, function, argument);
}

XutCb XipcSrvConnEncodeCbCreate(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    return Plain(srv, XconnEncodeCbCreate, function, argument);
}

XutCb XipcSrvConnEncodeCbLookup(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    return Plain(srv, XconnEncodeCbLookup, function, argument);
}

XutCb XipcSrvConnDecodeCbCreate(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    return Plain(srv, XconnDecodeCbCreate, function, argument);
}

XutCb XipcSrvConnDecodeCbLookup(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    return Plain(srv, XconnDecodeCbLookup, function, argument);
}

XutCb XipcSrvConnDefaultCbCreate(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    return Plain(srv, XconnDefaultCbCreate, function, argument);
}

XutCb XipcSrvConnDefaultCbLookup(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    return Plain(srv, XconnDefaultCbLookup, function, argument);
}

XutCb XipcSrvConnWriteBufferChangeCbCreate(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    return Plain(srv, XconnWriteBufferChangeCbCreate, function, argument);
}

XutCb XipcSrvConnWriteBufferChangeCbLookup(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    return Plain(srv, XconnWriteBufferChangeCbLookup, function, argument);
}

// From here on the callbacks are per message type: the same function and argument registered for
// two types takes two calls, one for each mt.
XutCb XipcSrvConnReadCbCreate(XipcSrvConn srv, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return Typed(srv, XconnReadCbCreate, mt, function, argument);
}

XutCb XipcSrvConnReadCbLookup(XipcSrvConn srv, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return Typed(srv, XconnReadCbLookup, mt, function, argument);
}

XutCb XipcSrvConnWriteCbCreate(XipcSrvConn srv, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return Typed(srv, XconnWriteCbCreate, mt, function, argument);
}

XutCb XipcSrvConnWriteCbLookup(XipcSrvConn srv, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return Typed(srv, XconnWriteCbLookup, mt, function, argument);
}

XutCb XipcSrvConnEncryptCbCreate(XipcSrvConn srv, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return Typed(srv, XconnEncryptCbCreate, mt, function, argument);
}

XutCb XipcSrvConnEncryptCbLookup(XipcSrvConn srv, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return Typed(srv, XconnEncryptCbLookup, mt, function, argument);
}

XutCb XipcSrvConnDecryptCbCreate(XipcSrvConn srv, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return Typed(srv, XconnDecryptCbCreate, mt, function, argument);
}

XutCb XipcSrvConnDecryptCbLookup(XipcSrvConn srv, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return Typed(srv, XconnDecryptCbLookup, mt, function, argument);
}

XutCb XipcSrvConnProcessCbCreate(XipcSrvConn srv, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return Typed(srv, XconnProcessCbCreate, mt, function, argument);
}

XutCb XipcSrvConnProcessCbLookup(XipcSrvConn srv, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return Typed(srv, XconnProcessCbLookup, mt, function, argument);
}

XutCb XipcSrvConnQueueCbCreate(XipcSrvConn srv, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return Typed(srv, XconnQueueCbCreate, mt, function, argument);
}

// Create and lookup must name the matching pair of connection functions; the signatures are
// identical, so the compiler would accept a mix-up.
XutCb XipcSrvConnQueueCbLookup(XipcSrvConn srv, XmsgMt mt, XutCbFunc function, X_PTR argument) {
    return Typed(srv, XconnQueueCbLookup, mt, function, argument);
}
