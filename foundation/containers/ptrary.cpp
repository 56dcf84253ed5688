// XutPtrAry: a growable array of words in insertion order. Every change is reported to the
// array's "ptr_ary_change" callbacks after it is made.
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/ptrary.h>
#include <plexcore/ut/sync.h>

#include <climits>
#include <cstring>

#include "foundation/containers/heapsort.h"
#include "foundation/core/alloc.h"
#include "foundation/sync/sync.h"

// Holds words in a block that grows in steps of the capacity given at creation, and tells
// registered callbacks about changes. A changing call checks the array, edits items and count,
// passes through Report and ends in Done. Because a callback may destroy the array, reporting and
// destroyed keep the record alive until the outermost call is over, so code that runs after a
// report must test destroyed before it uses the items. No lock is taken on the array, so threads
// that share one must be kept apart by their callers.
struct XutPtrAryStruct {
    X_PTR *items; // capacity + 1 slots: the sort uses the extra one
    X_INT4 capacity;
    X_INT4 count;
    X_INT4 step;
    XutCbList changes;
    // Reports under way; a destroy from a change callback leaves the record to the
    // outermost changing call, which frees it when its reports are over.
    X_INT4 reporting;
    X_INT4 destroyed;
};

namespace {

// These values reach the callbacks as the kind of change, so their order must not shift.
// kRemovedAll, kCleared and kSorted are reported with index -1, as they concern no single
// position.
enum Kind { kInserted = 0, kRemoved, kReplaced, kRemovedAll, kSwapped, kCleared, kSorted };

// Null items mark an array that was destroyed while a report was under way, so calls made from its
// callbacks after that fail here.
bool Usable(XutPtrAry array) {
    if (array == nullptr || array->items == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    return true;
}

// False with the error set when the heap refuses or the capacity passes 2^31 - 1; the
// array is then as it was.
bool Resize(XutPtrAry array, X_INT8 capacity) {
    // The largest capacity is INT_MAX - 1, so that the number of slots with the spare one still
    // fits in an int.
    if (capacity > INT_MAX - 1) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return false;
    }
    // The result goes to a local first: a refused growth must not lose the old block, which the
    // array still owns. On the first call, from XutPtrAryCreate, items is null.
    auto *items = static_cast<X_PTR *>(
        X_REALLOC(array->items, sizeof(X_PTR) * (static_cast<size_t>(capacity) + 1)));
    if (items == nullptr)
        return plex::core::OutOfMemory(false);
    array->items = items;
    array->capacity = static_cast<X_INT4>(capacity);
    return true;
}

// Grows by one step when full: with step 4, a full array of 4 goes to capacity 8. The sum is made
// in X_INT8 so that Resize sees a too large value instead of an overflowed one.
bool MakeRoom(XutPtrAry array) {
    return array->count < array->capacity ||
           Resize(array, static_cast<X_INT8>(array->capacity) + array->step);
}

// Callers have finished their change before this call, so a callback sees the new state and may
// change the array again, which nests another report.
void Report(XutPtrAry array, X_INT4 kind, X_PTR item, X_INT4 index, X_PTR item2 = nullptr,
            X_INT4 index2 = -1) {
    if (array->changes == nullptr || array->destroyed)
        return;
    XutPtrAryChangeData change{nullptr, kind, item, index, item2, index2};
    // A count rather than a flag, since a callback's own change reports in turn; the record may go
    // when the count is back at 0.
    array->reporting++;
    XutCbListCall(array->changes, array, &change);
    array->reporting--;
}

// Every changing call ends here: the record of an array destroyed during its reports goes
// once the outermost report is over.
X_BOOL Done(XutPtrAry array, X_BOOL result) {
    if (array->destroyed && array->reporting == 0)
        X_FREE(array);
    return result;
}

// index must be from 0 to count; with index equal to count no word moves. With 5 items and index
// 2, three words move up by one. If room cannot be made, the array is unchanged.
bool InsertAt(XutPtrAry array, X_PTR item, X_INT4 index) {
    if (!MakeRoom(array))
        return false;
    std::memmove(array->items + index + 1, array->items + index,
                 sizeof(X_PTR) * static_cast<size_t>(array->count - index));
    array->items[index] = item;
    array->count++;
    return true;
}

// Closes the gap and keeps the capacity. With 5 items and index 1, three words move down; for the
// last index none do.
void RemoveAt(XutPtrAry array, X_INT4 index) {
    std::memmove(array->items + index, array->items + index + 1,
                 sizeof(X_PTR) * static_cast<size_t>(array->count - index - 1));
    array->count--;
}

// Linear search by word value that gives the first occurrence, or -1.
X_INT4 Find(XutPtrAry array, X_PTR item) {
    for (X_INT4 i = 0; i < array->count; i++)
        if (array->items[i] == item)
            return i;
    return -1;
}

void EachItem(XutPtrAry array, XutPtrAryItemFunc function, X_PTR argument) {
    if (function == nullptr)
        return;
    for (X_INT4 i = 0; i < array->count; i++)
        function(i, array->items[i], argument);
}

bool InRange(XutPtrAry array, X_INT4 index) {
    if (index < 0 || index >= array->count) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return false;
    }
    return true;
}

// Before (offset 0) or after (offset 1) the first occurrence of an existing item.
X_BOOL InsertNear(XutPtrAry array, X_PTR existing, X_PTR item, X_INT4 offset) {
    if (!Usable(array))
        return FALSE;
    // With the existing item at 2, offset 0 puts the new one at 2 and moves the existing one to 3,
    // while offset 1 puts the new one at 3.
    X_INT4 at = Find(array, existing);
    if (at < 0) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    if (!InsertAt(array, item, at + offset))
        return FALSE;
    Report(array, kInserted, item, at + offset);
    return Done(array, TRUE);
}

} // namespace

XutPtrAry XutPtrAryCreate(X_INT4 capacity) {
    if (capacity < 1) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    auto *array = static_cast<XutPtrAry>(X_CALLOC(sizeof(XutPtrAryStruct)));
    if (array == nullptr)
        return plex::core::OutOfMemory<XutPtrAry>(nullptr);
    // Set once here and at least 1, which MakeRoom needs to gain room and XutPtrAryAppendAll needs
    // for its remainder.
    array->step = capacity;
    if (!Resize(array, capacity)) {
        X_FREE(array);
        return nullptr;
    }
    return array;
}

// Offers each item to function before the block is freed, then gives up the callback list, the
// items and the record.
X_BOOL XutPtrAryDestroy(XutPtrAry array, XutPtrAryItemFunc function, X_PTR argument) {
    if (!Usable(array))
        return FALSE;
    EachItem(array, function, argument);
    X_BOOL result = TRUE;
    if (array->changes != nullptr && !XutCbListDestroy(array->changes))
        result = FALSE; // the call under way destroys the list when it ends
    array->changes = nullptr;
    X_FREE(array->items);
    // From here on Usable refuses the array, so a callback still to run cannot reach the freed
    // block through these calls.
    array->items = nullptr;
    array->count = array->capacity = 0;
    array->destroyed = 1;
    // A Report further up the stack will still read the record, so it stays until Done of the
    // outermost changing call frees it.
    if (array->reporting > 0)
        return FALSE;
    X_FREE(array);
    return result;
}

// Empties the array but keeps its block, so refilling up to the old capacity needs no allocation.
X_BOOL XutPtrAryClear(XutPtrAry array, XutPtrAryItemFunc function, X_PTR argument) {
    if (!Usable(array))
        return FALSE;
    EachItem(array, function, argument);
    array->count = 0;
    Report(array, kCleared, nullptr, -1);
    return Done(array, TRUE);
}

X_BOOL XutPtrAryAppend(XutPtrAry array, X_PTR item, X_INT4 *index) {
    if (!Usable(array))
        return FALSE;
    X_INT4 at = array->count;
    if (!InsertAt(array, item, at))
        return FALSE;
    if (index != nullptr)
        *index = at;
    Report(array, kInserted, item, at);
    return Done(array, TRUE);
}

X_BOOL XutPtrAryInsertItemAtIndex(XutPtrAry array, X_PTR item, X_INT4 index) {
    if (!Usable(array))
        return FALSE;
    // index may equal count, which appends; InRange would refuse that.
    if (index < 0 || index > array->count) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    if (!InsertAt(array, item, index))
        return FALSE;
    Report(array, kInserted, item, index);
    return Done(array, TRUE);
}

X_BOOL XutPtrAryInsertBefore(XutPtrAry array, X_PTR existing, X_PTR item) {
    return InsertNear(array, existing, item, 0);
}

X_BOOL XutPtrAryInsertAfter(XutPtrAry array, X_PTR existing, X_PTR item) {
    return InsertNear(array, existing, item, 1);
}

// The new items get the positions from *first to *last. An empty source sets *last to *first - 1
// and makes no report.
X_BOOL XutPtrAryAppendAll(XutPtrAry destination, XutPtrAry source, X_INT4 *first, X_INT4 *last) {
    if (!Usable(destination) || !Usable(source))
        return FALSE;
    X_INT4 added = source->count;
    X_INT4 start = destination->count;
    // Added up in X_INT8, as two counts that each fit in X_INT4 may not fit when summed.
    X_INT8 wanted = static_cast<X_INT8>(start) + added;
    if (wanted > destination->capacity) {
        X_INT4 step = destination->step;
        // Goes to the next multiple of step above wanted. With step 10 and 13 items wanted, 10 - 3
        // + 13 gives 20; an exact 20 gives 30.
        if (!Resize(destination, step - wanted % step + wanted))
            return FALSE;
    }
    auto total = static_cast<X_INT4>(wanted);
    // Read the source after the resize: it may be the destination itself.
    std::memcpy(destination->items + start, source->items,
                sizeof(X_PTR) * static_cast<size_t>(added));
    destination->count = total;
    if (first != nullptr)
        *first = start;
    if (last != nullptr)
        *last = total - 1;
    // Each report reads the array afresh: a callback may have grown, shrunk or destroyed it.
    for (X_INT4 i = start; i < total && !destination->destroyed && i < destination->count; i++)
        Report(destination, kInserted, destination->items[i], i);
    return Done(destination, TRUE);
}

X_BOOL XutPtrAryRemoveItemAtIndex(XutPtrAry array, X_INT4 index, X_PTR *item) {
    if (!Usable(array))
        return FALSE;
    // An empty array has its own error, X_ERR_VALUE_TOO_SMALL, so this test must come before
    // InRange, which would set X_ERR_VALUE_INVALID.
    if (array->count == 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    if (!InRange(array, index))
        return FALSE;
    // Saved first, because RemoveAt overwrites the slot and both the caller and the report need
    // the word.
    X_PTR removed = array->items[index];
    RemoveAt(array, index);
    if (item != nullptr)
        *item = removed;
    Report(array, kRemoved, removed, index);
    return Done(array, TRUE);
}

// Takes out the first occurrence; later equal items stay and move down by one.
X_BOOL XutPtrAryRemove(XutPtrAry array, X_PTR item) {
    if (!Usable(array))
        return FALSE;
    if (array->count == 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    X_INT4 at = Find(array, item);
    if (at < 0) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    RemoveAt(array, at);
    Report(array, kRemoved, item, at);
    return Done(array, TRUE);
}

X_BOOL XutPtrAryRemoveAll(XutPtrAry array, X_PTR item, X_INT4 *count) {
    if (!Usable(array) || count == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *count = 0;
    // Packs the kept items toward the front in one pass and in order. Removing A from A, B, A, C
    // writes B to 0 and C to 1, leaving count 2 and *count 2.
    X_INT4 kept = 0;
    for (X_INT4 i = 0; i < array->count; i++) {
        if (array->items[i] == item)
            ++*count;
        else
            array->items[kept++] = array->items[i];
    }
    array->count = kept;
    if (*count == 0) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    // One report stands for all the occurrences; the callbacks are not told the positions.
    Report(array, kRemovedAll, item, -1);
    return Done(array, TRUE);
}

X_BOOL XutPtrAryReplaceItemAtIndex(XutPtrAry array, X_PTR item, X_INT4 index, X_PTR *old_item) {
    if (!Usable(array) || !InRange(array, index))
        return FALSE;
    // The old item must be read before the slot is overwritten, and the report carries the new
    // item alone.
    if (old_item != nullptr)
        *old_item = array->items[index];
    array->items[index] = item;
    Report(array, kReplaced, item, index);
    return Done(array, TRUE);
}

X_BOOL XutPtrArySwapItems(XutPtrAry array, X_INT4 index1, X_INT4 index2) {
    if (!Usable(array) || !InRange(array, index1) || !InRange(array, index2))
        return FALSE;
    X_PTR t = array->items[index1];
    array->items[index1] = array->items[index2];
    array->items[index2] = t;
    // Reported after the exchange, so each item goes with the position it now has. Equal indexes
    // change nothing but are still reported.
    Report(array, kSwapped, array->items[index1], index1, array->items[index2], index2);
    return Done(array, TRUE);
}

X_BOOL XutPtrArySort(XutPtrAry array, XutPtrAryCompareFunc compare) {
    if (!Usable(array))
        return FALSE;
    if (compare == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The sort writes to items[count], which the extra slot covers even when count equals
    // capacity. It works on this block and count throughout, so compare must not change the array.
    plex::ut::HeapSortWithSlot(array->items, nullptr, array->count, compare);
    Report(array, kSorted, nullptr, -1);
    return Done(array, TRUE);
}

X_BOOL XutPtrAryGetItemAtIndex(XutPtrAry array, X_INT4 index, X_PTR *item) {
    if (!Usable(array) || !InRange(array, index))
        return FALSE;
    if (item == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *item = array->items[index];
    return TRUE;
}

// Gives the first position of item. *index is written on success and otherwise left alone.
X_BOOL XutPtrAryGetItemIndex(XutPtrAry array, X_PTR item, X_INT4 *index) {
    if (!Usable(array) || index == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    X_INT4 at = Find(array, item);
    if (at < 0) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    *index = at;
    return TRUE;
}

// An absent item also sets X_ERR_NOT_FOUND, so a plain test for membership can change the current
// error.
X_BOOL XutPtrAryItemExists(XutPtrAry array, X_PTR item) {
    if (!Usable(array))
        return FALSE;
    if (Find(array, item) < 0) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

X_BOOL XutPtrAryGetItemCount(XutPtrAry array, X_INT4 *count) {
    if (!Usable(array) || count == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *count = array->count;
    return TRUE;
}

// Hands out the array's own block, not a copy. Resize may move it, so the address must be fetched
// again after a call that can add items.
X_PTR *XutPtrAryGetArray(XutPtrAry array) {
    if (array == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    return array->items;
}

namespace {

constexpr X_INT4 kChangeType = -107;

// Two threads may register the first change callbacks of two arrays at once: the type is
// looked up, created and given its flags in one hold of the process mutex.
XutCbType ChangeType() {
    XutCbType type = XutCbTypeNumLookup(kChangeType);
    if (type != nullptr)
        return type;
    plex::ut::ProcessLock lock;
    // Looked up again under the mutex, because another thread may have created the type since the
    // first lookup.
    type = XutCbTypeNumLookup(kChangeType);
    if (type == nullptr) {
        type = XutCbTypeCreate(kChangeType, "ptr_ary_change");
        if (type != nullptr) {
            XutCbTypeSetGlobFlag(type, 1);
            XutCbTypeSetLocalFlag(type, 1);
        }
    }
    return type;
}

} // namespace

XutCb XutPtrAryChangeCbCreate(XutPtrAry array, XutCbFunc function, X_PTR argument) {
    if (!Usable(array) || function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // The list is made with the first callback, so an array that nobody watches has none and
    // Report returns at once.
    if (array->changes == nullptr) {
        XutCbType type = ChangeType();
        if (type == nullptr || (array->changes = XutCbListCreate(type, array)) == nullptr)
            return nullptr;
    }
    return XutCbListCbCreate(array->changes, function, argument);
}

// Creates neither the list nor the type: an array on which no callback was ever registered gives
// X_ERR_NOT_FOUND.
XutCb XutPtrAryChangeCbLookup(XutPtrAry array, XutCbFunc function, X_PTR argument) {
    if (!Usable(array) || function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (array->changes == nullptr || XutCbTypeNumLookup(kChangeType) == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    return XutCbListCbLookup(array->changes, function, argument);
}
