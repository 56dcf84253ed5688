// Building messages: create from a type, append a typical ten-field message, destroy; with
// the pool on and off, before and after the thread switch. Against memcpy of the same
// field-area bytes and, when it is installed, msgpack-c packing the same ten values into
// a reused buffer. Also clones, and the growth of 1,000 int4 appends.
//
// Packets: the same message with its two header strings serialised into a reused buffer,
// deserialised in copy and in refer mode, converted from a big-endian writer's packet and
// deserialised, and the whole round trip (build, serialise, deserialise, destroy) without
// tables and with warm tables on both sides. Against memcpy of the packet (the floor) and
// msgpack-c packing and unpacking the same header strings and ten values. msgpack-c's
// packing builds nothing before it writes, so its serialisation is set beside building and
// serialising a message too; its unpacking is measured object by object and, as the
// reader takes a packet, as one array.
#include <plexcore/xmsg.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/msg_support.h"
#include "messages/hdrstr.h"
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

const char *const kSender = "trader.desk7";
const char *const kDest = "quotes.ACME.NYSE";

Xmsg Quote() {
    Xmsg msg = XmsgCreate(Type());
    XmsgSetSender(msg, kSender);
    XmsgSetDest(msg, kDest);
    AppendTen(msg);
    return msg;
}

// A checksum of what was read back, so that a faster run can never be a wrong one.
X_INT8 Sum(Xmsg msg) {
    return msg->num_fields + msg->variable_data_buf.size +
           (msg->dest != nullptr ? msg->dest[0] : 0);
}

void SerializeReused(benchmark::State &state) {
    Xmsg msg = Quote();
    XutBuf buf = XutBufCreate(1024);
    X_INT8 bytes = 0;
    for (auto _ : state) {
        buf->size = 0;
        if (!XmsgBufMsgSerialize(buf, msg)) {
            state.SkipWithError("serialise failed");
            break;
        }
        bytes = buf->size;
        benchmark::DoNotOptimize(buf->data);
    }
    state.counters["packet_bytes"] = static_cast<double>(bytes);
    XutBufDestroy(buf);
    XmsgDestroy(msg);
}

// What msgpack-c's packing does: the values become bytes. Here that is building the
// message (create, header strings, ten appends), serialising it and destroying it.
void BuildSerialize(benchmark::State &state) {
    XutBuf buf = XutBufCreate(1024);
    X_INT8 bytes = 0;
    for (auto _ : state) {
        buf->size = 0;
        Xmsg msg = Quote();
        if (!XmsgBufMsgSerialize(buf, msg)) {
            state.SkipWithError("serialise failed");
            break;
        }
        bytes = buf->size;
        benchmark::DoNotOptimize(buf->data);
        XmsgDestroy(msg);
    }
    state.counters["packet_bytes"] = static_cast<double>(bytes);
    XutBufDestroy(buf);
}

void Deserialize(benchmark::State &state, X_INT4 refer) {
    Xmsg msg = Quote();
    XutBuf buf = XutBufCreate(1024);
    XmsgBufMsgSerialize(buf, msg);
    X_INT8 sum = 0;
    for (auto _ : state) {
        buf->read_position = 0;
        Xmsg back = XmsgBufMsgDeserializeEx(buf, refer, nullptr, 0, 0);
        if (back == nullptr) {
            state.SkipWithError("deserialise failed");
            break;
        }
        sum += Sum(back);
        back->read_only = 0;
        XmsgDestroy(back);
    }
    state.counters["packet_bytes"] = static_cast<double>(buf->size);
    state.counters["checksum"] = static_cast<double>(sum) / static_cast<double>(state.iterations());
    XutBufDestroy(buf);
    XmsgDestroy(msg);
}

// The price of conversion: the packet as a big-endian writer sends it, copied into the
// read buffer (as a connection reads it), converted and deserialised.
void SwapDeserializeBig(benchmark::State &state) {
    Xmsg msg = Quote();
    XutBuf big = XutBufCreate(1024);
    XmsgBufMsgSerialize(big, msg);
    XmsgBufPacketSwap(big, 0, 2, 437, 1, 2, 437);
    XutBuf buf = XutBufCreate(1024);
    X_INT8 sum = 0;
    for (auto _ : state) {
        std::memcpy(buf->data, big->data, static_cast<size_t>(big->size));
        buf->size = big->size;
        buf->read_position = 0;
        Xmsg back = XmsgBufMsgDeserialize(buf);
        if (back == nullptr) {
            state.SkipWithError("conversion failed");
            break;
        }
        sum += Sum(back);
        XmsgDestroy(back);
    }
    state.counters["checksum"] = static_cast<double>(sum) / static_cast<double>(state.iterations());
    XutBufDestroy(buf);
    XutBufDestroy(big);
    XmsgDestroy(msg);
}

// The floor: copying the packet's bytes.
void MemcpyPacket(benchmark::State &state) {
    Xmsg msg = Quote();
    XutBuf buf = XutBufCreate(1024);
    XmsgBufMsgSerialize(buf, msg);
    std::vector<std::uint8_t> copy(static_cast<size_t>(buf->size));
    for (auto _ : state) {
        std::memcpy(copy.data(), buf->data, copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.counters["packet_bytes"] = static_cast<double>(copy.size());
    XutBufDestroy(buf);
    XmsgDestroy(msg);
}

// Build, serialise, deserialise and destroy both, without tables or with warm ones.
void RoundTrip(benchmark::State &state, bool tables) {
    X_INT4 out_counter = 0, in_counter = 0;
    XmsgHeaderStrTables sender{}, receiver{};
    plex::msg::HeaderStrTablesInit(&sender, &out_counter);
    plex::msg::HeaderStrTablesInit(&receiver, &in_counter);
    XmsgHeaderStrTables *tx = tables ? &sender : nullptr, *rx = tables ? &receiver : nullptr;
    XutBuf buf = XutBufCreate(1024);
    X_INT8 sum = 0, bytes = 0;
    for (auto _ : state) {
        buf->size = 0;
        buf->read_position = 0;
        Xmsg msg = Quote();
        if (!XmsgBufMsgSerializeEx(buf, msg, tx, 0, nullptr, nullptr)) {
            state.SkipWithError("serialise failed");
            break;
        }
        Xmsg back = XmsgBufMsgDeserializeEx(buf, 0, rx, 0, 0);
        if (back == nullptr) {
            state.SkipWithError("deserialise failed");
            break;
        }
        bytes = buf->size;
        sum += Sum(back);
        XmsgDestroy(back);
        XmsgDestroy(msg);
    }
    state.counters["packet_bytes"] = static_cast<double>(bytes);
    state.counters["checksum"] = static_cast<double>(sum) / static_cast<double>(state.iterations());
    XutBufDestroy(buf);
    plex::msg::HeaderStrTablesFree(&sender);
    plex::msg::HeaderStrTablesFree(&receiver);
}

#ifdef PLEX_HAVE_MSGPACK
void PackQuote(msgpack::packer<msgpack::sbuffer> &pack) {
    pack.pack_str(12);
    pack.pack_str_body(kSender, 12);
    pack.pack_str(16);
    pack.pack_str_body(kDest, 16);
    plex::bench::PackTen(pack);
}

// Unpacks the twelve objects one after another into one reused zone, as a reader takes
// them.
X_INT8 UnpackQuote(const msgpack::sbuffer &buffer, msgpack::zone &zone) {
    std::size_t offset = 0;
    X_INT8 sum = 0;
    zone.clear();
    while (offset < buffer.size()) {
        msgpack::object object = msgpack::unpack(zone, buffer.data(), buffer.size(), offset);
        sum += static_cast<X_INT8>(object.type);
    }
    return sum;
}

void MsgpackSerialize(benchmark::State &state) {
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> pack(&buffer);
    for (auto _ : state) {
        buffer.clear();
        PackQuote(pack);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["packet_bytes"] = static_cast<double>(buffer.size());
}

void MsgpackDeserialize(benchmark::State &state) {
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> pack(&buffer);
    PackQuote(pack);
    msgpack::zone zone;
    X_INT8 sum = 0;
    for (auto _ : state)
        sum += UnpackQuote(buffer, zone);
    state.counters["checksum"] = static_cast<double>(sum) / static_cast<double>(state.iterations());
}

// The twelve objects packed as one array and unpacked by one call into a reused zone: the
// whole packet at once, as the message reader takes it.
void MsgpackDeserializeArray(benchmark::State &state) {
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> pack(&buffer);
    pack.pack_array(12);
    PackQuote(pack);
    msgpack::zone zone;
    X_INT8 sum = 0;
    for (auto _ : state) {
        zone.clear();
        std::size_t offset = 0;
        msgpack::object object = msgpack::unpack(zone, buffer.data(), buffer.size(), offset);
        for (std::uint32_t i = 0; i < object.via.array.size; i++)
            sum += static_cast<X_INT8>(object.via.array.ptr[i].type);
    }
    state.counters["packet_bytes"] = static_cast<double>(buffer.size());
    state.counters["checksum"] = static_cast<double>(sum) / static_cast<double>(state.iterations());
}

void MsgpackRoundTrip(benchmark::State &state) {
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> pack(&buffer);
    msgpack::zone zone;
    X_INT8 sum = 0;
    for (auto _ : state) {
        buffer.clear();
        PackQuote(pack);
        sum += UnpackQuote(buffer, zone);
    }
    state.counters["packet_bytes"] = static_cast<double>(buffer.size());
    state.counters["checksum"] = static_cast<double>(sum) / static_cast<double>(state.iterations());
}
#endif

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
BENCHMARK(SerializeReused);
BENCHMARK(BuildSerialize);
BENCHMARK_CAPTURE(Deserialize, copy, 0);
BENCHMARK_CAPTURE(Deserialize, refer, 1);
BENCHMARK(SwapDeserializeBig);
BENCHMARK(MemcpyPacket);
BENCHMARK_CAPTURE(RoundTrip, no_tables, false);
BENCHMARK_CAPTURE(RoundTrip, warm_tables, true);
#ifdef PLEX_HAVE_MSGPACK
BENCHMARK(MsgpackSerialize);
BENCHMARK(MsgpackDeserialize);
BENCHMARK(MsgpackDeserializeArray);
BENCHMARK(MsgpackRoundTrip);
#endif
BENCHMARK_CAPTURE(Build, pool_threads, true, true);
BENCHMARK_CAPTURE(Build, no_pool_threads, false, true);
