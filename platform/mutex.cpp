#include "platform/mutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <new>

namespace plex::platform {

namespace {
// Any address unique to the running thread names it as the holder. Initial-exec: it is
// read by every lock and unlock, and one byte fits the static TLS space of a loaded library.
__attribute__((tls_model("initial-exec"))) thread_local char thread_marker;
std::uintptr_t Caller() noexcept {
    return reinterpret_cast<std::uintptr_t>(&thread_marker);
}
} // namespace

int RecursiveLock::Init() noexcept {
    word_.store(0, std::memory_order_relaxed);
    depth_ = 0;
    holder_.store(0, std::memory_order_relaxed);
    return 0;
}

int RecursiveLock::Destroy() noexcept {
    // A mutex its holder destroys (the last handle closed while held) is released first.
    while (HeldByCaller())
        Unlock();
    return 0;
}

void RecursiveLock::Entered() noexcept {
    holder_.store(Caller(), std::memory_order_relaxed);
    depth_++;
}

// Takes the word after the fast path failed, marking it as waited on; sleeps until it is
// released or the deadline (CLOCK_REALTIME) passes.
int RecursiveLock::Wait(const timespec *realtime_deadline) noexcept {
    while (word_.exchange(2, std::memory_order_acquire) != 0) {
        long rc = syscall(SYS_futex, reinterpret_cast<std::int32_t *>(&word_),
                          FUTEX_WAIT_BITSET_PRIVATE | FUTEX_CLOCK_REALTIME, 2, realtime_deadline,
                          nullptr, FUTEX_BITSET_MATCH_ANY);
        if (rc != 0 && errno == ETIMEDOUT) {
            if (word_.exchange(2, std::memory_order_acquire) == 0)
                break; // released just as the time ran out
            return ETIMEDOUT;
        }
    }
    Entered();
    return 0;
}

// Enters at once when the caller holds the mutex or the word is free.
bool RecursiveLock::TryEnter() noexcept {
    if (HeldByCaller()) {
        depth_++;
        return true;
    }
    std::int32_t expected = 0;
    if (!word_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                       std::memory_order_relaxed))
        return false;
    Entered();
    return true;
}

int RecursiveLock::Lock() noexcept {
    return TryEnter() ? 0 : Wait(nullptr);
}

int RecursiveLock::TryLock() noexcept {
    return TryEnter() ? 0 : EBUSY;
}

int RecursiveLock::LockUntil(const timespec &realtime_deadline) noexcept {
    return TryEnter() ? 0 : Wait(&realtime_deadline);
}

int RecursiveLock::Unlock() noexcept {
    if (!HeldByCaller())
        return EPERM;
    if (--depth_ > 0)
        return 0;
    holder_.store(0, std::memory_order_relaxed);
    if (word_.exchange(0, std::memory_order_release) == 2)
        syscall(SYS_futex, reinterpret_cast<std::int32_t *>(&word_), FUTEX_WAKE_PRIVATE, 1, nullptr,
                nullptr, 0);
    return 0;
}

bool RecursiveLock::HeldByCaller() const noexcept {
    // Only the caller itself can have stored its own marker here.
    return holder_.load(std::memory_order_relaxed) == Caller();
}

Mutex::~Mutex() {
    lock.Destroy();
}

Mutex *MutexCreate(bool held, int *error) noexcept {
    auto *mutex = new (std::nothrow) Mutex;
    if (mutex == nullptr) {
        *error = ENOMEM;
        return nullptr;
    }
    int rc = mutex->lock.Init();
    if (rc != 0) {
        ::operator delete(static_cast<void *>(mutex));
        *error = rc;
        return nullptr;
    }
    if (held)
        mutex->lock.Lock();
    return mutex;
}

Mutex *AsMutex(Object *object) noexcept {
    if (object == nullptr || object->kind() != ObjectKind::kMutex)
        return nullptr;
    return static_cast<Mutex *>(object);
}

timespec RealtimeDeadline(double seconds) noexcept {
    if (seconds > 1e9) // some thirty years: for ever in practice
        seconds = 1e9;
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    double whole = std::floor(seconds);
    deadline.tv_sec += static_cast<time_t>(whole);
    deadline.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

} // namespace plex::platform
