#include "platform/mutex.h"

#include <cerrno>
#include <cmath>
#include <new>

namespace plex::platform {

namespace {
// Any address unique to the running thread names it as the holder.
thread_local char thread_marker;
std::uintptr_t Caller() noexcept {
    return reinterpret_cast<std::uintptr_t>(&thread_marker);
}
} // namespace

int RecursiveLock::Init() noexcept {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

int RecursiveLock::Destroy() noexcept {
    // A mutex its holder destroys (the last handle closed while held) is released first.
    while (HeldByCaller())
        Unlock();
    return pthread_mutex_destroy(&mutex_);
}

void RecursiveLock::Entered() noexcept {
    holder_.store(Caller(), std::memory_order_relaxed);
    depth_++;
}

int RecursiveLock::Lock() noexcept {
    int rc = pthread_mutex_lock(&mutex_);
    if (rc == 0)
        Entered();
    return rc;
}

int RecursiveLock::TryLock() noexcept {
    int rc = pthread_mutex_trylock(&mutex_);
    if (rc == 0)
        Entered();
    return rc;
}

int RecursiveLock::LockUntil(const timespec &realtime_deadline) noexcept {
    int rc = pthread_mutex_timedlock(&mutex_, &realtime_deadline);
    if (rc == 0)
        Entered();
    return rc;
}

int RecursiveLock::Unlock() noexcept {
    if (!HeldByCaller())
        return EPERM;
    if (--depth_ == 0)
        holder_.store(0, std::memory_order_relaxed);
    return pthread_mutex_unlock(&mutex_);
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
