// Ring buffers: entry arrays and their per-type storage (reals, text holders), values
// stored and let go of, entries moved, cleared and deleted.
#include "foundation/system/ring.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/out.h>

#include <cstring>

#include "foundation/core/alloc.h"

using namespace plex::ring;

namespace {

// The initial value with room for a "numeric" real.
struct InitialRecord {
    // Being the first member, it shares its address with the record, so X_FREE(e) in StoreInitial
    // frees the real as well.
    XutRingEntry entry;
    X_REAL8 real;
};

// Rounds length plus terminator up to whole blocks: 31 characters give (31 + 1 + 31) / 32 = 1, 32
// characters give 64 / 32 = 2. NULL counts as an empty text and takes one block.
X_INT4 BlocksFor(X_CONST_STR text) {
    X_SIZE n = text != nullptr ? std::strlen(text) : 0;
    return static_cast<X_INT4>((n + 1 + kBlock - 1) / kBlock);
}

// Gives a holder with an empty text in one block, or NULL with nothing left allocated.
// Spare::Prepare relies on this minimum of one block.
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

// New zeroed entries with their per-type storage; the holders of reuse (count of them)
// go to the first slots, fresh ones to the rest. Nothing is kept on failure.
struct Arrays {
    XutRingEntry *entries;
    X_REAL8 *reals;
};

// Needs reused <= size. Zeroed entries have status 0, so the slots all start out unused.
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
        // Each slot keeps pointing at its own real for the life of the array. Moves between slots
        // must therefore copy the real, not the pointer.
        for (X_INT4 i = 0; i < size; i++)
            entries[i].value.ptr = &reals[i];
    } else if (type == kString) {
        for (X_INT4 i = reused; i < size; i++) {
            Holder *holder = NewHolder();
            if (holder == nullptr) {
                // Only the fresh holders made so far are freed; those in reuse still belong to the
                // caller.
                for (X_INT4 j = reused; j < i; j++)
                    FreeHolder(static_cast<Holder *>(entries[j].value.ptr));
                X_FREE(entries);
                return false;
            }
            entries[i].value.ptr = holder;
        }
        // Attached after the last allocation that can fail, so a failed call leaves the caller's
        // holders untouched.
        for (X_INT4 i = 0; i < reused; i++)
            entries[i].value.ptr = reuse[i];
    }
    out->entries = entries;
    out->reals = reals;
    return true;
}

} // namespace

void plex::ring::FreeHolder(Holder *holder) {
    if (holder == nullptr)
        return;
    X_FREE(holder->text);
    X_FREE(holder);
}

// Runs no free function and lowers no pointer count, so ReleaseAll has to come first. h->size must
// still describe the old array.
void plex::ring::FreeArrays(XutRingHdr h) {
    if (h->start == nullptr)
        return;
    // A text holder belongs to its slot whether the slot is used or not, so status is not looked
    // at.
    if (RingType(h->ring) == kString)
        for (X_INT4 i = 0; i < h->size; i++)
            FreeHolder(static_cast<Holder *>(h->start[i].value.ptr));
    X_FREE(h->reals);
    X_FREE(h->start);
    // With start cleared, a second call returns at once.
    h->start = nullptr;
    h->reals = nullptr;
}

// Every used slot lets go of its value, oldest first.
void plex::ring::ReleaseAll(XutRingHdr h) {
    // With 4 full slots and current at index 1 the order is 2, 3, 0, 1. Unused slots are visited
    // too, but ReleaseEntry ignores them.
    XutRingEntry *e = Oldest(h);
    for (X_INT4 i = 0; i < h->size; i++, e = After(h, e))
        ReleaseEntry(h->ring, e);
}

// The result points into the entry or its storage, except for "void", where it is the stored
// pointer itself. It can be handed back to SetValue or ValuesEqual as the value.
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

// "void" values compare by address, not by what they point to. For strings NULL equals the empty
// text; for the number types NULL matches nothing.
bool plex::ring::ValuesEqual(X_INT4 type, const XutRingEntry *entry, X_PTR value) {
    switch (type) {
    case kVoid:
        return entry->value.ptr == value;
    case kBoolean:
    case kEnumerated:
    case kInteger:
        return value != nullptr && entry->value.word == *static_cast<X_INT4 *>(value);
    // Compared as reals, not as bits: 0.0 equals -0.0, and a NaN differs even from itself.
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

// The status test makes a second release harmless, so a pointer's count drops once per entry. An
// entry's text holder or real slot stays attached for the next store.
void plex::ring::ReleaseEntry(XutRing ring, XutRingEntry *e) {
    if (e->status == 0)
        return;
    if (ring->type == kVoid && e->value.ptr != nullptr && ring->counts.Lower(e->value.ptr) &&
        ring->free_func != nullptr)
        ring->free_func(e->value.ptr);
    e->status = 0;
}

// Part of the preparation before SetValue, which cannot allocate. A holder only grows here: a
// short text after a long one keeps the larger block.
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
    // The result goes to a separate variable because a refused reallocation leaves the old text
    // valid and still owned by the holder.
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
    // One block is what every holder has at least, so no spare is needed. True with a NULL block
    // means exactly that, not a failure.
    if (need <= 1)
        return true;
    block = static_cast<X_STR>(X_MALLOC(static_cast<X_SIZE>(need) * kBlock));
    return block != nullptr;
}

// Can be called whether or not SetValue took the block, since taking it sets the member to NULL.
void plex::ring::Spare::Release() {
    if (block != nullptr)
        X_FREE(block);
    block = nullptr;
}

// Writes the value only. The caller sets time, status and extra afterwards.
void plex::ring::SetValue(XutRing ring, XutRingEntry *e, X_PTR value, Spare *spare) {
    switch (ring->type) {
    case kVoid:
        // Raised before the old one is lowered: storing the pointer held frees nothing.
        if (value != nullptr)
            ring->counts.Raise(value);
        // This also sets the status to 0, so a status written before the call would be lost.
        ReleaseEntry(ring, e);
        e->value.ptr = value;
        break;
    case kBoolean:
    case kEnumerated:
    case kInteger:
    case kFloat: {
        // The four bytes are copied as they are, so a float keeps its bits. NULL stores 0.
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
        // A text lying in this holder always fits its blocks, so the holder's text is never freed
        // while it is the source. If the holder is big enough, the block stays with the spare for
        // Release.
        if (holder->blocks < need && spare != nullptr && spare->block != nullptr &&
            spare->need >= need) {
            X_FREE(holder->text);
            holder->text = spare->block;
            holder->blocks = spare->need;
            // The holder owns the block now; without this Release would free it a second time.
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

// Despite the name this is a move: the source becomes unused. Both buffers must be of one ring,
// since type and pointer counts belong to the ring. Neither buffer's current is adjusted.
void utRingCopyEntry(XutRingHdr from_buffer, XutRingEntry *from, XutRingHdr to_buffer,
                     XutRingEntry *to) {
    if (from_buffer == nullptr || to_buffer == nullptr || !Holds(from_buffer, from) ||
        !Holds(to_buffer, to) || from_buffer->ring != to_buffer->ring || from == to)
        return;
    XutRing ring = from_buffer->ring;
    // MoveEntry needs an unused target. If both entries hold the same "void" pointer, its count
    // goes from 2 to 1 here, and the move leaves it at 1.
    ReleaseEntry(ring, to);
    MoveEntry(ring->type, from, to);
}

// no_memory is only ever set to true here, so the caller clears it beforehand.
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
    // Everything that can be refused is done before the ring or an existing initial value changes,
    // so a failure keeps the old value.
    bool ok = true;
    if (ring->type == kString)
        ok = EnsureBlocks(e, static_cast<X_CONST_STR>(value));
    else if (ring->type == kVoid && value != nullptr)
        ok = ring->counts.Reserve(1);
    if (!ok) {
        // A new record may already have a holder when growing its text failed; FreeHolder also
        // accepts NULL. An existing record stays with the ring.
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
    // Set after SetValue, which leaves a "void" entry with status 0.
    e->time = *time;
    e->status = status;
    e->extra = extra;
    return e;
}

// Replaces the array and drops its values; XutRingReallocArray is the one that keeps them.
X_BOOL XutRingAllocateArray(XutRingHdr buffer, X_INT4 size) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // A size of 1 becomes 2 and 40000 becomes 32767, which still fits the X_INT2 size field.
    size = ClampSize(size);
    // The new arrays are built first, so a refused allocation leaves the buffer with its old
    // contents.
    Arrays fresh{};
    if (!NewArrays(RingType(buffer->ring), size, nullptr, 0, &fresh)) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    if (buffer->start != nullptr) {
        ForgetIterator(buffer);
        // Values go before the arrays that hold them, and both calls still need the old size.
        ReleaseAll(buffer);
        FreeArrays(buffer);
    }
    buffer->start = fresh.entries;
    buffer->reals = fresh.reals;
    buffer->size = static_cast<X_INT2>(size);
    // An unused current marks the buffer as empty. From the last slot, After wraps to slot 0.
    buffer->current = buffer->start + size - 1;
    buffer->holes = false;
    return TRUE;
}

// Never shrinks: a smaller size returns FALSE without an error number. Entries are packed from
// slot 0, so the present size is accepted too and closes holes.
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
    // With an unused current this is 0, so nothing is kept and used slots are released in the copy
    // loop.
    X_INT4 held = Changes(buffer);
    X_INT4 old_size = buffer->size;
    // For 4 full slots with current at index 1, slots 2, 3, 0, 1 go to new slots 0 to 3.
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
                XutErrNumSet(X_ERR_NO_MEMORY);
                return FALSE;
            }
        }
        // Two passes in the same circular order: the k-th kept entry's holder lands at index k,
        // the slot its fields are copied to below, so texts move without copying. The second pass
        // adds the remaining holders, so none is lost.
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
    // The old array has not been touched yet and still owns its holders.
    if (!ok) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    XutRingEntry *e = first;
    X_INT4 copied = 0;
    for (X_INT4 i = 0; i < old_size; i++, e = After(buffer, e)) {
        if (!kept(i, e)) {
            ReleaseEntry(ring, e); // a used slot outside the order lets go of its value
            continue;
        }
        // A "void" pointer moves together with its count, so nothing is raised or lowered for it.
        XutRingEntry *to = fresh.entries + copied++;
        to->time = e->time;
        to->status = e->status;
        to->extra = e->extra;
        if (type == kNumeric)
            *static_cast<X_REAL8 *>(to->value.ptr) = *static_cast<X_REAL8 *>(e->value.ptr);
        else if (type != kString)
            to->value = e->value;
    }
    // FreeArrays would be wrong here: it would free the text holders that the new entries now own.
    X_FREE(buffer->start);
    X_FREE(buffer->reals);
    buffer->start = fresh.entries;
    buffer->reals = fresh.reals;
    buffer->size = static_cast<X_INT2>(new_size);
    // Three kept entries put current at index 2; with none it goes to the last unused slot, as in
    // a new array.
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
    // Slots are released in array order, not by age as in ReleaseAll, so the free function sees
    // the pointers in that order.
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
            // The holder keeps its blocks, ready for later texts.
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
    // Until the buffer is full, slots beyond current are outside the order.
    if (!full && entry > cur)
        return FALSE;
    XutRing ring = buffer->ring;
    // Leaves the slot unused, as MoveEntry requires of its target. Each move below then frees the
    // slot that the next one fills.
    ReleaseEntry(ring, entry);
    // Current stays on the slot just released, so Empty holds even if older entries remain; holes
    // records that.
    if (entry == cur) {
        // Older entries remain behind an empty newest slot.
        for (X_INT4 i = 0; i < buffer->size; i++)
            if (buffer->start[i].status != 0)
                buffer->holes = true;
        return TRUE;
    }
    // Newer entries close the gap downwards: with current at 3, deleting 1 moves 2 to 1 and 3 to
    // 2, and current becomes 2.
    if (entry < cur) {
        for (XutRingEntry *e = entry + 1; e <= cur; e++)
            MoveEntry(ring->type, e, e - 1);
        buffer->current = cur - 1;
    } else {
        // Reached only when full. Older entries shift up and current stays: with 5 slots and
        // current at 1, deleting 3 moves 2 to 3 and leaves slot 2 unused.
        XutRingEntry *oldest = cur + 1;
        for (XutRingEntry *e = entry - 1; e >= oldest; e--)
            MoveEntry(ring->type, e, e + 1);
    }
    // A full buffer whose oldest slot is now unused has a hole in its order.
    if (Full(buffer) && After(buffer, buffer->current)->status == 0)
        buffer->holes = true;
    return TRUE;
}
