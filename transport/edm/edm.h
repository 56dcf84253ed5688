// Internal view of the event dispatch manager: its records, the lists and the lock, which
// the object, dispatch and wait-driver modules share.
#pragma once

#include <plexcore/conn/edm.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/fheap.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/ptrary.h>
#include <plexcore/ut/thread.h>
#include <plexcore/ut/trace.h>

#include <pthread.h>

struct XedmStruct {
    char *name;
    XutThread owner;    // thread mode only
    pthread_t owner_id; // the same thread, for the cheap check
    bool has_owner;     // created after the thread switch
    XutMutex mutex;     // thread mode only
    X_INT4 state;       // kWaitingMark while the owner is in the driver's block
    XutPtrAry ready;    // first in first out
    XutDqNode io_list;  // sentinels of the three sorted lists
    XutDqNode timeout_list;
    XutDqNode event_list;
    XedmWaitDriver *driver;
    XedmStats *stats;
    XutTraceRec trace;
    X_PTR user_prop;
    X_PTR driver_word[3]; // the wait driver's own
    XutFHeap heap;        // listed timeouts by next expiration
    X_INT4 dispatching;   // depth of dispatch calls running
};

struct XedmObjectStruct {
    XutDqNode links;
    X_INT4 type;
    Xedm edm;
    X_PTR object;
    X_INT4 multiplex_mode;
    X_INT4 priority;
    uintptr_t multiplex_source;
    X_INT4 check_mode;
    XedmCallbackFunc callback;
    X_PTR argument;
    X_PTR driver_word[2]; // the wait driver's own
    XipcLinkSetMultiplexFunc set_multiplex;
    X_UINT4 window_message;
    X_PTR user_prop;
    bool queued;
    bool busy;
    bool remove_pending;
    bool add_posted; // another thread's add waits for the owner
};

struct XedmTimeoutStruct {
    X_REAL8 next_expiration; // first: the heap's key
    X_REAL8 interval;
    X_REAL8 last_dispatch;
    XutFHeapNode heap_node;
    bool in_heap;
    XedmObject owner;
};

struct XedmEventStruct {
    X_PTR data;
};

namespace plex::conn {

constexpr X_INT4 kWaitingMark = 4;
constexpr X_INT4 kTypeLink = X_EDM_TYPE_LINK;
constexpr X_INT4 kTypeSource = X_EDM_TYPE_SOURCE;
constexpr X_INT4 kTypeTimeout = X_EDM_TYPE_TIMEOUT;
constexpr X_INT4 kTypeEvent = X_EDM_TYPE_EVENT;

inline bool IsIo(XedmObject object) noexcept {
    return object->type == kTypeLink || object->type == kTypeSource;
}

// Whether the calling thread may act as the manager's owner (always, for a manager made
// before the thread switch).
inline bool IsOwner(Xedm edm) noexcept {
    return !edm->has_owner || pthread_equal(edm->owner_id, pthread_self()) != 0;
}

inline void EdmLock(Xedm edm) noexcept {
    if (edm->mutex != nullptr)
        XutMutexLock(edm->mutex, -1.0);
}
inline void EdmUnlock(Xedm edm) noexcept {
    if (edm->mutex != nullptr)
        XutMutexUnlock(edm->mutex);
}

// Holds a manager's lock for a scope.
class EdmHold {
  public:
    explicit EdmHold(Xedm edm) noexcept : edm_(edm) { EdmLock(edm_); }
    ~EdmHold() { EdmUnlock(edm_); }
    EdmHold(const EdmHold &) = delete;
    EdmHold &operator=(const EdmHold &) = delete;

  private:
    Xedm edm_;
};

// Fails the call with err and gives its failure value.
template <typename T> T Fail(X_INT4 err, T failure) noexcept {
    XutErrNumSet(err);
    return failure;
}

// The list an object of the type sits in; nullptr for a type without one.
inline XutDqNode *ListOf(Xedm edm, X_INT4 type) noexcept {
    switch (type) {
    case kTypeLink:
    case kTypeSource:
        return &edm->io_list;
    case kTypeTimeout:
        return &edm->timeout_list;
    case kTypeEvent:
        return &edm->event_list;
    default:
        return nullptr;
    }
}

inline XedmObject ObjectOf(XutDqNode *node) noexcept {
    return reinterpret_cast<XedmObject>(node);
}

// The object after this one in its list, nullptr at the end.
inline XedmObject NextInList(XutDqNode *list, XedmObject object) noexcept {
    XutDqNode *next = object->links.right;
    return next == list ? nullptr : ObjectOf(next);
}

// Unlinks and frees an object that the dispatcher let go of once it was removed.
void FreeRemoved(Xedm edm, XedmObject object) noexcept;

// Frees a listed object of a manager being destroyed, after its wait driver, without
// calling its callback.
void DestroyListed(Xedm edm, XedmObject object) noexcept;

// Whether the event object carries another thread's add or remove request.
bool IsCarrier(XedmObject object) noexcept;

// Whether XedmInitThreads ran: managers made from then on have an owner and a lock.
bool EdmThreadMode() noexcept;

// Test hook: the wait driver the next managers install in place of the async-select
// driver; nullptr puts it back.
void SetWaitDriverForTests(const XedmWaitDriver *driver) noexcept;

} // namespace plex::conn
