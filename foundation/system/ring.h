// Ring buffer internals shared by the store side and the readers.
#pragma once

#include <plexcore/ut/list.h>
#include <plexcore/ut/ring.h>

#include "foundation/system/ringcount.h"

namespace plex::ring {

// Value types.
enum : X_INT4 {
    kVoid = 0,
    kBoolean = 1,
    kEnumerated = 2,
    kNumeric = 4,
    kString = 8,
    kFloat = 4096,
    kInteger = 8192
};

// Buffer flag bits.
enum : X_UINT4 { kFixed = 1, kTimeRepeat = 2, kValueRepeat = 4, kIndirect = 8 };

constexpr X_INT4 kMaxEntries = 32767;
constexpr X_INT4 kBlock = 32; // bytes per text block

// A text holder: the text and its number of 32-byte blocks.
struct Holder {
    X_STR text;
    X_INT4 blocks;
};

// Time values as 64-bit microseconds.
inline X_INT8 Micros(const XutTimeStruct &t) {
    return t.seconds * 1000000 + t.microseconds;
}
XutTimeStruct FromMicros(X_INT8 us);
inline int Cmp(const XutTimeStruct &a, const XutTimeStruct &b) {
    X_INT8 x = Micros(a), y = Micros(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// The debug flag, and the time line of debug messages.
bool DebugOn();
void TimeLine();
// The application time; false while the clock is unset. The error number is kept.
bool AppTime(XutTimeStruct *now);
const XutTimeStruct &StartTime();

} // namespace plex::ring

struct XutRingHdrStruct {
    XutDqNode *left;
    XutDqNode *right;
    XutTimeStruct min_span;
    XutTimeStruct increment;
    XutTimeStruct next_boundary;
    XutRingEntry *start;
    XutRingEntry *current;
    XutRing ring;
    X_INT2 size;
    X_UINT4 flags;
    X_REAL8 *reals; // "numeric" storage, one real per slot
    bool holes;     // a deletion left unused slots among the used ones
};

namespace plex::ring {} // namespace plex::ring

struct XutRingStruct {
    XutDqNode buffers; // sentinel of the buffer list, finest first
    XutRingHdr hist_buff;
    XutRingEntry *initial_value;
    X_INT4 type;
    XutRingFreeFunc free_func;
    X_STR name;
    XutCbList overwrite;
    plex::ring::PtrCounts counts; // "void" rings: entries holding each pointer
};

namespace plex::ring {

inline X_CONST_STR RingName(XutRing ring) { // "Unnamed" without a name
    return ring->name != nullptr ? ring->name : "Unnamed";
}
inline X_CONST_STR RawName(XutRing ring) {
    return ring->name;
}
inline X_INT4 RingType(XutRing ring) {
    return ring->type;
}
inline XutRingHdr FirstBuffer(XutRing ring) { // finest, or NULL
    XutDqNode *n = ring->buffers.right;
    return n != &ring->buffers ? reinterpret_cast<XutRingHdr>(n) : nullptr;
}
inline XutRingHdr LastBuffer(XutRing ring) { // coarsest, or NULL
    XutDqNode *n = ring->buffers.left;
    return n != &ring->buffers ? reinterpret_cast<XutRingHdr>(n) : nullptr;
}
inline XutRingHdr NextBuffer(XutRing ring, XutRingHdr h) { // the next coarser, or NULL
    XutDqNode *n = h->right;
    return n != &ring->buffers ? reinterpret_cast<XutRingHdr>(n) : nullptr;
}
inline XutRingHdr HistoryBuffer(XutRing ring) {
    return ring->hist_buff;
}
inline XutRingEntry *InitialValue(XutRing ring) {
    return ring->initial_value;
}
inline XutCbList OverwriteList(XutRing ring) {
    return ring->overwrite;
}
inline PtrCounts &Counts(XutRing ring) {
    return ring->counts;
}
inline XutRingFreeFunc FreeFunc(XutRing ring) {
    return ring->free_func;
}

inline bool Empty(const XutRingHdrStruct *h) {
    return h->current->status == 0;
}
inline bool Full(const XutRingHdrStruct *h) {
    return h->start[h->size - 1].status != 0;
}
inline X_INT4 Index(const XutRingHdrStruct *h, const XutRingEntry *e) {
    return static_cast<X_INT4>(e - h->start);
}
inline bool Holds(const XutRingHdrStruct *h, const XutRingEntry *e) {
    return e != nullptr && e >= h->start && e < h->start + h->size;
}
// Number of changes held: 0 empty, the size when full, else current's index + 1.
inline X_INT4 Changes(const XutRingHdrStruct *h) {
    if (Empty(h))
        return 0;
    return Full(h) ? h->size : Index(h, h->current) + 1;
}
inline XutRingEntry *Oldest(const XutRingHdrStruct *h) {
    if (!Full(h))
        return h->start;
    return h->current == h->start + h->size - 1 ? h->start : h->current + 1;
}
inline XutRingEntry *After(const XutRingHdrStruct *h, XutRingEntry *e) {
    return e == h->start + h->size - 1 ? h->start : e + 1;
}
inline XutRingEntry *Before(const XutRingHdrStruct *h, XutRingEntry *e) {
    return e == h->start ? h->start + h->size - 1 : e - 1;
}

// Moves an entry into an unused slot of the same buffer: the fields are copied, a real into
// the target's own slot, text holders swap; the source becomes unused.
inline void MoveEntry(X_INT4 type, XutRingEntry *from, XutRingEntry *to) {
    to->time = from->time;
    to->status = from->status;
    to->extra = from->extra;
    if (type == kNumeric) {
        *static_cast<X_REAL8 *>(to->value.ptr) = *static_cast<X_REAL8 *>(from->value.ptr);
    } else if (type == kString) {
        X_PTR holder = to->value.ptr;
        to->value.ptr = from->value.ptr;
        from->value.ptr = holder;
    } else {
        to->value = from->value;
    }
    from->status = 0;
}

// The value pointer by type: what a store of the entry's value again is given.
X_PTR ValuePtr(const XutRingEntry *entry, X_INT4 type);
// Whether the entry holds the value given as a store would give it.
bool ValuesEqual(X_INT4 type, const XutRingEntry *entry, X_PTR value);

// The end of the increment interval after t, counted from the start time; for an
// increment of 0 the application time.
XutTimeStruct NextBoundary(XutRingHdr h, const XutTimeStruct &t);

// A used entry lets go of its value ("void": the pointer's count is lowered and the free
// function runs at 0) and becomes unused.
void ReleaseEntry(XutRing ring, XutRingEntry *e);
// A "string" entry's holder made big enough for the text (content kept); false when
// memory is refused.
bool EnsureBlocks(XutRingEntry *e, X_CONST_STR text);
// A text block allocated before entries move, for whichever holder ends up taking the
// value.
// Plain data (held in arrays): Release frees what was not used.
struct Spare {
    X_STR block;
    X_INT4 need;
    bool Prepare(X_INT4 type, X_CONST_STR text);
    void Release();
};
// Stores the value into the entry's value word or storage. Never allocates: the
// pointer's count room, the text blocks (or the spare) were prepared.
void SetValue(XutRing ring, XutRingEntry *e, X_PTR value, Spare *spare);
// Stores into the ring's initial value, made on first use.
// XutRingArchiveValue; no_memory tells a refused allocation from a value not filed.
XutRingEntry *StoreInitial(XutRing ring, const XutTimeStruct *time, X_PTR value, X_UINT2 status,
                           X_INT2 extra, bool *no_memory);
XutRingEntry *Archive(XutRing ring, const XutTimeStruct *time, X_PTR value, X_UINT2 status,
                      X_INT2 extra, bool *no_memory);

// A time-step traversal calling function (entry, context, argument) for each entry, as
// XutRingTraverse does; the first non-zero result ends it and is returned.
using StepFunc = X_INT4 (*)(XutRingEntry *entry, const XutRingContext *context, X_PTR argument);
X_INT4 WalkSteps(XutRing ring, const XutTimeStruct *start, const XutTimeStruct *step,
                 const XutTimeStruct *span, StepFunc function, X_PTR argument);

inline X_INT4 ClampSize(X_INT4 size) {
    if (size < 2)
        return 2;
    return size > kMaxEntries ? kMaxEntries : size;
}
void FreeHolder(Holder *holder);
// A buffer's arrays freed (the values let go of first, by ReleaseAll).
void FreeArrays(XutRingHdr h);
// Every used slot lets go of its value, oldest first.
void ReleaseAll(XutRingHdr h);
// The process-wide iterator forgets a buffer whose array goes.
void ForgetIterator(XutRingHdr h);

// Builds a buffer record with its array, not yet linked into the ring.
XutRingHdr NewHdr(XutRing ring, const XutTimeStruct &increment, X_INT4 size);
// Unlinked buffers: frees the array and the record.
void DestroyHdr(XutRingHdr h);
void SetHistoryBuffer(XutRing ring, XutRingHdr h);

} // namespace plex::ring

// Internal steps with given names.
XutRingHdr utRingCreateHdr(XutRing ring, XutTimeStruct *min_span, const XutTimeStruct *increment,
                           X_INT4 size, bool fixed);
X_INT4 utRingGetNewSize(XutRingHdr buffer);
XutRingEntry *utRingStoreValue(XutRingHdr buffer, XutRingEntry *entry, const XutTimeStruct *time,
                               X_PTR value, X_UINT2 status, X_INT2 extra, plex::ring::Spare *spare);
void utRingCopyEntry(XutRingHdr from_buffer, XutRingEntry *from, XutRingHdr to_buffer,
                     XutRingEntry *to);
