// The dispatcher's record and the calls its events share with it.
#pragma once

#include <plexcore/conn/edm.h>
#include <plexcore/ipc/dispatcher.h>
#include <plexcore/ut/thread.h>

#include <pthread.h>

#include <atomic>

struct XipcDispatcherStruct {
    Xedm edm;
    XutMutex state_mutex; // reference count, quit and the start and stop handshake
    X_INT4 ref_count;
    XutMutex dispatch_mutex; // held by the dispatch thread during each pass
    XutCond cond;            // start and stop handshake of a detached dispatcher
    XutThread thread;        // the dispatch thread, NULL when the caller dispatches
    std::atomic<X_INT4> quit;
    // The owner: the creating thread, or the dispatch thread once it has started.
    pthread_t owner_id;
    XutThread owner;
    bool started;       // the dispatch thread has made its manager (or failed to)
    X_INT4 start_error; // its error when it failed
    bool loop_left;     // the dispatch thread dispatches no more
    bool ends_itself;   // the last reference went in the dispatch thread: it frees the record
};

namespace plex::ipc {

// Whether the calling thread is the dispatcher's owner.
inline bool OnOwnerThread(XipcDispatcher d) noexcept {
    return pthread_equal(d->owner_id, pthread_self()) != 0;
}

// Whether the dispatcher's manager will run no more callbacks: a detached dispatcher whose
// thread has left its loop.
bool DispatcherStopped(XipcDispatcher d) noexcept;

// Lets a dispatch thread's current pass end early, so that another thread gets the
// dispatch mutex soon; nothing for a caller-dispatched dispatcher.
void DispatcherWake(XipcDispatcher d) noexcept;

} // namespace plex::ipc
