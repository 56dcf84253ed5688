/* Utility foundation: Fibonacci heap.

   A priority queue of the caller's nodes, ordered by a compare function or a built-in
   key. A heap is made by XutFHeapCreate and freed by XutFHeapDestroy, a node by
   XutFHeapNodeCreate and XutFHeapNodeDestroy; the heap never frees the nodes or their data.
   Nothing here locks: a heap shared between threads is guarded by its owner. */
#ifndef PLEXCORE_UT_FHEAP_H
#define PLEXCORE_UT_FHEAP_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XutFHeapStruct *XutFHeap;
typedef struct XutFHeapNodeStruct *XutFHeapNode;

/* Orders two records: negative when a comes before b. The values 1 (the record starts with
   a double), 2 (an int32_t) and 3 (a uint32_t), cast to this type, select a built-in key. */
typedef X_INT4 (*XutFHeapCompareFunc)(X_PTR a, X_PTR b);
typedef X_INT4 (*XutFHeapTraverseFunc)(XutFHeap heap, X_PTR data, X_PTR argument);

/* A new heap ordered by the compare function or built-in key kind; Destroy frees the
   heap; Size is the number of nodes in it. */
X_API XutFHeap XutFHeapCreate(XutFHeapCompareFunc key_kind_or_compare);
X_API X_BOOL XutFHeapDestroy(XutFHeap heap);
X_API X_INT4 XutFHeapSize(XutFHeap heap);

/* Node fields: 1 data, 2 mark, 3 child, 4 parent, 5 left, 6 right, 7 degree. */
X_API XutFHeapNode XutFHeapNodeCreate(X_PTR data);
X_API X_BOOL XutFHeapNodeDestroy(XutFHeapNode node);
X_API X_BOOL XutFHeapNodeGet(XutFHeapNode node, X_INT4 field, X_PTR *value);
X_API X_BOOL XutFHeapNodeSet(XutFHeapNode node, X_INT4 field, X_PTR value);
/* Pairs of (int field, X_PTR *out) or (int field, X_PTR value), ended by field 0. */
X_API X_BOOL XutFHeapNodeVaGet(XutFHeapNode node, ...);
X_API X_BOOL XutFHeapNodeVaSet(XutFHeapNode node, ...);

/* Insert a node; Top returns the first node and DeleteMin removes it (NULL: empty);
   DeleteNode removes any node; DecreaseKey and UpdateKey put a node back in order after
   its key changed; Migrate moves every node of source into destination; Traverse visits
   the nodes until function returns non-zero, which it returns. */
X_API X_BOOL XutFHeapInsert(XutFHeap heap, XutFHeapNode node);
X_API XutFHeapNode XutFHeapTop(XutFHeap heap);
X_API XutFHeapNode XutFHeapDeleteMin(XutFHeap heap);
X_API X_BOOL XutFHeapDeleteNode(XutFHeap heap, XutFHeapNode node);
X_API X_BOOL XutFHeapDecreaseKey(XutFHeap heap, XutFHeapNode node);
X_API X_BOOL XutFHeapUpdateKey(XutFHeap heap, XutFHeapNode node);
X_API X_BOOL XutFHeapMigrate(XutFHeap source, XutFHeap destination);
X_API X_INT4 XutFHeapTraverse(XutFHeap heap, XutFHeapTraverseFunc function, X_PTR argument);

X_END_DECLS

#endif
