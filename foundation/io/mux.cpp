// Multiplexers: a completion port for posted events and link completions, and three
// timer queues (new, armed by due time, ready) under the multiplexer's own mutex.
#include "foundation/io/mux.h"

#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>

#include <cmath>
#include <cstdint>
#include <new>

#include "foundation/core/alloc.h"
#include "foundation/core/upcalls.h"
#include "foundation/sync/sync.h"
#include "platform/lasterror.h"

using plex::platform::CompletionPort;
using plex::platform::Overlapped;

struct XutMuxStruct {
    XutMutex mutex;
    CompletionPort *port;
    X_INT4 new_count;
    XutDq new_queue;
    X_INT4 armed_count;
    XutDq armed_queue;
    X_INT4 ready_count;
    XutDq ready_queue;
    X_INT4 poll_period;
    X_INT4 poll_countdown;
    XutCbList idle;
    X_PTR user_prop;
    // Calls that refreshed and now wait in the port: a timer posted meanwhile sends them
    // the wake-up packet, so that they refresh again and arm it.
    std::atomic<X_INT4> waiters;
    Overlapped wake;
};

namespace {

constexpr X_INT4 kIdleType = -109;
constexpr X_INT4 kPollPeriod = 1000;

class MuxLock {
  public:
    explicit MuxLock(XutMux mux) noexcept : mutex_(mux->mutex) { XutMutexLock(mutex_, -1.0); }
    ~MuxLock() { XutMutexUnlock(mutex_); }
    MuxLock(const MuxLock &) = delete;
    MuxLock &operator=(const MuxLock &) = delete;

  private:
    XutMutex mutex_;
};

XutCbType IdleType() {
    XutCbType type = XutCbTypeNumLookup(kIdleType);
    if (type != nullptr)
        return type;
    plex::ut::ProcessLock lock;
    type = XutCbTypeNumLookup(kIdleType);
    if (type == nullptr) {
        type = XutCbTypeCreate(kIdleType, "mux_idle");
        if (type != nullptr) {
            XutCbTypeSetGlobFlag(type, 1);
            XutCbTypeSetLocalFlag(type, 1);
        }
    }
    return type;
}

XutDqNode *Node(XutEvent event) {
    return &event->links;
}
XutEvent EventAt(X_PTR node) {
    return reinterpret_cast<XutEvent>(node);
}

void Append(XutDq queue, X_INT4 *count, XutEvent event) {
    XutDqRightInsert(Node(event), queue->left);
    ++*count;
}

XutEvent PopFirst(XutDq queue, X_INT4 *count) {
    X_PTR node = XutDqPop(queue);
    if (node == nullptr)
        return nullptr;
    --*count;
    XutEvent event = EventAt(node);
    event->links.left = event->links.right = nullptr;
    return event;
}

void TimerQueued(XutEvent event, X_INT4 change) {
    if (event->type == plex::io::kTimerEvent && event->owner != nullptr)
        std::atomic_ref<X_INT4>(static_cast<XutTimer>(event->owner)->queued)
            .fetch_add(change, std::memory_order_relaxed);
}

// A chain of events linked through links.right, sorted by due time, stable: equal due
// times keep their order.
XutDqNode *SortByDue(XutDqNode *head) {
    if (head == nullptr || head->right == nullptr)
        return head;
    XutDqNode *slow = head, *fast = head->right;
    while (fast != nullptr && fast->right != nullptr) {
        slow = slow->right;
        fast = fast->right->right;
    }
    XutDqNode *a = SortByDue(slow->right);
    slow->right = nullptr;
    XutDqNode *first = SortByDue(head), *second = a;
    XutDqNode start{nullptr, nullptr};
    XutDqNode *tail = &start;
    while (first != nullptr && second != nullptr) {
        XutDqNode **take = EventAt(first)->u.due <= EventAt(second)->u.due ? &first : &second;
        tail->right = *take;
        tail = *take;
        *take = (*take)->right;
    }
    tail->right = first != nullptr ? first : second;
    return start.right;
}

// Arms the new timer events, in posting order: each goes before the first armed event
// whose due time is strictly later. The batch is sorted, then placed from the largest
// due time down while one cursor walks the armed queue from its tail, so a refresh costs
// the sort and one walk, and timers of one interval land at the tail at once.
void ArmNew(XutMux mux, X_REAL8 now) {
    XutDqNode *chain = nullptr, *last = nullptr;
    while (XutEvent posted = PopFirst(mux->new_queue, &mux->new_count)) {
        posted->u.due = now + static_cast<XutTimer>(posted->owner)->interval;
        (last != nullptr ? last->right : chain) = Node(posted);
        last = Node(posted);
    }
    // Sorted ascending, then reversed: the largest due time first, and among equal ones
    // the last posted first, so that each lands just before those placed already.
    XutDqNode *sorted = SortByDue(chain), *reversed = nullptr;
    while (sorted != nullptr) {
        XutDqNode *next = sorted->right;
        sorted->right = reversed;
        reversed = sorted;
        sorted = next;
    }
    XutDqNode *after = mux->armed_queue->left;
    while (reversed != nullptr) {
        XutDqNode *next = reversed->right;
        X_REAL8 due = EventAt(reversed)->u.due;
        while (after != mux->armed_queue && EventAt(after)->u.due > due)
            after = after->left;
        XutDqRightInsert(reversed, after);
        mux->armed_count++;
        reversed = next;
    }
}

// Milliseconds until the due time, truncated and saturated; -1 for a due time that never
// comes.
std::int64_t WaitMs(X_REAL8 due, X_REAL8 now) {
    double ms = (due - now) * 1000.0;
    if (std::isinf(ms))
        return -1;
    if (!(ms > 0.0))
        return 0;
    if (ms >= 9.0e18)
        return INT64_C(9000000000000000000);
    return static_cast<std::int64_t>(ms);
}

// Takes the next ready timer event, refreshing the timer queues when it is time to; under
// the mux mutex. *wait_ms: the port wait before the first armed timer falls due.
XutEvent TakeReady(XutMux mux, X_INT4 wait, std::int64_t *wait_ms) {
    *wait_ms = -1;
    XutEvent event = PopFirst(mux->ready_queue, &mux->ready_count);
    if (event == nullptr) {
        if (wait == 0 && --mux->poll_countdown > 0)
            return nullptr;
        X_REAL8 now = XutGetWallTime();
        mux->poll_countdown = mux->poll_period;
        for (;;) {
            auto *first = static_cast<XutDqNode *>(XutDqFirst(mux->armed_queue));
            if (first == nullptr || EventAt(first)->u.due > now)
                break;
            XutEvent due = PopFirst(mux->armed_queue, &mux->armed_count);
            Append(mux->ready_queue, &mux->ready_count, due);
        }
        // Armed after the due ones moved: a timer never falls due in the refresh that
        // armed it.
        ArmNew(mux, now);
        event = PopFirst(mux->ready_queue, &mux->ready_count);
        if (event == nullptr) {
            X_PTR first = XutDqFirst(mux->armed_queue);
            if (first != nullptr)
                *wait_ms = WaitMs(EventAt(first)->u.due, now);
            return nullptr;
        }
    }
    TimerQueued(event, -1);
    return event;
}

// Frees the events of a queue, which no longer count as their timers' queued events.
void CloseQueue(XutDq *queue) {
    for (XutDqNode *n = (*queue)->right; n != *queue; n = n->right)
        TimerQueued(EventAt(n), -1);
    XutDqClose(queue);
}

} // namespace

namespace plex::io {

CompletionPort *MuxPort(XutMux mux) noexcept {
    return mux->port;
}

} // namespace plex::io

XutMux XutMuxCreate(void) {
    XutCbType type = IdleType();
    if (type == nullptr)
        return nullptr;
    auto *mux = static_cast<XutMux>(X_CALLOC(sizeof(XutMuxStruct)));
    if (mux == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    new (&mux->waiters) std::atomic<X_INT4>(0);
    int rc = 0;
    mux->mutex = XutMutexCreate(0);
    if (mux->mutex != nullptr) {
        mux->port = plex::platform::PortCreate(&rc);
        if (mux->port == nullptr)
            XutErrNumSetOs(rc);
    }
    bool made = mux->port != nullptr && XutDqOpen(&mux->new_queue) &&
                XutDqOpen(&mux->armed_queue) && XutDqOpen(&mux->ready_queue);
    if (made)
        made = (mux->idle = XutCbListCreate(type, mux)) != nullptr;
    else if (mux->port != nullptr)
        XutErrNumSet(X_ERR_NO_MEMORY);
    if (!made) {
        if (mux->new_queue != nullptr)
            XutDqClose(&mux->new_queue);
        if (mux->armed_queue != nullptr)
            XutDqClose(&mux->armed_queue);
        if (mux->ready_queue != nullptr)
            XutDqClose(&mux->ready_queue);
        if (mux->port != nullptr)
            plex::platform::Close(mux->port);
        if (mux->mutex != nullptr)
            XutMutexDestroy(mux->mutex);
        X_FREE(mux);
        return nullptr;
    }
    mux->poll_period = kPollPeriod;
    mux->poll_countdown = kPollPeriod;
    return mux;
}

X_BOOL XutMuxDestroy(XutMux mux) {
    if (mux == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutMutexDestroy(mux->mutex);
    // Events still in the port leave it and stay their owners'.
    plex::platform::Close(mux->port);
    CloseQueue(&mux->new_queue);
    CloseQueue(&mux->armed_queue);
    CloseQueue(&mux->ready_queue);
    XutCbListDestroy(mux->idle);
    X_FREE(mux);
    return TRUE;
}

XutEvent XutMuxEventNext(XutMux mux, X_INT4 wait) {
    if (mux == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (wait != 0 && wait != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    for (;;) {
        std::int64_t wait_ms = -1;
        XutEvent event;
        {
            MuxLock lock(mux);
            event = TakeReady(mux, wait, &wait_ms);
            if (event == nullptr && wait == 1)
                mux->waiters.fetch_add(1, std::memory_order_relaxed);
        }
        if (event == nullptr) {
            std::uint32_t bytes = 0;
            bool success = false;
            Overlapped *record =
                plex::platform::PortGet(mux->port, wait == 1 ? wait_ms : 0, &bytes, &success);
            if (wait == 1)
                mux->waiters.fetch_sub(1, std::memory_order_relaxed);
            if (record == nullptr || record == &mux->wake) {
                if (wait == 1)
                    continue;
                // A poll must not keep the wake-up from a call that waits.
                if (record != nullptr && mux->waiters.load(std::memory_order_relaxed) > 0)
                    plex::platform::PortPost(mux->port, &mux->wake, 0, true, 0);
                XutErrNumSet(X_ERR_TIMEOUT);
                return nullptr;
            }
            event = plex::io::EventOfRecord(record);
            if (plex::io::IsLinkEvent(event->type)) {
                event->successful = success ? 1 : 0;
                event->bytes = bytes;
            }
        }
        if (event->type >= plex::io::kAcceptEvent && event->complete != nullptr &&
            !event->complete(static_cast<XutLink>(event->owner), event)) {
            if (wait == 1)
                continue;
            return nullptr;
        }
        return event;
    }
}

XutEvent XutMuxEventLoop(XutMux mux) {
    if (mux == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    for (;;) {
        XutEvent event = XutMuxEventNext(mux, 1);
        while (event != nullptr) {
            if (event->handler == nullptr || !event->handler(event, event->handler_arg))
                break;
            event = XutMuxEventNext(mux, 0);
        }
        {
            MuxLock lock(mux);
            XutMuxIdleCallData data{nullptr, event};
            XutCbListCall(mux->idle, mux, &data);
        }
        if (event != nullptr)
            return event;
    }
}

XutCb XutMuxIdleCbCreate(XutMux mux, XutCbFunc function, X_PTR argument) {
    if (mux == nullptr || function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    return XutCbListCbCreate(mux->idle, function, argument);
}

XutCb XutMuxIdleCbLookup(XutMux mux, XutCbFunc function, X_PTR argument) {
    if (mux == nullptr || function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    return XutCbListCbLookup(mux->idle, function, argument);
}

X_BOOL XutMuxGetUserProp(XutMux mux, X_PTR *value) {
    if (mux == nullptr || value == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *value = mux->user_prop;
    return TRUE;
}

X_BOOL XutMuxSetUserProp(XutMux mux, X_PTR value) {
    if (mux == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    mux->user_prop = value;
    return TRUE;
}

X_BOOL XutMuxEventNotifyInternal(XutMux mux, XutEvent event) {
    if (mux == nullptr || event == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    int rc = plex::platform::PortPost(mux->port, &event->overlapped, 0, true, 0);
    if (rc != 0) {
        XutErrNumSetOs(rc);
        return FALSE;
    }
    return TRUE;
}

X_BOOL XutMuxTimerEventPostInternal(XutMux mux, XutEvent event) {
    if (mux == nullptr || event == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    MuxLock lock(mux);
    if (event->links.left != nullptr) {
        XutErrNumSet(X_ERR_OBJECT_IN_USE);
        return FALSE;
    }
    Append(mux->new_queue, &mux->new_count, event);
    TimerQueued(event, 1);
    // A call waiting in the port computed its wait before this timer: wake one so that
    // it refreshes. The one wake-up packet is in the port at most once.
    if (mux->waiters.load(std::memory_order_relaxed) > 0)
        plex::platform::PortPost(mux->port, &mux->wake, 0, true, 0);
    return TRUE;
}
