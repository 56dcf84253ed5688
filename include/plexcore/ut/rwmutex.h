/* Utility foundation: reader/writer mutex. */
#ifndef PLEXCORE_UT_RWMUTEX_H
#define PLEXCORE_UT_RWMUTEX_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Recursive reader/writer mutex: writers before new readers, upgrade from read to write. */
typedef struct XutRwMutexStruct *XutRwMutex;

X_API XutRwMutex XutRwMutexCreate(X_INT4 held, X_INT4 read_quota);
X_API X_BOOL XutRwMutexDestroy(XutRwMutex rw);
X_API X_BOOL XutRwMutexReadLock(XutRwMutex rw);
X_API X_BOOL XutRwMutexWriteLock(XutRwMutex rw);
X_API X_BOOL XutRwMutexUnlock(XutRwMutex rw);
X_API X_BOOL XutRwMutexUpgradeLock(XutRwMutex rw, X_REAL8 timeout);
X_API X_BOOL XutRwMutexReadLocked(XutRwMutex rw);
X_API X_BOOL XutRwMutexWriteLocked(XutRwMutex rw);
X_API X_BOOL XutRwMutexGetReadQuota(XutRwMutex rw, X_INT4 *quota);
X_API X_BOOL XutRwMutexSetReadQuota(XutRwMutex rw, X_INT4 quota);

X_END_DECLS

#endif
