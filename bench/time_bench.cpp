// Stamping a time with the default converter (every trace line does it, under the
// process mutex), in one thread and in four after the thread switch, against a plain
// localtime_r + strftime of the same times.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

constexpr double kStart = 1736937005.0;

// Sums the characters of each text so that a faster wrong text cannot pass unnoticed.
long Checksum(const char *text) {
    long sum = 0;
    for (const char *p = text; *p != '\0'; p++)
        sum += *p;
    return sum;
}

void StampLoop(benchmark::State &state) {
    long sum = 0;
    double t = kStart;
    for (auto _ : state) {
        sum += Checksum(XutTimeNumToStr(t));
        t += 1.0;
    }
    state.counters["checksum"] = static_cast<double>(sum);
}

// Registered first: the switch cannot be undone within the process.
void BM_TimeNumToStr_BeforeSwitch(benchmark::State &state) {
    StampLoop(state);
}
BENCHMARK(BM_TimeNumToStr_BeforeSwitch);

void BM_TimeNumToStr_AfterSwitch(benchmark::State &state) {
    if (state.thread_index() == 0)
        XutInitThreads();
    StampLoop(state);
}
BENCHMARK(BM_TimeNumToStr_AfterSwitch)->Threads(1)->Threads(4);

void BM_LocaltimeStrftime(benchmark::State &state) {
    long sum = 0;
    double t = kStart;
    char text[16];
    for (auto _ : state) {
        time_t whole = static_cast<time_t>(t);
        tm local{};
        localtime_r(&whole, &local);
        strftime(text, sizeof text, "%H:%M:%S", &local);
        sum += Checksum(text);
        t += 1.0;
    }
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_LocaltimeStrftime)->Threads(1)->Threads(4);

} // namespace
