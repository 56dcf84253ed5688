// Ring buffer queries: the buffer and entry valid at a time, changes, time-step and change
// traversals, extremes in a window. Reads walk with cursors of their own.
#include "foundation/system/ring.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/out.h>

#include <cstdint>

using namespace plex::ring;

namespace {

// Answers what a ring held at a given time, and walks or scans it from there. A lookup picks the
// first buffer in list order that reaches back to the time, then the newest entry not later than
// it. A traversal keeps its state in the caller's context: an init call fills it and returns the
// first entry, and XutRingTravNext advances it until the done flag is set. WalkSteps runs that
// pair of calls for a callback, and the extremes use the same lookups to find where their window
// begins.
constexpr X_UINT4 kChangeWalk = 1, kNoData = 2, kDone = 4;

long Sec(const XutTimeStruct &t) {
    return static_cast<long>(t.seconds);
}
long Usec(const XutTimeStruct &t) {
    return static_cast<long>(t.microseconds);
}

XutTimeStruct Add(const XutTimeStruct &a, const XutTimeStruct &b) {
    return FromMicros(Micros(a) + Micros(b));
}
XutTimeStruct Sub(const XutTimeStruct &a, const XutTimeStruct &b) {
    return FromMicros(Micros(a) - Micros(b));
}

// The first used entry of the circular order.
XutRingEntry *FirstUsed(XutRingHdr h) {
    X_INT4 held = Changes(h);
    XutRingEntry *e = Oldest(h);
    for (X_INT4 i = 0; i < held; i++, e = After(h, e))
        if (e->status != 0)
            return e;
    return h->current;
}

// The newest entry not after t in a non-empty buffer whose oldest entry is not after t.
XutRingEntry *NotAfter(XutRingHdr h, const XutTimeStruct &t) {
    X_INT4 held = Changes(h);
    XutRingEntry *first = Oldest(h);
    if (h->holes) {
        // Walked as the iterator would: up to the first used entry later than t.
        XutRingEntry *found = nullptr;
        XutRingEntry *e = first;
        for (X_INT4 i = 0; i < held; i++, e = After(h, e)) {
            if (e->status == 0)
                continue;
            if (Cmp(e->time, t) > 0)
                break;
            found = e;
        }
        return found;
    }
    // The circular order is one or two sorted runs of the array: search the run that
    // holds t for the first entry later than it; the one before is valid at t.
    auto later = [&t](const XutRingEntry *e) {
        return e->time.seconds > t.seconds ||
               (e->time.seconds == t.seconds && e->time.microseconds > t.microseconds);
    };
    // Returns the first entry in [lo, hi) later than t, or hi when there is none.
    auto upper = [&later](XutRingEntry *lo, XutRingEntry *hi) {
        while (lo < hi) {
            XutRingEntry *mid = lo + (hi - lo) / 2;
            if (later(mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    };
    XutRingEntry *end = h->start + h->size;
    // The length of the run from the oldest entry to the array's end. With 8 slots, the oldest at
    // index 5 and 8 entries held it is 3: indexes 5 to 7 come first in time, then 0 to 4.
    X_INT4 tail = static_cast<X_INT4>(end - first);
    if (held <= tail || later(h->start)) {
        XutRingEntry *u = upper(first, first + (held <= tail ? held : tail));
        return u == first ? nullptr : u - 1;
    }
    // The entry at h->start is not later than t here, so upper returns at least h->start + 1 and
    // stepping back stays inside the array.
    return upper(h->start, h->start + (held - tail)) - 1;
}

void TimeInvalidEntry(XutRingContext *c) {
    XutDebug("Ring Buffer Context Entry invalid (%lx) in XutRingTravNext\n",
             static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(c->entry)));
    TimeLine();
    XutRingHdr h = c->buffer;
    XutDebug("Buffer is %s, start: %lx, end: %lx\n", RingName(h->ring),
             static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(h->start)),
             static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(h->start + h->size - 1)));
}

bool BadStep(const XutTimeStruct *step, XutRingContext *context) {
    if (Micros(*step) >= 0)
        return false;
    // A negative step would never pass the end.
    context->buffer = nullptr;
    // With a null entry and the done flag, a later XutRingTravNext returns null instead of walking
    // a context that was never set up.
    context->entry = nullptr;
    context->flags = kDone;
    XutErrNumSet(X_ERR_VALUE_INVALID);
    return true;
}

// A zero step selects the change walk, where XutRingTravNext reads end_time.seconds as the number
// of moves left and not as a time; XutRingZeroTravInit overwrites it for that reason. Buffer and
// entry start as null, so an init that stops early leaves a context XutRingTravNext can recognise.
void SetUp(XutRing ring, const XutTimeStruct &start, const XutTimeStruct &step,
           const XutTimeStruct &span, XutRingContext *c) {
    c->step = step;
    c->end_time = Add(start, span);
    c->flags = Micros(step) == 0 ? kChangeWalk : 0;
    c->current_time = start;
    c->ring = ring;
    c->buffer = nullptr;
    c->entry = nullptr;
}

bool Numeric(X_INT4 type) {
    return type == kNumeric || type == kFloat || type == kInteger;
}

// a < b by the ring's type.
bool Less(X_INT4 type, const XutRingEntry *a, const XutRingEntry *b) {
    switch (type) {
    case kNumeric:
        return *static_cast<X_REAL8 *>(a->value.ptr) < *static_cast<X_REAL8 *>(b->value.ptr);
    case kFloat:
        return a->value.real < b->value.real;
    default:
        return a->value.word < b->value.word;
    }
}

// Finds the extremes from the entry valid at from up to, but not including, the end. Entries at
// 10, 20, 30 and 40 with from 15 and a span of 20 give an end of 35: the scan starts at 10, takes
// 20 and 30, and stops at 40.
bool HdrMaxMin(XutRingHdr h, const XutTimeStruct &from, const XutTimeStruct &span,
               XutRingEntry **smallest, XutRingEntry **largest) {
    if (Empty(h))
        return false;
    XutTimeStruct end = Add(from, span);
    XutRingEntry *e = XutRingFindTime(h, &from);
    if (!Holds(h, e)) {
        // Before the oldest entry (the initial value is no entry of this buffer).
        e = FirstUsed(h);
        if (Cmp(e->time, end) > 0)
            return false;
    }
    if (e == h->current) {
        *smallest = *largest = e;
        return true;
    }
    X_INT4 type = RingType(h->ring);
    XutRingEntry *lo = nullptr, *hi = nullptr;
    for (;;) {
        if (Cmp(e->time, end) >= 0)
            break;
        if (e->status != 0) {
            if (lo == nullptr) {
                lo = hi = e;
            } else {
                // Both comparisons are strict, so of equal values the oldest is kept.
                if (Less(type, e, lo))
                    lo = e;
                if (Less(type, hi, e))
                    hi = e;
            }
        }
        if (e == h->current)
            break;
        e = After(h, e);
    }
    if (lo == nullptr)
        return false;
    *smallest = lo;
    *largest = hi;
    return true;
}

bool MaxMinArgs(XutRing ring, const XutTimeStruct *start, const XutTimeStruct *span,
                const XutTimeStruct *step, XutRingEntry **smallest, XutRingEntry **largest) {
    if (ring == nullptr || start == nullptr || span == nullptr || step == nullptr ||
        smallest == nullptr || largest == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    // A ring of another type gives false without setting an error number, unlike a null argument.
    return Numeric(RingType(ring));
}

} // namespace

// ---- entries and buffers

XutRingHdr XutRingFindBuffer(XutRing ring, const XutTimeStruct *time) {
    if (ring == nullptr || time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // An empty first buffer counts as no data at all, so the later ones are not searched.
    XutRingHdr finest = FirstBuffer(ring);
    if (finest == nullptr || Empty(finest))
        return nullptr;
    for (XutRingHdr h = finest; h != nullptr; h = NextBuffer(ring, h))
        if (!Empty(h) && Cmp(FirstUsed(h)->time, *time) <= 0)
            return h;
    return nullptr;
}

XutRingEntry *XutRingFindTime(XutRingHdr buffer, const XutTimeStruct *time) {
    if (buffer == nullptr || time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutRingEntry *initial = InitialValue(buffer->ring);
    if (Empty(buffer))
        return initial;
    XutRingEntry *oldest = FirstUsed(buffer);
    // Before the oldest entry the ring's initial value holds, or null when there is none.
    if (Cmp(*time, oldest->time) < 0) {
        if (initial == nullptr && DebugOn()) {
            TimeLine();
            XutDebug("XutRingFindTime: Req time (%ld.%06ld) before buf start (%ld.%06ld)\n",
                     Sec(*time), Usec(*time), Sec(oldest->time), Usec(oldest->time));
        }
        return initial;
    }
    XutRingEntry *newest = buffer->current;
    if (Cmp(*time, newest->time) > 0) {
        if (DebugOn()) {
            TimeLine();
            XutDebug("Req time > newest time, %ld.%06ld vs %ld.%06ld\n", Sec(*time), Usec(*time),
                     Sec(newest->time), Usec(newest->time));
        }
        return newest;
    }
    return NotAfter(buffer, *time);
}

XutRingEntry *XutRingFindTimeEntry(XutRing ring, const XutTimeStruct *time) {
    if (ring == nullptr || time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (FirstBuffer(ring) == nullptr)
        return InitialValue(ring);
    XutRingHdr h = XutRingFindBuffer(ring, time);
    // With buffers present but none reaching back to the time, the answer is null and not the
    // initial value.
    return h != nullptr ? XutRingFindTime(h, time) : nullptr;
}

XutRingEntry *XutRingCurrentEntry(XutRing ring) {
    if (ring == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutRingHdr finest = FirstBuffer(ring);
    if (finest != nullptr && !Empty(finest))
        return finest->current;
    return InitialValue(ring);
}

X_BOOL XutRingBuffHasData(XutRing ring) {
    if (ring == nullptr)
        return FALSE;
    XutRingHdr finest = FirstBuffer(ring);
    return finest != nullptr && !Empty(finest);
}

X_INT4 XutRingNumChanges(XutRingHdr buffer) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    return Changes(buffer);
}

XutRingEntry *XutRingGetChanges(XutRingHdr buffer, X_INT4 n) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    X_INT4 held = Changes(buffer);
    if (held == 0)
        return buffer->current;
    // Never past the oldest entry, nor onto an unused slot.
    XutRingEntry *oldest = Oldest(buffer);
    XutRingEntry *e = buffer->current;
    // Steps back n entries from the newest: with 5 held, n of 2 gives the third newest, and n of 4
    // or more gives the oldest. A zero or negative n leaves the newest.
    for (X_INT4 i = 0; i < n; i++) {
        if (e == oldest || i >= held - 1)
            return oldest;
        e = Before(buffer, e);
        if (e->status == 0)
            return oldest;
    }
    return e;
}

X_PTR XutRingValuePtr(XutRingEntry *entry, X_INT4 type) {
    if (entry == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    return ValuePtr(entry, type);
}

X_BOOL XutRingEntriesEqual(XutRingHdr buffer, XutRingEntry *entry1, XutRingEntry *entry2) {
    // Entries from outside the buffer count as unequal, even when both arguments are the same
    // pointer.
    if (buffer == nullptr || !Holds(buffer, entry1) || !Holds(buffer, entry2))
        return FALSE;
    if (entry1 == entry2)
        return TRUE;
    X_INT4 type = RingType(buffer->ring);
    return ValuesEqual(type, entry1, ValuePtr(entry2, type)) ? TRUE : FALSE;
}

// ---- traversals

XutRingEntry *XutRingTravInit(XutRing ring, const XutTimeStruct *start, const XutTimeStruct *step,
                              const XutTimeStruct *span, XutRingContext *context) {
    if (ring == nullptr || start == nullptr || step == nullptr || span == nullptr ||
        context == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // Checked before SetUp, which would clear the done flag that BadStep leaves.
    if (BadStep(step, context))
        return nullptr;
    SetUp(ring, *start, *step, *span, context);
    if (FirstBuffer(ring) == nullptr) {
        context->flags |= kNoData;
        return nullptr;
    }
    context->buffer = XutRingFindBuffer(ring, start);
    // This does not end the traversal: no buffer reaches back to start, but with a nonzero step
    // XutRingTravNext tries again at each later time.
    if (context->buffer == nullptr)
        return nullptr;
    context->entry = XutRingFindTime(context->buffer, start);
    if (context->entry == nullptr)
        XutWarning("Could not find requested time\n");
    return context->entry;
}

XutRingEntry *XutRingHistTravInit(XutRing ring, const XutTimeStruct *start,
                                  const XutTimeStruct *step, const XutTimeStruct *span,
                                  XutRingContext *context) {
    if (ring == nullptr || start == nullptr || step == nullptr || span == nullptr ||
        context == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (DebugOn()) {
        XutTimeStruct end = Add(*start, *span);
        XutDebug("XutRingHistTravInit called for start %ld.%06ld, increment %ld.%06ld, end "
                 "%ld.%06ld\n",
                 Sec(*start), Usec(*start), Sec(*step), Usec(*step), Sec(end), Usec(end));
    }
    if (BadStep(step, context))
        return nullptr;
    SetUp(ring, *start, *step, *span, context);
    XutRingHdr hist = HistoryBuffer(ring);
    if (hist == nullptr) {
        context->flags |= kDone;
        return nullptr;
    }
    if (Empty(hist)) {
        context->flags |= kNoData;
        return nullptr;
    }
    context->entry = XutRingFindTime(hist, start);
    // Without an entry the buffer is cleared as well, so a timed XutRingTravNext starts again
    // through XutRingTravInit, which looks in the ring's buffers and not in the history.
    context->buffer = context->entry != nullptr ? hist : nullptr;
    return context->entry;
}

XutRingEntry *XutRingZeroTravInit(XutRing ring, X_INT4 first, X_INT4 count,
                                  XutRingContext *context) {
    if (ring == nullptr || context == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutTimeStruct zero{0, 0};
    SetUp(ring, zero, zero, zero, context);
    XutRingHdr h = nullptr;
    // The loop does not stop at a match, so the last buffer with a zero increment is the one
    // walked.
    for (XutRingHdr b = FirstBuffer(ring); b != nullptr; b = NextBuffer(ring, b))
        if (Micros(b->increment) == 0)
            h = b;
    if (h == nullptr || Empty(h)) {
        context->flags |= kNoData;
        return nullptr;
    }
    X_INT4 n;
    if ((h->flags & kTimeRepeat) != 0) {
        n = Changes(h);
    } else {
        XutTimeStruct span;
        XutRingBufferSpan(h, &span);
        n = span.seconds > 0x7fffffff ? 0x7fffffff : static_cast<X_INT4>(span.seconds);
    }
    if (first < 0)
        first = 0;
    // The position counts back from the newest entry, which is 0, so n - 1 is the farthest; with n
    // of 0 it falls back to 0.
    if (first > n - 1) {
        XutWarning("First change (%ld) too big: buffer only has %ld changes\n",
                   static_cast<long>(first), static_cast<long>(n));
        first = n - 1 < 0 ? 0 : n - 1;
    }
    context->buffer = h;
    context->entry = XutRingGetChanges(h, first);
    context->current_time = context->entry->time;
    // The start lies first entries behind the newest, so first + 1 entries can be visited. With
    // first 4, a count of 3 leaves 2 moves after the start; a count of 9 is cut to 4 moves, which
    // end at the newest.
    if (count <= first + 1) {
        context->end_time.seconds = count - 1;
    } else {
        XutWarning("Too many changes requested: %ld, only have %ld\n",
                   static_cast<long>(n - first + count), static_cast<long>(n));
        context->end_time.seconds = first;
    }
    return context->entry;
}

XutRingEntry *XutRingTravNext(XutRingContext *context) {
    if (context == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutRingContext *c = context;
    if ((c->flags & kNoData) != 0) {
        c->flags |= kDone;
        return nullptr;
    }
    // A finished context keeps returning its last entry, so callers must look at the done flag and
    // not wait for null.
    if ((c->flags & kDone) != 0)
        return c->entry;
    XutRingHdr h = c->buffer;
    // The entry is a pointer into the buffer's array; if that array was replaced since the last
    // call, the pointer must not be followed.
    if (h != nullptr && c->entry != nullptr && !Holds(h, c->entry)) {
        TimeInvalidEntry(c);
        return nullptr;
    }
    if ((c->flags & kChangeWalk) != 0) {
        // Entry by entry toward the newest, which ends the walk.
        if (h == nullptr || c->entry == nullptr || c->end_time.seconds <= 0 ||
            c->entry == h->current) {
            // The flag is raised by the call that can no longer move, which returns the same entry
            // as the call before it.
            c->flags |= kDone;
            return c->entry;
        }
        c->entry = After(h, c->entry);
        c->current_time = c->entry->time;
        c->end_time.seconds--;
        return c->entry;
    }
    XutTimeStruct next = Add(c->current_time, c->step);
    if (Cmp(next, c->end_time) > 0) {
        c->flags |= kDone;
        return c->entry;
    }
    c->current_time = next;
    if (h == nullptr || c->entry == nullptr) {
        // Started again at this step, in whichever buffer reaches back to it.
        XutTimeStruct rest = Sub(c->end_time, next);
        // The call below rewrites the context, so the step is copied out first. The shortened span
        // keeps the end in place: with next 30 and end 100 it is 70, and SetUp adds it back to
        // 100.
        XutTimeStruct step = c->step;
        return XutRingTravInit(c->ring, &next, &step, &rest, c);
    }
    // Start 0, step 10 and span 25 end at 25: once at 20, the step to 30 would pass the end, so
    // the entry for 20 is already the last.
    bool last_step = Cmp(Add(next, c->step), c->end_time) > 0;
    if (c->entry == h->current) {
        if (last_step)
            c->flags |= kDone;
        return c->entry;
    }
    XutRingEntry *e = c->entry;
    // Compares the following entry with the step's time: a later one leaves the present entry
    // valid, an equal one is taken, and an earlier one means that several entries may fall inside
    // the step.
    int order = Cmp(After(h, e)->time, next);
    if (order == 0) {
        e = After(h, e);
    } else if (order < 0) {
        while (e != h->current && Cmp(After(h, e)->time, next) <= 0)
            e = After(h, e);
    }
    c->entry = e;
    if (Cmp(e->time, c->end_time) == 0 || last_step)
        c->flags |= kDone;
    return e;
}

X_BOOL XutRingContextGetDone(XutRingContext *context, X_INT4 *done) {
    if (context == nullptr || done == nullptr)
        return FALSE;
    *done = (context->flags & kDone) != 0 ? 1 : 0;
    return TRUE;
}

// A nonzero result from the callback stops the walk and is returned. A null entry also ends it, so
// a start that no buffer reaches back to visits nothing.
X_INT4 plex::ring::WalkSteps(XutRing ring, const XutTimeStruct *start, const XutTimeStruct *step,
                             const XutTimeStruct *span, StepFunc function, X_PTR argument) {
    XutRingContext c;
    for (XutRingEntry *e = XutRingTravInit(ring, start, step, span, &c); e != nullptr;
         e = XutRingTravNext(&c)) {
        if (X_INT4 r = function(e, &c, argument))
            return r;
        // Once done, XutRingTravNext hands back the same entry on each call, so the loop has to
        // leave by the flag.
        if ((c.flags & kDone) != 0)
            break;
    }
    return 0;
}

X_INT4 XutRingTraverse(XutRing ring, const XutTimeStruct *start, const XutTimeStruct *step,
                       const XutTimeStruct *span, XutRingTraverseFunc function, X_PTR argument) {
    if (function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    // Pairs the caller's function with its argument, because the step callback carries a single
    // pointer. The pair can live on the stack since WalkSteps returns only after its last call.
    struct Call {
        XutRingTraverseFunc function;
        X_PTR argument;
    } call{function, argument};
    return WalkSteps(
        ring, start, step, span,
        [](XutRingEntry *e, const XutRingContext *, X_PTR arg) {
            auto *c = static_cast<Call *>(arg);
            return c->function(e, c->argument);
        },
        &call);
}

// ---- extremes

X_BOOL XutRingGetMaxMin(XutRing ring, const XutTimeStruct *start, const XutTimeStruct *span,
                        const XutTimeStruct *step, XutRingEntry **smallest,
                        XutRingEntry **largest) {
    if (!MaxMinArgs(ring, start, span, step, smallest, largest))
        return FALSE;
    XutTimeStruct end = Add(*start, *span);
    // Sampled at each step until a buffer reaches back; a step of (0, 0) or less samples
    // the start only.
    for (XutTimeStruct t = *start; Cmp(t, end) <= 0; t = Add(t, *step)) {
        // The first buffer found settles the result, even when that is FALSE. The span is
        // shortened to end - t so that the window's end does not move with a later start.
        if (XutRingHdr h = XutRingFindBuffer(ring, &t))
            return HdrMaxMin(h, t, Sub(end, t), smallest, largest) ? TRUE : FALSE;
        if (Micros(*step) <= 0)
            break;
    }
    XutRingEntry *initial = InitialValue(ring);
    if (initial == nullptr)
        return FALSE;
    *smallest = *largest = initial;
    return TRUE;
}

X_BOOL XutRingGetHistMaxMin(XutRing ring, const XutTimeStruct *start, const XutTimeStruct *span,
                            const XutTimeStruct *step, XutRingEntry **smallest,
                            XutRingEntry **largest) {
    if (!MaxMinArgs(ring, start, span, step, smallest, largest))
        return FALSE;
    XutRingHdr hist = HistoryBuffer(ring);
    if (hist == nullptr || Empty(hist))
        return FALSE;
    // The history is filed in time order from the array's start, so its first slot is the oldest.
    XutTimeStruct oldest = hist->start->time;
    XutTimeStruct from = *start;
    if (Cmp(oldest, *start) > 0) {
        X_INT8 s = Micros(*step);
        if (s <= 0) {
            from = oldest;
        } else {
            // The first step after the oldest entry, exactly.
            X_INT8 k = (Micros(oldest) - Micros(*start)) / s + 1;
            // With start 0, step 10 and oldest 25, k is 25 / 10 + 1 = 3 and from is 30; an oldest
            // of 20 also gives 30, as the step must be later than it.
            from = FromMicros(Micros(*start) + s * k);
        }
    }
    // The end stays tied to the requested start, so moving from forward shortens the window, and
    // past the end nothing is left.
    XutTimeStruct end = Add(*start, *span);
    if (Cmp(from, end) > 0)
        return FALSE;
    return HdrMaxMin(hist, from, Sub(end, from), smallest, largest) ? TRUE : FALSE;
}
