// Watches: standing requests for status messages, recorded in the connection's monitor
// record, sent to the server when the connection is full and again at each full open.
#include <plexcore/ipc/mon.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/str.h>

#include <cstring>
#include <new>
#include <optional>

#include "client/mon/core.h"
#include "client/srv/srvconn_internal.h"
#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/upcalls.h"

namespace msg = plex::ut::msg;
using plex::ipc::MonTableHold;

namespace {

// Destination of the watch requests built here, both those a setter makes and those MonWatchResend
// rebuilds.
constexpr const char *kServer = "_server";
// Stands for "all names". MonPrefixed passes it through without a prefix, and a watch on it
// remembers the scope it was made with, while a watch on a single name does not.
constexpr const char *kAll = "@";

// Type numbers of the set-watch requests. Request turns one into a message type with
// XmsgMtLookupByNum, and the setters and MonWatchResend share them, so a first send and a later
// re-send use the same type.
enum WatchType : X_INT4 {
    kProjectNames = -400,
    kClientNames = -402,
    kServerNames = -404,
    kSubjectNames = -406,
    kSubjectSubscribe = -408,
    kClientSubscribe = -410,
    kClientTime = -412,
    kClientBuffer = -414,
    kClientMsgRecv = -416,
    kClientMsgSend = -418,
    kServerConn = -420,
    kServerCongestion = -482,
    kClientCongestion = -486,
};

// One field of a request after its scope: a text or an int4.
struct Field {
    // Non-null selects the text form, null the number. The string is only pointed to, so it must
    // outlive the Request call that reads it; the callers pass locals or strings held in the
    // record.
    const std::string *text;
    X_INT4 number;
};
Field Text(const std::string &s) {
    return {&s, 0};
}
Field Number(X_INT4 n) {
    return {nullptr, n};
}

// A set-watch request to "_server": the scope (none for NULL), the fields, then the
// watch status; NULL when it cannot be made.
Xmsg Request(X_INT4 type, const std::string *scope, std::initializer_list<Field> fields,
             X_INT4 status) {
    // The order of appends is the wire layout: the fields in list order, then the status. A
    // client-time watch on "/a" becomes the text "/a" and the number 1; a client congestion watch
    // with marks 100 and 20 becomes name, 100, 20, 1.
    Xmsg m = XmsgCreate(XmsgMtLookupByNum(type));
    if (m == nullptr)
        return nullptr;
    // A null scope leaves the message's scope unset, which FlagSet uses for project names. Once a
    // step fails, ok stays false and the short circuit skips the remaining appends.
    bool ok = XmsgSetDest(m, kServer) && (scope == nullptr || XmsgSetScope(m, scope->c_str()));
    for (const Field &f : fields)
        ok = ok &&
             (f.text != nullptr ? XmsgAppendStr(m, f.text->c_str()) : XmsgAppendInt4(m, f.number));
    // A message that failed part way is destroyed here, so a caller gets either a complete request
    // that it owns or null.
    if (!ok || !XmsgAppendInt4(m, status)) {
        XmsgDestroy(m);
        return nullptr;
    }
    return m;
}

// Returns true when the pointer is null, so that argument checks can be chained with || and stop
// at the first failure, whose error number is then the one the caller sees.
bool Null(const void *p) {
    if (p != nullptr)
        return false;
    XutErrNumSet(X_ERR_NULL_POINTER);
    return true;
}

// Always returns true so that it fits at the end of a check. The setter bodies write !Fail(...) to
// set the error and return false in one expression.
bool Fail(X_INT4 error) {
    XutErrNumSet(error);
    return true;
}

// Only 0 and 1 pass. The setters rely on this when they compare a stored flag directly with watch
// or send watch as the status field.
bool BadWatch(X_INT4 watch) {
    return (watch != 0 && watch != 1) && Fail(X_ERR_VALUE_INVALID);
}

// Watch send: sent when the connection is full; otherwise the auto-connect rule may open
// it, and the open's re-send carries the recorded state.
void WatchSend(XipcSrvConn srv, Xmsg m) {
    // Takes over the message: it is destroyed at the end whether or not it was sent. Null is
    // accepted and does nothing.
    if (m == nullptr)
        return;
    // By now the setter has succeeded, so errors from the status query, the send or the automatic
    // connect must not replace the caller's error number.
    X_INT4 saved = XutErrNumGet();
    X_INT4 status = X_IPC_SRV_STATUS_NONE;
    // The status is trusted only when the query succeeds; a failed query takes the same path as a
    // connection that is not full.
    if (XipcSrvConnGetConnStatus(srv, &status) && status == X_IPC_SRV_STATUS_FULL) {
        XipcSrvConnMsgSend(srv, m, 0);
    } else {
        // The message itself is not sent on this path, even if the call opens the connection. The
        // record was changed before WatchSend ran, so a request built from the record replaces
        // this one.
        plex::ipc::SrvReadHold hold(srv);
        Xconn conn = nullptr;
        if (!XipcSrvConnGetAutoConnect(srv, &conn))
            hold.Forget();
    }
    // Reached from both branches, so a request that was never sent is released as well.
    XmsgDestroy(m);
    XutErrNumSet(saved);
}

// The whole of a setter: body runs under the monitor table lock with the record and
// builds the request (or fails with its error); the request is sent after the lock.
template <typename Body> X_BOOL Setter(XipcSrvConn srv, Body body) {
    // Body returns false after setting an error, or true after changing the watches and storing a
    // request, possibly null. Three outcomes follow: refusal, rollback when the request is null or
    // memory runs out, and send. FALSE therefore means that no request was sent.
    Xmsg request = nullptr;
    {
        // The inner block ends this hold before WatchSend runs, since sending may open the
        // connection. The record and the request are built under one hold, so they agree with each
        // other.
        MonTableHold hold;
        XipcSrvMon mon = ipcSrvMonGet(srv);
        if (mon == nullptr)
            return FALSE;
        // What the call changes is put back when memory runs out on the way.
        std::optional<ipcSrvMonWatches> before;
        // The copy is made inside the try because copying the tables can itself run out of memory.
        // In that case before is still empty, nothing has been changed, and the handler has
        // nothing to restore.
        try {
            before.emplace(mon->watches);
            // No rollback happens on this path. A body must therefore return false before it
            // alters the watches, or undo its own change first.
            if (!body(&mon->watches, &request))
                return FALSE;
        } catch (const std::bad_alloc &) {
            // A body may have inserted a name and then failed to copy a scope. Moving the whole
            // snapshot back removes such half-made entries without the body having to know how far
            // it got.
            if (before)
                mon->watches = std::move(*before);
            return plex::core::RefusedByContainer<X_BOOL>(FALSE);
        }
        // Request gives no reason for a null result, so it is reported as lack of memory. The
        // record is restored too, otherwise the next full open would send a watch whose setter
        // returned FALSE.
        if (request == nullptr) {
            mon->watches = std::move(*before);
            return plex::core::OutOfMemory<X_BOOL>(FALSE);
        }
    }
    WatchSend(srv, request);
    return TRUE;
}

// Common part of the getters: body looks in the record under the table lock, and its answer is
// stored as TRUE or FALSE. On failure *watch is left as it was, so the return value must be
// checked first.
template <typename Body> X_BOOL Getter(XipcSrvConn srv, X_INT4 *watch, Body body) {
    if (Null(srv) || Null(watch))
        return FALSE;
    // The bodies may build strings for their lookups, so memory can run out even in a getter; the
    // exception must not leave through the public C-style functions.
    try {
        MonTableHold hold;
        XipcSrvMon mon = ipcSrvMonGet(srv);
        if (mon == nullptr)
            return FALSE;
        *watch = body(&mon->watches) ? TRUE : FALSE;
        return TRUE;
    } catch (const std::bad_alloc &) {
        return plex::core::RefusedByContainer<X_BOOL>(FALSE);
    }
}

// ---- Flag watches

X_BOOL FlagSet(XipcSrvConn srv, X_INT4 watch, X_INT4 type, X_INT4 ipcSrvMonWatches::*flag,
               std::optional<std::string> ipcSrvMonWatches::*scope) {
    if (BadWatch(watch) || Null(srv))
        return FALSE;
    return Setter(srv, [&](ipcSrvMonWatches *mon, Xmsg *request) {
        // Setting a flag to the value it already has is an error, not a silent success: watching
        // twice gives X_ERR_VALUE_SAME the second time, and no second request is sent.
        if (mon->*flag == watch)
            return !Fail(X_ERR_VALUE_SAME);
        // Turning a watch on takes the current monitor_scope; turning it off reuses the scope
        // recorded then. If the option was "/a" at the start and is "/b" now, the cancelling
        // request still carries "/a" and so matches the one it cancels.
        std::optional<std::string> stored;
        if (scope != nullptr)
            stored = watch ? std::optional<std::string>(plex::ipc::MonScope()) : mon->*scope;
        *request = Request(type, stored ? &*stored : nullptr, {}, watch);
        // The record changes even if the request could not be made; Setter sees the null request
        // and puts the old values back.
        mon->*flag = watch;
        if (scope != nullptr)
            mon->*scope = watch ? stored : std::nullopt;
        return true;
    });
}

// No scope is involved in reading: only the flag decides the answer.
X_BOOL FlagGet(XipcSrvConn srv, X_INT4 *watch, X_INT4 ipcSrvMonWatches::*flag) {
    return Getter(srv, watch, [&](ipcSrvMonWatches *mon) { return mon->*flag != 0; });
}

// ---- Per-name watches

struct NameWatch {
    // Describes one table of watched names so that NameSet, NameGet and MonWatchResend can treat
    // the four tables alike. A new table of this shape needs a constant below and an entry in the
    // re-send list.
    X_INT4 type;
    plex::ipc::NameSet ipcSrvMonWatches::*table;
    // Holds a scope only while "@" is in the table; cancelling the "@" watch clears it.
    std::optional<std::string> ipcSrvMonWatches::*all_scope;
    bool subject; // the name must be a valid subject
};

// The one entry whose names are checked with XsubjectValid; the client tables below accept a name
// without that check.
const NameWatch kSubjectSubscribeWatch{kSubjectSubscribe, &ipcSrvMonWatches::subject_subscribe,
                                       &ipcSrvMonWatches::subject_subscribe_all_scope, true};
const NameWatch kClientSubscribeWatch{kClientSubscribe, &ipcSrvMonWatches::client_subscribe,
                                      &ipcSrvMonWatches::client_subscribe_all_scope, false};
const NameWatch kClientTimeWatch{kClientTime, &ipcSrvMonWatches::client_time,
                                 &ipcSrvMonWatches::client_time_all_scope, false};
const NameWatch kClientBufferWatch{kClientBuffer, &ipcSrvMonWatches::client_buffer,
                                   &ipcSrvMonWatches::client_buffer_all_scope, false};

// The scope of a request about one name: the "@" scope for "@", else the current value.
std::string NamedScope(const std::string &name, const std::optional<std::string> &all_scope) {
    // A watch on a single name keeps no scope of its own, so its cancel or re-send uses the
    // monitor_scope in force at that moment.
    return name == kAll ? all_scope.value_or(std::string()) : plex::ipc::MonScope();
}

// The null test comes first because the subject check needs a real string. The check sees the name
// as the caller gave it, before a default prefix is added.
bool BadName(X_CONST_STR name, bool subject) {
    return Null(name) || (subject && !XsubjectValid(name) && Fail(X_ERR_VALUE_INVALID));
}

// Adds or removes one name and builds the matching request. The function shares its name with the
// type plex::ipc::NameSet, which is why the type is written in full here.
X_BOOL NameSet(XipcSrvConn srv, X_CONST_STR name, X_INT4 watch, const NameWatch &w) {
    if (BadName(name, w.subject) || BadWatch(watch) || Null(srv))
        return FALSE;
    // The prefixed form is both the table key and the name sent, so a relative and a full spelling
    // of the same name meet in one entry. It is worked out before Setter takes the table lock.
    std::string key;
    if (!plex::ipc::MonPrefixed(srv, name, &key))
        return FALSE;
    return Setter(srv, [&](ipcSrvMonWatches *mon, Xmsg *request) {
        plex::ipc::NameSet &table = mon->*w.table;
        bool present = table.count(key) != 0;
        // Refuses both watching a name already present and cancelling one that is absent. With
        // present true and watch 1, or present false and watch 0, the two sides are equal and
        // nothing changes.
        if (present == (watch != 0))
            return !Fail(X_ERR_VALUE_SAME);
        bool all = key == kAll;
        if (watch) {
            table.insert(key);
            // Must be recorded before NamedScope reads it below, or the first request for "@"
            // would go out without the current scope.
            if (all)
                mon->*w.all_scope = plex::ipc::MonScope();
        } else {
            table.erase(key);
        }
        std::string scope = NamedScope(key, mon->*w.all_scope);
        *request = Request(w.type, &scope, {Text(key)}, watch);
        // Cleared only after the request is built, because the cancelling request has to carry the
        // scope the watch was made with.
        if (all && !watch)
            mon->*w.all_scope = std::nullopt;
        return true;
    });
}

// Reports only an exact entry: while just "@" is watched, asking about a single client gives
// FALSE. The name goes through the same prefixing as in NameSet, so both look under the same key.
X_BOOL NameGet(XipcSrvConn srv, X_CONST_STR name, X_INT4 *watch, const NameWatch &w) {
    if (BadName(name, w.subject) || Null(srv) || Null(watch))
        return FALSE;
    std::string key;
    if (!plex::ipc::MonPrefixed(srv, name, &key))
        return FALSE;
    return Getter(srv, watch,
                  [&](ipcSrvMonWatches *mon) { return (mon->*w.table).count(key) != 0; });
}

// ---- Message receive and send watches

using TypeTable = std::map<std::string, plex::ipc::NameSet, plex::ipc::CaseLess>;
using ScopeTable = std::map<std::string, std::string, plex::ipc::CaseLess>;

// These watches have two keys, the client and the message type name. The table maps a client to
// its set of types, and for the client "@" the scope is remembered per type, in all_scopes.
X_BOOL MsgSet(XipcSrvConn srv, X_CONST_STR client, X_CONST_STR type_name, X_INT4 watch, X_INT4 type,
              TypeTable ipcSrvMonWatches::*table, ScopeTable ipcSrvMonWatches::*all_scopes) {
    if (Null(client) || Null(type_name) || BadWatch(watch) || Null(srv))
        return FALSE;
    std::string key;
    if (!plex::ipc::MonPrefixed(srv, client, &key))
        return FALSE;
    return Setter(srv, [&](ipcSrvMonWatches *mon, Xmsg *request) {
        // Copied inside the body, so that a lack of memory here is caught by Setter. The type name
        // is stored as given, without a prefix and without checking that the type exists.
        const std::string mt_name = type_name;
        TypeTable &t = mon->*table;
        auto it = t.find(key);
        // The client's entry alone proves nothing, since it stays behind with an empty set after
        // its last type is cancelled; the type has to be in the set.
        bool present = it != t.end() && it->second.count(mt_name) != 0;
        if (present == (watch != 0))
            return !Fail(X_ERR_VALUE_SAME);
        // Reached with no entry only when watch is 1, because cancelling an absent pair was
        // refused above.
        if (it == t.end())
            it = t.emplace(key, plex::ipc::NameSet()).first;
        bool all = key == kAll;
        ScopeTable &scopes = mon->*all_scopes;
        if (watch) {
            it->second.insert(mt_name);
            if (all)
                scopes[mt_name] = plex::ipc::MonScope();
        } else {
            // The client's entry stays, possibly empty.
            it->second.erase(mt_name);
        }
        // For "@" the scope saved for this type is used, so two types watched under different
        // monitor_scope values are each cancelled with their own. The entry is removed only after
        // the request is built.
        std::string scope = all ? scopes[mt_name] : plex::ipc::MonScope();
        *request = Request(type, &scope, {Text(key), Text(mt_name)}, watch);
        if (all && !watch)
            scopes.erase(mt_name);
        return true;
    });
}

// Looks with find and not with the index operator, so that a question about an unknown client adds
// no empty entry to the table.
X_BOOL MsgGet(XipcSrvConn srv, X_CONST_STR client, X_CONST_STR type_name, X_INT4 *watch,
              TypeTable ipcSrvMonWatches::*table) {
    if (Null(client) || Null(type_name) || Null(srv) || Null(watch))
        return FALSE;
    std::string key;
    if (!plex::ipc::MonPrefixed(srv, client, &key))
        return FALSE;
    return Getter(srv, watch, [&](ipcSrvMonWatches *mon) {
        const std::string mt_name = type_name;
        auto it = (mon->*table).find(key);
        return it != (mon->*table).end() && it->second.count(mt_name) != 0;
    });
}

// Needs 0 <= low <= high, but only when a watch is being set. High 100 with low 20 passes, and so
// does 50 with 50; low -1, or high 50 with low 60, is refused with the given catalog message. When
// cancelling, the marks are not examined.
bool BadThresholds(X_INT4 watch, X_INT4 high, X_INT4 low, X_INT4 message) {
    if (!watch || (low >= 0 && low <= high))
        return false;
    XutOutCat(2, message);
    return Fail(X_ERR_VALUE_INVALID);
}

bool Wildcard(X_CONST_STR name) {
    return std::strchr(name, '*') != nullptr || std::strstr(name, "...") != nullptr;
}

} // namespace

// ---- Shared with the open handling

std::string plex::ipc::MonScope() {
    // Held across both the lookup and the copy, so the option's text is not read after the lock is
    // gone. Setter bodies call this while they hold the monitor table lock, so the process lock is
    // taken second.
    plex::ut::ProcessLock hold;
    auto *value = static_cast<X_CONST_STR>(XutOptionGetValue("monitor_scope"));
    return value != nullptr ? std::string(value) : std::string();
}

// Turns a caller's name into the key used in the tables. On false *out must not be used; "@" needs
// no connection lookup and skips the prefixing.
bool plex::ipc::MonPrefixed(XipcSrvConn srv, X_CONST_STR name, std::string *out) {
    if (std::strcmp(name, kAll) == 0) {
        *out = kAll;
        return true;
    }
    XutSafeString prefixed{};
    // The result is copied into *out before the buffer is destroyed, and the copy's exception is
    // caught here so that the buffer is released on that path too.
    X_STR text = XipcSrvConnSubjectAddDefaultPrefix(srv, name, &prefixed);
    if (text == nullptr)
        return false;
    bool ok = true;
    try {
        *out = text;
    } catch (const std::bad_alloc &) {
        ok = plex::core::RefusedByContainer<bool>(false);
    }
    XutSafeStringDestroy(prefixed);
    return ok;
}

// Rebuilds from the record one request for each watch that is on, with status 1, for sending after
// a full open. It takes no table lock itself, so the caller must keep the record from changing
// meanwhile. If memory runs out the exception passes to the caller, and the messages already in
// *out remain the caller's to release.
void plex::ipc::MonWatchResend(XipcSrvMon record, std::vector<Xmsg> *out) {
    const ipcSrvMonWatches *mon = &record->watches;
    // Skips a request that could not be made, so one failure does not stop the others. A message
    // the vector could not take is destroyed before the exception goes on, since nobody else would
    // own it.
    auto add = [out](Xmsg m) {
        if (m == nullptr)
            return;
        try {
            out->push_back(m);
        } catch (...) {
            XmsgDestroy(m);
            throw;
        }
    };
    // Gives a pointer into the record, or null when no scope is stored, which is the form Request
    // expects; it is valid while the record stays unchanged.
    auto opt = [](const std::optional<std::string> &s) { return s ? &*s : nullptr; };
    if (mon->project_names)
        add(Request(kProjectNames, nullptr, {}, 1));
    if (mon->client_names)
        add(Request(kClientNames, opt(mon->client_names_scope), {}, 1));
    if (mon->server_names)
        add(Request(kServerNames, opt(mon->server_names_scope), {}, 1));
    if (mon->subject_names)
        add(Request(kSubjectNames, opt(mon->subject_names_scope), {}, 1));
    // Single names are sent with the monitor_scope of now, which may differ from the first
    // request; "@" keeps its recorded one.
    for (const NameWatch *w :
         {&kSubjectSubscribeWatch, &kClientSubscribeWatch, &kClientTimeWatch, &kClientBufferWatch})
        for (const std::string &name : mon->*w->table) {
            std::string scope = NamedScope(name, mon->*w->all_scope);
            add(Request(w->type, &scope, {Text(name)}, 1));
        }
    // The marks come from the record, so the last values set for a client are the ones the server
    // receives again.
    for (const auto &[name, c] : mon->client_congestion) {
        std::string scope = NamedScope(name, mon->client_congestion_all_scope);
        add(Request(kClientCongestion, &scope,
                    {Text(name), Number(c.high_water), Number(c.low_water)}, 1));
    }
    // Holds references to the record's tables, so that receive and send watches share one loop
    // without copying them.
    struct MsgTable {
        X_INT4 type;
        const TypeTable &table;
        const ScopeTable &scopes;
    };
    for (const MsgTable &t : {MsgTable{kClientMsgRecv, mon->msg_recv, mon->msg_recv_all_scopes},
                              MsgTable{kClientMsgSend, mon->msg_send, mon->msg_send_all_scopes}})
        for (const auto &[client, types] : t.table)
            for (const std::string &mt_name : types) {
                std::string scope;
                // The same choice as in MsgSet: a recorded scope per type for "@", the current
                // option for a named client. Here the lookup uses find because the tables are
                // const and must not gain entries.
                if (client == kAll) {
                    auto it = t.scopes.find(mt_name);
                    scope = it != t.scopes.end() ? it->second : std::string();
                } else {
                    scope = MonScope();
                }
                add(Request(t.type, &scope, {Text(client), Text(mt_name)}, 1));
            }
    if (mon->server_conn)
        add(Request(kServerConn, opt(mon->server_conn_scope), {}, 1));
    // Unlike the client watches, each server congestion watch keeps its own scope next to its
    // marks, so it is repeated exactly as first sent.
    for (const auto &[server, conns] : mon->server_congestion)
        for (const auto &[conn_name, c] : conns)
            add(Request(kServerCongestion, &c.scope,
                        {Text(server), Text(conn_name), Number(c.high_water), Number(c.low_water)},
                        1));
}

// Takes over the messages: each is destroyed after its send, whatever the send returned, and the
// list is cleared so that no dead pointer stays in it. One flush at the end serves the whole
// batch.
void plex::ipc::MonSendAll(XipcSrvConn srv, std::vector<Xmsg> *messages) {
    for (Xmsg m : *messages) {
        XipcSrvConnMsgSend(srv, m, 0);
        XmsgDestroy(m);
    }
    messages->clear();
    XipcSrvConnFlush(srv);
}

// ---- The flag watches

X_BOOL XipcSrvMonProjectNamesSetWatch(XipcSrvConn srv, X_INT4 watch) {
    // The only flag watch without a scope; the null member pointer makes FlagSet send none and
    // record none.
    return FlagSet(srv, watch, kProjectNames, &ipcSrvMonWatches::project_names, nullptr);
}
X_BOOL XipcSrvMonProjectNamesGetWatch(XipcSrvConn srv, X_INT4 *watch) {
    return FlagGet(srv, watch, &ipcSrvMonWatches::project_names);
}
X_BOOL XipcSrvMonClientNamesSetWatch(XipcSrvConn srv, X_INT4 watch) {
    return FlagSet(srv, watch, kClientNames, &ipcSrvMonWatches::client_names,
                   &ipcSrvMonWatches::client_names_scope);
}
X_BOOL XipcSrvMonClientNamesGetWatch(XipcSrvConn srv, X_INT4 *watch) {
    return FlagGet(srv, watch, &ipcSrvMonWatches::client_names);
}
X_BOOL XipcSrvMonServerNamesSetWatch(XipcSrvConn srv, X_INT4 watch) {
    return FlagSet(srv, watch, kServerNames, &ipcSrvMonWatches::server_names,
                   &ipcSrvMonWatches::server_names_scope);
}
X_BOOL XipcSrvMonServerNamesGetWatch(XipcSrvConn srv, X_INT4 *watch) {
    return FlagGet(srv, watch, &ipcSrvMonWatches::server_names);
}
X_BOOL XipcSrvMonSubjectNamesSetWatch(XipcSrvConn srv, X_INT4 watch) {
    return FlagSet(srv, watch, kSubjectNames, &ipcSrvMonWatches::subject_names,
                   &ipcSrvMonWatches::subject_names_scope);
}
X_BOOL XipcSrvMonSubjectNamesGetWatch(XipcSrvConn srv, X_INT4 *watch) {
    return FlagGet(srv, watch, &ipcSrvMonWatches::subject_names);
}
X_BOOL XipcSrvMonServerConnSetWatch(XipcSrvConn srv, X_INT4 watch) {
    return FlagSet(srv, watch, kServerConn, &ipcSrvMonWatches::server_conn,
                   &ipcSrvMonWatches::server_conn_scope);
}
X_BOOL XipcSrvMonServerConnGetWatch(XipcSrvConn srv, X_INT4 *watch) {
    return FlagGet(srv, watch, &ipcSrvMonWatches::server_conn);
}

// ---- The per-name watches

X_BOOL XipcSrvMonSubjectSubscribeSetWatch(XipcSrvConn srv, X_CONST_STR subject, X_INT4 watch) {
    // The two subject functions go through the subject check in BadName, so an invalid subject
    // gives X_ERR_VALUE_INVALID before the record is touched.
    return NameSet(srv, subject, watch, kSubjectSubscribeWatch);
}
X_BOOL XipcSrvMonSubjectSubscribeGetWatch(XipcSrvConn srv, X_CONST_STR subject, X_INT4 *watch) {
    return NameGet(srv, subject, watch, kSubjectSubscribeWatch);
}
X_BOOL XipcSrvMonClientSubscribeSetWatch(XipcSrvConn srv, X_CONST_STR client, X_INT4 watch) {
    return NameSet(srv, client, watch, kClientSubscribeWatch);
}
X_BOOL XipcSrvMonClientSubscribeGetWatch(XipcSrvConn srv, X_CONST_STR client, X_INT4 *watch) {
    return NameGet(srv, client, watch, kClientSubscribeWatch);
}
X_BOOL XipcSrvMonClientTimeSetWatch(XipcSrvConn srv, X_CONST_STR client, X_INT4 watch) {
    return NameSet(srv, client, watch, kClientTimeWatch);
}
X_BOOL XipcSrvMonClientTimeGetWatch(XipcSrvConn srv, X_CONST_STR client, X_INT4 *watch) {
    return NameGet(srv, client, watch, kClientTimeWatch);
}
X_BOOL XipcSrvMonClientBufferSetWatch(XipcSrvConn srv, X_CONST_STR client, X_INT4 watch) {
    return NameSet(srv, client, watch, kClientBufferWatch);
}
X_BOOL XipcSrvMonClientBufferGetWatch(XipcSrvConn srv, X_CONST_STR client, X_INT4 *watch) {
    return NameGet(srv, client, watch, kClientBufferWatch);
}

// ---- Client congestion

X_BOOL XipcSrvMonClientCongestionSetWatch(XipcSrvConn srv, X_CONST_STR client, X_INT4 high_water,
                                          X_INT4 low_water, X_INT4 watch) {
    if (Null(client) || BadWatch(watch) || Null(srv) ||
        BadThresholds(watch, high_water, low_water, msg::kMonClientCongestionThresholds))
        return FALSE;
    std::string key;
    if (!plex::ipc::MonPrefixed(srv, client, &key))
        return FALSE;
    return Setter(srv, [&](ipcSrvMonWatches *mon, Xmsg *request) {
        auto it = mon->client_congestion.find(key);
        bool all = key == kAll;
        if (!watch && it == mon->client_congestion.end())
            return !Fail(X_ERR_VALUE_SAME);
        if (watch && it != mon->client_congestion.end() && it->second.high_water == high_water &&
            it->second.low_water == low_water)
            return !Fail(X_ERR_VALUE_SAME);
        if (watch) {
            // The "@" scope is taken only when the entry is new. A change of marks keeps the first
            // scope, so the updated request refers to the same watch.
            if (it == mon->client_congestion.end()) {
                it = mon->client_congestion.emplace(key, plex::ipc::ClientCongestion()).first;
                if (all)
                    mon->client_congestion_all_scope = plex::ipc::MonScope();
            }
            it->second.high_water = high_water;
            it->second.low_water = low_water;
        } else {
            // The iterator is known to be valid here, because cancelling an absent client was
            // refused above.
            mon->client_congestion.erase(it);
        }
        // Read after the scope was recorded and before it is cleared. A cancelling request carries
        // the marks passed in this call, not the stored ones.
        std::string scope = NamedScope(key, mon->client_congestion_all_scope);
        *request = Request(kClientCongestion, &scope,
                           {Text(key), Number(high_water), Number(low_water)}, watch);
        if (all && !watch)
            mon->client_congestion_all_scope = std::nullopt;
        return true;
    });
}

// Says only whether an entry exists for exactly this name; the marks are not returned.
X_BOOL XipcSrvMonClientCongestionGetWatch(XipcSrvConn srv, X_CONST_STR client, X_INT4 *watch) {
    if (Null(client) || Null(srv) || Null(watch))
        return FALSE;
    std::string key;
    if (!plex::ipc::MonPrefixed(srv, client, &key))
        return FALSE;
    return Getter(srv, watch,
                  [&](ipcSrvMonWatches *mon) { return mon->client_congestion.count(key) != 0; });
}

// ---- Message receive and send

X_BOOL XipcSrvMonClientMsgRecvSetWatch(XipcSrvConn srv, X_CONST_STR client, X_CONST_STR msg_type,
                                       X_INT4 watch) {
    // Receive and send watches differ only in the request type and the tables passed, so the rules
    // in MsgSet hold for both.
    return MsgSet(srv, client, msg_type, watch, kClientMsgRecv, &ipcSrvMonWatches::msg_recv,
                  &ipcSrvMonWatches::msg_recv_all_scopes);
}
X_BOOL XipcSrvMonClientMsgRecvGetWatch(XipcSrvConn srv, X_CONST_STR client, X_CONST_STR msg_type,
                                       X_INT4 *watch) {
    return MsgGet(srv, client, msg_type, watch, &ipcSrvMonWatches::msg_recv);
}
X_BOOL XipcSrvMonClientMsgSendSetWatch(XipcSrvConn srv, X_CONST_STR client, X_CONST_STR msg_type,
                                       X_INT4 watch) {
    return MsgSet(srv, client, msg_type, watch, kClientMsgSend, &ipcSrvMonWatches::msg_send,
                  &ipcSrvMonWatches::msg_send_all_scopes);
}
X_BOOL XipcSrvMonClientMsgSendGetWatch(XipcSrvConn srv, X_CONST_STR client, X_CONST_STR msg_type,
                                       X_INT4 *watch) {
    return MsgGet(srv, client, msg_type, watch, &ipcSrvMonWatches::msg_send);
}

// ---- Server congestion

X_BOOL XipcSrvMonServerCongestionSetWatch(XipcSrvConn srv, X_CONST_STR server,
                                          X_CONST_STR conn_name, X_INT4 high_water,
                                          X_INT4 low_water, X_INT4 watch) {
    if (BadWatch(watch) || Null(srv) || Null(server) || Null(conn_name) ||
        BadThresholds(watch, high_water, low_water, msg::kMonServerCongestionThresholds))
        return FALSE;
    // A pattern is refused even when cancelling. The server name is not checked this way.
    if (Wildcard(conn_name)) {
        XutOutCat(2, msg::kMonServerCongestionWildcard, conn_name);
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return Setter(srv, [&](ipcSrvMonWatches *mon, Xmsg *request) {
        const std::string server_name = server, process = conn_name;
        auto it = mon->server_congestion.find(server_name);
        if (it == mon->server_congestion.end()) {
            if (!watch)
                return !Fail(X_ERR_VALUE_SAME);
            // The new, empty server entry never outlives this call: a connection is added to it
            // below, and if memory runs out Setter restores the snapshot.
            it = mon->server_congestion.emplace(server_name, plex::ipc::WatchInfoServer()).first;
        }
        plex::ipc::WatchInfoServer &conns = it->second;
        auto c = conns.find(process);
        if ((c != conns.end()) == (watch != 0)) {
            if (conns.empty())
                mon->server_congestion.erase(it);
            return !Fail(X_ERR_VALUE_SAME);
        }
        std::string scope;
        if (watch) {
            scope = plex::ipc::MonScope();
            conns.emplace(process, plex::ipc::WatchInfoConn{scope, high_water, low_water});
        } else {
            // Copied out before the erase destroys the entry that holds it; the cancelling request
            // then carries the scope the watch was set with.
            scope = c->second.scope;
            conns.erase(c);
            // A server entry is kept only while it has connections, in contrast to the message
            // tables, where empty client entries stay.
            if (conns.empty())
                mon->server_congestion.erase(it);
        }
        *request = Request(
            kServerCongestion, &scope,
            {Text(server_name), Text(process), Number(high_water), Number(low_water)}, watch);
        return true;
    });
}

X_BOOL XipcSrvMonServerCongestionGetWatch(XipcSrvConn srv, X_CONST_STR server,
                                          X_CONST_STR conn_name, X_INT4 *watch) {
    if (Null(srv) || Null(server) || Null(conn_name) || Null(watch))
        return FALSE;
    // Uses find at the outer level so that asking about an unknown server creates nothing.
    return Getter(srv, watch, [&](ipcSrvMonWatches *mon) {
        const std::string server_name = server, process = conn_name;
        auto it = mon->server_congestion.find(server_name);
        return it != mon->server_congestion.end() && it->second.count(process) != 0;
    });
}

// ---- Printing

X_BOOL XipcSrvMonPrintWatch(XipcSrvConn srv, XipcSrvMonPrintFunc print) {
    if (Null(srv) || Null(reinterpret_cast<const void *>(print)))
        return FALSE;
    bool printed = false;
    try {
        MonTableHold hold;
        XipcSrvMon record = ipcSrvMonGet(srv);
        if (record == nullptr)
            return FALSE;
        const ipcSrvMonWatches *mon = &record->watches;
        auto flag = [&](X_INT4 on, const char *line) {
            if (on) {
                // The line goes through "%s", so it is treated as plain text and not as a format.
                print("%s", line);
                printed = true;
            }
        };
        flag(mon->project_names, "Watching project_names.\n");
        flag(mon->client_names, "Watching client_names.\n");
        flag(mon->server_names, "Watching server_names.\n");
        flag(mon->subject_names, "Watching subject_names.\n");
        struct Named {
            // The formats here take exactly one string, the watched name, which the loop below
            // supplies.
            const plex::ipc::NameSet &table;
            const char *format;
        };
        for (const Named &n : {Named{mon->subject_subscribe, "Watching subject_subscribe <%s>.\n"},
                               Named{mon->client_subscribe, "Watching client_subscribe <%s>.\n"},
                               Named{mon->client_time, "Watching client_time <%s>.\n"},
                               Named{mon->client_buffer, "Watching client_buffer <%s>.\n"}})
            for (const std::string &name : n.table) {
                print(n.format, name.c_str());
                printed = true;
            }
        for (const auto &[name, c] : mon->client_congestion) {
            // The marks are widened to long to match %ld whatever type X_INT4 is built on.
            print("Watching client congestion <%s>, high water = %ld, low water = %ld\n",
                  name.c_str(), static_cast<long>(c.high_water), static_cast<long>(c.low_water));
            printed = true;
        }
        for (const auto &[client, types] : mon->msg_recv)
            for (const std::string &mt_name : types) {
                print("Watching client_msg_recv <%s> <%s>.\n", client.c_str(), mt_name.c_str());
                printed = true;
            }
        for (const auto &[client, types] : mon->msg_send)
            for (const std::string &mt_name : types) {
                print("Watching client_msg_send <%s> <%s>.\n", client.c_str(), mt_name.c_str());
                printed = true;
            }
        for (const auto &[server, conns] : mon->server_congestion)
            for (const auto &[conn_name, c] : conns) {
                print("Watching server (%s) congestion, conn (%s), high water = %ld, low water = "
                      "%ld\n",
                      server.c_str(), conn_name.c_str(), static_cast<long>(c.high_water),
                      static_cast<long>(c.low_water));
                printed = true;
            }
        flag(mon->server_conn, "Watching server_conn.\n");
    } catch (const std::bad_alloc &) {
        return plex::core::RefusedByContainer<X_BOOL>(FALSE);
    }
    // An empty record is not an error: a catalog message says so instead of print, after the table
    // lock is released, and the result is still TRUE.
    if (!printed)
        XutOutCat(3, msg::kMonNoWatches);
    return TRUE;
}
