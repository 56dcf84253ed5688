// Buffer appends and aligned reserves of 16-byte and 4 KiB pieces up to 1 MiB, against
// std::vector appends and memcpy into a block sized in advance.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr size_t kTotal = 1 << 20;

std::vector<unsigned char> Piece(size_t size) {
    std::vector<unsigned char> piece(size);
    for (size_t i = 0; i < size; ++i)
        piece[i] = static_cast<unsigned char>(i * 31 + 7);
    return piece;
}

// Runs round(piece), each filling kTotal bytes; the checksum is the size and last byte
// of what the last round built.
template <typename Round> void Run(benchmark::State &state, Round round) {
    auto size = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> piece = Piece(size);
    long last = 0;
    for (auto _ : state)
        last = round(piece);
    // What one round built: the same for every way of building it.
    state.counters["checksum"] = static_cast<double>(last);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kTotal));
}

void BM_XutBufAppendBuf(benchmark::State &state) {
    Run(state, [](std::vector<unsigned char> &piece) {
        auto n = static_cast<X_INT4>(piece.size());
        XutBuf src = XutBufCreateStatic(piece.data(), n);
        XutBufSetSize(src, n);
        XutBuf dst = XutBufCreate(0);
        for (size_t done = 0; done < kTotal; done += piece.size()) {
            XutBufRewind(src, nullptr);
            XutBufAppendBuf(dst, src, n);
        }
        long last = dst->size * 256L + dst->data[dst->size - 1];
        XutBufDestroy(dst);
        XutBufDestroy(src);
        return last;
    });
}
BENCHMARK(BM_XutBufAppendBuf)->Arg(16)->Arg(4096);

void BM_XutBufAllocAligned(benchmark::State &state) {
    Run(state, [](std::vector<unsigned char> &piece) {
        auto n = static_cast<X_INT4>(piece.size());
        XutBuf dst = XutBufCreate(0);
        for (size_t done = 0; done < kTotal; done += piece.size())
            std::memcpy(XutBufAllocAligned(dst, n, 8), piece.data(), piece.size());
        long last = dst->size * 256L + dst->data[dst->size - 1];
        XutBufDestroy(dst);
        return last;
    });
}
BENCHMARK(BM_XutBufAllocAligned)->Arg(16)->Arg(4096);

void BM_VectorInsert(benchmark::State &state) {
    Run(state, [](std::vector<unsigned char> &piece) {
        std::vector<unsigned char> dst;
        for (size_t done = 0; done < kTotal; done += piece.size())
            dst.insert(dst.end(), piece.begin(), piece.end());
        return static_cast<long>(dst.size()) * 256 + dst.back();
    });
}
BENCHMARK(BM_VectorInsert)->Arg(16)->Arg(4096);

void BM_MemcpyPresized(benchmark::State &state) {
    Run(state, [](std::vector<unsigned char> &piece) {
        std::vector<unsigned char> dst(kTotal);
        size_t at = 0;
        for (; at < kTotal; at += piece.size())
            std::memcpy(dst.data() + at, piece.data(), piece.size());
        benchmark::DoNotOptimize(dst.data());
        return static_cast<long>(at) * 256 + dst[at - 1];
    });
}
BENCHMARK(BM_MemcpyPresized)->Arg(16)->Arg(4096);

} // namespace
