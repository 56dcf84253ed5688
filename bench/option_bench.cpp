// Option lookups of present, absent and old names against a case-insensitive
// std::unordered_map over the same names; reading a kept option record; parsing the short
// command string a control message brings.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Lower-cases each character before mixing it in, so names that NoCaseEqual calls equal get the
// same hash, as unordered_map requires: "Ab" and "aB" both give 97 * 31 + 98 = 3105. The cast to
// unsigned char is needed because tolower is undefined for negative char values.
struct NoCaseHash {
    size_t operator()(const std::string &s) const {
        size_t h = 0;
        for (char c : s)
            h = h * 31 + static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
        return h;
    }
};
struct NoCaseEqual {
    bool operator()(const std::string &a, const std::string &b) const {
        // Besides being quick, the size test keeps b[i] in range in the loop below.
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }
};

// 100 options of the benchmark's own beside the library's.
std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i)
        names.push_back("bench_option_" + std::to_string(i));
    return names;
}

// The library calls a benchmark function several times while it settles the iteration count, so
// the flag keeps the options from being created again.
void Setup() {
    static bool done = false;
    if (done)
        return;
    done = true;
    for (const std::string &n : Names())
        XutOptionCreate(n.c_str(), X_OPTION_NUMERIC);
    // Created only when the lookup finds nothing under this name.
    if (XutOptionLookup("project") == nullptr)
        XutOptionCreate("project", X_OPTION_ENUM);
}

void BM_OptionLookup(benchmark::State &state, const char *name) {
    Setup();
    long found = 0;
    for (auto _ : state) {
        XutOption o = XutOptionLookup(name);
        // Adds 1 for a hit and 0 for a miss, so the counter ends at the iteration count or at 0.
        found += o != nullptr;
        benchmark::DoNotOptimize(o);
    }
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK_CAPTURE(BM_OptionLookup, present, "BENCH_OPTION_42");
BENCHMARK_CAPTURE(BM_OptionLookup, absent, "bench_option_none");
BENCHMARK_CAPTURE(BM_OptionLookup, old_name, "application");

void BM_UnorderedMapLookup(benchmark::State &state, const char *name) {
    std::unordered_map<std::string, int, NoCaseHash, NoCaseEqual> map;
    int i = 0;
    for (const std::string &n : Names())
        map.emplace(n, i++);
    map.emplace("project", i);
    long found = 0;
    for (auto _ : state) {
        // The key type is std::string, so each find builds a temporary string from name, and that
        // cost is part of the time.
        auto it = map.find(name);
        found += it != map.end();
        benchmark::DoNotOptimize(it);
    }
    state.counters["found"] = static_cast<double>(found);
}
// The map holds this name in lower case, so a hit depends on the case-folding hash and comparison.
BENCHMARK_CAPTURE(BM_UnorderedMapLookup, present, "BENCH_OPTION_42");
BENCHMARK_CAPTURE(BM_UnorderedMapLookup, absent, "bench_option_none");

void BM_OptionGetNum(benchmark::State &state) {
    Setup();
    XutOption o = XutOptionLookup("bench_option_7");
    // Set once before the loop, so each read should add 2.5 to the checksum.
    XutOptionSetNum(o, 2.5);
    double sum = 0;
    for (auto _ : state) {
        X_REAL8 v = 0;
        XutOptionGetNum(o, &v);
        sum += v;
    }
    state.counters["checksum"] = sum;
}
BENCHMARK(BM_OptionGetNum);

int Quiet(X_CONST_STR, va_list) {
    return 0;
}

void BM_CommandParseEcho(benchmark::State &state) {
    Setup();
    // Static because a lambda without captures, which can convert to a plain function pointer, may
    // still use it.
    static long lines = 0;
    XutSetOutputFunc([](X_CONST_STR, va_list) -> int {
        ++lines;
        return 0;
    });
    for (auto _ : state)
        XutCommandParseStr("echo hello there");
    // The counting function is replaced once the loop ends, so later output is dropped and not
    // counted.
    XutSetOutputFunc(Quiet);
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_CommandParseEcho);

} // namespace
