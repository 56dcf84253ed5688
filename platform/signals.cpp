// SIGINT ownership: installation, the self-pipe and the guard count.
#include "platform/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace plex::platform {
namespace {
pthread_mutex_t arm_lock = PTHREAD_MUTEX_INITIALIZER;
bool armed = false; // under arm_lock
std::atomic<int> pipe_read{-1};
std::atomic<int> pipe_write{-1};
std::atomic<int> guards{0};
static_assert(std::atomic<int>::is_always_lock_free);
} // namespace

bool SigintArm(void (*handler)(int), int *error) noexcept {
    pthread_mutex_lock(&arm_lock);
    bool ok = true;
    if (!armed) {
        if (pipe_read.load() < 0) {
            int fds[2];
            if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
                ok = false;
            } else {
                pipe_write.store(fds[1]);
                pipe_read.store(fds[0]);
            }
        }
        if (ok) {
            struct sigaction action {};
            action.sa_handler = handler;
            sigemptyset(&action.sa_mask);
            // No SA_RESTART: an interrupt breaks a blocking read (the interactive loop's
            // prompt); calls that must not be broken retry on EINTR.
            action.sa_flags = 0;
            ok = sigaction(SIGINT, &action, nullptr) == 0;
        }
        if (ok)
            armed = true;
        else if (error != nullptr)
            *error = errno;
    }
    pthread_mutex_unlock(&arm_lock);
    return ok;
}

int SigintPipeFd() noexcept {
    return pipe_read.load();
}

int SigintDrain() noexcept {
    int fd = pipe_read.load();
    if (fd < 0)
        return 0;
    int total = 0;
    char buf[64];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            total += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return total;
}

void SigintNotify() noexcept {
    int fd = pipe_write.load();
    if (fd < 0)
        return;
    int saved = errno;
    char byte = 1;
    ssize_t ignored = write(fd, &byte, 1); // EAGAIN on a full pipe: one byte is enough
    (void)ignored;
    errno = saved;
}

void GuardEnter() noexcept {
    guards.fetch_add(1);
}
void GuardLeave() noexcept {
    guards.fetch_sub(1);
}
bool GuardActive() noexcept {
    return guards.load() > 0;
}

} // namespace plex::platform
