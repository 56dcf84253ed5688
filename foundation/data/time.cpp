// Wall time and the application clock.
#include <plexcore/ut/sync.h>
#include <plexcore/ut/time.h>

#include <cstdio>
#include <ctime>

namespace {
X_REAL8 current_time = 0.0; // the application clock, 0.0 until set

// The text of the default converter "hms", kept under the process mutex.
char hms_text[16];
} // namespace

X_REAL8 XutGetCurrentTime(void) {
    XutProcessMutexLock();
    X_REAL8 t = current_time;
    XutProcessMutexUnlock();
    return t;
}

X_REAL8 XutGetWallTime(void) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<X_REAL8>(now.tv_sec) + static_cast<X_REAL8>(now.tv_nsec / 1000000) * 0.001;
}

X_STR XutTimeNumToStr(X_REAL8 time) {
    XutProcessMutexLock();
    tm local{};
    X_STR text = hms_text;
    // NaN and times no time_t holds fail the conversion.
    bool in_range = time > -9.0e18 && time < 9.0e18;
    time_t whole = in_range ? static_cast<time_t>(time) : 0;
    if (!in_range || localtime_r(&whole, &local) == nullptr)
        text = const_cast<X_STR>("<UNKNOWN>");
    else
        std::snprintf(hms_text, sizeof hms_text, "%02d:%02d:%02d", local.tm_hour, local.tm_min,
                      local.tm_sec);
    XutProcessMutexUnlock();
    return text;
}
