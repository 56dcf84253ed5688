/* Utility foundation: linked containers.

   Deques through a sentinel, intrusive stacks, lists and queues, and the pointer queue.
   The intrusive forms link the caller's own records, which begin with the link member; the
   pointer forms make a node of their own around each item and free it when the item leaves.
   None of these locks, and none frees the caller's items: a container shared between
   threads is guarded by its owner. */
#ifndef PLEXCORE_UT_LIST_H
#define PLEXCORE_UT_LIST_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Deque: a ring through a sentinel node. Elements are any records whose first member is
   a XutDqNode, so that a pointer to the record is a pointer to its links; the caller's
   XutDq variable holds the sentinel. */
typedef struct XutDqNodeStruct {
    struct XutDqNodeStruct *left;
    struct XutDqNodeStruct *right;
} XutDqNode;
typedef XutDqNode *XutDq;

/* Pointer-deque node: a deque element made by the library around an item. */
typedef struct XutPdqNodeStruct {
    XutDqNode links;
    X_PTR item;
} XutPdqNode;

/* Deques: Open makes the sentinel (FALSE when refused), Close frees it and every element
   still linked, with X_FREE. First and Last return an element or NULL when empty;
   RightInsert links element to the right of node (the sentinel for the front); Detach and
   Pop unlink and return an element (NULL for the sentinel or an empty deque). The Pdq calls
   add, find and delete (-1: not there) library-made nodes around items. */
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

/* Stack and list: intrusive, the element's first member is a XutStackNode linking to the
   next one. */
typedef struct XutStackNodeStruct {
    struct XutStackNodeStruct *next;
} XutStackNode;
typedef XutStackNode *XutStack;
typedef XutStackNode *XutList;

/* Pointer-stack node: a stack element made by the library around an item. */
typedef struct XutPstNodeStruct {
    XutStackNode link;
    X_PTR item;
} XutPstNode;

/* Non-NULL unlinks the element it was given (which the function may free). */
typedef X_PTR (*XutListTravDelFunc)(X_PTR element, X_PTR arg);

/* Stacks: Push and Pop link and unlink at the top (NULL: empty); Close frees every
   element with X_FREE. The Pst calls push, pop (returning the item) and find nodes made
   around items. */
X_API void XutStackPush(XutStack *top, X_PTR element);
X_API X_PTR XutStackPop(XutStack *top);
X_API X_PTR XutStackClose(XutStack *top);
X_API XutPstNode *XutPushPstNode(XutStack *top, X_PTR item);
X_API X_PTR XutPopPstNode(XutStack *top);
X_API XutPstNode *XutFindPstNode(XutStack top, X_PTR item);

/* Lists walked from their first element: Length counts, End returns the last (NULL:
   empty), Pos the position from 0 (-1, with a warning, when the element is not there);
   Delete unlinks an element and returns it (NULL: not there); TravDel unlinks each
   element func returns non-NULL for. */
X_API X_INT4 XutListLength(X_PTR first);
X_API X_PTR XutListEnd(X_PTR first);
X_API X_INT4 XutListPos(X_PTR first, X_PTR element);
X_API X_PTR XutListDelete(XutList *first, X_PTR element);
X_API X_PTR XutListTravDel(XutList *first, XutListTravDelFunc func, X_PTR arg);

/* Queue: intrusive, head and tail are the caller's variables. The head variable's
   address stands for the position before the first element. */
typedef XutStackNode *XutQueue;
/* (element, argument) for finds, (new element, existing element) for inserts. */
typedef X_INT4 (*XutQueuePredicate)(X_PTR element, X_PTR other);

/* Queues: Push and Append link at the head and the tail, Pop unlinks the head (NULL:
   empty). RightInsert and RightDetach work after a position, LeftFind returns the position
   before the first element the predicate accepts (NULL: none), Insert keeps the order the
   predicate gives, Delete unlinks an element (NULL: not there), Close frees every element
   with X_FREE. */
X_API void XutQueuePush(XutQueue *head, XutQueue *tail, X_PTR element);
X_API void XutQueueAppend(XutQueue *head, XutQueue *tail, X_PTR element);
X_API X_PTR XutQueuePop(XutQueue *head, XutQueue *tail);
X_API void XutQueueRightInsert(XutQueue *head, XutQueue *tail, X_PTR element, X_PTR left);
X_API X_PTR XutQueueRightDetach(XutQueue *head, XutQueue *tail, X_PTR left);
X_API X_PTR XutQueueLeftFind(XutQueue *head, XutQueue *tail, X_PTR arg,
                             XutQueuePredicate predicate);
X_API void XutQueueInsert(XutQueue *head, XutQueue *tail, X_PTR element,
                          XutQueuePredicate predicate);
X_API X_PTR XutQueueDelete(XutQueue *head, XutQueue *tail, X_PTR element);
X_API void XutQueueClose(XutQueue *head, XutQueue *tail);

/* Pointer queue: a {head, tail} record whose nodes hold the items. */
typedef struct XutPqNodeStruct {
    struct XutPqNodeStruct *next;
    X_PTR item;
} XutPqNode;
typedef struct XutPqStruct {
    XutPqNode *head;
    XutPqNode *tail;
} XutPq;
/* (new item, existing item): non-zero puts the new item before the existing one. */
typedef X_INT4 (*XutPqPredicate)(X_PTR item, X_PTR existing);

/* Pointer queues: Push, Add and RInsert make a node for the item at the head, the tail or
   after node (NULL when refused); Insert puts it before the first item the predicate
   accepts and returns its position from 1 (0 with
   X_ERR_NO_MEMORY when the node is refused). Pop, Delete and Find return the item (NULL: empty
   or not there), Count the number of items; Close frees every node, not the items. */
X_API XutPqNode *XutPqPush(XutPq *queue, X_PTR item);
X_API XutPqNode *XutPqAdd(XutPq *queue, X_PTR item);
X_API XutPqNode *XutPqRInsert(XutPq *queue, X_PTR item, XutPqNode *node);
X_API X_INT4 XutPqInsert(XutPq *queue, X_PTR item, XutPqPredicate predicate);
X_API X_PTR XutPqPop(XutPq *queue);
X_API X_PTR XutPqDelete(XutPq *queue, X_PTR item);
X_API X_PTR XutPqFind(XutPq *queue, X_PTR item);
X_API X_INT4 XutPqCount(XutPq *queue);
X_API X_PTR XutPqClose(XutPq *queue);

X_END_DECLS

#endif
