// The tokenizer against strtok_r, and substring search against std::string_view::find.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

// Compares splitting a line into words with strtok_r, and finding a substring with string_view.
// Line builds the text for the tokenizers: "word0" to "word199", followed by a tab when the number
// is divisible by 3 and by two spaces otherwise, so runs of separators occur too. Both loops add
// up character 4 of each word, its first digit, which requires every word to have at least five
// characters. The search loops add up the offsets they find.
std::string Line() {
    std::string s;
    for (int i = 0; i < 200; i++)
        s += "word" + std::to_string(i) + (i % 3 == 0 ? "\t" : "  ");
    return s;
}

void BM_XutStrTok(benchmark::State &state) {
    const std::string line = Line();
    std::string work;
    long checksum = 0;
    for (auto _ : state) {
        work = line;
        char *rest = work.data();
        // The same variable is input and output: each call continues where the last one left rest,
        // until no word is left.
        while (char *word = XutStrTok(rest, &rest))
            checksum += static_cast<unsigned char>(word[4]);
    }
    state.counters["checksum"] = static_cast<double>(checksum);
}
BENCHMARK(BM_XutStrTok);

void BM_StrtokR(benchmark::State &state) {
    const std::string line = Line();
    std::string work;
    long checksum = 0;
    for (auto _ : state) {
        // strtok_r writes terminators into its input, so each round needs a fresh copy. The other
        // tokenizer's loop makes the same copy, which keeps the two comparable.
        work = line;
        char *save = nullptr;
        for (char *word = strtok_r(work.data(), " \t\n\v\f\r", &save); word != nullptr;
             word = strtok_r(nullptr, " \t\n\v\f\r", &save))
            checksum += static_cast<unsigned char>(word[4]);
    }
    state.counters["checksum"] = static_cast<double>(checksum);
}
BENCHMARK(BM_StrtokR);

// Arg: length of the string searched; the pattern stands at its end.
std::string Haystack(int64_t n) {
    // The filler has no 'n', so no match can begin before offset n.
    return std::string(static_cast<size_t>(n), 'a') + "needle";
}

void BM_XutFindSubString(benchmark::State &state) {
    const std::string hay = Haystack(state.range(0));
    long checksum = 0;
    for (auto _ : state)
        checksum += XutFindSubString("needle", hay.c_str());
    // The size includes the six characters of the pattern: 22 bytes for an argument of 16.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * hay.size()));
    state.counters["checksum"] = static_cast<double>(checksum);
}
BENCHMARK(BM_XutFindSubString)->Arg(16)->Arg(250)->Arg(4096);

void BM_StringViewFind(benchmark::State &state) {
    const std::string hay = Haystack(state.range(0));
    long checksum = 0;
    for (auto _ : state) {
        // The same strlen the C interface pays: hidden from the compiler, which would
        // otherwise take it out of the loop.
        const char *text = hay.c_str();
        benchmark::DoNotOptimize(text);
        std::string_view view(text);
        checksum += static_cast<long>(view.find("needle"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * hay.size()));
    state.counters["checksum"] = static_cast<double>(checksum);
}
BENCHMARK(BM_StringViewFind)->Arg(16)->Arg(250)->Arg(4096);

} // namespace
