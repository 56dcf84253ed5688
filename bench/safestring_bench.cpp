// Safe-string appends against std::string: single characters and 16-byte pieces, up to
// 64 KiB per round.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Builds a 64 KiB string in each round, by single characters or by 16-byte pieces, once with the
// library's safe string and once with std::string. Run times the round it is given and publishes
// the number that the last round returned. All four rounds start from an empty string, so growing
// the storage is part of the cost.
constexpr size_t kTotal = 64 * 1024;
// The array also holds a terminator, which the index mask of 15 never reaches.
const char kPiece[] = "0123456789abcdef";

template <typename Round> void Run(benchmark::State &state, Round round) {
    long last = 0;
    for (auto _ : state)
        last = round();
    // What one round built: the same for every way of building it.
    state.counters["checksum"] = static_cast<double>(last);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kTotal));
}

void BM_XutSafeStringAppendChar(benchmark::State &state) {
    Run(state, [] {
        XutSafeString s = XutSafeStringCreate();
        for (size_t i = 0; i < kTotal; ++i)
            XutSafeStringAppendChar(&s, kPiece[i & 15]);
        // Length plus last character, 65,536 + 'f' (102) = 65,638, read before the string is
        // destroyed.
        long r = s.length + s.text[s.length - 1];
        XutSafeStringDestroy(s);
        return r;
    });
}
BENCHMARK(BM_XutSafeStringAppendChar);

void BM_StdStringPushBack(benchmark::State &state) {
    Run(state, [] {
        std::string s;
        for (size_t i = 0; i < kTotal; ++i)
            s.push_back(kPiece[i & 15]);
        return static_cast<long>(s.size()) + s.back();
    });
}
BENCHMARK(BM_StdStringPushBack);

void BM_XutSafeStringAppend(benchmark::State &state) {
    Run(state, [] {
        XutSafeString s = XutSafeStringCreate();
        // The total is a multiple of 16, so whole pieces end exactly where the single characters
        // do.
        for (size_t i = 0; i < kTotal; i += 16)
            XutSafeStringAppend(&s, kPiece);
        long r = s.length + s.text[s.length - 1];
        XutSafeStringDestroy(s);
        return r;
    });
}
BENCHMARK(BM_XutSafeStringAppend);

void BM_StdStringAppend(benchmark::State &state) {
    Run(state, [] {
        std::string s;
        for (size_t i = 0; i < kTotal; i += 16)
            s.append(kPiece);
        return static_cast<long>(s.size()) + s.back();
    });
}
BENCHMARK(BM_StdStringAppend);

} // namespace
