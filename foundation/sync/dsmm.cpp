// XutDSMM: a keyed registry of reference-counted locks that keeps a bounded number of
// idle locks for reuse and destroys the one idle longest beyond that bound.
#include <plexcore/ut/err.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/rwmutex.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>

#include "foundation/core/alloc.h"
#include "foundation/core/upcalls.h"
#include "foundation/sync/sync.h"

struct XutDSMMStruct {
    XutMutex mutex; // guards every other field and every entry
    XutHash table;  // key -> entry
    XutDq idle;     // entries with no reference, oldest release first
    X_INT4 idle_count;
    X_INT4 max_idle;
    X_INT4 lock_kind;
    XutDSMMKeyDestroyFunc key_destroy;
    XutDSMMKeyCopyFunc key_copy;
};

namespace {

// The entry is itself the element of the idle queue.
struct Entry {
    XutDqNode links; // zero while the entry is in use
    X_INT4 refs;
    X_PTR lock;
    X_PTR key;
};

X_PTR NewLock(X_INT4 kind) {
    switch (kind) {
    case XUT_DSMM_MUTEX:
        return XutMutexCreateEx(0);
    case XUT_DSMM_MUTEX_FAST:
        return XutMutexCreateFast(0);
    case XUT_DSMM_RWMUTEX:
        return XutRwMutexCreate(0, 32);
    default:
        return nullptr;
    }
}

void DestroyLock(X_INT4 kind, X_PTR lock) {
    switch (kind) {
    case XUT_DSMM_MUTEX:
    case XUT_DSMM_MUTEX_FAST:
        XutMutexDestroy(static_cast<XutMutex>(lock));
        break;
    case XUT_DSMM_RWMUTEX:
        XutRwMutexDestroy(static_cast<XutRwMutex>(lock));
        break;
    default:
        break;
    }
}

// Destroys the entry idle longest. Under the registry's mutex.
void EvictOldest(XutDSMM r) {
    auto *entry = static_cast<Entry *>(XutDqPop(r->idle));
    if (entry == nullptr)
        return;
    XutHashDelete(r->table, entry->key);
    DestroyLock(r->lock_kind, entry->lock);
    if (r->key_destroy != nullptr)
        r->key_destroy(entry->key);
    X_FREE(entry);
    r->idle_count--;
}

// The registry's mutex for a scope. It is held for a few instructions at a time, so it
// is nearly always free: the first try takes it without the checks of a timed lock.
class RegistryHold {
  public:
    explicit RegistryHold(XutDSMM r) : mutex_(r->mutex) {
        if (!plex::ut::MutexTryEnter(mutex_))
            XutMutexLock(mutex_, -1.0);
    }
    ~RegistryHold() { XutMutexUnlock(mutex_); }
    RegistryHold(const RegistryHold &) = delete;
    RegistryHold &operator=(const RegistryHold &) = delete;

  private:
    XutMutex mutex_;
};

Entry *Find(XutDSMM r, X_PTR key) {
    return static_cast<Entry *>(XutHashLookup(r->table, key));
}

// Behind the last idle entry; an empty queue's last node is its head.
void AppendIdle(XutDSMM r, Entry *entry) {
    XutDqRightInsert(&entry->links, r->idle->left);
}

// The key's entry with one more reference, made when the key is new; NULL, with error 30
// and nothing changed, when the heap refuses the new entry or its lock. Under the
// registry's mutex.
Entry *Reference(XutDSMM r, X_PTR key) {
    Entry *entry = Find(r, key);
    if (entry != nullptr) {
        if (entry->refs == 0) {
            XutDqDetach(r->idle, &entry->links);
            entry->links = XutDqNode{};
            r->idle_count--;
        }
        entry->refs++;
    } else {
        entry = static_cast<Entry *>(X_CALLOC(sizeof(Entry)));
        if (entry == nullptr)
            return plex::core::OutOfMemory<Entry *>(nullptr);
        entry->lock = NewLock(r->lock_kind);
        bool refused = entry->lock == nullptr &&
                       (r->lock_kind == XUT_DSMM_MUTEX || r->lock_kind == XUT_DSMM_MUTEX_FAST ||
                        r->lock_kind == XUT_DSMM_RWMUTEX);
        if (!refused && r->key_copy(key, &entry->key)) {
            if (XutHashInsert(r->table, entry->key, entry)) {
                entry->refs = 1;
                return entry;
            }
            if (r->key_destroy != nullptr)
                r->key_destroy(entry->key);
        }
        if (entry->lock != nullptr)
            DestroyLock(r->lock_kind, entry->lock);
        X_FREE(entry);
        return plex::core::OutOfMemory<Entry *>(nullptr);
    }
    return entry;
}

X_BOOL CopyIdentity(X_PTR key, X_PTR *out) {
    *out = key;
    return TRUE;
}

} // namespace

X_BOOL XutDSMMCreate(XutDSMMHashFunc hash, XutDSMMEqualFunc equal, XutDSMMKeyCopyFunc key_copy,
                     XutDSMMKeyDestroyFunc key_destroy, X_INT4 lock_kind, X_INT4 max_idle,
                     XutDSMM *registry) {
    if (hash == nullptr || equal == nullptr || registry == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutMutex mutex = XutMutexCreateEx(0);
    if (mutex == nullptr)
        return FALSE;
    auto *r = static_cast<XutDSMM>(X_CALLOC(sizeof(XutDSMMStruct)));
    XutHash table = r != nullptr ? XutHashCreate(4, hash, equal) : nullptr;
    if (table == nullptr) {
        // The registry stands whole or not at all.
        if (r != nullptr)
            X_FREE(r);
        XutMutexDestroy(mutex);
        return plex::core::OutOfMemory(FALSE);
    }
    r->mutex = mutex;
    r->table = table;
    XutDqOpen(&r->idle);
    r->max_idle = max_idle;
    r->lock_kind = lock_kind;
    r->key_destroy = key_destroy;
    r->key_copy = key_copy != nullptr ? key_copy : CopyIdentity;
    *registry = r;
    return TRUE;
}

X_BOOL XutDSMMDestroy(XutDSMM *registry) {
    if (registry == nullptr || *registry == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutDSMM r = *registry;
    {
        plex::ut::MutexHold hold(r->mutex);
        while (r->idle_count > 0)
            EvictOldest(r);
    }
    XutMutexDestroy(r->mutex);
    XutHashDestroy(r->table, nullptr, nullptr);
    XutDqClose(&r->idle);
    X_FREE(r);
    *registry = nullptr;
    return TRUE;
}

X_BOOL XutDSMMObjectCreate(XutDSMM registry, X_PTR key, X_PTR *lock) {
    if (registry == nullptr || lock == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    RegistryHold hold(registry);
    Entry *entry = Reference(registry, key);
    if (entry == nullptr)
        return FALSE;
    *lock = entry->lock;
    return TRUE;
}

X_BOOL XutDSMMObjectDestroy(XutDSMM registry, X_PTR key) {
    if (registry == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    RegistryHold hold(registry);
    Entry *entry = Find(registry, key);
    // An idle entry has no reference left to drop.
    if (entry != nullptr && entry->refs > 0 && --entry->refs == 0) {
        AppendIdle(registry, entry);
        if (++registry->idle_count > registry->max_idle)
            EvictOldest(registry);
    }
    return TRUE;
}

X_BOOL plex::ut::DsmmObjectLock(XutDSMM registry, X_PTR key) {
    XutMutex lock = nullptr;
    {
        RegistryHold hold(registry);
        Entry *entry = Reference(registry, key);
        if (entry == nullptr)
            return FALSE;
        lock = static_cast<XutMutex>(entry->lock);
        // Taking a free lock never waits, so the registry may stay held meanwhile.
        if (lock != nullptr && plex::ut::MutexTryEnter(lock))
            return TRUE;
    }
    return XutMutexLock(lock, -1.0);
}

X_BOOL plex::ut::DsmmObjectUnlock(XutDSMM registry, X_PTR key) {
    {
        RegistryHold hold(registry);
        Entry *entry = Find(registry, key);
        if (entry != nullptr && entry->refs > 0) {
            // Releasing never waits, so the registry may stay held meanwhile.
            if (!XutMutexUnlock(static_cast<XutMutex>(entry->lock)))
                return FALSE; // the reference of a lock still held stays
            if (--entry->refs == 0) {
                AppendIdle(registry, entry);
                if (++registry->idle_count > registry->max_idle)
                    EvictOldest(registry);
            }
            return TRUE;
        }
    }
    // No lock taken on this key: a new entry's mutex refuses the release, as it would.
    X_PTR lock = nullptr;
    if (!XutDSMMObjectCreate(registry, key, &lock))
        return FALSE;
    X_BOOL result = XutMutexUnlock(static_cast<XutMutex>(lock));
    XutDSMMObjectDestroy(registry, key);
    if (result)
        XutDSMMObjectDestroy(registry, key);
    return result;
}
