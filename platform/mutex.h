// Recursive mutexes: the lock both kinds of the library's mutex are made of, and the
// kernel-style mutex object that unnamed and named mutex handles refer to.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <pthread.h>

#include "platform/handle.h"

namespace plex::platform {

// A recursive mutex that knows its holder, so that a release by a thread that does not
// hold it fails with EPERM and changes nothing. One futex word: 0 free, 1 taken, 2 taken
// with threads (maybe) asleep on it; the holder counts its depth.
class RecursiveLock {
  public:
    int Init() noexcept;
    int Destroy() noexcept;
    int Lock() noexcept;
    int TryLock() noexcept;                                    // 0 or EBUSY
    int LockUntil(const timespec &realtime_deadline) noexcept; // 0 or ETIMEDOUT
    int Unlock() noexcept;                                     // 0 or EPERM
    bool HeldByCaller() const noexcept;

  private:
    void Entered() noexcept;
    bool TryEnter() noexcept;
    int Wait(const timespec *realtime_deadline) noexcept;

    std::atomic<std::int32_t> word_{0};
    std::atomic<std::uintptr_t> holder_{0};
    std::int32_t depth_ = 0; // touched by the holder only
};

class Mutex final : public Object {
  public:
    Mutex() noexcept : Object(ObjectKind::kMutex) {}
    ~Mutex() override;
    RecursiveLock lock;
};

// A new mutex object with one reference, held by the caller when held is true; NULL
// with *error when the platform refuses.
Mutex *MutexCreate(bool held, int *error) noexcept;
Mutex *AsMutex(Object *object) noexcept;

// A CLOCK_REALTIME deadline the given seconds from now.
timespec RealtimeDeadline(double seconds) noexcept;

} // namespace plex::platform
