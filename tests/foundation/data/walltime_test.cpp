/*
 * Checks the wall clock against the C library's time() and the default time text against
 * localtime_r.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>

TEST(WallTime, MillisecondsSince1970) {
    time_t before = time(nullptr);
    X_REAL8 t = XutGetWallTime();
    time_t after = time(nullptr);
    EXPECT_GE(t, static_cast<X_REAL8>(before));
    EXPECT_LE(t, static_cast<X_REAL8>(after) + 1.0);
    // The fraction must be whole milliseconds; the tolerance absorbs the rounding of a double that
    // holds seconds since 1970.
    X_REAL8 ms = (t - std::floor(t)) * 1000.0;
    EXPECT_NEAR(ms, std::round(ms), 1e-3);
}

TEST(WallTime, NumToStrGivesLocalTimeOfDay) {
    time_t when = 86400 * 365 + 3723; // a known second
    tm local{};
    localtime_r(&when, &local);
    char want[16];
    strftime(want, sizeof want, "%H:%M:%S", &local);
    EXPECT_STREQ(XutTimeNumToStr(static_cast<X_REAL8>(when) + 0.75), want);
    for (X_REAL8 bad : {static_cast<X_REAL8>(NAN), 1e300, 1e17})
        EXPECT_STREQ(XutTimeNumToStr(bad), "<UNKNOWN>");
}
