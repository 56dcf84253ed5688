/*
 * Exercises the heap API through its public calls: a long random run compared with a
 * std::multiset, then small fixed cases for key kinds, ties, key changes, merging and argument
 * errors. The tests own both records and nodes, and the heap only links them, so nodes are
 * destroyed one by one apart from the heap. To change a key, a test writes it into the record
 * first and then tells the heap. CheckHeap reads the links, marks and degrees by field number and
 * can run after any step on a heap with int32 keys.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The heap takes either a real compare function or a small number in its place that selects a
// built-in key type. The cases below use 1 for double, 2 for int32_t and 3 for uint32_t.
XutFHeapCompareFunc Kind(uintptr_t kind) { return reinterpret_cast<XutFHeapCompareFunc>(kind); }

// The heap is handed only the record's address and no offset, so the built-in kinds have to find
// the key from that address. Keep the key as the first member.
struct Rec {
    union {
        double d;
        int32_t i;
        uint32_t u;
    } key;
    int id;
    // Leads from a record back to its node, while field 1 of the node leads from the node to the
    // record.
    XutFHeapNode node;
};

// A failed read is reported but does not stop the test, and the caller then gets nullptr. Field 1
// is the record, 2 the mark, 3 a child, 4 the parent, 5 and 6 the two sibling directions, and 7
// the degree.
X_PTR Field(XutFHeapNode node, int field) {
    X_PTR value = nullptr;
    EXPECT_TRUE(XutFHeapNodeGet(node, field, &value));
    return value;
}
XutFHeapNode Link(XutFHeapNode node, int field) { return static_cast<XutFHeapNode>(Field(node, field)); }
// Marks and degrees come back as numbers carried in the pointer itself. The cast goes through
// intptr_t because a pointer can't be cast straight to a narrower int.
int Int(XutFHeapNode node, int field) {
    return static_cast<int>(reinterpret_cast<intptr_t>(Field(node, field)));
}
Rec *Data(XutFHeapNode node) { return static_cast<Rec *>(Field(node, 1)); }

// Checks every structural rule through the public accessors and the traversal, and reports
// the first one broken; returns the number of nodes seen. Plain tests inside keep it quick
// enough to run after every step.
size_t CheckHeap(XutFHeap heap) {
    // The walk supplies the list of nodes to check, so a node it misses shows up only through the
    // count rule below.
    std::vector<Rec *> seen;
    XutFHeapTraverse(
        heap,
        [](XutFHeap, X_PTR data, X_PTR arg) -> X_INT4 {
            static_cast<std::vector<Rec *> *>(arg)->push_back(static_cast<Rec *>(data));
            return 0;
        },
        &seen);
    std::string broken;
    // Keeps only the first failure, since one bad link tends to break later rules too. It does not
    // stop the checks: the arguments of later calls are still evaluated.
    auto rule = [&](bool holds, const char *what) {
        if (!holds && broken.empty())
            broken = what;
    };
    auto get = [&](XutFHeapNode n, int field) {
        X_PTR v = nullptr;
        rule(XutFHeapNodeGet(n, field, &v) == TRUE, "every field can be read");
        return v;
    };
    auto link = [&](XutFHeapNode n, int field) { return static_cast<XutFHeapNode>(get(n, field)); };
    auto num = [&](XutFHeapNode n, int field) {
        return static_cast<int>(reinterpret_cast<intptr_t>(get(n, field)));
    };
    // Reads the key as int32_t, so CheckHeap fits only heaps whose records hold that union member.
    auto key = [&](XutFHeapNode n) { return static_cast<Rec *>(get(n, 1))->key.i; };

    rule(static_cast<size_t>(XutFHeapSize(heap)) == seen.size(), "the walk sees count nodes");
    XutFHeapNode top = XutFHeapTop(heap);
    if (seen.empty()) {
        rule(top == nullptr, "an empty heap has no minimum");
    } else {
        rule(get(top, 1) == seen.front(), "the walk starts at the minimum");
        rule(link(top, 4) == nullptr, "the minimum is a root");
        for (Rec *r : seen) {
            XutFHeapNode n = r->node;
            // Siblings form a ring, so stepping one way and back has to return to the node. A node
            // without siblings links to itself and passes as well.
            rule(link(link(n, 6), 5) == n && link(link(n, 5), 6) == n, "sibling links agree");
            int mark = num(n, 2);
            rule(mark == 0 || mark == 1, "marks are 0 or 1");
            XutFHeapNode parent = link(n, 4);
            // Equal keys are allowed between parent and child, hence <= and not <.
            rule(parent == nullptr || key(parent) <= r->key.i, "heap order");
            rule(key(top) <= r->key.i, "the minimum is the smallest");
            int children = 0;
            if (XutFHeapNode first = link(n, 3)) {
                XutFHeapNode c = first;
                // The bound ends the loop even if a damaged ring never returns to its first node.
                // With 3 nodes seen it stops at 4 children at the latest, and the degree rule can
                // then report the mismatch.
                do {
                    rule(link(c, 4) == n, "a child links to its parent");
                    children++;
                    c = link(c, 6);
                } while (c != first && children <= static_cast<int>(seen.size()));
            }
            rule(num(n, 7) == children, "degree counts the children");
        }
    }
    EXPECT_EQ(broken, "");
    return seen.size();
}

// Releases the heap alone; each test still destroys its nodes itself.
struct HeapDeleter {
    void operator()(XutFHeapStruct *h) const { XutFHeapDestroy(h); }
};
using HeapPtr = std::unique_ptr<XutFHeapStruct, HeapDeleter>;

TEST(FHeap, RandomOperationsAgreeWithMultiset) {
    // The seed is fixed, so a failure at some step comes back at the same step on the next run.
    std::mt19937 rng(20261218);
    // Owns every record ever made, including those already removed from the heap. Growing the
    // vector moves only the pointers, so the record addresses held by the nodes stay valid.
    std::vector<std::unique_ptr<Rec>> pool;
    std::vector<Rec *> live;
    // Holds the same keys as the heap, duplicates included, so its first element is the key the
    // heap's minimum must have.
    std::multiset<int32_t> model;
    HeapPtr heap(XutFHeapCreate(Kind(2)));
    auto fresh = [&](int32_t key) {
        pool.push_back(std::make_unique<Rec>());
        Rec *r = pool.back().get();
        r->key.i = key;
        r->id = static_cast<int>(pool.size());
        r->node = XutFHeapNodeCreate(r);
        return r;
    };
    // Gives keys from -1000 to 999. With thousands of steps over 2000 values, equal keys turn up.
    auto key = [&] { return static_cast<int32_t>(rng() % 2000) - 1000; };
    // Needs a non-empty live list, as the remainder by zero is undefined. The loop ensures this by
    // inserting whenever the list is empty.
    auto pick = [&]() -> size_t { return rng() % live.size(); };
    // Erases by iterator so that one copy of the key goes; erasing by value would drop every equal
    // key. The model is updated before the slot is overwritten by the last record, because the key
    // is read through that slot.
    auto drop = [&](size_t at) {
        model.erase(model.find(live[at]->key.i));
        live[at] = live.back();
        live.pop_back();
    };
    // The old key has to leave the model before it is overwritten, or it could no longer be found
    // there. The caller must tell the heap right afterwards, as its order is stale until then.
    auto rekey = [&](Rec *r, int32_t k) {
        model.erase(model.find(r->key.i));
        r->key.i = k;
        model.insert(k);
    };
    for (int step = 0; step < 6000; step++) {
        unsigned op = rng() % 100;
        if (op < 40 || live.empty()) {
            Rec *r = fresh(key());
            ASSERT_TRUE(XutFHeapInsert(heap.get(), r->node));
            live.push_back(r);
            model.insert(r->key.i);
        } else if (op < 58) {
            XutFHeapNode n = XutFHeapDeleteMin(heap.get());
            ASSERT_NE(n, nullptr);
            Rec *r = Data(n);
            // Compares keys and not records, because with equal keys any of several records may
            // come out.
            ASSERT_EQ(r->key.i, *model.begin());
            EXPECT_EQ(Link(n, 5), n) << "a removed node stands alone";
            EXPECT_EQ(Link(n, 3), nullptr);
            for (size_t i = 0; i < live.size(); i++)
                if (live[i] == r) {
                    drop(i);
                    break;
                }
        } else if (op < 70) {
            size_t at = pick();
            ASSERT_TRUE(XutFHeapDeleteNode(heap.get(), live[at]->node));
            drop(at);
        } else if (op < 82) {
            Rec *r = live[pick()];
            // Lowers the key by 0 to 499, so an unchanged key is covered too. Over 6000 steps the
            // total drop stays below 3 million, far from the int32_t limit.
            rekey(r, r->key.i - static_cast<int32_t>(rng() % 500));
            ASSERT_TRUE(XutFHeapDecreaseKey(heap.get(), r->node));
        } else if (op < 96) {
            Rec *r = live[pick()];
            rekey(r, key());
            ASSERT_TRUE(XutFHeapUpdateKey(heap.get(), r->node));
        } else if (op < 98) {
            // Merges a second heap of 0 to 19 nodes into the main one. The source must end up
            // empty, with its records now counted in the main heap.
            HeapPtr side(XutFHeapCreate(Kind(2)));
            for (unsigned k = rng() % 20; k > 0; k--) {
                Rec *r = fresh(key());
                XutFHeapInsert(side.get(), r->node);
                live.push_back(r);
                model.insert(r->key.i);
            }
            ASSERT_TRUE(XutFHeapMigrate(side.get(), heap.get()));
            EXPECT_EQ(XutFHeapSize(side.get()), 0);
            EXPECT_EQ(XutFHeapTop(side.get()), nullptr);
        } else {
            // Moves everything into a new empty heap and swaps the pointers, so later steps go on
            // with the filled heap. The drained one is destroyed at the end of this block.
            HeapPtr empty(XutFHeapCreate(Kind(2)));
            ASSERT_TRUE(XutFHeapMigrate(heap.get(), empty.get()));
            EXPECT_EQ(XutFHeapSize(heap.get()), 0);
            heap.swap(empty);
        }
        ASSERT_EQ(CheckHeap(heap.get()), model.size()) << "step " << step;
        if (!model.empty()) {
            ASSERT_EQ(Data(XutFHeapTop(heap.get()))->key.i, *model.begin());
        }
    }
    // An empty heap returns nullptr, which ends the draining and leaves the nodes unlinked before
    // they are destroyed.
    while (XutFHeapDeleteMin(heap.get()) != nullptr) {
    }
    for (auto &r : pool)
        XutFHeapNodeDestroy(r->node);
}

// Puts larger keys first by answering -1 for them. Comparing instead of subtracting avoids
// overflow for keys far apart.
X_INT4 Reverse(X_PTR a, X_PTR b) {
    int32_t x = static_cast<Rec *>(a)->key.i, y = static_cast<Rec *>(b)->key.i;
    return x > y ? -1 : x < y ? 1 : 0;
}

struct KindCase {
    const char *name;
    XutFHeapCompareFunc kind;
    std::vector<double> keys; // converted to the kind's key type
    std::vector<int> order;   // indexes of keys in the order delete-min yields them
};

TEST(FHeap, KeyKindsOrderTheRecords) {
    // Each row would fail under a wrong key type. Read as signed, the uint32 keys 2147483648 and
    // 4294967295 would be negative and give 0, 2, 3, 1 instead of 3, 1, 0, 2. The doubles 2.5 and
    // 2.25 differ only in their fraction.
    const std::vector<KindCase> cases = {
        {"double", Kind(1), {2.5, -1.25, 2.25, 1e300}, {1, 2, 0, 3}},
        {"int32 with negatives", Kind(2), {5, -7, 0, -2147483647.0 - 1}, {3, 1, 2, 0}},
        {"uint32 above 2^31", Kind(3), {2147483648.0, 5, 4294967295.0, 0}, {3, 1, 0, 2}},
        {"compare function", Reverse, {5, -7, 9, 0}, {2, 0, 3, 1}},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.name);
        HeapPtr heap(XutFHeapCreate(c.kind));
        // Sized once before any node is made, because the nodes keep pointers to the elements.
        std::vector<Rec> recs(c.keys.size());
        for (size_t i = 0; i < recs.size(); i++) {
            // The union member written must be the one the kind reads. The compare function falls
            // into the last branch, since Reverse reads int32_t.
            if (c.kind == Kind(1))
                recs[i].key.d = c.keys[i];
            else if (c.kind == Kind(3))
                recs[i].key.u = static_cast<uint32_t>(c.keys[i]);
            else
                recs[i].key.i = static_cast<int32_t>(c.keys[i]);
            recs[i].id = static_cast<int>(i);
            recs[i].node = XutFHeapNodeCreate(&recs[i]);
            XutFHeapInsert(heap.get(), recs[i].node);
        }
        std::vector<int> got;
        while (XutFHeapNode n = XutFHeapDeleteMin(heap.get()))
            got.push_back(Data(n)->id);
        EXPECT_EQ(got, c.order);
        for (Rec &r : recs)
            XutFHeapNodeDestroy(r.node);
    }
}

TEST(FHeap, TiesKeepTheOldMinimumAndTheSlotHolderAsParent) {
    HeapPtr heap(XutFHeapCreate(Kind(2)));
    Rec r[6] = {};
    int32_t keys[] = {5, 3, 3, 1, 7, 7};
    for (int i = 0; i < 6; i++) {
        r[i].key.i = keys[i];
        r[i].node = XutFHeapNodeCreate(&r[i]);
    }
    for (int i = 0; i < 3; i++)
        XutFHeapInsert(heap.get(), r[i].node);
    // Of the keys 5, 3, 3 the first 3 replaces the 5 as minimum, and the second 3 is not smaller,
    // so it stays behind.
    EXPECT_EQ(XutFHeapTop(heap.get()), r[1].node) << "equal key inserted later does not displace";
    EXPECT_EQ(XutFHeapDeleteMin(heap.get()), r[1].node);
    EXPECT_EQ(XutFHeapDeleteMin(heap.get()), r[2].node);
    EXPECT_EQ(XutFHeapDeleteMin(heap.get()), r[0].node);

    // 1, 7, 7: after the 1 goes, the first 7 meets the second in consolidation and stays on top.
    for (int i = 3; i < 6; i++)
        XutFHeapInsert(heap.get(), r[i].node);
    EXPECT_EQ(XutFHeapDeleteMin(heap.get()), r[3].node);
    EXPECT_EQ(XutFHeapTop(heap.get()), r[4].node);
    EXPECT_EQ(Link(r[5].node, 4), r[4].node);
    EXPECT_EQ(Int(r[4].node, 7), 1);
    CheckHeap(heap.get());
    for (Rec &x : r)
        XutFHeapNodeDestroy(x.node);
}

TEST(FHeap, KeyChangesMoveNodesAsDescribed) {
    HeapPtr heap(XutFHeapCreate(Kind(2)));
    std::vector<Rec> r(9);
    for (int i = 0; i < 9; i++) {
        r[i].key.i = i * 10;
        r[i].node = XutFHeapNodeCreate(&r[i]);
        XutFHeapInsert(heap.get(), r[i].node);
    }
    // Consolidating 8 nodes builds one tree of degree 3 under key 10.
    XutFHeapDeleteMin(heap.get());
    // The eight keys 10 to 80 pair up into trees of 2, then 4, then 8 nodes, and each join adds
    // one to the surviving root's degree, hence 3.
    ASSERT_EQ(Int(r[1].node, 7), 3);
    // Looks for a node with a grandparent, so that lowering its key has to cut it out of the
    // middle of a tree. If several qualify, the last in record order is used.
    XutFHeapNode deep = nullptr;
    for (auto &x : r)
        if (Link(x.node, 4) != nullptr && Link(Link(x.node, 4), 4) != nullptr)
            deep = x.node;
    ASSERT_NE(deep, nullptr);
    Data(deep)->key.i = -5;
    XutFHeapDecreaseKey(heap.get(), deep);
    EXPECT_EQ(Link(deep, 4), nullptr) << "moved to the root ring";
    EXPECT_EQ(XutFHeapTop(heap.get()), deep);
    Data(deep)->key.i = -6;
    XutFHeapDecreaseKey(heap.get(), deep);
    EXPECT_EQ(XutFHeapTop(heap.get()), deep) << "the minimum lowered stays the minimum";
    CheckHeap(heap.get());

    // Raising the minimum hands the top to the next smallest.
    Data(deep)->key.i = 1000;
    XutFHeapUpdateKey(heap.get(), deep);
    EXPECT_EQ(XutFHeapTop(heap.get()), r[1].node);
    CheckHeap(heap.get());

    // Raising a node that has children sends them to the root ring.
    XutFHeapNode parent = nullptr;
    // Record 0 left the heap earlier and had no children, so its degree of 0 keeps it from being
    // picked here.
    for (auto &x : r)
        if (x.node != XutFHeapTop(heap.get()) && Int(x.node, 7) > 0)
            parent = x.node;
    if (parent == nullptr) {
        // Only the top has children: raise it instead; it is extracted and re-added.
        parent = XutFHeapTop(heap.get());
    }
    std::vector<XutFHeapNode> kids;
    // The children are copied out first, because the update relinks the ring being walked. A node
    // without children starts with nullptr and skips the loop.
    for (XutFHeapNode c = Link(parent, 3), first = c; c != nullptr;) {
        kids.push_back(c);
        c = Link(c, 6);
        if (c == first)
            break;
    }
    ASSERT_FALSE(kids.empty());
    // 2000 is above every other key, 1000 being the next largest, so heap order leaves no node
    // that could stay below this one. The old children may end up under other parents.
    Data(parent)->key.i = 2000;
    XutFHeapUpdateKey(heap.get(), parent);
    for (XutFHeapNode c : kids)
        EXPECT_NE(Link(c, 4), parent);
    CheckHeap(heap.get());
    for (auto &x : r)
        XutFHeapNodeDestroy(x.node);
}

TEST(FHeap, MigrateIntoEmptyTakesCountAndMinimum) {
    HeapPtr src(XutFHeapCreate(Kind(2))), dst(XutFHeapCreate(Kind(2)));
    Rec r[3] = {};
    for (int i = 0; i < 3; i++) {
        // Gives the keys 3, 2, 1, so the last record holds the minimum that must arrive in the
        // target heap.
        r[i].key.i = 3 - i;
        r[i].node = XutFHeapNodeCreate(&r[i]);
        XutFHeapInsert(src.get(), r[i].node);
    }
    EXPECT_TRUE(XutFHeapMigrate(src.get(), dst.get()));
    EXPECT_EQ(XutFHeapSize(dst.get()), 3);
    EXPECT_EQ(XutFHeapTop(dst.get()), r[2].node);
    EXPECT_EQ(XutFHeapSize(src.get()), 0);
    EXPECT_EQ(XutFHeapTop(src.get()), nullptr);
    EXPECT_TRUE(XutFHeapMigrate(dst.get(), dst.get())) << "onto itself keeps the nodes";
    EXPECT_EQ(CheckHeap(dst.get()), 3u);
    for (Rec &x : r)
        XutFHeapNodeDestroy(x.node);
}

TEST(FHeap, ArgumentAndFieldErrors) {
    Rec rec = {};
    XutFHeapNode node = XutFHeapNodeCreate(&rec);
    X_PTR v = nullptr;
    // One failing call and the error number it must leave. Creating calls are turned into a
    // boolean so that failure reads as FALSE in every row.
    struct Case {
        const char *what;
        std::function<X_BOOL()> call;
        int err;
    };
    const Case cases[] = {
        {"get field 8", [&] { return XutFHeapNodeGet(node, 8, &v); }, 12},
        {"get field 0", [&] { return XutFHeapNodeGet(node, 0, &v); }, 12},
        {"get NULL out", [&] { return XutFHeapNodeGet(node, 1, nullptr); }, 3},
        {"get NULL node", [&] { return XutFHeapNodeGet(nullptr, 1, &v); }, 3},
        {"set field 2", [&] { return XutFHeapNodeSet(node, 2, &rec); }, 7},
        {"set data NULL", [&] { return XutFHeapNodeSet(node, 1, nullptr); }, 3},
        {"va get stops at bad pair", [&] { return XutFHeapNodeVaGet(node, 1, &v, 9, &v, 0); }, 12},
        {"va set stops at bad pair", [&] { return XutFHeapNodeVaSet(node, 1, &rec, 7, &rec, 0); }, 7},
        {"insert into NULL heap", [&] { return XutFHeapInsert(nullptr, node); }, 3},
        {"migrate NULL", [&] { return XutFHeapMigrate(nullptr, nullptr); }, 3},
        {"create NULL kind", [&] { return static_cast<X_BOOL>(XutFHeapCreate(nullptr) != nullptr); }, 3},
        {"node of NULL data", [&] { return static_cast<X_BOOL>(XutFHeapNodeCreate(nullptr) != nullptr); }, 3},
    };
    for (const Case &c : cases) {
        // Cleared before each call, so a number left by the previous row can't make this one pass.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(c.call(), FALSE) << c.what;
        EXPECT_EQ(XutErrNumGet(), c.err) << c.what;
    }

    Rec other = {};
    // The degree starts as a non-null pointer, so finding nullptr afterwards proves that the call
    // wrote the value 0. The variadic calls take pairs of field and pointer, ended by a field of
    // 0.
    X_PTR data = nullptr, degree = &rec;
    EXPECT_TRUE(XutFHeapNodeVaSet(node, 1, &other, 0));
    EXPECT_TRUE(XutFHeapNodeVaGet(node, 1, &data, 7, &degree, 0));
    EXPECT_EQ(data, &other);
    EXPECT_EQ(degree, nullptr);
    XutFHeapNodeDestroy(node);
}

} // namespace
