/*
 * Implements events as a flag and a generation counter, both guarded by the event's mutex and
 * announced through its condition variable. A set changes both and wakes the waiters, while a
 * reset clears only the flag. Passing the generation returned by EventReset to a later EventWait
 * keeps a set that falls between the two calls from being missed.
 */
#include "platform/event.h"

#include <cerrno>
#include <ctime>
#include <new>

namespace plex::platform {

Event::~Event() {
    pthread_cond_destroy(&changed);
    pthread_mutex_destroy(&lock);
}

Event *EventCreate(bool signalled, int *error) noexcept {
    auto *event = new (std::nothrow) Event;
    if (event == nullptr) {
        *error = ENOMEM;
        return nullptr;
    }
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Deadlines come from MonotonicDeadline, so the condition variable must measure on the same
    // clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&event->changed, &attr);
    pthread_condattr_destroy(&attr);
    if (rc == 0) {
        rc = pthread_mutex_init(&event->lock, nullptr);
        if (rc != 0)
            pthread_cond_destroy(&event->changed);
    }
    if (rc != 0) {
        // Not through the destructor: nothing was initialised.
        ::operator delete(static_cast<void *>(event));
        *error = rc;
        return nullptr;
    }
    event->signalled = signalled;
    return event;
}

Event *AsEvent(Object *object) noexcept {
    if (object == nullptr || object->kind() != ObjectKind::kEvent)
        return nullptr;
    return static_cast<Event *>(object);
}

void EventSet(Event *event) noexcept {
    pthread_mutex_lock(&event->lock);
    event->signalled = true;
    event->generation++;
    pthread_cond_broadcast(&event->changed);
    pthread_mutex_unlock(&event->lock);
}

std::uint64_t EventReset(Event *event) noexcept {
    pthread_mutex_lock(&event->lock);
    event->signalled = false;
    std::uint64_t generation = event->generation;
    pthread_mutex_unlock(&event->lock);
    return generation;
}

timespec MonotonicDeadline(std::int64_t timeout_ms) noexcept {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeout_ms / 1000);
    // With 1500 ms and a clock at 10 s 700000000 ns, the sums are 11 s and 1200000000 ns; the
    // carry below makes that 12 s 200000000 ns.
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

int EventWait(Event *event, std::int64_t timeout_ms, const std::uint64_t *since) noexcept {
    timespec deadline{};
    if (timeout_ms >= 0)
        deadline = MonotonicDeadline(timeout_ms);
    pthread_mutex_lock(&event->lock);
    std::uint64_t start = since != nullptr ? *since : event->generation;
    int rc = 0;
    // Tested again after each wakeup, since a condition wait may return spuriously. If start is 4
    // and a set followed by a reset leaves the flag off, the generation is 5 and the wait still
    // ends.
    while (!event->signalled && event->generation == start) {
        if (timeout_ms < 0) {
            pthread_cond_wait(&event->changed, &event->lock);
        } else if (pthread_cond_timedwait(&event->changed, &event->lock, &deadline) == ETIMEDOUT) {
            // A set can land just as the time runs out, so the state decides and the set wins over
            // the timeout.
            if (!event->signalled && event->generation == start)
                rc = ETIMEDOUT;
            break;
        }
    }
    pthread_mutex_unlock(&event->lock);
    return rc;
}

} // namespace plex::platform
