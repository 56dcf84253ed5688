/* Utility foundation: threads and synchronisation. */
#ifndef PLEXCORE_UT_THREAD_H
#define PLEXCORE_UT_THREAD_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Recursive mutex of the in-process ("fast") or kernel kind. */
typedef struct XutMutexStruct *XutMutex;
/* Manual-reset event a thread waits on after releasing a XutMutex. */
typedef struct XutCondStruct *XutCond;
/* One word taken by a busy-waiting compare-exchange. */
typedef struct XutSpinlockStruct *XutSpinlock;
/* A thread's handle; NULL (0) is the invalid thread. */
typedef struct XutThreadStruct *XutThread;
/* Thread-specific data key; 0xFFFFFFFF is never a valid key. */
typedef X_UINT4 XutTsdKey;

#define XUT_TSD_KEY_INVALID ((XutTsdKey)0xFFFFFFFFu)

/* A thread's function: takes the argument, returns the thread's exit code. */
typedef X_UINT4 (*XutThreadFunc)(X_PTR arg);
/* Called by XutThreadExit with the thread's value under a key, NULL included. */
typedef void (*XutTsdDestructor)(X_PTR value);

/* The library's per-thread record. */
typedef struct XutLibTsdStruct {
    X_INT4 typed_input; /* TRUE while the thread parses typed commands */
    X_INT4 err_num;     /* the thread's library error number in thread mode */
    char buf1[256];     /* per-thread result texts (unknown error numbers, link names) */
    char buf2[256];     /* per-thread result texts (server connection open) */
} XutLibTsd;

/* Option-list tags of XutThreadCreate; the list ends with an int 0. */
#define XUT_THREAD_OPT_END 0
#define XUT_THREAD_OPT_KEYWORD 1 /* followed by a keyword string: "thread_bounded" */

X_API XutMutex XutMutexCreateFast(X_INT4 held);
X_API XutMutex XutMutexCreateEx(X_INT4 held);
X_API XutMutex XutMutexCreate(X_INT4 held);
X_API X_BOOL XutMutexLock(XutMutex mutex, X_REAL8 timeout);
X_API X_BOOL XutMutexUnlock(XutMutex mutex);
X_API X_BOOL XutMutexDestroy(XutMutex mutex);
/* Named mutexes are handles (closed with XutCondDestroy), not XutMutex records. */
X_API X_PTR XutMutexCreateNamedNp(X_CONST_STR name, X_INT4 held);
X_API X_PTR XutMutexAttachNamedNp(X_CONST_STR name);

X_API XutCond XutCondCreate(void);
X_API XutCond XutCondCreateNamedNp(X_CONST_STR name);
X_API XutCond XutCondAttachNamedNp(X_CONST_STR name);
X_API X_BOOL XutCondWakeAll(XutCond cond);
X_API X_BOOL XutCondWait(XutCond cond, XutMutex mutex, X_REAL8 timeout);
/* Closes an event or other platform handle (a condition, a named mutex). */
X_API X_BOOL XutCondDestroy(XutCond cond);

X_API XutSpinlock XutSpinlockCreate(X_INT4 held);
X_API X_BOOL XutSpinlockLock(XutSpinlock spinlock);
X_API X_BOOL XutSpinlockUnlock(XutSpinlock spinlock);
X_API X_BOOL XutSpinlockDestroy(XutSpinlock spinlock);

X_API XutThread XutThreadCreate(XutThreadFunc func, X_PTR arg, ...);
X_API XutThread XutThreadCreateVa(XutThreadFunc func, X_PTR arg, va_list options);
X_API void XutThreadExit(X_UINT4 exit_code)
#if defined(__GNUC__)
    __attribute__((noreturn))
#endif
    ;
X_API XutThread XutThreadSelf(void);
X_API X_BOOL XutThreadEqual(XutThread thread1, XutThread thread2);
X_API X_BOOL XutThreadWait(XutThread thread, X_UINT4 *exit_code);
X_API X_BOOL XutThreadDetach(XutThread thread);
X_API XutThread XutThreadPosixGetInvalid(void);
X_API X_BOOL XutEndImportThreadCheckerThread(void);

X_API X_BOOL XutTsdKeyCreate(XutTsdKey *key, XutTsdDestructor destructor);
X_API X_BOOL XutTsdKeyDestroy(XutTsdKey key);
X_API X_BOOL XutTsdGetValue(XutTsdKey key, X_PTR *value);
X_API X_BOOL XutTsdSetValue(XutTsdKey key, X_PTR value);

X_API XutLibTsd *XutGetLibTsdValue(void);

X_END_DECLS

#endif
