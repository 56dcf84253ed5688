// Subject callbacks of a server connection: callbacks chosen by the destination of each
// processed message, and the object's default subject callbacks.
//
// Matching patterns against a destination is costly, so the object keeps one entry per
// key (a registered pattern or a destination seen): each entry holds, per message type, a
// heap of every registration whose pattern matches its key, ordered by priority. A
// registration is placed into every matching entry when it is made, and a new entry takes
// the registrations that match it when it is made; a message then costs one exact lookup
// and the merge of two heaps. Entries without registrations wait in a least-recently-used
// queue bounded in count and age.
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/fheap.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/time.h>

#include <atomic>
#include <cstdint>

#include "client/srv/srvconn_internal.h"
#include "client/srv/subject_cb.h"
#include "foundation/core/alloc.h"
#include "foundation/core/err.h"
#include "foundation/core/upcalls.h"
#include "messages/msg.h"

namespace {

using plex::ut::Fail;
using plex::ut::FailNull;

struct Entry;
struct Registration;

// One placement of a registration in one entry's heap. The key comes first: the heap
// orders by it (the negated priority, so that the minimum is the highest priority).
struct Placement;
struct PlacementLink {
    XutDqNode links; // in the registration's placement queue
    Placement *placement;
};
struct Placement {
    X_INT4 key;
    Registration *registration;
    XutFHeapNode node;
    XutFHeap heap;
    PlacementLink link;
};

// One registered subject callback. A dispatch that collected it holds a reference, so
// that a callback destroyed meanwhile is skipped, not read after it was freed.
struct Registration {
    XipcSrvConn srv;
    Entry *entry;
    X_INT4 type_num; // 0: every type
    XutCb cb;
    // Each (function, argument) pair runs once per message. The whole words are compared:
    // a text of their low 32 bits would make two pointers that differ above them one.
    XutCbFunc function;
    X_PTR argument;
    XutDq placements;
    XutCbList list;
    std::atomic<X_INT4> refs;
    std::atomic<bool> dead;
};

struct Entry {
    XutDqNode links; // in the cache queue while queued
    bool queued;
    X_STR subject;         // the pattern as given, or the destination
    X_STR safe_subject;    // the key: absolute
    XutHash lists;         // type number -> XutCbList of the callbacks registered here
    XutHash heaps;         // type number -> XutFHeap of Placement
    XutHash registrations; // XutCb -> Registration
    XutFHeap merge_heap;   // scratch of the merge
    XutSpinlock lock;      // guards the heaps during a merge; thread mode only
    X_REAL8 time;
    std::atomic<X_INT4> busy; // dispatches using the entry: eviction leaves it
    bool orphan;              // out of the table while busy: the last dispatch frees it
};

std::atomic<XutCbType> subject_type{nullptr};

// ---- Locks of the cache (thread mode only)

class CacheHold {
  public:
    CacheHold(XipcSrvConn srv, bool exclusive) : lock_(srv->cache_lock) { Take(exclusive); }
    ~CacheHold() { Release(); }
    void Take(bool exclusive) {
        if (lock_ != nullptr) {
            exclusive ? XutRwMutexWriteLock(lock_) : XutRwMutexReadLock(lock_);
            held_ = true;
        }
    }
    void Release() {
        if (held_)
            XutRwMutexUnlock(lock_);
        held_ = false;
    }
    CacheHold(const CacheHold &) = delete;
    CacheHold &operator=(const CacheHold &) = delete;

  private:
    XutRwMutex lock_;
    bool held_ = false;
};

class SpinHold {
  public:
    explicit SpinHold(XutSpinlock lock) : lock_(lock) {
        if (lock_ != nullptr)
            XutSpinlockLock(lock_);
    }
    ~SpinHold() {
        if (lock_ != nullptr)
            XutSpinlockUnlock(lock_);
    }
    SpinHold(const SpinHold &) = delete;
    SpinHold &operator=(const SpinHold &) = delete;

  private:
    XutSpinlock lock_;
};

// ---- The callback type

XutCbType EnsureType() {
    XutCbType type = subject_type.load(std::memory_order_acquire);
    if (type != nullptr)
        return type;
    plex::ut::ProcessLock hold;
    type = subject_type.load(std::memory_order_relaxed);
    if (type != nullptr)
        return type;
    type = XutCbTypeCreate(X_CB_TYPE_SRV_SUBJECT, "srv_subject");
    if (type == nullptr || !XutCbTypeSetGlobFlag(type, 1) || !XutCbTypeSetLocalFlag(type, 1))
        return nullptr;
    subject_type.store(type, std::memory_order_release);
    return type;
}

X_PTR Key(X_INT4 number) {
    return reinterpret_cast<X_PTR>(static_cast<intptr_t>(number));
}

X_INT4 TypeNum(XmsgMt mt) {
    X_INT4 number = 0;
    if (mt != nullptr)
        XmsgMtGetNum(mt, &number);
    return number;
}

// ---- Registrations

void Unref(Registration *r) {
    if (r->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    XutDqClose(&r->placements);
    X_FREE(r);
}

// Takes a placement out of its heap and its registration's queue and frees it.
void Unplace(Placement *p) {
    XutFHeapDeleteNode(p->heap, p->node);
    XutFHeapNodeDestroy(p->node);
    XutDqDetach(p->registration->placements, &p->link);
    X_FREE(p);
}

void UnplaceAll(Registration *r) {
    while (auto *link = static_cast<PlacementLink *>(XutDqFirst(r->placements)))
        Unplace(link->placement);
}

// Places registration r in entry e: false when memory is refused.
bool Place(Registration *r, Entry *e) {
    auto heap = static_cast<XutFHeap>(XutHashLookup(e->heaps, Key(r->type_num)));
    if (heap == nullptr) {
        heap = XutFHeapCreate(reinterpret_cast<XutFHeapCompareFunc>(2)); // int32_t key
        if (heap == nullptr)
            return false;
        if (!XutHashInsert(e->heaps, Key(r->type_num), heap)) {
            XutFHeapDestroy(heap);
            return false;
        }
    }
    auto *p = static_cast<Placement *>(X_CALLOC(sizeof(Placement)));
    if (p == nullptr)
        return plex::core::OutOfMemory(false);
    X_INT2 priority = 0;
    XutCbGetPriority(r->cb, &priority);
    p->key = -priority;
    p->registration = r;
    p->heap = heap;
    p->link.placement = p;
    if ((p->node = XutFHeapNodeCreate(p)) == nullptr) {
        X_FREE(p);
        return false;
    }
    // The heap makes room for a node before taking it, and may be refused that.
    if (!XutFHeapInsert(heap, p->node)) {
        XutFHeapNodeDestroy(p->node);
        X_FREE(p);
        return false;
    }
    XutDqRightInsert(&p->link, r->placements->left);
    return true;
}

// ---- Entries

X_INT4 DestroyHeap(X_PTR /*key*/, X_PTR value, X_PTR /*arg*/) {
    auto heap = static_cast<XutFHeap>(value);
    while (XutFHeapNode node = XutFHeapDeleteMin(heap)) {
        X_PTR data = nullptr;
        XutFHeapNodeGet(node, 1, &data);
        auto *p = static_cast<Placement *>(data);
        XutDqDetach(p->registration->placements, &p->link);
        XutFHeapNodeDestroy(node);
        X_FREE(p);
    }
    XutFHeapDestroy(heap);
    return 0;
}

X_INT4 DestroyList(X_PTR /*key*/, X_PTR value, X_PTR /*arg*/) {
    XutCbListDestroy(static_cast<XutCbList>(value));
    return 0;
}

// Frees an entry that is in neither the table nor the queue.
void FreeEntry(Entry *e) {
    if (e->lists != nullptr)
        XutHashDestroy(e->lists, DestroyList, nullptr);
    if (e->heaps != nullptr)
        XutHashDestroy(e->heaps, DestroyHeap, nullptr);
    if (e->registrations != nullptr)
        XutHashDestroy(e->registrations, nullptr, nullptr);
    if (e->merge_heap != nullptr)
        XutFHeapDestroy(e->merge_heap);
    if (e->lock != nullptr)
        XutSpinlockDestroy(e->lock);
    X_FREE(e->subject);
    X_FREE(e->safe_subject);
    e->~Entry();
    X_FREE(e);
}

void Enqueue(XipcSrvConn srv, Entry *e, X_REAL8 now) {
    e->time = now;
    XutDqRightInsert(e, srv->cache_queue->left);
    e->queued = true;
    srv->cache_count++;
}

void Dequeue(XipcSrvConn srv, Entry *e) {
    XutDqDetach(srv->cache_queue, e);
    e->links.left = e->links.right = nullptr;
    e->queued = false;
    srv->cache_count--;
}

// Takes an entry out of the table and the queue and frees it.
void Drop(XipcSrvConn srv, Entry *e) {
    XsubjectTableDelete(srv->subject_cbs, e->safe_subject);
    if (e->queued)
        Dequeue(srv, e);
    FreeEntry(e);
}

// Keeps the queue within cache_size entries and cache_timeout seconds of idleness. An entry
// a dispatch is using stays.
void Evict(XipcSrvConn srv, X_REAL8 now) {
    if (srv->destroying_subject_cbs != 0)
        return;
    auto next = [&](Entry *e) -> Entry * {
        XutDqNode *n = e->links.right;
        return n == srv->cache_queue ? nullptr : reinterpret_cast<Entry *>(n);
    };
    auto *e = static_cast<Entry *>(XutDqFirst(srv->cache_queue));
    while (e != nullptr && srv->cache_count > srv->cache_size) {
        Entry *after = next(e);
        if (e->busy.load(std::memory_order_acquire) == 0)
            Drop(srv, e);
        e = after;
    }
    e = static_cast<Entry *>(XutDqFirst(srv->cache_queue));
    while (e != nullptr && now - e->time > srv->cache_timeout) {
        Entry *after = next(e);
        if (e->busy.load(std::memory_order_acquire) == 0)
            Drop(srv, e);
        e = after;
    }
}

// Walks the entries whose patterns match key; false when the walk itself was refused
// memory. The caller's error state is kept otherwise.
bool Traverse(XipcSrvConn srv, X_CONST_STR key, XsubjectTraverseFunc func, X_PTR arg) {
    X_INT4 saved = XutErrNumGet();
    XutErrNumSet(X_ERR_NONE);
    XsubjectTableTraverse(srv->subject_cbs, key, func, arg);
    bool walked = XutErrNumGet() != X_ERR_NO_MEMORY;
    XutErrNumSet(saved);
    return walked;
}

struct PlaceAll {
    Entry *target;
    bool failed;
};

X_INT4 PlaceRegistration(X_PTR /*key*/, X_PTR value, X_PTR arg) {
    auto *all = static_cast<PlaceAll *>(arg);
    if (Place(static_cast<Registration *>(value), all->target))
        return 0;
    all->failed = true;
    return 1;
}

// Every registration of each visited entry goes into the new one.
X_INT4 TakeRegistrationsOf(XsubjectTraverseInfo * /*info*/, X_PTR value, X_PTR arg) {
    auto *e = static_cast<Entry *>(value);
    return XutHashTraverse(e->registrations, PlaceRegistration, arg);
}

// Makes the entry of key (text as given) with every registration that matches it and
// queues it; NULL with the error. Called with the cache lock held exclusively.
Entry *CreateEntry(XipcSrvConn srv, X_CONST_STR text, X_CONST_STR key, X_REAL8 now) {
    auto *e = static_cast<Entry *>(X_CALLOC(sizeof(Entry)));
    if (e == nullptr)
        return plex::core::OutOfMemory<Entry *>(nullptr);
    new (e) Entry{};
    bool made =
        (e->subject = XutStrDup(text)) != nullptr &&
        (e->safe_subject = XutStrDup(key)) != nullptr &&
        (e->lists = XutHashCreateInt(4)) != nullptr &&
        (e->heaps = XutHashCreateInt(4)) != nullptr &&
        (e->registrations = XutHashCreatePtr(4)) != nullptr &&
        (e->merge_heap = XutFHeapCreate(reinterpret_cast<XutFHeapCompareFunc>(2))) != nullptr &&
        (srv->cache_lock == nullptr || (e->lock = XutSpinlockCreate(0)) != nullptr);
    if (!made || !XsubjectTableInsert(srv->subject_cbs, key, e)) {
        FreeEntry(e);
        return FailNull<Entry>(X_ERR_NO_MEMORY);
    }
    PlaceAll all{e, false};
    if (!Traverse(srv, key, TakeRegistrationsOf, &all) || all.failed) {
        XsubjectTableDelete(srv->subject_cbs, key);
        FreeEntry(e);
        return FailNull<Entry>(X_ERR_NO_MEMORY);
    }
    Enqueue(srv, e, now);
    return e;
}

// Whether a callback list still holds a callback.
X_INT4 AnyCb(XutCbList, XutCb, X_PTR) {
    return 1;
}

// Called with the cache lock held exclusively: the registration leaves every heap and its
// entry, and the entry, left without registrations, joins the cache queue.
void Unregister(Registration *r) {
    XipcSrvConn srv = r->srv;
    Entry *e = r->entry;
    UnplaceAll(r);
    XutHashDelete(e->registrations, r->cb);
    X_INT4 saved = XutErrNumGet();
    if (srv->destroying_subject_cbs == 0 && XutCbListTraverse(r->list, AnyCb, nullptr) == 0) {
        XutHashDelete(e->lists, Key(r->type_num));
        XutCbListDestroy(r->list);
    }
    XutErrNumSet(saved);
    r->dead.store(true, std::memory_order_release);
    if (XutHashGetFirstBucket(e->registrations) == nullptr) {
        XutErrNumSet(saved);
        X_REAL8 now = XutGetWallTime();
        Enqueue(srv, e, now);
        Evict(srv, now);
    }
    XutErrNumSet(saved);
    Unref(r);
}

// Follows the changes of a registered subject callback.
void Changed(XutCb cb, XutCbChangeData *change, X_PTR argument) {
    auto *r = static_cast<Registration *>(argument);
    CacheHold hold(r->srv, true);
    switch (change->kind) {
    case 1: // function
    case 2: // argument
        XutCbGetFunction(cb, &r->function);
        XutCbGetArgument(cb, &r->argument);
        break;
    case 4: { // priority
        X_INT2 priority = 0;
        XutCbGetPriority(cb, &priority);
        for (auto *n = r->placements->right; n != r->placements; n = n->right) {
            Placement *p = reinterpret_cast<PlacementLink *>(n)->placement;
            p->key = -priority;
            XutFHeapUpdateKey(p->heap, p->node);
        }
        break;
    }
    case 3: // destroyed
        Unregister(r);
        break;
    default:
        break;
    }
}

struct PlaceEverywhere {
    Registration *registration;
    bool failed;
};

X_INT4 PlaceInMatching(XsubjectTraverseInfo * /*info*/, X_PTR value, X_PTR arg) {
    auto *all = static_cast<PlaceEverywhere *>(arg);
    if (Place(all->registration, static_cast<Entry *>(value)))
        return 0;
    all->failed = true;
    return 1;
}

// The list of type t of the entry, made when missing; NULL with the error. *made says
// whether it was.
XutCbList EntryList(Entry *e, XutCbType type, XipcSrvConn srv, X_INT4 t, bool *made) {
    *made = false;
    auto list = static_cast<XutCbList>(XutHashLookup(e->lists, Key(t)));
    if (list != nullptr)
        return list;
    if ((list = XutCbListCreate(type, srv)) == nullptr)
        return nullptr;
    if (!XutHashInsert(e->lists, Key(t), list)) {
        XutCbListDestroy(list);
        return FailNull<XutCbListStruct>(X_ERR_NO_MEMORY);
    }
    *made = true;
    return list;
}

// The registration of a new callback on entry e, placed in every matching entry; false
// with the error (and the callback destroyed) when memory is refused.
bool Register(XipcSrvConn srv, Entry *e, X_INT4 t, XutCb cb, XutCbList list) {
    auto *r = static_cast<Registration *>(X_CALLOC(sizeof(Registration)));
    if (r == nullptr)
        return plex::core::OutOfMemory(false);
    new (r) Registration{};
    r->srv = srv;
    r->entry = e;
    r->type_num = t;
    r->cb = cb;
    r->list = list;
    r->refs.store(1);
    XutCbGetFunction(cb, &r->function);
    XutCbGetArgument(cb, &r->argument);
    if (!XutDqOpen(&r->placements)) {
        X_FREE(r);
        return false;
    }
    PlaceEverywhere all{r, false};
    if (!XutHashInsert(e->registrations, cb, r) ||
        !Traverse(srv, e->safe_subject, PlaceInMatching, &all))
        all.failed = true;
    if (all.failed) {
        UnplaceAll(r);
        XutHashDelete(e->registrations, cb);
        Unref(r);
        return plex::core::OutOfMemory(false);
    }
    XutCbSetChangeFunction(cb, Changed, r);
    return true;
}

// The object's lock shared and the auto-connect rule; false with the rule's error (the
// rule released the lock).
bool EnterObject(XipcSrvConn srv, plex::ipc::SrvReadHold &hold) {
    Xconn conn = nullptr;
    if (XipcSrvConnGetAutoConnect(srv, &conn))
        return true;
    hold.Forget();
    return false;
}

// The checks registration and lookup share: the pattern's text (NULL is "..."), or NULL
// with 3 or 7.
X_CONST_STR CheckedPattern(XipcSrvConn srv, X_CONST_STR subject, XutCbFunc function) {
    if (srv == nullptr || function == nullptr)
        return FailNull<const char>(X_ERR_NULL_POINTER);
    X_CONST_STR text = subject != nullptr ? subject : "...";
    if (!XsubjectValid(text))
        return FailNull<const char>(X_ERR_VALUE_INVALID);
    return text;
}

// The absolute key of a pattern, which the object's default prefix makes.
struct PatternKey {
    XutSafeString key{};
    PatternKey() = default;
    ~PatternKey() { XutSafeStringDestroy(key); }
    PatternKey(const PatternKey &) = delete;
    PatternKey &operator=(const PatternKey &) = delete;
    // False with 30.
    bool Make(XipcSrvConn srv, X_CONST_STR text) {
        return XipcSrvConnSubjectAddDefaultPrefix(srv, text, &key) != nullptr;
    }
};

// ---- Dispatch

// The registrations of one message, in the order taken, with a hash of their (function,
// argument) pairs so that each pair is kept once at no more than a probe per registration.
// A few fit in place; more go to the heap.
class Collected {
  public:
    Collected() { Clear(slots_, 2 * kInline); }
    ~Collected() {
        for (X_INT4 i = 0; i < count_; i++)
            Unref(items_[i]);
        if (items_ != inline_)
            X_FREE(items_);
    }
    Collected(const Collected &) = delete;
    Collected &operator=(const Collected &) = delete;

    bool Seen(const Registration *r) const { return slots_[Probe(slots_, capacity_, r)] >= 0; }
    // Keeps r (with a reference) unless its pair is kept already; false when memory is
    // refused.
    bool Add(Registration *r) {
        if (count_ == capacity_ && !Grow())
            return false;
        r->refs.fetch_add(1, std::memory_order_relaxed);
        slots_[Probe(slots_, capacity_, r)] = count_;
        items_[count_++] = r;
        return true;
    }
    X_INT4 Count() const { return count_; }
    Registration *At(X_INT4 i) const { return items_[i]; }

  private:
    static constexpr X_INT4 kInline = 16;

    static void Clear(X_INT4 *slots, X_INT4 n) {
        for (X_INT4 i = 0; i < n; i++)
            slots[i] = -1;
    }
    // The slot holding r's pair, or the empty one where it would go; the table has twice
    // as many slots as items, so there is always an empty one.
    X_INT4 Probe(const X_INT4 *slots, X_INT4 capacity, const Registration *r) const {
        auto f = reinterpret_cast<uintptr_t>(r->function);
        auto a = reinterpret_cast<uintptr_t>(r->argument);
        uint64_t h = (static_cast<uint64_t>(f) * 0x9e3779b97f4a7c15ULL) ^
                     (static_cast<uint64_t>(a) * 0xc2b2ae3d27d4eb4fULL);
        auto mask = static_cast<uint64_t>(2 * capacity - 1);
        for (uint64_t at = (h ^ (h >> 29)) & mask;; at = (at + 1) & mask) {
            X_INT4 slot = slots[at];
            if (slot < 0 ||
                (items_[slot]->function == r->function && items_[slot]->argument == r->argument))
                return static_cast<X_INT4>(at);
        }
    }
    // Doubles the room: the items and their slots in one block.
    bool Grow() {
        X_INT4 capacity = capacity_ * 2;
        size_t items_size = sizeof(Registration *) * static_cast<size_t>(capacity);
        auto *block = static_cast<char *>(
            X_MALLOC(items_size + sizeof(X_INT4) * 2 * static_cast<size_t>(capacity)));
        if (block == nullptr)
            return false;
        auto **items = reinterpret_cast<Registration **>(block);
        auto *slots = reinterpret_cast<X_INT4 *>(block + items_size);
        for (X_INT4 i = 0; i < count_; i++)
            items[i] = items_[i];
        if (items_ != inline_)
            X_FREE(items_);
        items_ = items;
        slots_ = slots;
        capacity_ = capacity;
        Clear(slots_, 2 * capacity_);
        for (X_INT4 i = 0; i < count_; i++)
            slots_[Probe(slots_, capacity_, items_[i])] = i;
        return true;
    }

    Registration *inline_[kInline];
    X_INT4 inline_slots_[2 * kInline];
    Registration **items_ = inline_;
    X_INT4 *slots_ = inline_slots_;
    X_INT4 count_ = 0;
    X_INT4 capacity_ = kInline;
};

// Merges the heaps of the message's type and of every type into the callbacks to run, in
// descending priority, each pair once at its highest priority; every node goes back where
// it was.
void Merge(Entry *e, X_INT4 type_num, Collected &out) {
    SpinHold spin(e->lock);
    auto typed =
        type_num != 0 ? static_cast<XutFHeap>(XutHashLookupInt(e->heaps, type_num)) : nullptr;
    auto all = static_cast<XutFHeap>(XutHashLookupInt(e->heaps, 0));
    if (typed != nullptr)
        XutFHeapMigrate(typed, e->merge_heap);
    if (all != nullptr)
        XutFHeapMigrate(all, e->merge_heap);
    bool refused = false;
    while (XutFHeapNode node = XutFHeapDeleteMin(e->merge_heap)) {
        X_PTR data = nullptr;
        XutFHeapNodeGet(node, 1, &data);
        auto *p = static_cast<Placement *>(data);
        Registration *r = p->registration;
        if (!refused && !r->dead.load(std::memory_order_acquire) && !out.Seen(r))
            refused = !out.Add(r);
        XutFHeapInsert(p->heap, node);
    }
}

void CallDefault(XipcSrvConn srv, Xmsg msg) {
    if (srv->all_subject_cbs == nullptr)
        return;
    XipcSrvConnSubjectCbData data{nullptr, msg};
    XutCbListCall(srv->all_subject_cbs, srv, &data);
}

} // namespace

void ipcSrvConnSubjectDispatch(XipcSrvConn srv, Xmsg msg) {
    X_CONST_STR dest = msg->dest;
    if (dest == nullptr || *dest == '\0' || subject_type.load(std::memory_order_acquire) == nullptr)
        return;
    X_INT4 saved = XutErrNumGet();
    CacheHold hold(srv, false);
    if (srv->subject_cbs == nullptr) {
        CallDefault(srv, msg);
        hold.Release();
        XutErrNumSet(saved);
        return;
    }
    X_REAL8 now = XutGetWallTime();
    auto *e = static_cast<Entry *>(XsubjectTableLookup(srv->subject_cbs, dest));
    if (e == nullptr) {
        hold.Release();
        hold.Take(true);
        e = static_cast<Entry *>(XsubjectTableLookup(srv->subject_cbs, dest));
        if (e == nullptr)
            e = CreateEntry(srv, dest, dest, now);
        if (e == nullptr) {
            // Without memory for the entry the message reaches no subject callback.
            XutErrNumSet(saved);
            return;
        }
        e->busy.fetch_add(1, std::memory_order_acq_rel);
        hold.Release();
        hold.Take(false);
    } else {
        e->busy.fetch_add(1, std::memory_order_acq_rel);
    }
    {
        Collected collected;
        Merge(e, msg->type_num, collected);
        if (collected.Count() == 0) {
            CallDefault(srv, msg);
        } else {
            XipcSrvConnSubjectCbData data{nullptr, msg};
            for (X_INT4 i = 0; i < collected.Count(); i++) {
                Registration *r = collected.At(i);
                // One an earlier callback destroyed is not called.
                if (r->dead.load(std::memory_order_acquire))
                    continue;
                data.cb = r->cb;
                r->function(srv, &data, r->argument);
            }
        }
        hold.Release();
        hold.Take(true);
    }
    if (e->busy.fetch_sub(1, std::memory_order_acq_rel) == 1 && e->orphan) {
        FreeEntry(e);
    } else if (e->queued) {
        Dequeue(srv, e);
        Enqueue(srv, e, now);
    }
    Evict(srv, now);
    hold.Release();
    XutErrNumSet(saved);
}

XutCb XipcSrvConnSubjectCbCreate(XipcSrvConn srv, X_CONST_STR subject, XmsgMt mt,
                                 XutCbFunc function, X_PTR argument) {
    X_CONST_STR text = CheckedPattern(srv, subject, function);
    if (text == nullptr)
        return nullptr;
    plex::ipc::SrvReadHold object_hold(srv);
    if (!EnterObject(srv, object_hold))
        return nullptr;
    XutCbType type = EnsureType();
    PatternKey key;
    if (type == nullptr || !key.Make(srv, text))
        return nullptr;
    CacheHold hold(srv, true);
    if (srv->subject_cbs == nullptr && (srv->subject_cbs = XsubjectTableCreate(4)) == nullptr)
        return nullptr;
    auto *e = static_cast<Entry *>(XsubjectTableLookup(srv->subject_cbs, key.key.text));
    if (e == nullptr && (e = CreateEntry(srv, text, key.key.text, XutGetWallTime())) == nullptr)
        return nullptr;
    X_INT4 t = TypeNum(mt);
    bool list_made = false;
    XutCbList list = EntryList(e, type, srv, t, &list_made);
    XutCb cb = nullptr;
    if (list != nullptr && (cb = XutCbListCbCreate(list, function, argument)) != nullptr &&
        !Register(srv, e, t, cb, list)) {
        XutCbDestroy(cb);
        cb = nullptr;
    }
    if (cb == nullptr) {
        X_INT4 error = XutErrNumGet();
        if (list_made) {
            XutHashDelete(e->lists, Key(t));
            XutCbListDestroy(list);
        }
        XutErrNumSet(error);
        return nullptr;
    }
    // An entry with a registration is pinned: out of the queue, never evicted.
    if (e->queued)
        Dequeue(srv, e);
    return cb;
}

XutCb XipcSrvConnSubjectCbLookup(XipcSrvConn srv, X_CONST_STR subject, XmsgMt mt,
                                 XutCbFunc function, X_PTR argument) {
    X_CONST_STR text = CheckedPattern(srv, subject, function);
    if (text == nullptr)
        return nullptr;
    plex::ipc::SrvReadHold object_hold(srv);
    if (!EnterObject(srv, object_hold))
        return nullptr;
    if (subject_type.load(std::memory_order_acquire) == nullptr)
        return FailNull<XutCbStruct>(X_ERR_NOT_FOUND);
    PatternKey key;
    if (!key.Make(srv, text))
        return nullptr;
    CacheHold hold(srv, false);
    Entry *e = nullptr;
    if (srv->subject_cbs != nullptr)
        e = static_cast<Entry *>(XsubjectTableLookup(srv->subject_cbs, key.key.text));
    auto list =
        e != nullptr ? static_cast<XutCbList>(XutHashLookup(e->lists, Key(TypeNum(mt)))) : nullptr;
    if (list == nullptr)
        return FailNull<XutCbStruct>(X_ERR_NOT_FOUND);
    return XutCbListCbLookup(list, function, argument);
}

XutCb XipcSrvConnSubjectDefaultCbCreate(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    if (srv == nullptr || function == nullptr)
        return FailNull<XutCbStruct>(X_ERR_NULL_POINTER);
    plex::ipc::SrvReadHold object_hold(srv);
    if (!EnterObject(srv, object_hold))
        return nullptr;
    XutCbType type = EnsureType();
    if (type == nullptr)
        return nullptr;
    CacheHold hold(srv, true);
    if (srv->all_subject_cbs == nullptr &&
        (srv->all_subject_cbs = XutCbListCreate(type, srv)) == nullptr)
        return nullptr;
    return XutCbListCbCreate(srv->all_subject_cbs, function, argument);
}

XutCb XipcSrvConnSubjectDefaultCbLookup(XipcSrvConn srv, XutCbFunc function, X_PTR argument) {
    if (srv == nullptr || function == nullptr)
        return FailNull<XutCbStruct>(X_ERR_NULL_POINTER);
    CacheHold hold(srv, false);
    if (srv->all_subject_cbs == nullptr)
        return FailNull<XutCbStruct>(X_ERR_NOT_FOUND);
    return XutCbListCbLookup(srv->all_subject_cbs, function, argument);
}

namespace {

X_INT4 DestroyEntryLists(XsubjectTraverseInfo * /*info*/, X_PTR value, X_PTR /*arg*/) {
    auto *e = static_cast<Entry *>(value);
    // Each callback destroyed runs its change function, which releases the entry.
    XutHashReset(e->lists, DestroyList, nullptr);
    return 0;
}

void FreeTableEntry(X_PTR value, X_PTR arg) {
    auto *e = static_cast<Entry *>(value);
    if (e->queued)
        Dequeue(static_cast<XipcSrvConn>(arg), e);
    // A callback of a dispatch on this entry destroys all: the dispatch frees it.
    if (e->busy.load(std::memory_order_acquire) != 0)
        e->orphan = true;
    else
        FreeEntry(e);
}

} // namespace

X_BOOL XipcSrvConnSubjectCbDestroyAll(XipcSrvConn srv) {
    if (srv == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    CacheHold hold(srv, true);
    if (srv->subject_cbs == nullptr && srv->all_subject_cbs == nullptr)
        return Fail(X_ERR_NOT_FOUND);
    srv->destroying_subject_cbs = 1;
    if (srv->subject_cbs != nullptr) {
        X_INT4 saved = XutErrNumGet();
        XsubjectTableTraverseAll(srv->subject_cbs, DestroyEntryLists, nullptr);
        XutErrNumSet(saved);
        XsubjectTableDestroy(srv->subject_cbs, FreeTableEntry, srv);
        srv->subject_cbs = nullptr;
    }
    if (srv->all_subject_cbs != nullptr)
        XutCbListDestroy(srv->all_subject_cbs);
    srv->all_subject_cbs = nullptr;
    srv->destroying_subject_cbs = 0;
    return TRUE;
}
