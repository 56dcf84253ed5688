// Every main operation of the containers with its 1st, 2nd, 3rd, ... allocation refused:
// each refused run fails with error 30, leaks nothing and leaves its object usable; the run
// with nothing refused gives the normal result.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/allocfail.h"

using plex::test::AllocSweep;

namespace {

// Turns a small number into a pointer-sized word that is compared and never followed. The tests
// count from 1 because 0 would be null, which several calls use to mean "nothing found".
X_PTR Key(intptr_t n) {
    return reinterpret_cast<X_PTR>(n);
}

} // namespace

TEST(AllocSweep, Buffer) {
    // Declared outside the sweep so that the object from the successful run is still at hand to be
    // destroyed; a refused run returns null and leaves nothing to free.
    XutBuf made = nullptr;
    AllocSweep([&] { return (made = XutBufCreate(64)) != nullptr; });
    ASSERT_NE(made, nullptr);
    XutBufDestroy(made);

    XutBuf buffer = XutBufCreate(16);
    ASSERT_NE(buffer, nullptr);
    XutBufGetResizeFactor(); // read once, from the option table made on first use
    std::memcpy(XutBufAllocAligned(buffer, 4, 1), "abcd", 4);
    // Runs after each attempt. A refusal must leave size and bytes alone; after a success the size
    // goes back to 4, so the next sweep starts from the same "abcd".
    auto unchanged = [&](bool refused) {
        X_INT4 size = 0;
        ASSERT_TRUE(XutBufGetSize(buffer, &size));
        if (refused) {
            ASSERT_EQ(size, 4);
            ASSERT_EQ(std::memcmp(buffer->data, "abcd", 4), 0);
        } else {
            ASSERT_GE(buffer->allocated_size, size);
            XutBufSetSize(buffer, 4);
        }
    };
    // The requests rise from 100000 to 400000, 900000 and 2000000. Each has to exceed what the one
    // before left allocated, or it could succeed without an allocation and test nothing.
    AllocSweep([&] { return XutBufSetSize(buffer, 100000); }, unchanged);
    AllocSweep([&] { return XutBufGrow(buffer, 400000); }, unchanged);
    AllocSweep([&] { return XutBufAllocAligned(buffer, 900000, 8) != nullptr; }, unchanged);
    XutBuf source = XutBufCreate(2000000);
    ASSERT_TRUE(XutBufSetSize(source, 2000000));
    AllocSweep([&] { return XutBufAppendRange(buffer, source, 0, -1) != nullptr; }, unchanged);
    // The clone is destroyed inside the attempt, since nothing outside keeps its handle.
    AllocSweep([&] {
        XutBuf clone = XutBufCloneRange(source, 10, 20);
        return clone != nullptr && XutBufDestroy(clone);
    });
    XutBufDestroy(source);
    XutBufDestroy(buffer);
}

TEST(AllocSweep, SafeString) {
    XutSafeString s = XutSafeStringCreate();
    ASSERT_TRUE(XutSafeStringCopy(&s, "old"));
    const std::string big(5000, 'b');
    // Puts "old" back after each attempt, which also proves that the string can still be written
    // and gives the next sweep the same start.
    auto unchanged = [&](bool refused) {
        if (refused) {
            ASSERT_STREQ(s.text, "old");
        }
        ASSERT_TRUE(XutSafeStringCopy(&s, "old")); // still usable
    };
    AllocSweep([&] { return XutSafeStringAppend(&s, big.c_str()); }, unchanged);
    AllocSweep([&] { return XutSafeStringCopy(&s, big.c_str()); }, unchanged);
    AllocSweep([&] { return XutSafeStringPrepend(&s, big.c_str()); }, unchanged);
    // Needs its own check, because a success here shows in the capacity and not in the text.
    // 100000 lies well beyond the 5000 characters used before.
    AllocSweep([&] { return XutSafeStringResize(&s, 100000); },
               [&](bool refused) {
                   if (refused)
                       ASSERT_STREQ(s.text, "old");
                   else
                       ASSERT_GE(s.capacity, 100000);
               });
    XutSafeStringDestroy(s);
    AllocSweep([&] {
        XutSafeString t = XutSafeStringQCreate(64);
        XutSafeStringDestroy(t);
        return t.text != nullptr;
    });
}

TEST(AllocSweep, Hash) {
    AllocSweep([&] {
        XutHash made = XutHashCreateStr(8);
        if (made != nullptr)
            XutHashDestroy(made, nullptr, nullptr);
        return made != nullptr;
    });
    XutHash table = XutHashCreateInt(4);
    ASSERT_NE(table, nullptr);
    // Advances only after a successful insert, so the table holds exactly 1 to next - 1. If the
    // insert of 3 is refused, the check looks for 1 and 2, and the next attempt goes on with 3
    // without repeating a key.
    intptr_t next = 1;
    AllocSweep(
        [&] {
            // Enough inserts to make the table grow.
            for (int i = 0; i < 40; ++i, ++next)
                if (!XutHashInsert(table, Key(next), Key(next)))
                    return false;
            return true;
        },
        [&](bool) {
            for (intptr_t k = 1; k < next; ++k)
                ASSERT_EQ(XutHashLookup(table, Key(k)), Key(k)) << k;
        });
    X_INT4 count = 0;
    AllocSweep([&] {
        // The leading plus turns the lambda into the plain function pointer that the sort takes.
        auto by_value = +[](X_PTR a, X_PTR b) -> X_INT4 { return a < b ? -1 : a > b; };
        X_PTR *values = XutHashSort(table, &count, by_value, nullptr);
        XutFree(values);
        return values != nullptr;
    });
    EXPECT_EQ(count, next - 1);
    // The bucket a delete hands over is the caller's to free: a refusal keeps the entry.
    AllocSweep(
        [&] {
            // This can succeed just once, as key 1 is then gone. A refused attempt must therefore
            // keep the entry for the next one to delete.
            XutHashBucket gone = XutHashDeleteBucket(table, Key(1));
            if (gone == nullptr)
                return false;
            EXPECT_EQ(XutHashBucketGetValue(gone), Key(1));
            XutFree(gone);
            return true;
        },
        [&](bool refused) {
            ASSERT_EQ(XutHashLookup(table, Key(1)) != nullptr, refused);
            // The table held next - 1 entries, and the one delete leaves next - 2.
            ASSERT_EQ(XutHashGetSize(table), static_cast<X_INT4>(refused ? next - 1 : next - 2));
        });
    XutHashDestroy(table, nullptr, nullptr);
}

TEST(AllocSweep, PointerArray) {
    AllocSweep([&] {
        XutPtrAry made = XutPtrAryCreate(4);
        return made != nullptr && XutPtrAryDestroy(made, nullptr, nullptr);
    });
    // Room for one item at first, so the appends are forced to grow the array.
    XutPtrAry array = XutPtrAryCreate(1);
    ASSERT_NE(array, nullptr);
    intptr_t next = 1;
    // Checks order as well as count: the item at index i must be the number i + 1, so a failed
    // growth may not lose or shift anything.
    auto intact = [&](bool) {
        X_INT4 count = -1;
        ASSERT_TRUE(XutPtrAryGetItemCount(array, &count));
        ASSERT_EQ(count, next - 1);
        for (X_INT4 i = 0; i < count; ++i) {
            X_PTR item = nullptr;
            ASSERT_TRUE(XutPtrAryGetItemAtIndex(array, i, &item));
            ASSERT_EQ(item, Key(i + 1));
        }
    };
    AllocSweep(
        [&] {
            for (int i = 0; i < 40; ++i) {
                if (!XutPtrAryAppend(array, Key(next), nullptr))
                    return false;
                ++next;
            }
            return true;
        },
        intact);
    XutPtrAry more = XutPtrAryCreate(1);
    AllocSweep([&] { return XutPtrAryAppendAll(more, array, nullptr, nullptr); },
               [&](bool refused) {
                   X_INT4 count = -1;
                   XutPtrAryGetItemCount(more, &count);
                   // All or nothing: a refused append of the whole array leaves the target empty,
                   // not partly filled.
                   ASSERT_EQ(count, refused ? 0 : next - 1);
               });
    XutPtrAryDestroy(more, nullptr, nullptr);
    // Static, because the callback must be a plain function and so cannot capture a local.
    static int changes;
    auto counted = +[](X_PTR, X_PTR, X_PTR) { ++changes; };
    AllocSweep([&] { return XutPtrAryChangeCbCreate(array, counted, nullptr) != nullptr; },
               [&](bool refused) {
                   changes = 0;
                   // Appends one more item to see whether the callback is attached: 0 calls after
                   // a refusal, 1 after the success.
                   ASSERT_TRUE(XutPtrAryAppend(array, Key(next++), nullptr));
                   ASSERT_EQ(changes, refused ? 0 : 1);
               });
    XutPtrAryDestroy(array, nullptr, nullptr);
}

TEST(AllocSweep, FibonacciHeap) {
    // The nodes point into this array, so it must outlive them. A repeated attempt writes the same
    // value 100 - i into slot i again, so nodes already in the heap never see their key change.
    static X_INT4 keys[100];
    XutFHeap heap = XutFHeapCreate(reinterpret_cast<XutFHeapCompareFunc>(2));
    ASSERT_NE(heap, nullptr);
    int inserted = 0;
    AllocSweep(
        [&] {
            for (int i = 0; i < 100; ++i) {
                // Falling keys, 100 down to 1, make each insert of a run at least as small as
                // those before it.
                keys[i] = 100 - i;
                XutFHeapNode node = XutFHeapNodeCreate(&keys[i]);
                if (node == nullptr)
                    return false;
                if (!XutFHeapInsert(heap, node)) {
                    // A node the heap did not take still belongs to the caller and would leak
                    // here.
                    XutFHeapNodeDestroy(node);
                    return false;
                }
                ++inserted;
            }
            return true;
        },
        [&](bool) { ASSERT_EQ(XutFHeapSize(heap), inserted); });
    // The heap hands the smallest node back to the caller, who frees it; the heap is destroyed
    // once it is empty.
    while (XutFHeapSize(heap) > 0)
        XutFHeapNodeDestroy(XutFHeapDeleteMin(heap));
    XutFHeapDestroy(heap);
}

TEST(AllocSweep, Callbacks) {
    static int calls;
    auto func = +[](X_PTR, X_PTR, X_PTR) { ++calls; };
    XutCbType type = nullptr;
    AllocSweep([&] { return (type = XutCbTypeCreate(4711, "sweep type")) != nullptr; });
    ASSERT_NE(type, nullptr);
    // Used for its address alone, to tell the callbacks of this object from others.
    int object = 0;
    XutCb which = nullptr; // each call names the callback it runs here
    int made = 0;
    AllocSweep(
        [&] {
            XutCb cb = XutCbTypeCbCreate(type, &object, func, Key(made + 1));
            if (cb == nullptr)
                return false;
            ++made;
            return true;
        },
        [&](bool) {
            calls = 0;
            ASSERT_TRUE(XutCbTypeCall(type, &object, &which));
            // Exactly as many calls as successful creates, so a refused create may not leave a
            // half-registered callback behind.
            ASSERT_EQ(calls, made);
        });
    XutCbList list = XutCbListCreate(type, nullptr);
    ASSERT_NE(list, nullptr);
    AllocSweep([&] { return XutCbListCbCreate(list, func, nullptr) != nullptr; });
    AllocSweep([&] { return XutCbListCall(list, &object, &which); });
    XutCbListDestroy(list);
    // Removes the callbacks still attached to object before that local goes out of scope.
    XutCbObjClear(type, &object);
}

TEST(AllocSweep, Lists) {
    AllocSweep([&]() -> bool {
        XutDq deque = nullptr;
        if (!XutDqOpen(&deque))
            return false;
        XutPdqNode *node = XutAddPdqNode(deque, Key(1));
        // The node is removed again before the close, on the path where it was added; the close
        // itself runs on both paths, because the deque was opened either way.
        if (node != nullptr)
            XutDeletePdqNode(deque, Key(1));
        XutDqClose(&deque);
        return node != nullptr;
    });
    XutStack stack = nullptr;
    // The check pops what the attempt pushed, so each attempt starts with an empty stack. After a
    // refusal the pop must find nothing.
    AllocSweep([&]() -> bool { return XutPushPstNode(&stack, Key(7)) != nullptr; },
               [&](bool refused) { EXPECT_EQ(XutPopPstNode(&stack), refused ? nullptr : Key(7)); });
    XutPq queue{};
    for (intptr_t i = 1; i <= 3; ++i)
        ASSERT_NE(XutPqAdd(&queue, Key(i * 10)), nullptr);
    // True when the new item belongs in front of the one in the queue: with 10, 20 and 30 queued,
    // 15 goes before 20.
    auto before = +[](X_PTR item, X_PTR in_queue) -> X_INT4 { return item < in_queue; };
    AllocSweep([&]() -> bool { return XutPqInsert(&queue, Key(15), before) != 0; },
               [&](bool refused) { EXPECT_EQ(XutPqCount(&queue), refused ? 3 : 4); });
    // The queue itself is a local; closing it releases the nodes that hang from it.
    XutPqClose(&queue);
}
