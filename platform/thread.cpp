/*
 * Keeps a reference-counted record for each thread, so that its end and exit code can still be
 * read once the thread is gone. A started thread waits in Trampoline until ThreadOpenGate and is
 * marked ended through ThreadFinish; an adopted one has its gate open from the start and is marked
 * by a thread-specific-data destructor. Both ways lead through MarkEnded, which wakes waiters, to
 * Close, which gives up the running thread's reference. One lock guards the flags and the code,
 * and one condition variable serves both the gate and the end.
 */
#include "platform/thread.h"

#include <cerrno>
#include <new>
#include <sched.h>

#include "platform/lasterror.h"

namespace plex::platform {

namespace {

pthread_once_t exit_hook_once = PTHREAD_ONCE_INIT;
pthread_key_t exit_hook_key;

void MarkEnded(Thread *thread, std::int32_t code) noexcept {
    pthread_mutex_lock(&thread->lock);
    thread->exit_code = code;
    thread->ended = true;
    // A woken waiter may close its own handle at once; the running thread's reference, given up
    // only after this function, keeps the record alive through the unlock.
    pthread_cond_broadcast(&thread->changed);
    pthread_mutex_unlock(&thread->lock);
}

// Runs when an adopted thread ends.
void AdoptedThreadEnded(void *value) {
    auto *thread = static_cast<Thread *>(value);
    pthread_mutex_lock(&thread->lock);
    // Without a given code exit_code still holds kOsStillActive, which would make an ended thread
    // look alive, so 0 is used instead.
    std::int32_t code = thread->code_given ? thread->exit_code : 0;
    pthread_mutex_unlock(&thread->lock);
    MarkEnded(thread, code);
    Close(thread);
}

void MakeExitHook() {
    pthread_key_create(&exit_hook_key, AdoptedThreadEnded);
}

Thread *NewRecord(int *error) noexcept {
    auto *thread = new (std::nothrow) Thread;
    if (thread == nullptr) {
        *error = ENOMEM;
        return nullptr;
    }
    pthread_mutex_init(&thread->lock, nullptr);
    pthread_cond_init(&thread->changed, nullptr);
    thread->exit_code = kOsStillActive;
    thread->Retain(); // one for the handle, one for the running thread
    return thread;
}

void *Trampoline(void *value) {
    auto *thread = static_cast<Thread *>(value);
    pthread_mutex_lock(&thread->lock);
    // The new thread can get here before pthread_create has stored thread->id. The gate can be
    // opened only once ThreadStart has returned the record, so body never runs without the id.
    while (!thread->gate_open)
        pthread_cond_wait(&thread->changed, &thread->lock);
    pthread_mutex_unlock(&thread->lock);
    // A return from body does not mark the record ended; ThreadFinish does that, and the record
    // may be gone afterwards, so nothing below touches it.
    thread->body(thread->argument);
    return nullptr;
}

} // namespace

Thread::~Thread() {
    pthread_cond_destroy(&changed);
    pthread_mutex_destroy(&lock);
}

Thread *ThreadStart(void (*body)(void *), void *argument, int *error) noexcept {
    Thread *thread = NewRecord(error);
    if (thread == nullptr)
        return nullptr;
    thread->body = body;
    thread->argument = argument;
    int rc = pthread_create(&thread->id, nullptr, Trampoline, thread);
    if (rc != 0) {
        // No thread runs and no handle was given out, so the record is deleted outright instead of
        // closing both references.
        delete thread;
        *error = rc;
        return nullptr;
    }
    return thread;
}

void ThreadOpenGate(Thread *thread) noexcept {
    pthread_mutex_lock(&thread->lock);
    thread->gate_open = true;
    pthread_cond_broadcast(&thread->changed);
    pthread_mutex_unlock(&thread->lock);
}

Thread *ThreadAdopt(int *error) noexcept {
    int rc = pthread_once(&exit_hook_once, MakeExitHook);
    if (rc != 0) {
        *error = rc;
        return nullptr;
    }
    Thread *thread = NewRecord(error);
    if (thread == nullptr)
        return nullptr;
    thread->id = pthread_self();
    thread->adopted = true;
    thread->gate_open = true;
    // The non-null value under the key is what makes AdoptedThreadEnded run at thread exit.
    rc = pthread_setspecific(exit_hook_key, thread);
    if (rc != 0) {
        delete thread;
        *error = rc;
        return nullptr;
    }
    return thread;
}

Thread *AsThread(Object *object) noexcept {
    if (object == nullptr || object->kind() != ObjectKind::kThread)
        return nullptr;
    return static_cast<Thread *>(object);
}

void ThreadSetExitCode(Thread *thread, std::int32_t code) noexcept {
    pthread_mutex_lock(&thread->lock);
    // Leaves ended alone: after a call with 7, ThreadExitCode still gives kOsStillActive until the
    // end is marked.
    thread->exit_code = code;
    thread->code_given = true;
    pthread_mutex_unlock(&thread->lock);
}

void ThreadFinish(Thread *thread, std::int32_t code) noexcept {
    MarkEnded(thread, code);
    Close(thread);
}

bool ThreadEnded(Thread *thread) noexcept {
    pthread_mutex_lock(&thread->lock);
    bool ended = thread->ended;
    pthread_mutex_unlock(&thread->lock);
    return ended;
}

std::int32_t ThreadExitCode(Thread *thread) noexcept {
    pthread_mutex_lock(&thread->lock);
    std::int32_t code = thread->ended ? thread->exit_code : kOsStillActive;
    pthread_mutex_unlock(&thread->lock);
    return code;
}

bool ThreadIsCaller(const Thread *thread) noexcept {
    return pthread_equal(thread->id, pthread_self()) != 0;
}

int ThreadJoin(Thread *thread) noexcept {
    if (ThreadIsCaller(thread))
        return EDEADLK;
    return pthread_join(thread->id, nullptr);
}

int ThreadDetach(Thread *thread) noexcept {
    return pthread_detach(thread->id);
}

// Works for adopted threads and for several waiters at once, unlike a join, but the thread may
// still be finishing its last steps when this returns.
int ThreadWaitEnded(Thread *thread) noexcept {
    if (ThreadIsCaller(thread))
        return EDEADLK;
    pthread_mutex_lock(&thread->lock);
    while (!thread->ended)
        pthread_cond_wait(&thread->changed, &thread->lock);
    pthread_mutex_unlock(&thread->lock);
    return 0;
}

void ThreadSetIdlePriority(Thread *thread) noexcept {
    // SCHED_IDLE accepts only priority 0, which the empty braces give.
    sched_param param{};
    // A refusal leaves the thread at its priority; nothing depends on it.
    (void)pthread_setschedparam(thread->id, SCHED_IDLE, &param);
}

} // namespace plex::platform
