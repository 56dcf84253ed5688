// XutMutex: recursive mutexes locked for ever, once or up to a time-out.
#include <plexcore/ut/err.h>
#include <plexcore/ut/thread.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <pthread.h>

#include "foundation/core/alloc.h"

struct XutMutexStruct {
    pthread_mutex_t lock;
    X_INT4 fast; // 1 in-process, 0 kernel
};

namespace {

XutMutex MutexNew(X_INT4 held, X_INT4 fast) {
    if (held != 0 && held != 1) {
        XutErrNumSet(7);
        return nullptr;
    }
    auto *m = static_cast<XutMutex>(X_MALLOC(sizeof(XutMutexStruct)));
    if (m == nullptr)
        return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&m->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        X_FREE(m);
        XutErrNumSetOs(rc);
        return nullptr;
    }
    m->fast = fast;
    if (held)
        pthread_mutex_lock(&m->lock);
    return m;
}

} // namespace

XutMutex XutMutexCreateFast(X_INT4 held) { return MutexNew(held, 1); }
XutMutex XutMutexCreateEx(X_INT4 held) { return MutexNew(held, 1); }

X_BOOL XutMutexLock(XutMutex mutex, X_REAL8 timeout) {
    if (mutex == nullptr || std::isnan(timeout) || (timeout < 0.0 && timeout != -1.0)) {
        XutErrNumSet(7);
        return FALSE;
    }
    int rc;
    if (timeout == -1.0) {
        rc = pthread_mutex_lock(&mutex->lock);
    } else if (timeout == 0.0) {
        rc = pthread_mutex_trylock(&mutex->lock);
        if (rc == EBUSY)
            rc = ETIMEDOUT;
    } else {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        double whole = std::floor(timeout);
        until.tv_sec += static_cast<time_t>(whole);
        until.tv_nsec += static_cast<long>((timeout - whole) * 1e9);
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        rc = pthread_mutex_timedlock(&mutex->lock, &until);
    }
    if (rc == 0)
        return TRUE;
    if (rc == ETIMEDOUT)
        XutErrNumSet(9);
    else
        XutErrNumSetOs(rc);
    return FALSE;
}

X_BOOL XutMutexUnlock(XutMutex mutex) {
    if (mutex == nullptr) {
        XutErrNumSet(7);
        return FALSE;
    }
    int rc = pthread_mutex_unlock(&mutex->lock);
    if (rc != 0) {
        XutErrNumSetOs(rc);
        return FALSE;
    }
    return TRUE;
}

X_BOOL XutMutexDestroy(XutMutex mutex) {
    if (mutex == nullptr) {
        XutErrNumSet(7);
        return FALSE;
    }
    int rc = pthread_mutex_destroy(&mutex->lock);
    X_FREE(mutex);
    if (rc != 0) {
        XutErrNumSetOs(rc);
        return FALSE;
    }
    return TRUE;
}
