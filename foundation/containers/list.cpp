// Linked containers: the sentinel deque, intrusive stacks, lists and queues, and the
// pointer queue. Plain link work; nothing here locks or frees the caller's items.
#include <plexcore/ut/list.h>

#include <cstdint>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/upcalls.h"

namespace {

// Links elements into rings and chains, either through link fields at the start of the caller's
// own elements or through small nodes allocated here to hold a pointer. The deque is a ring closed
// by a sentinel, so inserting and detaching need no end cases. Stacks and lists are null-ended
// chains reached through the address of their head variable; queues add a tail, which is null
// exactly when the head is. The calls that hold plain pointers wrap each item in a node, work on
// the node, and free it when the item is taken out.
inline XutDqNode *DqNode(X_PTR p) {
    return static_cast<XutDqNode *>(p);
}

} // namespace

// ---- deque

X_BOOL XutDqOpen(XutDq *deque) {
    auto *sentinel = static_cast<XutDqNode *>(X_MALLOC(sizeof(XutDqNode)));
    if (sentinel == nullptr)
        return plex::core::OutOfMemory(FALSE);
    // An empty deque is a sentinel linked to itself both ways, which is what XutDqFirst and
    // XutDqLast test for.
    sentinel->left = sentinel;
    sentinel->right = sentinel;
    *deque = sentinel;
    return TRUE;
}

// Frees the linked nodes as well as the sentinel, so each element must start at the address of a
// block that X_FREE accepts. The handle is null afterwards, and closing a null handle does
// nothing.
X_BOOL XutDqClose(XutDq *deque) {
    XutDqNode *sentinel = *deque;
    if (sentinel != nullptr) {
        XutDqNode *node = sentinel->right;
        while (node != sentinel) {
            // Read before the free, as the links go with the node.
            XutDqNode *next = node->right;
            X_FREE(node);
            node = next;
        }
        X_FREE(sentinel);
    }
    *deque = nullptr;
    return TRUE;
}

X_PTR XutDqFirst(XutDq deque) {
    return deque->right != deque ? deque->right : nullptr;
}

X_PTR XutDqLast(XutDq deque) {
    return deque->left != deque ? deque->left : nullptr;
}

// Places element just right of node. Passing the sentinel as node makes element the first; passing
// the deque's left neighbour makes it the last.
void XutDqRightInsert(X_PTR element, X_PTR node) {
    XutDqNode *e = DqNode(element);
    XutDqNode *n = DqNode(node);
    e->left = n;
    e->right = n->right;
    // The old right neighbour is reached through n->right, so this must come before n->right is
    // changed to e.
    n->right->left = e;
    n->right = e;
}

// Unlinks without freeing, and the element's own links keep their old values. The sentinel is
// refused, because taking it out would cut the ring off from its handle.
X_PTR XutDqDetach(XutDq deque, X_PTR element) {
    XutDqNode *e = DqNode(element);
    if (e == deque)
        return nullptr;
    e->left->right = e->right;
    e->right->left = e->left;
    return e;
}

// Takes from the left end. As XutAddPdqNode adds at the right end, the two together work first in,
// first out.
X_PTR XutDqPop(XutDq deque) {
    X_PTR first = XutDqFirst(deque);
    return first != nullptr ? XutDqDetach(deque, first) : nullptr;
}

XutPdqNode *XutAddPdqNode(XutDq deque, X_PTR item) {
    auto *node = static_cast<XutPdqNode *>(X_MALLOC(sizeof(XutPdqNode)));
    if (node == nullptr)
        return plex::core::OutOfMemory<XutPdqNode *>(nullptr);
    node->item = item;
    // deque->left is the last node, or the sentinel itself when the deque is empty; both put the
    // new node at the right end.
    XutDqRightInsert(&node->links, deque->left);
    return node;
}

// Compares item addresses from the left, so the first of several equal items is found.
XutPdqNode *XutFindPdqNode(XutDq deque, X_PTR item) {
    for (XutDqNode *n = deque->right; n != deque; n = n->right) {
        // The links are the node's first member: the two addresses are one.
        auto *node = reinterpret_cast<XutPdqNode *>(n);
        if (node->item == item)
            return node;
    }
    return nullptr;
}

// Removes one node at most, the leftmost that holds item, and frees the node but not the item.
// Returns -1 when no node holds it.
X_INT4 XutDeletePdqNode(XutDq deque, X_PTR item) {
    XutPdqNode *node = XutFindPdqNode(deque, item);
    if (node == nullptr)
        return -1;
    XutDqDetach(deque, &node->links);
    X_FREE(node);
    return 0;
}

// ---- stack and list

namespace {

inline XutStackNode *Link(X_PTR p) {
    return static_cast<XutStackNode *>(p);
}

// The link that follows a position: the head variable itself for the head variable's
// address (the position before the first element), else the element's own link.
inline XutStackNode **NextSlot(XutQueue *head, X_PTR position) {
    return position == static_cast<X_PTR>(head) ? head : &Link(position)->next;
}

} // namespace

void XutStackPush(XutStack *top, X_PTR element) {
    XutStackNode *e = Link(element);
    e->next = *top;
    *top = e;
}

X_PTR XutStackPop(XutStack *top) {
    XutStackNode *e = *top;
    if (e == nullptr)
        return nullptr;
    *top = e->next;
    // Cleared so that the popped element no longer leads into the stack.
    e->next = nullptr;
    return e;
}

// Frees the elements themselves, not just the links, so they must be blocks that X_FREE accepts.
// The result is always null.
X_PTR XutStackClose(XutStack *top) {
    XutStackNode *e = *top;
    while (e != nullptr) {
        XutStackNode *next = e->next;
        X_FREE(e);
        e = next;
    }
    *top = nullptr;
    return nullptr;
}

XutPstNode *XutPushPstNode(XutStack *top, X_PTR item) {
    auto *node = static_cast<XutPstNode *>(X_MALLOC(sizeof(XutPstNode)));
    if (node == nullptr)
        return plex::core::OutOfMemory<XutPstNode *>(nullptr);
    node->item = item;
    XutStackPush(top, &node->link);
    return node;
}

// A null result means an empty stack, or a null item that was pushed; the stack must be checked
// first to tell them apart.
X_PTR XutPopPstNode(XutStack *top) {
    auto *node = static_cast<XutPstNode *>(XutStackPop(top));
    if (node == nullptr)
        return nullptr;
    X_PTR item = node->item;
    X_FREE(node);
    return item;
}

XutPstNode *XutFindPstNode(XutStack top, X_PTR item) {
    for (XutStackNode *e = top; e != nullptr; e = e->next) {
        // The link is the node's first member: the two addresses are one.
        auto *node = reinterpret_cast<XutPstNode *>(e);
        if (node->item == item)
            return node;
    }
    return nullptr;
}

X_INT4 XutListLength(X_PTR first) {
    X_INT4 n = 0;
    for (XutStackNode *e = Link(first); e != nullptr; e = e->next)
        ++n;
    return n;
}

X_PTR XutListEnd(X_PTR first) {
    XutStackNode *e = Link(first);
    if (e == nullptr)
        return nullptr;
    while (e->next != nullptr)
        e = e->next;
    return e;
}

// Positions count from 0. An element that is not in the list gives -1 and puts out a catalog
// message.
X_INT4 XutListPos(X_PTR first, X_PTR element) {
    X_INT4 pos = 0;
    for (XutStackNode *e = Link(first); e != nullptr; e = e->next, ++pos)
        if (e == element)
            return pos;
    XutOutCat(2, plex::ut::msg::kListPosMissing,
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(element)), 0L);
    return -1;
}

X_PTR XutListDelete(XutList *first, X_PTR element) {
    // link is the address of the pointer that leads to the current element, so removing the first
    // element changes *first with no case of its own.
    for (XutStackNode **link = first; *link != nullptr; link = &(*link)->next) {
        if (*link == element) {
            XutStackNode *e = *link;
            *link = e->next;
            e->next = nullptr;
            return e;
        }
    }
    return nullptr;
}

// A non-null result from func takes the element out of the list, and func may free it before
// returning. After a removal link stays where it is, since the same slot now leads to the next
// element to offer.
X_PTR XutListTravDel(XutList *first, XutListTravDelFunc func, X_PTR arg) {
    XutStackNode **link = first;
    while (*link != nullptr) {
        XutStackNode *e = *link;
        XutStackNode *next = e->next;
        if (func(e, arg) != nullptr)
            *link = next; // e may be gone: only its successor, read before, is used
        else
            link = &e->next;
    }
    return nullptr;
}

// ---- queue

void XutQueuePush(XutQueue *head, XutQueue *tail, X_PTR element) {
    XutStackNode *e = Link(element);
    e->next = *head;
    *head = e;
    if (*tail == nullptr)
        *tail = e;
}

void XutQueueAppend(XutQueue *head, XutQueue *tail, X_PTR element) {
    XutStackNode *e = Link(element);
    e->next = nullptr;
    // A null tail stands for an empty queue, where no element has a link to extend and the head
    // must be set.
    if (*tail == nullptr)
        *head = e;
    else
        (*tail)->next = e;
    *tail = e;
}

X_PTR XutQueuePop(XutQueue *head, XutQueue *tail) {
    XutStackNode *e = *head;
    if (e == nullptr)
        return nullptr;
    *head = e->next;
    // Without this the tail would still name the popped element, and the next append would link to
    // it instead of setting the head.
    if (*head == nullptr)
        *tail = nullptr;
    e->next = nullptr;
    return e;
}

// left is an element of the queue or the address of the head variable, which means the front.
// XutQueueLeftFind returns positions of the same two kinds.
void XutQueueRightInsert(XutQueue *head, XutQueue *tail, X_PTR element, X_PTR left) {
    XutStackNode *e = Link(element);
    XutStackNode **slot = NextSlot(head, left);
    e->next = *slot;
    *slot = e;
    // No successor means the element was placed last, in an empty queue too.
    if (e->next == nullptr)
        *tail = e;
}

// Takes out the element that follows left, or the first one when left is the head variable's
// address. Null when nothing follows.
X_PTR XutQueueRightDetach(XutQueue *head, XutQueue *tail, X_PTR left) {
    XutStackNode **slot = NextSlot(head, left);
    XutStackNode *e = *slot;
    if (e == nullptr)
        return nullptr;
    *slot = e->next;
    e->next = nullptr;
    // When the last element goes, left becomes the tail, unless left is the head variable's
    // address, in which case the queue is now empty.
    if (*tail == e)
        *tail = slot == head ? nullptr : Link(left);
    return e;
}

// Returns the position before the match, ready for XutQueueRightDetach. In A, B, C a match on B
// gives A, and a match on A gives head; null means no match.
X_PTR XutQueueLeftFind(XutQueue *head, XutQueue *tail, X_PTR arg, XutQueuePredicate predicate) {
    (void)tail;
    // An empty queue has no element to offer the predicate.
    X_PTR prev = head;
    for (XutStackNode *e = *head; e != nullptr; prev = e, e = e->next)
        if (predicate(e, arg) != 0)
            return prev;
    return nullptr;
}

// A nonzero predicate(element, other) means element goes before other. With a less-than predicate,
// 5 put into 3, 5, 8 passes the stored 5 and lands before 8, so equal elements keep their order of
// arrival.
void XutQueueInsert(XutQueue *head, XutQueue *tail, X_PTR element, XutQueuePredicate predicate) {
    if (*head == nullptr || predicate(element, *head) != 0) {
        XutQueuePush(head, tail, element);
        return;
    }
    XutStackNode *prev = *head;
    while (prev->next != nullptr && predicate(element, prev->next) == 0)
        prev = prev->next;
    XutQueueRightInsert(head, tail, element, prev);
}

X_PTR XutQueueDelete(XutQueue *head, XutQueue *tail, X_PTR element) {
    // prev trails by one element because XutQueueRightDetach needs the position before the one to
    // remove.
    X_PTR prev = head;
    for (XutStackNode *e = *head; e != nullptr; prev = e, e = e->next)
        if (e == element)
            return XutQueueRightDetach(head, tail, prev);
    return nullptr;
}

void XutQueueClose(XutQueue *head, XutQueue *tail) {
    XutStackClose(head);
    *tail = nullptr;
}

// ---- pointer queue

namespace {

XutPqNode *NewPqNode(X_PTR item, XutPqNode *next) {
    auto *node = static_cast<XutPqNode *>(X_MALLOC(sizeof(XutPqNode)));
    if (node == nullptr)
        return plex::core::OutOfMemory<XutPqNode *>(nullptr);
    node->item = item;
    node->next = next;
    return node;
}

// Unlinks node, whose predecessor is prev (NULL when it is first).
void UnlinkPqNode(XutPq *queue, XutPqNode *prev, XutPqNode *node) {
    if (prev == nullptr)
        queue->head = node->next;
    else
        prev->next = node->next;
    // prev is null when the node was the sole one, which leaves head and tail null together.
    if (queue->tail == node)
        queue->tail = prev;
    // The item is not touched, but a caller that wants it from the node must read it before this
    // call.
    X_FREE(node);
}

} // namespace

XutPqNode *XutPqPush(XutPq *queue, X_PTR item) {
    XutPqNode *node = NewPqNode(item, queue->head);
    if (node == nullptr)
        return nullptr;
    queue->head = node;
    if (queue->tail == nullptr)
        queue->tail = node;
    return node;
}

XutPqNode *XutPqAdd(XutPq *queue, X_PTR item) {
    XutPqNode *node = NewPqNode(item, nullptr);
    if (node == nullptr)
        return nullptr;
    if (queue->tail == nullptr)
        queue->head = node;
    else
        queue->tail->next = node;
    queue->tail = node;
    return node;
}

XutPqNode *XutPqRInsert(XutPq *queue, X_PTR item, XutPqNode *node) {
    XutPqNode *added = NewPqNode(item, node->next);
    if (added == nullptr)
        return nullptr;
    node->next = added;
    if (queue->tail == node)
        queue->tail = added;
    return added;
}

// Puts item before the first stored item for which the predicate is nonzero. In 10, 20, 30 with a
// match at 20, prev is the node of 10 and the result is 2; with no match the item goes last and
// the result is 4.
X_INT4 XutPqInsert(XutPq *queue, X_PTR item, XutPqPredicate predicate) {
    X_INT4 pos = 1;
    XutPqNode *prev = nullptr;
    for (XutPqNode *n = queue->head; n != nullptr; prev = n, n = n->next, ++pos)
        if (predicate(item, n->item) != 0)
            break;
    // 0 (no position) with error 30 when the heap refuses the node.
    XutPqNode *node = prev == nullptr ? XutPqPush(queue, item) : XutPqRInsert(queue, item, prev);
    return node != nullptr ? pos : 0;
}

X_PTR XutPqPop(XutPq *queue) {
    XutPqNode *node = queue->head;
    if (node == nullptr)
        return nullptr;
    X_PTR item = node->item;
    UnlinkPqNode(queue, nullptr, node);
    return item;
}

// Removes the first node that holds item. A null result means not found, or that item itself was
// null.
X_PTR XutPqDelete(XutPq *queue, X_PTR item) {
    XutPqNode *prev = nullptr;
    for (XutPqNode *n = queue->head; n != nullptr; prev = n, n = n->next) {
        if (n->item == item) {
            UnlinkPqNode(queue, prev, n);
            return item;
        }
    }
    return nullptr;
}

X_PTR XutPqFind(XutPq *queue, X_PTR item) {
    for (XutPqNode *n = queue->head; n != nullptr; n = n->next)
        if (n->item == item)
            return item;
    return nullptr;
}

X_INT4 XutPqCount(XutPq *queue) {
    X_INT4 n = 0;
    for (XutPqNode *node = queue->head; node != nullptr; node = node->next)
        ++n;
    return n;
}

// Frees the nodes but neither the items nor the XutPq record, which is left empty and can be
// filled again.
X_PTR XutPqClose(XutPq *queue) {
    XutPqNode *node = queue->head;
    while (node != nullptr) {
        XutPqNode *next = node->next;
        X_FREE(node);
        node = next;
    }
    queue->head = nullptr;
    queue->tail = nullptr;
    return nullptr;
}
