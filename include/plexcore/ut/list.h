/* Utility foundation: linked containers. None locks, none frees the caller's items. */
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

X_API void XutStackPush(XutStack *top, X_PTR element);
X_API X_PTR XutStackPop(XutStack *top);
X_API X_PTR XutStackClose(XutStack *top);
X_API XutPstNode *XutPushPstNode(XutStack *top, X_PTR item);
X_API X_PTR XutPopPstNode(XutStack *top);
X_API XutPstNode *XutFindPstNode(XutStack top, X_PTR item);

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
