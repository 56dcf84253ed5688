// XutStrCmpi against the C library's strcasecmp, on short option-like names and on long
// strings that differ only in case.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <string>
#include <strings.h>
#include <utility>
#include <vector>

namespace {

// Times a case-insensitive comparison over a fixed list of string pairs, picked by the benchmark
// argument: 0 takes six short pairs, 1 takes one pair of 4096 characters. Both benchmarks hand a
// lambda to the same Run template, so the data, the loop and the checksum are shared and only the
// call differs. After the timed loop, one more pass turns the signs of the results into a counter.
std::vector<std::pair<std::string, std::string>> ShortPairs() {
    return {{"server_names", "SERVER_NAMES"},           {"trace_level", "Trace_Level"},
            {"real_number_format", "real_number_f"},    {"verbose", "VERBOSF"},
            {"ipc_gmd_directory", "IPC_GMD_DIRECTORY"}, {"prompt", "prompt"}};
}

std::vector<std::pair<std::string, std::string>> LongPairs() {
    std::string a, b;
    for (int i = 0; i < 4096; ++i) {
        char c = static_cast<char>('a' + i % 26);
        a += c;
        // Subtracting 32 is the ASCII step to upper case: i = 0 gives 'a' against 'A', while i = 1
        // gives 'b' on both sides.
        b += (i % 3 == 0) ? static_cast<char>(c - 32) : c;
    }
    return {{a, b}};
}

template <typename Compare> void Run(benchmark::State &state, bool long_strings, Compare compare) {
    auto pairs = long_strings ? LongPairs() : ShortPairs();
    size_t i = 0;
    for (auto _ : state) {
        const auto &p = pairs[i];
        benchmark::DoNotOptimize(compare(p.first.c_str(), p.second.c_str()));
        if (++i == pairs.size())
            i = 0;
    }
    // The signs over one pass: the same for every comparison that orders alike.
    long sum = 0;
    // Weights 1, 3, 9 and so on give each sequence of signs its own sum. For the short pairs only
    // the third (+1) and fourth (-1) differ, so the sum is 9 - 27 = -18.
    long weight = 1;
    for (const auto &p : pairs) {
        int r = compare(p.first.c_str(), p.second.c_str());
        sum += weight * (r < 0 ? -1 : r > 0 ? 1 : 0);
        weight *= 3;
    }
    state.counters["checksum"] = static_cast<double>(sum);
}

void BM_XutStrCmpi(benchmark::State &state) {
    Run(state, state.range(0) != 0, [](const char *a, const char *b) { return XutStrCmpi(a, b); });
}
BENCHMARK(BM_XutStrCmpi)->Arg(0)->Arg(1);

void BM_strcasecmp(benchmark::State &state) {
    Run(state, state.range(0) != 0, [](const char *a, const char *b) { return strcasecmp(a, b); });
}
BENCHMARK(BM_strcasecmp)->Arg(0)->Arg(1);

} // namespace
