/* Utility foundation: linked containers. None locks, none frees the caller's items. */
#ifndef PLEXCORE_UT_LIST_H
#define PLEXCORE_UT_LIST_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Deque: a ring through a sentinel node. Elements are any records whose first two
   words are these links; the caller's XutDq variable holds the sentinel. */
typedef struct XutDqNodeStruct {
    struct XutDqNodeStruct *left;
    struct XutDqNodeStruct *right;
} XutDqNode;
typedef XutDqNode *XutDq;

/* Pointer-deque node: a deque element made by the library around an item. */
typedef struct XutPdqNodeStruct {
    XutDqNode *left;
    XutDqNode *right;
    X_PTR item;
} XutPdqNode;

X_API X_BOOL XutDqOpen(XutDq *deque);
X_API X_BOOL XutDqClose(XutDq *deque);
X_API X_PTR XutDqFirst(XutDq deque);
X_API X_PTR XutDqLast(XutDq deque);
X_API void XutDqRightInsert(X_PTR element, X_PTR node);
X_API X_PTR XutDqDetach(XutDq deque, X_PTR element);
X_API X_PTR XutDqPop(XutDq deque);
X_API XutPdqNode *XutAddPdqNode(XutDq deque, X_PTR item);
X_API XutPdqNode *XutFindPdqNode(XutDq deque, X_PTR item);
X_API X_INT4 XutDeletePdqNode(XutDq deque, X_PTR item);

X_END_DECLS

#endif
