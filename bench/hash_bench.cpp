// Hash tables against std::unordered_map: lookups that hit and miss, and inserts from an
// empty table through every growth, for string, case-insensitive string and integer keys.
// Checksums: the sum of the values one pass of lookups finds, and the size a build ends with.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Runs the same keys and values through the three xut hash tables and through std::unordered_map,
// so that results compare case by case. Keys builds the present and absent keys, Filled loads a
// table from them, and the lookup benchmarks step through the keys in insertion order. The std
// side repeats these steps in templates that take a map type and a key accessor. Both sides must
// keep the same keys and values, because matching checksums are the sign that they did the same
// work.
enum class Kind { Str, Stri, Int };

// Mixed case, so that the case-insensitive tables fold on every byte pair.
std::vector<std::string> MakeKeys(size_t n, const char *prefix) {
    std::vector<std::string> keys;
    keys.reserve(n);
    char text[48];
    for (size_t i = 0; i < n; ++i) {
        // The multiplier scatters the numbers, and they stay distinct because the modulus is a
        // prime larger than any i used here: i = 0 gives 0 and i = 1 gives 654435747. The largest
        // run needs a 64-bit size_t for the product.
        std::snprintf(text, sizeof text, "%s_Option_%zu", prefix, i * 2654435761u % 1000000007u);
        keys.emplace_back(text);
    }
    return keys;
}

X_PTR Word(intptr_t n) {
    return reinterpret_cast<X_PTR>(n);
}

struct Keys {
    std::vector<std::string> present, absent;
    std::vector<intptr_t> ints_present, ints_absent;
    explicit Keys(size_t n) : present(MakeKeys(n, "Server")), absent(MakeKeys(n, "client")) {
        for (size_t i = 0; i < n; ++i) {
            ints_present.push_back(static_cast<intptr_t>(i * 7919));
            // A multiple of 7919 plus one is not itself a multiple of 7919, so these keys miss:
            // 7920 falls between the present keys 7919 and 15838.
            ints_absent.push_back(static_cast<intptr_t>(i * 7919 + 1));
        }
    }
    // For the string kinds the result points into the vectors held here, so it is good only while
    // this object lives and its vectors stay unchanged.
    X_PTR Key(Kind kind, size_t i, bool hit) {
        if (kind == Kind::Int)
            return Word(hit ? ints_present[i] : ints_absent[i]);
        return (hit ? present : absent)[i].data();
    }
};

XutHash Create(Kind kind) {
    switch (kind) {
    case Kind::Str:
        return XutHashCreateStr(0);
    case Kind::Stri:
        return XutHashCreateStri(0);
    case Kind::Int:
        break;
    }
    return XutHashCreateInt(0);
}

// Stores i + 1 rather than i, so that no value is a null pointer and each key found adds to the
// checksum. The caller destroys the table.
XutHash Filled(Kind kind, Keys &keys) {
    XutHash t = Create(kind);
    for (size_t i = 0; i < keys.present.size(); ++i)
        XutHashInsert(t, keys.Key(kind, i, true), Word(static_cast<intptr_t>(i + 1)));
    return t;
}

void XutLookup(benchmark::State &state, Kind kind, bool hit) {
    auto n = static_cast<size_t>(state.range(0));
    Keys keys(n);
    XutHash t = Filled(kind, keys);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(XutHashLookup(t, keys.Key(kind, i, hit)));
        // Wrapping by comparison keeps a division out of the timed loop.
        if (++i == n)
            i = 0;
    }
    // This pass is not timed. With n = 100 and each key found it gives 1 + 2 + ... + 100 = 5050.
    intptr_t sum = 0;
    for (i = 0; i < n; ++i)
        sum += reinterpret_cast<intptr_t>(XutHashLookup(t, keys.Key(kind, i, hit)));
    state.counters["checksum"] = static_cast<double>(sum);
    XutHashDestroy(t, nullptr, nullptr);
}

void XutInsert(benchmark::State &state, Kind kind) {
    auto n = static_cast<size_t>(state.range(0));
    Keys keys(n);
    long sum = 0;
    for (auto _ : state) {
        // Creation, growth and destruction all fall inside the timing, as they do for the local
        // map in StdInsert.
        XutHash t = Filled(kind, keys);
        sum = XutHashGetSize(t);
        XutHashDestroy(t, nullptr, nullptr);
    }
    state.counters["checksum"] = static_cast<double>(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// The reference: the same folding rule as the case-insensitive table.
struct FoldHash {
    size_t operator()(std::string_view s) const {
        uint32_t h = 0;
        for (char c : s) {
            int v = static_cast<signed char>(c);
            // Unsigned arithmetic wraps at 32 bits. "Ab" and "ab" both start with 97 and end with
            // 97 * 27 + 98 = 2717.
            h = h * 27u + static_cast<uint32_t>(v >= 'A' && v <= 'Z' ? v + 32 : v);
        }
        return h;
    }
};
struct FoldEqual {
    bool operator()(std::string_view a, std::string_view b) const {
        // Keys that are equal here must hash alike in FoldHash, so both fold just the letters A to
        // Z. The length check also keeps b[i] within range.
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            char x = a[i], y = b[i];
            if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y))
                return false;
        }
        return true;
    }
};

template <typename Map, typename KeyOf>
void StdLookup(benchmark::State &state, bool hit, KeyOf key_of) {
    auto n = static_cast<size_t>(state.range(0));
    // Declared before the map and so destroyed after it: the string maps hold views into these
    // strings, not copies.
    Keys keys(n);
    Map map;
    for (size_t i = 0; i < n; ++i)
        map.emplace(key_of(keys, i, true), static_cast<intptr_t>(i + 1));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(key_of(keys, i, hit)));
        if (++i == n)
            i = 0;
    }
    intptr_t sum = 0;
    for (i = 0; i < n; ++i) {
        auto it = map.find(key_of(keys, i, hit));
        sum += it != map.end() ? it->second : 0;
    }
    state.counters["checksum"] = static_cast<double>(sum);
}

template <typename Map, typename KeyOf> void StdInsert(benchmark::State &state, KeyOf key_of) {
    auto n = static_cast<size_t>(state.range(0));
    Keys keys(n);
    long sum = 0;
    for (auto _ : state) {
        Map map;
        for (size_t i = 0; i < n; ++i)
            map.emplace(key_of(keys, i, true), static_cast<intptr_t>(i + 1));
        sum = static_cast<long>(map.size());
    }
    state.counters["checksum"] = static_cast<double>(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

auto StrKey = [](Keys &k, size_t i, bool hit) {
    return std::string_view((hit ? k.present : k.absent)[i]);
};
auto IntKey = [](Keys &k, size_t i, bool hit) {
    return hit ? k.ints_present[i] : k.ints_absent[i];
};
using StrMap = std::unordered_map<std::string_view, intptr_t>;
using StriMap = std::unordered_map<std::string_view, intptr_t, FoldHash, FoldEqual>;
using IntMap = std::unordered_map<intptr_t, intptr_t>;

// Begins with an arrow so that it can follow a BENCHMARK macro directly and still be extended, as
// with Unit below.
#define SIZES ->Arg(100)->Arg(10000)->Arg(1000000)

BENCHMARK_CAPTURE(XutLookup, str_hit, Kind::Str, true) SIZES;
BENCHMARK_CAPTURE(XutLookup, str_miss, Kind::Str, false) SIZES;
BENCHMARK_CAPTURE(XutLookup, stri_hit, Kind::Stri, true) SIZES;
BENCHMARK_CAPTURE(XutLookup, stri_miss, Kind::Stri, false) SIZES;
BENCHMARK_CAPTURE(XutLookup, int_hit, Kind::Int, true) SIZES;
BENCHMARK_CAPTURE(XutLookup, int_miss, Kind::Int, false) SIZES;
void StdStrLookup(benchmark::State &state, bool hit) {
    StdLookup<StrMap>(state, hit, StrKey);
}
void StdStriLookup(benchmark::State &state, bool hit) {
    StdLookup<StriMap>(state, hit, StrKey);
}
void StdIntLookup(benchmark::State &state, bool hit) {
    StdLookup<IntMap>(state, hit, IntKey);
}
void StdStrInsert(benchmark::State &state) {
    StdInsert<StrMap>(state, StrKey);
}
void StdStriInsert(benchmark::State &state) {
    StdInsert<StriMap>(state, StrKey);
}
void StdIntInsert(benchmark::State &state) {
    StdInsert<IntMap>(state, IntKey);
}

BENCHMARK_CAPTURE(StdStrLookup, str_hit, true) SIZES;
BENCHMARK_CAPTURE(StdStrLookup, str_miss, false) SIZES;
BENCHMARK_CAPTURE(StdStriLookup, stri_hit, true) SIZES;
BENCHMARK_CAPTURE(StdStriLookup, stri_miss, false) SIZES;
BENCHMARK_CAPTURE(StdIntLookup, int_hit, true) SIZES;
BENCHMARK_CAPTURE(StdIntLookup, int_miss, false) SIZES;

BENCHMARK_CAPTURE(XutInsert, str, Kind::Str) SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(XutInsert, stri, Kind::Stri) SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(XutInsert, int, Kind::Int) SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(StdStrInsert) SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(StdStriInsert) SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(StdIntInsert) SIZES->Unit(benchmark::kMicrosecond);

} // namespace
