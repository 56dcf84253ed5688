// Subscribing and unsubscribing one subject: the table changes first, and a full
// connection tells the server in the form its protocol and the credentials call for. The
// queries answer from the table.
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/strutil.h>

#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "client/srv/open_wire.h"
#include "client/srv/srvconn_internal.h"
#include "client/srv/subscription.h"
#include "foundation/core/alloc.h"
#include "foundation/core/clocale.h"
#include "foundation/sync/sync.h"
#include "transport/conn/conn.h"

namespace {

// Keeps the object's table of subscribed subjects and passes single changes on to the server. A
// change is checked, put through the auto-connect rule, made absolute and applied to the table by
// ChangeTable; then it is either announced without waiting or handed to the batch call, which
// waits. Table access happens under the object's shared lock plus subscription_mutex, taken in
// that order. Queries about one subject read its entry directly, while traversal, sorting and
// counting work on a hash copied from the table.
constexpr X_INT4 kSubscribe = -76;
// The older form carries the name and the flag only; kSubscribe adds the load-balancing flag as a
// third field.
constexpr X_INT4 kSubscribe66 = -70;

// Strictly 0 or 1: ChangeTable compares with exactly these values, so a 2 would count as neither
// subscribe nor unsubscribe.
bool IsFlag(X_INT4 value) {
    return value == 0 || value == 1;
}

// The fixed C locale keeps case folding of subject names independent of the locale the process has
// set.
bool SameText(X_CONST_STR a, X_CONST_STR b) {
    return strcasecmp_l(a, b, plex::ut::CLocale()) == 0;
}

// A subject whose last component is "_server" addresses the server itself.
bool NamesServer(X_CONST_STR subject) {
    // For example "/a/_SERVER" and a bare "_server" both match, while "/_server/a" does not, since
    // its last component is "a".
    const char *slash = std::strrchr(subject, '/');
    return SameText(slash != nullptr ? slash + 1 : subject, "_server");
}

// The absolute form of subject; false with the error.
bool Absolute(XipcSrvConn srv, X_CONST_STR subject, std::string *out) {
    XutSafeString full = XutSafeStringCreate();
    X_STR text = XipcSrvConnSubjectAddDefaultPrefix(srv, subject, &full);
    if (text != nullptr)
        out->assign(text);
    // The text is copied out first because it may lie in the buffer freed here.
    XutSafeStringDestroy(full);
    return text != nullptr;
}

// Brings the table to the wanted state; false with 11 when it is there already, 7 for the
// unique subject, 30. Under the object's lock.
bool ChangeTable(XipcSrvConn srv, const std::string &name, X_INT4 flag, X_INT4 lb_flag) {
    X_CONST_STR unique = nullptr;
    // Having no unique subject is no failure of this call, so the error number that lookup may
    // leave is put back. The same saved value is restored on the success paths below.
    X_INT4 saved = XutErrNumGet();
    if (!XipcSrvConnSubjectGetUnique(srv, &unique))
        unique = nullptr;
    XutErrNumSet(saved);
    plex::ut::MutexHold hold(srv->subscription_mutex);
    void *present = XsubjectTableLookup(srv->subscriptions, name.c_str());
    XutErrNumSet(saved);
    // Present with flag 1 gives true == true, and absent with flag 0 gives false == false: both
    // mean nothing to change. Subscribing a present name again thus ends here, and its entry keeps
    // the lb_flag it had.
    if ((present != nullptr) == (flag == 1)) {
        XutErrNumSet(X_ERR_VALUE_SAME);
        return false;
    }
    if (flag == 0) {
        if (unique != nullptr && SameText(unique, name.c_str())) {
            XutErrNumSet(X_ERR_VALUE_INVALID);
            return false;
        }
        // The table hands back the entry it drops, and this code then owns it and must destroy it.
        ipcSrvConnSubscriptionDestroy(static_cast<ipcSrvConnSubscription *>(
            XsubjectTableDelete(srv->subscriptions, name.c_str())));
        XutErrNumSet(saved);
        return true;
    }
    if (!ipcSrvConnSubscriptionAdd(srv, name.c_str(), lb_flag))
        return false;
    XutErrNumSet(saved);
    return true;
}

// Tells the server without waiting; what the write meets is not reported.
void Announce(XipcSrvConn srv, Xconn conn, const std::string &name, X_INT4 flag, X_INT4 lb_flag) {
    X_INT4 saved = XutErrNumGet();
    // Both conditions count: without credentials even a new enough connection uses the
    // single-subject forms below. The batch message here is a list of one name and one lb_flag.
    if (srv->credentials != nullptr && conn->protocol_version >= plex::ipc::kProtocolCredentials) {
        X_CONST_STR names[] = {name.c_str()};
        Xmsg m = plex::ipc::MakeBatchSubscribe({names, &lb_flag, 1}, flag);
        if (m != nullptr) {
            XipcSrvConnMsgSend(srv, m, 0);
            XmsgDestroy(m);
        }
    } else if (conn->protocol_version >= plex::ipc::kProtocolLoadBalancing) {
        XmsgMt mt = XmsgMtLookupByNum(kSubscribe);
        if (mt != nullptr)
            XipcSrvConnMsgWrite(srv, "_server", mt, 0, X_MSG_FT_STR, name.c_str(), X_MSG_FT_INT4,
                                flag, X_MSG_FT_INT4, lb_flag, 0);
    } else {
        // This protocol has no place for lb_flag, so the value remains in the local table entry
        // only.
        XmsgMt mt = XmsgMtLookupByNum(kSubscribe66);
        if (mt != nullptr)
            XipcSrvConnMsgWrite(srv, "_server", mt, 0, X_MSG_FT_STR, name.c_str(), X_MSG_FT_INT4,
                                flag, 0);
    }
    XutErrNumSet(saved);
}

X_BOOL SetSubscribe(XipcSrvConn srv, X_CONST_STR subject, X_INT4 flag, X_INT4 lb_flag) {
    if (srv == nullptr || subject == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // Arguments are judged before the auto-connect rule runs, so a bad one neither opens a
    // connection nor touches the table.
    if (!XsubjectValid(subject) || !IsFlag(flag) || !IsFlag(lb_flag) || NamesServer(subject)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    plex::ipc::SrvReadHold hold(srv);
    Xconn conn = nullptr;
    if (!XipcSrvConnGetAutoConnect(srv, &conn)) {
        hold.Forget(); // released by the rule
        return FALSE;
    }
    std::string name;
    // The order matters: if the name cannot be made absolute the table stays as it was, and if the
    // table refuses the change the server hears nothing.
    if (!Absolute(srv, subject, &name) || !ChangeTable(srv, name, flag, lb_flag))
        return FALSE;
    if (conn != srv->conn)
        return TRUE; // the handshake sends the table when the object goes full
    // Waiting takes all three: credentials, a protocol that knows them, and server_async_subscribe
    // set to false. The option defaults to true, so an object that leaves it unset announces and
    // returns.
    bool waits =
        srv->credentials != nullptr && conn->protocol_version >= plex::ipc::kProtocolCredentials &&
        !plex::ipc::SrvOptionBool(ipcSrvConnOptionLookup(srv, "server_async_subscribe"), true);
    if (!waits) {
        Announce(srv, conn, name, flag, lb_flag);
        return TRUE;
    }
    // The batch call takes the lock exclusively: the shared hold goes first.
    hold.Release();
    // name is a local copy, so the pointer stays good after the lock is released.
    X_STR names[] = {const_cast<X_STR>(name.c_str())};
    return XipcSrvConnSubjectBatchSubscribeLb(srv, names, 1, &lb_flag, 1, flag, nullptr);
}

// The entry's subscribed state and flag for the absolute name. Under the object's lock.
X_BOOL GetSubscribe(XipcSrvConn srv, X_CONST_STR subject, X_INT4 *subscribed, X_INT4 *lb_flag) {
    if (srv == nullptr || subject == nullptr || subscribed == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (!XsubjectValid(subject)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    plex::ipc::SrvReadHold hold(srv);
    Xconn conn = nullptr;
    if (!XipcSrvConnGetAutoConnect(srv, &conn)) {
        // A failed rule has already given up the shared lock; without Forget the hold would
        // release it a second time.
        hold.Forget();
        return FALSE;
    }
    std::string name;
    if (!Absolute(srv, subject, &name))
        return FALSE;
    X_INT4 saved = XutErrNumGet();
    // Held until return, so the entry cannot be removed by an unsubscribe between the lookup and
    // the reading of its lb_flag.
    plex::ut::MutexHold subscriptions(srv->subscription_mutex);
    auto *entry = static_cast<ipcSrvConnSubscription *>(
        XsubjectTableLookup(srv->subscriptions, name.c_str()));
    // A name that is not in the table is a normal answer, 0 with TRUE, so the failed lookup must
    // leave no error behind.
    XutErrNumSet(saved);
    *subscribed = entry != nullptr ? 1 : 0;
    if (lb_flag != nullptr)
        *lb_flag = entry != nullptr ? entry->lb_flag : 0;
    return TRUE;
}

// Returns 0 for an entry inserted and 1 for a failed insert, which CopyTable sees as a nonzero
// traversal result and answers by dropping the partial copy.
X_INT4 CopyEntry(XsubjectTraverseInfo * /*info*/, X_PTR value, X_PTR arg) {
    auto *entry = static_cast<ipcSrvConnSubscription *>(value);
    return XutHashInsert(static_cast<XutHash>(arg), entry->name, entry) ? 0 : 1;
}

// A case-insensitive copy of the table (name -> entry), made under the subscription mutex
// with the object's lock and the auto-connect rule; NULL with the error. The caller
// destroys it; the entries stay the table's.
XutHash CopyTable(XipcSrvConn srv) {
    if (srv == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    plex::ipc::SrvReadHold hold(srv);
    Xconn conn = nullptr;
    if (!XipcSrvConnGetAutoConnect(srv, &conn)) {
        hold.Forget();
        return nullptr;
    }
    X_INT4 saved = XutErrNumGet();
    plex::ut::MutexHold subscriptions(srv->subscription_mutex);
    XutHash copy = XutHashCreateStri(XsubjectTableGetSize(srv->subscriptions));
    if (copy == nullptr)
        return nullptr;
    if (XsubjectTableTraverseAll(srv->subscriptions, CopyEntry, copy) != 0) {
        // No destroy functions are passed, so only the hash goes; the entries still belong to the
        // table.
        XutHashDestroy(copy, nullptr, nullptr);
        return nullptr;
    }
    XutErrNumSet(saved);
    return copy;
}

} // namespace

// Without an explicit flag, load balancing is on (1). The try block covers the whole body because
// building the absolute name can throw, and the exception must not cross this C-style interface;
// the locks are released by unwinding before the handler runs.
X_BOOL XipcSrvConnSubjectSetSubscribe(XipcSrvConn srv, X_CONST_STR subject, X_INT4 flag) try {
    return SetSubscribe(srv, subject, flag, 1);
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

X_BOOL XipcSrvConnSubjectSetSubscribeLb(XipcSrvConn srv, X_CONST_STR subject, X_INT4 flag,
                                        X_INT4 lb_flag) try {
    return SetSubscribe(srv, subject, flag, lb_flag);
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

X_BOOL XipcSrvConnSubjectGetSubscribe(XipcSrvConn srv, X_CONST_STR subject,
                                      X_INT4 *subscribed) try {
    return GetSubscribe(srv, subject, subscribed, nullptr);
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

X_BOOL XipcSrvConnSubjectGetSubscribeLb(XipcSrvConn srv, X_CONST_STR subject, X_INT4 *subscribed,
                                        X_INT4 *lb_flag) try {
    // Checked here because GetSubscribe takes a null lb_flag to mean that the caller did not ask
    // for it.
    if (lb_flag == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    return GetSubscribe(srv, subject, subscribed, lb_flag);
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

X_INT4 XipcSrvConnSubjectTraverseSubscribe(XipcSrvConn srv, XutHashTraverseFunc function,
                                           X_PTR argument) {
    if (function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    // CopyTable has let go of its locks when it returns, so the caller's function runs without
    // them.
    XutHash copy = CopyTable(srv);
    if (copy == nullptr)
        return 0;
    X_INT4 result = XutHashTraverse(copy, function, argument);
    // The caller's function may have set an error it wants reported, so the whole error state is
    // kept across the destruction of the copy.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutHashDestroy(copy, nullptr, nullptr);
    XutErrNumRestore(state);
    return result;
}

XipcSrvConnSubscription **XipcSrvConnSubjectSortSubscribe(XipcSrvConn srv, X_INT4 *count) {
    if (count == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutHash copy = CopyTable(srv);
    if (copy == nullptr)
        return nullptr;
    // Sorted by key, the name, without regard to case.
    X_PTR *sorted = XutHashSort(copy, count, nullptr, nullptr);
    // Keeps the error of a failed sort from being overwritten by the cleanup.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutHashDestroy(copy, nullptr, nullptr);
    XutErrNumRestore(state);
    return reinterpret_cast<XipcSrvConnSubscription **>(sorted);
}

// 0 stands for an empty table as well as for a failed copy; after a failure the error number is
// what tells them apart.
X_INT4 XipcSrvConnSubjectNumSubscribe(XipcSrvConn srv) {
    XutHash copy = CopyTable(srv);
    if (copy == nullptr)
        return 0;
    X_INT4 size = XutHashGetSize(copy);
    XutHashDestroy(copy, nullptr, nullptr);
    return size;
}
