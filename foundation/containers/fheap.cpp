// XutFHeap: Fibonacci heaps of caller-made nodes, ordered by a key at the start of each
// node's record or by a compare function. The heap never owns the nodes.
#include <plexcore/ut/err.h>
#include <plexcore/ut/fheap.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "foundation/core/alloc.h"

// Keeps caller records in heap-ordered trees whose roots share one circular ring, with heap->min
// at the smallest root. Inserting only adds a root; the tidying waits until a minimum is taken
// out, when roots of equal degree are linked until no two degrees match. Slot memory grows on
// insert and migrate, before any link changes, so a removal finds its room ready. Keys live in the
// records, so after changing one in place the caller must run the decrease or update function
// before using the heap again.
struct XutFHeapNodeStruct {
    XutFHeapNode left;
    XutFHeapNode right;
    XutFHeapNode child;
    XutFHeapNode parent;
    X_INT4 degree;
    // Set when a non-root node loses a child, so that the next loss moves it to the root ring.
    X_INT4 mark;
    X_PTR data;
};

struct XutFHeapStruct {
    XutFHeapCompareFunc kind; // 1 double, 2 int32_t, 3 uint32_t, else a compare function
    XutFHeapNode min;
    X_INT4 count;
    XutFHeapNode *slots; // consolidation array, empty between operations
    X_INT4 slot_count;
};

namespace {

// These share one pointer value with real compare functions, so Compare tests for them before it
// calls through kind.
enum : uintptr_t { kKeyDouble = 1, kKeyInt = 2, kKeyUint = 3 };

// Built-in keys never report a tie: equal keys compare as 1.
int Compare(const XutFHeapStruct *heap, XutFHeapNode a, XutFHeapNode b) {
    switch (reinterpret_cast<uintptr_t>(heap->kind)) {
    case kKeyDouble: {
        double x, y;
        std::memcpy(&x, a->data, sizeof x);
        std::memcpy(&y, b->data, sizeof y);
        // A NaN on either side also gives 1, since x < y is then false.
        return x < y ? -1 : 1;
    }
    case kKeyInt: {
        int32_t x, y;
        std::memcpy(&x, a->data, sizeof x);
        std::memcpy(&y, b->data, sizeof y);
        return x < y ? -1 : 1;
    }
    case kKeyUint: {
        uint32_t x, y;
        std::memcpy(&x, a->data, sizeof x);
        std::memcpy(&y, b->data, sizeof y);
        return x < y ? -1 : 1;
    }
    default:
        return heap->kind(a->data, b->data);
    }
}

// Wipes the links without telling any neighbour, so the node must already be out of its ring.
void Reset(XutFHeapNode node) {
    node->left = node->right = node;
    node->child = node->parent = nullptr;
    node->degree = 0;
    node->mark = 0;
}

// Puts a lone node into the ring that `ring` belongs to, just before it.
void RingInsertBefore(XutFHeapNode ring, XutFHeapNode node) {
    node->right = ring;
    node->left = ring->left;
    ring->left->right = node;
    ring->left = node;
}

void RingUnlink(XutFHeapNode node) {
    node->left->right = node->right;
    node->right->left = node->left;
    node->left = node->right = node;
}

// Adds a node to the root ring without looking at its key; an empty heap takes it as minimum.
void AddRoot(XutFHeap heap, XutFHeapNode node) {
    node->parent = nullptr;
    if (heap->min == nullptr) {
        node->left = node->right = node;
        heap->min = node;
    } else {
        RingInsertBefore(heap->min, node);
    }
}

// Moves a child with its subtree to the root ring. heap->min is left alone, so a caller that
// lowered a key must compare afterwards.
void Cut(XutFHeap heap, XutFHeapNode node) {
    XutFHeapNode parent = node->parent;
    parent->degree--;
    // Must come before RingUnlink, which makes node->right point back at the node.
    parent->child = node->right == node ? nullptr : node->right;
    RingUnlink(node);
    AddRoot(heap, node);
    node->mark = 0;
}

// Takes the former parent of a cut node. With a marked 7 under an unmarked 4 under root 1, 7 moves
// to the root ring, 4 gets marked and the walk stops. Limiting how many children a node may lose
// keeps degrees logarithmic, which SlotsFor counts on.
void CascadingCut(XutFHeap heap, XutFHeapNode node) {
    while (node->parent != nullptr) {
        if (!node->mark) {
            node->mark = 1;
            return;
        }
        XutFHeapNode parent = node->parent;
        Cut(heap, node);
        node = parent;
    }
}

void Link(XutFHeapNode parent, XutFHeapNode child) {
    child->parent = parent;
    parent->degree++;
    if (parent->child == nullptr) {
        child->left = child->right = child;
        parent->child = child;
    } else {
        RingInsertBefore(parent->child, child);
    }
    // A root may still carry a mark, because ExtractMin promotes children without clearing it;
    // under a new parent the count of losses starts afresh.
    child->mark = 0;
}

int BitLength(uint32_t n) {
    int bits = 0;
    while (n != 0) {
        bits++;
        n >>= 1;
    }
    return bits;
}

// False with error 30, the slots as they were, when the heap refuses.
bool GrowSlots(XutFHeap heap, X_INT4 want) {
    if (heap->slot_count >= want)
        return true;
    auto *slots = static_cast<XutFHeapNode *>(
        X_REALLOC(heap->slots, sizeof(XutFHeapNode) * static_cast<size_t>(want)));
    if (slots == nullptr)
        return plex::core::OutOfMemory(false);
    heap->slots = slots;
    // Old entries are cleared too, which loses nothing only while the array is empty, so this must
    // not run in the middle of a consolidation.
    for (X_INT4 i = 0; i < want; i++)
        heap->slots[i] = nullptr;
    heap->slot_count = want;
    return true;
}

// The slots a consolidation of n nodes needs; made ready before a node comes in, so that a
// deletion never has to allocate halfway through.
X_INT4 SlotsFor(X_INT4 n) {
    // Five nodes give 2 * 3 + 1 = 7 slots, for degrees 0 to 6. Fibonacci heap degrees stay within
    // about 1.44 * log2(n), below twice the bit length.
    return 2 * BitLength(static_cast<uint32_t>(n)) + 1;
}

// n is the count before the extracted node is taken off.
void Consolidate(XutFHeap heap, X_INT4 n) {
    if (n < 2)
        return;
    GrowSlots(heap, SlotsFor(n));
    X_INT4 used = 0;
    // Empties the root ring with heap->min as the cursor, while slots[d] holds the one waiting
    // root of degree d. For lone roots 3 and 2, 3 waits in slot 0; then 2 meets it, takes it as a
    // child and waits in slot 1.
    while (heap->min != nullptr) {
        XutFHeapNode x = heap->min;
        heap->min = x->right == x ? nullptr : x->right;
        RingUnlink(x);
        X_INT4 d = x->degree;
        while (heap->slots[d] != nullptr) {
            XutFHeapNode y = heap->slots[d];
            // The smaller key becomes the parent. Equal built-in keys compare as 1, so the root
            // already waiting in the slot wins.
            if (Compare(heap, x, y) > 0) {
                XutFHeapNode t = x;
                x = y;
                y = t;
            }
            Link(x, y);
            heap->slots[d] = nullptr;
            d++;
            // The degree bound keeps d inside the array; grow rather than trust it blindly.
            if (d >= heap->slot_count) {
                XutFHeapNode *old = heap->slots;
                X_INT4 old_count = heap->slot_count;
                heap->slots = static_cast<XutFHeapNode *>(
                    X_CALLOC(sizeof(XutFHeapNode) * static_cast<size_t>(2 * old_count)));
                std::memcpy(heap->slots, old,
                            sizeof(XutFHeapNode) * static_cast<size_t>(old_count));
                X_FREE(old);
                heap->slot_count = 2 * old_count;
            }
        }
        heap->slots[d] = x;
        if (d + 1 > used)
            used = d + 1;
    }
    // Rebuilds the root ring and finds the minimum, clearing each slot so that the next operation
    // starts with an empty array.
    for (X_INT4 i = 0; i < used; i++) {
        XutFHeapNode node = heap->slots[i];
        if (node == nullptr)
            continue;
        heap->slots[i] = nullptr;
        AddRoot(heap, node);
        if (Compare(heap, node, heap->min) < 0)
            heap->min = node;
    }
}

// Takes the minimum out of the root ring, promotes its children and consolidates; the count
// and the extracted node's own links are left to the caller.
XutFHeapNode ExtractMin(XutFHeap heap) {
    XutFHeapNode z = heap->min;
    heap->min = z->right == z ? nullptr : z->right;
    RingUnlink(z);
    XutFHeapNode child = z->child;
    // Counts by degree because the child ring shrinks during the walk; next is read before
    // RingUnlink points child->right back at the child.
    for (X_INT4 i = z->degree; i > 0; i--) {
        XutFHeapNode next = child->right;
        RingUnlink(child);
        AddRoot(heap, child);
        child = next;
    }
    z->child = nullptr;
    z->degree = 0;
    // The count still includes z here, and heap->min may be any root until this call has compared
    // them.
    Consolidate(heap, heap->count);
    return z;
}

// Each cut is also a loss for the node itself. An unmarked node with a parent and two children is
// marked by the first cut and moved to the root ring by the second, so callers must read
// node->parent again afterwards.
void CutChildren(XutFHeap heap, XutFHeapNode node) {
    while (node->child != nullptr) {
        Cut(heap, node->child);
        CascadingCut(heap, node);
    }
}

// Mark and degree come back as integers cast to a pointer, the links as node pointers. On failure
// *value is not written.
bool StoreField(XutFHeapNode node, int field, X_PTR *value) {
    if (node == nullptr || value == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    switch (field) {
    case 1:
        *value = node->data;
        break;
    case 2:
        *value = reinterpret_cast<X_PTR>(static_cast<intptr_t>(node->mark));
        break;
    case 3:
        *value = node->child;
        break;
    case 4:
        *value = node->parent;
        break;
    case 5:
        *value = node->left;
        break;
    case 6:
        *value = node->right;
        break;
    case 7:
        *value = reinterpret_cast<X_PTR>(static_cast<intptr_t>(node->degree));
        break;
    default:
        XutErrNumSet(X_ERR_VALUE_UNKNOWN);
        return false;
    }
    return true;
}

// Only the data, field 1, can be replaced. This does not move the node, so a node inside a heap
// needs a key update afterwards.
bool SetField(XutFHeapNode node, int field, X_PTR value) {
    if (node == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    if (field != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return false;
    }
    if (value == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    node->data = value;
    return true;
}

// (field, value) pairs up to field 0; the first failing pair ends the walk.
template <typename Value, typename Handle> X_BOOL EachPair(va_list ap, Handle handle) {
    // Each argument is read as exactly Value, and the list must end with an int 0. Pairs handled
    // before a failing one keep their effect.
    for (int field = va_arg(ap, int); field != 0; field = va_arg(ap, int)) {
        if (!handle(field, va_arg(ap, Value)))
            return FALSE;
    }
    return TRUE;
}

bool Bad(const void *a, const void *b = reinterpret_cast<const void *>(1)) {
    if (a == nullptr || b == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return true;
    }
    return false;
}

} // namespace

// Null is refused, but nothing else is checked: a value other than 1 to 3 will be called as a
// function.
XutFHeap XutFHeapCreate(XutFHeapCompareFunc key_kind_or_compare) {
    if (Bad(reinterpret_cast<const void *>(key_kind_or_compare)))
        return nullptr;
    auto *heap = static_cast<XutFHeap>(X_CALLOC(sizeof(XutFHeapStruct)));
    if (heap == nullptr)
        return plex::core::OutOfMemory<XutFHeap>(nullptr);
    heap->kind = key_kind_or_compare;
    heap->slots = static_cast<XutFHeapNode *>(X_CALLOC(sizeof(XutFHeapNode)));
    if (heap->slots == nullptr) {
        X_FREE(heap);
        return plex::core::OutOfMemory<XutFHeap>(nullptr);
    }
    heap->slot_count = 1;
    return heap;
}

// Nodes still in the heap are not freed and keep their links, so releasing them stays with the
// caller.
X_BOOL XutFHeapDestroy(XutFHeap heap) {
    if (Bad(heap))
        return FALSE;
    X_FREE(heap->slots);
    X_FREE(heap);
    return TRUE;
}

X_INT4 XutFHeapSize(XutFHeap heap) {
    if (Bad(heap))
        return 0;
    return heap->count;
}

XutFHeapNode XutFHeapNodeCreate(X_PTR data) {
    if (Bad(data))
        return nullptr;
    auto *node = static_cast<XutFHeapNode>(X_MALLOC(sizeof(XutFHeapNodeStruct)));
    if (node == nullptr)
        return plex::core::OutOfMemory<XutFHeapNode>(nullptr);
    Reset(node);
    node->data = data;
    return node;
}

// Does not unlink the node, so it must be out of its heap first or its neighbours would point at
// freed memory.
X_BOOL XutFHeapNodeDestroy(XutFHeapNode node) {
    if (Bad(node))
        return FALSE;
    X_FREE(node);
    return TRUE;
}

X_BOOL XutFHeapNodeGet(XutFHeapNode node, X_INT4 field, X_PTR *value) {
    return StoreField(node, field, value) ? TRUE : FALSE;
}

X_BOOL XutFHeapNodeSet(XutFHeapNode node, X_INT4 field, X_PTR value) {
    return SetField(node, field, value) ? TRUE : FALSE;
}

X_BOOL XutFHeapNodeVaGet(XutFHeapNode node, ...) {
    va_list ap;
    va_start(ap, node);
    X_BOOL ok = EachPair<X_PTR *>(
        ap, [node](int field, X_PTR *out) { return StoreField(node, field, out); });
    va_end(ap);
    return ok;
}

X_BOOL XutFHeapNodeVaSet(XutFHeapNode node, ...) {
    va_list ap;
    va_start(ap, node);
    X_BOOL ok = EachPair<X_PTR>(
        ap, [node](int field, X_PTR value) { return SetField(node, field, value); });
    va_end(ap);
    return ok;
}

X_BOOL XutFHeapInsert(XutFHeap heap, XutFHeapNode node) {
    if (Bad(heap, node))
        return FALSE;
    // Comes before any link changes, so a refused allocation leaves heap and node as they were. A
    // fifth node asks for 7 slots.
    if (!GrowSlots(heap, SlotsFor(heap->count + 1)))
        return FALSE;
    // Existing links are dropped here, so the node must not be in a heap already.
    Reset(node);
    AddRoot(heap, node);
    if (Compare(heap, node, heap->min) < 0)
        heap->min = node;
    heap->count++;
    return TRUE;
}

XutFHeapNode XutFHeapTop(XutFHeap heap) {
    if (Bad(heap))
        return nullptr;
    return heap->min;
}

XutFHeapNode XutFHeapDeleteMin(XutFHeap heap) {
    if (Bad(heap))
        return nullptr;
    // An empty heap gives null without setting an error, unlike a null heap.
    if (heap->min == nullptr)
        return nullptr;
    XutFHeapNode z = ExtractMin(heap);
    heap->count--;
    Reset(z);
    return z;
}

X_BOOL XutFHeapDeleteNode(XutFHeap heap, XutFHeapNode node) {
    if (Bad(heap, node))
        return FALSE;
    if (node == heap->min) {
        ExtractMin(heap);
    } else {
        CutChildren(heap, node);
        // CutChildren may already have made the node a root, and Cut needs a parent, so the link
        // is tested only now.
        if (node->parent != nullptr) {
            XutFHeapNode parent = node->parent;
            Cut(heap, node);
            CascadingCut(heap, parent);
        }
        // The node is a root by now and is not heap->min, so the minimum stays valid without a
        // consolidation.
        RingUnlink(node);
    }
    heap->count--;
    Reset(node);
    return TRUE;
}

// Expects the key to be lowered already. Children are not examined, so a key that may have grown
// needs XutFHeapUpdateKey.
X_BOOL XutFHeapDecreaseKey(XutFHeap heap, XutFHeapNode node) {
    if (Bad(heap, node))
        return FALSE;
    if (node == heap->min)
        return TRUE;
    XutFHeapNode parent = node->parent;
    if (parent != nullptr && Compare(heap, node, parent) < 0) {
        Cut(heap, node);
        CascadingCut(heap, parent);
    }
    if (node->parent == nullptr && Compare(heap, node, heap->min) < 0)
        heap->min = node;
    return TRUE;
}

X_BOOL XutFHeapUpdateKey(XutFHeap heap, XutFHeapNode node) {
    if (Bad(heap, node))
        return FALSE;
    if (node == heap->min) {
        // The extracted node is not compared with the others, so its changed key cannot disturb
        // the consolidation. The count stays because the node goes straight back in.
        ExtractMin(heap);
        Reset(node);
        bool alone = heap->min == nullptr;
        AddRoot(heap, node);
        if (!alone && Compare(heap, node, heap->min) < 0)
            heap->min = node;
        return TRUE;
    }
    XutFHeapNode parent = node->parent;
    if (parent != nullptr && Compare(heap, node, parent) < 0) {
        Cut(heap, node);
        CascadingCut(heap, parent);
    } else {
        // The key is not below the parent's, or there is no parent, so it may have grown past the
        // children; they are cut loose.
        CutChildren(heap, node);
    }
    if (node->parent == nullptr && node != heap->min && Compare(heap, node, heap->min) < 0)
        heap->min = node;
    return TRUE;
}

// Both heaps must order their records alike, since only the destination's compare is used from
// here on. The source stays usable, empty and with its own slots.
X_BOOL XutFHeapMigrate(XutFHeap source, XutFHeap destination) {
    if (Bad(source, destination))
        return FALSE;
    // Splicing a ring into itself would lose every node: a heap migrated onto itself stays.
    if (source == destination)
        return TRUE;
    if (!GrowSlots(destination, SlotsFor(destination->count + source->count)))
        return FALSE;
    if (destination->min == nullptr) {
        destination->count = source->count;
        destination->min = source->min;
    } else if (source->min != nullptr) {
        // Both outer neighbours are saved before any write. Rings a, p and b, q become a, b, q, p,
        // so the cost does not depend on their size.
        XutFHeapNode a = destination->min, b = source->min;
        XutFHeapNode a_right = a->right, b_left = b->left;
        a->right = b;
        b->left = a;
        b_left->right = a_right;
        a_right->left = b_left;
        destination->count += source->count;
        if (Compare(destination, source->min, destination->min) < 0)
            destination->min = source->min;
    }
    source->count = 0;
    source->min = nullptr;
    return TRUE;
}

// Stops at the first nonzero result and returns it; 0 means a full walk, an empty heap or a null
// argument. The links are read after each callback, so the callback must not restructure the heap
// or free nodes.
X_INT4 XutFHeapTraverse(XutFHeap heap, XutFHeapTraverseFunc function, X_PTR argument) {
    if (Bad(heap, reinterpret_cast<const void *>(function)))
        return 0;
    XutFHeapNode start = heap->min;
    if (start == nullptr)
        return 0;
    // Pre-order without recursion: trees of a Fibonacci heap may be as deep as they are big.
    XutFHeapNode node = start;
    for (;;) {
        X_INT4 rc = function(heap, node->data, argument);
        if (rc != 0)
            return rc;
        if (node->child != nullptr) {
            node = node->child;
            continue;
        }
        for (;;) {
            // A ring ends where its first node comes round again: the parent's child, or the
            // starting minimum for roots. At the end the walk climbs to the parent and tries its
            // next sibling.
            XutFHeapNode first = node->parent != nullptr ? node->parent->child : start;
            if (node->right != first) {
                node = node->right;
                break;
            }
            if (node->parent == nullptr)
                return 0;
            node = node->parent;
        }
    }
}
