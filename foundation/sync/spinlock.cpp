// XutSpinlock: one word taken by a busy-waiting compare-exchange, for sections of a few
// instructions. It never sleeps or yields.
#include <plexcore/ut/err.h>
#include <plexcore/ut/thread.h>

#include <atomic>
#include <new>

#include "foundation/core/alloc.h"
#include "platform/handle.h"

struct XutSpinlockStruct {
    std::atomic<std::int32_t> word{0}; // 0 free, 1 taken
};

XutSpinlock XutSpinlockCreate(X_INT4 held) {
    if (held != 0 && held != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    void *block = X_MALLOC(sizeof(XutSpinlockStruct));
    if (block == nullptr)
        return plex::core::OutOfMemory<XutSpinlock>(nullptr);
    auto *s = new (block) XutSpinlockStruct;
    s->word.store(held, std::memory_order_relaxed);
    return s;
}

X_BOOL XutSpinlockLock(XutSpinlock spinlock) {
    if (spinlock == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    for (;;) {
        std::int32_t expected = 0;
        if (spinlock->word.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
            return TRUE;
        plex::platform::CpuRelax();
    }
}

X_BOOL XutSpinlockUnlock(XutSpinlock spinlock) {
    if (spinlock == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    std::int32_t expected = 1;
    // An unlock of a free word is the caller's mistake; the word stays free.
    if (!spinlock->word.compare_exchange_strong(expected, 0, std::memory_order_release,
                                                std::memory_order_relaxed)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return TRUE;
}

X_BOOL XutSpinlockDestroy(XutSpinlock spinlock) {
    if (spinlock == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    spinlock->~XutSpinlockStruct();
    X_FREE(spinlock);
    return TRUE;
}
