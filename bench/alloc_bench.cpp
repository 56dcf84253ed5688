// Checked allocation against the C heap it stands on: pairs of 16 B to 4 KiB.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Times one allocation, two writes, two reads and a release per round, with the allocator pair
// passed in as callables so that both benchmarks share one loop. Writing the first and the last
// byte puts both ends of the block to use, so size must be at least 1.
template <typename Alloc, typename Free>
void Pairs(benchmark::State &state, Alloc alloc, Free release) {
    const auto size = static_cast<size_t>(state.range(0));
    long sum = 0;
    for (auto _ : state) {
        auto *p = static_cast<unsigned char *>(alloc(size));
        // The cast keeps the low byte: a 16-byte round adds 16 + 1 = 17 to the sum, a 256-byte
        // round 0 + 1 = 1.
        p[0] = static_cast<unsigned char>(size);
        p[size - 1] = 1;
        benchmark::DoNotOptimize(p);
        sum += p[0] + p[size - 1];
        release(p);
    }
    state.counters["checksum"] = static_cast<double>(sum);
}

void BM_XutMallocCheckFreeCheck(benchmark::State &state) {
    Pairs(
        state, [](size_t n) { return XutMallocCheck(n, "bench", __FILE__, __LINE__); },
        [](void *p) { XutFreeCheck(p, "bench", __FILE__, __LINE__); });
}
BENCHMARK(BM_XutMallocCheckFreeCheck)->RangeMultiplier(4)->Range(16, 4096);

void BM_MallocFree(benchmark::State &state) {
    Pairs(
        state, [](size_t n) { return std::malloc(n); }, [](void *p) { std::free(p); });
}
BENCHMARK(BM_MallocFree)->RangeMultiplier(4)->Range(16, 4096);

} // namespace
