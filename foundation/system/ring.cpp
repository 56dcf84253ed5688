// Ring buffers: rings, their increment buffers and callbacks, spans, the process-wide
// start time and iterator.
#include "foundation/system/ring.h"
#include "foundation/system/ringcount.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>

#include <cstring>

#include "foundation/core/alloc.h"

using namespace plex::ring;

namespace {

constexpr X_INT4 kOverwriteType = -108;

// Negative seconds mean that no start time has been set: XutRingGetStartTime reports FALSE until a
// time with no negative part is stored. NextBoundary does not test for this and counts its
// multiples from whatever is here.
XutTimeStruct start_time{-1, 0};

// The process-wide iterator: a buffer and how many of its entries were handed out.
struct {
    XutRingHdr buffer;
    // Counted from the oldest entry, and includes positions passed over because their status was
    // 0.
    X_INT4 ordinal;
    // Stays true when a walk runs out, so asking for more then gives nullptr without an error.
    bool started;
} iter{};

XutCbType overwrite_type = nullptr;

void NoMemory() {
    XutErrNumSet(X_ERR_NO_MEMORY);
}

bool ValidType(X_INT4 type) {
    switch (type) {
    case kVoid:
    case kBoolean:
    case kEnumerated:
    case kNumeric:
    case kString:
    case kFloat:
    case kInteger:
        return true;
    default:
        return false;
    }
}

// True means refuse. A zero increment passes, as does any with positive seconds; 0 s with -1 us is
// refused. The reason is printed only with debugging on, and no error number is set here.
bool IncrementRefused(XutRing ring, const XutTimeStruct *increment) {
    if (increment->seconds > 0 || (increment->seconds == 0 && increment->microseconds >= 0))
        return false;
    if (DebugOn()) {
        XutWarning("Smallest increment allowed is 0.%06d\n", 1);
        XutWarning("Requested Increment (%ld.%06ld) too small for buffer %s\n",
                   static_cast<long>(increment->seconds),
                   static_cast<long>(increment->microseconds), RingName(ring));
        TimeLine();
        XutWarning("Ring buffer not added for buffer %s\n", RingName(ring));
    }
    return true;
}

} // namespace

// Has to run before a buffer is freed, or the next XutRingNextEntry(NULL) would read freed memory.
// It also clears the started mark, so that call then reports a null pointer.
void plex::ring::ForgetIterator(XutRingHdr h) {
    if (iter.buffer == h)
        iter = {};
}

// Does not unlink the buffer: one that is on the ring's list must be detached by the caller first.
// The entries are released while the arrays holding them still exist.
void plex::ring::DestroyHdr(XutRingHdr h) {
    ForgetIterator(h);
    ReleaseAll(h);
    FreeArrays(h);
    X_FREE(h);
}

// The new buffer is not on the ring's list yet; utRingCreateHdr links it once its span and
// boundary are set. On failure nothing is left allocated.
XutRingHdr plex::ring::NewHdr(XutRing ring, const XutTimeStruct &increment, X_INT4 size) {
    auto *h = static_cast<XutRingHdr>(X_CALLOC(sizeof(XutRingHdrStruct)));
    if (h == nullptr)
        return nullptr;
    h->ring = ring;
    h->increment = increment;
    if (!XutRingAllocateArray(h, size)) {
        X_FREE(h);
        return nullptr;
    }
    return h;
}

void plex::ring::SetHistoryBuffer(XutRing ring, XutRingHdr h) {
    ring->hist_buff = h;
}

namespace {

// Add asks this before creating anything, which is how it keeps to one buffer per increment.
XutRingHdr BufferWith(XutRing ring, const XutTimeStruct &increment) {
    for (XutRingHdr h = FirstBuffer(ring); h != nullptr; h = NextBuffer(ring, h))
        if (Cmp(h->increment, increment) == 0)
            return h;
    return nullptr;
}

} // namespace

// ---- shared internals

XutTimeStruct plex::ring::FromMicros(X_INT8 us) {
    X_INT8 s = us / 1000000;
    X_INT8 r = us % 1000000;
    // Keeps the microseconds in 0..999999 for negative values too: -1 us divides to 0 s and -1 us,
    // and becomes -1 s and 999999 us.
    if (r < 0) {
        r += 1000000;
        s -= 1;
    }
    return XutTimeStruct{s, static_cast<X_INT4>(r)};
}

bool plex::ring::DebugOn() {
    X_UCHAR *flags = XutGetDebugFlags();
    return flags != nullptr && flags[3] != 0;
}

void plex::ring::TimeLine() {
    X_INT4 state[X_ERR_STATE_WORDS];
    // Printing the line calls time and output functions that may change the error state, so the
    // caller's state is put back afterwards.
    XutErrNumSave(state);
    X_STR wall = XutGetWallTimeStr();
    XutDebug("Wall time %s, data time: %s\n", wall != nullptr ? wall : "",
             XutRealToStr(XutGetCurrentTime()));
    XutErrNumRestore(state);
}

bool plex::ring::AppTime(XutTimeStruct *now) {
    // Only a failure sets the error number: nothing to keep on the usual path.
    X_INT4 saved = XutErrNumGet();
    if (XutGetCurrentTimeStruct(now))
        return true;
    // Callers treat a missing application time as an ordinary case and fall back to something
    // else, so the failed query must not leave its error number behind.
    XutErrNumSet(saved);
    return false;
}

const XutTimeStruct &plex::ring::StartTime() {
    return start_time;
}

XutTimeStruct plex::ring::NextBoundary(XutRingHdr h, const XutTimeStruct &t) {
    X_INT8 incr = Micros(h->increment);
    // A zero increment has no multiples to step to, and dividing by it below would trap. The
    // boundary is the current application time, or the start time if there is none.
    if (incr <= 0) {
        XutTimeStruct now;
        return AppTime(&now) ? now : start_time;
    }
    X_INT8 d = Micros(t) - Micros(start_time);
    // The first multiple of the increment after t: floor division, exact in 64 bits.
    X_INT8 q = d / incr;
    // Division truncates towards zero, so a time before the start needs one step down. With an
    // increment of 10 and d = -5, q goes from 0 to -1 and the result is the start itself; without
    // this it would be start + 10.
    if (d % incr != 0 && d < 0)
        q -= 1;
    // Strictly after t: with an increment of 10, both d = 20 and d = 25 give start + 30.
    return FromMicros(Micros(start_time) + incr * (q + 1));
}

// ---- start time

X_BOOL XutRingSetStartTime(const XutTimeStruct *time) {
    if (time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    start_time = *time;
    return TRUE;
}

X_BOOL XutRingGetStartTime(XutTimeStruct *time) {
    if (time == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *time = start_time;
    return start_time.seconds >= 0 && start_time.microseconds >= 0;
}

// ---- rings

XutRing XutRingCreate(X_INT4 type, X_CONST_STR name) {
    if (!ValidType(type)) {
        XutWarning("XutRingCreate: invalid type <%ld> requested (using double)\n",
                   static_cast<long>(type));
        // An unknown type is not an error for the caller: the ring is still created, holding
        // numeric values.
        type = kNumeric;
    }
    auto *ring = static_cast<XutRing>(X_CALLOC(sizeof(XutRingStruct)));
    if (ring == nullptr) {
        NoMemory();
        return nullptr;
    }
    if (name != nullptr) {
        X_SIZE n = std::strlen(name) + 1;
        ring->name = static_cast<X_STR>(X_MALLOC(n));
        if (ring->name == nullptr) {
            X_FREE(ring);
            NoMemory();
            return nullptr;
        }
        std::memcpy(ring->name, name, n);
    }
    // An empty list is the ring's own link pointing at itself both ways. utRingCreateHdr relies on
    // this when it inserts the first buffer.
    ring->buffers.left = &ring->buffers;
    ring->buffers.right = &ring->buffers;
    ring->type = type;
    return ring;
}

X_BOOL XutRingDestroy(XutRing ring) {
    if (ring == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The first buffer is fetched afresh on each pass, because DestroyHdr frees the one just
    // detached.
    while (XutRingHdr h = FirstBuffer(ring)) {
        XutDqDetach(&ring->buffers, h);
        DestroyHdr(h);
    }
    // The history buffer hangs off its own pointer and not the list, so the loop above does not
    // reach it.
    if (ring->hist_buff != nullptr)
        DestroyHdr(ring->hist_buff);
    if (XutRingEntry *e = ring->initial_value) {
        ReleaseEntry(ring, e);
        // For strings the value points to a separate holder, which has to be freed before the
        // entry that holds the pointer.
        if (ring->type == kString)
            FreeHolder(static_cast<Holder *>(e->value.ptr));
        X_FREE(e);
    }
    if (ring->overwrite != nullptr)
        XutCbListDestroy(ring->overwrite);
    ring->counts.Free();
    X_FREE(ring->name);
    X_FREE(ring);
    return TRUE;
}

X_BOOL XutRingSetFreeFunc(XutRing ring, XutRingFreeFunc function) {
    if (ring == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (ring->type != kVoid) {
        XutWarning("Cannot set free function for non-void ring buffer\n");
        return FALSE;
    }
    ring->free_func = function;
    return TRUE;
}

XutCb XutRingOverwriteCbCreate(XutRing ring, XutCbFunc function, X_PTR argument) {
    if (ring == nullptr || function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // The callback type is shared by all rings and set up on first use. It is looked up by number
    // before being created, and cached only once it is usable, so a failed attempt is retried on
    // the next call.
    if (overwrite_type == nullptr) {
        XutCbType type = XutCbTypeNumLookup(kOverwriteType);
        if (type == nullptr) {
            type = XutCbTypeCreate(kOverwriteType, "ring_overwrite");
            if (type == nullptr)
                return nullptr;
            XutCbTypeSetGlobFlag(type, 1);
            XutCbTypeSetLocalFlag(type, 1);
        }
        overwrite_type = type;
    }
    // Made with the first callback, so a ring without callbacks has no list; the lookup and
    // XutRingDestroy both test for that.
    if (ring->overwrite == nullptr) {
        ring->overwrite = XutCbListCreate(overwrite_type, ring);
        if (ring->overwrite == nullptr)
            return nullptr;
    }
    return XutCbListCbCreate(ring->overwrite, function, argument);
}

XutCb XutRingOverwriteCbLookup(XutRing ring, XutCbFunc function, X_PTR argument) {
    if (ring == nullptr || function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (overwrite_type == nullptr || ring->overwrite == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    return XutCbListCbLookup(ring->overwrite, function, argument);
}

// ---- buffers

XutRingHdr utRingCreateHdr(XutRing ring, XutTimeStruct *min_span, const XutTimeStruct *increment,
                           X_INT4 size, bool fixed) {
    // A fixed buffer is bounded by its entry count, so its span stays zero and a requested one is
    // ignored.
    XutTimeStruct span = fixed || min_span == nullptr ? XutTimeStruct{0, 0} : *min_span;
    XutRingHdr below = nullptr; // the last buffer finer than the new one
    XutRingHdr above = nullptr; // the first coarser one
    // The list runs from the finest increment to the coarsest, so the first buffer that is not
    // finer marks the place for the new one.
    for (XutRingHdr h = FirstBuffer(ring); h != nullptr; h = NextBuffer(ring, h)) {
        if (Cmp(h->increment, *increment) < 0) {
            below = h;
        } else {
            above = h;
            break;
        }
    }
    // A coarser buffer must not reach less far than the finer one before it. If that one spans 60
    // s and a 10 s increment is requested with 30 s, the span becomes 70 s, and the caller's
    // min_span is updated to match.
    if (!fixed && below != nullptr && Cmp(span, below->min_span) < 0) {
        span = FromMicros(Micros(below->min_span) + Micros(*increment));
        if (min_span != nullptr)
            *min_span = span;
    }
    XutRingHdr h = NewHdr(ring, *increment, size);
    if (h == nullptr)
        return nullptr;
    if (fixed)
        h->flags |= kFixed;
    h->min_span = span;
    XutTimeStruct now;
    h->next_boundary = AppTime(&now) ? NextBoundary(h, now) : XutTimeStruct{0, 0};

    // The finest buffer's newest value (or the initial value) seeds the new buffer; it is
    // copied first, as filing it again may move the buffer's storage.
    XutRingEntry seed{};
    X_PTR seed_value = nullptr;
    X_REAL8 seed_real = 0.0;
    // Read before the new buffer is linked: if it were the finest, it would be found here itself,
    // still empty.
    XutRingHdr finest = FirstBuffer(ring);
    // The initial value counts only while the ring has no buffers. If the finest buffer exists but
    // is empty, the new one starts without a seed.
    if (finest != nullptr) {
        if (!Empty(finest))
            seed = *finest->current;
    } else if (ring->initial_value != nullptr && (ring->initial_value->status & 2) != 0) {
        seed = *ring->initial_value;
    }
    if (seed.status != 0) {
        seed_value = ValuePtr(&seed, ring->type);
        if (ring->type == kNumeric) {
            seed_real = *static_cast<X_REAL8 *>(seed_value);
            seed_value = &seed_real;
        }
    }
    // Goes in just before the first coarser buffer, or at the end of the list if there is none,
    // which keeps the list sorted. It must be linked before Archive, which is given the ring and
    // not the buffer.
    XutDqRightInsert(h, above != nullptr ? above->left : ring->buffers.left);
    if (seed.status != 0) {
        bool no_memory = false;
        Archive(ring, &seed.time, seed_value, seed.status, seed.extra, &no_memory);
        if (no_memory) {
            XutDqDetach(&ring->buffers, h);
            DestroyHdr(h);
            return nullptr;
        }
    }
    return h;
}

namespace {
// Adds a buffer of the increment, or grows the existing one of the same kind.
XutRingHdr Add(XutRing ring, XutTimeStruct *min_span, const XutTimeStruct *increment, X_INT4 size,
               bool fixed) {
    if (IncrementRefused(ring, increment))
        return nullptr;
    size = ClampSize(size);
    XutRingHdr h = BufferWith(ring, *increment);
    if (h == nullptr) {
        h = utRingCreateHdr(ring, min_span, increment, size, fixed);
        if (h == nullptr)
            NoMemory();
        return h;
    }
    // A fixed buffer and a spanned one cannot share an increment. The mismatch gives a warning and
    // nullptr, with no error number set here.
    if (((h->flags & kFixed) != 0) != fixed) {
        XutWarning("Fixed size mismatch for buffer %s, incr %ld.%06ld\n", RingName(ring),
                   static_cast<long>(increment->seconds),
                   static_cast<long>(increment->microseconds));
        return nullptr;
    }
    // Buffers only grow: a smaller size leaves the existing storage as it is.
    if (size > h->size && !XutRingReallocArray(h, size))
        return nullptr;
    return h;
}
} // namespace

XutRingHdr XutRingAddBuffer(XutRing ring, XutTimeStruct *min_span, const XutTimeStruct *increment,
                            X_INT4 size) {
    if (ring == nullptr || min_span == nullptr || increment == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // Has to be asked before Add, since afterwards the buffer is there either way.
    bool existed = BufferWith(ring, *increment) != nullptr;
    XutRingHdr h = Add(ring, min_span, increment, size, false);
    // A new buffer had its span settled on creation, so only an existing one asked to reach
    // further goes on.
    if (h == nullptr || !existed || Cmp(*min_span, h->min_span) <= 0)
        return h;
    // A longer span: the coarser buffers that reach less far go.
    h->min_span = *min_span;
    XutRingHdr next = NextBuffer(ring, h);
    // With spans of 60, 300 and 3600 s, raising the first to 600 s removes the second and stops at
    // the third. A fixed buffer met on the way has a span of zero, so it goes as well.
    while (next != nullptr && Cmp(next->min_span, *min_span) < 0) {
        XutRingHdr after = NextBuffer(ring, next);
        XutDqDetach(&ring->buffers, next);
        DestroyHdr(next);
        next = after;
    }
    return h;
}

XutRingHdr XutRingAddFixedBuffer(XutRing ring, X_INT4 size, const XutTimeStruct *increment) {
    if (ring == nullptr || increment == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    return Add(ring, nullptr, increment, size, true);
}

XutRingHdr XutRingGetIncrement(XutRing ring, const XutTimeStruct *increment) {
    if (ring == nullptr || increment == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutRingHdr h = BufferWith(ring, *increment);
    if (h == nullptr)
        XutErrNumSet(X_ERR_NOT_FOUND);
    return h;
}

namespace {
// Only the lowest bit of flag counts, so 2 clears the setting. The result is the previous state as
// 0 or 1; a null buffer also gives 0, but with the error number set.
X_INT4 SetFlag(XutRingHdr h, X_UINT4 bit, X_INT4 flag) {
    if (h == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    X_INT4 old = (h->flags & bit) != 0 ? 1 : 0;
    if ((flag & 1) != 0)
        h->flags |= bit;
    else
        h->flags &= ~bit;
    return old;
}
} // namespace

X_INT4 XutRingSetTimeRepeat(XutRingHdr buffer, X_INT4 flag) {
    return SetFlag(buffer, kTimeRepeat, flag);
}
X_INT4 XutRingSetValueRepeat(XutRingHdr buffer, X_INT4 flag) {
    return SetFlag(buffer, kValueRepeat, flag);
}
X_INT4 XutRingSetIndirect(XutRingHdr buffer, X_INT4 flag) {
    return SetFlag(buffer, kIndirect, flag);
}

// ---- spans and the iterator

X_BOOL XutRingBufferSpan(XutRingHdr buffer, XutTimeStruct *span) {
    if (buffer == nullptr || span == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // An empty buffer gives a zero span and FALSE without an error number, unlike the null
    // arguments above.
    if (Empty(buffer)) {
        *span = XutTimeStruct{0, 0};
        return FALSE;
    }
    if (buffer == buffer->ring->hist_buff) {
        *span = FromMicros(Micros(buffer->current->time) - Micros(buffer->start->time));
    } else if ((buffer->flags & kValueRepeat) != 0) {
        *span = XutTimeStruct{Changes(buffer), 0};
    } else {
        // The newest value is taken to hold until now. With entries from 100 to 130 s and the time
        // at 150, the span is 50 s; at 120, where the data runs ahead of the clock, it is 30 s.
        XutTimeStruct end = buffer->current->time;
        XutTimeStruct now;
        if (AppTime(&now) && Cmp(end, now) <= 0)
            end = now;
        *span = FromMicros(Micros(end) - Micros(Oldest(buffer)->time));
    }
    return TRUE;
}

X_BOOL XutRingMaxSpan(XutRing ring, XutTimeStruct *span) {
    if (ring == nullptr || span == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The last buffer is the coarsest, and its span stands for the whole ring.
    XutRingHdr last = LastBuffer(ring);
    if (last == nullptr) {
        *span = XutTimeStruct{0, 0};
        return FALSE;
    }
    return XutRingBufferSpan(last, span);
}

// Returns a number of changes, not a time; 0 can mean that there is no zero-increment buffer or
// that it holds none.
X_INT4 XutRingZeroSpan(XutRing ring) {
    if (ring == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    XutRingHdr h = BufferWith(ring, XutTimeStruct{0, 0});
    return h != nullptr ? Changes(h) : 0;
}

// A buffer starts a walk from its oldest entry and returns that first entry; NULL continues it.
// There is one walk for the whole process, so starting another abandons the first, and nothing
// here locks it.
XutRingEntry *XutRingNextEntry(XutRingHdr buffer) {
    if (buffer != nullptr) {
        // Cleared before the empty test, so an empty buffer also ends the earlier walk, and a
        // following NULL call reports a null pointer.
        iter = {};
        if (Empty(buffer))
            return nullptr;
        iter.buffer = buffer;
        iter.started = true;
    } else if (!iter.started) {
        if (DebugOn()) {
            TimeLine();
            XutDebug("XutRingNextEntry has NULL argument before initialized\n");
        }
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutRingHdr h = iter.buffer;
    if (h == nullptr)
        return nullptr;
    // The count and the oldest entry are read anew on each call, so values filed during a walk
    // shift what the ordinal refers to.
    X_INT4 held = Changes(h);
    XutRingEntry *first = Oldest(h);
    while (iter.ordinal < held) {
        // Wraps round the end of the array: with size 5 and the oldest entry at index 3, ordinals
        // 0, 1 and 2 give 3, 4 and 0.
        X_INT4 index = (Index(h, first) + iter.ordinal++) % h->size;
        if (h->start[index].status != 0)
            return h->start + index;
    }
    return nullptr;
}
