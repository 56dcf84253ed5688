// Windows helpers over the platform stand-ins.
#include <plexcore/ut/win.h>

#include <cerrno>
#include <ctime>

void XutWinSleep(X_REAL8 seconds) {
    if (!(seconds > 0.0))
        return;
    long long ms = static_cast<long long>(seconds * 1000.0);
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000L)};
    // A signal does not cut the sleep short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
