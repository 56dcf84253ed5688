/* Utility foundation: threads and synchronisation. */
#ifndef PLEXCORE_UT_THREAD_H
#define PLEXCORE_UT_THREAD_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XutMutexStruct *XutMutex;

/* The library's per-thread record. */
typedef struct XutLibTsdStruct {
    X_INT4 typed_input; /* TRUE while the thread parses typed commands */
    X_INT4 err_num;     /* the thread's library error number in thread mode */
    char buf1[256];     /* per-thread result texts (unknown error numbers, link names) */
    char buf2[256];     /* per-thread result texts (server connection open) */
} XutLibTsd;

X_API XutMutex XutMutexCreateFast(X_INT4 held);
X_API XutMutex XutMutexCreateEx(X_INT4 held);
X_API X_BOOL XutMutexLock(XutMutex mutex, X_REAL8 timeout);
X_API X_BOOL XutMutexUnlock(XutMutex mutex);
X_API X_BOOL XutMutexDestroy(XutMutex mutex);

X_API XutLibTsd *XutGetLibTsdValue(void);

X_END_DECLS

#endif
