// The wait the platform's waiters share: one epoll set, an eventfd that posts wake, and
// a deadline on CLOCK_MONOTONIC.
#pragma once

#include <cstdint>
#include <sys/epoll.h>

namespace plex::platform {

// A point on CLOCK_MONOTONIC timeout_ms from its making; below 0 never comes.
class Deadline {
  public:
    explicit Deadline(std::int64_t timeout_ms) noexcept;
    // Milliseconds left, rounded up: -1 for ever, 0 once passed; at most INT32_MAX.
    int RemainingMs() const noexcept;

  private:
    std::int64_t end_ns_; // -1: none
};

class WaitSet {
  public:
    WaitSet() = default;
    ~WaitSet();
    WaitSet(const WaitSet &) = delete;
    WaitSet &operator=(const WaitSet &) = delete;

    // Makes the epoll set and the eventfd; semaphore: each read takes one count. 0 or
    // errno.
    int Init(bool semaphore) noexcept;
    // Adds one count to the eventfd; 0 or errno.
    int Signal() noexcept;
    // Takes one count (all of them without semaphore mode) if there is one.
    bool Consume() noexcept;
    // Watches fd for the events once (EPOLLONESHOT), adding it on its first arming. 0 or
    // errno.
    int Arm(int fd, std::uint32_t events, bool first) noexcept;
    // Stops watching fd; 0 or errno.
    int Remove(int fd) noexcept;
    // Waits for at most max events until the deadline; EINTR waits on. The count (0 at
    // the deadline), or -1 with errno.
    int Wait(epoll_event *events, int max, const Deadline &deadline) noexcept;
    // The data word the eventfd's events carry.
    static constexpr std::uint64_t kSignalTag = ~std::uint64_t{0};

  private:
    int epoll_ = -1;
    int signal_ = -1;
};

} // namespace plex::platform
