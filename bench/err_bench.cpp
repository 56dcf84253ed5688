// The cost of setting and reading the error number on a failure path, before and after
// the thread switch, against a plain thread_local store.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

namespace {

thread_local int plain_word = 0;

void SetGetLoop(benchmark::State &state) {
    long sum = 0;
    X_INT4 n = 0;
    for (auto _ : state) {
        XutErrNumSet(n++ & 1023);
        sum += XutErrNumGet();
    }
    benchmark::DoNotOptimize(sum);
    state.counters["checksum"] = static_cast<double>(sum);
}

// Registered first: the switch cannot be undone within the process.
void BM_ErrNumSetGet_BeforeSwitch(benchmark::State &state) {
    SetGetLoop(state);
}
BENCHMARK(BM_ErrNumSetGet_BeforeSwitch);

void BM_ErrNumSetGet_AfterSwitch(benchmark::State &state) {
    XutInitThreads();
    SetGetLoop(state);
}
BENCHMARK(BM_ErrNumSetGet_AfterSwitch);

void BM_ThreadLocalIntSetGet(benchmark::State &state) {
    long sum = 0;
    int n = 0;
    for (auto _ : state) {
        plain_word = n++ & 1023;
        benchmark::ClobberMemory();
        sum += plain_word;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_ThreadLocalIntSetGet);

} // namespace
