// Counts of the entries that hold each pointer of a "void" ring, so that its free
// function runs once per pointer.
#pragma once

#include <plexcore/xtypes.h>

namespace plex::ring {

// Open addressing over pointer keys; room is reserved before a store raises counts, so
// raising never allocates.
struct PtrCounts {
    struct Slot {
        X_PTR key; // NULL: free
        X_INT8 count;
    };
    Slot *slots = nullptr;
    X_UINT4 capacity = 0; // a power of 2
    X_UINT4 used = 0;

    // Room for extra more pointers; false when memory is refused.
    bool Reserve(X_UINT4 extra);
    void Raise(X_PTR key);
    // Lowers the key's count; true when it reached 0 (the key is gone).
    bool Lower(X_PTR key);
    X_INT8 Count(X_PTR key) const;
    void Free();
};

} // namespace plex::ring
