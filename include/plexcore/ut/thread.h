/* Utility foundation: threads and synchronisation.

   Mutexes, conditions, spin locks, threads and thread-specific data. Each object is made by
   its Create call and ended by its Destroy call (a condition and a named mutex by
   XutCondDestroy); the caller must not destroy an object another thread still uses. Every
   call here may be made from any thread; the library itself takes locks only after the
   thread switch (XutInitThreads in sync.h). Results follow the library's rule: TRUE or a
   handle on success, FALSE or NULL with the thread's error number set. */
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

/* Recursive mutexes, in-process ("fast") or of the kernel kind, held at once when held is
   TRUE; NULL on failure. Lock waits up to timeout seconds (-1.0: for ever): FALSE with
   X_ERR_TIMEOUT when the time runs out, X_ERR_VALUE_INVALID for a NULL mutex or a bad
   timeout, X_ERR_OS with the detail for a refusal of the system. Unlock and Destroy set
   X_ERR_VALUE_INVALID for a NULL mutex. */
X_API XutMutex XutMutexCreateFast(X_INT4 held);
X_API XutMutex XutMutexCreateEx(X_INT4 held);
X_API XutMutex XutMutexCreate(X_INT4 held);
X_API X_BOOL XutMutexLock(XutMutex mutex, X_REAL8 timeout);
X_API X_BOOL XutMutexUnlock(XutMutex mutex);
X_API X_BOOL XutMutexDestroy(XutMutex mutex);
/* Named mutexes are handles (closed with XutCondDestroy), not XutMutex records. */
X_API X_PTR XutMutexCreateNamedNp(X_CONST_STR name, X_INT4 held);
X_API X_PTR XutMutexAttachNamedNp(X_CONST_STR name);

/* Manual-reset events: created unset, or by name to share one between callers. WakeAll
   sets the event and wakes every waiter; Wait releases the mutex, waits up to timeout
   seconds (-1.0: for ever) and takes the mutex back, FALSE with X_ERR_TIMEOUT when the
   time runs out. A NULL event or mutex, or a bad timeout, is X_ERR_VALUE_INVALID. */
X_API XutCond XutCondCreate(void);
X_API XutCond XutCondCreateNamedNp(X_CONST_STR name);
X_API XutCond XutCondAttachNamedNp(X_CONST_STR name);
X_API X_BOOL XutCondWakeAll(XutCond cond);
X_API X_BOOL XutCondWait(XutCond cond, XutMutex mutex, X_REAL8 timeout);
/* Closes an event or other platform handle (a condition, a named mutex). */
X_API X_BOOL XutCondDestroy(XutCond cond);

/* Spin locks: one word taken by a busy-waiting compare-exchange, never held across a
   wait. A NULL spin lock is X_ERR_VALUE_INVALID. */
X_API XutSpinlock XutSpinlockCreate(X_INT4 held);
X_API X_BOOL XutSpinlockLock(XutSpinlock spinlock);
X_API X_BOOL XutSpinlockUnlock(XutSpinlock spinlock);
X_API X_BOOL XutSpinlockDestroy(XutSpinlock spinlock);

/* Threads: Create starts func(arg) with the XUT_THREAD_OPT_ option list ended by 0 (NULL
   func: X_ERR_NULL_POINTER) and returns its handle, which Wait (giving the exit code) or
   Detach gives back; Exit ends the calling thread with the code. Self and Equal name and
   compare threads; the invalid thread is NULL. Wait and Detach of a NULL handle set
   X_ERR_VALUE_INVALID. XutEndImportThreadCheckerThread stops the thread that closes the
   records of threads the library did not start. */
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

/* Thread-specific data: a key with an optional destructor, run by XutThreadExit for the
   thread's value. A NULL out pointer is X_ERR_NULL_POINTER, an invalid key
   X_ERR_VALUE_INVALID. */
X_API X_BOOL XutTsdKeyCreate(XutTsdKey *key, XutTsdDestructor destructor);
X_API X_BOOL XutTsdKeyDestroy(XutTsdKey key);
X_API X_BOOL XutTsdGetValue(XutTsdKey key, X_PTR *value);
X_API X_BOOL XutTsdSetValue(XutTsdKey key, X_PTR value);

/* The calling thread's library record, made on first use; it lives as long as the
   thread. */
X_API XutLibTsd *XutGetLibTsdValue(void);

X_END_DECLS

#endif
