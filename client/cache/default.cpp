// The cache calls on the process's default server connection.
#include <plexcore/ipc/cache.h>
#include <plexcore/ipc/srv.h>

namespace {

// The default object, made when missing; NULL with XipcSrvGetSrv's error.
XipcSrvConn Default() {
    // Asked for anew by every call below; no pointer is kept here between calls. Callers test only
    // the returned pointer, since a failed lookup gives null whatever srv holds.
    XipcSrvConn srv = nullptr;
    return XipcSrvGetSrv(&srv) ? srv : nullptr;
}

} // namespace

X_BOOL XipcSrvCacheInit(void) {
    XipcSrvConn srv = Default();
    // Without a connection the result is FALSE and the error number stays as the lookup left it.
    // The other wrappers follow the same pattern.
    return srv != nullptr ? XipcSrvConnCacheInit(srv) : FALSE;
}

X_BOOL XipcSrvCacheInitLV(X_PTR ignored) {
    XipcSrvConn srv = Default();
    // The argument is still passed on, so what becomes of it is decided by the connection's own
    // function.
    return srv != nullptr ? XipcSrvConnCacheInitLV(srv, ignored) : FALSE;
}

X_BOOL XipcSrvCacheSendRequest(X_CONST_STR subject, X_CONST_STR dest, X_INT4 last_value,
                               X_INT4 num_msgs, X_REAL8 delta_time) {
    XipcSrvConn srv = Default();
    return srv != nullptr
               ? XipcSrvConnCacheSendRequest(srv, subject, dest, last_value, num_msgs, delta_time)
               : FALSE;
}

X_BOOL XipcRequestMsgFromCache(X_CONST_STR subject, X_CONST_STR dest, X_INT4 last_value,
                               X_INT4 num_msgs, X_REAL8 delta_time, X_PTR /*ignored*/,
                               X_PTR /*ignored_too*/) {
    // Drops the last two arguments and leaves finding the default connection to the function it
    // calls.
    return XipcSrvCacheSendRequest(subject, dest, last_value, num_msgs, delta_time);
}

X_BOOL XipcSrvCacheRequestLastValue(X_CONST_STR subject, X_CONST_STR dest, X_PTR ignored) {
    XipcSrvConn srv = Default();
    return srv != nullptr ? XipcSrvConnCacheRequestLastValue(srv, subject, dest, ignored) : FALSE;
}

X_BOOL XipcSrvCacheRequestMsgs(X_CONST_STR subject, X_INT4 num_msgs, X_REAL8 delta_time,
                               X_CONST_STR dest) {
    // Here dest comes last, whereas XipcSrvCacheSendRequest takes it right after subject.
    XipcSrvConn srv = Default();
    return srv != nullptr ? XipcSrvConnCacheRequestMsgs(srv, subject, num_msgs, delta_time, dest)
                          : FALSE;
}

X_BOOL XipcSrvCacheRequestStart(X_CONST_STR subject, X_INT4 num_msgs, X_REAL8 delta_time,
                                X_CONST_STR dest) {
    XipcSrvConn srv = Default();
    return srv != nullptr ? XipcSrvConnCacheRequestStart(srv, subject, num_msgs, delta_time, dest)
                          : FALSE;
}

X_BOOL XipcSrvCacheRequestStop(X_CONST_STR subject, X_CONST_STR dest) {
    XipcSrvConn srv = Default();
    return srv != nullptr ? XipcSrvConnCacheRequestStop(srv, subject, dest) : FALSE;
}

X_BOOL XipcSrvCacheGMDInit(X_CONST_STR dest) {
    XipcSrvConn srv = Default();
    // Registers the acknowledgement callback before it announces this process to the cache. A null
    // dest is refused there, after the default connection has been looked up.
    return srv != nullptr ? XipcSrvConnCacheGMDInit(srv, dest) : FALSE;
}

X_BOOL XipcSrvCacheGMDFinish(X_CONST_STR dest) {
    XipcSrvConn srv = Default();
    // Needs an earlier init with exactly the same dest text, including case, because the callback
    // is found by that text; otherwise it returns FALSE and sends nothing.
    return srv != nullptr ? XipcSrvConnCacheGMDFinish(srv, dest) : FALSE;
}

X_BOOL XipcSrvCacheGMDFlush(X_CONST_STR subject, X_CONST_STR sender, X_CONST_STR dest) {
    XipcSrvConn srv = Default();
    // All three arguments are strings, so a swapped pair compiles unnoticed. "__ALL_ENTRY" is
    // accepted for subject or for sender, but both at once fail with X_ERR_VALUE_INVALID.
    return srv != nullptr ? XipcSrvConnCacheGMDFlush(srv, subject, sender, dest) : FALSE;
}
