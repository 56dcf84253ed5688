// Subject tables: exact lookup against std::unordered_map keyed by the lower-cased
// subject, and traversal against a brute-force loop of XsubjectMatch over every stored
// pattern, with 10, 1,000 and 100,000 patterns of 4 to 6 components (about 10% holding
// "*" and 5% holding "..."). The subjects match only a few patterns at every size, so the
// curves show what the table costs. Also XsubjectMatch on typical pairs and building a
// table of 100,000 patterns.
// Checksums: the counter "found" is the number of values one lookup or walk reaches.
#include <plexcore/xmsg.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Measures a subject table by generating a repeatable set of patterns, storing them, and then
// looking up or walking subjects derived from one of them. CorpusOf makes the set for a size once
// and keeps it, so the table, map and brute-force runs of that size work on the same strings.
// Build turns a set into a table, which the calling benchmark must destroy. Traverse and
// BruteForce take a pointer to a Corpus member, which picks one of the three subjects.
struct Corpus {
    std::vector<std::string> patterns;
    std::string plain;   // a stored plain pattern
    std::string starred; // the plain subject with "*" in its last component
    std::string dotted;  // the plain subject's first three components, then "..."
};

// Folds only ASCII letters, whatever the locale. The map compares keys byte by byte, so both the
// stored patterns and the subject looked up have to pass through here.
std::string Lower(std::string s) {
    for (char &c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    return s;
}

Corpus MakeCorpus(std::size_t n) {
    // The fixed seed gives the same patterns on every run, which keeps the "found" counters
    // comparable. Adding or moving a call to rng changes all patterns generated after it.
    std::mt19937 rng(12345);
    Corpus corpus;
    corpus.patterns.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The third component carries the index i, so two patterns without wildcards are never
        // equal.
        std::vector<std::string> parts = {"Region" + std::to_string(rng() % 10),
                                          "desk" + std::to_string(rng() % 30),
                                          "Item" + std::to_string(i)};
        int extra = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < extra; ++k)
            parts.push_back("f" + std::to_string(rng() % 50));
        // Rolls 0 to 9 append "*" to a component after the first; rolls 10 to 14 replace the third
        // or a later one with "...". The first component therefore stays literal.
        unsigned roll = rng() % 100;
        if (roll < 10)
            parts[1 + rng() % (parts.size() - 1)] += "*";
        else if (roll < 15)
            parts[2 + rng() % (parts.size() - 2)] = "...";
        std::string p;
        for (const std::string &part : parts)
            p += "/" + part;
        corpus.patterns.push_back(p);
    }
    // The subject is a stored pattern without wildcards.
    for (const std::string &p : corpus.patterns) {
        if (p.find('*') == std::string::npos && p.find("...") == std::string::npos) {
            corpus.plain = p;
            break;
        }
    }
    std::string::size_type last = corpus.plain.rfind('/');
    // Keeping last + 2 characters retains the slash and the first letter of the last component:
    // "/Region3/desk12/Item4/f7" becomes "/Region3/desk12/Item4/f*".
    corpus.starred = corpus.plain.substr(0, last + 2) + "*";
    // The first slash is at 0, so the search from 1 finds the second, and the two outer calls step
    // on to the fourth. Cutting there turns "/Region3/desk12/Item4/f7" into
    // "/Region3/desk12/Item4/...". Patterns have at least four components, so a fourth slash
    // exists.
    std::string::size_type third =
        corpus.plain.find('/', corpus.plain.find('/', corpus.plain.find('/', 1) + 1) + 1);
    corpus.dotted = corpus.plain.substr(0, third) + "/...";
    return corpus;
}

const Corpus &CorpusOf(std::size_t n) {
    static Corpus *corpora[3] = {nullptr, nullptr, nullptr};
    // Sizes other than 10 and 1000 share the third slot, so a further size needs a slot of its
    // own. The sets are kept for the process, which keeps the returned references valid.
    int slot = n == 10 ? 0 : n == 1000 ? 1 : 2;
    if (corpora[slot] == nullptr)
        corpora[slot] = new Corpus(MakeCorpus(n));
    return *corpora[slot];
}

XsubjectTable Build(const Corpus &corpus) {
    XsubjectTable table = XsubjectTableCreate(4);
    // The value is the index plus one: pattern 0 is stored as 1 and not as null, which
    // BM_TableLookup would count as a miss.
    for (std::size_t i = 0; i < corpus.patterns.size(); ++i)
        XsubjectTableInsert(table, corpus.patterns[i].c_str(),
                            reinterpret_cast<X_PTR>(static_cast<std::uintptr_t>(i + 1)));
    return table;
}

// Counts the values a walk reaches and ignores what they are; arg is the address of the caller's
// std::int64_t total.
X_INT4 CountValue(XsubjectTraverseInfo *, X_PTR, X_PTR arg) {
    ++*static_cast<std::int64_t *>(arg);
    return 0;
}

void BM_TableLookup(benchmark::State &state) {
    const Corpus &corpus = CorpusOf(static_cast<std::size_t>(state.range(0)));
    XsubjectTable table = Build(corpus);
    std::int64_t found = 0;
    for (auto _ : state) {
        // The subject goes in with its mixed case, as it was stored; no lower-cased copy is made
        // on this side of the comparison.
        X_PTR v = XsubjectTableLookup(table, corpus.plain.c_str());
        benchmark::DoNotOptimize(v);
        found += v != nullptr;
    }
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    XsubjectTableDestroy(table, nullptr, nullptr);
}

void BM_MapLookup(benchmark::State &state) {
    const Corpus &corpus = CorpusOf(static_cast<std::size_t>(state.range(0)));
    std::unordered_map<std::string, void *> map;
    for (std::size_t i = 0; i < corpus.patterns.size(); ++i)
        map.emplace(Lower(corpus.patterns[i]), reinterpret_cast<void *>(i + 1));
    std::int64_t found = 0;
    for (auto _ : state) {
        // Lower runs inside the timed loop, so the map is charged for the copy and the case
        // folding as well as for the hash and the search.
        auto it = map.find(Lower(corpus.plain));
        found += it != map.end();
        benchmark::DoNotOptimize(it);
    }
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void Traverse(benchmark::State &state, const std::string Corpus::*subject) {
    const Corpus &corpus = CorpusOf(static_cast<std::size_t>(state.range(0)));
    XsubjectTable table = Build(corpus);
    std::int64_t found = 0;
    // The count runs on over all iterations, and the division below brings it back to the number
    // reached by one walk.
    for (auto _ : state)
        XsubjectTableTraverse(table, (corpus.*subject).c_str(), CountValue, &found);
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    XsubjectTableDestroy(table, nullptr, nullptr);
}

void BruteForce(benchmark::State &state, const std::string Corpus::*subject) {
    const Corpus &corpus = CorpusOf(static_cast<std::size_t>(state.range(0)));
    std::int64_t found = 0;
    for (auto _ : state) {
        for (const std::string &p : corpus.patterns) {
            // Starts at 0 for each pattern, so that no result is carried over from the pattern
            // before.
            X_INT4 r = 0;
            XsubjectMatch(p.c_str(), (corpus.*subject).c_str(), &r);
            found += r;
        }
    }
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_TableTraverse(benchmark::State &state) {
    Traverse(state, &Corpus::plain);
}
void BM_TableTraverseStar(benchmark::State &state) {
    Traverse(state, &Corpus::starred);
}
void BM_TableTraverseDots(benchmark::State &state) {
    Traverse(state, &Corpus::dotted);
}
void BM_BruteForceTraverse(benchmark::State &state) {
    BruteForce(state, &Corpus::plain);
}
void BM_BruteForceTraverseStar(benchmark::State &state) {
    BruteForce(state, &Corpus::starred);
}
void BM_BruteForceTraverseDots(benchmark::State &state) {
    BruteForce(state, &Corpus::dotted);
}

// The pairs a server connection meets per message: an exact subscription, a "*" in one
// component, a "..." tail, and a miss in the last component.
void BM_SubjectMatch(benchmark::State &state) {
    // The left strings have mixed case and the right ones are lower case, so a pair can match only
    // if the comparison ignores case.
    static const char *const pairs[][2] = {
        {"/Region3/desk12/Item4711/f7", "/region3/desk12/item4711/f7"},
        {"/Region3/desk*/Item4711/f7", "/region3/desk12/item4711/f7"},
        {"/Region3/desk12/...", "/region3/desk12/item4711/f7"},
        {"/Region3/desk12/Item4711/f8", "/region3/desk12/item4711/f7"},
    };
    std::int64_t found = 0;
    for (auto _ : state) {
        for (const auto &pair : pairs) {
            X_INT4 r = 0;
            XsubjectMatch(pair[0], pair[1], &r);
            found += r;
        }
    }
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    // The factor 4 is the number of entries in pairs and has to change with it.
    state.SetItemsProcessed(state.iterations() * 4);
}

void BM_TableBuild(benchmark::State &state) {
    // Fetched before the loop, so generating the strings is not timed. Each iteration covers
    // building the table, reading its size and destroying it.
    const Corpus &corpus = CorpusOf(100000);
    std::int64_t size = 0;
    for (auto _ : state) {
        XsubjectTable table = Build(corpus);
        size = XsubjectTableGetSize(table);
        XsubjectTableDestroy(table, nullptr, nullptr);
    }
    // The size is overwritten in each iteration and not summed, so it is reported without a
    // division.
    state.counters["found"] = static_cast<double>(size);
}

} // namespace

BENCHMARK(BM_TableLookup)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_MapLookup)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_TableTraverse)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_BruteForceTraverse)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_TableTraverseStar)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_BruteForceTraverseStar)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_TableTraverseDots)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_BruteForceTraverseDots)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_SubjectMatch);
BENCHMARK(BM_TableBuild)->Unit(benchmark::kMillisecond);
