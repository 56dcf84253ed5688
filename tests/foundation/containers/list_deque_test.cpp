/*
 * Runs an intrusive circular deque through its operations and closes it with elements still on it.
 * The caller's records carry the links themselves, and the sentinel dq closes the ring, so
 * dq->right is the first element and dq->left the last. One table of steps works on a single
 * deque, and each step is followed by a walk that compares both link directions. Closing frees
 * whatever is still linked, so records on the stack have to be off the deque by then.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A caller's record: the two deque links first, then its own data.
struct Item {
    // Stays at offset 0, because an Item * and its XutDqNode * are cast into each other with no
    // adjustment.
    XutDqNode links;
    char name;
};

// The contents along right links, checked against the left links on the way.
std::string Contents(XutDq dq) {
    std::string out;
    XutDqNode *prev = dq;
    for (XutDqNode *n = dq->right; n != dq; n = n->right) {
        EXPECT_EQ(n->left, prev) << "left link of " << reinterpret_cast<Item *>(n)->name;
        out += reinterpret_cast<Item *>(n)->name;
        prev = n;
    }
    // With no elements prev is still dq, so an empty deque must have its left link pointing back
    // at the sentinel.
    EXPECT_EQ(dq->left, prev);
    return out;
}

char NameOf(X_PTR p) {
    return p == nullptr ? '-' : static_cast<Item *>(p)->name;
}

} // namespace

TEST(Deque, SequenceOfOperations) {
    XutDq dq = nullptr;
    ASSERT_TRUE(XutDqOpen(&dq));
    ASSERT_NE(dq, nullptr);
    Item a{{}, 'A'}, b{{}, 'B'}, c{{}, 'C'}, d{{}, 'D'};
    enum Op { Append, InsertAtSentinel, InsertAfter, Pop, Detach };
    struct Step {
        Op op;
        Item *element;
        Item *node;  // for InsertAfter
        char result; // what Pop or Detach returned ('-' for NULL)
        const char *after;
    } steps[] = {
        {Pop, nullptr, nullptr, '-', ""},         {Append, &a, nullptr, 0, "A"},
        {Append, &b, nullptr, 0, "AB"},           {InsertAtSentinel, &c, nullptr, 0, "CAB"},
        {InsertAfter, &d, &a, 0, "CADB"},         {Detach, &d, nullptr, 'D', "CAB"},
        {Pop, nullptr, nullptr, 'C', "AB"},       {Detach, &b, nullptr, 'B', "A"},
        {InsertAtSentinel, &c, nullptr, 0, "CA"}, {Pop, nullptr, nullptr, 'C', "A"},
        {Pop, nullptr, nullptr, 'A', ""},         {Pop, nullptr, nullptr, '-', ""},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.after);
        char got = 0;
        switch (s.op) {
        case Append:
            // Right of the last element is the end. On an empty deque dq->left is the sentinel
            // itself, so the same call places the first element.
            XutDqRightInsert(s.element, dq->left);
            break;
        case InsertAtSentinel:
            XutDqRightInsert(s.element, dq);
            break;
        case InsertAfter:
            XutDqRightInsert(s.element, s.node);
            break;
        case Pop:
            got = NameOf(XutDqPop(dq));
            break;
        case Detach:
            got = NameOf(XutDqDetach(dq, s.element));
            break;
        }
        if (s.op == Pop || s.op == Detach) {
            EXPECT_EQ(got, s.result);
        }
        std::string after = s.after;
        EXPECT_EQ(Contents(dq), after);
        EXPECT_EQ(NameOf(XutDqFirst(dq)), after.empty() ? '-' : after.front());
        EXPECT_EQ(NameOf(XutDqLast(dq)), after.empty() ? '-' : after.back());
    }
    EXPECT_EQ(XutDqDetach(dq, dq), nullptr) << "the sentinel is never detached";
    EXPECT_EQ(Contents(dq), "");
    XutDqClose(&dq);
    EXPECT_EQ(dq, nullptr);

    XutDq own = nullptr;
    XutDqOpen(&own);
    for (int i = 0; i < 3; ++i)
        XutDqRightInsert(XutMalloc(sizeof(Item)), own);
    XutDqClose(&own);
    EXPECT_EQ(own, nullptr);
}

// Close frees the elements with the library's allocator (ASan checks it).
TEST(Deque, CloseFreesElementsAndPointerNodes) {
    XutDq dq = nullptr;
    XutDqOpen(&dq);
    int items[4] = {};
    for (int &i : items)
        ASSERT_NE(XutAddPdqNode(dq, &i), nullptr);
    EXPECT_EQ(XutDeletePdqNode(dq, &items[1]), 0);
    // The node went with the first delete, so the second finds nothing and returns -1. The int it
    // pointed to is a local and outlives both calls.
    EXPECT_EQ(XutDeletePdqNode(dq, &items[1]), -1);
    XutPdqNode *found = XutFindPdqNode(dq, &items[2]);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->item, &items[2]);
    EXPECT_EQ(XutFindPdqNode(dq, nullptr), nullptr);
    std::vector<X_PTR> order;
    // The walk meets the nodes in the order they were added, with the deleted one missing, so
    // adding places a node at the dq->left end.
    for (XutDqNode *n = dq->right; n != dq; n = n->right)
        order.push_back(reinterpret_cast<XutPdqNode *>(n)->item);
    EXPECT_EQ(order, (std::vector<X_PTR>{&items[0], &items[2], &items[3]}));
    XutDqClose(&dq);
    EXPECT_EQ(dq, nullptr);

    XutDq own = nullptr;
    XutDqOpen(&own);
    for (int i = 0; i < 3; ++i)
        XutDqRightInsert(XutMalloc(sizeof(Item)), own);
    XutDqClose(&own);
    EXPECT_EQ(own, nullptr);
}
