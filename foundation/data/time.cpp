// Wall time, the application clock and time arithmetic.
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/time.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <strings.h>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/clocale.h"
#include "foundation/data/timeparts.h"
#include "foundation/sync/sync.h"

namespace plex::ut::timeparts {
// Keeps two clocks, an application clock that callers set and a wall clock that tests can replace,
// and does arithmetic on second and microsecond pairs. The application clock is held both as a
// double and as a record; a setter writes the two under one process lock and then runs the
// time-change callbacks once that lock is released. The callback type is created on first
// registration, so setting the clock before then notifies nobody. Wall-time readers look at the
// test time first and ask the system only when it is not set.
constexpr X_INT4 kTimeChangeType = -101;

// Under the process mutex.
X_REAL8 current_time = 0.0;           // the application clock, 0.0 until set
XutTimeStruct current_record{-1, -1}; // never set while a field is below 0
XutTimeStruct test_wall_time{-1, -1}; // replaces the wall clock while both are set
XutCbType time_change_type = nullptr;

// Times whose whole seconds an X_INT8 holds; NaN is not one of them.
bool SecondsFit(X_REAL8 time) {
    // The bounds lie just inside the signed 64-bit limit of about 9.223e18, so a later cast to
    // whole seconds is defined. NaN fails both comparisons.
    return time > -9.2e18 && time < 9.2e18;
}

// The type pointer is read under the lock but the callbacks are called after it is released, so
// they don't run inside this function's critical section.
void CallTimeChange(const XutTimeStruct &record) {
    XutCbType type{};
    {
        plex::ut::ProcessLock lock;
        type = time_change_type;
    }
    if (type == nullptr)
        return;
    // Each callback sees the record as it was set, whatever later sets do meanwhile.
    XutTimeStruct copy = record;
    XutTimeChangeCallData data{nullptr, &copy};
    XutCbTypeCall(type, nullptr, &data);
}
} // namespace plex::ut::timeparts

using namespace plex::ut::timeparts;

X_REAL8 XutGetCurrentTime(void) {
    plex::ut::ProcessLock lock;
    X_REAL8 t = current_time;
    return t;
}

// Negative times, NaN and times too large for the record all end in the same error, with the clock
// unchanged. The negated comparison is what catches NaN, which `time < 0.0` would let through.
X_BOOL XutSetCurrentTime(X_REAL8 time) {
    if (!(time >= 0.0) || !SecondsFit(time)) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    XutTimeStruct record;
    record.seconds = static_cast<X_INT8>(std::floor(time));
    // A value a hair below a whole microsecond counts as that microsecond.
    double micro = ((time - static_cast<double>(record.seconds)) * 10000000.0 + 1.0) * 0.1;
    // The cast truncates, hence the tenth of a microsecond added above: 2.3 leaves a fraction of
    // 0.29999999999999982, which would cut to 299999 but now gives 300000.
    record.microseconds = static_cast<X_INT4>(micro);
    // The added tenth can reach a full second: 1.99999995 gives 1000000 microseconds, stored as 2
    // seconds and 0. Only the record is rounded; the double keeps the caller's value.
    if (record.microseconds >= 1000000) {
        record.seconds += 1;
        record.microseconds -= 1000000;
    }
    {
        plex::ut::ProcessLock lock;
        current_time = time;
        current_record = record;
    }
    CallTimeChange(record);
    return TRUE;
}

X_BOOL XutSetCurrentTimeStruct(const XutTimeStruct *time) {
    if (time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // Refusing negative fields keeps a stored record distinct from the -1 pair that means the
    // clock was never set.
    if (time->seconds < 0 || time->microseconds < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    XutTimeStruct record = *time;
    {
        plex::ut::ProcessLock lock;
        current_record = record;
        current_time = static_cast<X_REAL8>(record.seconds) +
                       static_cast<X_REAL8>(record.microseconds) * 0.000001;
    }
    CallTimeChange(record);
    return TRUE;
}

X_BOOL XutGetCurrentTimeStruct(XutTimeStruct *time) {
    if (time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutTimeStruct record{};
    {
        plex::ut::ProcessLock lock;
        record = current_record;
    }
    // Before the first successful set this fails and leaves the caller's struct untouched, whereas
    // XutGetCurrentTime returns 0.0 in that state.
    if (record.seconds < 0 || record.microseconds < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    *time = record;
    return TRUE;
}

XutCb XutTimeChangeCbCreate(XutCbFunc function, X_PTR argument) {
    XutCbType type{};
    {
        plex::ut::ProcessLock lock;
        if (time_change_type == nullptr) {
            // A type already registered under this number is reused. If creation fails the pointer
            // stays null, so the next call tries again.
            XutCbType made = XutCbTypeNumLookup(kTimeChangeType);
            if (made == nullptr)
                made = XutCbTypeCreate(kTimeChangeType, "time_change");
            if (made != nullptr)
                XutCbTypeSetGlobFlag(made, 0);
            time_change_type = made;
        }
        type = time_change_type;
    }
    if (type == nullptr)
        return nullptr;
    return XutCbCreateGlobal(type, function, argument);
}

// A lookup never creates the type; until a registration has done so there is nothing to find, and
// null comes back without an error number.
XutCb XutTimeChangeCbLookup(XutCbFunc function, X_PTR argument) {
    bool exists{};
    {
        plex::ut::ProcessLock lock;
        exists = time_change_type != nullptr;
    }
    if (!exists)
        return nullptr;
    return XutCbTypeNumCbLookup(kTimeChangeType, nullptr, function, argument);
}

X_REAL8 XutGetWallTime(void) {
    XutTimeStruct test{};
    {
        plex::ut::ProcessLock lock;
        test = test_wall_time;
    }
    // A -1 in either field turns the override off, so storing such a record brings the system
    // clock back.
    if (test.seconds != -1 && test.microseconds != -1)
        return static_cast<X_REAL8>(test.seconds) +
               static_cast<X_REAL8>(test.microseconds) * 0.000001;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The integer division cuts to whole milliseconds: 123456789 ns becomes 0.123.
    // XutGetWallTimeStruct cuts the same way, to 123000 microseconds. A test time keeps its
    // microseconds.
    return static_cast<X_REAL8>(now.tv_sec) + static_cast<X_REAL8>(now.tv_nsec / 1000000) * 0.001;
}

X_BOOL XutGetWallTimeStruct(XutTimeStruct *time) {
    if (time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutTimeStruct test{};
    {
        plex::ut::ProcessLock lock;
        test = test_wall_time;
    }
    if (test.seconds != -1 && test.microseconds != -1) {
        *time = test;
        return TRUE;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time->seconds = static_cast<X_INT8>(now.tv_sec);
    time->microseconds = static_cast<X_INT4>(now.tv_nsec / 1000000) * 1000;
    return TRUE;
}

X_BOOL XutSetTestWallTimeStruct(const XutTimeStruct *time) {
    if (time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ut::ProcessLock lock;
    test_wall_time = *time;
    return TRUE;
}

// ---- Time arithmetic

X_INT4 XutTimeRatio(const XutTimeStruct *a, const XutTimeStruct *b) {
    if (a == nullptr || b == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    double x = static_cast<double>(a->seconds) + static_cast<double>(a->microseconds) * 0.000001;
    double y = static_cast<double>(b->seconds) + static_cast<double>(b->microseconds) * 0.000001;
    double q = x / y;
    // The 32-bit range holds the quotient; 0/0 gives 0.
    if (std::isnan(q))
        return 0;
    // Clamping comes before the cast because converting an out-of-range double to int is
    // undefined. It also covers a zero divisor, where the quotient is infinite. Other quotients
    // are cut toward zero: 7.5 s over 2 s gives 3.
    if (q >= 2147483647.0)
        return INT_MAX;
    if (q <= -2147483648.0)
        return INT_MIN;
    return static_cast<X_INT4>(q);
}

// Both fields of the input are read before the output is written, so `out` and `a` may be the same
// struct.
X_BOOL XutTimeMultInt(XutTimeStruct *out, const XutTimeStruct *a, X_INT4 n) {
    if (out == nullptr || a == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    X_INT8 seconds = a->seconds * static_cast<X_INT8>(n);
    X_INT8 micro = static_cast<X_INT8>(a->microseconds) * n; // exact in 64 bits
    if (micro < 1000000) {
        out->microseconds = static_cast<X_INT4>(micro);
    } else {
        // Whole seconds are carried out of the microseconds: 1 s 600000 us times 3 gives 3 s and
        // 1800000 us, stored as 4 s 800000 us.
        X_INT8 k = micro / 1000000;
        seconds += k;
        out->microseconds = static_cast<X_INT4>(micro - k * 1000000);
    }
    out->seconds = seconds;
    return TRUE;
}
