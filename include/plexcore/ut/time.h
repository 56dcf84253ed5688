/* Utility foundation: wall time, version strings and time converters.

   Times are seconds since 1970 as an X_REAL8, or whole seconds and microseconds. The wall
   clock is the system's (or the test wall time while one is set); the application clock is
   a time the application sets, 0.0 until then, and each change calls the "time_change"
   callbacks. Converters are named pairs of a formatter and a parser in one process-wide
   registry: six are built in, the current one stamps trace lines. The calls are safe from
   any thread; texts returned by the converters live in buffers of the converter, replaced by
   its next call. */
#ifndef PLEXCORE_UT_TIME_H
#define PLEXCORE_UT_TIME_H

#include <plexcore/ut/cb.h>
#include <plexcore/xtypes.h>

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

/* The wall time, as a number or a record, and a test wall time that replaces the wall clock
   while it is set (both fields 0 or more). A NULL record is X_ERR_NULL_POINTER. */
X_API X_REAL8 XutGetWallTime(void);
X_API X_BOOL XutGetWallTimeStruct(XutTimeStruct *time);
X_API X_BOOL XutSetTestWallTimeStruct(const XutTimeStruct *time);

/* The application clock: read and set as a number or a record (a negative time, or
   microseconds past 999999: X_ERR_VALUE_TOO_SMALL or the record refused), and the callbacks
   each change calls, added and looked up. A NULL record is X_ERR_NULL_POINTER. */
X_API X_REAL8 XutGetCurrentTime(void);
X_API X_BOOL XutSetCurrentTime(X_REAL8 time);
X_API X_BOOL XutSetCurrentTimeStruct(const XutTimeStruct *time);
X_API X_BOOL XutGetCurrentTimeStruct(XutTimeStruct *time);
X_API XutCb XutTimeChangeCbCreate(XutCbFunc function, X_PTR argument);
X_API XutCb XutTimeChangeCbLookup(XutCbFunc function, X_PTR argument);

/* Version and identity. */
X_API X_CONST_STR XutGetVersionName(void);
X_API X_INT4 XutGetVersionNumber(void);
X_API X_CONST_STR XutGetCopyrightNotice(void);
X_API X_CONST_STR XutGetArch(void);
X_API X_STR XutGetWallTimeStr(void);

/* Time arithmetic. */
X_API X_INT4 XutTimeRatio(const XutTimeStruct *a, const XutTimeStruct *b);
X_API X_BOOL XutTimeMultInt(XutTimeStruct *out, const XutTimeStruct *a, X_INT4 n);

/* Named time converters; the current one stamps trace lines. */
typedef struct XutTimeCvtStruct *XutTimeCvt;
typedef X_BOOL (*XutTimeCvtNumToStrFunc)(X_REAL8 time, X_STR *text);
typedef X_BOOL (*XutTimeCvtStrToNumFunc)(X_CONST_STR text, X_REAL8 *time);
typedef void (*XutTimeCvtCleanupFunc)(void);
typedef X_INT4 (*XutTimeCvtTraverseFunc)(X_PTR name, X_PTR converter, X_PTR argument);

/* Converters: created (the name lower-cased; NULL for a NULL name or function:
   X_ERR_NULL_POINTER), looked up, destroyed (the current one cannot be:
   X_ERR_VALUE_INVALID), traversed and made current. NumToStr and StrToNum convert with a
   converter, the XutTime forms with the current one; NumToStr's text belongs to the
   converter. XutTimeToString writes the current converter's text into buffer. */
X_API XutTimeCvt XutTimeCvtCreate(X_CONST_STR name, XutTimeCvtNumToStrFunc num_to_str,
                                  XutTimeCvtStrToNumFunc str_to_num, XutTimeCvtCleanupFunc cleanup);
X_API XutTimeCvt XutTimeCvtLookup(X_CONST_STR name);
X_API X_BOOL XutTimeCvtDestroy(XutTimeCvt converter);
X_API X_INT4 XutTimeCvtTraverse(XutTimeCvtTraverseFunc function, X_PTR argument);
X_API X_BOOL XutTimeCvtSetCurrent(XutTimeCvt converter);
X_API X_BOOL XutTimeCvtNumToStr(XutTimeCvt converter, X_REAL8 time, X_STR *text);
X_API X_BOOL XutTimeCvtStrToNum(XutTimeCvt converter, X_CONST_STR text, X_REAL8 *time);
X_API X_STR XutTimeNumToStr(X_REAL8 time);
X_API X_BOOL XutTimeStrToNum(X_CONST_STR text, X_REAL8 *time);
X_API X_STR XutTimeToString(X_REAL8 time, X_STR buffer);

X_END_DECLS

#endif
