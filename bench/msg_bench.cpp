// Building messages: create from a type, append a typical ten-field message, destroy; with
// the pool on and off, before and after the thread switch. Against memcpy of the same
// field-area bytes and, when it is installed, msgpack-c packing the same ten values into
// a reused buffer. Also clones, and the growth of 1,000 int4 appends.
#include <plexcore/xmsg.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/msg_support.h"
#include "messages/msg.h"

#ifdef PLEX_HAVE_MSGPACK
#define MSGPACK_NO_BOOST
#include <msgpack.hpp>
#endif

namespace {

using plex::bench::AppendTen;
using plex::bench::kArray;
using plex::bench::kBinary;
using plex::bench::kLong;
using plex::bench::Type;

void SetPool(bool on) {
    if (XutOption opt = XutOptionLookup("_msg_pool_max_size"))
        XutOptionSetNum(opt, on ? 10 : 0);
}

void Build(benchmark::State &state, bool pool, bool threads) {
    if (threads)
        XmsgInitThreads();
    SetPool(pool);
    XmsgMt mt = Type();
    X_INT8 bytes = 0;
    for (auto _ : state) {
        Xmsg msg = XmsgCreate(mt);
        if (msg == nullptr || !AppendTen(msg)) {
            state.SkipWithError("append failed");
            break;
        }
        bytes += msg->field_data_buf.size + msg->variable_data_buf.size;
        XmsgDestroy(msg);
    }
    SetPool(true);
    state.SetLabel(plex::msg::ThreadMode() ? "thread mode" : "single");
    // Every message holds the same field area.
    state.counters["area_bytes"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

// The floor: copying the finished field area.
void MemcpyArea(benchmark::State &state) {
    Xmsg msg = XmsgCreate(Type());
    AppendTen(msg);
    std::vector<std::uint8_t> area(static_cast<size_t>(msg->field_data_buf.size) +
                                   static_cast<size_t>(msg->variable_data_buf.size));
    for (auto _ : state) {
        std::memcpy(area.data(), msg->field_data_buf.data,
                    static_cast<size_t>(msg->field_data_buf.size));
        std::memcpy(area.data() + msg->field_data_buf.size, msg->variable_data_buf.data,
                    static_cast<size_t>(msg->variable_data_buf.size));
        benchmark::DoNotOptimize(area.data());
        benchmark::ClobberMemory();
    }
    state.counters["area_bytes"] = static_cast<double>(area.size());
    XmsgDestroy(msg);
}

#ifdef PLEX_HAVE_MSGPACK
void MsgpackTen(benchmark::State &state) {
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> pack(&buffer);
    size_t bytes = 0;
    for (auto _ : state) {
        buffer.clear();
        plex::bench::PackTen(pack);
        bytes = buffer.size();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["packed_bytes"] = static_cast<double>(bytes);
}
#endif

void Clone(benchmark::State &state, bool fragmented) {
    Xmsg msg = XmsgCreate(Type());
    AppendTen(msg);
    static char text[] = "by reference";
    if (fragmented)
        XmsgAppendStrPtr(msg, text, nullptr);
    X_INT8 fields = 0;
    for (auto _ : state) {
        Xmsg copy = XmsgClone(msg);
        fields += copy->num_fields;
        XmsgDestroy(copy);
    }
    state.counters["fields"] =
        static_cast<double>(fields) / static_cast<double>(state.iterations());
    XmsgDestroy(msg);
}

void Appends1000(benchmark::State &state) {
    XmsgMt mt = Type();
    X_INT8 count = 0;
    for (auto _ : state) {
        Xmsg msg = XmsgCreate(mt);
        for (X_INT4 i = 0; i < 1000; i++)
            XmsgAppendInt4(msg, i);
        count += msg->num_fields;
        XmsgDestroy(msg);
    }
    state.counters["fields"] = static_cast<double>(count) / static_cast<double>(state.iterations());
}

// The same 16 bytes per value pushed into a vector that grows.
void VectorGrowth1000(benchmark::State &state) {
    size_t size = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> bytes;
        std::uint8_t descriptor[16] = {7, 0x21, 0xb5, 0x01, 4};
        for (X_INT4 i = 0; i < 1000; i++) {
            std::memcpy(descriptor + 8, &i, 4);
            bytes.insert(bytes.end(), descriptor, descriptor + 16);
        }
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = static_cast<double>(size);
}

} // namespace

// Registered in running order: the single-threaded runs come before the switch.
BENCHMARK_CAPTURE(Build, pool_single, true, false);
BENCHMARK_CAPTURE(Build, no_pool_single, false, false);
BENCHMARK(MemcpyArea);
#ifdef PLEX_HAVE_MSGPACK
BENCHMARK(MsgpackTen);
#endif
BENCHMARK_CAPTURE(Clone, plain, false);
BENCHMARK_CAPTURE(Clone, fragmented, true);
BENCHMARK(Appends1000);
BENCHMARK(VectorGrowth1000);
BENCHMARK_CAPTURE(Build, pool_threads, true, true);
BENCHMARK_CAPTURE(Build, no_pool_threads, false, true);
