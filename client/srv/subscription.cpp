// The subscription table's entries, and the steps of opening and closing that fill and
// empty the table.
#include "client/srv/subscription.h"

#include <plexcore/msg/subject.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/strutil.h>

#include <vector>

#include "client/srv/srvconn_internal.h"
#include "foundation/core/alloc.h"
#include "foundation/sync/sync.h"

// The entry owns a copy of the name, so the caller's string may go away afterwards. Either both
// allocations succeed or nothing is left behind.
ipcSrvConnSubscription *ipcSrvConnSubscriptionCreate(X_CONST_STR name, X_INT4 lb_flag) {
    auto *entry = static_cast<ipcSrvConnSubscription *>(X_CALLOC(sizeof(ipcSrvConnSubscription)));
    if (entry == nullptr)
        return plex::core::OutOfMemory<ipcSrvConnSubscription *>(nullptr);
    entry->name = XutStrDup(name);
    if (entry->name == nullptr) {
        X_FREE(entry);
        return plex::core::OutOfMemory<ipcSrvConnSubscription *>(nullptr);
    }
    entry->lb_flag = lb_flag;
    return entry;
}

// Frees the name as well, which also serves as the table's key, so an entry must leave the table
// before it comes here.
void ipcSrvConnSubscriptionDestroy(ipcSrvConnSubscription *entry) {
    if (entry == nullptr)
        return;
    X_FREE(entry->name);
    X_FREE(entry);
}

X_BOOL ipcSrvConnSubscribeUnique(XipcSrvConn srv) {
    X_CONST_STR unique = nullptr;
    // The unique subject is fetched before the mutex is taken, which keeps that call outside the
    // locked section.
    if (!XipcSrvConnSubjectGetUnique(srv, &unique) || unique == nullptr)
        return FALSE;
    plex::ut::MutexHold hold(srv->subscription_mutex);
    // A lookup that finds nothing may set an error number, so both successful exits restore the
    // old one. A failed add returns with its own error.
    X_INT4 saved = XutErrNumGet();
    if (XsubjectTableLookup(srv->subscriptions, unique) != nullptr) {
        XutErrNumSet(saved);
        return TRUE;
    }
    if (!ipcSrvConnSubscriptionAdd(srv, unique, 1))
        return FALSE;
    XutErrNumSet(saved);
    return TRUE;
}

X_BOOL ipcSrvConnSubscriptionAdd(XipcSrvConn srv, X_CONST_STR name, X_INT4 lb_flag) {
    ipcSrvConnSubscription *entry = ipcSrvConnSubscriptionCreate(name, lb_flag);
    if (entry == nullptr)
        return FALSE;
    // The key passed is the entry's own copy of the name, not the caller's string. If the insert
    // fails, the entry still belongs to this function and is freed here.
    if (!XsubjectTableInsert(srv->subscriptions, entry->name, entry)) {
        ipcSrvConnSubscriptionDestroy(entry);
        return FALSE;
    }
    return TRUE;
}

namespace {

// Only lists the entries, so the table is not changed while it is being traversed. Returning 0
// lets the traversal continue.
X_INT4 Collect(XsubjectTraverseInfo * /*info*/, X_PTR value, X_PTR arg) {
    static_cast<std::vector<ipcSrvConnSubscription *> *>(arg)->push_back(
        static_cast<ipcSrvConnSubscription *>(value));
    return 0;
}

// Adapts the entry destructor to the callback form that destroying a whole table takes.
void DestroyEntry(X_PTR value, X_PTR /*arg*/) {
    ipcSrvConnSubscriptionDestroy(static_cast<ipcSrvConnSubscription *>(value));
}

} // namespace

void ipcSrvConnSubscriptionsClear(XipcSrvConn srv) {
    plex::ut::MutexHold hold(srv->subscription_mutex);
    X_INT4 saved = XutErrNumGet();
    try {
        // Growing this list is what can run out of memory. That happens before the first deletion,
        // so the handler finds each entry still in the table and none is freed twice.
        std::vector<ipcSrvConnSubscription *> entries;
        XsubjectTableTraverseAll(srv->subscriptions, Collect, &entries);
        for (ipcSrvConnSubscription *entry : entries) {
            // Deleted first, because the key is the name that the next call frees.
            XsubjectTableDelete(srv->subscriptions, entry->name);
            ipcSrvConnSubscriptionDestroy(entry);
        }
    } catch (const std::bad_alloc &) {
        // Without room to list them, the table goes whole and a fresh one takes its place.
        XsubjectTable fresh = XsubjectTableCreate(4);
        // The replacement is created before the old table is destroyed, so the connection is never
        // left without a table. If that fails as well, the old table stays with its entries.
        if (fresh != nullptr) {
            XsubjectTableDestroy(srv->subscriptions, DestroyEntry, nullptr);
            srv->subscriptions = fresh;
        }
    }
    XutErrNumSet(saved);
}
