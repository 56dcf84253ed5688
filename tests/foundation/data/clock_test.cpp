/*
 * Tests the application clock and the wall clock through the public calls: a time goes in as a
 * double or as a record of seconds and microseconds and is read back in both forms. The clock is
 * one state for the whole process, and so are the callbacks registered on it, so the refusal test
 * needs a process in which no time was set before. Callbacks get the new record as call data and
 * their own counter as argument, which is how the tests see what a set did.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

struct Seen {
    std::atomic<int> calls{0};
    // Starts at -1, which no accepted time can hold, so a callback that never ran cannot pass for
    // one that did.
    XutTimeStruct last{-1, -1};
};

// Copies the record instead of keeping the pointer, so the test can look at it after the set has
// returned.
void RecordChange(X_PTR, X_PTR call_data, X_PTR argument) {
    auto *seen = static_cast<Seen *>(argument);
    seen->last = *static_cast<XutTimeChangeCallData *>(call_data)->time;
    seen->calls++;
}

} // namespace

TEST(ApplicationClock, SetTimeStoresSecondsAndMicroseconds) {
    struct Case {
        X_REAL8 time;
        X_INT8 seconds;
        X_INT4 micro;
    };
    // The record holds rounded microseconds. For 7.99999999999 the fraction comes to 999999.99999,
    // which counts as 1000000 and must carry into the seconds as {8, 0}.
    for (const Case &c : {
             Case{12.5, 12, 500000},
             Case{0.0, 0, 0},
             Case{1.0000019999999, 1, 2},     // a hair below 2 microseconds counts as 2
             Case{1.0000015, 1, 1},           // half-way is not rounded up
             Case{7.99999999999, 8, 0},       // the hair below a second carries
             Case{4102444800.25, 4102444800, 250000}, // 2100, past 2038
         }) {
        SCOPED_TRACE(c.time);
        ASSERT_TRUE(XutSetCurrentTime(c.time));
        XutTimeStruct got{};
        ASSERT_TRUE(XutGetCurrentTimeStruct(&got));
        EXPECT_EQ(got.seconds, c.seconds);
        EXPECT_EQ(got.microseconds, c.micro);
        // Exact equality, even for 1.0000019999999: the double comes back as it was given and is
        // not rebuilt from the rounded record.
        EXPECT_EQ(XutGetCurrentTime(), c.time);
    }
}

TEST(ApplicationClock, Refusals) {
    XutTimeStruct out{};
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutGetCurrentTimeStruct(&out)); // never set
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_EQ(XutGetCurrentTime(), 0.0);
    // NaN compares false with everything, so a plain "less than zero" check would let it through.
    // 1e300 is finite but far beyond what 64-bit seconds can hold.
    for (X_REAL8 bad : {-1.0, -1e-9, static_cast<X_REAL8>(NAN), static_cast<X_REAL8>(INFINITY),
                        1e300}) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XutSetCurrentTime(bad));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    }
    struct Case {
        XutTimeStruct record;
        X_INT4 err;
    };
    // Each part of the record is checked by itself: zero seconds do not excuse a microsecond count
    // of -1.
    for (const Case &c : {Case{{-1, 0}, 4}, Case{{0, -1}, 4}}) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XutSetCurrentTimeStruct(&c.record));
        EXPECT_EQ(XutErrNumGet(), c.err);
    }
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutSetCurrentTimeStruct(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XutGetCurrentTimeStruct(nullptr));
    EXPECT_FALSE(XutGetCurrentTimeStruct(&out)); // the refusals stored nothing
}

TEST(ApplicationClock, CallbacksSeeTheNewRecord) {
    Seen seen;
    // The lookup must cope with a callback type that does not exist until the first create.
    EXPECT_EQ(XutTimeChangeCbLookup(RecordChange, &seen), nullptr); // no type yet
    XutCb cb = XutTimeChangeCbCreate(RecordChange, &seen);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(XutTimeChangeCbLookup(RecordChange, &seen), cb);
    // The create above also made the type, which can now be found under its number.
    EXPECT_NE(XutCbTypeNumLookup(-101), nullptr);

    ASSERT_TRUE(XutSetCurrentTime(12.5));
    EXPECT_EQ(seen.calls.load(), 1);
    EXPECT_EQ(seen.last.seconds, 12);
    EXPECT_EQ(seen.last.microseconds, 500000);

    XutTimeStruct record{99, 7};
    ASSERT_TRUE(XutSetCurrentTimeStruct(&record));
    EXPECT_EQ(seen.calls.load(), 2);
    EXPECT_EQ(seen.last.seconds, 99);
    EXPECT_EQ(seen.last.microseconds, 7);
    // Here the double is derived from the record, 99 + 7 / 1000000, so the comparison allows for
    // rounding.
    EXPECT_DOUBLE_EQ(XutGetCurrentTime(), 99.000007);

    EXPECT_FALSE(XutSetCurrentTime(-1.0)); // a refused set calls nobody
    EXPECT_EQ(seen.calls.load(), 2);
}

namespace {
// A callback that reads the clock again and sets nothing: it must not deadlock.
void ReadClockBack(X_PTR, X_PTR call_data, X_PTR argument) {
    auto *count = static_cast<std::atomic<int> *>(argument);
    XutTimeStruct now{};
    XutGetCurrentTimeStruct(&now);
    (void)XutGetCurrentTime();
    (void)XutGetWallTime();
    // Counts by the record passed with the call, not by the one read back, since the other thread
    // may set the clock in between.
    if (static_cast<XutTimeChangeCallData *>(call_data)->time->seconds >= 0)
        (*count)++;
}
} // namespace

TEST(ApplicationClock, CallbacksReadTheClockFromTwoThreads) {
    // Comes before the threads start, as they share the clock and its callbacks.
    XutInitThreads();
    std::atomic<int> count{0};
    ASSERT_NE(XutTimeChangeCbCreate(ReadClockBack, &count), nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++)
        threads.emplace_back([t] {
            // Thread 0 sets 0 to 199 and thread 1 sets 1000 to 1199. None is negative, so each set
            // is accepted and calls back once: 2 × 200 = 400.
            for (int i = 0; i < 200; i++)
                XutSetCurrentTime(1000.0 * t + i);
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(count.load(), 400);
}

TEST(WallClock, TestWallTimeReplacesTheClockUntilSwitchedOff) {
    XutTimeStruct set{100, 250000};
    ASSERT_TRUE(XutSetTestWallTimeStruct(&set));
    // 100.25 has an exact binary form, so plain equality is enough.
    EXPECT_EQ(XutGetWallTime(), 100.25);
    XutTimeStruct got{};
    ASSERT_TRUE(XutGetWallTimeStruct(&got));
    EXPECT_EQ(got.seconds, 100);
    EXPECT_EQ(got.microseconds, 250000);

    // Negative seconds are the switch that brings the real clock back; the application clock
    // refuses the same record.
    XutTimeStruct off{-1, 0};
    ASSERT_TRUE(XutSetTestWallTimeStruct(&off));
    // 1.6e9 seconds lies in September 2020, so a real clock is past it while the test time of 100
    // is not.
    EXPECT_GT(XutGetWallTime(), 1.6e9);
    ASSERT_TRUE(XutGetWallTimeStruct(&got));
    EXPECT_GT(got.seconds, 1600000000);
    EXPECT_EQ(got.microseconds % 1000, 0); // milliseconds only
}
