// Reading rings: finding buffers and entries, traversals, change walks, extremes and
// printing.
#include <plexcore/xut.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <random>

#include "foundation/system/ring.h"
#include "tests/foundation/system/ring_helpers.h"
#include "tests/support/capture.h"
#include "tests/support/output.h"

using namespace plex::test;
using testing::HasSubstr;

namespace {

// Stands in for a missing entry in tables of times, so it must differ from the entry times these
// tests compare; the earliest of those is -20.
constexpr double kNone = -99; // no entry

double TimeOf(const XutRingEntry *e) {
    return e != nullptr ? Sec(e->time) : kNone;
}

// Buffers of 0 s (fixed, 4 entries: it reaches back least far), 1 s and 10 s, fed with
// values 0..7 at 0, 0.5, 1.2, 2, 3.5, 7, 12 and 15 s with the clock following. They hold
//   0 s:  3.5 7 12 15
//   1 s:  0 0.5 2 3.5 7 12 15
//   10 s: 0 7 15
struct RingQuery : testing::Test {
    XutRing ring = nullptr;
    XutRingHdr fine = nullptr, mid = nullptr, coarse = nullptr;
    void SetUp() override {
        XutTimeStruct start{0, 0}, zero{0, 0}, one{1, 0}, ten{10, 0}, span{0, 0};
        // The start time belongs to the library, not to a ring, and interval boundaries are
        // counted from it. Setting it here keeps a value left by another test from shifting what
        // the 1 s and 10 s buffers hold.
        XutRingSetStartTime(&start);
        ring = XutRingCreate(4, "fx");
        fine = XutRingAddFixedBuffer(ring, 4, &zero);
        mid = XutRingAddBuffer(ring, &span, &one, 16);
        coarse = XutRingAddBuffer(ring, &span, &ten, 16);
        // In the 1 s buffer 1.2 and 2 both fall in the interval ending at 2, so the later one
        // replaces the earlier. In the 10 s buffer 0.5 to 7 share the interval ending at 10, which
        // leaves 7, and 12 and 15 share the next, which leaves 15.
        const double times[] = {0, 0.5, 1.2, 2, 3.5, 7, 12, 15};
        for (int i = 0; i < 8; i++)
            Feed(ring, times[i], i);
    }
    void TearDown() override { XutRingDestroy(ring); }
};

TEST_F(RingQuery, HoldsWhatTheStoreRulesGive) {
    EXPECT_EQ(Times(fine), (std::vector<double>{3.5, 7, 12, 15}));
    EXPECT_EQ(Times(mid), (std::vector<double>{0, 0.5, 2, 3.5, 7, 12, 15}));
    EXPECT_EQ(Times(coarse), (std::vector<double>{0, 7, 15}));
}

TEST_F(RingQuery, FindBufferFindTimeAndFindTimeEntry) {
    struct Case {
        double t;
        // A pointer to member, because the buffers are fields of the fixture; it is turned into a
        // real buffer through this in the loop.
        XutRingHdr RingQuery::*buffer; // NULL: none
        double in_mid;                 // XutRingFindTime on the 1 s buffer
        double entry;                  // XutRingFindTimeEntry
    };
    // The buffer chosen is the finest one that reaches back to the time. At 3.4 the fixed buffer's
    // oldest entry, 3.5, is too late, so the 1 s buffer answers with 2; at 3.5 the fixed buffer
    // takes over.
    const Case cases[] = {
        {-1, nullptr, kNone, kNone},      {0, &RingQuery::mid, 0, 0},
        {0.7, &RingQuery::mid, 0.5, 0.5}, {2, &RingQuery::mid, 2, 2},
        {3.4, &RingQuery::mid, 2, 2},     {3.5, &RingQuery::fine, 3.5, 3.5},
        {14, &RingQuery::fine, 12, 12},   {15, &RingQuery::fine, 15, 15},
        {20, &RingQuery::fine, 15, 15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        XutTimeStruct t = T(c.t);
        XutRingHdr want = c.buffer != nullptr ? this->*c.buffer : nullptr;
        EXPECT_EQ(XutRingFindBuffer(ring, &t), want);
        EXPECT_EQ(TimeOf(XutRingFindTime(mid, &t)), c.in_mid);
        EXPECT_EQ(TimeOf(XutRingFindTimeEntry(ring, &t)), c.entry);
    }
    // With an initial value, times before a buffer's oldest entry give it.
    XutTimeStruct at{-5, 0}, before = T(-1);
    double v = 42;
    // Status 1 files the value as the ring's initial value and leaves the buffers as they are, so
    // the lookups below still meet the same oldest entries.
    XutRingEntry *initial = XutRingArchiveValue(ring, &at, &v, 1, 0);
    ASSERT_EQ(initial, plex::ring::InitialValue(ring));
    EXPECT_EQ(XutRingFindTime(mid, &before), initial);
    XutTimeStruct early = T(1);
    // Asked for one buffer, the lookup does not turn to another: the 1 s buffer has an entry valid
    // at 1 s, yet the fixed buffer, whose oldest is 3.5, gives the initial value.
    EXPECT_EQ(XutRingFindTime(fine, &early), initial);
    EXPECT_EQ(XutRingFindTimeEntry(ring, &before), nullptr); // no buffer reaches back
}

TEST_F(RingQuery, FindTimeDebugMessages) {
    // The debug flags are shared by the whole process, so the flag is put back to 0 at the end to
    // keep these messages out of other tests.
    XutGetDebugFlags()[3] = 1;
    FdCapture err(2);
    XutTimeStruct late{20, 0}, early{-1, 0};
    XutRingFindTime(mid, &late);
    XutRingFindTime(mid, &early);
    std::string text = err.Stop();
    EXPECT_THAT(text, HasSubstr("Req time > newest time, 20.000000 vs 15.000000\n"));
    EXPECT_THAT(text, HasSubstr("XutRingFindTime: Req time (-1.000000) before buf start "
                                "(0.000000)\n"));
    XutGetDebugFlags()[3] = 0;
}

TEST_F(RingQuery, CurrentEntryChangesAndEquality) {
    EXPECT_EQ(XutRingCurrentEntry(ring), fine->current);
    EXPECT_TRUE(XutRingBuffHasData(ring));
    EXPECT_FALSE(XutRingBuffHasData(nullptr));
    EXPECT_EQ(XutRingNumChanges(fine), 4);
    EXPECT_EQ(XutRingNumChanges(mid), 7);
    // The index counts back from the newest entry: 0 is 15, 1 is 12 and 2 is 7.
    EXPECT_EQ(TimeOf(XutRingGetChanges(mid, 0)), 15);
    EXPECT_EQ(TimeOf(XutRingGetChanges(mid, 2)), 7);
    // Never past the oldest entry: into unused slots, or round a full buffer.
    EXPECT_EQ(TimeOf(XutRingGetChanges(mid, 6)), 0);
    EXPECT_EQ(TimeOf(XutRingGetChanges(mid, 50)), 0);
    EXPECT_EQ(TimeOf(XutRingGetChanges(fine, 4)), 3.5);
    EXPECT_EQ(TimeOf(XutRingGetChanges(fine, 100)), 3.5);
    // For type 4 the entry holds a pointer to a double, and the newest entry holds the last value
    // fed, 7.
    double *value = static_cast<double *>(XutRingValuePtr(fine->current, 4));
    EXPECT_EQ(*value, 7);
    EXPECT_TRUE(XutRingEntriesEqual(fine, fine->current, fine->current));
    EXPECT_FALSE(XutRingEntriesEqual(fine, fine->current, plex::ring::Oldest(fine)));
    // Both entries are at 15 s with value 7; the comparison still fails, because the second one
    // does not lie in the buffer passed first.
    EXPECT_FALSE(XutRingEntriesEqual(fine, fine->current, mid->current)); // not in fine
    // Clearing empties the buffers but keeps them, so fine stays a valid pointer for the checks
    // that follow.
    XutRingClear(ring);
    EXPECT_FALSE(XutRingBuffHasData(ring));
    EXPECT_EQ(XutRingCurrentEntry(ring), nullptr);
    EXPECT_EQ(XutRingGetChanges(fine, 3), fine->current); // empty: the newest slot
}

TEST(RingValuePtr, ByType) {
    XutRingEntry e{};
    e.value.word = 5;
    // Types 1 and 8192 keep their value inside the entry, so the result is the address of the
    // value field; types 0 and 4 keep a pointer there, and the result is that pointer.
    EXPECT_EQ(XutRingValuePtr(&e, 1), &e.value);
    EXPECT_EQ(XutRingValuePtr(&e, 8192), &e.value);
    // The entry's own address serves as a pointer that is easy to recognise; it is compared and
    // not read through.
    e.value.ptr = &e;
    EXPECT_EQ(XutRingValuePtr(&e, 0), &e);
    EXPECT_EQ(XutRingValuePtr(&e, 4), &e);
    e.value.ptr = nullptr;
    // A string entry reaches its text through a holder, so a null holder has to be caught before
    // it is followed.
    EXPECT_EQ(XutRingValuePtr(&e, 8), nullptr);
    EXPECT_EQ(XutRingValuePtr(&e, 3), nullptr);
}

// ---- traversals

struct Step {
    // One step of a traversal: the time the walk asked for and the time of the entry valid then.
    // They differ whenever no entry lies exactly on the step.
    double at;
    double entry;
    bool operator==(const Step &o) const { return at == o.at && entry == o.entry; }
};

// The context sits beside the recorded steps so that Record can read the time of the current step
// from it.
struct Walk {
    XutRingContext c;
    std::vector<Step> steps;
};

// Has the shape of a traversal callback. It takes the step time from the context in Walk, so the
// walk must be running on that same context; otherwise the recorded times would be meaningless.
X_INT4 Record(XutRingEntry *e, X_PTR arg) {
    auto *w = static_cast<Walk *>(arg);
    w->steps.push_back({Sec(w->c.current_time), TimeOf(e)});
    return 0;
}

// As XutRingTraverse calls its function, with the context's time of each step.
std::vector<Step> Traverse(XutRing ring, double start, double step, double span) {
    Walk w;
    XutTimeStruct s = T(start), st = T(step), sp = T(span);
    XutRingEntry *e = XutRingTravInit(ring, &s, &st, &sp, &w.c);
    while (e != nullptr) {
        Record(e, &w);
        X_INT4 done = 0;
        // Done is asked after the entry is recorded, because the entry that comes with done set is
        // still part of the walk. ChangeWalk below does it the other way round.
        XutRingContextGetDone(&w.c, &done);
        if (done)
            break;
        e = XutRingTravNext(&w.c);
    }
    return w.steps;
}

TEST(RingTraverse, StepOverSparseEntries) {
    XutTimeStruct zero{0, 0}, span{0, 0};
    XutRing ring = XutRingCreate(4, "sparse");
    XutRingAddBuffer(ring, &span, &zero, 8);
    Feed(ring, 0, 1);
    Feed(ring, 2.5, 2);
    Feed(ring, 3, 3);
    // The end is included, so a span of 4 with step 1 makes five steps. At 2 the entry at 2.5 is
    // not valid yet, and at 3 it has been superseded, so this walk passes it over.
    EXPECT_EQ(Traverse(ring, 0, 1, 4), (std::vector<Step>{{0, 0}, {1, 0}, {2, 0}, {3, 3}, {4, 3}}));
    // XutRingTraverse gives the same entries and ends on a non-zero result.
    std::vector<double> seen;
    auto collect = [](XutRingEntry *e, X_PTR arg) -> X_INT4 {
        static_cast<std::vector<double> *>(arg)->push_back(Sec(e->time));
        return 0;
    };
    XutTimeStruct s{0, 0}, st{1, 0}, sp{4, 0};
    EXPECT_EQ(XutRingTraverse(ring, &s, &st, &sp, collect, &seen), 0);
    EXPECT_EQ(seen, (std::vector<double>{0, 0, 0, 3, 3}));
    int calls = 0;
    auto stop = [](XutRingEntry *, X_PTR arg) -> X_INT4 {
        // Returns 7 on the second call, which must both stop the walk and come back as the result
        // of XutRingTraverse.
        return ++*static_cast<int *>(arg) == 2 ? 7 : 0;
    };
    EXPECT_EQ(XutRingTraverse(ring, &s, &st, &sp, stop, &calls), 7);
    EXPECT_EQ(calls, 2);
    XutRingDestroy(ring);
}

TEST_F(RingQuery, TraversalEndsExactlyAtAndPastTheEnd) {
    EXPECT_EQ(Traverse(ring, 0, 1, 2), (std::vector<Step>{{0, 0}, {1, 0.5}, {2, 2}}));
    // The end, 3.5, is not on a step: the walk stops at 3, since the next step, 4, would lie past
    // it.
    EXPECT_EQ(Traverse(ring, 0, 1, 3.5), (std::vector<Step>{{0, 0}, {1, 0.5}, {2, 2}, {3, 2}}));
    // Reading on after done gives the last entry again.
    XutRingContext c;
    XutTimeStruct s{0, 0}, st{1, 0}, sp{1, 0};
    // With start 0, step 1 and span 1 there are two steps, 0 and 1, so a single XutRingTravNext
    // reaches the end and sets done.
    XutRingTravInit(ring, &s, &st, &sp, &c);
    EXPECT_EQ(TimeOf(XutRingTravNext(&c)), 0.5);
    X_INT4 done = 0;
    EXPECT_TRUE(XutRingContextGetDone(&c, &done));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(TimeOf(XutRingTravNext(&c)), 0.5);
    EXPECT_FALSE(XutRingContextGetDone(nullptr, &done));
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutRingTravNext(nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// Before every buffer's oldest entry nothing is found; each later step starts again and
// lands in the 1 s buffer, which reaches back to 0 s.
TEST_F(RingQuery, StartsAgainInACoarserBuffer) {
    XutRingContext c;
    XutTimeStruct s{-2, 0}, st{1, 0}, sp{6, 0};
    std::vector<double> seen{TimeOf(XutRingTravInit(ring, &s, &st, &sp, &c))};
    X_INT4 done = 0;
    // The loop runs on done alone and not on a null entry, because the first two steps, -2 and -1,
    // find nothing and the walk has to go on past them.
    while (XutRingContextGetDone(&c, &done) && !done) {
        seen.push_back(TimeOf(XutRingTravNext(&c)));
        // While nothing has been found the context has no buffer. Once the walk has settled it
        // stays in the 1 s buffer, even at 4 s, where the fixed buffer could also answer with 3.5.
        if (c.buffer != nullptr) {
            EXPECT_EQ(c.buffer, mid);
        }
    }
    EXPECT_EQ(seen, (std::vector<double>{kNone, kNone, 0, 0.5, 2, 2, 3.5}));
}

TEST_F(RingQuery, NegativeStepIsRefusedAndZeroStepStopsAtTheNewest) {
    XutRingContext c;
    // Minus one microsecond, the smallest negative step a time can express.
    XutTimeStruct s{0, 0}, back{0, -1}, sp{10, 0};
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutRingTravInit(ring, &s, &back, &sp, &c), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // A refused walk must still leave its context done, so that a loop which looks only at done
    // comes to an end.
    X_INT4 done = 0;
    XutRingContextGetDone(&c, &done);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(XutRingHistTravInit(ring, &s, &back, &sp, &c), nullptr);
    XutTimeStruct cb{10, 0};
    // The callback would return 1, so a result of 0 shows that it was not called.
    EXPECT_EQ(XutRingTraverse(
                  ring, &s, &back, &cb, [](XutRingEntry *, X_PTR) -> X_INT4 { return 1; }, nullptr),
              0);
    // Step 0 with a wall-clock start: the count in the end time is huge, the walk still
    // ends at the newest entry.
    XutTimeStruct wall{1700000000, 0}, zero{0, 0};
    XutTimeStruct four{4, 0};
    ASSERT_EQ(TimeOf(XutRingTravInit(ring, &four, &zero, &wall, &c)), 3.5);
    std::vector<double> seen;
    // With step 0 each read moves on by one entry. From 3.5 it gives 7, 12 and 15, and the read
    // after the newest entry repeats 15 and sets done. The limit of 10 keeps a walk that fails to
    // end from hanging the test.
    for (int i = 0; i < 10 && XutRingContextGetDone(&c, &done) && !done; i++)
        seen.push_back(TimeOf(XutRingTravNext(&c)));
    EXPECT_EQ(seen, (std::vector<double>{7, 12, 15, 15}));
}

// ---- change walks

std::vector<double> ChangeWalk(XutRing ring, X_INT4 first, X_INT4 count) {
    XutRingContext c;
    std::vector<double> out;
    XutRingEntry *e = XutRingZeroTravInit(ring, first, count, &c);
    X_INT4 done = 0;
    // Done is checked before the entry is recorded, so an entry that arrives together with done is
    // left out. This drops the repeat of the newest entry that ends a walk.
    while (e != nullptr && XutRingContextGetDone(&c, &done) && !done) {
        out.push_back(TimeOf(e));
        e = XutRingTravNext(&c);
    }
    return out;
}

TEST(RingChanges, FirstAndCountWithAndWithoutTimeRepeat) {
    struct Case {
        bool time_repeat;
        // First says how many changes back from the newest the walk starts, and count how many it
        // gives: 2 and 3 start at 12 and give 12, 13 and 14. Asking for more than remain ends the
        // walk at the newest entry.
        X_INT4 first, count;
        std::vector<double> want;
        const char *warning;
    };
    // Changes are numbered from 0, so five of them allow a first of at most 4, and 5 is cut back
    // to it, which starts the walk at 10. Counted by span, the entries from 10 to 14 make four
    // changes, so a first of 4 is cut to 3 and the walk starts at 11.
    const Case cases[] = {
        {true, 0, 1, {14}, ""},
        {true, 2, 3, {12, 13, 14}, ""},
        {true, 4, 5, {10, 11, 12, 13, 14}, ""},
        {true,
         5,
         3,
         {10, 11, 12},
         "WARNING: First change (5) too big: buffer only has 5 changes\n"},
        {true, 2, 5, {12, 13, 14}, "WARNING: Too many changes requested: 8, only have 5\n"},
        // Without time repeat the number is the span in seconds: 4 here.
        {false, 4, 1, {11}, "WARNING: First change (4) too big: buffer only has 4 changes\n"},
        {false, 1, 2, {13, 14}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.count));
        XutTimeStruct zero{0, 0}, span{0, 0};
        XutRing ring = XutRingCreate(4, "ch");
        XutRingHdr h = XutRingAddBuffer(ring, &span, &zero, 8);
        XutRingSetTimeRepeat(h, c.time_repeat);
        for (int i = 10; i <= 14; i++)
            Feed(ring, i, i);
        // Capturing starts after the feeding, so the text compared below comes from the walk
        // alone; a case with an empty warning must print nothing.
        OutputCapture out;
        EXPECT_EQ(ChangeWalk(ring, c.first, c.count), c.want);
        EXPECT_EQ(out.text(), c.warning);
        XutRingDestroy(ring);
    }
}

// A span far longer than the entries held asks for changes that are not there: the walk
// starts at the oldest entry instead of an unused slot.
TEST(RingChanges, FirstBeyondTheEntriesHeldStartsAtTheOldest) {
    XutTimeStruct zero{0, 0}, span{0, 0};
    XutRing ring = XutRingCreate(4, "far");
    XutRingAddBuffer(ring, &span, &zero, 8);
    Feed(ring, 0, 1);
    Feed(ring, 100, 2);
    // Without time repeat the entries at 0 and 100 count as 100 changes, so 50 passes the check on
    // the number although just two entries exist.
    EXPECT_EQ(ChangeWalk(ring, 50, 1), (std::vector<double>{0}));
    EXPECT_EQ(ChangeWalk(ring, 50, 60), (std::vector<double>{0, 100}));
    XutRingContext c;
    XutRing empty = XutRingCreate(4, "none");
    // The ring has no buffer and the context was not initialised by the test. The failed start
    // must fill it in, or the two calls that follow would read garbage.
    EXPECT_EQ(XutRingZeroTravInit(empty, 0, 1, &c), nullptr);
    EXPECT_EQ(XutRingTravNext(&c), nullptr);
    X_INT4 done = 0;
    XutRingContextGetDone(&c, &done);
    EXPECT_EQ(done, 1);
    XutRingDestroy(empty);
    XutRingDestroy(ring);
}

// ---- extremes

struct MaxMin {
    bool ok;
    // The extremes are identified by the time of their entry rather than by value, which lets the
    // tests tell equal values apart.
    double smallest, largest; // entry times
};

// The arguments run start, span, step, in the order of the library's extreme functions; Traverse
// above takes the step before the span.
MaxMin Extremes(XutRing ring, double start, double span, double step, bool hist = false) {
    XutTimeStruct s = T(start), sp = T(span), st = T(step);
    XutRingEntry *lo = nullptr, *hi = nullptr;
    bool ok = hist ? XutRingGetHistMaxMin(ring, &s, &sp, &st, &lo, &hi)
                   : XutRingGetMaxMin(ring, &s, &sp, &st, &lo, &hi);
    // The entries are looked at only on success; on failure both times become kNone.
    return {ok, ok ? TimeOf(lo) : kNone, ok ? TimeOf(hi) : kNone};
}

bool operator==(const MaxMin &a, const MaxMin &b) {
    return a.ok == b.ok && a.smallest == b.smallest && a.largest == b.largest;
}
// Lets the test framework print a readable result when a comparison fails; it must stay in the
// namespace of MaxMin to be found.
std::ostream &operator<<(std::ostream &o, const MaxMin &m) {
    return o << m.ok << " " << m.smallest << " " << m.largest;
}

TEST(RingExtremes, TiesKeepTheEarlierEntryForEachType) {
    // The smallest value, 1, is at 1 s and 3 s and the largest, 9, at 2 s and 4 s. The earlier of
    // each pair must win, so the expected times are 1 and 2.
    const int values[] = {5, 1, 9, 1, 9};
    for (X_INT4 type : {4, 4096, 8192}) {
        SCOPED_TRACE(type);
        XutTimeStruct zero{0, 0}, span{0, 0};
        XutRing ring = XutRingCreate(type, "mm");
        XutRingAddBuffer(ring, &span, &zero, 8);
        for (int i = 0; i < 5; i++) {
            Clock(i);
            XutTimeStruct t{i, 0};
            double d = values[i];
            X_REAL4 f = static_cast<X_REAL4>(values[i]);
            X_INT4 w = values[i];
            // The library takes an untyped pointer and reads it by the ring's type, so the
            // variable passed must match: a double for 4, a float for 4096 and an integer for
            // 8192.
            X_PTR p = type == 4      ? static_cast<X_PTR>(&d)
                      : type == 4096 ? static_cast<X_PTR>(&f)
                                     : &w;
            XutRingArchiveValue(ring, &t, p, 2, 0);
        }
        EXPECT_EQ(Extremes(ring, -2, 10, 1), (MaxMin{true, 1, 2})); // across them
        // From 0 up to but not including 2 there are the values 5 and 1, so the largest is the 5
        // at time 0 and not the 9 at time 2.
        EXPECT_EQ(Extremes(ring, 0, 2, 1), (MaxMin{true, 1, 0}));   // the end excluded
        EXPECT_EQ(Extremes(ring, 10, 5, 1), (MaxMin{true, 4, 4}));  // after them: the newest
        EXPECT_EQ(Extremes(ring, -10, 5, 1), (MaxMin{false, kNone, kNone}));  // before them
        EXPECT_EQ(Extremes(ring, -10, 20, 0), (MaxMin{false, kNone, kNone})); // step 0 ends
        // Once there is an initial value it answers for times before the oldest entry. The range
        // from -10 to -5 now succeeds, and with step 0 the search stays on that value instead of
        // moving on to the entries.
        XutTimeStruct t{-20, 0};
        X_INT4 w = 3;
        double d = 3;
        X_REAL4 f = 3;
        XutRingArchiveValue(ring, &t,
                            type == 4      ? static_cast<X_PTR>(&d)
                            : type == 4096 ? static_cast<X_PTR>(&f)
                                           : &w,
                            1, 0);
        EXPECT_EQ(Extremes(ring, -10, 5, 1), (MaxMin{true, -20, -20})); // the initial value
        EXPECT_EQ(Extremes(ring, -10, 20, 0), (MaxMin{true, -20, -20}));
        XutRingDestroy(ring);
    }
}

TEST(RingExtremes, StringAndVoidRingsHaveNone) {
    for (X_INT4 type : {0, 8, 1}) {
        XutTimeStruct zero{0, 0}, span{0, 0};
        XutRing ring = XutRingCreate(type, "x");
        XutRingAddBuffer(ring, &span, &zero, 4);
        Clock(1);
        XutTimeStruct t{1, 0};
        X_INT4 w = 1;
        // A string ring takes the text itself. For type 0 the pointer is the value, so the address
        // of w is what gets stored; type 1 reads the integer behind it.
        XutRingArchiveValue(ring, &t, type == 8 ? static_cast<X_PTR>(const_cast<char *>("a")) : &w,
                            2, 0);
        EXPECT_FALSE(Extremes(ring, 0, 10, 1).ok);
        XutRingDestroy(ring);
    }
}

TEST(RingExtremes, OverTheHistory) {
    XutRing ring = XutRingCreate(4, "hist");
    EXPECT_FALSE(Extremes(ring, 0, 100, 1, true).ok);
    // History accepts only times before the application clock, so the clock has to be ahead of 10,
    // 20 and 30 before they are filed.
    Clock(100);
    const double entries[][2] = {{10, 3}, {20, 1}, {30, 2}};
    for (auto &e : entries) {
        XutTimeStruct t = T(e[0]);
        double v = e[1];
        XutRingArchiveHistoryData(ring, &t, &v, 2, 0);
    }
    // The start, 5, lies before the oldest entry, so the search steps forward until it reaches 10.
    // Up to 35 it then sees 3, 1 and 2: smallest at 20, largest at 10.
    EXPECT_EQ(Extremes(ring, 5, 30, 1, true), (MaxMin{true, 20, 10}));
    EXPECT_EQ(Extremes(ring, 5, 30, 0, true), (MaxMin{true, 20, 10}));
    EXPECT_EQ(Extremes(ring, 0, 5, 1, true), (MaxMin{false, kNone, kNone}));
    EXPECT_EQ(Extremes(ring, 0, 5, 0, true), (MaxMin{false, kNone, kNone}));
    // No entry lies between 25 and 27, but the one at 20 is still valid there and is both smallest
    // and largest.
    EXPECT_EQ(Extremes(ring, 25, 2, 1, true), (MaxMin{true, 20, 20}));
    // A step that does not divide the distance: the first step after the oldest entry is
    // 4 + 3 x 3 = 13, and from there the entry valid is the one at 10.
    EXPECT_EQ(Extremes(ring, 4, 20, 3, true), (MaxMin{true, 20, 10}));
    XutRingDestroy(ring);
}

TEST(RingHistTraversal, WalksTheHistory) {
    XutRing ring = XutRingCreate(4, "ht");
    XutRingContext c;
    XutTimeStruct s{0, 0}, st{10, 0}, sp{40, 0};
    EXPECT_EQ(XutRingHistTravInit(ring, &s, &st, &sp, &c), nullptr);
    X_INT4 done = 0;
    XutRingContextGetDone(&c, &done);
    EXPECT_EQ(done, 1);
    Clock(100);
    for (double t : {10.0, 20.0, 30.0}) {
        XutTimeStruct at = T(t);
        XutRingArchiveHistoryData(ring, &at, &t, 2, 0);
    }
    XutTimeStruct s10{10, 0};
    std::vector<double> seen{TimeOf(XutRingHistTravInit(ring, &s10, &st, &sp, &c))};
    EXPECT_EQ(c.buffer, plex::ring::HistoryBuffer(ring));
    while (XutRingContextGetDone(&c, &done) && !done)
        seen.push_back(TimeOf(XutRingTravNext(&c)));
    // The steps are 10, 20, 30, 40 and 50. Nothing follows 30, so that entry remains valid for the
    // last two.
    EXPECT_EQ(seen, (std::vector<double>{10, 20, 30, 30, 30}));
    XutRingDestroy(ring);
}

// ---- printing

std::string printed;

// Takes the place of printf for the print functions and appends to the shared string, so each test
// clears it before the output it wants to check. A single call's text beyond 511 characters is
// cut, while the result still gives the full length.
int Capture(X_CONST_STR format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printed += text;
    return n;
}

TEST(RingPrint, EntriesOfEveryType) {
    XutRingEntry e{};
    e.time = T(1.5);
    // Type 3 has no known value format: the time is printed, and neither a value nor a line end
    // follows.
    const struct {
        X_INT4 type;
        const char *text;
    } cases[] = {
        {1, "Time: 1.500000 -3\n"},
        {2, "Time: 1.500000 -3\n"},
        {8192, "Time: 1.500000 -3\n"},
        {3, "Time: 1.500000 "},
    };
    for (const auto &c : cases) {
        printed.clear();
        e.value.word = -3;
        XutRingPrintRbe(Capture, &e, c.type);
        EXPECT_EQ(printed, c.text);
    }
    printed.clear();
    // Type 0 prints the pointer itself in hex and does not follow it, so an address that points
    // nowhere will do.
    e.value.ptr = reinterpret_cast<X_PTR>(0xbeef);
    XutRingPrintRbe(Capture, &e, 0);
    EXPECT_EQ(printed, "Time: 1.500000 0xbeef\n");
    printed.clear();
    double d = 2.5;
    e.value.ptr = &d;
    XutRingPrintRbe(Capture, &e, 4);
    EXPECT_EQ(printed, "Time: 1.500000 2.5\n");
    printed.clear();
    e.value.real = 0.25f;
    XutRingPrintRbe(Capture, &e, 4096);
    EXPECT_EQ(printed, "Time: 1.500000 0.25\n");
    printed.clear();
    // String entries do not point at their text but at a holder that carries it.
    plex::ring::Holder holder{const_cast<char *>("text"), 1};
    e.value.ptr = &holder;
    XutRingPrintRbe(Capture, &e, 8);
    e.value.ptr = nullptr;
    XutRingPrintRbe(Capture, &e, 8);
    EXPECT_EQ(printed, "Time: 1.500000 text\nTime: 1.500000 \n");
}

TEST(RingPrint, DumpsOfEmptyPartAndWrappedBuffers) {
    XutTimeStruct zero{0, 0}, one{1, 0};
    XutRing ring = XutRingCreate(4, "d");
    XutRingHdr h = XutRingAddFixedBuffer(ring, 3, &zero);
    printed.clear();
    XutRingDumpBuffer(Capture, h);
    EXPECT_EQ(printed, "Buffer dump: Name: d Min span: 0.000000, Incr: 0.000000, size: 3\n"
                       "Buffer Empty\n");
    Feed(ring, 1, 1.5);
    Feed(ring, 2, 2.5);
    printed.clear();
    XutRingDumpBuffer(Capture, h);
    EXPECT_EQ(printed, "Buffer dump: Name: d Min span: 0.000000, Incr: 0.000000, size: 3\n"
                       "Actual Span: 1.000000, type: numeric fixed: 1, time rep: 0, value rep: 0\n"
                       "Entry: 1 Time: 1.000000 1.5\n"
                       "--> Entry: 2 Time: 2.000000 2.5\n");
    // The third value fills the last slot, and the fourth wraps round to slot 1 and overwrites the
    // entry at 1 s. The dump goes by slot and not by age, so the newest entry, marked with the
    // arrow, comes first.
    Feed(ring, 3, 3);
    Feed(ring, 4, 4);
    XutRingSetTimeRepeat(h, 1);
    printed.clear();
    XutRingDumpBuffer(Capture, h);
    EXPECT_EQ(printed, "Buffer dump: Name: d Min span: 0.000000, Incr: 0.000000, size: 3\n"
                       "Actual Span: 2.000000, type: numeric fixed: 1, time rep: 1, value rep: 0\n"
                       "--> Entry: 1 Time: 4.000000 4\n"
                       "Entry: 2 Time: 2.000000 2.5\n"
                       "Entry: 3 Time: 3.000000 3\n");
    // With value repeat switched on as well, the line starts with the number of entries, 3, in
    // place of the actual span.
    XutRingSetValueRepeat(h, 1);
    XutTimeStruct sp{60, 0};
    XutRingHdr g = XutRingAddBuffer(ring, &sp, &one, 4);
    printed.clear();
    XutRingDumpBuffer(Capture, h);
    EXPECT_THAT(printed, HasSubstr("Num Entries: 3.000000, type: numeric fixed: 1, time rep: 1, "
                                   "value rep: 1\n"));
    printed.clear();
    XutRingDumpBuffer(Capture, g);
    EXPECT_THAT(printed, HasSubstr("Buffer dump: Name: d Min span: 60.000000, Incr: 1.000000, "
                                   "size: 4\n"));
    XutRingDestroy(ring);
}

TEST(RingPrint, Traversal) {
    XutTimeStruct zero{0, 0}, span{0, 0};
    XutRing ring = XutRingCreate(8192, "pt");
    XutRingAddBuffer(ring, &span, &zero, 8);
    for (int i : {0, 2}) {
        Clock(i);
        XutTimeStruct t{i, 0};
        X_INT4 w = 10 + i;
        XutRingArchiveValue(ring, &t, &w, 2, 0);
    }
    printed.clear();
    XutTimeStruct s{0, 0}, st{1, 0}, sp{3, 0};
    EXPECT_EQ(XutRingPrintTraversal(Capture, ring, &s, &st, &sp), 0);
    // The first time is that of the step and the second that of the entry valid then: at 1 s the
    // entry from 0 s still holds.
    EXPECT_EQ(printed, "0.000000 Time: 0.000000 10\n"
                       "1.000000 Time: 0.000000 10\n"
                       "2.000000 Time: 2.000000 12\n"
                       "3.000000 Time: 2.000000 12\n");
    XutRingDestroy(ring);
}

// ---- property: the bisection finds what a walk finds

XutRingEntry *Reference(XutRingHdr h, const XutTimeStruct &t) {
    // The expected answer before the oldest entry, and for an empty buffer; it is null when the
    // ring has no initial value.
    XutRingEntry *initial = plex::ring::InitialValue(h->ring);
    // Passing the buffer starts the library's iterator at the oldest entry, and passing null below
    // continues it. Its position is kept inside the library, so no other walk may be started
    // before this one is finished.
    XutRingEntry *e = XutRingNextEntry(h);
    if (e == nullptr || plex::ring::Empty(h))
        return initial;
    if (plex::ring::Cmp(t, e->time) < 0)
        return initial;
    if (plex::ring::Cmp(t, h->current->time) > 0)
        return h->current;
    // Keeps the last entry not later than t. Where several entries share that time the last of
    // them in buffer order wins, and the bisection must agree.
    XutRingEntry *found = nullptr;
    for (; e != nullptr; e = XutRingNextEntry(nullptr)) {
        if (plex::ring::Cmp(e->time, t) > 0)
            break;
        found = e;
    }
    return found;
}

TEST(RingFindTime, MatchesAWalkOnRandomRings) {
    std::mt19937 rng(2024);
    const X_INT4 types[] = {0, 1, 2, 4, 8, 4096, 8192};
    for (int round = 0; round < 60; round++) {
        X_INT4 type = types[round % 7];
        XutRing ring = XutRingCreate(type, "_prop");
        XutTimeStruct zero{0, 0}, span{50, 0};
        // Even rounds use a fixed buffer of 16, which wraps round; odd rounds start with 4 slots
        // and can grow to cover 50 s.
        XutRingHdr h = round % 2 == 0 ? XutRingAddFixedBuffer(ring, 16, &zero)
                                      : XutRingAddBuffer(ring, &span, &zero, 4);
        XutRingSetTimeRepeat(h, round % 3 == 0);
        XutRingSetValueRepeat(h, 1);
        int now = 0;
        for (int op = 0; op < 120; op++) {
            int kind = std::uniform_int_distribution<int>(0, 9)(rng);
            X_INT4 w = op;
            double d = op;
            X_REAL4 f = static_cast<X_REAL4>(op);
            std::string s = "v" + std::to_string(op);
            // Type 0 stores the number itself as a pointer; adding 1 keeps the first one from
            // being null.
            X_PTR v = type == 4      ? static_cast<X_PTR>(&d)
                      : type == 4096 ? static_cast<X_PTR>(&f)
                      : type == 8    ? static_cast<X_PTR>(s.data())
                      : type == 0    ? reinterpret_cast<X_PTR>(static_cast<std::uintptr_t>(op + 1))
                                     : &w;
            if (kind < 5) {
                // A step of 0 is possible, so equal times come up; whether they share an entry
                // depends on the time repeat set for the round.
                now += std::uniform_int_distribution<int>(0, 3)(rng);
                Clock(now);
                XutTimeStruct t{now, 0};
                XutRingArchiveValue(ring, &t, v, 2, 0);
            } else if (kind < 8) {
                // The time may lie anywhere from 0 to one second past now, so insertion is tried
                // before, between and after the held entries.
                XutTimeStruct t{std::uniform_int_distribution<int>(0, now + 1)(rng), 0};
                XutRingInsertValue(h, &t, v, 2, 0);
            } else if (kind == 8 && !plex::ring::Empty(h)) {
                // Any slot may be drawn, including one not in use.
                X_INT4 i = std::uniform_int_distribution<int>(0, h->size - 1)(rng);
                // Deleting at random leaves gaps and moves the ends, the states in which a
                // bisection is easiest to get wrong.
                XutRingDeleteEntry(h, h->start + i);
            } else if (op == 60) {
                // Reached only when operation 60 draws a 9, or an 8 on an empty buffer, so rounds
                // with and without an initial value can both occur.
                XutTimeStruct t{-100, 0};
                XutRingArchiveValue(ring, &t, v, 1, 0);
            }
            for (int q = -1; q <= now + 2; q++) {
                // Even q asks for the whole second and odd q for half a second further on, so 2
                // gives 2 and 3 gives 3.5; -1 gives -1.5. Times on entries, between them and
                // beyond both ends are covered.
                XutTimeStruct t = T(q + 0.5 * (q % 2));
                // The pointers are compared, so finding a different entry with the same time also
                // fails.
                ASSERT_EQ(XutRingFindTime(h, &t), Reference(h, t))
                    << "round " << round << " op " << op << " t " << Sec(t);
            }
        }
        XutRingDestroy(ring);
    }
}

} // namespace
