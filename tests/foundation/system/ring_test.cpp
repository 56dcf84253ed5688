// Rings and their buffers: creation, buffers added and removed, strings, overwrite
// callbacks, the free function, deletion, the iterator and refused allocations.
#include <plexcore/xut.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "foundation/core/alloc.h"
#include "foundation/system/ring.h"
#include "foundation/system/ringcount.h"
#include "tests/foundation/system/ring_helpers.h"
#include "tests/support/capture.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"

using namespace plex::test;
using testing::HasSubstr;

namespace {

using Pairs = std::vector<std::pair<double, double>>;

// Drops the text of each entry, so a buffer's contents can be compared with a literal list of time
// and value, oldest first.
Pairs AsPairs(XutRingHdr h) {
    Pairs out;
    for (const Seen &s : Entries(h))
        out.emplace_back(s.time, s.value);
    return out;
}

// Gives the buffers in the ring's own list order, so a comparison checks which headers are present
// and how they are sorted. A ring without buffers gives an empty vector.
std::vector<XutRingHdr> Buffers(XutRing ring) {
    std::vector<XutRingHdr> out;
    for (XutRingHdr h = plex::ring::FirstBuffer(ring); h != nullptr;
         h = plex::ring::NextBuffer(ring, h))
        out.push_back(h);
    return out;
}

// The start time belongs to the process and not to a ring, so the first two checks hold only while
// nothing else in the process has set it.
TEST(Ring, StartTimeUnsetUntilSet) {
    XutTimeStruct t{};
    EXPECT_FALSE(XutRingGetStartTime(&t));
    // A failed read still writes to the caller's struct: the zero from the initializer becomes -1.
    EXPECT_EQ(t.seconds, -1);
    XutTimeStruct s{1700000000, 5};
    EXPECT_TRUE(XutRingSetStartTime(&s));
    EXPECT_TRUE(XutRingGetStartTime(&t));
    EXPECT_EQ(t.seconds, 1700000000);
    EXPECT_EQ(t.microseconds, 5);
    // Cleared first, so that the check below can only see an error number set by this call and not
    // a leftover.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutRingSetStartTime(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(Ring, InvalidTypeMakesANumericRing) {
    OutputCapture out;
    // Two fallbacks in one call: the unknown type 3 becomes type 4, and the missing name becomes
    // "Unnamed". The call still returns a usable ring.
    XutRing ring = XutRingCreate(3, nullptr);
    ASSERT_NE(ring, nullptr);
    EXPECT_THAT(out.text(),
                HasSubstr("XutRingCreate: invalid type <3> requested (using double)\n"));
    EXPECT_EQ(plex::ring::RingType(ring), 4);
    EXPECT_STREQ(plex::ring::RingName(ring), "Unnamed");
    XutRingDestroy(ring);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutRingDestroy(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// ---- adding buffers

TEST(RingBuffers, SizesSpansAndOrder) {
    XutRing ring = XutRingCreate(4, "b");
    XutTimeStruct one{1, 0}, ten{10, 0}, zero{0, 0};
    XutTimeStruct span60{60, 0}, span5{5, 0}, span0{0, 0};
    XutRingHdr h1 = XutRingAddBuffer(ring, &span60, &one, 1);
    ASSERT_NE(h1, nullptr);
    EXPECT_EQ(h1->size, 2); // below 2 counts as 2
    // A coarser buffer reaches at least as far as the finer one, plus its increment: the
    // span used is written back.
    XutRingHdr h10 = XutRingAddBuffer(ring, &span5, &ten, 4);
    // The 1 s buffer reaches 60 s and the increment here is 10 s, so 60 + 10 = 70 replaces the 5 s
    // asked for.
    EXPECT_EQ(span5.seconds, 70);
    EXPECT_EQ(h10->min_span.seconds, 70);
    // The upper limit of the size: 100000 is cut to 32767, without an error.
    XutRingHdr h0 = XutRingAddBuffer(ring, &span0, &zero, 100000);
    EXPECT_EQ(h0->size, 32767);
    // Added in the order 1 s, 10 s, 0 s but listed by rising increment.
    EXPECT_EQ(Buffers(ring), (std::vector<XutRingHdr>{h0, h1, h10}));
    EXPECT_EQ(XutRingGetIncrement(ring, &ten), h10);
    // The lookup wants the exact increment; 2 s lies between two existing buffers and finds
    // neither.
    XutTimeStruct two{2, 0};
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutRingGetIncrement(ring, &two), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // The same increment again: a larger size grows it, the same buffer comes back.
    XutTimeStruct span1{1, 0};
    EXPECT_EQ(XutRingAddBuffer(ring, &span1, &one, 8), h1);
    EXPECT_EQ(h1->size, 8);
    // The second call asked for 1 s only. A shorter span does not shrink the one already set.
    EXPECT_EQ(h1->min_span.seconds, 60);
    XutRingDestroy(ring);
}

TEST(RingBuffers, ALongerSpanRemovesCoarserBuffersThatReachLessFar) {
    XutRing ring = XutRingCreate(4, "r");
    XutTimeStruct one{1, 0}, ten{10, 0}, sixty{60, 0}, hour{3600, 0};
    XutTimeStruct s10{10, 0}, s100{100, 0}, s1000{1000, 0}, s500{500, 0};
    XutRingHdr h1 = XutRingAddBuffer(ring, &s10, &one, 4);
    // The returned header is not kept, because this is the buffer that the longer span removes
    // further down.
    XutRingAddBuffer(ring, &s100, &ten, 4);
    XutRingHdr h60 = XutRingAddBuffer(ring, &s1000, &sixty, 4);
    XutTimeStruct s20000{20000, 0};
    XutRingHdr h3600 = XutRingAddBuffer(ring, &s20000, &hour, 4);
    // Raising the 1 s buffer from 10 s to 500 s overtakes the 10 s buffer, which reaches only 100
    // s, so that one goes. The others reach 1000 s and 20000 s and stay.
    EXPECT_EQ(XutRingAddBuffer(ring, &s500, &one, 4), h1);
    EXPECT_EQ(h1->min_span.seconds, 500);
    EXPECT_EQ(Buffers(ring), (std::vector<XutRingHdr>{h1, h60, h3600}));
    XutRingDestroy(ring);
}

TEST(RingBuffers, FixedAndGrowingBuffersOfOneIncrementConflict) {
    XutRing ring = XutRingCreate(4, "mix");
    XutTimeStruct one{1, 0}, half{0, 500000}, span{0, 0};
    // The arguments differ from XutRingAddBuffer: the size comes before the increment and there is
    // no span, hence the zero min_span below.
    XutRingHdr fixed = XutRingAddFixedBuffer(ring, 3, &one);
    ASSERT_NE(fixed, nullptr);
    EXPECT_NE(fixed->flags & plex::ring::kFixed, 0u);
    EXPECT_EQ(fixed->min_span.seconds, 0);
    XutRingAddBuffer(ring, &span, &half, 4);
    {
        OutputCapture out;
        // A buffer stays of the kind it was created with. The request for the other kind is
        // refused in both directions, with a warning that gives the increment in seconds.
        EXPECT_EQ(XutRingAddBuffer(ring, &span, &one, 4), nullptr);
        EXPECT_EQ(XutRingAddFixedBuffer(ring, 4, &half), nullptr);
        EXPECT_EQ(out.text(), "WARNING: Fixed size mismatch for buffer mix, incr 1.000000\n"
                              "WARNING: Fixed size mismatch for buffer mix, incr 0.500000\n");
    }
    // Fixed means that storing values does not grow it. An explicit request of the same kind still
    // does, from 3 to 10, and the header stays the same.
    EXPECT_EQ(XutRingAddFixedBuffer(ring, 10, &one), fixed);
    EXPECT_EQ(fixed->size, 10);
    XutRingDestroy(ring);
}

TEST(RingBuffers, NegativeIncrementsAreRefused) {
    XutRing ring = XutRingCreate(4, "neg");
    XutTimeStruct span{0, 0};
    // One microsecond below zero, one whole second below zero, and a negative second with positive
    // microseconds, which is half a second below zero.
    const XutTimeStruct bad[] = {{0, -1}, {-1, 0}, {-1, 500000}};
    for (bool debug : {false, true}) {
        // The refusal is the same with and without this flag; the flag only decides whether
        // anything is printed.
        XutGetDebugFlags()[3] = debug ? 1 : 0;
        for (const XutTimeStruct &incr : bad) {
            OutputCapture out;
            // The library's output and file descriptor 2 are captured apart, since the warnings
            // are expected in the first and the "Wall time" line in the second.
            FdCapture err(2);
            EXPECT_EQ(XutRingAddBuffer(ring, &span, &incr, 4), nullptr);
            EXPECT_EQ(XutRingAddFixedBuffer(ring, 4, &incr), nullptr);
            std::string text = out.text();
            std::string debug_text = err.Stop();
            if (!debug) {
                EXPECT_EQ(text, "");
                continue;
            }
            EXPECT_THAT(text, HasSubstr("WARNING: Smallest increment allowed is 0.000001\n"
                                        "WARNING: Requested Increment ("));
            EXPECT_THAT(text, HasSubstr(") too small for buffer neg\n"));
            EXPECT_THAT(text, HasSubstr("WARNING: Ring buffer not added for buffer neg\n"));
            EXPECT_THAT(debug_text, HasSubstr("Wall time "));
        }
    }
    // The flags are shared by the whole process, so the last round's setting must not reach later
    // tests.
    XutGetDebugFlags()[3] = 0;
    EXPECT_TRUE(Buffers(ring).empty());
    XutRingDestroy(ring);
}

TEST(RingBuffers, FlagsReturnTheirPreviousBit) {
    XutRing ring = XutRingCreate(4, "f");
    XutTimeStruct zero{0, 0}, span{0, 0};
    XutRingHdr h = XutRingAddBuffer(ring, &span, &zero, 4);
    // 3 has its lowest bit set and so turns the flag on; the result is the state before the call,
    // not after it.
    EXPECT_EQ(XutRingSetTimeRepeat(h, 3), 0);
    EXPECT_EQ(XutRingSetTimeRepeat(h, 0), 1);
    EXPECT_EQ(XutRingSetValueRepeat(h, 1), 0);
    EXPECT_EQ(XutRingSetIndirect(h, 1), 0);
    EXPECT_EQ(XutRingSetIndirect(h, 2), 1); // only the lowest bit counts
    // Time repeat was cleared by the 0 and indirect by the 2, whose lowest bit is zero, so value
    // repeat is the one flag left.
    EXPECT_EQ(h->flags, plex::ring::kValueRepeat);
    XutRingDestroy(ring);
}

TEST(RingBuffers, SpansOfEachKind) {
    XutRing ring = XutRingCreate(4, "sp");
    XutTimeStruct zero{0, 0}, one{1, 0}, span{0, 0}, out{9, 9};
    XutRingHdr h0 = XutRingAddBuffer(ring, &span, &zero, 8);
    // An empty buffer has no span: the call returns false but still overwrites the 9 s in out with
    // zero.
    EXPECT_FALSE(XutRingBufferSpan(h0, &out));
    EXPECT_EQ(Sec(out), 0);
    EXPECT_FALSE(XutRingMaxSpan(ring, &out));
    EXPECT_EQ(XutRingZeroSpan(ring), 0);
    XutRingHdr h1 = XutRingAddBuffer(ring, &span, &one, 8);
    Feed(ring, 10, 1);
    Feed(ring, 12, 2);
    Clock(15); // the clock past the newest entry ends the span
    EXPECT_TRUE(XutRingBufferSpan(h0, &out));
    // The oldest entry is at 10 s and the clock at 15 s, which gives 5 s; measured to the newest
    // entry at 12 s it would be 2 s.
    EXPECT_EQ(Sec(out), 5);
    EXPECT_TRUE(XutRingMaxSpan(ring, &out));
    EXPECT_EQ(Sec(out), 5);
    (void)h1;
    // With value repeat on, the zero-increment buffer reports its number of entries in the seconds
    // field: two were fed, so 2 in place of 5.
    XutRingSetValueRepeat(h0, 1);
    EXPECT_TRUE(XutRingBufferSpan(h0, &out)); // counts entries
    EXPECT_EQ(out.seconds, 2);
    EXPECT_EQ(XutRingZeroSpan(ring), 2);
    XutRingDestroy(ring);
}

// ---- strings

TEST(RingStrings, BlocksGrowAndAreKept) {
    XutRing ring = XutRingCreate(8, "txt");
    XutTimeStruct zero{0, 0};
    // Two fixed slots, so every third store comes back to the same slot and its holder can be
    // watched as texts of different length pass through it.
    XutRingHdr h = XutRingAddFixedBuffer(ring, 2, &zero);
    XutRingSetTimeRepeat(h, 1);
    auto holder = [](XutRingEntry *e) { return static_cast<plex::ring::Holder *>(e->value.ptr); };
    // A slot has its one-block holder before any text is stored.
    EXPECT_EQ(holder(h->start)->blocks, 1);
    std::string forty(40, 'x'), ten(10, 'y'), exact(31, 'z'), edge(32, 'w');
    Clock(100);
    XutTimeStruct t{1, 0};
    XutRingEntry *e = XutRingArchiveValue(ring, &t, forty.data(), 2, 0);
    // A block takes 32 characters including the end mark: 40 + 1 = 41 needs two blocks.
    EXPECT_EQ(holder(e)->blocks, 2);
    EXPECT_EQ(forty, holder(e)->text);
    t.seconds = 2;
    XutRingEntry *e2 = XutRingArchiveValue(ring, &t, exact.data(), 2, 0);
    EXPECT_EQ(holder(e2)->blocks, 1); // 31 characters and the end fit one block
    t.seconds = 3;
    e = XutRingArchiveValue(ring, &t, ten.data(), 2, 0); // overwrites the 40-character slot
    EXPECT_EQ(e, h->start);
    // A holder grows but does not shrink: ten characters would fit one block, yet the slot keeps
    // the two it got for the forty.
    EXPECT_EQ(holder(e)->blocks, 2);
    EXPECT_EQ(ten, holder(e)->text);
    t.seconds = 4;
    e = XutRingArchiveValue(ring, &t, edge.data(), 2, 0);
    // One character more than the exact fit: 32 + 1 = 33 makes the second slot's holder grow from
    // one block to two.
    EXPECT_EQ(holder(e)->blocks, 2);
    t.seconds = 5;
    e = XutRingArchiveValue(ring, &t, nullptr, 2, 0); // a NULL text is stored empty
    EXPECT_STREQ(holder(e)->text, "");
    XutRingDestroy(ring);
}

// ---- overwrite callbacks

struct Overwritten {
    XutRing ring;
    XutRingHdr buffer;
    // Time and value are copied while the callback runs, because the entry itself holds the new
    // data afterwards.
    double time;
    double value;
};

// The ring arrives as object and the log as the argument given at registration. The value is read
// as a double, so this callback fits numeric rings only.
void RecordOverwrite(X_PTR object, X_PTR call_data, X_PTR argument) {
    auto *data = static_cast<XutRingOverwriteCallData *>(call_data);
    auto *log = static_cast<std::vector<Overwritten> *>(argument);
    log->push_back({static_cast<XutRing>(object), data->buffer, Sec(data->entry->time),
                    *static_cast<double *>(data->entry->value.ptr)});
}

TEST(RingOverwrite, CallbacksSeeTheOldEntryAndNeverAnUnusedSlot) {
    XutRing ring = XutRingCreate(4, "ow");
    XutTimeStruct zero{0, 0};
    XutRingHdr h = XutRingAddFixedBuffer(ring, 2, &zero);
    // The ring is given this vector's address, so the log has to live for as long as entries can
    // be overwritten.
    std::vector<Overwritten> log;
    XutErrNumSet(X_ERR_NONE);
    // A callback is identified by function and argument together, and looking up one that is not
    // registered sets an error.
    EXPECT_EQ(XutRingOverwriteCbLookup(ring, RecordOverwrite, &log), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    XutCb cb = XutRingOverwriteCbCreate(ring, RecordOverwrite, &log);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(XutRingOverwriteCbLookup(ring, RecordOverwrite, &log), cb);
    EXPECT_EQ(XutRingOverwriteCbCreate(ring, nullptr, &log), nullptr);
    // The first two values go into unused slots, so there is no old entry to report and the log
    // stays empty.
    Feed(ring, 1, 10);
    Feed(ring, 2, 20);
    EXPECT_TRUE(log.empty());
    // Both slots are taken, so this store reuses the oldest one, and the callback gets its former
    // contents, 10 at 1 s.
    Feed(ring, 3, 30);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].ring, ring);
    EXPECT_EQ(log[0].buffer, h);
    EXPECT_EQ(log[0].time, 1);
    EXPECT_EQ(log[0].value, 10);
    Feed(ring, 3, 31); // a duplicate time overwrites the newest entry
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].time, 3);
    EXPECT_EQ(log[1].value, 30);
    // Out of order into the full buffer: the oldest entry goes.
    XutTimeStruct t = T(2.5);
    double v = 25;
    // The buffer holds 2 s and 3 s. The entry at 2 s makes room, and the new one is placed before
    // 3 s and not at the end.
    XutRingInsertValue(h, &t, &v, 2, 0);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].time, 2);
    EXPECT_EQ(AsPairs(h), (Pairs{{2.5, 25}, {3, 31}}));
    XutRingDestroy(ring);
}

// ---- the free function of "void" rings

std::map<void *, int> *freed = nullptr;

// A free function gets nothing but the pointer, so the counts are reached through the global,
// which must be set before anything can be freed. A pointer that was never freed has no key in the
// map.
void CountFree(X_PTR p) {
    (*freed)[p]++;
}

TEST(RingFree, EachPointerIsFreedOnceWhenNoEntryHoldsIt) {
    std::map<void *, int> counts;
    freed = &counts;
    XutTimeStruct zero{0, 0}, one{1, 0};
    XutRing ring = XutRingCreate(0, "void");
    XutRingSetFreeFunc(ring, CountFree);
    XutRingHdr h0 = XutRingAddFixedBuffer(ring, 4, &zero);
    XutTimeStruct long_span{100, 0};
    XutRingHdr h1 = XutRingAddBuffer(ring, &long_span, &one, 3);
    // The cells only lend distinct addresses; nothing is allocated per pointer, so a second free
    // shows up as a count of 2 and not as a crash.
    std::vector<int> cells(20);
    auto p = [&](int i) { return static_cast<void *>(&cells[i]); };
    // The number of references the ring has to a pointer, over its buffers and the history; the
    // free function is due when the last one goes.
    auto held = [&](void *q) { return plex::ring::Counts(ring).Count(q); };
    // p0 lands in both buffers: one free at most, and only once both let go.
    for (int i = 0; i < 6; i++) {
        Clock(i);
        XutTimeStruct t{i, 0};
        XutRingArchiveValue(ring, &t, p(i), 2, 0);
    }
    // h0 (fixed, 4) holds p2..p5; h1 has grown and still holds p0..p5.
    EXPECT_TRUE(counts.empty());
    // p0 has been overwritten in the four-slot h0 and is left in h1 alone, while p3 is still in
    // both.
    EXPECT_EQ(held(p(0)), 1);
    EXPECT_EQ(held(p(3)), 2);
    // Storing the pointer an entry already holds frees nothing.
    XutTimeStruct t6{6, 0};
    Clock(6);
    XutRingSetValueRepeat(h0, 1);
    XutRingArchiveValue(ring, &t6, p(5), 2, 0);
    EXPECT_TRUE(counts.empty());
    // A history store puts a third reference on p7.
    Clock(10);
    XutTimeStruct t7 = T(6.5);
    EXPECT_TRUE(XutRingArchiveHistoryData(ring, &t7, p(7), 2, 0));
    EXPECT_EQ(held(p(7)), 3);
    // Deleting lets go of the entry's pointer.
    XutRingEntry *oldest = plex::ring::Oldest(h1);
    EXPECT_EQ(oldest->value.ptr, p(0));
    EXPECT_TRUE(XutRingDeleteEntry(h1, oldest));
    // h1 had the last reference to p0, so deleting that entry frees it at once.
    EXPECT_EQ(counts[p(0)], 1);
    // Clearing the fine buffer frees only what no other buffer holds.
    XutRingClearBuffer(h0);
    for (auto &[ptr, n] : counts)
        EXPECT_EQ(n, 1);
    // h1 still holds p3, so clearing h0 must not have freed it.
    EXPECT_EQ(counts.count(p(3)), 0u);
    // The initial value is an entry too: replacing it frees the old pointer.
    XutTimeStruct t9{9, 0};
    // The 1 as fourth argument stores the initial value, where the calls above with 2 store
    // ordinary entries.
    XutRingArchiveValue(ring, &t9, p(9), 1, 0);
    XutRingArchiveValue(ring, &t9, p(10), 1, 0);
    EXPECT_EQ(counts[p(9)], 1);
    XutRingDestroy(ring);
    // p6 and p8 were never stored and p9 is checked above. The rest must be freed by now, whether
    // by overwriting, by deletion or by the ring's end.
    for (int i : {0, 1, 2, 3, 4, 5, 7, 10})
        EXPECT_EQ(counts[p(i)], 1) << i;
    for (auto &[ptr, n] : counts)
        EXPECT_EQ(n, 1);
    // counts is a local of this test, so the global must not go on pointing at it.
    freed = nullptr;
}

// The same over heap blocks with free itself: the sanitizer sees every block freed once.
TEST(RingFree, HeapBlocksWithFree) {
    XutTimeStruct zero{0, 0}, one{1, 0};
    XutRing ring = XutRingCreate(0, "heap");
    XutRingSetFreeFunc(ring, std::free);
    XutRingHdr h0 = XutRingAddFixedBuffer(ring, 3, &zero);
    XutRingAddFixedBuffer(ring, 2, &one);
    // Twelve blocks for buffers of three and two slots: most are dropped by overwriting during the
    // loop, the remainder by the delete, clear and destroy calls below.
    for (int i = 0; i < 12; i++) {
        Clock(i * 0.5);
        XutTimeStruct t = T(i * 0.5);
        XutRingArchiveValue(ring, &t, std::malloc(16), 2, 0);
        // The clock is at 3 s here, so 2.25 s lies behind the newest entry and takes the history
        // path between ordinary stores.
        if (i == 6) {
            XutTimeStruct old = T(2.25);
            XutRingArchiveHistoryData(ring, &old, std::malloc(16), 2, 0);
        }
    }
    XutRingDeleteEntry(h0, h0->current);
    XutRingClear(ring);
    XutTimeStruct t{20, 0};
    XutRingArchiveValue(ring, &t, std::malloc(8), 1, 0);
    // Replaces the initial value just stored, whose block must be freed now; this one is freed
    // with the ring.
    XutRingArchiveValue(ring, &t, std::malloc(8), 1, 0);
    XutRingDestroy(ring);
}

TEST(RingFree, OnlyVoidRingsTakeAFreeFunction) {
    XutRing ring = XutRingCreate(8192, "i");
    OutputCapture out;
    EXPECT_FALSE(XutRingSetFreeFunc(ring, CountFree));
    EXPECT_EQ(out.text(), "WARNING: Cannot set free function for non-void ring buffer\n");
    EXPECT_EQ(plex::ring::FreeFunc(ring), nullptr);
    XutRingDestroy(ring);
}

// ---- deletion

TEST(RingDelete, BeforeAfterAndTheNewestEntry) {
    XutTimeStruct zero{0, 0};
    XutRing ring = XutRingCreate(4, "del");
    XutRingHdr h = XutRingAddFixedBuffer(ring, 5, &zero);
    for (int i = 1; i <= 3; i++)
        Feed(ring, i, i * 10);
    // Not full: an entry after current is not held.
    EXPECT_FALSE(XutRingDeleteEntry(h, h->start + 4));
    // Slot 0 holds 1 s and current is slot 2. The later entries move down by one, so no hole is
    // left.
    EXPECT_TRUE(XutRingDeleteEntry(h, h->start)); // before current: the rest move down
    EXPECT_EQ(AsPairs(h), (Pairs{{2, 20}, {3, 30}}));
    for (int i = 4; i <= 8; i++)
        Feed(ring, i, i * 10);
    // Full and wrapped: current is slot 1, the oldest slot 2.
    EXPECT_EQ(plex::ring::Index(h, h->current), 1);
    EXPECT_EQ(AsPairs(h), (Pairs{{4, 40}, {5, 50}, {6, 60}, {7, 70}, {8, 80}}));
    // Slots 0 to 4 now hold 7, 8, 4, 5 and 6 s. Slot 3 lies after current in a wrapped buffer.
    EXPECT_TRUE(XutRingDeleteEntry(h, h->start + 3)); // after current: 5 s
    EXPECT_EQ(AsPairs(h), (Pairs{{4, 40}, {6, 60}, {7, 70}, {8, 80}}));
    EXPECT_TRUE(h->holes);
    // The newest: only its status goes, the buffer counts as empty.
    EXPECT_TRUE(XutRingDeleteEntry(h, h->current));
    EXPECT_TRUE(plex::ring::Empty(h));
    // Whether the buffer is empty is judged by the newest entry, so older entries can no longer be
    // deleted either, although their slots were not touched.
    EXPECT_FALSE(XutRingDeleteEntry(h, h->start));
    XutRingClearBuffer(h);
    EXPECT_FALSE(h->holes);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(h->start[i].status, 0);
    XutRingDestroy(ring);
}

// ---- the iterator

TEST(RingIterator, OldestFirstAndErrors) {
    XutErrNumSet(X_ERR_NONE);
    // NULL means "go on with the running iteration". None has been started here, so it is an
    // error.
    EXPECT_EQ(XutRingNextEntry(nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutTimeStruct zero{0, 0};
    XutRing ring = XutRingCreate(4, "it");
    XutRingHdr h = XutRingAddFixedBuffer(ring, 3, &zero);
    EXPECT_EQ(XutRingNextEntry(h), nullptr);
    for (int i = 1; i <= 4; i++)
        Feed(ring, i, i);
    std::vector<double> seen;
    // The header starts the iteration and NULL continues it. The position is kept by the library,
    // so there is one running iteration at a time.
    for (XutRingEntry *e = XutRingNextEntry(h); e != nullptr; e = XutRingNextEntry(nullptr))
        seen.push_back(Sec(e->time));
    EXPECT_EQ(seen, (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(XutRingNextEntry(nullptr), nullptr);
    // Growth during an iteration leaves it where it was.
    XutTimeStruct span{100, 0}, one{1, 0};
    XutRingHdr g = XutRingAddBuffer(ring, &span, &one, 2);
    Feed(ring, 5, 5);
    // g was added after 4 s was fed and yet begins with it: a new buffer is seeded from the
    // entries the ring already has.
    EXPECT_EQ(Sec(XutRingNextEntry(g)->time), 4);
    Feed(ring, 6, 6);
    Feed(ring, 7, 7); // grows g
    EXPECT_GT(g->size, 2);
    // The iteration stood at 4 s when the buffer grew; it goes on with 5 and 6 s and neither skips
    // an entry nor starts again.
    EXPECT_EQ(Sec(XutRingNextEntry(nullptr)->time), 5);
    EXPECT_EQ(Sec(XutRingNextEntry(nullptr)->time), 6);
    XutRingDestroy(ring);
    EXPECT_EQ(XutRingNextEntry(nullptr), nullptr); // its buffer went
}

// ---- refused allocations

// The contents of every buffer, the history and the initial value, as text.
std::string Snapshot(XutRing ring) {
    // An empty buffer still adds its brackets, so a buffer left behind by a failed call changes
    // the text. Sizes, spans and flags are not part of it.
    std::string out;
    auto dump = [&](XutRingHdr h) {
        out += "[";
        for (const Seen &s : Entries(h))
            out += std::to_string(s.time) + "=" + std::to_string(s.value) + s.text + " ";
        out += "]";
    };
    for (XutRingHdr h : Buffers(ring))
        dump(h);
    if (XutRingHdr hist = plex::ring::HistoryBuffer(ring))
        dump(hist);
    else
        out += "no history";
    if (XutRingEntry *e = plex::ring::InitialValue(ring))
        out += "initial " + std::to_string(Sec(e->time));
    return out;
}

// Runs step with the N-th allocation refused, N = 0, 1, ... until it no longer meets a
// refusal: each refused run fails with error 30 and leaves the ring as it was and usable.
void Sweep(const char *what, const std::function<XutRing()> &make,
           const std::function<bool(XutRing)> &step) {
    SCOPED_TRACE(what);
    // The sweep depends on the process going on after a refused allocation, since the checks come
    // after the failed call.
    EnvOverride env("ZB_FATAL_ERROR_CONTINUE", "1");
    TempDir dir;
    std::FILE *f = std::fopen(dir.file("fatal").c_str(), "w");
    ASSERT_NE(f, nullptr);
    XutSetFatalErrorFile(f);
    // Each round takes a new ring. A step with three allocations runs four times: refused at the
    // first, second and third, then once without a refusal, which ends the loop.
    for (long n = 0;; n++) {
        XutRing ring = make();
        ASSERT_NE(ring, nullptr);
        std::string before = Snapshot(ring);
        XutErrNumSet(X_ERR_NONE);
        // Counts from 1, as 0 switches the refusal off. Armed only after the ring and its snapshot
        // are made, so that just the step's own allocations count.
        plex::core::FailNthAllocation(n + 1);
        bool ok = step(ring);
        // Disarms and tells whether a refusal took place. It comes directly after the step, before
        // the checks and the second attempt.
        bool refused = plex::core::FailNthAllocation(0);
        if (!refused) {
            EXPECT_TRUE(ok) << n;
            XutRingDestroy(ring);
            break;
        }
        EXPECT_FALSE(ok) << n;
        EXPECT_EQ(XutErrNumGet(), X_ERR_NO_MEMORY) << n;
        EXPECT_EQ(Snapshot(ring), before) << n;
        EXPECT_TRUE(step(ring)) << n; // and the same call works now
        XutRingDestroy(ring);
    }
    std::fclose(f);
}

XutRing StringRing() {
    // Otherwise the first step that needs an option would make the table during its run, and the
    // allocations counted would differ between rounds.
    XutOptionLookup("default_history_buffer_size"); // the option table is made beforehand
    XutRing ring = XutRingCreate(8, "sweep");
    XutTimeStruct zero{0, 0}, one{1, 0}, span{30, 0};
    XutRingAddBuffer(ring, &span, &zero, 2);
    XutRingAddBuffer(ring, &span, &one, 2);
    // Twenty characters fit the one block a holder starts with, so the long text of the later
    // steps has to enlarge it.
    std::string s(20, 's');
    for (int i = 0; i < 2; i++) {
        Clock(i);
        XutTimeStruct t{i, 0};
        XutRingArchiveValue(ring, &t, s.data(), 2, 0);
    }
    return ring;
}

TEST(RingNoMemory, EveryStepFailsCleanly) {
    XutTimeStruct zero{0, 0}, ten{10, 0}, span{0, 0};
    Sweep(
        "create", [] { return XutRingCreate(4, "x"); },
        [](XutRing ring) {
            // The step makes a second ring. The one from make only serves to show that a failed
            // creation leaves other rings alone.
            XutRing other = XutRingCreate(8, "a name");
            if (other == nullptr)
                return false;
            XutRingDestroy(other);
            return ring != nullptr;
        });
    Sweep("add buffer with a seed", StringRing, [&](XutRing ring) {
        // A copy for each run, because the call writes the span it used back into its argument.
        XutTimeStruct s = span;
        XutRingHdr h = XutRingAddBuffer(ring, &s, &ten, 8);
        return h != nullptr;
    });
    // 100 + 1 characters need four blocks of 32, so every text store below has to allocate a
    // larger holder.
    std::string long_text(100, 'L');
    Sweep("archive with growth", StringRing, [&](XutRing ring) {
        Clock(2);
        XutTimeStruct t{2, 0};
        return XutRingArchiveValue(ring, &t, long_text.data(), 2, 0) != nullptr;
    });
    Sweep("history store", StringRing, [&](XutRing ring) {
        Clock(5);
        // Between the two stored entries at 0 and 1 s, so it is not the newest and goes in as
        // history.
        XutTimeStruct t = T(0.5);
        return XutRingArchiveHistoryData(ring, &t, long_text.data(), 2, 0) == TRUE;
    });
    Sweep("insert", StringRing, [&](XutRing ring) {
        XutRingHdr h = plex::ring::FirstBuffer(ring);
        XutTimeStruct t = T(0.5);
        return XutRingInsertValue(h, &t, long_text.data(), 2, 0) != nullptr;
    });
    Sweep(
        "initial value", [] { return XutRingCreate(8, "iv"); },
        [&](XutRing ring) {
            XutTimeStruct t{1, 0};
            // This ring has no buffers, so the initial value is the only place the text can go.
            return XutRingArchiveValue(ring, &t, long_text.data(), 1, 0) != nullptr;
        });
    auto void_ring = [&] {
        XutRing ring = XutRingCreate(0, "v");
        XutTimeStruct s = span;
        XutRingAddBuffer(ring, &s, &zero, 4);
        return ring;
    };
    Sweep("void counts", void_ring, [&](XutRing ring) {
        XutTimeStruct t{1, 0};
        Clock(1);
        // Any address will do as a value here: no free function has been set, and the pointer is
        // stored without its target being read.
        return XutRingArchiveValue(ring, &t, &t, 2, 0) != nullptr;
    });
}

} // namespace

namespace {

// Moving entries: numeric reals go into the target's own slot, text holders swap, and
// entries of another ring or outside the array are left alone.
TEST(RingCopyEntry, NumericAndStringMovesKeepEveryEntryItsOwnStorage) {
    XutTimeStruct zero{0, 0};
    XutRing num = XutRingCreate(4, "n");
    XutRingHdr h = XutRingAddFixedBuffer(num, 4, &zero);
    Feed(num, 1, 1.5);
    Feed(num, 2, 2.5);
    // Slot 1 holds 2.5 at 2 s and slot 2 is unused.
    XutRingEntry *from = h->start + 1, *to = h->start + 2;
    utRingCopyEntry(h, from, h, to);
    EXPECT_EQ(from->status, 0);
    // The number is copied into the target's own place. Taking over the source's pointer would
    // leave two entries sharing reals[1].
    EXPECT_EQ(to->value.ptr, &h->reals[2]);
    EXPECT_EQ(h->reals[2], 2.5);
    EXPECT_EQ(Sec(to->time), 2);

    XutRing txt = XutRingCreate(8, "s");
    XutRingHdr s = XutRingAddFixedBuffer(txt, 4, &zero);
    Clock(1);
    XutTimeStruct t{1, 0};
    XutRingArchiveValue(txt, &t, const_cast<char *>("moved"), 2, 0);
    // Both holders are noted before the move, to prove below that they changed places: each slot
    // still has exactly one, with none lost or shared.
    X_PTR source_holder = s->start[0].value.ptr, target_holder = s->start[3].value.ptr;
    utRingCopyEntry(s, s->start, s, s->start + 3);
    EXPECT_EQ(s->start[3].value.ptr, source_holder);
    EXPECT_EQ(s->start[0].value.ptr, target_holder);
    EXPECT_STREQ(static_cast<char *>(plex::ring::ValuePtr(s->start + 3, 8)), "moved");

    // Across rings, or from outside the array: nothing happens.
    s->start[3].status = 2;
    utRingCopyEntry(s, s->start + 3, h, h->start);
    EXPECT_EQ(s->start[3].status, 2);
    // Zeroed, so its status is 0: if it were copied, the entry in slot 0 would lose its status 2.
    XutRingEntry outside{};
    utRingCopyEntry(h, &outside, h, h->start);
    EXPECT_EQ(h->start[0].status, 2);
    XutRingDestroy(num);
    XutRingDestroy(txt);
}

} // namespace
