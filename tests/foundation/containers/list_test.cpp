/*
 * Exercises singly linked containers that share one link layout: a stack or list known by its
 * first element, a queue that also keeps a tail, and a queue of library-made nodes that hold plain
 * pointers. The tests mostly run tables of steps against one container and compare the whole chain
 * after each step. For the queues the walk also finds the last element by itself and compares it
 * with the stored tail, because a stale tail stays unnoticed until the next append. Elements on
 * the stack are used where nothing is freed, and allocated ones where closing or a callback frees
 * them.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A caller's record: the link word first, then its own data.
struct Elem {
    // Must be the first member: the chain is walked as XutStackNode pointers, which are cast
    // straight back to Elem.
    XutStackNode link;
    char name;
};

char NameOf(X_PTR p) {
    return p == nullptr ? '-' : static_cast<Elem *>(p)->name;
}

// Joins the names from first up to the null link; a null first gives an empty string.
std::string Chain(XutStackNode *first) {
    std::string out;
    for (XutStackNode *e = first; e != nullptr; e = e->next)
        out += reinterpret_cast<Elem *>(e)->name;
    return out;
}

} // namespace

TEST(Stack, PushPopAndPointerNodes) {
    XutStack top = nullptr;
    Elem a{{}, 'A'}, b{{}, 'B'};
    EXPECT_EQ(XutStackPop(&top), nullptr);
    XutStackPush(&top, &a);
    XutStackPush(&top, &b);
    EXPECT_EQ(Chain(top), "BA");
    Elem *popped = static_cast<Elem *>(XutStackPop(&top));
    EXPECT_EQ(popped, &b);
    EXPECT_EQ(b.link.next, nullptr) << "a popped element's link is cleared";
    EXPECT_EQ(Chain(top), "A");

    XutStack items = nullptr;
    int x = 1, y = 2;
    XutPstNode *nx = XutPushPstNode(&items, &x);
    XutPushPstNode(&items, &y);
    // Finding returns the node that push created, while popping below returns the pointer stored
    // in it.
    EXPECT_EQ(XutFindPstNode(items, &x), nx);
    EXPECT_EQ(XutFindPstNode(items, &a), nullptr);
    EXPECT_EQ(XutPopPstNode(&items), &y);
    EXPECT_EQ(XutPopPstNode(&items), &x);
    EXPECT_EQ(XutPopPstNode(&items), nullptr);

    // Two nodes are left on so that close has something to release. The ints they point to are
    // locals, so only the nodes may be freed.
    XutPushPstNode(&items, &x);
    XutPushPstNode(&items, &y);
    EXPECT_EQ(XutStackClose(&items), nullptr);
    EXPECT_EQ(items, nullptr);
}

TEST(List, PositionsAndDeletes) {
    Elem e[4] = {{{}, 'A'}, {{}, 'B'}, {{}, 'C'}, {{}, 'D'}};
    Elem stray{{}, 'X'};
    XutList first = nullptr;
    // A push goes to the front, so pushing from index 3 down to 0 leaves the chain as ABCD.
    for (int i = 3; i >= 0; --i)
        XutStackPush(&first, &e[i]);
    EXPECT_EQ(XutListLength(first), 4);
    EXPECT_EQ(XutListLength(nullptr), 0);
    EXPECT_EQ(XutListEnd(first), &e[3]);
    // A list is just a pointer to its first element, so the last element taken alone is a list of
    // one and its own end.
    EXPECT_EQ(XutListEnd(&e[3]), &e[3]);
    EXPECT_EQ(XutListEnd(nullptr), nullptr);
    // Positions count from 0, which is why a missing element is reported as -1 and not as 0.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(XutListPos(first, &e[i]), i);
    EXPECT_EQ(XutListPos(first, &stray), -1);

    // The steps share one list: a stranger leaves ABCD alone, then C goes from the middle, A from
    // the front (which must move first), D from the end, and B as the only element. Deleting B
    // again from the empty list returns null.
    struct Step {
        Elem *element;
        char result;
        const char *after;
    } steps[] = {{&stray, '-', "ABCD"}, {&e[2], 'C', "ABD"}, {&e[0], 'A', "BD"},
                 {&e[3], 'D', "B"},     {&e[1], 'B', ""},    {&e[1], '-', ""}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.after);
        X_PTR got = XutListDelete(&first, s.element);
        EXPECT_EQ(NameOf(got), s.result);
        if (got != nullptr) {
            EXPECT_EQ(static_cast<Elem *>(got)->link.next, nullptr);
        }
        EXPECT_EQ(Chain(first), s.after);
    }
}

namespace {
// The element is already freed when its address is returned, and the address serves only as the
// non-null sign to drop it. The traversal must therefore have read the next link before making
// this call.
X_PTR FreeAll(X_PTR element, X_PTR) {
    XutFree(element);
    return element;
}
X_PTR DropVowels(X_PTR element, X_PTR arg) {
    auto *seen = static_cast<std::string *>(arg);
    char c = NameOf(element);
    *seen += c;
    // Non-null takes the element off the list, null keeps it. The name was added to seen before
    // this choice, so seen records the visits and not the removals.
    return (c == 'A' || c == 'E') ? element : nullptr;
}
} // namespace

TEST(List, TravDelFreeingEveryElement) {
    XutList first = nullptr;
    for (int i = 0; i < 5; ++i) {
        auto *e = static_cast<Elem *>(XutMalloc(sizeof(Elem)));
        e->name = static_cast<char>('a' + i);
        XutStackPush(&first, e);
    }
    EXPECT_EQ(XutListTravDel(&first, FreeAll, nullptr), nullptr);
    EXPECT_EQ(first, nullptr);
}

TEST(List, TravDelKeepsElementsForWhichItReturnsNull) {
    // A and E are the two ends, so the traversal has to move first as well as end the chain at D,
    // and it must still visit all five.
    Elem e[5] = {{{}, 'A'}, {{}, 'B'}, {{}, 'C'}, {{}, 'D'}, {{}, 'E'}};
    XutList first = nullptr;
    for (int i = 4; i >= 0; --i)
        XutStackPush(&first, &e[i]);
    std::string seen;
    XutListTravDel(&first, DropVowels, &seen);
    EXPECT_EQ(seen, "ABCDE");
    EXPECT_EQ(Chain(first), "BCD");
}

namespace {

// Both pointers are null for an empty queue. The operations take the address of each, because one
// change at an end can move both.
struct QueueState {
    XutQueue head = nullptr;
    XutQueue tail = nullptr;
};

// Contents, with the tail checked against the last element.
std::string Contents(const QueueState &q) {
    std::string out = Chain(q.head);
    // Finds the end by following links, without using q.tail, so that the two can disagree. On an
    // empty queue last stays null and the tail has to be null too.
    XutStackNode *last = q.head;
    while (last != nullptr && last->next != nullptr)
        last = last->next;
    EXPECT_EQ(q.tail, last) << "tail of " << out;
    return out;
}

X_INT4 NameIs(X_PTR element, X_PTR arg) {
    return NameOf(element) == *static_cast<char *>(arg);
}
// Lives outside the test because CountingNever ignores its argument; a test has to reset it before
// counting.
int predicate_calls;
X_INT4 CountingNever(X_PTR, X_PTR) {
    ++predicate_calls;
    return 0;
}
// Non-zero puts the new element in front of the existing one. Equal names give 0, so the search
// would go on past an equal.
X_INT4 Smaller(X_PTR element, X_PTR existing) {
    return NameOf(element) < NameOf(existing);
}

} // namespace

TEST(Queue, SequenceOfOperations) {
    QueueState q;
    Elem e[6] = {{{}, 'A'}, {{}, 'B'}, {{}, 'C'}, {{}, 'D'}, {{}, 'E'}, {{}, 'F'}};
    Elem *A = &e[0], *B = &e[1], *C = &e[2], *D = &e[3], *E = &e[4], *F = &e[5];
    // The address of the head pointer stands for the place left of the first element, so the
    // right-hand operations can work at the front without a separate call.
    X_PTR head_position = &q.head;
    enum Op { Push, Append, Pop, RightInsert, RightDetach, Delete };
    // Each step starts from the queue the one before left, so the order matters. Several appends
    // follow a change of tail on purpose: a wrong tail would put the new element in the wrong
    // place or lose it.
    struct Step {
        Op op;
        X_PTR element; // the element, or for RightDetach the left position
        X_PTR left;    // for RightInsert
        char result;
        const char *after;
    } steps[] = {
        {Pop, nullptr, nullptr, '-', ""},
        {RightInsert, A, head_position, 0, "A"}, // into an empty queue: A is the tail
        {Append, B, nullptr, 0, "AB"},
        {RightInsert, C, B, 0, "ABC"},   // after the last: C is the tail
        {Append, D, nullptr, 0, "ABCD"}, // so Append links after C
        {Push, E, nullptr, 0, "EABCD"},
        {RightDetach, C, nullptr, 'D', "EABC"},            // the last: its left becomes the tail
        {RightDetach, head_position, nullptr, 'E', "ABC"}, // the first
        {RightDetach, C, nullptr, '-', "ABC"},             // nothing after the tail
        {Delete, C, nullptr, 'C', "AB"},                   // the last: tail moves to B
        {Delete, A, nullptr, 'A', "B"},                    // the first
        {Delete, F, nullptr, '-', "B"},                    // not in the queue
        {Delete, B, nullptr, 'B', ""},                     // the only one
        {Push, F, nullptr, 0, "F"},
        {RightDetach, head_position, nullptr, 'F', ""}, // the only one
        {Append, A, nullptr, 0, "A"},
        {Pop, nullptr, nullptr, 'A', ""},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.after);
        X_PTR got = nullptr;
        switch (s.op) {
        case Push:
            XutQueuePush(&q.head, &q.tail, s.element);
            break;
        case Append:
            XutQueueAppend(&q.head, &q.tail, s.element);
            break;
        case Pop:
            got = XutQueuePop(&q.head, &q.tail);
            break;
        case RightInsert:
            XutQueueRightInsert(&q.head, &q.tail, s.element, s.left);
            break;
        case RightDetach:
            got = XutQueueRightDetach(&q.head, &q.tail, s.element);
            break;
        case Delete:
            got = XutQueueDelete(&q.head, &q.tail, s.element);
            break;
        }
        // The other operations leave got at null and their result at 0, which NameOf would turn
        // into a mismatch with '-'.
        if (s.op == Pop || s.op == RightDetach || s.op == Delete) {
            EXPECT_EQ(NameOf(got), s.result);
            if (got != nullptr) {
                EXPECT_EQ(static_cast<Elem *>(got)->link.next, nullptr);
            }
        }
        EXPECT_EQ(Contents(q), s.after);
    }
}

TEST(Queue, LeftFind) {
    QueueState q;
    predicate_calls = 0;
    char want = 'A';
    EXPECT_EQ(XutQueueLeftFind(&q.head, &q.tail, &want, CountingNever), nullptr);
    EXPECT_EQ(predicate_calls, 0) << "an empty queue offers the predicate nothing";
    Elem e[3] = {{{}, 'A'}, {{}, 'B'}, {{}, 'C'}};
    for (Elem &x : e)
        XutQueueAppend(&q.head, &q.tail, &x);
    // The search returns the position left of the match: 'B' gives &e[0], and 'A', with nothing
    // before it, gives the address of the head pointer. Null is thus free to mean that nothing
    // matched, as for 'Z'.
    struct Case {
        char want;
        X_PTR expected;
    } cases[] = {{'A', &q.head}, {'B', &e[0]}, {'C', &e[1]}, {'Z', nullptr}};
    for (Case c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(XutQueueLeftFind(&q.head, &q.tail, &c.want, NameIs), c.expected);
    }
}

TEST(Queue, InsertByPredicate) {
    // Adding 4 to "35" passes 3, since 4 < 3 is false, and stops before 5, giving "345". The 9 is
    // smaller than neither and becomes the new tail, while the 1 becomes the new head.
    struct Case {
        const char *before;
        char added;
        const char *after;
    } cases[] = {{"", '4', "4"}, {"35", '4', "345"}, {"35", '9', "359"}, {"35", '1', "135"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.after);
        QueueState q;
        // Sized once and never grown, because the queue links to the elements by address and a
        // reallocation would leave those links dangling.
        std::vector<Elem> storage(8);
        size_t used = 0;
        for (const char *p = c.before; *p != 0; ++p) {
            storage[used].name = *p;
            XutQueueAppend(&q.head, &q.tail, &storage[used++]);
        }
        storage[used].name = c.added;
        XutQueueInsert(&q.head, &q.tail, &storage[used], Smaller);
        EXPECT_EQ(Contents(q), c.after);
    }
}

TEST(Queue, CloseFreesEveryElement) {
    QueueState q;
    // The elements come from XutMalloc since close hands them back to the library's allocator.
    // Their bytes start out unset, so append has to write the null link at which close stops.
    for (int i = 0; i < 3; ++i)
        XutQueueAppend(&q.head, &q.tail, XutMalloc(sizeof(Elem)));
    XutQueueClose(&q.head, &q.tail);
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(q.tail, nullptr);
}

namespace {

// Packs a number into a pointer. The queue only stores and compares such items, so they are never
// dereferenced.
X_PTR W(intptr_t n) {
    return reinterpret_cast<X_PTR>(n);
}

std::vector<intptr_t> Items(const XutPq &q) {
    std::vector<intptr_t> out;
    const XutPqNode *last = nullptr;
    for (const XutPqNode *n = q.head; n != nullptr; n = n->next) {
        out.push_back(reinterpret_cast<intptr_t>(n->item));
        last = n;
    }
    EXPECT_EQ(q.tail, last);
    return out;
}

X_INT4 Less(X_PTR item, X_PTR existing) {
    return reinterpret_cast<intptr_t>(item) < reinterpret_cast<intptr_t>(existing);
}
// Refuses every place offered, which sends the new item to the end.
X_INT4 Never(X_PTR, X_PTR) {
    return 0;
}

} // namespace

TEST(PointerQueue, InsertPositionsAndTail) {
    XutPq q{nullptr, nullptr};
    // The expected position counts from 1 and is where the item landed: 40 goes between 30 and 50
    // and returns 2. The last step adds 10, the smallest value, with Never, and it still lands
    // fifth.
    struct Step {
        intptr_t item;
        XutPqPredicate predicate;
        X_INT4 position;
        std::vector<intptr_t> after;
    } steps[] = {
        {50, Less, 1, {50}},
        {30, Less, 1, {30, 50}},
        {40, Less, 2, {30, 40, 50}},
        {90, Less, 4, {30, 40, 50, 90}},
        {10, Never, 5, {30, 40, 50, 90, 10}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.item);
        EXPECT_EQ(XutPqInsert(&q, W(s.item), s.predicate), s.position);
        EXPECT_EQ(Items(q), s.after);
    }
    EXPECT_EQ(XutPqCount(&q), 5);
    // The item itself comes back, not its node, so a stored null item would look the same as no
    // match.
    EXPECT_EQ(XutPqFind(&q, W(40)), W(40));
    EXPECT_EQ(XutPqFind(&q, W(41)), nullptr);

    // Removing the last node has to move the tail back to the node of 90, which means finding its
    // predecessor in a chain that links only forward.
    EXPECT_EQ(XutPqDelete(&q, W(10)), W(10)) << "the tail";
    EXPECT_EQ(Items(q), (std::vector<intptr_t>{30, 40, 50, 90}));
    EXPECT_EQ(XutPqDelete(&q, W(30)), W(30)) << "the head";
    EXPECT_EQ(XutPqDelete(&q, W(77)), nullptr);
    EXPECT_EQ(Items(q), (std::vector<intptr_t>{40, 50, 90}));

    // From {40, 50, 90}, 95 goes right of the tail and becomes the tail, 45 goes right of 40, then
    // 1 is put in front and 99 at the end. Adding 99 lands correctly only if the 95 moved the
    // tail.
    XutPqNode *tail = q.tail;
    XutPqRInsert(&q, W(95), tail);
    XutPqRInsert(&q, W(45), q.head);
    XutPqPush(&q, W(1));
    XutPqAdd(&q, W(99));
    EXPECT_EQ(Items(q), (std::vector<intptr_t>{1, 40, 45, 50, 90, 95, 99}));
    EXPECT_EQ(XutPqPop(&q), W(1));
    EXPECT_EQ(XutPqClose(&q), nullptr);
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(q.tail, nullptr);
    EXPECT_EQ(XutPqPop(&q), nullptr);
    EXPECT_EQ(XutPqCount(&q), 0);
}

TEST(PointerQueue, PopToEmptyClearsTheTail) {
    XutPq q{nullptr, nullptr};
    XutPqPush(&q, W(7));
    EXPECT_EQ(q.head, q.tail);
    XutPqAdd(&q, W(8));
    EXPECT_EQ(XutPqPop(&q), W(7));
    EXPECT_EQ(XutPqPop(&q), W(8));
    EXPECT_EQ(q.tail, nullptr);
    // If the tail still named the popped node, this would link the new one behind freed memory and
    // leave the head null.
    XutPqAdd(&q, W(9));
    EXPECT_EQ(Items(q), std::vector<intptr_t>{9});
    XutPqClose(&q);
}
