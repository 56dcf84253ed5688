/* Utility foundation: reader/writer mutex.

   A reader/writer mutex is made by XutRwMutexCreate and freed by XutRwMutexDestroy, which
   may not be called while a thread holds it. It may be used from any thread; a thread
   releases what it took with one XutRwMutexUnlock per lock. */
#ifndef PLEXCORE_UT_RWMUTEX_H
#define PLEXCORE_UT_RWMUTEX_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Recursive reader/writer mutex: writers before new readers, upgrade from read to write. */
typedef struct XutRwMutexStruct *XutRwMutex;

/* A mutex (held at once when held is 1; held other than 0 or 1, or a
   read quota out of range: X_ERR_VALUE_INVALID); read and write locks, which wait as long as it
   takes; an upgrade from read to write within timeout seconds (X_ERR_TIMEOUT when it runs out);
   whether the calling thread holds it for reading or writing; the read quota. A NULL mutex is
   X_ERR_VALUE_INVALID. */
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
