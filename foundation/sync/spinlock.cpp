// XutSpinlock: one word taken by a busy-waiting exchange, for sections of a few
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
    while (spinlock->word.exchange(1, std::memory_order_acquire) != 0) {
        // Wait on plain reads, so the waiters do not fight the holder for the line.
        while (spinlock->word.load(std::memory_order_relaxed) != 0)
            plex::platform::CpuRelax();
    }
    return TRUE;
}

X_BOOL XutSpinlockUnlock(XutSpinlock spinlock) {
    if (spinlock == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    // An unlock of a free word is the caller's mistake; the word stays free. Only the
    // holder changes a taken word, so a plain store releases it.
    if (spinlock->word.load(std::memory_order_relaxed) != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    spinlock->word.store(0, std::memory_order_release);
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
