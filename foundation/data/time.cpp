// Wall time and the application clock.
#include <plexcore/ut/time.h>

namespace {
X_REAL8 current_time = 0.0; // the application clock, 0.0 until set
} // namespace

X_REAL8 XutGetCurrentTime(void) { return current_time; }
