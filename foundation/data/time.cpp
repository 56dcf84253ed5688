// Wall time, the application clock and the time converters.
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/time.h>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {
constexpr X_INT4 kTimeChangeType = -101;

// Under the process mutex.
X_REAL8 current_time = 0.0;                 // the application clock, 0.0 until set
XutTimeStruct current_record{-1, -1};       // never set while a field is below 0
XutTimeStruct test_wall_time{-1, -1};       // replaces the wall clock while both are set
XutCbType time_change_type = nullptr;

// Times whose whole seconds an X_INT8 holds; NaN is not one of them.
bool SecondsFit(X_REAL8 time) { return time > -9.2e18 && time < 9.2e18; }

void CallTimeChange(const XutTimeStruct &record) {
    XutProcessMutexLock();
    XutCbType type = time_change_type;
    XutProcessMutexUnlock();
    if (type == nullptr)
        return;
    // Each callback sees the record as it was set, whatever later sets do meanwhile.
    XutTimeStruct copy = record;
    XutTimeChangeCallData data{nullptr, &copy};
    XutCbTypeCall(type, nullptr, &data);
}

// The text of the default converter "hms", kept under the process mutex.
char hms_text[16];
} // namespace

X_REAL8 XutGetCurrentTime(void) {
    XutProcessMutexLock();
    X_REAL8 t = current_time;
    XutProcessMutexUnlock();
    return t;
}

X_BOOL XutSetCurrentTime(X_REAL8 time) {
    if (!(time >= 0.0) || !SecondsFit(time)) {
        XutErrNumSet(4);
        return FALSE;
    }
    XutTimeStruct record;
    record.seconds = static_cast<X_INT8>(std::floor(time));
    // A value a hair below a whole microsecond counts as that microsecond.
    double micro = ((time - static_cast<double>(record.seconds)) * 10000000.0 + 1.0) * 0.1;
    record.microseconds = static_cast<X_INT4>(micro);
    if (record.microseconds >= 1000000) {
        record.seconds += 1;
        record.microseconds -= 1000000;
    }
    XutProcessMutexLock();
    current_time = time;
    current_record = record;
    XutProcessMutexUnlock();
    CallTimeChange(record);
    return TRUE;
}

X_BOOL XutSetCurrentTimeStruct(const XutTimeStruct *time) {
    if (time == nullptr) {
        XutErrNumSet(3);
        return FALSE;
    }
    if (time->seconds < 0 || time->microseconds < 0) {
        XutErrNumSet(4);
        return FALSE;
    }
    XutTimeStruct record = *time;
    XutProcessMutexLock();
    current_record = record;
    current_time = static_cast<X_REAL8>(record.seconds) +
                   static_cast<X_REAL8>(record.microseconds) * 0.000001;
    XutProcessMutexUnlock();
    CallTimeChange(record);
    return TRUE;
}

X_BOOL XutGetCurrentTimeStruct(XutTimeStruct *time) {
    if (time == nullptr) {
        XutErrNumSet(3);
        return FALSE;
    }
    XutProcessMutexLock();
    XutTimeStruct record = current_record;
    XutProcessMutexUnlock();
    if (record.seconds < 0 || record.microseconds < 0) {
        XutErrNumSet(4);
        return FALSE;
    }
    *time = record;
    return TRUE;
}

XutCb XutTimeChangeCbCreate(XutCbFunc function, X_PTR argument) {
    XutProcessMutexLock();
    if (time_change_type == nullptr) {
        XutCbType type = XutCbTypeNumLookup(kTimeChangeType);
        if (type == nullptr)
            type = XutCbTypeCreate(kTimeChangeType, "time_change");
        if (type != nullptr)
            XutCbTypeSetGlobFlag(type, 0);
        time_change_type = type;
    }
    XutCbType type = time_change_type;
    XutProcessMutexUnlock();
    if (type == nullptr)
        return nullptr;
    return XutCbCreateGlobal(type, function, argument);
}

XutCb XutTimeChangeCbLookup(XutCbFunc function, X_PTR argument) {
    XutProcessMutexLock();
    bool exists = time_change_type != nullptr;
    XutProcessMutexUnlock();
    if (!exists)
        return nullptr;
    return XutCbTypeNumCbLookup(kTimeChangeType, nullptr, function, argument);
}

X_REAL8 XutGetWallTime(void) {
    XutProcessMutexLock();
    XutTimeStruct test = test_wall_time;
    XutProcessMutexUnlock();
    if (test.seconds != -1 && test.microseconds != -1)
        return static_cast<X_REAL8>(test.seconds) + static_cast<X_REAL8>(test.microseconds) * 0.000001;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<X_REAL8>(now.tv_sec) + static_cast<X_REAL8>(now.tv_nsec / 1000000) * 0.001;
}

X_BOOL XutGetWallTimeStruct(XutTimeStruct *time) {
    if (time == nullptr) {
        XutErrNumSet(3);
        return FALSE;
    }
    XutProcessMutexLock();
    XutTimeStruct test = test_wall_time;
    XutProcessMutexUnlock();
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
        XutErrNumSet(3);
        return FALSE;
    }
    XutProcessMutexLock();
    test_wall_time = *time;
    XutProcessMutexUnlock();
    return TRUE;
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
