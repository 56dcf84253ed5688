// Linked containers: the sentinel deque, intrusive stacks, lists and queues, and the
// pointer queue. Plain link work; nothing here locks or frees the caller's items.
#include <plexcore/ut/list.h>
#include <plexcore/ut/out.h>

#include <cstdint>

#include "foundation/core/alloc.h"

namespace {

inline XutDqNode *DqNode(X_PTR p) {
    return static_cast<XutDqNode *>(p);
}

} // namespace

// ---- deque

X_BOOL XutDqOpen(XutDq *deque) {
    auto *sentinel = static_cast<XutDqNode *>(X_MALLOC(sizeof(XutDqNode)));
    if (sentinel == nullptr)
        return FALSE;
    sentinel->left = sentinel;
    sentinel->right = sentinel;
    *deque = sentinel;
    return TRUE;
}

X_BOOL XutDqClose(XutDq *deque) {
    XutDqNode *sentinel = *deque;
    if (sentinel != nullptr) {
        XutDqNode *node = sentinel->right;
        while (node != sentinel) {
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

void XutDqRightInsert(X_PTR element, X_PTR node) {
    XutDqNode *e = DqNode(element);
    XutDqNode *n = DqNode(node);
    e->left = n;
    e->right = n->right;
    n->right->left = e;
    n->right = e;
}

X_PTR XutDqDetach(XutDq deque, X_PTR element) {
    XutDqNode *e = DqNode(element);
    if (e == deque)
        return nullptr;
    e->left->right = e->right;
    e->right->left = e->left;
    return e;
}

X_PTR XutDqPop(XutDq deque) {
    X_PTR first = XutDqFirst(deque);
    return first != nullptr ? XutDqDetach(deque, first) : nullptr;
}

XutPdqNode *XutAddPdqNode(XutDq deque, X_PTR item) {
    auto *node = static_cast<XutPdqNode *>(X_MALLOC(sizeof(XutPdqNode)));
    if (node == nullptr)
        return nullptr;
    node->item = item;
    XutDqRightInsert(node, deque->left);
    return node;
}

XutPdqNode *XutFindPdqNode(XutDq deque, X_PTR item) {
    for (XutDqNode *n = deque->right; n != deque; n = n->right) {
        auto *node = reinterpret_cast<XutPdqNode *>(n);
        if (node->item == item)
            return node;
    }
    return nullptr;
}

X_INT4 XutDeletePdqNode(XutDq deque, X_PTR item) {
    XutPdqNode *node = XutFindPdqNode(deque, item);
    if (node == nullptr)
        return -1;
    XutDqDetach(deque, node);
    X_FREE(node);
    return 0;
}
