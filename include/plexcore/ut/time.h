/* Utility foundation: wall time, version strings and time converters. */
#ifndef PLEXCORE_UT_TIME_H
#define PLEXCORE_UT_TIME_H

#include <plexcore/xtypes.h>
#include <plexcore/ut/cb.h>

X_BEGIN_DECLS

/* A time as whole seconds since 1970 and microseconds (0 to 999999). */
typedef struct XutTimeStruct {
    X_INT8 seconds;
    X_INT4 microseconds;
} XutTimeStruct;

/* Call data of the "time_change" callbacks (type -101). */
typedef struct XutTimeChangeCallDataStruct {
    XutCb cb;
    XutTimeStruct *time;
} XutTimeChangeCallData;

X_API X_REAL8 XutGetWallTime(void);
X_API X_BOOL XutGetWallTimeStruct(XutTimeStruct *time);
X_API X_BOOL XutSetTestWallTimeStruct(const XutTimeStruct *time);

X_API X_REAL8 XutGetCurrentTime(void);
X_API X_BOOL XutSetCurrentTime(X_REAL8 time);
X_API X_BOOL XutSetCurrentTimeStruct(const XutTimeStruct *time);
X_API X_BOOL XutGetCurrentTimeStruct(XutTimeStruct *time);
X_API XutCb XutTimeChangeCbCreate(XutCbFunc function, X_PTR argument);
X_API XutCb XutTimeChangeCbLookup(XutCbFunc function, X_PTR argument);

X_API X_STR XutTimeNumToStr(X_REAL8 time);

X_END_DECLS

#endif
