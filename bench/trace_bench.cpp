// Traces: a line below the trace's level against the inline comparison callers make, and a
// written line against the plain formatted write and flush it stands on. Each runs before
// and after the thread switch (argument 0 and 1), which adds the process mutex.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void SwitchIfAsked(const benchmark::State &state) {
    if (state.range(0) == 1)
        XutInitThreads();
}

void BM_TraceBelowLevel(benchmark::State &state) {
    SwitchIfAsked(state);
    XutTraceRec t = XutTraceCreate("bench", nullptr, 2, nullptr);
    XutTraceLevelSet(t, 2);
    long checksum = 0;
    for (auto _ : state) {
        checksum += XutTrace(t, 6, "never written %d\n", 1);
    }
    state.counters["checksum"] = static_cast<double>(checksum);
    XutTraceDestroy(&t);
}
BENCHMARK(BM_TraceBelowLevel)->Arg(0);

void BM_InlineLevelCompare(benchmark::State &state) {
    volatile X_INT4 level = 2;
    long checksum = 0;
    for (auto _ : state) {
        X_INT4 line = 6;
        benchmark::DoNotOptimize(line);
        if (line != 0 && line <= level)
            checksum += 7;
        checksum += 1;
    }
    state.counters["checksum"] = static_cast<double>(checksum);
}
BENCHMARK(BM_InlineLevelCompare)->Arg(0);

std::string BenchFile(const char *name) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir ? dir : "/tmp") + "/" + name +
           std::to_string(static_cast<long>(getpid()));
}

void BM_TraceWrittenLine(benchmark::State &state) {
    SwitchIfAsked(state);
    std::string file = BenchFile("plexcore66-trace-bench-");
    XutTraceRec t = XutTraceCreate("bench", file.c_str(), 2, nullptr);
    long checksum = 0, i = 0;
    for (auto _ : state) {
        XutTrace(t, 1, "line %ld of the benchmark\n", i++);
    }
    XutTraceDestroy(&t);
    X_INT4 size = 0;
    XutFileGetSize(file.c_str(), &size);
    checksum = size;
    unlink(file.c_str());
    state.counters["checksum"] = static_cast<double>(checksum);
}
BENCHMARK(BM_TraceWrittenLine)->Arg(0);

void WriteAndFlush(FILE *fp, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(fp, format, args);
    va_end(args);
    std::fflush(fp);
}

void BM_VfprintfFlush(benchmark::State &state) {
    std::string file = BenchFile("plexcore66-plain-bench-");
    FILE *fp = std::fopen(file.c_str(), "w");
    long i = 0;
    for (auto _ : state) {
        WriteAndFlush(fp, "line %ld of the benchmark\n", i++);
    }
    long checksum = std::ftell(fp);
    std::fclose(fp);
    unlink(file.c_str());
    state.counters["checksum"] = static_cast<double>(checksum);
}
BENCHMARK(BM_VfprintfFlush)->Arg(0);

// The switch cannot be undone, so the thread-mode runs come last.
BENCHMARK(BM_TraceBelowLevel)->Arg(1);
BENCHMARK(BM_TraceWrittenLine)->Arg(1);

} // namespace
