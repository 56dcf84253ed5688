/*
 * Joins an eventfd and the caller's descriptors in one epoll set, so a single Wait sees both a
 * Signal from another thread and descriptor readiness. Init must succeed first. Wait only reports:
 * the eventfd stays readable until Consume empties it, while a reported descriptor stays silent
 * until Arm is called again with first false.
 */
#include "platform/wait_set.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <sys/eventfd.h>
#include <unistd.h>

namespace plex::platform {

namespace {

std::int64_t MonotonicNs() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

Deadline::Deadline(std::int64_t timeout_ms) noexcept : end_ns_(-1) {
    if (timeout_ms < 0)
        return;
    // Past about 290 years the deadline is for ever.
    constexpr std::int64_t kMaxMs = INT64_MAX / 2000000;
    // kMaxMs in nanoseconds is half the int64 range; the other half leaves room to add the clock
    // without overflow.
    end_ns_ = timeout_ms > kMaxMs ? -1 : MonotonicNs() + timeout_ms * 1000000;
}

int Deadline::RemainingMs() const noexcept {
    if (end_ns_ < 0)
        return -1;
    std::int64_t left = end_ns_ - MonotonicNs();
    if (left <= 0)
        return 0;
    // Rounding up keeps a wait from ending early or spinning: 1 ns left gives 1 ms, and 1500000 ns
    // gives 2 ms.
    std::int64_t ms = (left + 999999) / 1000000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

WaitSet::~WaitSet() {
    if (signal_ >= 0)
        close(signal_);
    if (epoll_ >= 0)
        close(epoll_);
}

int WaitSet::Init(bool semaphore) noexcept {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0)
        return errno;
    signal_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | (semaphore ? EFD_SEMAPHORE : 0));
    if (signal_ < 0)
        return errno;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kSignalTag;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, signal_, &ev) != 0)
        return errno;
    return 0;
}

int WaitSet::Signal() noexcept {
    std::uint64_t one = 1;
    return write(signal_, &one, sizeof one) == sizeof one ? 0 : errno;
}

bool WaitSet::Consume() noexcept {
    std::uint64_t value = 0;
    return read(signal_, &value, sizeof value) == sizeof value;
}

int WaitSet::Arm(int fd, std::uint32_t events, bool first) noexcept {
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT;
    // Widened from 32 bits, so no descriptor's tag can equal the all-ones kSignalTag.
    ev.data.u64 = static_cast<std::uint32_t>(fd);
    return epoll_ctl(epoll_, first ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev) == 0 ? 0 : errno;
}

int WaitSet::Remove(int fd) noexcept {
    return epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr) == 0 ? 0 : errno;
}

int WaitSet::Wait(epoll_event *events, int max, const Deadline &deadline) noexcept {
    for (;;) {
        // The time left is worked out anew each round, so interruptions do not lengthen the wait.
        int n = epoll_wait(epoll_, events, max, deadline.RemainingMs());
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace plex::platform
