// Numbered callback types, their lists and callbacks. A list keeps its callbacks in
// descending priority; calls hold the list's read lock in thread mode, so changes from other
// threads wait while a calling thread's own callbacks may change the list.
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/lobe.h>
#include <plexcore/ut/rwmutex.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/upcalls.h"
#include "foundation/sync/sync.h"

namespace {
// A call's or traversal's place in a list: the callback it visits next. Changes that unlink
// a callback move every place that names it on, so no walk touches a freed callback.
struct Walk {
    XutCb next;
    Walk *before;
    Walk *after;
};
} // namespace

// A registered callback type. The global list hangs directly off it, while the lists of single
// objects are found through the lobe. The flags and the global list are atomic because calls read
// them without the process mutex.
struct XutCbTypeStruct {
    XutLobe lobe;                  // each object's list of an indirect type
    std::atomic<XutCbList> global; // written under the process mutex
    X_INT4 number;
    // The type's own copy of the name, or NULL for a type created without one.
    X_STR name;
    std::atomic<X_INT4> glob_flag;  // 0 global_only, 1 no_globals, 2 globals_ok
    std::atomic<X_INT4> local_flag; // 0 indirect, 1 direct
};

// One ordered set of callbacks, belonging either to one object or to a type as its global list.
// The read/write lock guards the callbacks and the count. The spinlock guards the walk
// bookkeeping, because several threads may hold the read lock at once and each of them adds a walk
// of its own.
struct XutCbListStruct {
    // NULL for a type's global list; XutCbListDestroy tells the two cases apart by it.
    X_PTR owner;
    XutCbType type;
    XutDq callbacks;
    X_INT4 count;
    X_INT2 start_thresh;
    X_INT2 current_thresh;
    XutRwMutex lock; // taken only in thread mode
    // Atomic because a running walk tests it after each callback without taking the spinlock.
    std::atomic<X_INT4> destroy_pending;
    // Walks in progress over all threads, nested ones included. The list may be freed only when
    // this is 0.
    X_INT4 active;    // under the spinlock
    XutSpinlock spin; // taken in either mode
    Walk *walks;      // under the spinlock
};

// A function with its argument and its place in at most one list. A callback with a NULL list is
// detached: it can still be changed, inserted or destroyed.
struct XutCbStruct {
    // Must stay the first member: Next and Prev cast a node address straight to a callback.
    XutDqNode links;
    XutCbFunc function;
    X_PTR argument;
    XutCbList list;
    X_INT2 priority;
    XutCbChangeFunc change_function;
    X_PTR change_argument;
};

namespace {

namespace msg = plex::ut::msg;

// Values of glob_flag, which choose in XutCbTypeCall between the global list, the object's list
// and a merge of both.
enum { kGlobalOnly = 0, kNoGlobals = 1, kGlobalsOk = 2 };
enum { kIndirect = 0, kDirect = 1 };
// The kind of change handed to a callback's change function through Notify.
enum { kFunctionChanged = 1, kArgumentChanged = 2, kDestroyed = 3, kPriorityChanged = 4 };

// Created under the process mutex with the first type, never destroyed.
XutHash type_table = nullptr;

// The number itself is the key, carried in a pointer that is never followed; XutCbTypeTraverse
// casts it back.
X_PTR Key(X_INT4 number) {
    return reinterpret_cast<X_PTR>(static_cast<intptr_t>(number));
}

// Sets the null pointer error when either argument is NULL. The default for b is a non-null dummy
// address, so a call with one argument tests only that one.
bool Null(const void *a, const void *b = reinterpret_cast<const void *>(1)) {
    if (a == nullptr || b == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return true;
    }
    return false;
}
// Turns a function pointer into a plain pointer so that Null and Word can take it.
const void *Fn(XutCbFunc f) {
    return reinterpret_cast<const void *>(f);
}

using ProcessHold = plex::ut::ProcessLock;

// The list's reader/writer lock in thread mode; nothing before the switch.
class ListHold {
  public:
    // The lock is picked once and remembered, so the release matches what was taken even if thread
    // mode is switched on in between. Before the switch lock_ is NULL and nothing is locked or
    // unlocked.
    ListHold(XutCbList list, bool write) : lock_(plex::ut::ThreadMode() ? list->lock : nullptr) {
        if (lock_ != nullptr) {
            if (write)
                XutRwMutexWriteLock(lock_);
            else
                XutRwMutexReadLock(lock_);
        }
    }
    ~ListHold() { Release(); }
    // Clearing lock_ makes a second release do nothing, so a caller can let go early, before the
    // list is destroyed, and the destructor will not unlock again.
    void Release() {
        if (lock_ != nullptr)
            XutRwMutexUnlock(lock_);
        lock_ = nullptr;
    }
    ListHold(const ListHold &) = delete;
    ListHold &operator=(const ListHold &) = delete;

  private:
    XutRwMutex lock_;
};

// Holds the list's spinlock for a scope. Keep such scopes to a few pointer steps and call no
// callback inside one: BeginWalk and EndWalk take the same spinlock.
class SpinHold {
  public:
    explicit SpinHold(XutCbList list) : spin_(list->spin) { XutSpinlockLock(spin_); }
    ~SpinHold() { XutSpinlockUnlock(spin_); }
    SpinHold(const SpinHold &) = delete;
    SpinHold &operator=(const SpinHold &) = delete;

  private:
    XutSpinlock spin_;
};

XutCb First(XutCbList list) {
    return static_cast<XutCb>(XutDqFirst(list->callbacks));
}
XutCb Last(XutCbList list) {
    return static_cast<XutCb>(XutDqLast(list->callbacks));
}
// The list is a ring closed by its head, so a node whose right neighbour is the head is the last
// one and has no successor.
XutCb Next(XutCbList list, XutCb cb) {
    return cb->links.right == list->callbacks ? nullptr : reinterpret_cast<XutCb>(cb->links.right);
}
XutCb Prev(XutCbList list, XutCb cb) {
    return cb->links.left == list->callbacks ? nullptr : reinterpret_cast<XutCb>(cb->links.left);
}

// Puts the walk at the front of the list's chain and counts it as active. The Walk lives in the
// caller's frame, so EndWalk must run before that frame is left. The caller sets next itself, with
// the list's lock already held.
void BeginWalk(XutCbList list, Walk *walk) {
    SpinHold spin(list);
    list->active++;
    walk->next = nullptr;
    walk->before = nullptr;
    walk->after = list->walks;
    if (list->walks != nullptr)
        list->walks->before = walk;
    list->walks = walk;
}

// True when this was the last walk of a list whose destruction was asked for meanwhile.
bool EndWalk(XutCbList list, Walk *walk) {
    // The count, the chain and the test for a pending destruction belong to one spinlock hold, so
    // of several walks ending together just the one that brings active to 0 can be told to destroy
    // the list.
    SpinHold spin(list);
    list->active--;
    if (walk->before != nullptr)
        walk->before->after = walk->after;
    else
        list->walks = walk->after;
    if (walk->after != nullptr)
        walk->after->before = walk->before;
    return list->active == 0 && list->destroy_pending.load() != 0;
}

// Under the write lock, before the callback leaves its place.
void Unlink(XutCbList list, XutCb cb) {
    {
        // The successor must be read while cb is still linked. With callbacks A, B, C and a walk
        // now running A, next is B; removing B moves next to C before B leaves the ring.
        SpinHold spin(list);
        for (Walk *w = list->walks; w != nullptr; w = w->after)
            if (w->next == cb)
                w->next = Next(list, cb);
    }
    XutDqDetach(list->callbacks, cb);
    list->count--;
}

// Behind the last callback of greater or equal priority, else first.
void InsertByPriority(XutCbList list, XutCb cb) {
    // The search runs from the tail. With priorities 5, 3, 3, 1 a new 3 passes the 1 and lands
    // behind the second 3, so equal priorities keep their order of insertion. A new 9 passes all
    // four and goes right after the head, in first place. The caller holds the write lock or its
    // equivalent before thread mode.
    XutCb at = Last(list);
    while (at != nullptr && at->priority < cb->priority)
        at = Prev(list, at);
    XutDqRightInsert(cb, at != nullptr ? static_cast<X_PTR>(at) : list->callbacks);
    cb->list = list;
    list->count++;
}

// Linear search for the exact pair of function and argument. The caller must hold the list's lock,
// and must keep it held if the answer decides a change.
XutCb Find(XutCbList list, XutCbFunc function, X_PTR argument) {
    for (XutCb cb = First(list); cb != nullptr; cb = Next(list, cb))
        if (cb->function == function && cb->argument == argument)
            return cb;
    return nullptr;
}

// Tells the callback's change function what happened. When called from Change, XutCbSetPriority or
// XutCbListDestroy it runs with the list's write lock held; from XutCbDestroy it runs after the
// lock is released.
void Notify(XutCb cb, X_INT4 kind) {
    if (cb->change_function == nullptr)
        return;
    XutCbChangeData change{cb, kind};
    cb->change_function(cb, &change, cb->change_argument);
}

// Stores the handle of the callback about to run at the very start of the call data, so non-null
// call data must begin with room for an XutCb.
void Identify(X_PTR call_data, XutCb cb) {
    if (call_data != nullptr)
        *static_cast<XutCb *>(call_data) = cb;
}

// A snapshot: the lock is gone on return, so the count may serve as a hint but not as a promise
// about the list.
X_INT4 CountOf(XutCbList list) {
    ListHold hold(list, false);
    return list->count;
}

bool Pending(XutCbList list) {
    return list != nullptr && list->destroy_pending.load() != 0;
}

// The object's list of an indirect type, from the type's lobe.
XutCbList ObjectList(XutCbType type, X_PTR object) {
    // NULL covers a missing object, a type without a lobe, a direct type and an object that has no
    // list yet; callers that must tell these apart test the type first.
    XutCbList list = nullptr;
    if (object == nullptr || type->lobe == nullptr || type->local_flag.load() != kIndirect)
        return nullptr;
    if (!XutLobeGet(object, type->lobe, &list))
        return nullptr;
    return list;
}

} // namespace

// Types

XutCbType XutCbTypeCreate(X_INT4 number, X_CONST_STR name) {
    // Held from the duplicate test to the insertion, so two threads cannot both register one
    // number.
    ProcessHold hold;
    if (type_table == nullptr && (type_table = XutHashCreateInt(10)) == nullptr)
        return nullptr;
    // A number already in the table yields NULL; the existing type is left as it is.
    if (XutHashLookupBucket(type_table, Key(number)) != nullptr)
        return nullptr;
    auto *type = static_cast<XutCbType>(X_CALLOC(sizeof(XutCbTypeStruct)));
    if (type == nullptr)
        return plex::core::OutOfMemory<XutCbType>(nullptr);
    // The block comes from the C-style allocator, so the atomic members have to be constructed in
    // place. For the same reason the failure paths run the destructor by hand before X_FREE.
    new (type) XutCbTypeStruct{};
    type->number = number;
    if (name != nullptr) {
        size_t n = std::strlen(name) + 1;
        type->name = static_cast<X_STR>(X_MALLOC(n));
        if (type->name == nullptr) {
            type->~XutCbTypeStruct();
            X_FREE(type);
            return plex::core::OutOfMemory<XutCbType>(nullptr);
        }
        std::memcpy(type->name, name, n);
    }
    type->glob_flag = kGlobalsOk;
    type->local_flag = kIndirect;
    // The slot holds a whole list handle.
    // A lobe once declared stays (another type of this number may share it later).
    type->lobe = XutLobeDeclare(number, static_cast<X_INT4>(sizeof(XutCbList)));
    // Lack of memory is the one lobe failure that refuses the type. After any other, a message
    // goes out and the type is registered without a lobe: it can then hold global callbacks but no
    // lists of objects.
    bool refused = type->lobe == nullptr && XutErrNumGet() == X_ERR_NO_MEMORY;
    if (type->lobe == nullptr && !refused)
        XutOutCat(2, msg::kCbTypeNoLobe);
    if (refused || !XutHashInsert(type_table, Key(number), type)) {
        X_FREE(type->name);
        type->~XutCbTypeStruct();
        X_FREE(type);
        return nullptr;
    }
    return type;
}

XutCbType XutCbTypeLookup(X_CONST_STR name) {
    if (Null(name))
        return nullptr;
    // The lambda captures nothing so that it can be passed as a plain function pointer; the name
    // sought and the result travel through its argument instead.
    struct Search {
        X_CONST_STR name;
        XutCbType found;
    } search{name, nullptr};
    ProcessHold hold;
    if (type_table != nullptr)
        XutHashTraverse(
            type_table,
            [](X_PTR, X_PTR value, X_PTR arg) -> X_INT4 {
                auto *s = static_cast<Search *>(arg);
                auto type = static_cast<XutCbType>(value);
                if (type->name == nullptr || XutStrCmpi(type->name, s->name) != 0)
                    return 0;
                s->found = type;
                return 1;
            },
            &search);
    // Reached both when no type has that name and when no type was ever created.
    if (search.found == nullptr)
        XutErrNumSet(X_ERR_END_OF_TRAVERSAL);
    return search.found;
}

XutCbType XutCbTypeNumLookup(X_INT4 number) {
    ProcessHold hold;
    // Before the first type is created there is no table to ask, so the error is set here.
    if (type_table == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    return static_cast<XutCbType>(XutHashLookup(type_table, Key(number)));
}

X_INT4 XutCbTypeTraverse(XutCbTypeTraverseFunc function, X_PTR argument) {
    if (Null(reinterpret_cast<const void *>(function)))
        return 0;
    struct Visit {
        XutCbTypeTraverseFunc function;
        X_PTR argument;
    } visit{function, argument};
    // The visitor runs with the process mutex held, so it should be short and must not wait for a
    // thread that needs that mutex.
    ProcessHold hold;
    if (type_table == nullptr)
        return 0;
    return XutHashTraverse(
        type_table,
        [](X_PTR key, X_PTR value, X_PTR arg) -> X_INT4 {
            auto *v = static_cast<Visit *>(arg);
            return v->function(static_cast<X_INT4>(reinterpret_cast<intptr_t>(key)),
                               static_cast<XutCbType>(value), v->argument);
        },
        &visit);
}

X_BOOL XutCbTypeGetNum(XutCbType type, X_INT4 *number) {
    if (Null(type, number))
        return FALSE;
    *number = type->number;
    return TRUE;
}

// Hands out the type's own string, not a copy: the caller must not free or change it. It is NULL
// for an unnamed type, and the result is still TRUE.
X_BOOL XutCbTypeGetName(XutCbType type, X_CONST_STR *name) {
    if (Null(type, name))
        return FALSE;
    *name = type->name;
    return TRUE;
}

X_BOOL XutCbTypeGetGlobFlag(XutCbType type, X_INT4 *flag) {
    if (Null(type, flag))
        return FALSE;
    *flag = type->glob_flag;
    return TRUE;
}

X_BOOL XutCbTypeGetLocalFlag(XutCbType type, X_INT4 *flag) {
    if (Null(type, flag))
        return FALSE;
    *flag = type->local_flag;
    return TRUE;
}

// Stores the flag unchecked. A value outside 0 to 2 shows up in XutCbTypeCall, which reports it
// and calls no callback.
X_BOOL XutCbTypeSetGlobFlag(XutCbType type, X_INT4 flag) {
    if (Null(type))
        return FALSE;
    type->glob_flag = flag;
    return TRUE;
}

X_BOOL XutCbTypeSetLocalFlag(XutCbType type, X_INT4 flag) {
    if (Null(type))
        return FALSE;
    if (flag != kIndirect && flag != kDirect) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    type->local_flag = flag;
    return TRUE;
}

X_BOOL XutCbTypeGetCbList(XutCbType type, X_PTR object, XutCbList *list) {
    if (Null(type, list))
        return FALSE;
    // A NULL object asks for the global list. Here *list is written even when there is none,
    // whereas the failing paths for an object leave it untouched.
    if (object == nullptr) {
        *list = type->global.load();
        return *list != nullptr ? TRUE : FALSE;
    }
    if (type->local_flag != kIndirect) {
        XutOutCat(2, msg::kCbDirectTypeList, static_cast<long>(type->number));
        return FALSE;
    }
    XutCbList found = ObjectList(type, object);
    if (found == nullptr)
        return FALSE;
    *list = found;
    return TRUE;
}

XutCbList XutCbTypeCbListCreate(XutCbType type, X_PTR object) {
    if (Null(type, object))
        return nullptr;
    if (type->local_flag != kIndirect || type->lobe == nullptr)
        return nullptr;
    // Covers the lookup, the creation and the storing of the handle, so two threads asking for one
    // object's list cannot each make one.
    ProcessHold hold;
    // An object has one list per type: a second creation hands back the first.
    XutCbList list = ObjectList(type, object);
    if (list != nullptr)
        return list;
    list = XutCbListCreate(type, object);
    if (list != nullptr && !XutLobeSet(object, type->lobe, &list)) {
        // Destroying the list may change the error number, so the cause of the failed store is
        // kept across it. The list has an owner here, so XutCbListDestroy does not ask for the
        // process mutex that is already held.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XutCbListDestroy(list);
        XutErrNumRestore(state);
        return nullptr;
    }
    return list;
}

XutCb XutCbTypeCbCreate(XutCbType type, X_PTR object, XutCbFunc function, X_PTR argument) {
    if (Null(type, Fn(function)))
        return nullptr;
    // Without an object the callback becomes a global one. With an object the list is made on
    // first use, and it stays in place, empty, if the registration then fails.
    if (object == nullptr)
        return XutCbCreateGlobal(type, function, argument);
    if (type->local_flag != kIndirect || type->lobe == nullptr) {
        XutErrNumSet(X_ERR_TYPE_MISMATCH);
        return nullptr;
    }
    // The process mutex only finds or makes the list: registering waits for the list's write
    // lock, which a call holds while its callbacks may take the process mutex.
    XutCbList list = XutCbTypeCbListCreate(type, object);
    if (list == nullptr)
        return nullptr;
    return XutCbListCbCreate(list, function, argument);
}

XutCb XutCbCreateGlobal(XutCbType type, XutCbFunc function, X_PTR argument) {
    if (Null(type, Fn(function)))
        return nullptr;
    // A type set to no_globals refuses new global callbacks; ones registered earlier stay in the
    // list but are passed over by XutCbTypeCall.
    if (type->glob_flag == kNoGlobals) {
        XutErrNumSet(X_ERR_TYPE_MISMATCH);
        return nullptr;
    }
    XutCbList list;
    {
        // Makes the test for a global list and its storing one step, so a type gets a single one.
        // The scope ends before the registration, which may have to wait for the list's lock.
        ProcessHold hold;
        list = type->global.load();
        if (list == nullptr) {
            list = XutCbListCreate(type, nullptr);
            if (list == nullptr)
                return nullptr;
            type->global.store(list);
        }
    }
    return XutCbListCbCreate(list, function, argument);
}

XutCb XutCbTypeCbLookup(XutCbType type, X_PTR object, XutCbFunc function, X_PTR argument) {
    if (Null(type, Fn(function)))
        return nullptr;
    // A direct type has no list reachable from the object, so the lookup fails with a type
    // mismatch rather than with not found. Global callbacks of such a type can still be looked up
    // with a NULL object.
    if (object != nullptr && type->local_flag != kIndirect) {
        XutOutCat(2, msg::kCbDirectTypeLookup, static_cast<long>(type->number));
        XutErrNumSet(X_ERR_TYPE_MISMATCH);
        return nullptr;
    }
    XutCbList list = object != nullptr ? ObjectList(type, object) : type->global.load();
    if (list == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    return XutCbListCbLookup(list, function, argument);
}

X_BOOL XutCbTypeCall(XutCbType type, X_PTR object, X_PTR call_data) {
    if (Null(type, call_data))
        return FALSE;
    // The flag and the global list are read once, so a callback that changes the type does not
    // alter which lists this call uses. The result is TRUE even when there was nothing to call.
    X_INT4 flag = type->glob_flag;
    XutCbList global = type->global.load();
    switch (flag) {
    case kGlobalOnly:
        if (global != nullptr)
            XutCbListCall(global, object, call_data);
        break;
    case kNoGlobals:
        if (XutCbList own = ObjectList(type, object))
            XutCbListCall(own, object, call_data);
        break;
    case kGlobalsOk: {
        XutCbList own = ObjectList(type, object);
        if (own == nullptr) {
            if (global != nullptr)
                XutCbListCall(global, object, call_data);
        } else if (global == nullptr) {
            XutCbListCall(own, object, call_data);
        } else {
            // A merge is worth its two locks and two walks only when both lists have callbacks.
            // With 2 in the object's list and 0 in the global one, the object's list is called
            // alone; with 0 and 0 nothing runs.
            X_INT4 n = CountOf(own), g = CountOf(global);
            if (n > 0 && g > 0)
                XutCbMergeCall(own, global, object, call_data);
            else if (g > 0)
                XutCbListCall(global, object, call_data);
            else if (n > 0)
                XutCbListCall(own, object, call_data);
        }
        break;
    }
    default:
        XutOutCat(2, msg::kCbBadGlobalFlag, static_cast<long>(flag));
        break;
    }
    return TRUE;
}

X_BOOL XutCbObjClear(XutCbType type, X_PTR object) {
    if (Null(type, object))
        return FALSE;
    // If the list is being called at this moment, the result is FALSE with the in-use error, and
    // the last walk to end destroys the list.
    XutCbList list = ObjectList(type, object);
    if (list == nullptr)
        return FALSE;
    return XutCbListDestroy(list);
}

XutCb XutCbTypeNumCbLookup(X_INT4 number, X_PTR object, XutCbFunc function, X_PTR argument) {
    if (Null(Fn(function)))
        return nullptr;
    XutCbType type = XutCbTypeNumLookup(number);
    if (type == nullptr)
        return nullptr;
    return XutCbTypeCbLookup(type, object, function, argument);
}

X_BOOL XutCbTypeNumCbDestroy(X_INT4 number, X_PTR object, XutCbFunc function, X_PTR argument) {
    XutCb cb = XutCbTypeNumCbLookup(number, object, function, argument);
    if (cb == nullptr)
        return FALSE;
    return XutCbDestroy(cb);
}

X_BOOL XutCbTypeNumCbCall(X_INT4 number, X_PTR object, X_PTR call_data) {
    if (Null(call_data))
        return FALSE;
    // The lookup below may leave an error for an unknown number; saving the old one lets the
    // caller see its error state as it was.
    X_INT4 err = XutErrNumGet();
    XutCbType type = XutCbTypeNumLookup(number);
    if (type == nullptr) {
        XutErrNumSet(err); // an unknown type is not a failure
        return TRUE;
    }
    return XutCbTypeCall(type, object, call_data);
}

X_BOOL XutCbTypeNumObjClear(X_INT4 number, X_PTR object) {
    if (Null(object))
        return FALSE;
    XutCbType type = XutCbTypeNumLookup(number);
    if (type == nullptr)
        return FALSE;
    return XutCbObjClear(type, object);
}

// Lists

XutCbList XutCbListCreate(XutCbType type, X_PTR owner) {
    if (Null(type))
        return nullptr;
    auto *list = static_cast<XutCbList>(X_CALLOC(sizeof(XutCbListStruct)));
    if (list == nullptr)
        return plex::core::OutOfMemory<XutCbList>(nullptr);
    new (list) XutCbListStruct{};
    list->owner = owner;
    list->type = type;
    // Each step runs only if the one before it worked, so a spinlock in hand proves that all three
    // parts exist and it is the one thing the check below needs to test.
    if (XutDqOpen(&list->callbacks))
        list->lock = XutRwMutexCreate(0, 32);
    if (list->lock != nullptr)
        list->spin = XutSpinlockCreate(0);
    if (list->spin == nullptr) {
        if (list->lock != nullptr)
            XutRwMutexDestroy(list->lock);
        XutDqClose(&list->callbacks);
        list->~XutCbListStruct();
        X_FREE(list);
        return nullptr;
    }
    return list;
}

X_BOOL XutCbListDestroy(XutCbList list) {
    if (Null(list))
        return FALSE;
    XutCbType type = list->type;
    if (list->owner == nullptr) {
        // The type forgets its global list at once; the next global callback makes a new one.
        ProcessHold hold;
        // A failed exchange writes the value it found into its first argument, so a copy is passed
        // and list keeps naming the list to destroy. The exchange fails when the global list was
        // already detached by an earlier request during a call and a new one has taken its place;
        // the new one is then left alone.
        XutCbList mine = list;
        type->global.compare_exchange_strong(mine, nullptr);
    }
    ListHold hold(list, true);
    // Set before active is examined: a walk that is still running then finds the request either
    // after its current callback or in EndWalk.
    list->destroy_pending = 1;
    {
        SpinHold spin(list);
        // Callbacks of this list are still running, so nothing is freed now. The last walk to end
        // calls this function again and finishes the work.
        if (list->active > 0) {
            hold.Release();
            XutErrNumSet(X_ERR_OBJECT_IN_USE);
            return FALSE;
        }
    }
    while (auto cb = static_cast<XutCb>(XutDqPop(list->callbacks))) {
        list->count--;
        // Cleared before the notification, so the change function sees a detached callback with no
        // list, owner or type. The callback is freed right after, so the handle must not be kept.
        cb->list = nullptr;
        Notify(cb, kDestroyed);
        X_FREE(cb);
    }
    XutDqClose(&list->callbacks);
    // The lock must be let go before it is destroyed; Release also keeps the destructor of hold
    // from touching it afterwards.
    hold.Release();
    XutRwMutexDestroy(list->lock);
    XutSpinlockDestroy(list->spin);
    // The object's slot is emptied only if it still names this list. A list made directly by
    // XutCbListCreate has an owner but was never stored there, and the object may have another
    // list in that slot.
    if (list->owner != nullptr && type->local_flag == kIndirect && type->lobe != nullptr &&
        ObjectList(type, list->owner) == list)
        XutLobeDelete(list->owner, type->lobe);
    list->~XutCbListStruct();
    X_FREE(list);
    return TRUE;
}

XutCb XutCbListCbCreate(XutCbList list, XutCbFunc function, X_PTR argument) {
    if (Null(list, Fn(function)))
        return nullptr;
    auto *cb = static_cast<XutCb>(X_CALLOC(sizeof(XutCbStruct)));
    if (cb == nullptr)
        return plex::core::OutOfMemory<XutCb>(nullptr);
    // The priority stays 0 from the zeroed block, so a new callback goes behind those of priority
    // 0 or more and ahead of any negative ones.
    cb->function = function;
    cb->argument = argument;
    // Refused when the pair is already in the list. The new callback was never visible to others,
    // so it is freed without a notification.
    if (!XutCbListInsertCb(list, cb)) {
        X_FREE(cb);
        return nullptr;
    }
    return cb;
}

X_BOOL XutCbListInsertCb(XutCbList list, XutCb cb) {
    if (Null(list, cb))
        return FALSE;
    // One write hold spans the search and the insertion, which keeps pairs unique when two threads
    // register the same one. The callback goes in at the priority it already carries, so one taken
    // out with XutCbListRemoveCb keeps its rank.
    ListHold hold(list, true);
    if (Find(list, cb->function, cb->argument) != nullptr) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        return FALSE;
    }
    InsertByPriority(list, cb);
    return TRUE;
}

X_BOOL XutCbListRemoveCb(XutCbList list, XutCb cb) {
    if (Null(list, cb))
        return FALSE;
    ListHold hold(list, true);
    // Unlinking a callback from a list it is not in would corrupt both.
    if (cb->list != list) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    // Unlike XutCbDestroy, this neither notifies nor frees: the callback passes to the caller, who
    // may insert it again or destroy it.
    Unlink(list, cb);
    cb->list = nullptr;
    return TRUE;
}

XutCb XutCbListCbLookup(XutCbList list, XutCbFunc function, X_PTR argument) {
    if (Null(list, Fn(function)))
        return nullptr;
    ListHold hold(list, false);
    XutCb cb = Find(list, function, argument);
    if (cb == nullptr)
        XutErrNumSet(X_ERR_NOT_FOUND);
    return cb;
}

X_BOOL XutCbListCall(XutCbList list, X_PTR object, X_PTR call_data) {
    if (Null(list))
        return FALSE;
    ListHold hold(list, false);
    Walk walk;
    BeginWalk(list, &walk);
    walk.next = First(list);
    while (XutCb cb = walk.next) {
        // The walk moves on before the function runs, so a callback may destroy itself: cb is not
        // touched after its function returns. If it destroys the following one instead, Unlink
        // corrects next. A callback inserted between the running one and next is not seen by this
        // walk; one that lands behind next is.
        walk.next = Next(list, cb);
        Identify(call_data, cb);
        cb->function(object, call_data, cb->argument);
        // A callback asked for the destruction of the list, or another thread did: the remaining
        // callbacks are skipped.
        if (Pending(list))
            break;
    }
    bool destroy = EndWalk(list, &walk);
    // The read lock has to go first, because XutCbListDestroy takes the write lock and then
    // destroys the lock itself.
    hold.Release();
    if (destroy)
        XutCbListDestroy(list);
    return TRUE;
}

X_BOOL XutCbMergeCall(XutCbList own, XutCbList global, X_PTR object, X_PTR call_data) {
    if (own == nullptr && global == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // One list alone needs no merge, and the same list given twice would otherwise have its
    // callbacks run twice.
    if (own == nullptr || global == nullptr || own == global)
        return XutCbListCall(own != nullptr ? own : global, object, call_data);
    ListHold own_hold(own, false);
    ListHold global_hold(global, false);
    Walk own_walk, global_walk;
    BeginWalk(own, &own_walk);
    BeginWalk(global, &global_walk);
    own_walk.next = First(own);
    global_walk.next = First(global);
    // Takes the higher priority of the two fronts each time. With 5, 1 in own and 5, 3 in global,
    // the order is own 5, global 5, global 3, own 1. Both walks are registered, so a callback may
    // remove entries from either list.
    for (;;) {
        XutCb o = own_walk.next, g = global_walk.next;
        XutCb cb;
        // At equal priority the object's callback goes first.
        if (g != nullptr && (o == nullptr || o->priority < g->priority)) {
            cb = g;
            global_walk.next = Next(global, g);
        } else if (o != nullptr) {
            cb = o;
            own_walk.next = Next(own, o);
        } else {
            break;
        }
        Identify(call_data, cb);
        cb->function(object, call_data, cb->argument);
        // A destruction asked for on either list ends the whole merge, not just that list's share.
        if (Pending(own) || Pending(global))
            break;
    }
    // Both walks end and both locks are released before either list is destroyed, so no
    // destruction happens while this frame still holds a lock or has a walk registered.
    bool destroy_global = EndWalk(global, &global_walk);
    bool destroy_own = EndWalk(own, &own_walk);
    global_hold.Release();
    own_hold.Release();
    if (destroy_own)
        XutCbListDestroy(own);
    if (destroy_global)
        XutCbListDestroy(global);
    return TRUE;
}

X_INT4 XutCbListTraverse(XutCbList list, XutCbListTraverseFunc function, X_PTR argument) {
    if (Null(list, reinterpret_cast<const void *>(function)))
        return 0;
    ListHold hold(list, false);
    Walk walk;
    BeginWalk(list, &walk);
    walk.next = First(list);
    X_INT4 result = 0;
    while (XutCb cb = walk.next) {
        walk.next = Next(list, cb);
        // The visitor may remove or destroy the callback it is given, since next is already set. A
        // result other than 0 stops the traversal and is returned; 0 also stands for an empty
        // list.
        result = function(list, cb, argument);
        if (result != 0 || Pending(list))
            break;
    }
    bool destroy = EndWalk(list, &walk);
    hold.Release();
    if (destroy)
        XutCbListDestroy(list);
    return result;
}

X_BOOL XutCbListIsActive(XutCbList list) {
    if (Null(list))
        return FALSE;
    ListHold hold(list, false);
    // The read lock does not guard active, which other readers change, so the spinlock is needed
    // as well. TRUE also counts a walk by the calling thread itself, as when a callback asks about
    // its own list.
    SpinHold spin(list);
    return list->active > 0 ? TRUE : FALSE;
}

X_BOOL XutCbListGetOwner(XutCbList list, X_PTR *owner) {
    if (Null(list, owner))
        return FALSE;
    *owner = list->owner;
    return TRUE;
}

X_BOOL XutCbListGetType(XutCbList list, XutCbType *type) {
    if (Null(list, type))
        return FALSE;
    *type = list->type;
    return TRUE;
}

// The thresholds are kept and reported but steer nothing: each access says so and fails.
namespace {

// The member pointer selects which threshold to write, so both setters share this body. The value
// is stored even though the result is FALSE.
X_BOOL SetThresh(XutCbList list, X_INT2 XutCbListStruct::*field, X_INT2 value, X_INT4 msg) {
    if (Null(list))
        return FALSE;
    {
        // The scope ends the lock before the message goes out.
        ListHold hold(list, true);
        list->*field = value;
    }
    XutOutCat(2, msg);
    return FALSE;
}

// Counterpart of SetThresh: *value is filled in before the message, although the result is FALSE.
X_BOOL GetThresh(XutCbList list, X_INT2 XutCbListStruct::*field, X_INT2 *value, X_INT4 msg) {
    if (Null(list, value))
        return FALSE;
    {
        ListHold hold(list, false);
        *value = list->*field;
    }
    XutOutCat(2, msg);
    return FALSE;
}

} // namespace

X_BOOL XutCbListSetStartThresh(XutCbList list, X_INT2 value) {
    return SetThresh(list, &XutCbListStruct::start_thresh, value, msg::kCbStartThreshSet);
}

X_BOOL XutCbListGetStartThresh(XutCbList list, X_INT2 *value) {
    return GetThresh(list, &XutCbListStruct::start_thresh, value, msg::kCbStartThreshGet);
}

X_BOOL XutCbListSetCurrentThresh(XutCbList list, X_INT2 value) {
    return SetThresh(list, &XutCbListStruct::current_thresh, value, msg::kCbCurrentThreshSet);
}

X_BOOL XutCbListGetCurrentThresh(XutCbList list, X_INT2 *value) {
    return GetThresh(list, &XutCbListStruct::current_thresh, value, msg::kCbCurrentThreshGet);
}

// Callbacks

X_BOOL XutCbGetFunction(XutCb cb, XutCbFunc *function) {
    if (Null(cb, function))
        return FALSE;
    *function = cb->function;
    return TRUE;
}

X_BOOL XutCbGetArgument(XutCb cb, X_PTR *argument) {
    if (Null(cb, argument))
        return FALSE;
    *argument = cb->argument;
    return TRUE;
}

X_BOOL XutCbGetList(XutCb cb, XutCbList *list) {
    // The list is NULL for a detached callback, and that still counts as success.
    if (Null(cb, list))
        return FALSE;
    *list = cb->list;
    return TRUE;
}

X_BOOL XutCbGetPriority(XutCb cb, X_INT2 *priority) {
    if (Null(cb, priority))
        return FALSE;
    *priority = cb->priority;
    return TRUE;
}

X_BOOL XutCbGetOwner(XutCb cb, X_PTR *owner) {
    // A detached callback and one in a global list both give NULL here; XutCbGetList tells them
    // apart.
    if (Null(cb, owner))
        return FALSE;
    *owner = cb->list != nullptr ? cb->list->owner : nullptr;
    return TRUE;
}

X_BOOL XutCbGetCbType(XutCb cb, XutCbType *type) {
    if (Null(cb, type))
        return FALSE;
    *type = cb->list != nullptr ? cb->list->type : nullptr;
    return TRUE;
}

X_BOOL XutCbSetPriority(XutCb cb, X_INT2 priority) {
    if (Null(cb))
        return FALSE;
    XutCbList list = cb->list;
    // Detached: the priority is just kept for a later insertion, and the change function is not
    // called.
    if (list == nullptr) {
        cb->priority = priority;
        return TRUE;
    }
    ListHold hold(list, true);
    // Leaving early keeps the callback's place among its equals; moving it would put it behind
    // them.
    if (cb->priority == priority)
        return TRUE;
    // The callback is taken out at its old place, then inserted by the new priority, so the value
    // must change between the two steps. Walks that had it as next go on to its old successor.
    // Raised from 1 to 3 in a list of 5, 3, 1, it still ends up third, behind the other 3.
    Unlink(list, cb);
    cb->priority = priority;
    InsertByPriority(list, cb);
    Notify(cb, kPriorityChanged);
    return TRUE;
}

namespace {

// (function, argument) pairs are unique in a list: a change that would repeat one is refused.
X_BOOL Change(XutCb cb, XutCbFunc function, X_PTR argument, X_INT4 kind) {
    XutCbList list = cb->list;
    ListHold hold(list, true);
    // The search and the change share one write hold. The callback's present pair counts as taken
    // too, so setting the value it already has returns FALSE without a notification.
    if (Find(list, function, argument) != nullptr)
        return FALSE;
    cb->function = function;
    cb->argument = argument;
    Notify(cb, kind);
    return TRUE;
}

} // namespace

X_BOOL XutCbSetArgument(XutCb cb, X_PTR argument) {
    if (Null(cb))
        return FALSE;
    // A detached callback has no list in which its pair could clash, and no lock to take.
    if (cb->list == nullptr) {
        cb->argument = argument;
        Notify(cb, kArgumentChanged);
        return TRUE;
    }
    return Change(cb, cb->function, argument, kArgumentChanged);
}

X_BOOL XutCbSetFunction(XutCb cb, XutCbFunc function) {
    if (Null(cb, Fn(function)))
        return FALSE;
    if (cb->list == nullptr) {
        cb->function = function;
        Notify(cb, kFunctionChanged);
        return TRUE;
    }
    return Change(cb, function, cb->argument, kFunctionChanged);
}

// Replaces the function that Notify calls; NULL turns notifications off. The replacement itself is
// not announced to the old function or the new one.
X_BOOL XutCbSetChangeFunction(XutCb cb, XutCbChangeFunc function, X_PTR argument) {
    if (Null(cb))
        return FALSE;
    if (cb->list == nullptr) {
        cb->change_function = function;
        cb->change_argument = argument;
        return TRUE;
    }
    ListHold hold(cb->list, true);
    cb->change_function = function;
    cb->change_argument = argument;
    return TRUE;
}

X_BOOL XutCbDestroy(XutCb cb) {
    if (Null(cb))
        return FALSE;
    if (XutCbList list = cb->list) {
        // The scope releases the lock before the notification, so the change function runs without
        // it and finds the callback already detached. A callback may come here from its own call,
        // as the walk has already moved past it.
        ListHold hold(list, true);
        Unlink(list, cb);
        cb->list = nullptr;
    }
    Notify(cb, kDestroyed);
    X_FREE(cb);
    return TRUE;
}

// Dumps

namespace {
// Makes a pointer an unsigned long to match the %lx of the dump formats.
unsigned long Word(const void *p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// Takes no lock itself; XutCbPrintList calls it with the read lock held. A detached callback
// prints 0 for list, owner and type number.
void PrintCb(XutCb cb, XutCbPrintFunc print) {
    XutCbList list = cb->list;
    print("Cb dump of %lx ", Word(cb));
    print("Func: %lx, arg: %lx\n", Word(Fn(cb->function)), Word(cb->argument));
    print("\tList: %lx, pri: %d ", Word(list), static_cast<int>(cb->priority));
    print("Owner: %lx, Type Num: %ld\n", Word(list != nullptr ? list->owner : nullptr),
          static_cast<long>(list != nullptr ? list->type->number : 0));
}
} // namespace

X_BOOL XutCbPrint(XutCb cb, XutCbPrintFunc print) {
    if (Null(cb, reinterpret_cast<const void *>(print)))
        return FALSE;
    PrintCb(cb, print);
    return TRUE;
}

X_BOOL XutCbPrintList(XutCbList list, XutCbPrintFunc print) {
    if (Null(list, reinterpret_cast<const void *>(print)))
        return FALSE;
    // Held over the whole dump so that the count printed agrees with the entries that follow. The
    // print function therefore runs under the read lock.
    ListHold hold(list, false);
    print("Cb List Dump of %lx ", Word(list));
    print("Owner: %lx, Type: %ld\n", Word(list->owner), static_cast<long>(list->type->number));
    print("Current List has %ld entries:\n", static_cast<long>(list->count));
    for (XutCb cb = First(list); cb != nullptr; cb = Next(list, cb)) {
        PrintCb(cb, print);
        print("\n");
    }
    print("Start thresh %d, current thresh: %d ", static_cast<int>(list->start_thresh),
          static_cast<int>(list->current_thresh));
    return TRUE;
}

X_BOOL XutCbPrintType(XutCbType type, XutCbPrintFunc print) {
    if (Null(type, reinterpret_cast<const void *>(print)))
        return FALSE;
    print("Callback Type Dump at %lx, Type Number: %ld\n", Word(type),
          static_cast<long>(type->number));
    print("Callback type name: %s\n", type->name != nullptr ? type->name : "Unnamed");
    print("Global flag: ");
    // A flag outside the three known values prints nothing after the label, and the dump goes on
    // with the local flag.
    switch (type->glob_flag.load()) {
    case kGlobalOnly:
        print("global_only ");
        break;
    case kNoGlobals:
        print("no_globals ");
        break;
    case kGlobalsOk:
        print("globals_ok ");
        break;
    default:
        break;
    }
    print(type->local_flag != kIndirect ? "direct\n" : "indirect\n");
    return TRUE;
}
