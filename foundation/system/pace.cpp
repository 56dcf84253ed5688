// Frame pacing and the interrupt guard.
#include "foundation/system/pace.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/pace.h>
#include <plexcore/ut/socket.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/time.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/core/catalog_msgs.h"
#include "platform/signals.h"

namespace {
// Written by the signal handler, read by any thread: lock-free.
std::atomic<std::int32_t> interrupt_count{0};
std::atomic<std::int32_t> utInterruptMax{5};
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// SIGINTs the handler ignored because a guarded call was in progress.
std::atomic<std::uint32_t> ignored_interrupts{0};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

X_INT4 frame_count = 0; // counted by its users

// Under the process mutex.
XutOption frame_option = nullptr; // NULL until the first check
X_REAL8 frame_start = 0.0;

bool Arm(X_INT4 msg_num) {
    int error = 0;
    if (plex::platform::SigintArm(XutSigintHandler, &error))
        return true;
    XutErrNumSetC(error);
    XutPerror("signal");
    XutOutCat(2, msg_num);
    return false;
}

// Runs one C library call with SIGINT ignored; a failure leaves error 1 with the call's
// C detail, taken before the guard's own work can touch errno. An ignored SIGINT that
// still broke the call (EINTR) runs it again, as if the signal had never come; EINTR
// from any other signal is the caller's to see.
template <typename Call> X_INT4 Guarded(Call call, bool (*failed)(long)) {
    Arm(plex::ut::msg::kSigIgnoreFailed);
    plex::platform::GuardEnter();
    long result;
    int saved_errno;
    for (;;) {
        std::uint32_t ignored = ignored_interrupts.load();
        result = call();
        saved_errno = errno;
        if (!failed(result) || saved_errno != EINTR || ignored_interrupts.load() == ignored)
            break;
    }
    plex::platform::GuardLeave();
    if (failed(result))
        XutErrNumSetC(saved_errno);
    return static_cast<X_INT4>(result);
}

bool Negative(long result) {
    return result < 0;
}
bool NotZero(long result) {
    return result != 0;
}

X_UINT4 ClampLength(X_UINT4 length) {
    // The result must fit the 32-bit count.
    return length > static_cast<X_UINT4>(INT_MAX) ? static_cast<X_UINT4>(INT_MAX) : length;
}
} // namespace

namespace plex::ut {
int InterruptFd() noexcept {
    return plex::platform::SigintPipeFd();
}
void InterruptDrain() noexcept {
    plex::platform::SigintDrain();
}
} // namespace plex::ut

X_INT4 *XutFrameCountGetPtr(void) {
    return &frame_count;
}

X_BOOL XutFrameCheck(X_INT4 mode) {
    if (mode != 0 && mode != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    XutProcessMutexLock();
    if (frame_option == nullptr) {
        frame_option = XutOptionLookup("frame_interval");
        frame_start = XutGetWallTime();
        XutProcessMutexUnlock();
        return TRUE;
    }
    X_REAL8 now = XutGetWallTime();
    X_REAL8 elapsed = now - frame_start;
    X_REAL8 interval = 0.0;
    XutOptionGetNum(frame_option, &interval);
    if (!(interval > 0.0)) {
        XutProcessMutexUnlock();
        return TRUE;
    }
    if (elapsed > interval) {
        frame_start = now;
        XutProcessMutexUnlock();
        XutOutCat(2, plex::ut::msg::kFrameOverrun, XutRealToStr(elapsed - interval));
        XutErrNumSet(X_ERR_TIMEOUT);
        return FALSE;
    }
    if (mode == 0) {
        frame_start = now;
        XutProcessMutexUnlock();
        return TRUE;
    }
    XutProcessMutexUnlock();
    // The sleep runs outside the mutex; the new frame starts when it ends.
    XutSleep(interval - elapsed);
    X_REAL8 after = XutGetWallTime();
    XutProcessMutexLock();
    frame_start = after;
    XutProcessMutexUnlock();
    return TRUE;
}

X_BOOL XutFrameReset(void) {
    XutProcessMutexLock();
    frame_option = nullptr;
    frame_start = 0.0;
    XutProcessMutexUnlock();
    return TRUE;
}

X_BOOL XutInterruptInit(void) {
    if (const char *text = std::getenv("ZB_INTERRUPT_MAX")) {
        char *end = nullptr;
        errno = 0;
        long value = std::strtol(text, &end, 10);
        if (end != text && errno == 0 && value >= INT32_MIN && value <= INT32_MAX) {
            utInterruptMax.store(static_cast<std::int32_t>(value));
            XutOut("utInterruptMax = %ld\n", value);
        }
    }
    return Arm(plex::ut::msg::kSigArmFailed) ? TRUE : FALSE;
}

void XutSigintHandler(int /*signal_number*/) {
    // Only async-signal-safe work here. During a guarded call the interrupt is ignored.
    if (plex::platform::GuardActive()) {
        ignored_interrupts.fetch_add(1);
        return;
    }
    std::int32_t count = interrupt_count.fetch_add(1) + 1;
    plex::platform::SigintNotify();
    if (count > utInterruptMax.load())
        std::abort();
}

X_INT4 XutInterruptGet(void) {
    return interrupt_count.load();
}
X_INT4 XutInterruptIncr(void) {
    return interrupt_count.fetch_add(1) + 1;
}
X_INT4 XutInterruptSet(X_INT4 count) {
    interrupt_count.store(count);
    return count;
}
X_INT4 XutInterruptReset(void) {
    interrupt_count.store(0);
    return 0;
}

X_INT4 XutReadAtomic(X_INT4 fd, X_PTR buffer, X_UINT4 length) {
    return Guarded([&] { return static_cast<long>(read(fd, buffer, ClampLength(length))); },
                   Negative);
}

X_INT4 XutWriteAtomic(X_INT4 fd, const void *buffer, X_UINT4 length) {
    return Guarded([&] { return static_cast<long>(write(fd, buffer, ClampLength(length))); },
                   Negative);
}

X_INT4 XutUnlinkAtomic(X_CONST_STR path) {
    if (path == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    return Guarded([&] { return static_cast<long>(unlink(path)); }, NotZero);
}

X_INT4 XutFsyncAtomic(X_INT4 fd) {
    return Guarded(
        [&] {
            long result = fsync(fd);
            // Pipes and sockets have nothing to synchronise; neither has a read-only mount.
            if (result != 0 && (errno == EINVAL || errno == EROFS))
                result = 0;
            return result;
        },
        NotZero);
}
