// Heap sort with the spare slot, shared by the hash table and the pointer array.
#include "foundation/containers/heapsort.h"

namespace plex::ut {

// Sorts in place with a heap kept at positions 1 to count, moving each companion word in step with
// its key. The first phase walks l down to build a heap with the largest key at 1; the second
// moves that key behind the shrinking heap until one position is left.
void HeapSortWithSlot(X_PTR *keys, X_PTR *companion, X_INT4 count, WordCompare compare) {
    if (count <= 0)
        return;
    X_PTR *ra = keys;
    X_PTR *rb = companion;
    ra[count] = ra[0];
    if (rb != nullptr)
        rb[count] = rb[0];
    if (count > 1) {
        // Positions above count / 2 have no children and are heaps already. For count 5, l starts
        // at 3 and the first key sifted is the one at 2.
        X_INT4 l = (count >> 1) + 1;
        X_INT4 ir = count;
        for (;;) {
            X_PTR held_key;
            X_PTR held_companion = nullptr;
            if (l > 1) {
                --l;
                held_key = ra[l];
                if (rb != nullptr)
                    held_companion = rb[l];
            } else {
                held_key = ra[ir];
                ra[ir] = ra[1];
                if (rb != nullptr) {
                    held_companion = rb[ir];
                    rb[ir] = rb[1];
                }
                if (--ir == 1) {
                    ra[1] = held_key;
                    if (rb != nullptr)
                        rb[1] = held_companion;
                    break;
                }
            }
            X_INT4 i = l;
            X_INT4 j = l + l;
            while (j <= ir) {
                if (j < ir && compare(ra[j], ra[j + 1]) < 0)
                    ++j;
                if (compare(held_key, ra[j]) < 0) {
                    ra[i] = ra[j];
                    if (rb != nullptr)
                        rb[i] = rb[j];
                    i = j;
                    j <<= 1;
                } else {
                    break;
                }
            }
            ra[i] = held_key;
            if (rb != nullptr)
                rb[i] = held_companion;
        }
    }
    // Going up from 0 reads each word before the next turn overwrites it.
    for (X_INT4 k = 0; k < count; ++k) {
        ra[k] = ra[k + 1];
        if (rb != nullptr)
            rb[k] = rb[k + 1];
    }
}

} // namespace plex::ut
