// Whole-buffer compression through the pool and the zlib driver, against zlib's own
// one-shot calls, and the streaming path against deflate with a sync flush per send.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "plugins/compressor_zlib/zlib_driver.h"

namespace {

std::string Data(bool random, size_t n) {
    std::string s;
    std::mt19937 rng(11);
    while (s.size() < n) {
        if (random)
            s.push_back(static_cast<char>(rng()));
        else
            s += "quote /market/equity/ACME bid=" + std::to_string(rng() % 10000) +
                 " ask=" + std::to_string(rng() % 10000) + "\n";
    }
    s.resize(n);
    return s;
}

void Setup() {
    static bool done = false;
    if (done)
        return;
    done = true;
    plexZlibDriverRegister();
    XutOption opt = XutOptionLookup("Compression_Name");
    if (opt == nullptr)
        opt = XutOptionCreate("Compression_Name", X_OPTION_STRING);
    XutOptionSetStr(opt, "zlib");
}

XutBuf BufOf(const std::string &s) {
    XutBuf b = XutBufCreate(static_cast<X_INT4>(s.size()));
    std::memcpy(XutBufAllocAligned(b, static_cast<X_INT4>(s.size()), 1), s.data(), s.size());
    return b;
}

void BM_XutCompressRoundTrip(benchmark::State &state) {
    Setup();
    std::string input = Data(state.range(1) != 0, static_cast<size_t>(state.range(0)));
    XutBuf src = BufOf(input);
    XutBuf packed = XutBufCreate(static_cast<X_INT4>(input.size() + 1024));
    XutBuf back = XutBufCreate(static_cast<X_INT4>(input.size() + 16));
    unsigned long checksum = 0;
    for (auto _ : state) {
        XutBufRewind(src, nullptr);
        XutBufReset(packed, nullptr);
        XutBufReset(back, nullptr);
        XutCompress(packed, src);
        XutUncompress(back, packed);
        checksum += static_cast<unsigned long>(packed->size) + back->data[back->size - 1];
    }
    state.counters["checksum"] = static_cast<double>(checksum % 1000003);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    XutBufDestroy(src);
    XutBufDestroy(packed);
    XutBufDestroy(back);
}

void BM_ZlibCompress2RoundTrip(benchmark::State &state) {
    std::string input = Data(state.range(1) != 0, static_cast<size_t>(state.range(0)));
    std::vector<Bytef> packed(compressBound(input.size()));
    std::vector<Bytef> back(input.size());
    unsigned long checksum = 0;
    for (auto _ : state) {
        uLongf plen = packed.size(), blen = back.size();
        compress2(packed.data(), &plen, reinterpret_cast<const Bytef *>(input.data()), input.size(),
                  Z_DEFAULT_COMPRESSION);
        uncompress(back.data(), &blen, packed.data(), plen);
        checksum += plen + back[blen - 1];
    }
    state.counters["checksum"] = static_cast<double>(checksum % 1000003);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Sizes(benchmark::internal::Benchmark *b) {
    for (int64_t size : {1024, 16 * 1024, 256 * 1024})
        for (int64_t random : {0, 1})
            b->Args({size, random});
}

void BM_XutStreamSyncFlush(benchmark::State &state) {
    Setup();
    XutCompressor c = XutCompressorCreate("zlib", nullptr);
    std::string send = Data(false, 1024);
    XutBuf src = BufOf(send);
    XutBuf out = XutBufCreate(4096);
    unsigned long checksum = 0;
    for (auto _ : state) {
        XutBufRewind(src, nullptr);
        XutBufReset(out, nullptr);
        XutCompressorCompress(c, out, src, 1);
        checksum += static_cast<unsigned long>(out->size);
    }
    state.counters["checksum"] = static_cast<double>(checksum % 1000003);
    XutCompressorDestroy(c);
    XutBufDestroy(src);
    XutBufDestroy(out);
}

void BM_DeflateSyncFlush(benchmark::State &state) {
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    std::string send = Data(false, 1024);
    std::vector<Bytef> out(4096);
    unsigned long checksum = 0;
    for (auto _ : state) {
        z.next_in = reinterpret_cast<Bytef *>(send.data());
        z.avail_in = static_cast<uInt>(send.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        checksum += out.size() - z.avail_out;
    }
    state.counters["checksum"] = static_cast<double>(checksum % 1000003);
    deflateEnd(&z);
}

} // namespace

BENCHMARK(BM_XutCompressRoundTrip)->Apply(Sizes);
BENCHMARK(BM_ZlibCompress2RoundTrip)->Apply(Sizes);
BENCHMARK(BM_XutStreamSyncFlush);
BENCHMARK(BM_DeflateSyncFlush);
