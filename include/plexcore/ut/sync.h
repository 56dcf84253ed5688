/* Utility foundation: process mutex, resource locks and the named lock registry. */
#ifndef PLEXCORE_UT_SYNC_H
#define PLEXCORE_UT_SYNC_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

X_API X_BOOL XutInitThreads(void);
X_API X_BOOL XutProcessMutexLock(void);
X_API X_BOOL XutProcessMutexUnlock(void);

X_END_DECLS

#endif
