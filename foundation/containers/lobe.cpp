// Lobes: numbered process-wide slots that attach a value to any object address, so that
// one layer can hang data on another's objects without a field in them.
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/lobe.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>

#include <cstring>

#include "foundation/core/alloc.h"
#include "foundation/sync/sync.h"

// Keeps a process-wide table of lobes by number, and in each lobe a hash from object address to a
// heap copy of the value set for that object. Declaring a lobe finds or makes it under the process
// mutex; setting, getting and deleting then go by the lobe handle and hold that lobe's own mutex.
// Values are byte blocks of one size or strings, as the lobe's size tells. Where both mutexes are
// needed the process mutex comes first, as in XutLobeClear, and new code must keep that order.
struct XutLobeStruct {
    X_INT4 number;
    XutHash values; // object address -> value storage
    XutMutex mutex; // taken only in thread mode
    X_INT4 size;    // bytes, or -1 for a string
};

namespace {

constexpr X_INT4 kString = -1;

// Created under the process mutex with the first lobe, never destroyed.
XutHash lobe_table = nullptr;

// The number itself is the key; going through intptr_t brings it to pointer width before the cast.
X_PTR Key(X_INT4 number) {
    return reinterpret_cast<X_PTR>(static_cast<intptr_t>(number));
}

// Holds a lobe's mutex for a scope. Whether to lock is decided once and kept in mutex_, so the
// unlock matches the lock even if thread mode changes in between.
class LobeHold {
  public:
    explicit LobeHold(XutLobe lobe) : mutex_(plex::ut::ThreadMode() ? lobe->mutex : nullptr) {
        if (mutex_ != nullptr)
            XutMutexLock(mutex_, -1.0);
    }
    ~LobeHold() {
        if (mutex_ != nullptr)
            XutMutexUnlock(mutex_);
    }
    LobeHold(const LobeHold &) = delete;
    LobeHold &operator=(const LobeHold &) = delete;

  private:
    XutMutex mutex_;
};

using ProcessHold = plex::ut::ProcessLock;

// The first declaration of a number fixes its size; a later one gets the existing lobe and its
// size argument is not used.
XutLobe Declare(X_INT4 number, X_INT4 size) {
    ProcessHold hold;
    if (lobe_table == nullptr && (lobe_table = XutHashCreateInt(10)) == nullptr)
        return nullptr;
    auto lobe = static_cast<XutLobe>(XutHashLookup(lobe_table, Key(number)));
    if (lobe != nullptr)
        return lobe;
    lobe = static_cast<XutLobe>(X_CALLOC(sizeof(XutLobeStruct)));
    if (lobe == nullptr)
        return plex::core::OutOfMemory<XutLobe>(nullptr);
    lobe->number = number;
    lobe->values = XutHashCreatePtr(10);
    // Made in either mode, so that a lobe declared before thread mode begins has a mutex when
    // LobeHold wants one.
    lobe->mutex = lobe->values != nullptr ? XutMutexCreateFast(0) : nullptr;
    lobe->size = size;
    // A failure of the hash, the mutex or the insert ends here, and what was made is undone in
    // reverse order.
    if (lobe->mutex == nullptr || !XutHashInsert(lobe_table, Key(number), lobe)) {
        if (lobe->mutex != nullptr)
            XutMutexDestroy(lobe->mutex);
        if (lobe->values != nullptr)
            XutHashDestroy(lobe->values, nullptr, nullptr);
        X_FREE(lobe);
        return nullptr;
    }
    return lobe;
}

// Strings are copied with their terminator. A size of 0 still gets one byte, since a null result
// stands for a refused allocation.
X_PTR CopyOf(XutLobe lobe, const void *value) {
    size_t bytes = lobe->size == kString ? std::strlen(static_cast<const char *>(value)) + 1
                                         : static_cast<size_t>(lobe->size);
    X_PTR storage = X_MALLOC(bytes > 0 ? bytes : 1);
    if (storage == nullptr)
        return plex::core::OutOfMemory<X_PTR>(nullptr);
    std::memcpy(storage, value, bytes);
    return storage;
}

// Under the lobe's hold; false with error 30 (the old value kept) when the heap refuses.
bool Store(X_PTR object, XutLobe lobe, const void *value) {
    XutHashBucket entry = XutHashLookupBucket(lobe->values, object);
    if (entry == nullptr) {
        X_PTR copy = CopyOf(lobe, value);
        if (copy == nullptr)
            return false;
        if (!XutHashInsert(lobe->values, object, copy)) {
            X_FREE(copy);
            return false;
        }
    } else if (lobe->size == kString) {
        // Copy before freeing: the new string may be the one stored.
        X_PTR old = XutHashBucketGetValue(entry);
        X_PTR copy = CopyOf(lobe, value);
        if (copy == nullptr)
            return false;
        XutHashBucketSetValue(entry, copy);
        X_FREE(old);
    } else {
        // A fixed-size value is overwritten in its block, so its address stays the same, whereas a
        // string gets a new block on each set.
        std::memcpy(XutHashBucketGetValue(entry), value, static_cast<size_t>(lobe->size));
    }
    return true;
}

void Remove(X_PTR object, XutLobe lobe) {
    if (XutHashLookupBucket(lobe->values, object) == nullptr)
        return;
    X_FREE(XutHashDelete(lobe->values, object));
}

bool Usable(XutLobe lobe, const void *value) {
    if (lobe == nullptr || value == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    return true;
}

// With only_new, the test and the store share one hold, so in thread mode two threads cannot both
// find the object without a value.
X_BOOL Set(X_PTR object, XutLobe lobe, const void *value, bool only_new) {
    if (!Usable(lobe, value))
        return FALSE;
    LobeHold hold(lobe);
    if (only_new && XutHashLookupBucket(lobe->values, object) != nullptr)
        return FALSE;
    return Store(object, lobe, value) ? TRUE : FALSE;
}

} // namespace

XutLobe XutLobeDeclare(X_INT4 number, X_INT4 size) {
    // Negative sizes are refused because -1 marks a string lobe.
    if (size < 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    return Declare(number, size);
}

XutLobe XutLobeStringDeclare(X_INT4 number) {
    return Declare(number, kString);
}

XutLobe XutLobeLookup(X_INT4 number) {
    ProcessHold hold;
    if (lobe_table == nullptr)
        return nullptr;
    return static_cast<XutLobe>(XutHashLookup(lobe_table, Key(number)));
}

XutHash XutLobeTable(void) {
    ProcessHold hold;
    return lobe_table;
}

X_INT4 XutLobeGetSize(XutLobe lobe) {
    return lobe == nullptr ? 0 : lobe->size;
}

// Returns the lobe's own storage, not a copy; deleting the value or setting a new string frees it.
X_PTR XutLobeFindValue(X_PTR object, XutLobe lobe) {
    if (lobe == nullptr)
        return nullptr;
    LobeHold hold(lobe);
    return XutHashLookup(lobe->values, object);
}

X_BOOL XutLobeSet(X_PTR object, XutLobe lobe, X_PTR value) {
    return Set(object, lobe, value, false);
}

X_BOOL XutLobeCheckSet(X_PTR object, XutLobe lobe, X_PTR value) {
    return Set(object, lobe, value, true);
}

X_BOOL XutLobeGet(X_PTR object, XutLobe lobe, X_PTR out) {
    if (!Usable(lobe, out))
        return FALSE;
    LobeHold hold(lobe);
    X_PTR storage = XutHashLookup(lobe->values, object);
    // An object without a value leaves out as it was, and no error is set here.
    if (storage == nullptr)
        return FALSE;
    if (lobe->size == kString)
        std::strcpy(static_cast<char *>(out), static_cast<const char *>(storage));
    else
        std::memcpy(out, storage, static_cast<size_t>(lobe->size));
    return TRUE;
}

X_BOOL XutLobeDelete(X_PTR object, XutLobe lobe) {
    if (lobe == nullptr)
        return FALSE;
    LobeHold hold(lobe);
    Remove(object, lobe);
    return FALSE;
}

// Drops the object's value from each lobe. Values go by address alone, so one left behind would be
// found by a later object at the same address.
X_BOOL XutLobeClear(X_PTR object) {
    if (object == nullptr)
        return TRUE;
    ProcessHold hold;
    if (lobe_table == nullptr)
        return TRUE;
    XutHashTraverse(
        lobe_table,
        [](X_PTR, X_PTR value, X_PTR arg) -> X_INT4 {
            auto lobe = static_cast<XutLobe>(value);
            LobeHold lobe_hold(lobe);
            Remove(arg, lobe);
            return 0;
        },
        object);
    return TRUE;
}

// The function gets the object address as key and the value storage as value, and runs while the
// lobe's mutex is held in thread mode.
X_INT4 XutLobeTraverse(XutLobe lobe, XutHashTraverseFunc function, X_PTR argument) {
    if (lobe == nullptr)
        return 0;
    if (function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    LobeHold hold(lobe);
    return XutHashTraverse(lobe->values, function, argument);
}
