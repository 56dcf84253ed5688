// Ring buffers: filing values into buffers by their store rules, in time order, and into
// the sorted history; growth.
//
// Every store first prepares what it may need (growth, text blocks, pointer-count room),
// then commits without allocating: a refused allocation leaves the ring as it was.
#include "foundation/system/ring.h"
#include "foundation/system/ringcount.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>

#include <cmath>

#include "foundation/core/alloc.h"

using namespace plex::ring;

namespace {

// Files a value into a ring in three ways: into the buffers by their own rules, into one buffer at
// its place in time, or into the history together with the buffers. For each way a planning
// function decides what to do without changing anything, a preparing function gets the memory the
// plan needs, and a commit carries it out. A commit either reuses the plan or makes it again, so
// nothing may change the buffer between the two. A status of 0 marks a slot as unused throughout.
X_UINT4 BufferCount(XutRing ring) {
    X_UINT4 n = 0;
    for (XutRingHdr h = FirstBuffer(ring); h != nullptr; h = NextBuffer(ring, h))
        n++;
    return n;
}

// Only non-null values of void rings are counted. One value adds at most one key however many
// entries hold it, so room for n, one per store, is enough.
bool ReserveCounts(XutRing ring, X_PTR value, X_UINT4 n) {
    return RingType(ring) != kVoid || value == nullptr || Counts(ring).Reserve(n);
}

bool PrepareTarget(XutRing ring, XutRingEntry *e, X_PTR value) {
    return RingType(ring) != kString || EnsureBlocks(e, static_cast<X_CONST_STR>(value));
}

// Runs before the slot is written or released, so the callbacks still find the old value; an
// unused slot has none to report.
void CallOverwrite(XutRingHdr h, XutRingEntry *e) {
    XutCbList list = OverwriteList(h->ring);
    if (list == nullptr || e->status == 0)
        return;
    XutRingOverwriteCallData data{nullptr, h, e};
    XutCbListCall(list, h->ring, &data);
}

long Sec(const XutTimeStruct &t) {
    return static_cast<long>(t.seconds);
}
long Usec(const XutTimeStruct &t) {
    return static_cast<long>(t.microseconds);
}

void Reversal(XutRingHdr h, const XutTimeStruct &t) {
    if (!DebugOn())
        return;
    TimeLine();
    XutWarning("Time reversal Buffer %s, incr %ld.%06ld (%ld.%06ld vs %ld.%06ld) - data ignored\n",
               RingName(h->ring), Sec(h->increment), Usec(h->increment), Sec(t), Usec(t),
               Sec(h->current->time), Usec(h->current->time));
}

// ---- the per-buffer store

enum class Act { kIgnore, kCurrent, kStore };
// What a store does to next_boundary: leave it, work out the next one from the new time, or set it
// to the new time itself.
enum class Bound { kKeep, kFromTime, kTime };

// Word-sized fields: a plan is written field by field and copied whole, and byte fields
// read back in wider loads stall the copy.
struct Plan {
    Act act;
    Bound bound;
    XutRingEntry *target;
    X_INT4 grow;
    X_INT4 duplicate;
};

bool SpanShort(XutRingHdr h) {
    XutTimeStruct span;
    XutRingBufferSpan(h, &span);
    return Cmp(span, h->min_span) < 0;
}

// Written in place: the plan is read again at once, and a copy of one built elsewhere
// would stall on its fresh stores.
void PlanStore(XutRingHdr h, const XutTimeStruct &t, X_PTR value, Plan &p) {
    p.act = Act::kIgnore;
    p.bound = Bound::kKeep;
    p.target = nullptr;
    p.grow = 0;
    p.duplicate = 0;
    if (Empty(h)) {
        p.act = Act::kStore;
        p.target = h->start;
        p.bound = Bound::kFromTime;
        return;
    }
    XutRingEntry *cur = h->current;
    // Tested before the time, so a repeated value returns the current entry even when its time is
    // older, and that entry's time is not refreshed.
    if ((h->flags & kValueRepeat) == 0 && ValuesEqual(RingType(h->ring), cur, value)) {
        p.act = Act::kCurrent;
        return;
    }
    int order = Cmp(t, cur->time);
    if (order < 0)
        return;
    p.act = Act::kStore;
    // Two entries may not share a time here, so a value at the newest entry's time replaces that
    // entry.
    if ((h->flags & kTimeRepeat) == 0 && order == 0) {
        p.target = cur;
        p.duplicate = 1;
        return;
    }
    // Growth is asked for only while the held entries span less than min_span. Otherwise a full
    // buffer keeps its size and a new entry takes the place of the oldest.
    p.grow = (h->flags & kFixed) == 0 && Full(h) && h->size < kMaxEntries && SpanShort(h) ? 1 : 0;
    if ((h->flags & kTimeRepeat) != 0) {
        p.target = After(h, cur);
        return;
    }
    bool single = cur == h->start && !Full(h);
    // Take an increment of 10, a boundary of 30 and several entries. The current one at 20 sits at
    // the interval's start, so 25 gets a new slot; 27 then replaces 25; 30 would replace 27 and
    // move the boundary, while 34 would take a new slot.
    bool at_start = Micros(cur->time) == Micros(h->next_boundary) - Micros(h->increment);
    int edge = Cmp(t, h->next_boundary);
    if (edge <= 0) {
        // Up to the boundary the interval's entry is replaced; the first value of a
        // buffer, and the one at the interval's start, keep theirs.
        p.target = single || at_start ? After(h, cur) : cur;
        p.bound = edge == 0 ? Bound::kFromTime : Bound::kKeep;
    } else {
        p.target = After(h, cur);
        // With no increment the boundary becomes the stored time, so the next later value is past
        // it and gets a slot of its own.
        p.bound =
            (h->flags & kFixed) != 0 || Micros(h->increment) <= 0 ? Bound::kTime : Bound::kFromTime;
    }
    return;
}

// Growth and text blocks for the store; false when memory is refused. The plan made is
// kept in *kept when given, for the commit.
bool StorePrepare(XutRingHdr h, const XutTimeStruct &t, X_PTR value, Plan *kept = nullptr) {
    Plan local;
    Plan &p = kept != nullptr ? *kept : local;
    PlanStore(h, t, value, p);
    if (p.grow) {
        if (!XutRingReallocArray(h, utRingGetNewSize(h)))
            return false;
        // Growth may replace the array and leaves the buffer no longer full, so the first plan's
        // target cannot be used.
        PlanStore(h, t, value, p);
    }
    return p.act != Act::kStore || PrepareTarget(h->ring, p.target, value);
}

XutRingEntry *StoreCommit(XutRingHdr h, const XutTimeStruct &t, X_PTR value, X_UINT2 status,
                          X_INT2 extra, const Plan *kept = nullptr) {
    Plan local;
    if (kept == nullptr)
        PlanStore(h, t, value, local);
    const Plan &p = kept != nullptr ? *kept : local;
    if (p.act == Act::kIgnore) {
        Reversal(h, t);
        return nullptr;
    }
    if (p.act == Act::kCurrent)
        return h->current;
    if (p.duplicate && DebugOn()) {
        X_CONST_STR name = RawName(h->ring);
        if (name == nullptr || name[0] != '_') {
            TimeLine();
            XutDebug("Duplicate timestamp received for %s, incr %ld.%06ld\n", RingName(h->ring),
                     Sec(h->increment), Usec(h->increment));
            XutDebug("at time %ld.%06ld - overwriting previous value\n", Sec(t), Usec(t));
        }
    }
    utRingStoreValue(h, p.target, &t, value, status, extra, nullptr);
    h->current = p.target;
    if (p.bound == Bound::kFromTime)
        h->next_boundary = NextBoundary(h, t);
    else if (p.bound == Bound::kTime)
        h->next_boundary = t;
    return p.target;
}

// ---- insertion in time order

enum class Ins { kStore, kIgnore, kInto, kShiftOldest, kShiftUp };

struct InsertPlan {
    Ins kind;
    XutRingEntry *at; // kInto: the entry; kShiftOldest: the first entry not earlier
};

InsertPlan PlanInsert(XutRingHdr h, const XutTimeStruct &t) {
    if (Empty(h) || Cmp(t, h->current->time) > 0)
        return {Ins::kStore, nullptr};
    X_INT4 held = Changes(h);
    XutRingEntry *not_earlier = nullptr;
    if (h->holes) {
        XutRingEntry *e = Oldest(h);
        for (X_INT4 i = 0; i < held; i++, e = After(h, e)) {
            if (e->status != 0 && Cmp(e->time, t) >= 0) {
                not_earlier = e;
                break;
            }
        }
    } else {
        // The circular order is sorted by time: the first entry not earlier than t.
        X_INT4 base = Index(h, Oldest(h));
        // Maps the k-th oldest entry to its slot, wrapping once: with 8 slots and base 6, k of 3
        // gives 9 - 8 = 1.
        auto at = [&](X_INT4 k) {
            X_INT4 i = base + k;
            return h->start + (i >= h->size ? i - h->size : i);
        };
        X_INT4 lo = 0, hi = held;
        while (lo < hi) {
            X_INT4 mid = lo + (hi - lo) / 2;
            if (Cmp(at(mid)->time, t) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < held)
            not_earlier = at(lo);
    }
    // Without time repeat an entry with the same time is overwritten where it stands, and nothing
    // moves.
    if ((h->flags & kTimeRepeat) == 0 && not_earlier != nullptr && Cmp(not_earlier->time, t) == 0)
        return {Ins::kInto, not_earlier};
    if (Full(h)) {
        // Older than everything a full buffer holds: no place for it.
        if (not_earlier == nullptr || not_earlier == Oldest(h))
            return {Ins::kIgnore, nullptr};
        return {Ins::kShiftOldest, not_earlier};
    }
    return {Ins::kShiftUp, nullptr};
}

bool InsertPrepare(XutRingHdr h, const XutTimeStruct &t, X_PTR value, Spare *spare) {
    // Cleared first because the callers release the spare whatever the plan was.
    spare->block = nullptr;
    spare->need = 0;
    InsertPlan p = PlanInsert(h, t);
    switch (p.kind) {
    case Ins::kStore:
        return StorePrepare(h, t, value);
    case Ins::kInto:
        return PrepareTarget(h->ring, p.at, value);
    case Ins::kShiftOldest:
    case Ins::kShiftUp:
        // The slot for the value comes free only at commit, when entries have moved, so the room
        // for its text waits in the spare.
        return spare->Prepare(RingType(h->ring), static_cast<X_CONST_STR>(value));
    default:
        return true;
    }
}

XutRingEntry *InsertCommit(XutRingHdr h, const XutTimeStruct &t, X_PTR value, X_UINT2 status,
                           X_INT2 extra, Spare *spare) {
    // Growth is prepared only for kStore, and a bigger array does not change the fact that the
    // time is the newest, so this gives the kind that was prepared.
    InsertPlan p = PlanInsert(h, t);
    switch (p.kind) {
    case Ins::kStore:
        return StoreCommit(h, t, value, status, extra);
    case Ins::kIgnore:
        Reversal(h, t);
        return nullptr;
    case Ins::kInto:
        return utRingStoreValue(h, p.at, &t, value, status, extra, nullptr);
    case Ins::kShiftOldest: {
        // The entries before the place move toward the oldest end over the oldest.
        XutRingEntry *e = Oldest(h);
        CallOverwrite(h, e);
        ReleaseEntry(h->ring, e);
        X_INT4 type = RingType(h->ring);
        // With 10, 20, 30 and 40 held and 25 to insert, 10 is dropped, 20 moves into its slot and
        // 25 takes the slot of 20; 30, 40 and current stay put.
        for (XutRingEntry *next = After(h, e); next != p.at; e = next, next = After(h, e))
            MoveEntry(type, next, e);
        return utRingStoreValue(h, e, &t, value, status, extra, spare);
    }
    case Ins::kShiftUp: {
        X_INT4 type = RingType(h->ring);
        X_INT4 i = Index(h, h->current);
        ReleaseEntry(h->ring, h->start + i + 1); // a slot a deletion left behind
        // Goes from the newest downward so that no entry is overwritten before it has moved. With
        // 10, 20 and 30 held and 15 to insert, 30 and 20 go up one and i stops at 10, so 15 lands
        // in slot 1.
        for (; i >= 0 && h->start[i].status != 0 && Cmp(h->start[i].time, t) > 0; i--)
            MoveEntry(type, h->start + i, h->start + i + 1);
        h->current++;
        return utRingStoreValue(h, h->start + i + 1, &t, value, status, extra, spare);
    }
    }
    return nullptr;
}

// ---- the history

enum class Hist { kInto, kUnused, kInsert, kAppend, kDrop, kDropOldest };

struct HistPlan {
    Hist kind;
    X_INT4 index;
    bool grow;
};

HistPlan PlanHistory(XutRingHdr h, const XutTimeStruct &t) {
    if (Empty(h))
        return {Hist::kUnused, 0, false};
    // The history fills from the array's start in time order, so the first unused, equal or later
    // slot settles the plan.
    for (X_INT4 i = 0; i < h->size; i++) {
        const XutRingEntry &e = h->start[i];
        if (e.status == 0)
            return {Hist::kUnused, i, false};
        int order = Cmp(e.time, t);
        if (order == 0)
            return {Hist::kInto, i, false};
        if (order > 0) {
            if (!Full(h))
                return {Hist::kInsert, i, false};
            if (h->size < kMaxEntries)
                return {Hist::kInsert, i, true};
            // At the limit the oldest entry makes room for a newer value.
            return i == 0 ? HistPlan{Hist::kDrop, 0, false} : HistPlan{Hist::kDropOldest, i, false};
        }
    }
    // Newer than all entries of a full array: the index is one past the end and becomes a slot
    // only after growing.
    if (h->size < kMaxEntries)
        return {Hist::kAppend, h->size, true};
    return {Hist::kDropOldest, h->size, false};
}

X_INT4 HistorySize() {
    X_INT4 state[X_ERR_STATE_WORDS];
    // A failed option lookup must not leave an error number behind, so the caller's error state is
    // put back before returning.
    XutErrNumSave(state);
    X_INT4 size = 100;
    XutOption option = XutOptionLookup("default_history_buffer_size");
    X_REAL8 value = 0.0;
    // An option of 2 or less, or one that is no number, keeps the size of 100; a fraction is cut
    // off and larger values stop at kMaxEntries.
    if (option != nullptr && XutOptionGetNum(option, &value) && value > 2.0)
        size = value >= kMaxEntries ? kMaxEntries : static_cast<X_INT4>(value);
    XutErrNumRestore(state);
    return size;
}

bool HistoryPrepare(XutRingHdr h, const XutTimeStruct &t, X_PTR value, Spare *spare) {
    HistPlan p = PlanHistory(h, t);
    if (p.grow) {
        X_INT4 doubled = h->size * 2;
        if (!XutRingReallocArray(h, doubled > kMaxEntries ? kMaxEntries : doubled))
            return false;
        // Planned again because the choice was made for the old array; with room now free, an
        // insertion no longer asks to grow.
        p = PlanHistory(h, t);
    }
    switch (p.kind) {
    case Hist::kInto:
    case Hist::kUnused:
        return PrepareTarget(h->ring, h->start + p.index, value);
    case Hist::kInsert:
    case Hist::kDropOldest:
        return spare->Prepare(RingType(h->ring), static_cast<X_CONST_STR>(value));
    default:
        return true;
    }
}

void HistoryCommit(XutRingHdr h, const XutTimeStruct &t, X_PTR value, X_UINT2 status, X_INT2 extra,
                   Spare *spare) {
    HistPlan p = PlanHistory(h, t);
    XutRingEntry *at = h->start + p.index;
    switch (p.kind) {
    case Hist::kInto:
        utRingStoreValue(h, at, &t, value, status, extra, nullptr);
        break;
    case Hist::kUnused:
        utRingStoreValue(h, at, &t, value, status, extra, nullptr);
        h->current = at;
        break;
    case Hist::kInsert:
        // Works from current down so that each entry moves into a slot already vacated; the first
        // goes to the free slot after current, which exists because the buffer is not full.
        for (XutRingEntry *e = h->current; e >= at; e--)
            MoveEntry(RingType(h->ring), e, e + 1);
        h->current++;
        utRingStoreValue(h, at, &t, value, status, extra, spare);
        break;
    case Hist::kDropOldest:
        CallOverwrite(h, h->start);
        ReleaseEntry(h->ring, h->start);
        // At the limit with 10, 20, 30 and 40 held, a 35 has index 3: 20 and 30 move down and 35
        // goes to index 2. A 50 has index 4 and ends up last. In both cases current stays on the
        // last slot.
        for (XutRingEntry *e = h->start + 1; e < at; e++)
            MoveEntry(RingType(h->ring), e, e - 1);
        utRingStoreValue(h, at - 1, &t, value, status, extra, spare);
        break;
    default:
        break;
    }
}

} // namespace

// ---- internal steps

XutRingEntry *utRingStoreValue(XutRingHdr buffer, XutRingEntry *entry, const XutTimeStruct *time,
                               X_PTR value, X_UINT2 status, X_INT2 extra, Spare *spare) {
    if (!Holds(buffer, entry)) {
        if (DebugOn()) {
            TimeLine();
            XutDebug("Invalid entry in utRingStoreValue, Buffer: %s\n", RingName(buffer->ring));
        }
        return nullptr;
    }
    CallOverwrite(buffer, entry);
    SetValue(buffer->ring, entry, value, spare);
    entry->time = *time;
    entry->extra = extra;
    entry->status = status;
    return entry;
}

X_INT4 utRingGetNewSize(XutRingHdr h) {
    XutTimeStruct span;
    XutRingBufferSpan(h, &span);
    double size = h->size;
    double floor_size = size + std::floor(size / 2);
    if (DebugOn()) {
        XutDebug("Entering utRingGetNewSize for %s\n", RingName(h->ring));
        TimeLine();
    }
    double fresh = floor_size;
    X_INT8 span_us = Micros(span);
    if (span_us > 1000) {
        X_INT8 incr_us = Micros(h->increment);
        double limit = incr_us > 1 ? 1e6 / static_cast<double>(incr_us) : 0.000001;
        // Entries per second so far, capped below at one per increment. With 100 entries over 50
        // s, an increment of 1 s and a min_span of 600 s, the rate of 2 is cut to 1 and fresh is
        // 602; at six times the size it gains a fifth, 120, and ends at 722.
        double rate = size / (static_cast<double>(span_us) / 1e6);
        double r = rate < limit ? rate : limit;
        if (r >= 0.00000001) {
            fresh = std::trunc(static_cast<double>(Micros(h->min_span)) / 1e6 * r) + 2;
            if (std::floor(fresh / size) > 5)
                fresh += std::floor(fresh / 5);
            if (fresh < floor_size)
                fresh = floor_size;
        }
    }
    if (fresh > size)
        return fresh > kMaxEntries ? kMaxEntries : static_cast<X_INT4>(fresh);
    XutDebug("Ring Buffer Resize algorithm Failed, buffer %s\n", RingName(h->ring));
    TimeLine();
    XutDebug("new size = %ld, current size = %ld\n", static_cast<long>(fresh),
             static_cast<long>(size));
    fresh += std::floor(fresh / 2);
    return fresh > kMaxEntries ? kMaxEntries : static_cast<X_INT4>(fresh);
}

XutRingEntry *plex::ring::Archive(XutRing ring, const XutTimeStruct *time, X_PTR value,
                                  X_UINT2 status, X_INT2 extra, bool *no_memory) {
    *no_memory = false;
    // Status 0 would make the stored entry look like an unused slot.
    if (status == 0) {
        TimeLine();
        XutDebug("Error in XutRingArchiveValue: Invalid status flag (%ld)\n",
                 static_cast<long>(status));
        return nullptr;
    }
    XutTimeStruct now;
    // Without the status bit of value 2, without buffers or without an application time, the value
    // goes to StoreInitial instead of the buffers.
    if ((status & 2) == 0 || FirstBuffer(ring) == nullptr || !AppTime(&now))
        return StoreInitial(ring, time, value, status, extra, no_memory);
    // The plans of the first buffers are kept from preparing to committing; a commit
    // changes no other buffer.
    constexpr X_UINT4 kKept = 8;
    Plan plans[kKept];
    X_UINT4 n = 0;
    // The whole list is prepared before the first commit, because a refusal in a later buffer must
    // not leave earlier ones holding the value.
    for (XutRingHdr h = FirstBuffer(ring); h != nullptr; h = NextBuffer(ring, h), n++) {
        if (!StorePrepare(h, *time, value, n < kKept ? &plans[n] : nullptr)) {
            *no_memory = true;
            return nullptr;
        }
    }
    if (!ReserveCounts(ring, value, n)) {
        *no_memory = true;
        return nullptr;
    }
    XutRingEntry *first = nullptr;
    n = 0;
    for (XutRingHdr h = FirstBuffer(ring); h != nullptr; h = NextBuffer(ring, h), n++) {
        XutRingEntry *e =
            StoreCommit(h, *time, value, status, extra, n < kKept ? &plans[n] : nullptr);
        // The result is the entry of the first buffer that took the value or already held it, and
        // null when they all ignored it.
        if (first == nullptr)
            first = e;
    }
    return first;
}

// ---- exported

XutRingEntry *XutRingArchiveValue(XutRing ring, const XutTimeStruct *time, X_PTR value,
                                  X_UINT2 status, X_INT2 extra) {
    if (ring == nullptr || time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // Archive also returns null for ignored data, so refused memory is told apart by a flag, and
    // only then is the error number set.
    bool no_memory = false;
    XutRingEntry *e = Archive(ring, time, value, status, extra, &no_memory);
    if (no_memory)
        XutErrNumSet(X_ERR_NO_MEMORY);
    return e;
}

XutRingEntry *XutRingInsertValue(XutRingHdr buffer, const XutTimeStruct *time, X_PTR value,
                                 X_UINT2 status, X_INT2 extra) {
    if (buffer == nullptr || time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    Spare spare{};
    if (!InsertPrepare(buffer, *time, value, &spare) || !ReserveCounts(buffer->ring, value, 1)) {
        spare.Release();
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    XutRingEntry *e = InsertCommit(buffer, *time, value, status, extra, &spare);
    spare.Release();
    return e;
}

X_BOOL XutRingArchiveHistoryData(XutRing ring, const XutTimeStruct *time, X_PTR value,
                                 X_UINT2 status, X_INT2 extra) {
    if (ring == nullptr || time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutTimeStruct now;
    if (!AppTime(&now) || Cmp(*time, now) >= 0) {
        if (DebugOn()) {
            TimeLine();
            XutDebug("Error in XutRingArchiveHistoryData: time not historical\n");
            XutDebug("Timestamp of data was: %ld.%06ld\n", Sec(*time), Usec(*time));
        }
        return FALSE;
    }
    XutRingHdr hist = HistoryBuffer(ring);
    // Remembers that the history was created by this call, so a later failure can take it away
    // again.
    bool made = false;
    if (hist == nullptr) {
        hist = NewHdr(ring, XutTimeStruct{0, 0}, HistorySize());
        if (hist == nullptr) {
            XutErrNumSet(X_ERR_NO_MEMORY);
            return FALSE;
        }
        SetHistoryBuffer(ring, hist);
        made = true;
    }

    // Which buffers take the value is decided before any of them grows. One item per
    // buffer, the history's first.
    X_UINT4 n = BufferCount(ring);
    struct Item {
        Spare spare;
        bool skip;
    };
    Item stack_items[8];
    Item *items = stack_items;
    // Seven buffers and the history fit the stack array; with an eighth buffer the items come from
    // the heap.
    if (n + 1 > 8)
        items = static_cast<Item *>(X_CALLOC(sizeof(Item) * (n + 1)));
    bool ok = items != nullptr;
    // For an age of 60 s, a full buffer with a min_span of 30 s is skipped if it spans 45 s and
    // tried if it spans 90 s.
    X_INT8 age = Micros(now) - Micros(*time);
    if (ok) {
        items[0] = Item{};
        X_UINT4 i = 1;
        for (XutRingHdr h = FirstBuffer(ring); h != nullptr; h = NextBuffer(ring, h), i++) {
            XutTimeStruct span;
            XutRingBufferSpan(h, &span);
            items[i] = Item{};
            // A full buffer that reaches less far back than the value's age skips it.
            items[i].skip = Full(h) && Micros(h->min_span) <= age && Micros(span) <= age;
        }
        ok = HistoryPrepare(hist, *time, value, &items[0].spare);
        i = 1;
        for (XutRingHdr h = FirstBuffer(ring); ok && h != nullptr; h = NextBuffer(ring, h), i++)
            if (!items[i].skip)
                ok = InsertPrepare(h, *time, value, &items[i].spare);
        ok = ok && ReserveCounts(ring, value, n + 1);
    }
    if (ok) {
        HistoryCommit(hist, *time, value, status, extra, &items[0].spare);
        X_UINT4 i = 1;
        for (XutRingHdr h = FirstBuffer(ring); h != nullptr; h = NextBuffer(ring, h), i++)
            if (!items[i].skip)
                InsertCommit(h, *time, value, status, extra, &items[i].spare);
    }
    if (items != nullptr) {
        for (X_UINT4 i = 0; i <= n; i++)
            items[i].spare.Release();
        if (items != stack_items)
            X_FREE(items);
    }
    if (!ok) {
        if (made) {
            // Detached from the ring before it is destroyed, so the ring is not left pointing at a
            // destroyed buffer.
            SetHistoryBuffer(ring, nullptr);
            DestroyHdr(hist);
        }
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    // TRUE means the value was dealt with, not that it was kept: full buffers may have ignored it
    // as too old.
    return TRUE;
}
