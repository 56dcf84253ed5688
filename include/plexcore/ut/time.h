/* Utility foundation: wall time, version strings and time converters. */
#ifndef PLEXCORE_UT_TIME_H
#define PLEXCORE_UT_TIME_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_API X_REAL8 XutGetCurrentTime(void);
X_API X_REAL8 XutGetWallTime(void);
X_API X_STR XutTimeNumToStr(X_REAL8 time);

X_END_DECLS

#endif
