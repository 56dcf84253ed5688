// Windows helpers over the platform stand-ins.
#include "foundation/win32/win.h"

#include <plexcore/ut/frame.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/win.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {
// Set once the socket layer is started; Linux has nothing to start or clean up.
std::atomic<bool> winsock_started{false};
std::atomic<plex::ut::SleepHook> sleep_hook{nullptr};
} // namespace

namespace plex::ut {
void SetSleepHookForTest(SleepHook hook) noexcept { sleep_hook.store(hook); }
} // namespace plex::ut

// Linux has no sockets layer to start: only the flag and the clean-up's registration
// remain, so that the end of the process and the fatal path behave as they always have.
void XutWinStartWinsock(void) {
    XutProcessMutexLock();
    if (!winsock_started.load()) {
        XutAtExit(XutWinEndWinsock);
        winsock_started.store(true);
    }
    XutProcessMutexUnlock();
}

void XutWinEndWinsock(void) { winsock_started.store(false); }

void XutWinSleep(X_REAL8 seconds) {
    if (plex::ut::SleepHook hook = sleep_hook.load()) {
        hook(seconds);
        return;
    }
    if (!(seconds > 0.0))
        return;
    // Whole milliseconds, truncated; beyond a few thousand years is as good as for ever.
    constexpr double kMaxMs = 1e14;
    double whole_ms = seconds * 1000.0;
    long long ms = static_cast<long long>(whole_ms < kMaxMs ? whole_ms : kMaxMs);
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000L)};
    // A signal does not cut the sleep short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
