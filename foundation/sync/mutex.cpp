// XutMutex: recursive mutexes locked for ever, once or up to a time-out, and named
// mutex handles.
#include <plexcore/ut/err.h>
#include <plexcore/ut/thread.h>

#include <cerrno>
#include <cmath>

#include "foundation/core/alloc.h"
#include "foundation/sync/sync.h"
#include "platform/lasterror.h"
#include "platform/mutex.h"

// One handle type for two kinds of lock. The fast field is fixed at creation and decides which of
// the other two is in use; LockOf makes that choice for locking and unlocking, and XutMutexDestroy
// makes it for the release.
struct XutMutexStruct {
    plex::platform::RecursiveLock in_process; // the fast kind's lock
    plex::platform::Mutex *kernel;            // the kernel kind's object
    X_INT4 fast;                              // 1 in-process, 0 kernel
};

namespace {

using plex::platform::RecursiveLock;

// Tries before a fast mutex blocks; the spin a critical section makes.
constexpr int kFastSpins = 100;

RecursiveLock &LockOf(XutMutex m) {
    return m->fast ? m->in_process : m->kernel->lock;
}

// Builds either kind, already locked when held is 1. On failure it returns null with the error set
// and the memory given back.
XutMutex MutexNew(X_INT4 held, X_INT4 fast) {
    if (held != 0 && held != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    auto *m = static_cast<XutMutex>(X_MALLOC(sizeof(XutMutexStruct)));
    if (m == nullptr)
        return plex::core::OutOfMemory<XutMutex>(nullptr);
    // X_MALLOC gives raw memory, so the object is constructed in place; this is matched by the
    // explicit destructor call before each X_FREE.
    new (m) XutMutexStruct{};
    m->fast = fast;
    int rc = 0;
    if (fast) {
        rc = m->in_process.Init();
        // Cannot block, as no other thread knows the mutex yet.
        if (rc == 0 && held)
            m->in_process.Lock();
    } else {
        m->kernel = plex::platform::MutexCreate(held != 0, &rc);
    }
    if (rc != 0) {
        m->~XutMutexStruct();
        X_FREE(m);
        if (rc == ENOMEM)
            return plex::core::OutOfMemory<XutMutex>(nullptr);
        XutErrNumSetOs(rc);
        return nullptr;
    }
    return m;
}

// Phrased as a negation so that NaN is bad too.
bool BadTimeout(X_REAL8 timeout) {
    return !(timeout >= 0.0 || timeout == -1.0);
}

// Returns 0 once the lock is taken, otherwise an error code, with ETIMEDOUT for a lock not
// obtained in time.
int LockFor(XutMutex m, X_REAL8 timeout) {
    RecursiveLock &lock = LockOf(m);
    if (timeout == -1.0) {
        if (m->fast) {
            // A lock that is soon released is caught here without blocking the thread. After 100
            // failed tries the blocking call takes over.
            for (int i = 0; i < kFastSpins; i++) {
                if (lock.TryLock() == 0)
                    return 0;
                plex::platform::CpuRelax();
            }
        }
        return lock.Lock();
    }
    // For the kernel kind 0.0015 becomes 0.001, and 0.0004 becomes 0, which turns the wait into
    // the single try below. The fast kind keeps the fraction.
    if (!m->fast)
        timeout = std::trunc(timeout * 1000.0) / 1000.0; // whole milliseconds
    if (timeout == 0.0)
        return lock.TryLock() == 0 ? 0 : ETIMEDOUT;
    return lock.LockUntil(plex::platform::RealtimeDeadline(timeout));
}

} // namespace

XutMutex XutMutexCreateFast(X_INT4 held) {
    return MutexNew(held, 1);
}
// Makes the same in-process kind as XutMutexCreateFast; only XutMutexCreate makes the kernel kind.
XutMutex XutMutexCreateEx(X_INT4 held) {
    return MutexNew(held, 1);
}
XutMutex XutMutexCreate(X_INT4 held) {
    return MutexNew(held, 0);
}

X_BOOL XutMutexLock(XutMutex mutex, X_REAL8 timeout) {
    if (mutex == nullptr || BadTimeout(timeout)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    int rc = LockFor(mutex, timeout);
    if (rc == 0)
        return TRUE;
    if (rc == ETIMEDOUT)
        XutErrNumSet(X_ERR_TIMEOUT);
    else
        XutErrNumSetOs(rc);
    return FALSE;
}

// Makes one attempt and sets no error on failure, so callers can fall back to XutMutexLock. The
// mutex must not be null.
bool plex::ut::MutexTryEnter(XutMutex mutex) noexcept {
    return LockOf(mutex).TryLock() == 0;
}

X_BOOL XutMutexUnlock(XutMutex mutex) {
    if (mutex == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    // Drops one level, so a thread that locked twice must unlock twice.
    int rc = LockOf(mutex).Unlock();
    if (rc != 0) {
        XutErrNumSetOs(rc);
        return FALSE;
    }
    return TRUE;
}

X_BOOL XutMutexDestroy(XutMutex mutex) {
    if (mutex == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    // The in-process lock lies inside the memory freed below, so it is destroyed first and its
    // result kept. The handle is gone even when FALSE is returned and must not be used again.
    int rc = mutex->fast ? mutex->in_process.Destroy() : plex::platform::Close(mutex->kernel);
    mutex->~XutMutexStruct();
    X_FREE(mutex);
    if (rc != 0) {
        XutErrNumSetOs(rc);
        return FALSE;
    }
    return TRUE;
}

// The result is a platform object, not an XutMutex, so it must not go to XutMutexLock or
// XutMutexDestroy. XutCondDestroy closes it.
X_PTR XutMutexCreateNamedNp(X_CONST_STR name, X_INT4 held) {
    if (held != 0 && held != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    int rc = 0;
    plex::platform::Mutex *m = plex::platform::MutexCreate(false, &rc);
    if (m != nullptr && name != nullptr) {
        rc = plex::platform::Publish(m, name);
        if (rc != 0) {
            plex::platform::Close(m);
            m = nullptr;
        }
    }
    if (m == nullptr) {
        if (rc == ENOMEM)
            return plex::core::OutOfMemory<X_PTR>(nullptr);
        XutErrNumSetOs(rc);
        return nullptr;
    }
    // Taken only once it is published, so that a refused name never closes a held mutex.
    if (held)
        m->lock.Lock();
    // Every handle is the address of the object's common part.
    return static_cast<plex::platform::Object *>(m);
}

X_PTR XutMutexAttachNamedNp(X_CONST_STR name) {
    // Stands as the error when the name is null and no lookup is made.
    int rc = plex::platform::kOsFileNotFound;
    plex::platform::Object *m =
        name != nullptr ? plex::platform::Attach(name, plex::platform::ObjectKind::kMutex, &rc)
                        : nullptr;
    if (m == nullptr) {
        XutErrNumSetOs(rc);
        return nullptr;
    }
    return m;
}
