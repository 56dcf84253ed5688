// Heap sort over the positions 1 to count of an array of count + 1 words. The word at
// position 0 moves to the spare slot first and everything moves back down at the end,
// so callers keep plain 0-based arrays with one slot to spare.
#pragma once

#include <plexcore/xtypes.h>

namespace plex::ut {

using WordCompare = X_INT4 (*)(X_PTR a, X_PTR b);

// Sorts keys[0..count-1] ascending by compare; companion, when given, is a second
// array of count + 1 words that is permuted with the keys. Equal keys keep no order.
void HeapSortWithSlot(X_PTR *keys, X_PTR *companion, X_INT4 count, WordCompare compare);

} // namespace plex::ut
