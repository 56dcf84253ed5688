// XutRwMutex: a recursive reader/writer mutex. Waiting writers go before new readers,
// and a reader may upgrade its read holds to write holds; upgraders are served before
// plain writers, in arrival order.
#include <plexcore/ut/err.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/rwmutex.h>
#include <plexcore/ut/thread.h>

#include <chrono>
#include <cmath>

#include "foundation/core/alloc.h"

struct XutRwMutexStruct {
    XutMutex guard;
    XutCond readers_cond;
    X_INT4 slot_count;
    XutThread *reader_threads;
    X_INT4 *read_counts;
    X_INT4 waiting_writers; // threads waiting to write or to upgrade
    XutDq upgrade_queue;
    XutCond writers_cond;
    X_INT4 state; // > 0 read holds, < 0 minus the writer's holds, 0 free
    XutThread writer;
};

namespace {

// One per thread waiting to upgrade, on that thread's stack.
struct UpgradeWaiter {
    XutDqNode links;
    XutCond cond;
    X_INT4 holds;
    XutThread thread;
};

constexpr X_INT4 kMaxQuota = 32;

bool Bad(XutRwMutex rw) {
    if (rw == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return true;
    }
    return false;
}

void Lock(XutRwMutex rw) {
    XutMutexLock(rw->guard, -1.0);
}
void Unlock(XutRwMutex rw) {
    XutMutexUnlock(rw->guard);
}
void Wait(XutRwMutex rw, XutCond cond) {
    XutCondWait(cond, rw->guard, -1.0);
}

bool Writes(XutRwMutex rw, XutThread self) {
    return rw->state < 0 && rw->writer == self;
}

int FindSlot(XutRwMutex rw, XutThread self) {
    for (X_INT4 i = 0; i < rw->slot_count; i++)
        if (rw->read_counts[i] > 0 && rw->reader_threads[i] == self)
            return i;
    return -1;
}

// False with error 30, and no slots, when the heap refuses.
bool NewSlots(XutRwMutex rw, X_INT4 count) {
    rw->slot_count = count;
    rw->reader_threads = static_cast<XutThread *>(X_CALLOC(sizeof(XutThread) * count));
    rw->read_counts = static_cast<X_INT4 *>(X_CALLOC(sizeof(X_INT4) * count));
    if (rw->reader_threads != nullptr && rw->read_counts != nullptr)
        return true;
    X_FREE(rw->reader_threads);
    X_FREE(rw->read_counts);
    rw->reader_threads = nullptr;
    rw->read_counts = nullptr;
    rw->slot_count = 0;
    return plex::core::OutOfMemory(false);
}

void FreeSlots(XutRwMutex rw) {
    X_FREE(rw->reader_threads);
    X_FREE(rw->read_counts);
}

int TakeFreeSlot(XutRwMutex rw) {
    for (X_INT4 i = 0; i < rw->slot_count; i++)
        if (rw->read_counts[i] == 0)
            return i;
    // Every slot taken: grow by one. A refusal leaves the slots as they were (a grown
    // thread array only has room to spare) and gives -1 with error 30.
    X_INT4 n = rw->slot_count + 1;
    auto *threads = static_cast<XutThread *>(X_REALLOC(rw->reader_threads, sizeof(XutThread) * n));
    if (threads == nullptr)
        return plex::core::OutOfMemory(-1);
    rw->reader_threads = threads;
    auto *counts = static_cast<X_INT4 *>(X_REALLOC(rw->read_counts, sizeof(X_INT4) * n));
    if (counts == nullptr)
        return plex::core::OutOfMemory(-1);
    rw->read_counts = counts;
    rw->read_counts[n - 1] = 0;
    rw->slot_count = n;
    return n - 1;
}

UpgradeWaiter *FirstWaiter(XutRwMutex rw) {
    return static_cast<UpgradeWaiter *>(XutDqFirst(rw->upgrade_queue));
}

// The state has reached 0: let the next in line in.
void Released(XutRwMutex rw) {
    if (rw->waiting_writers > 0) {
        UpgradeWaiter *first = FirstWaiter(rw);
        XutCondWakeAll(first != nullptr ? first->cond : rw->writers_cond);
    } else {
        XutCondWakeAll(rw->readers_cond);
    }
}

// The guard is held; n read holds of the caller's slot become n write holds.
void Convert(XutRwMutex rw, int slot, XutThread self) {
    rw->state = -rw->read_counts[slot];
    rw->writer = self;
    rw->read_counts[slot] = 0;
}

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

XutRwMutex XutRwMutexCreate(X_INT4 held, X_INT4 read_quota) {
    if ((held != 0 && held != 1) || read_quota < 1 || read_quota > kMaxQuota) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    auto *rw = static_cast<XutRwMutex>(X_CALLOC(sizeof(XutRwMutexStruct)));
    if (rw == nullptr)
        return plex::core::OutOfMemory<XutRwMutex>(nullptr);
    rw->guard = XutMutexCreateEx(0);
    rw->readers_cond = XutCondCreate();
    rw->writers_cond = XutCondCreate();
    if (rw->guard == nullptr || rw->readers_cond == nullptr || rw->writers_cond == nullptr) {
        if (rw->guard != nullptr)
            XutMutexDestroy(rw->guard);
        if (rw->readers_cond != nullptr)
            XutCondDestroy(rw->readers_cond);
        if (rw->writers_cond != nullptr)
            XutCondDestroy(rw->writers_cond);
        X_FREE(rw);
        return nullptr;
    }
    if (!NewSlots(rw, read_quota) || !XutDqOpen(&rw->upgrade_queue)) {
        FreeSlots(rw);
        XutMutexDestroy(rw->guard);
        XutCondDestroy(rw->readers_cond);
        XutCondDestroy(rw->writers_cond);
        X_FREE(rw);
        return plex::core::OutOfMemory<XutRwMutex>(nullptr);
    }
    if (held) {
        rw->state = -1;
        rw->writer = XutThreadSelf();
    }
    return rw;
}

X_BOOL XutRwMutexDestroy(XutRwMutex rw) {
    if (Bad(rw))
        return FALSE;
    Lock(rw);
    XutCondDestroy(rw->readers_cond);
    XutCondDestroy(rw->writers_cond);
    FreeSlots(rw);
    XutDqClose(&rw->upgrade_queue);
    Unlock(rw);
    XutMutexDestroy(rw->guard);
    X_FREE(rw);
    return TRUE;
}

X_BOOL XutRwMutexReadLock(XutRwMutex rw) {
    if (Bad(rw))
        return FALSE;
    XutThread self = XutThreadSelf();
    Lock(rw);
    if (Writes(rw, self)) {
        rw->state--; // a read taken by the writer is one more write hold
        Unlock(rw);
        return TRUE;
    }
    int slot = FindSlot(rw, self);
    if (slot < 0) {
        // Recursive readers pass waiting writers; new ones wait behind them.
        while (rw->state < 0 || rw->waiting_writers > 0)
            Wait(rw, rw->readers_cond);
        slot = TakeFreeSlot(rw);
        if (slot < 0) {
            Unlock(rw);
            return FALSE;
        }
        rw->reader_threads[slot] = self;
    }
    rw->read_counts[slot]++;
    rw->state++;
    Unlock(rw);
    return TRUE;
}

X_BOOL XutRwMutexWriteLock(XutRwMutex rw) {
    if (Bad(rw))
        return FALSE;
    XutThread self = XutThreadSelf();
    Lock(rw);
    if (rw->state > 0 && FindSlot(rw, self) >= 0) {
        Unlock(rw);
        if (!XutRwMutexUpgradeLock(rw, -1.0))
            return FALSE;
        Lock(rw);
    }
    while (!((rw->state == 0 && XutDqFirst(rw->upgrade_queue) == nullptr) || Writes(rw, self))) {
        rw->waiting_writers++;
        Wait(rw, rw->writers_cond);
        rw->waiting_writers--;
    }
    rw->writer = self;
    rw->state--;
    Unlock(rw);
    return TRUE;
}

X_BOOL XutRwMutexUnlock(XutRwMutex rw) {
    if (Bad(rw))
        return FALSE;
    XutThread self = XutThreadSelf();
    Lock(rw);
    if (Writes(rw, self)) {
        rw->state++;
    } else {
        int slot = rw->state > 0 ? FindSlot(rw, self) : -1;
        if (slot < 0) {
            // The caller holds nothing here to release.
            Unlock(rw);
            XutErrNumSet(X_ERR_VALUE_INVALID);
            return FALSE;
        }
        rw->read_counts[slot]--;
        rw->state--;
    }
    if (rw->state == 0)
        Released(rw);
    Unlock(rw);
    return TRUE;
}

X_BOOL XutRwMutexUpgradeLock(XutRwMutex rw, X_REAL8 timeout) {
    if (Bad(rw))
        return FALSE;
    if (!(timeout == -1.0 || timeout >= 0.0)) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    XutThread self = XutThreadSelf();
    Lock(rw);
    if (Writes(rw, self)) {
        Unlock(rw);
        return TRUE;
    }
    int slot = rw->state > 0 ? FindSlot(rw, self) : -1;
    if (slot < 0) {
        Unlock(rw);
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    X_INT4 n = rw->read_counts[slot];
    if (rw->state != n) {
        if (timeout == 0.0) {
            Unlock(rw);
            XutErrNumSet(X_ERR_TIMEOUT);
            return FALSE;
        }
        UpgradeWaiter waiter{};
        waiter.cond = XutCondCreate();
        waiter.holds = n;
        waiter.thread = self;
        if (waiter.cond == nullptr) {
            Unlock(rw);
            return FALSE;
        }
        X_PTR last = XutDqLast(rw->upgrade_queue);
        XutDqRightInsert(&waiter.links, last != nullptr ? last : rw->upgrade_queue);
        rw->state -= n;
        double deadline = timeout > 0.0 ? Now() + timeout : 0.0;
        bool granted = true;
        rw->waiting_writers++;
        while (rw->state != 0) {
            if (timeout == -1.0) {
                Wait(rw, waiter.cond);
                continue;
            }
            double left = deadline - Now();
            if (left > 0.0 && XutCondWait(waiter.cond, rw->guard, left))
                continue;
            if (rw->state == 0)
                break; // granted after all
            if (rw->state > 0) {
                granted = false;
                break;
            }
            // Another thread writes. Our holds must not return beside it (they would
            // cancel its write holds): wait, first in line, until it has released
            // everything, then take them back.
            XutDqDetach(rw->upgrade_queue, &waiter.links);
            XutDqRightInsert(&waiter.links, rw->upgrade_queue);
            while (rw->state != 0)
                Wait(rw, waiter.cond);
            granted = false;
        }
        rw->waiting_writers--;
        rw->state += n;
        XutDqDetach(rw->upgrade_queue, &waiter.links);
        XutCondDestroy(waiter.cond);
        if (!granted) {
            // Readers that queued behind this upgrade may go on now.
            if (rw->waiting_writers == 0)
                XutCondWakeAll(rw->readers_cond);
            Unlock(rw);
            XutErrNumSet(X_ERR_TIMEOUT);
            return FALSE;
        }
    }
    Convert(rw, slot, self);
    Unlock(rw);
    return TRUE;
}

X_BOOL XutRwMutexReadLocked(XutRwMutex rw) {
    if (Bad(rw))
        return FALSE;
    XutThread self = XutThreadSelf();
    Lock(rw);
    bool locked = Writes(rw, self) || (rw->state > 0 && FindSlot(rw, self) >= 0);
    Unlock(rw);
    return locked ? TRUE : FALSE;
}

X_BOOL XutRwMutexWriteLocked(XutRwMutex rw) {
    if (Bad(rw))
        return FALSE;
    XutThread self = XutThreadSelf();
    Lock(rw);
    bool locked = Writes(rw, self);
    Unlock(rw);
    return locked ? TRUE : FALSE;
}

X_BOOL XutRwMutexGetReadQuota(XutRwMutex rw, X_INT4 *quota) {
    if (Bad(rw))
        return FALSE;
    if (quota == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    Lock(rw);
    *quota = rw->slot_count;
    Unlock(rw);
    return TRUE;
}

X_BOOL XutRwMutexSetReadQuota(XutRwMutex rw, X_INT4 quota) {
    if (Bad(rw))
        return FALSE;
    if (quota < 1 || quota > kMaxQuota) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    if (!XutRwMutexWriteLock(rw))
        return FALSE;
    Lock(rw);
    FreeSlots(rw);
    NewSlots(rw, quota);
    Unlock(rw);
    return XutRwMutexUnlock(rw);
}
