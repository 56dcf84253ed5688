/* Utility foundation: process mutex, resource locks and the named lock registry.

   XutInitThreads is the thread switch: before it the library takes no locks, after it
   (for the life of the process) every shared table is guarded. The process mutex and the
   resource locks are process-wide and recursive. A lock registry (DSMM) is made by
   XutDSMMCreate and freed by XutDSMMDestroy; its locks are reference-counted per key. */
#ifndef PLEXCORE_UT_SYNC_H
#define PLEXCORE_UT_SYNC_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Keyed lock registry: one reference-counted lock per key, a bounded number kept idle. */
typedef struct XutDSMMStruct *XutDSMM;

typedef X_UINT4 (*XutDSMMHashFunc)(X_PTR key);
typedef X_BOOL (*XutDSMMEqualFunc)(X_PTR key1, X_PTR key2);
/* Stores the key an entry keeps through out_key. */
typedef X_BOOL (*XutDSMMKeyCopyFunc)(X_PTR key, X_PTR *out_key);
/* Called with a stored key when its entry is destroyed; the result is ignored. */
typedef X_BOOL (*XutDSMMKeyDestroyFunc)(X_PTR key);

/* Lock kinds of a registry's entries. */
#define XUT_DSMM_MUTEX 0      /* XutMutexCreateEx */
#define XUT_DSMM_MUTEX_FAST 1 /* XutMutexCreateFast */
#define XUT_DSMM_RWMUTEX 2    /* XutRwMutexCreate, read quota 32 */

/* The thread switch (called again, it does nothing), the process mutex, and a lock per
   address made on first use; before the switch the locks do nothing and return TRUE. The
   switch fails with 30, switching nothing, when the heap refuses its mutex or registry. */
X_API X_BOOL XutInitThreads(void);
X_API X_BOOL XutProcessMutexLock(void);
X_API X_BOOL XutProcessMutexUnlock(void);
X_API X_BOOL XutResourceLock(X_PTR address);
X_API X_BOOL XutResourceUnlock(X_PTR address);

/* A registry with the key functions, the lock kind and the number of idle locks it keeps,
   stored in *registry; Destroy frees it and sets *registry to NULL. A NULL argument is
   X_ERR_NULL_POINTER. */
X_API X_BOOL XutDSMMCreate(XutDSMMHashFunc hash, XutDSMMEqualFunc equal,
                           XutDSMMKeyCopyFunc key_copy, XutDSMMKeyDestroyFunc key_destroy,
                           X_INT4 lock_kind, X_INT4 max_idle, XutDSMM *registry);
X_API X_BOOL XutDSMMDestroy(XutDSMM *registry);
/* *lock is a XutMutex or XutRwMutex by the lock kind, or NULL for a kind without lock. */
X_API X_BOOL XutDSMMObjectCreate(XutDSMM registry, X_PTR key, X_PTR *lock);
X_API X_BOOL XutDSMMObjectDestroy(XutDSMM registry, X_PTR key);

X_END_DECLS

#endif
