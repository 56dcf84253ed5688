// Pointer counts of "void" rings.
#include "foundation/system/ringcount.h"

#include <cstdint>

#include "foundation/core/alloc.h"

namespace plex::ring {
namespace {

// Counts how many entries hold each pointer, in a linear-probing hash table whose null keys mark
// free slots. Reserve is the one step that allocates, so it has to run before Raise, which takes a
// free slot for granted. Raise and Lower move a count up and down, and a count that falls to 0
// leaves the table. Hash gives each probe its first slot from its low bits, cut by capacity - 1.
X_UINT4 Hash(X_PTR key) {
    auto x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<X_UINT4>(x);
}

} // namespace

bool PtrCounts::Reserve(X_UINT4 extra) {
    X_UINT8 want = static_cast<X_UINT8>(used) + extra;
    // At most three quarters of the slots fill, so a probe always meets a null key and stops: 12
    // pointers fit 16 slots, and the 13th asks for 32.
    if (want * 4 <= static_cast<X_UINT8>(capacity) * 3)
        return true;
    X_UINT4 cap = capacity == 0 ? 16 : capacity;
    while (want * 4 > static_cast<X_UINT8>(cap) * 3)
        cap *= 2;
    auto *fresh = static_cast<Slot *>(X_CALLOC(sizeof(Slot) * cap));
    if (fresh == nullptr)
        return false;
    for (X_UINT4 i = 0; i < capacity; i++) {
        if (slots[i].key == nullptr)
            continue;
        X_UINT4 at = Hash(slots[i].key) & (cap - 1);
        while (fresh[at].key != nullptr)
            at = (at + 1) & (cap - 1);
        fresh[at] = slots[i];
    }
    X_FREE(slots);
    slots = fresh;
    capacity = cap;
    return true;
}

void PtrCounts::Raise(X_PTR key) {
    X_UINT4 at = Hash(key) & (capacity - 1);
    while (slots[at].key != nullptr) {
        if (slots[at].key == key) {
            slots[at].count++;
            return;
        }
        at = (at + 1) & (capacity - 1);
    }
    slots[at].key = key;
    slots[at].count = 1;
    used++;
}

bool PtrCounts::Lower(X_PTR key) {
    if (capacity == 0)
        return true;
    X_UINT4 mask = capacity - 1;
    X_UINT4 at = Hash(key) & mask;
    while (slots[at].key != key) {
        if (slots[at].key == nullptr)
            return true; // not counted: no other entry holds it
        at = (at + 1) & mask;
    }
    if (--slots[at].count > 0)
        return false;
    // Backward-shift deletion keeps every probe chain unbroken.
    X_UINT4 hole = at;
    for (X_UINT4 next = (hole + 1) & mask; slots[next].key != nullptr; next = (next + 1) & mask) {
        X_UINT4 home = Hash(slots[next].key) & mask;
        // The entry may fill the hole only if its home lies at or before the hole in probe order.
        // With hole 3 and next 5, home 3 moves (2 >= 2) and home 4 stays (1 < 2).
        if (((next - home) & mask) >= ((next - hole) & mask)) {
            slots[hole] = slots[next];
            hole = next;
        }
    }
    slots[hole].key = nullptr;
    slots[hole].count = 0;
    used--;
    return true;
}

X_INT8 PtrCounts::Count(X_PTR key) const {
    if (capacity == 0)
        return 0;
    X_UINT4 mask = capacity - 1;
    for (X_UINT4 at = Hash(key) & mask; slots[at].key != nullptr; at = (at + 1) & mask)
        if (slots[at].key == key)
            return slots[at].count;
    return 0;
}

void PtrCounts::Free() {
    X_FREE(slots);
    slots = nullptr;
    capacity = used = 0;
}

} // namespace plex::ring
