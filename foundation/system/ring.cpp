// Ring buffers: rings, increment buffers, their arrays and per-type storage, the
// process-wide start time and iterator.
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

XutTimeStruct start_time{-1, 0};

// The process-wide iterator: a buffer and how many of its entries were handed out.
struct {
    XutRingHdr buffer;
    X_INT4 ordinal;
    bool started;
} iter{};

// The initial value with room for a "numeric" real.
struct InitialRecord {
    XutRingEntry entry;
    X_REAL8 real;
};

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

X_INT4 BlocksFor(X_CONST_STR text) {
    X_SIZE n = text != nullptr ? std::strlen(text) : 0;
    return static_cast<X_INT4>((n + 1 + kBlock - 1) / kBlock);
}

Holder *NewHolder() {
    auto *holder = static_cast<Holder *>(X_MALLOC(sizeof(Holder)));
    if (holder == nullptr)
        return nullptr;
    holder->text = static_cast<X_STR>(X_MALLOC(kBlock));
    if (holder->text == nullptr) {
        X_FREE(holder);
        return nullptr;
    }
    holder->text[0] = '\0';
    holder->blocks = 1;
    return holder;
}

void FreeHolder(Holder *holder) {
    if (holder == nullptr)
        return;
    X_FREE(holder->text);
    X_FREE(holder);
}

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

X_INT4 ClampSize(X_INT4 size) {
    if (size < 2)
        return 2;
    return size > kMaxEntries ? kMaxEntries : size;
}

// New zeroed entries with their per-type storage; the holders of reuse (count of them)
// go to the first slots, fresh ones to the rest. Nothing is kept on failure.
struct Arrays {
    XutRingEntry *entries;
    X_REAL8 *reals;
};

bool NewArrays(X_INT4 type, X_INT4 size, Holder **reuse, X_INT4 reused, Arrays *out) {
    auto *entries =
        static_cast<XutRingEntry *>(X_CALLOC(sizeof(XutRingEntry) * static_cast<X_SIZE>(size)));
    if (entries == nullptr)
        return false;
    X_REAL8 *reals = nullptr;
    if (type == kNumeric) {
        reals = static_cast<X_REAL8 *>(X_CALLOC(sizeof(X_REAL8) * static_cast<X_SIZE>(size)));
        if (reals == nullptr) {
            X_FREE(entries);
            return false;
        }
        for (X_INT4 i = 0; i < size; i++)
            entries[i].value.ptr = &reals[i];
    } else if (type == kString) {
        for (X_INT4 i = reused; i < size; i++) {
            Holder *holder = NewHolder();
            if (holder == nullptr) {
                for (X_INT4 j = reused; j < i; j++)
                    FreeHolder(static_cast<Holder *>(entries[j].value.ptr));
                X_FREE(entries);
                return false;
            }
            entries[i].value.ptr = holder;
        }
        for (X_INT4 i = 0; i < reused; i++)
            entries[i].value.ptr = reuse[i];
    }
    out->entries = entries;
    out->reals = reals;
    return true;
}

void FreeArrays(XutRingHdr h) {
    if (h->start == nullptr)
        return;
    if (RingType(h->ring) == kString)
        for (X_INT4 i = 0; i < h->size; i++)
            FreeHolder(static_cast<Holder *>(h->start[i].value.ptr));
    X_FREE(h->reals);
    X_FREE(h->start);
    h->start = nullptr;
    h->reals = nullptr;
}

// Every used slot lets go of its value, oldest first.
void ReleaseAll(XutRingHdr h) {
    XutRingEntry *e = Oldest(h);
    for (X_INT4 i = 0; i < h->size; i++, e = After(h, e))
        ReleaseEntry(h->ring, e);
}

} // namespace

void plex::ring::DestroyHdr(XutRingHdr h) {
    if (iter.buffer == h)
        iter = {};
    ReleaseAll(h);
    FreeArrays(h);
    X_FREE(h);
}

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
    XutErrNumSet(saved);
    return false;
}

const XutTimeStruct &plex::ring::StartTime() {
    return start_time;
}

XutTimeStruct plex::ring::NextBoundary(XutRingHdr h, const XutTimeStruct &t) {
    X_INT8 incr = Micros(h->increment);
    if (incr <= 0) {
        XutTimeStruct now;
        return AppTime(&now) ? now : start_time;
    }
    X_INT8 d = Micros(t) - Micros(start_time);
    // The first multiple of the increment after t: floor division, exact in 64 bits.
    X_INT8 q = d / incr;
    if (d % incr != 0 && d < 0)
        q -= 1;
    return FromMicros(Micros(start_time) + incr * (q + 1));
}

X_PTR plex::ring::ValuePtr(const XutRingEntry *entry, X_INT4 type) {
    switch (type) {
    case kVoid:
    case kNumeric:
        return entry->value.ptr;
    case kBoolean:
    case kEnumerated:
    case kFloat:
    case kInteger:
        return const_cast<void *>(static_cast<const void *>(&entry->value));
    case kString: {
        auto *holder = static_cast<Holder *>(entry->value.ptr);
        return holder != nullptr ? holder->text : nullptr;
    }
    default:
        return nullptr;
    }
}

bool plex::ring::ValuesEqual(X_INT4 type, const XutRingEntry *entry, X_PTR value) {
    switch (type) {
    case kVoid:
        return entry->value.ptr == value;
    case kBoolean:
    case kEnumerated:
    case kInteger:
        return value != nullptr && entry->value.word == *static_cast<X_INT4 *>(value);
    case kFloat: {
        if (value == nullptr)
            return false;
        X_REAL4 r;
        std::memcpy(&r, value, sizeof r);
        return entry->value.real == r;
    }
    case kNumeric:
        return value != nullptr &&
               *static_cast<X_REAL8 *>(entry->value.ptr) == *static_cast<X_REAL8 *>(value);
    case kString: {
        auto *holder = static_cast<Holder *>(entry->value.ptr);
        X_CONST_STR a = holder != nullptr ? holder->text : "";
        X_CONST_STR b = value != nullptr ? static_cast<X_CONST_STR>(value) : "";
        return std::strcmp(a, b) == 0;
    }
    default:
        XutWarning("Invalid buffer type: %ld in utRingValuesEqual\n", static_cast<long>(type));
        return false;
    }
}

void plex::ring::ReleaseEntry(XutRing ring, XutRingEntry *e) {
    if (e->status == 0)
        return;
    if (ring->type == kVoid && e->value.ptr != nullptr && ring->counts.Lower(e->value.ptr) &&
        ring->free_func != nullptr)
        ring->free_func(e->value.ptr);
    e->status = 0;
}

bool plex::ring::EnsureBlocks(XutRingEntry *e, X_CONST_STR text) {
    X_INT4 need = BlocksFor(text);
    auto *holder = static_cast<Holder *>(e->value.ptr);
    if (holder == nullptr) {
        holder = NewHolder();
        if (holder == nullptr)
            return false;
        e->value.ptr = holder;
    }
    if (holder->blocks >= need)
        return true;
    auto *grown = static_cast<X_STR>(X_REALLOC(holder->text, static_cast<X_SIZE>(need) * kBlock));
    if (grown == nullptr)
        return false;
    holder->text = grown;
    holder->blocks = need;
    return true;
}

bool plex::ring::Spare::Prepare(X_INT4 type, X_CONST_STR text) {
    block = nullptr;
    need = 0;
    if (type != kString)
        return true;
    block = nullptr;
    need = BlocksFor(text);
    if (need <= 1)
        return true;
    block = static_cast<X_STR>(X_MALLOC(static_cast<X_SIZE>(need) * kBlock));
    return block != nullptr;
}

void plex::ring::Spare::Release() {
    if (block != nullptr)
        X_FREE(block);
    block = nullptr;
}

void plex::ring::SetValue(XutRing ring, XutRingEntry *e, X_PTR value, Spare *spare) {
    switch (ring->type) {
    case kVoid:
        // Raised before the old one is lowered: storing the pointer held frees nothing.
        if (value != nullptr)
            ring->counts.Raise(value);
        ReleaseEntry(ring, e);
        e->value.ptr = value;
        break;
    case kBoolean:
    case kEnumerated:
    case kInteger:
    case kFloat: {
        X_INT4 word = 0;
        if (value != nullptr)
            std::memcpy(&word, value, sizeof word);
        e->value.word = word;
        break;
    }
    case kNumeric:
        *static_cast<X_REAL8 *>(e->value.ptr) =
            value != nullptr ? *static_cast<X_REAL8 *>(value) : 0.0;
        break;
    case kString: {
        X_CONST_STR text = value != nullptr ? static_cast<X_CONST_STR>(value) : "";
        auto *holder = static_cast<Holder *>(e->value.ptr);
        X_SIZE n = std::strlen(text);
        X_INT4 need = BlocksFor(text);
        if (holder->blocks < need && spare != nullptr && spare->block != nullptr &&
            spare->need >= need) {
            X_FREE(holder->text);
            holder->text = spare->block;
            holder->blocks = spare->need;
            spare->block = nullptr;
        }
        // Prepared beforehand: the holder has the blocks by now.
        std::memmove(holder->text, text, n + 1);
        break;
    }
    default:
        XutWarning("Unexpected value type in utRingSetValue: %ld\n", static_cast<long>(ring->type));
        break;
    }
}

void utRingCopyEntry(XutRingHdr from_buffer, XutRingEntry *from, XutRingHdr to_buffer,
                     XutRingEntry *to) {
    if (from_buffer == nullptr || to_buffer == nullptr || !Holds(from_buffer, from) ||
        !Holds(to_buffer, to) || from_buffer->ring != to_buffer->ring || from == to)
        return;
    XutRing ring = from_buffer->ring;
    ReleaseEntry(ring, to);
    MoveEntry(ring->type, from, to);
}

XutRingEntry *plex::ring::StoreInitial(XutRing ring, const XutTimeStruct *time, X_PTR value,
                                       X_UINT2 status, X_INT2 extra, bool *no_memory) {
    XutRingEntry *e = ring->initial_value;
    bool made = false;
    if (e == nullptr) {
        auto *record = static_cast<InitialRecord *>(X_CALLOC(sizeof(InitialRecord)));
        if (record == nullptr) {
            *no_memory = true;
            return nullptr;
        }
        e = &record->entry;
        if (ring->type == kNumeric)
            e->value.ptr = &record->real;
        made = true;
    }
    bool ok = true;
    if (ring->type == kString)
        ok = EnsureBlocks(e, static_cast<X_CONST_STR>(value));
    else if (ring->type == kVoid && value != nullptr)
        ok = ring->counts.Reserve(1);
    if (!ok) {
        if (made) {
            if (ring->type == kString)
                FreeHolder(static_cast<Holder *>(e->value.ptr));
            X_FREE(e);
        }
        *no_memory = true;
        return nullptr;
    }
    ring->initial_value = e;
    // The initial value counts as an entry: the value it replaces is let go of.
    SetValue(ring, e, value, nullptr);
    e->time = *time;
    e->status = status;
    e->extra = extra;
    return e;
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
    while (XutRingHdr h = FirstBuffer(ring)) {
        XutDqDetach(&ring->buffers, h);
        DestroyHdr(h);
    }
    if (ring->hist_buff != nullptr)
        DestroyHdr(ring->hist_buff);
    if (XutRingEntry *e = ring->initial_value) {
        ReleaseEntry(ring, e);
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
    XutTimeStruct span = fixed || min_span == nullptr ? XutTimeStruct{0, 0} : *min_span;
    XutRingHdr below = nullptr; // the last buffer finer than the new one
    XutRingHdr above = nullptr; // the first coarser one
    for (XutRingHdr h = FirstBuffer(ring); h != nullptr; h = NextBuffer(ring, h)) {
        if (Cmp(h->increment, *increment) < 0) {
            below = h;
        } else {
            above = h;
            break;
        }
    }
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
    XutRingHdr finest = FirstBuffer(ring);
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
    if (((h->flags & kFixed) != 0) != fixed) {
        XutWarning("Fixed size mismatch for buffer %s, incr %ld.%06ld\n", RingName(ring),
                   static_cast<long>(increment->seconds),
                   static_cast<long>(increment->microseconds));
        return nullptr;
    }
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
    bool existed = BufferWith(ring, *increment) != nullptr;
    XutRingHdr h = Add(ring, min_span, increment, size, false);
    if (h == nullptr || !existed || Cmp(*min_span, h->min_span) <= 0)
        return h;
    // A longer span: the coarser buffers that reach less far go.
    h->min_span = *min_span;
    XutRingHdr next = NextBuffer(ring, h);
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

X_BOOL XutRingAllocateArray(XutRingHdr buffer, X_INT4 size) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    size = ClampSize(size);
    Arrays fresh{};
    if (!NewArrays(RingType(buffer->ring), size, nullptr, 0, &fresh)) {
        NoMemory();
        return FALSE;
    }
    if (buffer->start != nullptr) {
        if (iter.buffer == buffer)
            iter = {};
        ReleaseAll(buffer);
        FreeArrays(buffer);
    }
    buffer->start = fresh.entries;
    buffer->reals = fresh.reals;
    buffer->size = static_cast<X_INT2>(size);
    buffer->current = buffer->start + size - 1;
    buffer->holes = false;
    return TRUE;
}

X_BOOL XutRingReallocArray(XutRingHdr buffer, X_INT4 new_size) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (new_size < buffer->size)
        return FALSE;
    if (new_size > kMaxEntries)
        new_size = kMaxEntries;
    XutRing ring = buffer->ring;
    X_INT4 type = RingType(ring);
    X_INT4 held = Changes(buffer);
    X_INT4 old_size = buffer->size;
    XutRingEntry *first = Oldest(buffer);
    // Kept: the used entries of the circular order, oldest first.
    auto kept = [&](X_INT4 i, const XutRingEntry *e) { return i < held && e->status != 0; };

    // String holders all move over, those of the kept entries first.
    Holder *stack_holders[64];
    Holder **holders = stack_holders;
    if (type == kString) {
        if (old_size > 64) {
            holders =
                static_cast<Holder **>(X_MALLOC(sizeof(Holder *) * static_cast<X_SIZE>(old_size)));
            if (holders == nullptr) {
                NoMemory();
                return FALSE;
            }
        }
        X_INT4 n = 0;
        XutRingEntry *e = first;
        for (X_INT4 i = 0; i < old_size; i++, e = After(buffer, e))
            if (kept(i, e))
                holders[n++] = static_cast<Holder *>(e->value.ptr);
        e = first;
        for (X_INT4 i = 0; i < old_size; i++, e = After(buffer, e))
            if (!kept(i, e))
                holders[n++] = static_cast<Holder *>(e->value.ptr);
    }
    Arrays fresh{};
    bool ok = NewArrays(type, new_size, holders, type == kString ? old_size : 0, &fresh);
    if (holders != stack_holders)
        X_FREE(holders);
    if (!ok) {
        NoMemory();
        return FALSE;
    }
    XutRingEntry *e = first;
    X_INT4 copied = 0;
    for (X_INT4 i = 0; i < old_size; i++, e = After(buffer, e)) {
        if (!kept(i, e)) {
            ReleaseEntry(ring, e); // a used slot outside the order lets go of its value
            continue;
        }
        XutRingEntry *to = fresh.entries + copied++;
        to->time = e->time;
        to->status = e->status;
        to->extra = e->extra;
        if (type == kNumeric)
            *static_cast<X_REAL8 *>(to->value.ptr) = *static_cast<X_REAL8 *>(e->value.ptr);
        else if (type != kString)
            to->value = e->value;
    }
    X_FREE(buffer->start);
    X_FREE(buffer->reals);
    buffer->start = fresh.entries;
    buffer->reals = fresh.reals;
    buffer->size = static_cast<X_INT2>(new_size);
    buffer->current = copied > 0 ? buffer->start + copied - 1 : buffer->start + new_size - 1;
    buffer->holes = false;
    return TRUE;
}

X_BOOL XutRingClear(XutRing ring) {
    if (ring == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    for (XutRingHdr h = FirstBuffer(ring); h != nullptr; h = NextBuffer(ring, h))
        XutRingClearBuffer(h);
    return TRUE;
}

X_BOOL XutRingClearBuffer(XutRingHdr buffer) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // Also the slots a deletion of the newest entry left behind.
    XutRing ring = buffer->ring;
    X_INT4 type = RingType(ring);
    for (X_INT4 i = 0; i < buffer->size; i++) {
        XutRingEntry *e = buffer->start + i;
        ReleaseEntry(ring, e);
        switch (type) {
        case kVoid:
            e->value.ptr = nullptr;
            break;
        case kNumeric:
            *static_cast<X_REAL8 *>(e->value.ptr) = 0.0;
            break;
        case kString:
            static_cast<Holder *>(e->value.ptr)->text[0] = '\0';
            break;
        default:
            e->value.word = 0;
            break;
        }
        e->time = XutTimeStruct{0, 0};
        e->extra = 0;
    }
    buffer->current = buffer->start + buffer->size - 1;
    buffer->holes = false;
    return TRUE;
}

X_BOOL XutRingDeleteEntry(XutRingHdr buffer, XutRingEntry *entry) {
    if (buffer == nullptr || entry == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (Empty(buffer) || !Holds(buffer, entry) || entry->status == 0)
        return FALSE;
    XutRingEntry *cur = buffer->current;
    bool full = Full(buffer);
    if (!full && entry > cur)
        return FALSE;
    XutRing ring = buffer->ring;
    ReleaseEntry(ring, entry);
    if (entry == cur) {
        // Older entries remain behind an empty newest slot.
        for (X_INT4 i = 0; i < buffer->size; i++)
            if (buffer->start[i].status != 0)
                buffer->holes = true;
        return TRUE;
    }
    if (entry < cur) {
        for (XutRingEntry *e = entry + 1; e <= cur; e++)
            MoveEntry(ring->type, e, e - 1);
        buffer->current = cur - 1;
    } else {
        XutRingEntry *oldest = cur + 1;
        for (XutRingEntry *e = entry - 1; e >= oldest; e--)
            MoveEntry(ring->type, e, e + 1);
    }
    // A full buffer whose oldest slot is now unused has a hole in its order.
    if (Full(buffer) && After(buffer, buffer->current)->status == 0)
        buffer->holes = true;
    return TRUE;
}

// ---- spans and the iterator

X_BOOL XutRingBufferSpan(XutRingHdr buffer, XutTimeStruct *span) {
    if (buffer == nullptr || span == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (Empty(buffer)) {
        *span = XutTimeStruct{0, 0};
        return FALSE;
    }
    if (buffer == buffer->ring->hist_buff) {
        *span = FromMicros(Micros(buffer->current->time) - Micros(buffer->start->time));
    } else if ((buffer->flags & kValueRepeat) != 0) {
        *span = XutTimeStruct{Changes(buffer), 0};
    } else {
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
    XutRingHdr last = LastBuffer(ring);
    if (last == nullptr) {
        *span = XutTimeStruct{0, 0};
        return FALSE;
    }
    return XutRingBufferSpan(last, span);
}

X_INT4 XutRingZeroSpan(XutRing ring) {
    if (ring == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    XutRingHdr h = BufferWith(ring, XutTimeStruct{0, 0});
    return h != nullptr ? Changes(h) : 0;
}

XutRingEntry *XutRingNextEntry(XutRingHdr buffer) {
    if (buffer != nullptr) {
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
    X_INT4 held = Changes(h);
    XutRingEntry *first = Oldest(h);
    while (iter.ordinal < held) {
        X_INT4 index = (Index(h, first) + iter.ordinal++) % h->size;
        if (h->start[index].status != 0)
            return h->start + index;
    }
    return nullptr;
}
