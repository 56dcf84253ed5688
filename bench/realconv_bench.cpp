// Real converters over a million values each, against a plain byte-reversal loop over
// the same array. Each run prints a checksum of the converted bytes as a counter.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Times the library's in-place real converters over an array of 2^20 values, with a plain byte
// reversal of the same array as the baseline. The small benchmark functions pick a pair of
// converters and their flags, and Convert or ByteSwap runs them as timed rounds of there and back.
// The input is built before timing starts, and the bytes left after the last round are hashed into
// a counter.
constexpr std::size_t kValues = 1 << 20;

// The generator has a fixed seed, so each run and each converter of the same type starts from the
// same numbers between -1e6 and 1e6.
template <typename T> std::vector<T> Values() {
    std::mt19937_64 rng(66);
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    std::vector<T> v(kValues);
    for (auto &x : v)
        x = static_cast<T>(dist(rng));
    return v;
}

// Order matters in this hash: the sum is multiplied before each value is added, wrapping modulo
// 2^64.
template <typename T> std::uint64_t Checksum(const std::vector<T> &v) {
    std::uint64_t sum = 0;
    for (const auto &x : v) {
        // Zeroed first because a float fills only four of the eight bytes.
        std::uint64_t bits = 0;
        std::memcpy(&bits, &x, sizeof x);
        sum = sum * 1099511628211ull + bits;
    }
    return sum;
}

// Converts there and back each round, so the array stays in range and every round
// works on the same kind of input.
template <typename T>
void Convert(benchmark::State &state, X_BOOL (*there)(X_PTR, X_INT4, X_INT4), X_INT4 s1, X_INT4 d1,
             X_BOOL (*back)(X_PTR, X_INT4, X_INT4), X_INT4 s2, X_INT4 d2) {
    auto v = Values<T>();
    for (auto _ : state) {
        for (auto &x : v)
            there(&x, s1, d1);
        for (auto &x : v)
            back(&x, s2, d2);
        benchmark::ClobberMemory();
    }
    // Each round touches every value twice, hence 2,097,152 items per iteration.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues * 2));
    // The remainder stays below 2^53, so the double holds it exactly.
    state.counters["checksum"] = static_cast<double>(Checksum(v) % 1000000007ull);
}

// Two reversals restore each value, so the checksum does not depend on the number of rounds.
template <typename T> void ByteSwap(benchmark::State &state, X_PTR (*swap)(X_PTR)) {
    auto v = Values<T>();
    for (auto _ : state) {
        for (auto &x : v)
            swap(&x);
        for (auto &x : v)
            swap(&x);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues * 2));
    state.counters["checksum"] = static_cast<double>(Checksum(v) % 1000000007ull);
}

// The return trip takes the first pair of flags exchanged: 0, 1 going there and 1, 0 coming back.
void BM_Real4IeeeIbm370(benchmark::State &s) {
    Convert<float>(s, XutSwapReal4IeeeToIbm370, 0, 1, XutSwapReal4Ibm370ToIeee, 1, 0);
}
void BM_Real4IeeeDecF(benchmark::State &s) {
    Convert<float>(s, XutSwapReal4IeeeToDecF, 0, 0, XutSwapReal4DecFToIeee, 0, 0);
}
void BM_Real8IeeeIbm370(benchmark::State &s) {
    Convert<double>(s, XutSwapReal8IeeeToIbm370, 0, 1, XutSwapReal8Ibm370ToIeee, 1, 0);
}
void BM_Real8IeeeDecD(benchmark::State &s) {
    Convert<double>(s, XutSwapReal8IeeeToDecD, 0, 0, XutSwapReal8DecDToIeee, 0, 0);
}
void BM_Real8IeeeDecG(benchmark::State &s) {
    Convert<double>(s, XutSwapReal8IeeeToDecG, 0, 0, XutSwapReal8DecGToIeee, 0, 0);
}
void BM_Real4ByteSwap(benchmark::State &s) {
    ByteSwap<float>(s, XutSwapFourBytes);
}
void BM_Real8ByteSwap(benchmark::State &s) {
    ByteSwap<double>(s, XutSwapEightBytes);
}

BENCHMARK(BM_Real4ByteSwap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Real4IeeeIbm370)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Real4IeeeDecF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Real8ByteSwap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Real8IeeeIbm370)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Real8IeeeDecD)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Real8IeeeDecG)->Unit(benchmark::kMillisecond);

} // namespace
