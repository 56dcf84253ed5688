// XutThread: threads the library starts, application threads it adopts when they first
// ask for their identity, and the idle checker that closes adopted threads that ended.
#include "foundation/sync/thread.h"
#include "foundation/core/upcalls.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <pthread.h>
#include <strings.h>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/sync/sync.h"
#include "foundation/sync/tsd.h"
#include "platform/thread.h"

namespace {

using plex::platform::Thread;

// One per thread the library knows, under the thread key.
struct ThreadClosure {
    XutThreadFunc func;
    X_PTR arg;
    Thread *thread;
    X_INT4 adopted;
};

// Thread support, made once.
pthread_once_t support_once = PTHREAD_ONCE_INIT;
pthread_key_t thread_key;
XutMutex table_mutex = nullptr;

// Under table_mutex, from the first adoption on.
XutHash adopted_threads = nullptr;
bool checker_started = false;
bool checker_stop = false;
XutCond checker_cond = nullptr;
Thread *checker_thread = nullptr; // a reference kept so that its end can be waited for

void MakeSupport() {
    table_mutex = XutMutexCreateEx(0);
    pthread_key_create(&thread_key, nullptr);
    plex::ut::TsdRegisterLibRecord();
}

void InitSupport() {
    pthread_once(&support_once, MakeSupport);
}

ThreadClosure *CallerClosure() {
    return static_cast<ThreadClosure *>(pthread_getspecific(thread_key));
}

XutThread Handle(Thread *thread) {
    return reinterpret_cast<XutThread>(static_cast<plex::platform::Object *>(thread));
}

Thread *ThreadOf(XutThread handle) {
    return plex::platform::AsThread(reinterpret_cast<plex::platform::Object *>(handle));
}

// Catalog warnings of this module, printed at level 2. Until the output layer keeps a
// catalog trace, it is always "missing", and the warning is always passed on.
void Warn(X_INT4 msg_num) {
    XutOutCat(2, msg_num);
}

// The option "_thread_create_check_varargs", read on every creation without disturbing
// the caller's error state.
bool CheckVarargs() {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutOption option = XutOptionLookup("_thread_create_check_varargs");
    X_INT4 on = FALSE;
    bool checked = option != nullptr && XutOptionGetBool(option, &on) && on;
    XutErrNumRestore(state);
    return checked;
}

// The option list: int tags, a keyword string after tag 1, ended by an int 0.
bool OptionsOk(va_list options) {
    va_list list;
    va_copy(list, options);
    bool ok = true;
    if (!CheckVarargs()) {
        if (va_arg(list, int) != 0)
            Warn(plex::ut::msg::kThreadStackList);
    } else {
        for (int tag; ok && (tag = va_arg(list, int)) != 0;) {
            if (tag == XUT_THREAD_OPT_KEYWORD) {
                const char *keyword = va_arg(list, const char *);
                // "thread_bounded" is the one keyword known; none changes the start.
                (void)(keyword != nullptr && strcasecmp(keyword, "thread_bounded") == 0);
            } else {
                ok = false;
            }
        }
    }
    va_end(list);
    if (!ok)
        XutErrNumSet(X_ERR_VALUE_INVALID);
    return ok;
}

// What every thread end does: the destructors first (they may still ask for the
// thread's identity), then the closure of a library thread goes.
void EndThread(X_UINT4 exit_code) {
    InitSupport();
    plex::ut::TsdRunDestructors();
    ThreadClosure *closure = CallerClosure();
    if (closure == nullptr)
        return;
    Thread *thread = closure->thread;
    if (closure->adopted) {
        plex::platform::ThreadSetExitCode(thread, static_cast<std::int32_t>(exit_code));
        return;
    }
    pthread_setspecific(thread_key, nullptr);
    X_FREE(closure);
    plex::platform::ThreadFinish(thread, static_cast<std::int32_t>(exit_code));
}

// The body of every library thread, once its start gate is open.
void RunThread(void *value) {
    auto *closure = static_cast<ThreadClosure *>(value);
    pthread_setspecific(thread_key, closure);
    X_UINT4 code = closure->func(closure->arg);
    EndThread(code);
}

XutThread StartThread(XutThreadFunc func, X_PTR arg, ...) {
    va_list options;
    va_start(options, arg);
    XutThread thread = XutThreadCreateVa(func, arg, options);
    va_end(options);
    return thread;
}

// Closes the first adopted thread found ended. Under table_mutex.
int CloseIfEnded(X_PTR /*key*/, X_PTR value, X_PTR found) {
    auto *closure = static_cast<ThreadClosure *>(value);
    if (!plex::platform::ThreadEnded(closure->thread))
        return 0;
    *static_cast<ThreadClosure **>(found) = closure;
    return 1;
}

X_UINT4 CheckerMain(X_PTR) {
    // The stop flag and the wait share the table mutex, so a stop asked at any moment
    // ends the checker.
    XutMutexLock(table_mutex, -1.0);
    for (;;) {
        bool timed_out = false;
        if (!checker_stop)
            timed_out =
                !XutCondWait(checker_cond, table_mutex, 60.0) && XutErrNumGet() == X_ERR_TIMEOUT;
        plex::ut::ThreadCheckerPass();
        if (!timed_out || checker_stop)
            break;
    }
    XutCond cond = checker_cond;
    checker_cond = nullptr;
    XutMutexUnlock(table_mutex);
    XutCondDestroy(cond);
    return 0;
}

void StartChecker() {
    XutThread handle = StartThread(CheckerMain, nullptr, 0);
    if (handle == nullptr)
        return;
    Thread *thread = ThreadOf(handle);
    plex::platform::ThreadSetIdlePriority(thread);
    {
        plex::ut::MutexHold hold(table_mutex);
        thread->Retain();
        checker_thread = thread;
    }
    XutThreadDetach(handle);
}

} // namespace

namespace plex::ut {

bool ThreadCheckerPass() {
    InitSupport();
    XutMutexLock(table_mutex, -1.0);
    ThreadClosure *found = nullptr;
    if (adopted_threads != nullptr)
        XutHashTraverse(adopted_threads, CloseIfEnded, &found);
    if (found != nullptr) {
        XutHashDelete(adopted_threads, found->thread);
        plex::platform::Close(found->thread);
        X_FREE(found);
    }
    XutMutexUnlock(table_mutex);
    return found != nullptr;
}

int AdoptedThreadCount() {
    InitSupport();
    int count = 0;
    XutMutexLock(table_mutex, -1.0);
    if (adopted_threads != nullptr)
        XutHashTraverse(
            adopted_threads,
            [](X_PTR, X_PTR, X_PTR n) -> int {
                ++*static_cast<int *>(n);
                return 0;
            },
            &count);
    XutMutexUnlock(table_mutex);
    return count;
}

bool ThreadCheckerWaitEnded() {
    InitSupport();
    XutMutexLock(table_mutex, -1.0);
    Thread *thread = checker_thread;
    XutMutexUnlock(table_mutex);
    if (thread == nullptr)
        return false;
    plex::platform::ThreadWaitEnded(thread);
    return true;
}

} // namespace plex::ut

XutThread XutThreadCreate(XutThreadFunc func, X_PTR arg, ...) {
    XutInitThreads();
    va_list options;
    va_start(options, arg);
    XutThread thread = XutThreadCreateVa(func, arg, options);
    va_end(options);
    return thread;
}

XutThread XutThreadCreateVa(XutThreadFunc func, X_PTR arg, va_list options) {
    if (func == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (!OptionsOk(options))
        return nullptr;
    InitSupport();
    auto *closure = static_cast<ThreadClosure *>(X_CALLOC(sizeof(ThreadClosure)));
    if (closure == nullptr)
        return plex::core::OutOfMemory<XutThread>(nullptr);
    closure->func = func;
    closure->arg = arg;
    int rc = 0;
    Thread *thread = plex::platform::ThreadStart(RunThread, closure, &rc);
    if (thread == nullptr) {
        X_FREE(closure);
        if (rc == ENOMEM)
            return plex::core::OutOfMemory<XutThread>(nullptr);
        XutErrNumSetOs(rc);
        return nullptr;
    }
    closure->thread = thread;
    plex::platform::ThreadOpenGate(thread);
    return Handle(thread);
}

void XutThreadExit(X_UINT4 exit_code) {
    EndThread(exit_code);
    pthread_exit(nullptr);
}

XutThread XutThreadSelf(void) {
    InitSupport();
    if (ThreadClosure *closure = CallerClosure())
        return Handle(closure->thread);
    if (!plex::ut::ThreadMode())
        return nullptr;
    int rc = 0;
    Thread *thread = plex::platform::ThreadAdopt(&rc);
    if (thread == nullptr) {
        Warn(plex::ut::msg::kThreadDupHandle);
        XutErrNumSetOs(rc);
        return nullptr;
    }
    auto *closure = static_cast<ThreadClosure *>(X_CALLOC(sizeof(ThreadClosure)));
    closure->thread = thread;
    closure->adopted = 1;
    pthread_setspecific(thread_key, closure);
    bool first = false;
    {
        plex::ut::MutexHold hold(table_mutex);
        if (!checker_started) {
            checker_started = true;
            first = true;
            adopted_threads = XutHashCreatePtr(4);
            checker_cond = XutCondCreate();
        }
        XutHashInsert(adopted_threads, thread, closure);
    }
    // Started outside the table mutex: the start may take the process mutex, which a
    // thread adopted while holding it has already taken.
    if (first)
        StartChecker();
    return Handle(thread);
}

X_BOOL XutThreadEqual(XutThread thread1, XutThread thread2) {
    return thread1 == thread2 ? TRUE : FALSE;
}

X_BOOL XutThreadWait(XutThread handle, X_UINT4 *exit_code) {
    Thread *thread = ThreadOf(handle);
    if (thread == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    // An adopted thread's handle belongs to the checker: wait for its end only.
    int rc = thread->adopted ? plex::platform::ThreadWaitEnded(thread)
                             : plex::platform::ThreadJoin(thread);
    if (rc != 0) {
        XutErrNumSetOs(rc);
        return FALSE;
    }
    if (exit_code != nullptr)
        *exit_code = static_cast<X_UINT4>(plex::platform::ThreadExitCode(thread));
    if (!thread->adopted)
        plex::platform::Close(thread);
    return TRUE;
}

X_BOOL XutThreadDetach(XutThread handle) {
    Thread *thread = ThreadOf(handle);
    if (thread == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    if (thread->adopted)
        return TRUE;
    plex::platform::ThreadDetach(thread);
    plex::platform::Close(thread);
    return TRUE;
}

XutThread XutThreadPosixGetInvalid(void) {
    return nullptr;
}

X_BOOL XutEndImportThreadCheckerThread(void) {
    InitSupport();
    XutMutexLock(table_mutex, -1.0);
    checker_stop = true;
    X_BOOL result = XutCondWakeAll(checker_cond); // error 7 once the checker has gone
    XutMutexUnlock(table_mutex);
    XutSleep(0.5);
    return result;
}
