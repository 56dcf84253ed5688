// Internal view of the sync floor: the scoped hold of a XutMutex; the thread switch and the
// process lock are declared in core/upcalls.h, for the floor below too.
#pragma once

#include <atomic>

#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>

#include "foundation/core/upcalls.h"

namespace plex::ut {

// Holds a XutMutex for a scope, waiting as long as it takes.
class MutexHold {
  public:
    // A NULL mutex (a layer's lock before its thread switch made it) takes no lock.
    explicit MutexHold(XutMutex mutex) : mutex_(mutex) {
        if (mutex_ != nullptr)
            XutMutexLock(mutex_, -1.0);
    }
    ~MutexHold() {
        if (mutex_ != nullptr)
            XutMutexUnlock(mutex_);
    }
    MutexHold(const MutexHold &) = delete;
    MutexHold &operator=(const MutexHold &) = delete;

  private:
    XutMutex mutex_;
};

// Takes the mutex when that needs no wait, leaving the error number alone; false when
// another thread holds it.
bool MutexTryEnter(XutMutex mutex) noexcept;

// Takes a reference on the key's lock of a mutex registry and locks it, waiting as long as
// it takes; the calls XutDSMMObjectCreate and XutMutexLock would make, under one hold of
// the registry that also takes the lock when that needs no wait.
X_BOOL DsmmObjectLock(XutDSMM registry, X_PTR key);

// Releases a lock of a mutex registry and drops the reference its lock took, under one
// hold of the registry; the calls XutMutexUnlock and XutDSMMObjectDestroy would make.
X_BOOL DsmmObjectUnlock(XutDSMM registry, X_PTR key);

} // namespace plex::ut
