// XutRwMutex: a recursive reader/writer mutex. Waiting writers go before new readers,
// and a reader may upgrade its read holds to write holds; upgraders are served before
// plain writers, in arrival order.
#include <plexcore/ut/err.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/rwmutex.h>
#include <plexcore/ut/thread.h>

#include <atomic>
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
    // The threads reading past the guard (their holds are counted per thread), the
    // slots left for more of them, and kGateClosed while a writer holds or waits.
    std::atomic<uint64_t> fast;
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

constexpr uint64_t kGateClosed = uint64_t{1} << 63;
constexpr uint64_t kFastCount = 0x7fffffff;
constexpr int kLimitShift = 32;
constexpr uint64_t kFastLimit = uint64_t{0x7fffffff} << kLimitShift;

// The calling thread's read holds taken past the guard, a few mutexes at a time; a
// thread that reads more at once goes through the guard for the others. An entry with
// no holds is free (a mutex is not destroyed while it is held).
struct FastHold {
    XutRwMutex rw;
    X_INT4 count;
};
constexpr int kFastHolds = 4;
// Initial-exec: read in every fast lock and unlock, and small enough for the static
// TLS space a loaded library may take.
alignas(64) thread_local FastHold t_fast_holds[kFastHolds]
    __attribute__((tls_model("initial-exec")));

FastHold *FindFastHold(XutRwMutex rw) {
    for (FastHold &h : t_fast_holds)
        if (h.count > 0 && h.rw == rw)
            return &h;
    return nullptr;
}

uint64_t FastCount(XutRwMutex rw) {
    return rw->fast.load(std::memory_order_acquire) & kFastCount;
}

// Nothing held: no write holds and no read holds on either side of the gate.
bool Free(XutRwMutex rw) {
    return rw->state == 0 && FastCount(rw) == 0;
}

// Replaces the gate bit and the limit, keeping the count.
void SetGateWord(XutRwMutex rw, bool closed, uint64_t limit) {
    uint64_t word = rw->fast.load(std::memory_order_relaxed);
    uint64_t wanted;
    do {
        wanted = (closed ? kGateClosed : 0) | (limit << kLimitShift) | (word & kFastCount);
        if (wanted == word)
            return;
    } while (!rw->fast.compare_exchange_weak(word, wanted, std::memory_order_seq_cst,
                                             std::memory_order_relaxed));
}

// The guard is held: the gate is shut exactly while a writer holds or waits, and as
// many threads may read past it as there are slots nobody uses.
void SetGate(XutRwMutex rw) {
    X_INT4 used = 0;
    for (X_INT4 i = 0; i < rw->slot_count; i++)
        used += rw->read_counts[i] > 0;
    SetGateWord(rw, rw->state < 0 || rw->waiting_writers > 0,
                static_cast<uint64_t>(rw->slot_count - used));
}

void CloseGate(XutRwMutex rw) {
    rw->fast.fetch_or(kGateClosed, std::memory_order_seq_cst);
}

bool TryFastRead(XutRwMutex rw) {
    FastHold *free_hold = nullptr;
    for (FastHold &h : t_fast_holds) {
        if (h.count == 0) {
            if (free_hold == nullptr)
                free_hold = &h;
        } else if (h.rw == rw) {
            h.count++; // a recursive read, which passes waiting writers
            return true;
        }
    }
    if (free_hold == nullptr)
        return false;
    uint64_t word = rw->fast.load(std::memory_order_relaxed);
    while ((word & kGateClosed) == 0 && (word & kFastCount) < (word & kFastLimit) >> kLimitShift) {
        if (rw->fast.compare_exchange_weak(word, word + 1, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
            free_hold->rw = rw;
            free_hold->count = 1;
            return true;
        }
    }
    return false;
}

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
    SetGate(rw);
    XutMutexUnlock(rw->guard);
}
void Wait(XutRwMutex rw, XutCond cond) {
    SetGate(rw);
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
    // No thread may pass the gate until Unlock counts the slots again; those that did
    // take up slots too.
    SetGateWord(rw, (rw->fast.load(std::memory_order_relaxed) & kGateClosed) != 0, 0);
    X_INT4 used = static_cast<X_INT4>(FastCount(rw));
    for (X_INT4 i = 0; i < rw->slot_count; i++)
        used += rw->read_counts[i] > 0;
    for (X_INT4 i = 0; used < rw->slot_count && i < rw->slot_count; i++)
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

// The guard is held: the caller's holds past the gate move to its slot, where the
// paths under the guard see them.
void TakeInFastHolds(XutRwMutex rw, XutThread self) {
    FastHold *hold = FindFastHold(rw);
    if (hold == nullptr)
        return;
    rw->fast.fetch_sub(1, std::memory_order_relaxed); // its place goes to its slot
    int slot = FindSlot(rw, self);
    if (slot < 0) {
        slot = TakeFreeSlot(rw);
        rw->reader_threads[slot] = self;
    }
    rw->read_counts[slot] += hold->count;
    rw->state += hold->count;
    hold->count = 0;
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
    SetGate(rw);
    if (held) {
        rw->state = -1;
        rw->writer = XutThreadSelf();
        CloseGate(rw);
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
    XutMutexUnlock(rw->guard); // no gate to set on the slots just freed
    XutMutexDestroy(rw->guard);
    X_FREE(rw);
    return TRUE;
}

X_BOOL XutRwMutexReadLock(XutRwMutex rw) {
    if (Bad(rw))
        return FALSE;
    if (TryFastRead(rw))
        return TRUE;
    XutThread self = XutThreadSelf();
    Lock(rw);
    TakeInFastHolds(rw, self);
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
    TakeInFastHolds(rw, self);
    if (rw->state > 0 && FindSlot(rw, self) >= 0) {
        Unlock(rw);
        if (!XutRwMutexUpgradeLock(rw, -1.0))
            return FALSE;
        Lock(rw);
    }
    // No reader may pass the gate once this writer has looked at the count.
    CloseGate(rw);
    while (!((Free(rw) && XutDqFirst(rw->upgrade_queue) == nullptr) || Writes(rw, self))) {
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
    if (FastHold *hold = FindFastHold(rw)) {
        if (--hold->count > 0)
            return TRUE;
        uint64_t before = rw->fast.fetch_sub(1, std::memory_order_release);
        if ((before & kGateClosed) != 0 && (before & kFastCount) == 1) {
            // The last read past the gate is gone: a writer may be waiting for it.
            Lock(rw);
            if (rw->state == 0)
                Released(rw);
            Unlock(rw);
        }
        return TRUE;
    }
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
    if (Free(rw))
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
    TakeInFastHolds(rw, self);
    int slot = rw->state > 0 ? FindSlot(rw, self) : -1;
    if (slot < 0) {
        Unlock(rw);
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    X_INT4 n = rw->read_counts[slot];
    CloseGate(rw); // until Unlock sets it again
    if (rw->state != n || FastCount(rw) != 0) {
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
        while (!Free(rw)) {
            if (timeout == -1.0) {
                Wait(rw, waiter.cond);
                continue;
            }
            double left = deadline - Now();
            SetGate(rw);
            if (left > 0.0 && XutCondWait(waiter.cond, rw->guard, left))
                continue;
            if (Free(rw))
                break; // granted after all
            if (rw->state >= 0) {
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
    bool locked = Writes(rw, self) || FindFastHold(rw) != nullptr ||
                  (rw->state > 0 && FindSlot(rw, self) >= 0);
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
