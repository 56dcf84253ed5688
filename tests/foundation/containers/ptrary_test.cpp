/*
 * Tests a growable array of pointers and the change reports it sends to registered callbacks.
 * Small integers stand in for the pointers, so contents and reports can be written as plain
 * numbers. A Recorder attached after the array is filled gathers the reports, and each case then
 * compares the result, the reports and the final contents. Further tests cover refused arguments,
 * visiting on clear and destroy, callbacks that change the array while it is still reporting, and
 * sorting against the standard library.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

// W and N turn a number into an item and back. The array treats items as opaque, so these pointers
// are never followed.
X_PTR W(intptr_t n) { return reinterpret_cast<X_PTR>(n); }
intptr_t N(X_PTR p) { return reinterpret_cast<intptr_t>(p); }

// One report with its pointers turned into numbers. As the cases below show, kind is 0 for an
// added item, 1 removed, 2 replaced, 3 all equal items removed, 4 swapped, 5 cleared and 6 sorted.
// An index of -1 means the change has no single place.
struct Change {
    int kind;
    intptr_t item;
    int index;
    // The second pair is used by a swap and is otherwise 0 and -1. Swapping places 0 and 2 of {1,
    // 2, 3} reports 3 at 0 and 1 at 2, the places after the change.
    intptr_t item2;
    int index2;
    bool operator==(const Change &o) const {
        return kind == o.kind && item == o.item && index == o.index && item2 == o.item2 &&
               index2 == o.index2;
    }
};
// Lets the test library print reports readably when two lists of them differ.
std::ostream &operator<<(std::ostream &os, const Change &c) {
    return os << "{" << c.kind << ", " << c.item << ", " << c.index << ", " << c.item2 << ", "
              << c.index2 << "}";
}

// Records every change report, and checks that the call data names the callback called.
struct Recorder {
    std::vector<Change> changes;
    XutCb cb = nullptr;
    // Optional action run from inside the callback, used to change the array in the middle of an
    // operation.
    std::function<void(XutPtrAry, const XutPtrAryChangeData &)> then;

    // Static, because the array calls a plain function with an argument; the recorder itself
    // travels as that argument.
    static void Record(X_PTR object, X_PTR call_data, X_PTR argument) {
        auto *self = static_cast<Recorder *>(argument);
        auto *c = static_cast<XutPtrAryChangeData *>(call_data);
        EXPECT_EQ(c->cb, self->cb);
        // Stored before the hook runs, so a change made by the hook is listed after the report
        // that led to it.
        self->changes.push_back({c->kind, N(c->item), c->index, N(c->item2), c->index2});
        if (self->then)
            self->then(static_cast<XutPtrAry>(object), *c);
    }
    // The array keeps this recorder's address, so the recorder must stay in place while reports
    // can arrive. The callback handle has to be set before the first change, since Record compares
    // against it. A failed assertion here leaves only this function, and the calling test goes on.
    void Attach(XutPtrAry array) {
        cb = XutPtrAryChangeCbCreate(array, Record, this);
        ASSERT_NE(cb, nullptr);
    }
};

// The default capacity of 2 makes an array of three or more items grow while it is filled. No
// recorder is attached yet, so these appends do not show up among the reports of a case.
XutPtrAry Make(const std::vector<intptr_t> &items, X_INT4 capacity = 2) {
    XutPtrAry array = XutPtrAryCreate(capacity);
    for (intptr_t i : items)
        XutPtrAryAppend(array, W(i), nullptr);
    return array;
}

std::vector<intptr_t> Contents(XutPtrAry array) {
    // Starts at a value no array can have, so a call that writes no count is not taken for an
    // empty array.
    X_INT4 count = -1;
    EXPECT_TRUE(XutPtrAryGetItemCount(array, &count));
    X_PTR *items = XutPtrAryGetArray(array);
    std::vector<intptr_t> out;
    for (X_INT4 i = 0; i < count; i++)
        out.push_back(N(items[i]));
    return out;
}

// Compares instead of subtracting, because a difference of two pointer-sized numbers may not fit
// the return type.
X_INT4 Ascending(X_PTR a, X_PTR b) { return N(a) < N(b) ? -1 : N(a) > N(b) ? 1 : 0; }

// A case runs op on a fresh array filled with before, then expects exactly these reports, in this
// order, and these contents.
struct OpCase {
    const char *name;
    std::vector<intptr_t> before;
    std::function<X_BOOL(XutPtrAry)> op;
    std::vector<Change> reports;
    std::vector<intptr_t> after;
};

TEST(PtrAry, OperationsReportTheirChanges) {
    const std::vector<OpCase> cases = {
        {"append grows past the step", {1, 2}, [](XutPtrAry a) {
             // Two items already fill the capacity of 2, so this append has to enlarge the storage
             // before it can write to index 2.
             X_INT4 at = -1;
             X_BOOL ok = XutPtrAryAppend(a, W(3), &at);
             EXPECT_EQ(at, 2);
             return ok;
         }, {{0, 3, 2, 0, -1}}, {1, 2, 3}},
        {"insert at the front", {1, 2}, [](XutPtrAry a) { return XutPtrAryInsertItemAtIndex(a, W(9), 0); },
         {{0, 9, 0, 0, -1}}, {9, 1, 2}},
        {"insert at the end", {1, 2}, [](XutPtrAry a) { return XutPtrAryInsertItemAtIndex(a, W(9), 2); },
         {{0, 9, 2, 0, -1}}, {1, 2, 9}},
        {"insert before the last item", {1, 2}, [](XutPtrAry a) { return XutPtrAryInsertBefore(a, W(2), W(9)); },
         {{0, 9, 1, 0, -1}}, {1, 9, 2}},
        {"insert before the first of two equal", {5, 5}, [](XutPtrAry a) { return XutPtrAryInsertBefore(a, W(5), W(9)); },
         {{0, 9, 0, 0, -1}}, {9, 5, 5}},
        {"insert after the last item", {1, 2}, [](XutPtrAry a) { return XutPtrAryInsertAfter(a, W(2), W(9)); },
         {{0, 9, 2, 0, -1}}, {1, 2, 9}},
        {"remove at index", {1, 2, 3}, [](XutPtrAry a) {
             X_PTR item = nullptr;
             X_BOOL ok = XutPtrAryRemoveItemAtIndex(a, 1, &item);
             EXPECT_EQ(N(item), 2);
             return ok;
         }, {{1, 2, 1, 0, -1}}, {1, 3}},
        {"remove takes the first occurrence", {2, 1, 2}, [](XutPtrAry a) { return XutPtrAryRemove(a, W(2)); },
         {{1, 2, 0, 0, -1}}, {1, 2}},
        {"remove all reports once", {2, 1, 2}, [](XutPtrAry a) {
             // Two items go but a single report is sent, with index -1; the number removed comes
             // back only through n.
             X_INT4 n = -1;
             X_BOOL ok = XutPtrAryRemoveAll(a, W(2), &n);
             EXPECT_EQ(n, 2);
             return ok;
         }, {{3, 2, -1, 0, -1}}, {1}},
        {"replace", {1, 2, 3}, [](XutPtrAry a) {
             // The report carries the new item, 9. The old one, 2, is available only through this
             // output.
             X_PTR old = nullptr;
             X_BOOL ok = XutPtrAryReplaceItemAtIndex(a, W(9), 1, &old);
             EXPECT_EQ(N(old), 2);
             return ok;
         }, {{2, 9, 1, 0, -1}}, {1, 9, 3}},
        {"swap names the items in their new places", {1, 2, 3}, [](XutPtrAry a) { return XutPtrArySwapItems(a, 0, 2); },
         {{4, 3, 0, 1, 2}}, {3, 2, 1}},
        {"clear", {1, 2}, [](XutPtrAry a) { return XutPtrAryClear(a, nullptr, nullptr); },
         {{5, 0, -1, 0, -1}}, {}},
        {"sort", {3, 1, 2, 1}, [](XutPtrAry a) { return XutPtrArySort(a, Ascending); },
         {{6, 0, -1, 0, -1}}, {1, 1, 2, 3}},
        {"sort of one item still reports", {7}, [](XutPtrAry a) { return XutPtrArySort(a, Ascending); },
         {{6, 0, -1, 0, -1}}, {7}},
        {"append all reports each new item", {1}, [](XutPtrAry a) {
             // The array holds one item, so five more take the indexes 1 to 5, and first and last
             // name both ends of that range.
             XutPtrAry src = Make({4, 5, 6, 7, 8});
             X_INT4 first = -1, last = -1;
             X_BOOL ok = XutPtrAryAppendAll(a, src, &first, &last);
             EXPECT_EQ(first, 1);
             EXPECT_EQ(last, 5);
             XutPtrAryDestroy(src, nullptr, nullptr);
             return ok;
         }, {{0, 4, 1, 0, -1}, {0, 5, 2, 0, -1}, {0, 6, 3, 0, -1}, {0, 7, 4, 0, -1}, {0, 8, 5, 0, -1}},
         {1, 4, 5, 6, 7, 8}},
        {"append all of an empty array", {1}, [](XutPtrAry a) {
             XutPtrAry src = Make({});
             X_INT4 first = -1, last = -1;
             X_BOOL ok = XutPtrAryAppendAll(a, src, &first, &last);
             // With nothing added the range is empty: last - first + 1 gives 0, so a caller can
             // count the new items without a special case.
             EXPECT_EQ(last, first - 1);
             XutPtrAryDestroy(src, nullptr, nullptr);
             return ok;
         }, {}, {1}},
        {"append all onto itself doubles it", {1, 2, 3}, [](XutPtrAry a) { return XutPtrAryAppendAll(a, a, nullptr, nullptr); },
         {{0, 1, 3, 0, -1}, {0, 2, 4, 0, -1}, {0, 3, 5, 0, -1}}, {1, 2, 3, 1, 2, 3}},
    };
    for (const OpCase &c : cases) {
        SCOPED_TRACE(c.name);
        XutPtrAry array = Make(c.before);
        Recorder rec;
        rec.Attach(array);
        EXPECT_TRUE(c.op(array));
        // Compared before the array is destroyed, so nothing sent during destruction could enter
        // the list.
        EXPECT_EQ(rec.changes, c.reports);
        EXPECT_EQ(Contents(array), c.after);
        EXPECT_TRUE(XutPtrAryDestroy(array, nullptr, nullptr));
    }
}

TEST(PtrAry, ArgumentErrorsChangeAndReportNothing) {
    struct ErrCase {
        const char *name;
        std::vector<intptr_t> before;
        std::function<X_BOOL(XutPtrAry)> op;
        // The error number expected. In these cases 3 goes with a missing argument, 4 with
        // removing from an empty array, 7 with an index out of range and 8 with an item that is
        // not there. Emptiness is tested before the range: removing index 0 of an empty array
        // gives 4, not 7.
        int err;
    };
    // Outputs the calls require; their values are not looked at, because each of these calls is
    // expected to fail.
    X_PTR out = nullptr;
    X_INT4 n = 0;
    const std::vector<ErrCase> cases = {
        {"insert below 0", {1}, [](XutPtrAry a) { return XutPtrAryInsertItemAtIndex(a, W(9), -1); }, 7},
        {"insert past the end", {1}, [](XutPtrAry a) { return XutPtrAryInsertItemAtIndex(a, W(9), 2); }, 7},
        {"insert before a missing item", {1}, [](XutPtrAry a) { return XutPtrAryInsertBefore(a, W(5), W(9)); }, 8},
        {"insert after in an empty array", {}, [](XutPtrAry a) { return XutPtrAryInsertAfter(a, W(0), W(9)); }, 8},
        {"remove at index of an empty array", {}, [&](XutPtrAry a) { return XutPtrAryRemoveItemAtIndex(a, 0, &out); }, 4},
        {"remove at index = count", {1, 2}, [&](XutPtrAry a) { return XutPtrAryRemoveItemAtIndex(a, 2, &out); }, 7},
        {"remove from an empty array", {}, [](XutPtrAry a) { return XutPtrAryRemove(a, W(1)); }, 4},
        {"remove a missing item", {1}, [](XutPtrAry a) { return XutPtrAryRemove(a, W(2)); }, 8},
        {"remove all of a missing item", {1}, [&](XutPtrAry a) { return XutPtrAryRemoveAll(a, W(2), &n); }, 8},
        {"replace at -1", {1}, [&](XutPtrAry a) { return XutPtrAryReplaceItemAtIndex(a, W(2), -1, &out); }, 7},
        {"swap out of range", {1, 2}, [](XutPtrAry a) { return XutPtrArySwapItems(a, 0, 2); }, 7},
        {"sort without a compare function", {2, 1}, [](XutPtrAry a) { return XutPtrArySort(a, nullptr); }, 3},
        {"get past the end", {1}, [&](XutPtrAry a) { return XutPtrAryGetItemAtIndex(a, 1, &out); }, 7},
        {"index of a missing item", {1}, [&](XutPtrAry a) { return XutPtrAryGetItemIndex(a, W(3), &n); }, 8},
        {"missing item exists", {1}, [](XutPtrAry a) { return XutPtrAryItemExists(a, W(3)); }, 8},
        {"append all of NULL", {1}, [](XutPtrAry a) { return XutPtrAryAppendAll(a, nullptr, nullptr, nullptr); }, 3},
        {"change callback without a function", {1}, [](XutPtrAry a) {
             // Turns the handle into a truth value so this case fits the table, where FALSE means
             // refused.
             return static_cast<X_BOOL>(XutPtrAryChangeCbCreate(a, nullptr, nullptr) != nullptr);
         }, 3},
    };
    for (const ErrCase &c : cases) {
        SCOPED_TRACE(c.name);
        XutPtrAry array = Make(c.before);
        Recorder rec;
        rec.Attach(array);
        // Cleared for each case, so a number left by an earlier failure cannot satisfy the check
        // below.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(c.op(array));
        EXPECT_EQ(XutErrNumGet(), c.err);
        EXPECT_TRUE(rec.changes.empty());
        // The refusal has to come before any item is moved, which the unchanged contents show.
        EXPECT_EQ(Contents(array), c.before);
        XutPtrAryDestroy(array, nullptr, nullptr);
    }
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutPtrAryCreate(0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_FALSE(XutPtrAryAppend(nullptr, W(1), nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XutPtrAryGetArray(nullptr), nullptr);
}

TEST(PtrAry, DestroyAndClearVisitEveryItemInOrder) {
    XutPtrAry array = Make({4, 5, 6});
    std::vector<std::pair<int, intptr_t>> seen;
    auto visit = [](X_INT4 index, X_PTR item, X_PTR arg) -> X_INT4 {
        // The callback gets its state through arg, since a lambda that captures could not be
        // passed as a plain function pointer.
        static_cast<std::vector<std::pair<int, intptr_t>> *>(arg)->push_back({index, N(item)});
        return 0;
    };
    EXPECT_TRUE(XutPtrAryClear(array, visit, &seen));
    EXPECT_TRUE(Contents(array).empty());
    // The array stays usable after a clear and counts from 0 again, so the visit during destroy
    // sees 7 at index 0.
    XutPtrAryAppend(array, W(7), nullptr);
    EXPECT_TRUE(XutPtrAryDestroy(array, visit, &seen));
    using P = std::pair<int, intptr_t>;
    EXPECT_EQ(seen, (std::vector<P>{P{0, 4}, P{1, 5}, P{2, 6}, P{0, 7}}));
}

TEST(PtrAry, ChangeCallbackRegisteredTwiceIsRefused) {
    XutPtrAry array = Make({});
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutPtrAryChangeCbLookup(array, Recorder::Record, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    Recorder rec;
    rec.Attach(array);
    EXPECT_EQ(XutPtrAryChangeCbLookup(array, Recorder::Record, &rec), rec.cb);
    // The same function with the same argument is refused with null; the existing handle is not
    // returned, and a caller that wants it has to use the lookup.
    EXPECT_EQ(XutPtrAryChangeCbCreate(array, Recorder::Record, &rec), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    XutCbType type = XutCbTypeNumLookup(-107);
    ASSERT_NE(type, nullptr);
    // Both start at -1, so a getter that writes nothing cannot pass for a flag of 1.
    X_INT4 glob = -1, local = -1;
    XutCbTypeGetGlobFlag(type, &glob);
    XutCbTypeGetLocalFlag(type, &local);
    EXPECT_EQ(glob, 1);
    EXPECT_EQ(local, 1);
    XutPtrAryDestroy(array, nullptr, nullptr);
}

// A change callback that destroys, grows or clears the array during AppendAll: the reports
// that follow read the array as it is now, and nothing reads freed memory.
TEST(PtrAry, CallbacksChangingTheArrayDuringAppendAll) {
    // Shared by the three blocks, which only read it. Their target arrays start with a capacity of
    // 1, so three items force them to grow.
    XutPtrAry src = Make({10, 11, 12});
    {
        SCOPED_TRACE("destroy");
        XutPtrAry array = XutPtrAryCreate(1);
        Recorder rec;
        rec.Attach(array);
        // Set to the opposite of what is expected, so the checks fail if the hook never runs.
        X_BOOL destroyed = TRUE;
        int err = 0;
        rec.then = [&](XutPtrAry a, const XutPtrAryChangeData &) {
            destroyed = XutPtrAryDestroy(a, nullptr, nullptr);
            err = XutErrNumGet();
        };
        EXPECT_TRUE(XutPtrAryAppendAll(array, src, nullptr, nullptr));
        // Destroying from inside a report returns FALSE and sets an error number, while the append
        // itself still returns TRUE. The reports stop after the first, and the test treats the
        // array as gone: unlike in the other two blocks, it is not used or destroyed again.
        EXPECT_FALSE(destroyed);
        EXPECT_EQ(err, 32);
        EXPECT_EQ(rec.changes, (std::vector<Change>{{0, 10, 0, 0, -1}}));
    }
    {
        SCOPED_TRACE("append");
        XutPtrAry array = XutPtrAryCreate(1);
        Recorder rec;
        rec.Attach(array);
        rec.then = [&](XutPtrAry a, const XutPtrAryChangeData &c) {
            // Reacts to the first report only. The append made here reports index 3, so it does
            // not set off another append.
            if (c.index == 0)
                XutPtrAryAppend(a, W(99), nullptr); // grows the storage under the report
        };
        EXPECT_TRUE(XutPtrAryAppendAll(array, src, nullptr, nullptr));
        // All three items are in place before the first report, so 99 goes to index 3. Its report
        // arrives nested inside the first one and is therefore second in the list; the reports for
        // indexes 1 and 2 follow, read from the enlarged storage.
        EXPECT_EQ(rec.changes, (std::vector<Change>{{0, 10, 0, 0, -1},
                                                    {0, 99, 3, 0, -1},
                                                    {0, 11, 1, 0, -1},
                                                    {0, 12, 2, 0, -1}}));
        EXPECT_EQ(Contents(array), (std::vector<intptr_t>{10, 11, 12, 99}));
        XutPtrAryDestroy(array, nullptr, nullptr);
    }
    {
        SCOPED_TRACE("clear");
        XutPtrAry array = XutPtrAryCreate(1);
        Recorder rec;
        rec.Attach(array);
        rec.then = [&](XutPtrAry a, const XutPtrAryChangeData &c) {
            // The clear sends a report of its own, with kind 5; without this test the hook would
            // answer it with another clear.
            if (c.kind == 0)
                XutPtrAryClear(a, nullptr, nullptr);
        };
        EXPECT_TRUE(XutPtrAryAppendAll(array, src, nullptr, nullptr));
        // Once the array is empty, indexes 1 and 2 no longer exist, so 11 and 12 are never
        // reported.
        EXPECT_EQ(rec.changes, (std::vector<Change>{{0, 10, 0, 0, -1}, {5, 0, -1, 0, -1}}));
        EXPECT_TRUE(Contents(array).empty());
        XutPtrAryDestroy(array, nullptr, nullptr);
    }
    XutPtrAryDestroy(src, nullptr, nullptr);
}

TEST(PtrAry, SortAgreesWithStdSort) {
    // A fixed seed gives the same items on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<size_t> sizes = {0, 1, 2, 3, 10, 257, 1000};
    for (size_t size : sizes) {
        for (int range : {3, 1 << 20}) { // few distinct values, then mostly distinct
            SCOPED_TRACE(testing::Message() << size << " items in " << range << " values");
            std::vector<intptr_t> items(size);
            // Shifted to lie around zero: a range of 3 gives -1, 0 and 1. That brings in negative
            // numbers, which need a signed comparison, and zeros, which become null items.
            for (intptr_t &v : items)
                v = static_cast<intptr_t>(rng() % static_cast<unsigned>(range)) - range / 2;
            XutPtrAry array = Make(items, 4);
            EXPECT_TRUE(XutPtrArySort(array, Ascending));
            // Equal items cannot be told apart here, so the comparison checks the order of values
            // and says nothing about whether equal items keep their places.
            std::sort(items.begin(), items.end());
            EXPECT_EQ(Contents(array), items);
            XutPtrAryDestroy(array, nullptr, nullptr);
        }
    }
}

} // namespace
