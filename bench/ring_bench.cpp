// Ring buffers against the standard containers a caller would otherwise use: archiving
// into buffers of several increments, text values, out-of-order insertion and growth.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/system/ring.h"

namespace {

// Times archiving, out-of-order insertion, growth, lookup, traversal and min/max on the ring
// buffers, each next to a benchmark doing comparable work on a deque or vector. Times are kept as
// plain microsecond counts and turned into the library's time struct by At just before a call. The
// ring benchmarks set the library's current time to a fixed value before they create a ring, and
// destroy the ring at the end. Each pair draws on the same generated input, and its counters are
// meant to be compared side by side.
constexpr int kSize = 1024;
constexpr X_INT8 kStepUs = 10000; // 100 Hz

// Splits a count of microseconds into seconds and remainder: 1,010,000 becomes {1, 10000}. Callers
// pass no negative times, which would give a negative remainder.
XutTimeStruct At(X_INT8 us) {
    return XutTimeStruct{us / 1000000, static_cast<X_INT4>(us % 1000000)};
}

// Fixed buffers of 0, 1 s and 60 s; the finest keeps every sample (time repeat), so the
// clock is set once.
XutRing ThreeBuffers(X_INT4 type) {
    XutTimeStruct start{0, 0}, zero{0, 0}, one{1, 0}, minute{60, 0};
    XutRingSetStartTime(&start);
    // The fixed clock lies far ahead of the samples, which start near 0 and advance 10 ms per
    // iteration.
    XutTimeStruct clock{4000000000LL, 0};
    XutSetCurrentTimeStruct(&clock);
    XutRing ring = XutRingCreate(type, "_bench");
    XutRingSetTimeRepeat(XutRingAddFixedBuffer(ring, kSize, &zero), 1);
    XutRingAddFixedBuffer(ring, kSize, &one);
    XutRingAddFixedBuffer(ring, kSize, &minute);
    return ring;
}

// The plain rule per increment: a new interval appends, the same one replaces its entry.
template <typename V> struct Plain {
    // Interval length in microseconds; 0 means that every sample is kept.
    X_INT8 incr;
    std::deque<std::pair<X_INT8, V>> q;
    void Put(X_INT8 t, const V &v) {
        // Intervals are found by rounding up, so each one includes its upper end: with 1,000,000,
        // the times 10,000 and 1,000,000 both give 1 and 1,010,000 gives 2. The test for 0 must
        // come first, as it keeps the divisions from running with a zero divisor, and the test for
        // empty protects back().
        if (incr == 0 || q.empty() || (t + incr - 1) / incr != (q.back().first + incr - 1) / incr) {
            q.emplace_back(t, v);
            // Checked after the append, so the deque briefly holds 1025 entries and then drops its
            // oldest.
            if (q.size() > static_cast<size_t>(kSize))
                q.pop_front();
        } else {
            // The time is replaced along with the value, so an entry carries the latest sample put
            // into its interval.
            q.back() = {t, v};
        }
    }
};

void BM_RingArchiveNumeric(benchmark::State &state) {
    XutRing ring = ThreeBuffers(4);
    X_INT8 t = 0;
    double sum = 0;
    for (auto _ : state) {
        t += kStepUs;
        XutTimeStruct at = At(t);
        // Neighbouring samples always differ, because a step of 10,000 moves the remainder by 230:
        // the values begin 230, 460, 690. Archiving is therefore never measured on a run of equal
        // values.
        double v = static_cast<double>(t % 977);
        XutRingEntry *e = XutRingArchiveValue(ring, &at, &v, 2, 0);
        sum += *static_cast<double *>(e->value.ptr);
    }
    // This is a mean over the iterations, so compare it with the deque's only when both ran the
    // same number of them.
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
    XutRingDestroy(ring);
}
BENCHMARK(BM_RingArchiveNumeric);

void BM_DequeArchiveNumeric(benchmark::State &state) {
    // The same three intervals as in ThreeBuffers: every sample, 1 s and 60 s, written in
    // microseconds.
    Plain<double> bufs[3] = {{0, {}}, {1000000, {}}, {60000000, {}}};
    X_INT8 t = 0;
    double sum = 0;
    for (auto _ : state) {
        t += kStepUs;
        double v = static_cast<double>(t % 977);
        for (auto &b : bufs)
            b.Put(t, v);
        sum += bufs[0].q.back().second;
    }
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DequeArchiveNumeric);

// Builds 64 distinct texts of exactly 32 characters: 28 equal letters and a four-digit number,
// from "1000" to "1063". The benchmarks read index 31, the last digit, so a change of length here
// must be carried over there.
std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (int i = 0; i < 64; i++)
        out.push_back(std::string(32 - 4, static_cast<char>('a' + i % 26)) +
                      std::to_string(1000 + i));
    return out;
}

void BM_RingArchiveString(benchmark::State &state) {
    XutRing ring = ThreeBuffers(8);
    std::vector<std::string> texts = Texts();
    X_INT8 t = 0;
    double sum = 0;
    size_t i = 0;
    for (auto _ : state) {
        t += kStepUs;
        XutTimeStruct at = At(t);
        // The mask cycles through the 64 texts and works only because their number is a power of
        // two.
        XutRingEntry *e = XutRingArchiveValue(ring, &at, texts[i++ & 63].data(), 2, 0);
        sum += static_cast<X_STR>(plex::ring::ValuePtr(e, 8))[31];
    }
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
    XutRingDestroy(ring);
}
BENCHMARK(BM_RingArchiveString);

void BM_DequeArchiveString(benchmark::State &state) {
    Plain<std::string> bufs[3] = {{0, {}}, {1000000, {}}, {60000000, {}}};
    std::vector<std::string> texts = Texts();
    X_INT8 t = 0;
    double sum = 0;
    size_t i = 0;
    for (auto _ : state) {
        t += kStepUs;
        // Taken by reference, so the string copies that are timed are those made inside Put, one
        // for each of the three deques.
        const std::string &v = texts[i++ & 63];
        for (auto &b : bufs)
            b.Put(t, v);
        sum += bufs[0].q.back().second[31];
    }
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DequeArchiveString);

// Out of order: each time lags the present by up to half the buffer.
std::vector<X_INT8> LaggingTimes(size_t n) {
    // The fixed seed gives the ring and the vector the same sequence of lags.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<X_INT8> lag(0, kSize / 2);
    std::vector<X_INT8> out(n);
    // Entry 0 falls between 512,001 and 1,024,001, depending on its lag. The added 1 keeps these
    // times off the prefilled multiples of 1000, but two of them can still coincide: i = 0 with
    // lag 0 and i = 1 with lag 1 both give 1,024,001.
    for (size_t i = 0; i < n; i++)
        out[i] = (static_cast<X_INT8>(i) + kSize - lag(rng)) * 1000 + 1;
    return out;
}

// The n-th time of the repeating lag pattern, moved on by a whole pattern each round.
X_INT8 Lagged(const std::vector<X_INT8> &times, size_t n) {
    // For n = 65,536 the index is 0 again and 65,536,000 is added, just what a longer table would
    // hold for the same lag. The mask and the shift must match the table length of 1 << 16 that
    // both callers ask for.
    return times[n & 0xffff] + static_cast<X_INT8>(n >> 16) * (1 << 16) * 1000;
}

void BM_RingInsertOutOfOrder(benchmark::State &state) {
    XutTimeStruct zero{0, 0}, clock{4000000000LL, 0};
    XutSetCurrentTimeStruct(&clock);
    XutRing ring = XutRingCreate(4, "_bench");
    XutRingHdr h = XutRingAddFixedBuffer(ring, kSize, &zero);
    XutRingSetTimeRepeat(h, 1);
    XutRingSetValueRepeat(h, 1); // equal values are stored again, as the vector does
    // Filled before timing with as many samples as the buffer has entries, so the loop measures
    // insertion into a full buffer rather than a growing one.
    for (int i = 0; i < kSize; i++) {
        XutTimeStruct at = At(static_cast<X_INT8>(i) * 1000);
        double v = i;
        XutRingInsertValue(h, &at, &v, 2, 0);
    }
    std::vector<X_INT8> times = LaggingTimes(1 << 16);
    double sum = 0;
    size_t i = 0;
    for (auto _ : state) {
        X_INT8 t = Lagged(times, i++);
        XutTimeStruct at = At(t);
        double v = static_cast<double>(t % 1013);
        // An insertion can yield no entry; it then adds nothing to the sum, like the skipped
        // samples in the vector's loop.
        if (XutRingEntry *e = XutRingInsertValue(h, &at, &v, 2, 0))
            sum += *static_cast<double *>(e->value.ptr);
    }
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
    XutRingDestroy(ring);
}
BENCHMARK(BM_RingInsertOutOfOrder);

void BM_VectorInsertOutOfOrder(benchmark::State &state) {
    std::vector<std::pair<X_INT8, double>> v;
    for (int i = 0; i < kSize; i++)
        v.emplace_back(static_cast<X_INT8>(i) * 1000, i);
    std::vector<X_INT8> times = LaggingTimes(1 << 16);
    double sum = 0;
    size_t i = 0;
    // upper_bound passes the searched time first and the element second. With a strict comparison,
    // a sample goes behind those already held for the same time.
    auto by_time = [](X_INT8 t, const std::pair<X_INT8, double> &e) { return t < e.first; };
    for (auto _ : state) {
        X_INT8 t = Lagged(times, i++);
        double value = static_cast<double>(t % 1013);
        if (t <= v.front().first)
            continue; // not newer than the oldest held: dropped, as the ring does
        auto at = std::upper_bound(v.begin(), v.end(), t, by_time);
        // insert may move the storage, so its returned iterator replaces the old one. The value
        // has to be read before the erase below, which invalidates that iterator.
        at = v.insert(at, {t, value});
        sum += at->second;
        // Brings the vector back to 1024 entries. The new sample is never the one removed, since
        // the test above ensures that it stands behind the front.
        v.erase(v.begin());
    }
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VectorInsertOutOfOrder);

// Growth: a million samples into one growing buffer (which stops at 32767 entries).
void BM_RingGrowth(benchmark::State &state) {
    // The samples cover only 10,000 s, a small part of this span.
    XutTimeStruct zero{0, 0}, span{100000000000LL, 0}, clock{4000000000LL, 0};
    XutSetCurrentTimeStruct(&clock);
    double sum = 0;
    for (auto _ : state) {
        // Created anew in each iteration, so that growth from the initial size is timed each time,
        // together with creation and destruction.
        XutRing ring = XutRingCreate(4, "_bench");
        XutRingHdr h = XutRingAddBuffer(ring, &span, &zero, 2);
        XutRingSetTimeRepeat(h, 1);
        for (X_INT8 i = 0; i < 1000000; i++) {
            XutTimeStruct at = At(i * kStepUs);
            double v = static_cast<double>(i);
            XutRingArchiveValue(ring, &at, &v, 2, 0);
        }
        sum += XutRingZeroSpan(ring);
        XutRingDestroy(ring);
    }
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RingGrowth)->Unit(benchmark::kMillisecond);

void BM_VectorGrowth(benchmark::State &state) {
    double sum = 0;
    for (auto _ : state) {
        // No reserve, so the cost of repeated reallocation is part of the measurement.
        std::vector<std::pair<X_INT8, double>> v;
        for (X_INT8 i = 0; i < 1000000; i++)
            v.emplace_back(i * kStepUs, static_cast<double>(i));
        // Counts a million entries per round; as the ring stops growing long before that, this
        // counter is not expected to equal the ring's.
        sum += static_cast<double>(v.size());
    }
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VectorGrowth)->Unit(benchmark::kMillisecond);

// ---- reading

// A fixed buffer of n entries, 1 ms apart, wrapped once.
XutRing Filled(X_INT4 n, XutRingHdr *buffer) {
    XutTimeStruct zero{0, 0}, clock{4000000000LL, 0};
    XutSetCurrentTimeStruct(&clock);
    XutRing ring = XutRingCreate(4, "_bench");
    XutRingHdr h = XutRingAddFixedBuffer(ring, n, &zero);
    XutRingSetTimeRepeat(h, 1);
    XutRingSetValueRepeat(h, 1);
    // Archives half as many samples again as fit, so the oldest half is overwritten. For n =
    // 10,000 the samples 0 to 14,999 go in and 5,000 to 14,999 remain; the vector benchmarks build
    // exactly that remainder.
    for (X_INT8 i = 0; i < n + n / 2; i++) {
        XutTimeStruct at = At(i * 1000);
        // Both factors are prime, so the values scatter without repeating within 10,007
        // consecutive samples. They are whole numbers, which keeps sums exact.
        double v = static_cast<double>((i * 7919) % 10007);
        XutRingArchiveValue(ring, &at, &v, 2, 0);
    }
    *buffer = h;
    // The ring belongs to the caller, who must destroy it; the handle in buffer is of use only
    // until then.
    return ring;
}

std::vector<X_INT8> QueryTimes(X_INT8 lo, X_INT8 hi) {
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<X_INT8> d(lo, hi);
    // 4096 is a power of two because the callers wrap their index with & 4095.
    std::vector<X_INT8> out(4096);
    for (X_INT8 &t : out)
        t = d(rng);
    return out;
}

void BM_RingFindTime(benchmark::State &state) {
    auto n = static_cast<X_INT4>(state.range(0));
    XutRingHdr h;
    XutRing ring = Filled(n, &h);
    // The range starts at the oldest time held, so each query has an entry at or before it and the
    // lookup result can be read directly. For n = 100 the buffer holds 50,000 to 149,000 and the
    // queries run from 50,000 to 150,000, both ends included.
    std::vector<X_INT8> q =
        QueryTimes(static_cast<X_INT8>(n / 2) * 1000, static_cast<X_INT8>(n + n / 2) * 1000);
    double sum = 0;
    size_t i = 0;
    for (auto _ : state) {
        XutTimeStruct t = At(q[i++ & 4095]);
        sum += static_cast<double>(XutRingFindTime(h, &t)->time.microseconds);
    }
    benchmark::DoNotOptimize(sum);
    // The checksum: one pass over the queries, comparable with the vector's.
    sum = 0;
    for (X_INT8 query : q) {
        XutTimeStruct t = At(query);
        sum += static_cast<double>(XutRingFindTime(h, &t)->time.microseconds);
    }
    state.counters["checksum"] = sum;
    XutRingDestroy(ring);
}
BENCHMARK(BM_RingFindTime)->Arg(100)->Arg(10000)->Arg(32767);

void BM_VectorFindTime(benchmark::State &state) {
    auto n = static_cast<X_INT8>(state.range(0));
    std::vector<X_INT8> times;
    for (X_INT8 i = n / 2; i < n + n / 2; i++)
        times.push_back(i * 1000);
    std::vector<X_INT8> q = QueryTimes((n / 2) * 1000, (n + n / 2) * 1000);
    double sum = 0;
    size_t i = 0;
    for (auto _ : state) {
        X_INT8 t = q[i++ & 4095];
        // The last time not after t is the one before upper_bound: with n = 100, 50,500 gives
        // 50,000. Stepping back is valid even for the lowest query, which equals the first
        // element.
        auto at = std::upper_bound(times.begin(), times.end(), t) - 1;
        sum += static_cast<double>(*at % 1000000);
    }
    benchmark::DoNotOptimize(sum);
    sum = 0;
    for (X_INT8 query : q)
        sum += static_cast<double>(*(std::upper_bound(times.begin(), times.end(), query) - 1) %
                                   1000000);
    state.counters["checksum"] = sum;
}
BENCHMARK(BM_VectorFindTime)->Arg(100)->Arg(10000)->Arg(32767);

// Traversal callback: arg points to the caller's running sum, which goes on growing across
// iterations and is divided by their number at the end.
X_INT4 AddValue(XutRingEntry *e, X_PTR arg) {
    *static_cast<double *>(arg) += *static_cast<double *>(e->value.ptr);
    return 0;
}

// Per step: a traversal of 10,000 steps, one per entry.
void BM_RingTraverse(benchmark::State &state) {
    XutRingHdr h;
    XutRing ring = Filled(10000, &h);
    // Starts at the oldest sample left by Filled and ends 9,999 steps later at the newest, 14,999
    // ms, which makes 10,000 steps with both ends counted. The item count below relies on that.
    XutTimeStruct start = At(5000 * 1000), step = At(1000), span = At(9999 * 1000);
    double sum = 0;
    for (auto _ : state)
        XutRingTraverse(ring, &start, &step, &span, AddValue, &sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10000);
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
    XutRingDestroy(ring);
}
BENCHMARK(BM_RingTraverse);

void BM_VectorTraverse(benchmark::State &state) {
    std::vector<std::pair<X_INT8, double>> v;
    for (X_INT8 i = 5000; i < 15000; i++)
        v.emplace_back(i * 1000, static_cast<double>((i * 7919) % 10007));
    double sum = 0;
    for (auto _ : state) {
        for (const auto &e : v)
            sum += e.second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10000);
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VectorTraverse);

void BM_RingGetMaxMin(benchmark::State &state) {
    XutRingHdr h;
    XutRing ring = Filled(20000, &h);
    // The buffer holds 10,000 to 29,999 ms, so the window from 12,000 to 22,000 ms lies inside it
    // and neither result comes from a missing stretch.
    XutTimeStruct start = At(12000 * 1000), span = At(10000 * 1000), step = At(1000);
    double sum = 0;
    for (auto _ : state) {
        XutRingEntry *lo, *hi;
        XutRingGetMaxMin(ring, &start, &span, &step, &lo, &hi);
        sum += *static_cast<double *>(lo->value.ptr) + *static_cast<double *>(hi->value.ptr);
    }
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
    XutRingDestroy(ring);
}
BENCHMARK(BM_RingGetMaxMin);

void BM_VectorMinMax(benchmark::State &state) {
    std::vector<double> v;
    // The samples of the ring's window, 12,000 to 21,999 ms, as bare values without their times.
    for (X_INT8 i = 12000; i < 22000; i++)
        v.push_back(static_cast<double>((i * 7919) % 10007));
    double sum = 0;
    for (auto _ : state) {
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        sum += *lo + *hi;
    }
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VectorMinMax);

} // namespace
