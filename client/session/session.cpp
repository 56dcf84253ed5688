// Sessions: event dispatch managers that watch connections directly, and a select over
// connections.
#include <plexcore/ipc/session.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/out.h>

#include <vector>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/err.h"
#include "transport/edm/edm.h"

namespace msg = plex::ut::msg;

namespace {

// What XipcSessionConnAdd makes for a connection: the link object's dispatch argument.
struct ConnProxy {
    // Passed to the function in place of the link, so the caller's callback sees the connection it
    // registered.
    Xconn conn;
    XedmCallbackFunc function;
    X_PTR argument;
};

// The address of this function also marks connection objects: ProxyOf tells them from other link
// objects by it. An object added with it must therefore carry a ConnProxy as its argument.
X_INT4 ProxyDispatch(X_PTR /*link*/, XedmCallData *call_data, X_PTR argument) {
    // Copied first: the function may remove the object, which frees the proxy.
    ConnProxy proxy = *static_cast<ConnProxy *>(argument);
    return proxy.function(proxy.conn, call_data, proxy.argument);
}

void FreeProxy(ConnProxy *proxy) {
    XutFreeCheck(proxy, "proxy", __FILE__, __LINE__);
}

// Frees a proxy in the owner, after the removal another thread asked for.
X_INT4 FreePostedProxy(X_PTR thing, XedmCallData * /*call_data*/, X_PTR /*argument*/) {
    // The proxy travels as the event's data, because XipcSessionObjectRemove posts the event with
    // a null argument.
    X_PTR proxy = nullptr;
    XedmEventGetData(static_cast<XedmEvent>(thing), &proxy);
    FreeProxy(static_cast<ConnProxy *>(proxy));
    return 0;
}

// The proxy of a connection object, nullptr for any other. With the manager locked.
ConnProxy *ProxyOf(XedmObject object) {
    // Both tests are needed. A link added through XipcSessionLinkAdd has the same type, but its
    // argument belongs to the application and must not be cast to a proxy or freed as one.
    if (object->type != X_EDM_TYPE_LINK || object->callback != ProxyDispatch)
        return nullptr;
    return static_cast<ConnProxy *>(object->argument);
}

// Traverse callback of XipcSessionDestroy: 0 goes on, and 1 reports that the list could not grow.
X_INT4 GatherProxy(Xedm /*edm*/, XedmObject object, X_PTR argument) {
    auto *proxies = static_cast<std::vector<ConnProxy *> *>(argument);
    if (ConnProxy *proxy = ProxyOf(object)) {
        try {
            // The caller reserves room for 8 proxies, so a ninth may allocate. The exception is
            // caught here so that it does not unwind through the traversal that called this
            // function.
            proxies->push_back(proxy);
        } catch (const std::bad_alloc &) {
            return 1;
        }
    }
    return 0;
}

// A successful call that yields a null link is turned into an error here, so callers can return on
// nullptr with the error already set.
XipcLink LinkOf(Xconn conn) {
    XipcLink link = nullptr;
    if (!XconnGetLink(conn, &link))
        return nullptr;
    if (link == nullptr)
        XutErrNumSet(X_ERR_NULL_POINTER);
    return link;
}

} // namespace

XipcSession XipcSessionCreate(void) {
    return XedmCreate("IPCSession");
}

// The proxies are collected while the objects still exist, the manager is destroyed, and only then
// are the proxies freed. Freeing them earlier would leave live objects with dangling arguments.
X_BOOL XipcSessionDestroy(XipcSession session) {
    if (plex::ut::NullArgument(session))
        return FALSE;
    std::vector<ConnProxy *> proxies;
    try {
        proxies.reserve(8);
    } catch (const std::bad_alloc &) {
        return plex::core::OutOfMemory(FALSE);
    }
    // Saved so that a traversal that goes well leaves the caller's error number as it was.
    X_INT4 saved = XutErrNumGet();
    bool gathered = XedmObjectTraverse(session, GatherProxy, &proxies) == 0;
    XutErrNumSet(saved);
    // With an incomplete list nothing is destroyed: the session stays usable and the call can be
    // repeated.
    if (!gathered)
        return plex::core::OutOfMemory(FALSE);
    // If the manager refuses, its objects may still dispatch, so their proxies are kept.
    if (!XedmDestroy(session))
        return FALSE;
    for (ConnProxy *proxy : proxies)
        FreeProxy(proxy);
    return TRUE;
}

// The callback goes to the manager unwrapped and receives the link itself, so there is no proxy to
// free when such an object is removed.
XipcSessionObject XipcSessionLinkAdd(XipcSession session, XipcLink link, X_INT4 check_mode,
                                     XedmCallbackFunc callback, X_PTR argument) {
    return XedmLinkAdd(session, link, check_mode, callback, argument);
}

XipcSessionObject XipcSessionLinkLookup(XipcSession session, XipcLink link, X_INT4 check_mode) {
    return XedmLinkLookup(session, link, check_mode);
}

XipcSessionObject XipcSessionSourceAdd(XipcSession session, X_PTR source, X_INT4 multiplex_mode,
                                       XipcLinkSetMultiplexFunc set_multiplex,
                                       X_UINT4 window_message, X_INT4 check_mode,
                                       XedmCallbackFunc callback, X_PTR argument) {
    return XedmSourceAdd(session, source, multiplex_mode, set_multiplex, window_message, check_mode,
                         callback, argument);
}

XipcSessionObject XipcSessionSourceLookup(XipcSession session, X_PTR source, X_INT4 multiplex_mode,
                                          X_INT4 check_mode) {
    return XedmSourceLookup(session, source, multiplex_mode, check_mode);
}

XipcSessionObject XipcSessionTimeoutAdd(XipcSession session, X_REAL8 interval,
                                        XedmCallbackFunc callback, X_PTR argument) {
    return XedmTimeoutAdd(session, interval, callback, argument);
}

XipcSessionObject XipcSessionTimeoutLookup(XipcSession session, XedmTimeout timeout) {
    return XedmTimeoutLookup(session, timeout);
}

// Objects made by XipcSessionConnAdd are visited too. They appear as link objects whose callback
// is ProxyDispatch.
X_INT4 XipcSessionObjectTraverse(XipcSession session, XedmTraverseFunc function, X_PTR argument) {
    return XedmObjectTraverse(session, function, argument);
}

X_BOOL XipcSessionDispatch(XipcSession session, X_REAL8 timeout) {
    return XedmDispatch(session, timeout);
}

XipcSessionObject XipcSessionObjectNext(XipcSession session, X_REAL8 timeout) {
    return XedmObjectNext(session, timeout);
}

X_BOOL XipcSessionMainLoop(XipcSession session, X_REAL8 timeout) {
    return XedmMainLoop(session, timeout);
}

X_BOOL XipcSessionGetUserProp(XipcSession session, X_PTR *value) {
    return XedmGetUserProp(session, value);
}

X_BOOL XipcSessionSetUserProp(XipcSession session, X_PTR value) {
    return XedmSetUserProp(session, value);
}

X_BOOL XipcSessionPrint(XipcSession session, XedmPrintFunc print) {
    return XedmPrint(session, print);
}

X_BOOL XipcSessionQueueReadyObject(XipcSessionObject object) {
    return XedmQueueReadyObject(object);
}

X_BOOL XipcSessionObjectGetType(XipcSessionObject object, X_INT4 *type) {
    return XedmObjectGetType(object, type);
}

X_BOOL XipcSessionObjectGetMultiplexMode(XipcSessionObject object, X_INT4 *mode) {
    return XedmObjectGetMultiplexMode(object, mode);
}

X_BOOL XipcSessionObjectGetPriority(XipcSessionObject object, X_INT4 *priority) {
    return XedmObjectGetPriority(object, priority);
}

X_BOOL XipcSessionObjectSetPriority(XipcSessionObject object, X_INT4 priority) {
    return XedmObjectSetPriority(object, priority);
}

X_BOOL XipcSessionObjectGetObject(XipcSessionObject object, X_PTR **thing_field) {
    return XedmObjectGetObject(object, thing_field);
}

X_BOOL XipcSessionObjectGetCheckMode(XipcSessionObject object, X_INT4 *check_mode) {
    return XedmObjectGetCheckMode(object, check_mode);
}

// The pointer is passed on as it is, because a session handle is the manager's own handle and not
// a wrapper around it.
X_BOOL XipcSessionObjectGetSession(XipcSessionObject object, XipcSession *session) {
    return XedmObjectGetEDM(object, session);
}

X_BOOL XipcSessionObjectGetUserProp(XipcSessionObject object, X_PTR *value) {
    return XedmObjectGetUserProp(object, value);
}

X_BOOL XipcSessionObjectSetUserProp(XipcSessionObject object, X_PTR value) {
    return XedmObjectSetUserProp(object, value);
}

X_BOOL XipcSessionObjectDestroy(XipcSessionObject object) {
    return XedmObjectDestroy(object);
}

X_BOOL XipcSessionObjectPrint(XipcSessionObject object, XedmPrintFunc print) {
    return XedmObjectPrint(object, print);
}

X_BOOL XipcCallSetMultiplexFunc(XipcSessionObject object, X_INT4 check_mode, X_PTR window,
                                X_BOOL enable, X_UINT4 window_message) {
    return XedmObjectCallSetMultiplexFunc(object, check_mode, window, enable, window_message);
}

// Registers the connection's link with ProxyDispatch and a new proxy. The proxy lives until
// XipcSessionObjectRemove or XipcSessionDestroy frees it.
XipcSessionObject XipcSessionConnAdd(XipcSession session, Xconn conn, X_INT4 check_mode,
                                     XedmCallbackFunc function, X_PTR argument) {
    if (plex::ut::NullArgument(session) || plex::ut::NullArgument(conn))
        return nullptr;
    if (check_mode != 0 && check_mode != 1)
        return plex::ut::FailNull<XedmObjectStruct>(X_ERR_VALUE_INVALID);
    if (plex::ut::NullArgument(reinterpret_cast<const void *>(function)))
        return nullptr;
    XipcLink link = LinkOf(conn);
    if (link == nullptr)
        return nullptr;
    X_INT4 saved = XutErrNumGet();
    // The lookup goes by link and check mode, so a link added directly through XipcSessionLinkAdd
    // with the same mode also counts as a duplicate.
    if (XedmLinkLookup(session, link, check_mode) != nullptr)
        return plex::ut::FailNull<XedmObjectStruct>(X_ERR_ALREADY_EXISTS);
    // Finding nothing is the good case here, so an error number left by the lookup is undone.
    XutErrNumSet(saved);
    auto *proxy =
        static_cast<ConnProxy *>(XutCallocCheck(sizeof(ConnProxy), "proxy", __FILE__, __LINE__));
    if (proxy == nullptr)
        return plex::core::OutOfMemory<XipcSessionObject>(nullptr);
    *proxy = ConnProxy{conn, function, argument};
    XedmObject object = XedmLinkAdd(session, link, check_mode, ProxyDispatch, proxy);
    if (object == nullptr) {
        // Kept across the free, so that the caller sees why the add failed.
        X_INT4 error = XutErrNumGet();
        FreeProxy(proxy);
        XutErrNumSet(error);
    }
    return object;
}

// The search is by link, so the object found may also be one that XipcSessionLinkAdd made, without
// a proxy.
XipcSessionObject XipcSessionConnLookup(XipcSession session, Xconn conn, X_INT4 check_mode) {
    if (plex::ut::NullArgument(session) || plex::ut::NullArgument(conn))
        return nullptr;
    XipcLink link = LinkOf(conn);
    if (link == nullptr)
        return nullptr;
    return XedmLinkLookup(session, link, check_mode);
}

// Removes the object and, for a connection object, sees to its proxy. The proxy has to be fetched
// first, since the object may be gone once the removal returns.
X_BOOL XipcSessionObjectRemove(XipcSession session, XipcSessionObject object) {
    if (plex::ut::NullArgument(session) || plex::ut::NullArgument(object))
        return FALSE;
    ConnProxy *proxy = nullptr;
    bool owner = true;
    {
        plex::conn::EdmHold hold(session);
        // For an object of another manager the proxy stays null, and XedmObjectRemove decides the
        // result.
        if (object->edm == session)
            proxy = ProxyOf(object);
        owner = plex::conn::IsOwner(session);
    }
    // After a refused removal the object still uses its proxy, so nothing is freed.
    if (!XedmObjectRemove(session, object))
        return FALSE;
    if (proxy == nullptr)
        return TRUE;
    // From another thread the object goes when the owner takes the removal, and its proxy
    // right after it.
    // A proxy that cannot be handed over is kept: the object may fire until then.
    if (owner)
        FreeProxy(proxy);
    else
        XedmEventAdd(session, proxy, FreePostedProxy, nullptr);
    return TRUE;
}

namespace {

// Stores the slot's value (its connection's index from 1) into slot 0.
X_INT4 RecordReady(X_PTR /*conn*/, XedmCallData * /*call_data*/, X_PTR argument) {
    // Each slot holds its own index, so stepping back by that value reaches slot 0. For example,
    // slots[3] holds 3, slot - 3 is slots[0], and 3 is stored there. If several callbacks run, the
    // last one wins.
    auto *slot = static_cast<X_INT4 *>(argument);
    *(slot - *slot) = *slot;
    return 0;
}

// A session and the result slots, freed on every path.
struct SelectState {
    XipcSession session = nullptr;
    X_INT4 *slots = nullptr;
    // The session goes before the slots, because its objects hold pointers into them as callback
    // arguments. The error state is kept, so the error set just before a return survives the
    // cleanup.
    ~SelectState() {
        if (session != nullptr) {
            X_INT4 state[X_ERR_STATE_WORDS];
            XutErrNumSave(state);
            XipcSessionDestroy(session);
            XutErrNumRestore(state);
        }
        if (slots != nullptr)
            XutFreeCheck(slots, "slots", __FILE__, __LINE__);
    }
};

} // namespace

// Returns the position, counted from 1, of a ready connection, or 0 when none became ready or the
// call failed. The three arrays run in parallel: entry i of each describes the same connection.
X_INT4 XipcSessionSelectX(XutPtrAry connections, XutPtrAry flags, XutPtrAry check_modes,
                          X_REAL8 timeout) {
    if (plex::ut::NullArgument(connections) || plex::ut::NullArgument(flags) ||
        plex::ut::NullArgument(check_modes))
        return 0;
    X_INT4 n = 0, flag_count = 0, mode_count = 0;
    if (!XutPtrAryGetItemCount(connections, &n) || !XutPtrAryGetItemCount(flags, &flag_count) ||
        !XutPtrAryGetItemCount(check_modes, &mode_count) || n < 0)
        return plex::ut::Fail(X_ERR_VALUE_INVALID);
    if (flag_count != n || mode_count != n)
        return plex::ut::Fail(X_ERR_VALUE_MISMATCH);
    SelectState state;
    state.session = XipcSessionCreate();
    if (state.session == nullptr)
        return plex::ut::Fail(X_ERR_OS);
    // One more than n: slot 0 is the result and slots 1 to n belong to the connections, so n = 3
    // gives 4 slots. The cast comes before the addition, so the largest n does not overflow
    // X_INT4.
    state.slots = static_cast<X_INT4 *>(
        XutCallocCheck(sizeof(X_INT4) * (static_cast<size_t>(n) + 1), "slots", __FILE__, __LINE__));
    if (state.slots == nullptr)
        return plex::core::OutOfMemory(0);
    // Checks and registration share one pass, so a ready connection ends the call before later
    // entries are looked at.
    for (X_INT4 i = 0; i < n; i++) {
        X_PTR conn = nullptr, flag = nullptr, mode = nullptr;
        if (!XutPtrAryGetItemAtIndex(connections, i, &conn) ||
            !XutPtrAryGetItemAtIndex(flags, i, &flag) ||
            !XutPtrAryGetItemAtIndex(check_modes, i, &mode))
            return plex::ut::Fail(X_ERR_OS);
        if (plex::ut::NullArgument(conn) || plex::ut::NullArgument(flag) ||
            plex::ut::NullArgument(mode))
            return 0;
        // Must be filled in before the connection is added, since RecordReady computes the address
        // of slot 0 from it.
        state.slots[i + 1] = i + 1;
        if (*static_cast<X_INT4 *>(flag) != 0)
            return plex::ut::Fail(X_ERR_VALUE_INVALID);
        X_INT4 check_mode = *static_cast<X_INT4 *>(mode);
        X_INT4 saved = XutErrNumGet();
        // Polls without waiting. Among connections that are ready already the lowest index wins:
        // if the one at i = 2 is the first ready, the result is 3.
        if (XconnCheck(static_cast<Xconn>(conn), check_mode, 0.0))
            return i + 1;
        XutErrNumSet(saved);
        // The same connection listed twice with one check mode is refused by the second add. The
        // caller then gets 0 with X_ERR_OS, not the add's own error.
        if (XipcSessionConnAdd(state.session, static_cast<Xconn>(conn), check_mode, RecordReady,
                               &state.slots[i + 1]) == nullptr)
            return plex::ut::Fail(X_ERR_OS);
    }
    state.slots[0] = 0;
    // One dispatch only, and its result is not used: slot 0 stays 0 unless RecordReady ran.
    XipcSessionDispatch(state.session, timeout);
    // Read before the destructor of state frees the slots.
    return state.slots[0];
}

X_INT4 XsessionNoDispatchDf(X_PTR /*object*/, XedmCallData *call_data, X_PTR /*argument*/) {
    XutOutCat(2, msg::kSessionNoDispatch);
    // The message is printed in any case; the object's details follow only when the call data
    // names one.
    if (call_data != nullptr && call_data->object != nullptr)
        XedmObjectPrint(call_data->object, XutOutDebug);
    return 0;
}
