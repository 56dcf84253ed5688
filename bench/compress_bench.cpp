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

// Times compression in two shapes: whole round trips over text or random bytes, and a long-lived
// stream that flushes after each 1024-byte send. Input comes from a fixed seed, so both sides of a
// comparison work on the same bytes. Setup must run before the library is asked for a compressor.
// Buffers are created once and emptied or rewound between rounds, which keeps their creation out
// of the timing. Checksums add up output sizes, and for round trips also the last restored byte.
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
    // Text grows by whole lines and may overshoot, so the end is cut to give exactly n bytes.
    s.resize(n);
    return s;
}

void Setup() {
    // Benchmark functions are entered repeatedly, so the flag limits the driver registration and
    // the option change to once per process.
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
    // Alignment 1 asks for no padding, so the buffer holds just the string's bytes.
    std::memcpy(XutBufAllocAligned(b, static_cast<X_INT4>(s.size()), 1), s.data(), s.size());
    return b;
}

// One round trip; false when either call fails.
bool RoundTrip(XutBuf src, XutBuf packed, XutBuf back) {
    // The source was read to its end by the previous round and has to be rewound; the two targets
    // are emptied so that old output doesn't mix with new. Decompression is tried only if
    // compression succeeded.
    XutBufRewind(src, nullptr);
    XutBufReset(packed, nullptr);
    XutBufReset(back, nullptr);
    return XutCompress(packed, src) && XutUncompress(back, packed);
}

// Rounds before the timing, so that the compressor pool and the heap are in the state the
// timed loop keeps them in (a cold allocator made small sizes swing severalfold).
constexpr int kWarmRounds = 256;

void BM_XutCompressRoundTrip(benchmark::State &state) {
    Setup();
    std::string input = Data(state.range(1) != 0, static_cast<size_t>(state.range(0)));
    XutBuf src = BufOf(input);
    // Random bytes don't shrink and the format adds its own overhead, hence the room beyond the
    // input size.
    XutBuf packed = XutBufCreate(static_cast<X_INT4>(input.size() + 1024));
    XutBuf back = XutBufCreate(static_cast<X_INT4>(input.size() + 16));
    // The result is checked once whole, then by size and last byte in the loop.
    bool same = RoundTrip(src, packed, back) && back->size == static_cast<X_INT4>(input.size()) &&
                std::memcmp(back->data, input.data(), input.size()) == 0;
    for (int i = 0; same && i < kWarmRounds; ++i)
        same = RoundTrip(src, packed, back);
    // After an error set here the timed loop runs no rounds, and control still reaches the three
    // destroy calls.
    if (!same)
        state.SkipWithError("the zlib round trip failed or changed the data");
    unsigned long checksum = 0;
    for (auto _ : state) {
        if (!RoundTrip(src, packed, back) || back->size != static_cast<X_INT4>(input.size())) {
            state.SkipWithError("XutCompress or XutUncompress failed");
            break;
        }
        // Reads the last restored byte, which needs a non-empty result; the size check above
        // ensures that, as the smallest input is 1024 bytes.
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
    // compressBound is zlib's worst case for this input size, so compress2 can't run out of room.
    std::vector<Bytef> packed(compressBound(input.size()));
    std::vector<Bytef> back(input.size());
    unsigned long checksum = 0;
    auto trip = [&](uLongf &plen, uLongf &blen) {
        // zlib takes the capacity in these variables and replaces it with the length produced.
        // Without setting them again, the next trip would be offered only the previous packed
        // length as room.
        plen = packed.size();
        blen = back.size();
        return compress2(packed.data(), &plen, reinterpret_cast<const Bytef *>(input.data()),
                         input.size(), Z_DEFAULT_COMPRESSION) == Z_OK &&
               uncompress(back.data(), &blen, packed.data(), plen) == Z_OK && blen == input.size();
    };
    uLongf plen = 0, blen = 0;
    for (int i = 0; i < kWarmRounds; ++i)
        trip(plen, blen);
    for (auto _ : state) {
        if (!trip(plen, blen)) {
            state.SkipWithError("zlib's round trip failed");
            break;
        }
        checksum += plen + back[blen - 1];
    }
    state.counters["checksum"] = static_cast<double>(checksum % 1000003);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Sizes(benchmark::internal::Benchmark *b) {
    // Makes six runs: range(0) is the size and range(1) picks text (0) or random bytes (1).
    for (int64_t size : {1024, 16 * 1024, 256 * 1024})
        for (int64_t random : {0, 1})
            b->Args({size, random});
}

void BM_XutStreamSyncFlush(benchmark::State &state) {
    Setup();
    // One compressor serves all sends of a run, so later sends can build on the history of earlier
    // ones, as with the single z_stream in the zlib counterpart.
    XutCompressor c = XutCompressorCreate("zlib", nullptr);
    if (c == nullptr) {
        state.SkipWithError("no zlib compressor");
        return;
    }
    std::string send = Data(false, 1024);
    XutBuf src = BufOf(send);
    XutBuf out = XutBufCreate(4096);
    auto one = [&] {
        XutBufRewind(src, nullptr);
        XutBufReset(out, nullptr);
        return XutCompressorCompress(c, out, src, 1) != FALSE;
    };
    // Besides warming the heap, 256 sends of 1024 bytes push 256 KiB through the stream, more than
    // deflate's largest window of 32 KiB.
    for (int i = 0; i < kWarmRounds; ++i)
        one();
    unsigned long checksum = 0;
    for (auto _ : state) {
        if (!one()) {
            state.SkipWithError("XutCompressorCompress failed");
            break;
        }
        checksum += static_cast<unsigned long>(out->size);
    }
    state.counters["checksum"] = static_cast<double>(checksum % 1000003);
    XutCompressorDestroy(c);
    XutBufDestroy(src);
    XutBufDestroy(out);
}

void BM_DeflateSyncFlush(benchmark::State &state) {
    // The zeroed struct leaves the allocator fields null, which makes deflateInit use zlib's
    // default ones.
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    std::string send = Data(false, 1024);
    std::vector<Bytef> out(4096);
    unsigned long checksum = 0;
    for (auto _ : state) {
        // deflate advances the pointers and lowers the counts, so all four are set again for each
        // send.
        z.next_in = reinterpret_cast<Bytef *>(send.data());
        z.avail_in = static_cast<uInt>(send.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // A sync flush pushes out all pending output up to a byte boundary but keeps the history
        // for the next send.
        deflate(&z, Z_SYNC_FLUSH);
        // The output length is the capacity less what is left: 4096 - 4000 would count 96 bytes.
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
