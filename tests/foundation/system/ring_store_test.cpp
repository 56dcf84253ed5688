// Filing values into rings: the per-buffer store rules, growth, out-of-order insertion
// and the history.
#include <plexcore/xut.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "foundation/system/ring.h"
#include "tests/foundation/system/ring_helpers.h"
#include "tests/support/capture.h"
#include "tests/support/output.h"

using namespace plex::test;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using Pairs = std::vector<std::pair<double, double>>;

// Drops the text of each entry, so it suits rings whose values read back as numbers.
Pairs AsPairs(XutRingHdr h) {
    Pairs out;
    for (const Seen &s : Entries(h))
        out.emplace_back(s.time, s.value);
    return out;
}

// One row of the rules table: how the buffer is set up, the pairs of time and value fed to it in
// order, and the pairs it must hold at the end, oldest first.
struct StoreCase {
    const char *name;
    double start;
    double increment;
    X_UINT4 flags; // plex::ring::kFixed, kTimeRepeat, kValueRepeat
    int size;
    double clock; // < 0: the clock follows the data
    std::vector<std::pair<double, double>> feed;
    Pairs expect;
};

TEST(RingStore, RulesPerBuffer) {
    using namespace plex::ring;
    // An interval includes its end: with increment 1 the values at 0.5, 0.9 and 1.0 share one
    // entry, and the last of them, 3 at 1.0, stays. The very first value is not replaced by later
    // ones in the same interval, as 0.3 shows next to 0.5 and 0.7.
    const StoreCase cases[] = {
        {"one entry per interval, the first value its own",
         0,
         1,
         0,
         16,
         -1,
         {{0, 0}, {0.5, 1}, {0.9, 2}, {1.0, 3}, {1.5, 4}, {2.0, 5}, {2.7, 6}},
         {{0, 0}, {1, 3}, {2, 5}, {2.7, 6}}},
        {"past the boundary",
         0,
         1,
         0,
         16,
         -1,
         {{0, 0}, {3.5, 1}, {3.7, 2}, {4.0, 3}, {4.2, 4}},
         {{0, 0}, {4, 3}, {4.2, 4}}},
        {"first value inside an interval",
         0,
         1,
         0,
         16,
         -1,
         {{0.3, 0}, {0.5, 1}, {0.7, 2}, {1.2, 3}},
         {{0.3, 0}, {0.7, 2}, {1.2, 3}}},
        {"boundaries counted from the start time",
         0.25,
         1,
         0,
         16,
         -1,
         {{0, 0}, {0.25, 1}, {0.5, 2}, {1.25, 3}, {1.3, 4}},
         {{0, 0}, {0.25, 1}, {1.25, 3}, {1.3, 4}}},
        {"time reversal ignored",
         0,
         1,
         0,
         16,
         -1,
         {{0, 0}, {1.5, 1}, {1.2, 2}},
         {{0, 0}, {1.5, 1}}},
        {"duplicate time replaces", 0, 0, 0, 16, -1, {{0, 0}, {1, 1}, {1, 2}}, {{0, 0}, {1, 2}}},
        {"duplicate time with time repeat",
         0,
         0,
         kTimeRepeat,
         16,
         -1,
         {{0, 0}, {1, 1}, {1, 2}},
         {{0, 0}, {1, 1}, {1, 2}}},
        {"equal value kept once", 0, 0, 0, 16, -1, {{0, 5}, {1, 5}, {2, 6}}, {{0, 5}, {2, 6}}},
        {"equal value with value repeat",
         0,
         0,
         kValueRepeat,
         16,
         -1,
         {{0, 5}, {1, 5}, {2, 6}},
         {{0, 5}, {1, 5}, {2, 6}}},
        {"increment 0 keeps every change",
         0,
         0,
         0,
         16,
         -1,
         {{0, 0}, {0.1, 1}, {0.2, 2}, {0.3, 3}},
         {{0, 0}, {0.1, 1}, {0.2, 2}, {0.3, 3}}},
        {"increment 0 with the clock ahead",
         0,
         0,
         kFixed,
         16,
         100,
         {{0, 0}, {0.1, 1}, {0.2, 2}},
         {{0, 0}, {0.2, 2}}},
        {"fixed: later times become the boundary, the oldest is overwritten",
         0,
         1,
         kFixed,
         3,
         -1,
         {{0, 0}, {3.5, 1}, {3.7, 2}, {3.8, 3}},
         {{3.5, 1}, {3.7, 2}, {3.8, 3}}},
    };
    for (const StoreCase &c : cases) {
        SCOPED_TRACE(c.name);
        XutTimeStruct start = T(c.start), incr = T(c.increment), span{0, 0};
        // The start time is shared by the whole library and decides where intervals begin, so it
        // is set anew for each case before the buffer is made.
        XutRingSetStartTime(&start);
        XutRing ring = XutRingCreate(4, "t");
        // Whether a buffer is fixed is settled by the function that creates it; the two repeat
        // flags are set on it afterwards.
        XutRingHdr h = (c.flags & kFixed) != 0 ? XutRingAddFixedBuffer(ring, c.size, &incr)
                                               : XutRingAddBuffer(ring, &span, &incr, c.size);
        ASSERT_NE(h, nullptr);
        XutRingSetTimeRepeat(h, (c.flags & kTimeRepeat) != 0);
        XutRingSetValueRepeat(h, (c.flags & kValueRepeat) != 0);
        for (auto [t, v] : c.feed) {
            // With the clock held at 100 the values at 0.1 and 0.2 share an entry even for
            // increment 0, whereas with a clock that follows the data both are kept.
            Clock(c.clock >= 0 ? c.clock : t);
            XutTimeStruct at = T(t);
            XutRingArchiveValue(ring, &at, &v, 2, 0);
        }
        EXPECT_EQ(AsPairs(h), c.expect);
        XutRingDestroy(ring);
    }
}

TEST(RingStore, BoundariesAreExactIn64Bits) {
    XutRing ring = XutRingCreate(4, nullptr);
    XutTimeStruct span{0, 0};
    // Half-second steps up to 1.7e9 make a quotient of 3.4e9, more than a signed 32-bit number can
    // hold. Before the start time the intervals run on backwards: with start 10 and increment 1,
    // the boundary after 5.5 is 6.
    const struct {
        double start, increment, t, boundary;
    } cases[] = {
        {0, 0.01, 0.05, 0.06},        // an exact multiple goes to the next one
        {0, 0.5, 1.7e9, 1.7e9 + 0.5}, // a quotient beyond 32 bits
        {0, 0.5, 1.7e9 + 0.25, 1.7e9 + 0.5},
        {10, 1, 5.5, 6}, // before the start time
        {10, 1, 10, 11},
    };
    for (const auto &c : cases) {
        XutTimeStruct start = T(c.start), incr = T(c.increment);
        XutRingSetStartTime(&start);
        XutRingHdr h = XutRingAddBuffer(ring, &span, &incr, 4);
        // Compared in whole microseconds, so rounding of doubles cannot hide or fake a difference.
        EXPECT_EQ(plex::ring::Micros(plex::ring::NextBoundary(h, T(c.t))),
                  plex::ring::Micros(T(c.boundary)))
            << c.start << " " << c.increment << " " << c.t;
    }
    XutRingDestroy(ring);
}

// The first edge case: buffers of 0 and 1 s fed every 0.1 s.
TEST(RingStore, FinestKeepsEveryValueTheSecondBufferOnePerSecond) {
    XutTimeStruct start{0, 0}, zero{0, 0}, one{1, 0}, span{0, 0};
    XutRingSetStartTime(&start);
    XutRing ring = XutRingCreate(4, "edge");
    XutRingHdr fine = XutRingAddFixedBuffer(ring, 64, &zero);
    XutRingHdr coarse = XutRingAddBuffer(ring, &span, &one, 16);
    Pairs all;
    for (int i = 0; i <= 23; i++) {
        Feed(ring, i / 10.0, i);
        all.emplace_back(i / 10.0, i);
    }
    EXPECT_EQ(AsPairs(fine), all);
    // The values at 1.0 and 2.0 close their intervals and stay; 2.3 is the newest value of the
    // interval still open.
    EXPECT_EQ(AsPairs(coarse), (Pairs{{0, 0}, {1, 10}, {2, 20}, {2.3, 23}}));
    // Equals the 24 values fed, numbered 0 to 23.
    EXPECT_EQ(XutRingZeroSpan(ring), 24);
    XutRingDestroy(ring);
}

// After every store of random increasing times: values of one interval share one entry,
// the first value keeps its own, times never decrease and the newest is the last value.
TEST(RingStore, IntervalsShareOneEntryOnRandomSequences) {
    // A constant seed makes a failing round come out the same on each run.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; round++) {
        XutTimeStruct start = T(std::uniform_int_distribution<int>(0, 3)(rng) * 0.1);
        XutRingSetStartTime(&start);
        XutRing ring = XutRingCreate(4, "_random");
        const double incrs[] = {0, 0.5, 1, 7};
        XutRingHdr bufs[4];
        for (int b = 0; b < 4; b++) {
            // The sequence lasts at most about 272 s, far below this minimum span, so the buffers
            // must grow from 2 slots and must not drop an old entry, which the model does not
            // allow for.
            XutTimeStruct incr = T(incrs[b]), span{1000000, 0};
            bufs[b] = XutRingAddBuffer(ring, &span, &incr, 2);
        }
        std::vector<std::pair<double, double>> fed;
        long t_us = std::uniform_int_distribution<int>(0, 2000000)(rng);
        for (int i = 0; i < 300; i++) {
            // At least one microsecond is added each time, so no two values share a time and the
            // rule for duplicates stays out of the picture.
            t_us += std::uniform_int_distribution<int>(1, 900000)(rng);
            double t = t_us / 1e6;
            Feed(ring, t, i);
            fed.emplace_back(t, i);
            // Checked after every store and not only at the end, because later values can replace
            // an entry that was wrong for a while.
            for (int b = 0; b < 4; b++) {
                // The model: the first value, then the last value of each later interval.
                Pairs model{fed[0]};
                X_INT8 incr = plex::ring::Micros(T(incrs[b]));
                X_INT8 s = plex::ring::Micros(start);
                // Numbers the intervals by rounding up, so an end belongs to the interval it
                // closes: with start 0 and increment 1 s, both 0.5 and 1.0 give 1, and 1.5 gives
                // 2. With increment 0 each time is an interval of its own.
                auto interval = [&](double time) {
                    X_INT8 d = plex::ring::Micros(T(time)) - s;
                    return incr == 0 ? d : (d > 0 ? (d + incr - 1) / incr : -((-d) / incr));
                };
                for (size_t k = 1; k < fed.size(); k++) {
                    // The size check protects the first value: while it is alone in the model, the
                    // next value is added even if both fall in the same interval.
                    if (model.size() > 1 && interval(model.back().first) == interval(fed[k].first))
                        model.back() = fed[k];
                    else
                        model.push_back(fed[k]);
                }
                Pairs got = AsPairs(bufs[b]);
                ASSERT_EQ(got, model) << "buffer " << incrs[b] << " after " << i;
                ASSERT_TRUE(std::is_sorted(got.begin(), got.end()));
                ASSERT_EQ(got.back(), fed.back());
            }
        }
        XutRingDestroy(ring);
    }
}

TEST(RingStore, StatusDecidesWhereTheValueGoes) {
    XutTimeStruct zero{0, 0}, span{0, 0};
    XutRing ring = XutRingCreate(4, "s");
    // Without buffers every value lands in the initial value.
    XutRingEntry *e = Feed(ring, 1, 1.5);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e, plex::ring::InitialValue(ring));
    XutRingHdr h = XutRingAddBuffer(ring, &span, &zero, 4);
    // The initial value (status bit 1) seeded the new buffer.
    EXPECT_EQ(AsPairs(h), (Pairs{{1, 1.5}}));
    // Status 1 changes the initial value alone; a buffer that already exists is not seeded again.
    e = Feed(ring, 2, 2.5, 1);
    EXPECT_EQ(e, plex::ring::InitialValue(ring));
    EXPECT_EQ(*static_cast<double *>(e->value.ptr), 2.5);
    EXPECT_EQ(AsPairs(h), (Pairs{{1, 1.5}}));
    // Status 2 files into the buffers, and the result is the entry just stored there.
    e = Feed(ring, 3, 3.5, 2);
    EXPECT_EQ(e, h->current);
    EXPECT_EQ(AsPairs(h), (Pairs{{1, 1.5}, {3, 3.5}}));

    // Status 0 is refused with a debug message.
    FdCapture err(2);
    EXPECT_EQ(Feed(ring, 4, 4.5, 0), nullptr);
    EXPECT_THAT(err.Stop(), HasSubstr("Error in XutRingArchiveValue: Invalid status flag (0)\n"));
    EXPECT_EQ(AsPairs(h), (Pairs{{1, 1.5}, {3, 3.5}}));

    // With the clock unset values go to the initial value. (A new process's clock is unset
    // only before the first set, so this is seen through a fresh ring below.)
    XutRingDestroy(ring);
}

TEST(RingStore, ClockUnsetFilesIntoTheInitialValue) {
    XutTimeStruct zero{0, 0}, span{0, 0}, t{5, 0};
    XutRing ring = XutRingCreate(8192, "u");
    XutRingHdr h = XutRingAddBuffer(ring, &span, &zero, 4);
    X_INT4 v = 7;
    XutErrNumSet(X_ERR_NONE);
    // Files the value directly, because Feed would set the clock, and this test depends on a
    // process in which nobody has set it. The value then goes to the initial value although the
    // status, 2, names the buffers.
    XutRingEntry *e = XutRingArchiveValue(ring, &t, &v, 2, 3);
    EXPECT_EQ(e, plex::ring::InitialValue(ring));
    EXPECT_EQ(e->value.word, 7);
    EXPECT_EQ(e->extra, 3);
    EXPECT_TRUE(plex::ring::Empty(h));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE); // the unset clock leaves no error behind
    XutRingDestroy(ring);
}

TEST(RingStore, DebugMessagesOfReversalAndDuplicates) {
    XutTimeStruct zero{0, 0}, span{0, 0};
    XutGetDebugFlags()[3] = 1;
    // A ring name that starts with an underscore silences the message about duplicate times, but
    // not the one about time reversal.
    for (const char *name : {"named", "_quiet"}) {
        XutRing ring = XutRingCreate(4, name);
        XutRingAddBuffer(ring, &span, &zero, 8);
        Feed(ring, 2, 1);
        // Both captures start after the first value, so they hold the output of the reversal and
        // the duplicate only. The reversal is reported on the normal output, the rest on
        // descriptor 2.
        OutputCapture out;
        FdCapture err(2);
        EXPECT_EQ(Feed(ring, 1, 2), nullptr);
        Feed(ring, 2, 3);
        std::string debug = err.Stop();
        EXPECT_THAT(out.text(),
                    HasSubstr(std::string("Time reversal Buffer ") + name +
                              ", incr 0.000000 (1.000000 vs 2.000000) - data ignored\n"));
        EXPECT_THAT(debug, HasSubstr("Wall time "));
        bool quiet = name[0] == '_';
        // The left side is true when the message is missing, which must be so exactly for the
        // quiet ring.
        EXPECT_EQ(debug.find("Duplicate timestamp received for named, incr 0.000000\n"
                             "at time 2.000000 - overwriting previous value\n") ==
                      std::string::npos,
                  quiet);
        XutRingDestroy(ring);
    }
}

// ---- growth

TEST(RingGrowth, GrowsAtTheThirdStoreFrom2To14) {
    XutTimeStruct start{0, 0}, one{1, 0}, span{10, 0};
    XutRingSetStartTime(&start);
    XutRing ring = XutRingCreate(4, "g");
    XutRingHdr h = XutRingAddBuffer(ring, &span, &one, 2);
    Feed(ring, 0, 0);
    Feed(ring, 1, 1);
    // Two values fill both slots without any growth; the buffer grows when a further value needs
    // room, and keeps its entries in order.
    EXPECT_EQ(h->size, 2);
    Feed(ring, 2, 2);
    EXPECT_EQ(h->size, 14);
    EXPECT_EQ(AsPairs(h), (Pairs{{0, 0}, {1, 1}, {2, 2}}));
    XutRingDestroy(ring);
}

TEST(RingGrowth, FixedBuffersNeverGrow) {
    XutTimeStruct one{1, 0};
    XutRing ring = XutRingCreate(4, "f");
    XutRingHdr h = XutRingAddFixedBuffer(ring, 3, &one);
    for (int i = 0; i < 10; i++)
        Feed(ring, i, i);
    EXPECT_EQ(h->size, 3);
    // Ten values went into three slots, so the last three remain.
    EXPECT_EQ(AsPairs(h), (Pairs{{7, 7}, {8, 8}, {9, 9}}));
    XutRingDestroy(ring);
}

// An hour of 100-Hz samples with a minimum span of a day: the buffer stops at the
// limit and overwrites its oldest entries from then on.
TEST(RingGrowth, StopsAt32767AndOverwrites) {
    XutTimeStruct zero{0, 0}, span{86400, 0};
    XutRing ring = XutRingCreate(4, "_hz");
    XutRingHdr h = XutRingAddBuffer(ring, &span, &zero, 2);
    const int n = 360000;
    for (int i = 0; i < n; i++) {
        // The time is built from whole numbers, a hundredth of a second being 10000 microseconds:
        // i = 250 gives 2 s and 500000 microseconds. No rounding can make two samples fall
        // together.
        XutTimeStruct t{i / 100, (i % 100) * 10000};
        XutSetCurrentTimeStruct(&t);
        double v = i;
        XutRingArchiveValue(ring, &t, &v, 2, 0);
    }
    EXPECT_EQ(h->size, 32767);
    EXPECT_EQ(plex::ring::Changes(h), 32767);
    std::vector<double> values = Values(h);
    ASSERT_EQ(values.size(), 32767u);
    // The oldest value left is 360000 - 32767 = 327233: each store past the limit pushed out
    // exactly one entry.
    EXPECT_EQ(values.front(), n - 32767);
    EXPECT_EQ(values.back(), n - 1);
    XutRingDestroy(ring);
}

TEST(RingGrowth, NewSizeFromRateAndSpan) {
    XutTimeStruct one{1, 0}, span{10, 0};
    XutRing ring = XutRingCreate(4, "n");
    XutRingHdr h = XutRingAddBuffer(ring, &span, &one, 4);
    // Empty: no span, the floor of one and a half times.
    EXPECT_EQ(utRingGetNewSize(h), 6);
    Feed(ring, 0, 0);
    Feed(ring, 1, 1);
    Feed(ring, 2, 2);
    Feed(ring, 3, 3); // full: span 3 s, rate 4/3 limited to 1 per second
    EXPECT_EQ(utRingGetNewSize(h), 12);
    XutRingDestroy(ring);
}

// ---- out-of-order insertion

struct TypeCase {
    X_INT4 type;
    const char *name;
};

// A value of each type from its index.
struct Values_ {
    // Gives room for a value of each kind, because the library is handed a pointer. What Ptr
    // returns points into this object for every type but kVoid, so it holds only until the next
    // call or the end of the object.
    X_INT4 type;
    double real;
    X_INT4 word;
    X_REAL4 f;
    std::string text;
    X_PTR Ptr(int i) {
        real = i;
        word = i;
        f = static_cast<X_REAL4>(i);
        // Every third text is 40 letters long plus the number, the others 5, so entries holding
        // short and long texts get moved past one another.
        text =
            std::string(i % 3 == 0 ? 40 : 5, static_cast<char>('a' + i % 26)) + std::to_string(i);
        switch (type) {
        case plex::ring::kVoid:
            // For this type the pointer is the value; it is compared and not followed.
            return reinterpret_cast<X_PTR>(static_cast<std::uintptr_t>(0x1000 + i));
        case plex::ring::kNumeric:
            return &real;
        case plex::ring::kFloat:
            return &f;
        case plex::ring::kString:
            return text.data();
        default:
            return &word;
        }
    }
};

// Builds what Read gives for the same entry, so the two must treat each type alike: text for
// strings, the address as a number for kVoid and the index for the others.
Seen Expected(X_INT4 type, double t, int i) {
    Values_ v{type, 0, 0, 0, ""};
    X_PTR p = v.Ptr(i);
    Seen s{t, 0, ""};
    switch (type) {
    case plex::ring::kString:
        s.text = v.text;
        break;
    case plex::ring::kVoid:
        s.value = static_cast<double>(reinterpret_cast<std::uintptr_t>(p));
        break;
    default:
        s.value = i;
        break;
    }
    return s;
}

TEST(RingInsert, EveryTypeStaysSortedInFullAndPartBuffers) {
    const X_INT4 types[] = {0, 1, 2, 4, 8, 4096, 8192};
    std::mt19937 rng(99);
    for (X_INT4 type : types) {
        for (bool full : {false, true}) {
            SCOPED_TRACE(std::to_string(type) + (full ? " full" : " part"));
            XutRing ring = XutRingCreate(type, "ins");
            XutTimeStruct zero{0, 0};
            // Forty values overflow 8 slots many times but leave 64 partly empty, which covers
            // insertion with and without pushing out the oldest entry.
            const int capacity = full ? 8 : 64;
            XutRingHdr h = XutRingAddFixedBuffer(ring, capacity, &zero);
            XutRingSetTimeRepeat(h, 1);
            Clock(1000);
            std::vector<int> order(40);
            for (int i = 0; i < 40; i++)
                order[i] = i;
            std::shuffle(order.begin(), order.end(), rng);
            std::vector<int> model; // sorted indices held
            Values_ vals{type, 0, 0, 0, ""};
            for (int i : order) {
                XutTimeStruct t = T(i);
                XutRingEntry *e = XutRingInsertValue(h, &t, vals.Ptr(i), 1, 0);
                // A full buffer refuses a value older than all it holds: with 8 entries from 10
                // upwards, 3 is ignored and the result is null.
                bool ignored = static_cast<int>(model.size()) == capacity && i < model.front();
                EXPECT_EQ(e == nullptr, ignored) << i;
                if (!ignored) {
                    model.insert(std::upper_bound(model.begin(), model.end(), i), i);
                    // Otherwise a value put into a full buffer costs the oldest entry its place,
                    // even when the new value lands in the middle.
                    if (static_cast<int>(model.size()) > capacity)
                        model.erase(model.begin());
                }
                std::vector<Seen> want;
                for (int k : model)
                    want.push_back(Expected(type, k, k));
                ASSERT_EQ(Entries(h), want) << "after " << i;
            }
            XutRingDestroy(ring);
        }
    }
}

TEST(RingInsert, EqualTimeWithoutTimeRepeatReplaces) {
    XutTimeStruct zero{0, 0}, span{0, 0};
    XutRing ring = XutRingCreate(4, "eq");
    XutRingHdr h = XutRingAddBuffer(ring, &span, &zero, 8);
    for (int i = 0; i < 4; i++)
        Feed(ring, i, i);
    XutTimeStruct t{1, 0};
    double v = 10;
    XutRingEntry *e = XutRingInsertValue(h, &t, &v, 2, 0);
    ASSERT_NE(e, nullptr);
    // The entry at 1 s is overwritten where it stands, so there are still four; the next
    // insertion, at a time not yet held, adds a fifth.
    EXPECT_EQ(AsPairs(h), (Pairs{{0, 0}, {1, 10}, {2, 2}, {3, 3}}));
    XutTimeStruct half = T(1.5);
    v = 11;
    XutRingInsertValue(h, &half, &v, 2, 0);
    EXPECT_EQ(AsPairs(h), (Pairs{{0, 0}, {1, 10}, {1.5, 11}, {2, 2}, {3, 3}}));
    XutRingDestroy(ring);
}

// ---- history

TEST(RingHistory, SortedInsertsAndDoubling) {
    XutOption opt = XutOptionCreate("default_history_buffer_size", X_OPTION_NUMERIC);
    ASSERT_NE(opt, nullptr);
    // A fraction is cut off and not rounded, so 3.7 gives a history of 3 slots.
    XutOptionSetNum(opt, 3.7);
    XutRing ring = XutRingCreate(4, "h");
    // Values count as history only if they are older than the clock, so it is set beyond the times
    // filed below.
    Clock(100);
    auto file = [&](double t, double v) {
        XutTimeStruct at = T(t);
        return XutRingArchiveHistoryData(ring, &at, &v, 2, 0);
    };
    // The ring has no buffers, and its history buffer can be fetched once this first value has
    // been filed.
    EXPECT_TRUE(file(50, 1));
    XutRingHdr hist = plex::ring::HistoryBuffer(ring);
    ASSERT_NE(hist, nullptr);
    EXPECT_EQ(hist->size, 3);
    EXPECT_TRUE(file(60, 2)); // at the end
    EXPECT_TRUE(file(40, 3)); // at the start, the array now full
    EXPECT_EQ(hist->size, 3);
    EXPECT_TRUE(file(55, 4)); // in the middle: doubles
    EXPECT_EQ(hist->size, 6);
    // Nothing is added here, which is why 70 and 80 still fit: 40, 50, 55 and 60 take four of the
    // six slots and these two fill the rest.
    EXPECT_TRUE(file(55, 5)); // an equal time overwrites
    EXPECT_TRUE(file(70, 6));
    EXPECT_TRUE(file(80, 7));
    EXPECT_EQ(hist->size, 6);
    EXPECT_TRUE(file(90, 8)); // every slot used and earlier: doubles
    EXPECT_EQ(hist->size, 12);
    EXPECT_EQ(AsPairs(hist),
              (Pairs{{40, 3}, {50, 1}, {55, 5}, {60, 2}, {70, 6}, {80, 7}, {90, 8}}));
    XutTimeStruct span;
    EXPECT_TRUE(XutRingBufferSpan(hist, &span));
    // From the oldest entry at 40 to the newest at 90.
    EXPECT_EQ(Sec(span), 50);

    // The present and the future are not history.
    FdCapture err(2);
    XutGetDebugFlags()[3] = 1;
    // The time equals the clock, so the limit itself is already refused.
    EXPECT_FALSE(file(100, 9));
    EXPECT_THAT(err.Stop(), HasSubstr("Error in XutRingArchiveHistoryData: time not historical\n"
                                      "Timestamp of data was: 100.000000\n"));
    XutRingDestroy(ring);
}

TEST(RingHistory, DefaultSizeWithoutTheOption) {
    XutRing ring = XutRingCreate(4, "d");
    Clock(100);
    XutTimeStruct t{10, 0};
    double v = 1;
    EXPECT_TRUE(XutRingArchiveHistoryData(ring, &t, &v, 2, 0));
    // Without a size from the option, the history starts with 100 slots.
    EXPECT_EQ(plex::ring::HistoryBuffer(ring)->size, 100);
    XutRingDestroy(ring);
}

TEST(RingHistory, SkipsFullBuffersThatDoNotReachBackThatFar) {
    XutTimeStruct zero{0, 0}, ten{10, 0}, span{1000, 0};
    XutRing ring = XutRingCreate(4, "skip");
    XutRingHdr fixed = XutRingAddFixedBuffer(ring, 3, &zero);
    XutRingHdr wide = XutRingAddBuffer(ring, &span, &ten, 100);
    // Feeds 100, 110, 120, 130 and 140, of which the fixed buffer keeps the last three and is
    // full.
    for (int i = 0; i < 5; i++)
        Feed(ring, 100 + i * 10, i);
    Pairs fixed_before = AsPairs(fixed);
    XutTimeStruct t{105, 0};
    double v = 99;
    EXPECT_TRUE(XutRingArchiveHistoryData(ring, &t, &v, 2, 0));
    // The fixed buffer reaches back 20 s (from 120 to 140) and is full: age 35 s skips it.
    EXPECT_EQ(AsPairs(fixed), fixed_before);
    // The value goes in between its neighbours even though this buffer's increment is 10 s:
    // inserting history does not merge the entries of an interval.
    EXPECT_EQ(AsPairs(wide), (Pairs{{100, 0}, {105, 99}, {110, 1}, {120, 2}, {130, 3}, {140, 4}}));
    XutTimeStruct recent = T(135);
    EXPECT_TRUE(XutRingArchiveHistoryData(ring, &recent, &v, 2, 0));
    // Age 5 s is within the 20 s the fixed buffer covers, so the value is inserted and the oldest
    // entry, 120, makes room for it.
    EXPECT_EQ(AsPairs(fixed), (Pairs{{130, 3}, {135, 99}, {140, 4}}));
    XutRingDestroy(ring);
}

} // namespace
