// Connections before the thread switch: XconnMsgSend onto the scripted link against the
// serialise-and-copy floor, XconnReadCbCall with per-type and all-types callbacks against
// a loop over function pointers, and reading: a stream of packets served by the scripted
// link in reads of 8192 bytes, taken with XconnMsgNext (and processed) and destroyed,
// against deserialising the same bytes from one buffer.
#include <plexcore/conn/conncb.h>

#include <plexcore/msg/read.h>

#include <vector>

#include "bench/conn_send.h"

namespace {

void BM_Send128(benchmark::State &state) {
    plex::bench::SendLoop(state, 128, "send 128");
}
void BM_Send1K(benchmark::State &state) {
    plex::bench::SendLoop(state, 1024, "send 1K");
}
void BM_SerializeCopy128(benchmark::State &state) {
    plex::bench::SerializeFloor(state, 128, "floor 128");
}
void BM_SerializeCopy1K(benchmark::State &state) {
    plex::bench::SerializeFloor(state, 1024, "floor 1K");
}
BENCHMARK(BM_Send128);
BENCHMARK(BM_SerializeCopy128);
BENCHMARK(BM_Send1K);
BENCHMARK(BM_SerializeCopy1K);

void Bump(X_PTR, X_PTR, X_PTR arg) {
    ++*static_cast<long *>(arg);
}

// n callbacks for the message's type and n for all types, merged on every call.
void BM_ReadCbCall(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    Xconn conn = XconnCreate();
    Xmsg msg = plex::bench::StrFieldMsg(8);
    XmsgMt mt = XmsgMtLookup("bench_str");
    std::vector<long> counters(static_cast<size_t>(2 * n));
    for (int i = 0; i < n; i++) {
        XconnReadCbCreate(conn, mt, Bump, &counters[static_cast<size_t>(i)]);
        XconnReadCbCreate(conn, nullptr, Bump, &counters[static_cast<size_t>(n + i)]);
    }
    for (auto _ : state)
        XconnReadCbCall(conn, msg, 64);
    long sum = 0;
    for (long c : counters)
        sum += c;
    state.counters["calls"] = static_cast<double>(sum);
    std::printf("# read callbacks %d + %d: %ld calls\n", n, n, sum);
    XmsgDestroy(msg);
    XconnDestroy(conn);
}
BENCHMARK(BM_ReadCbCall)->Arg(0)->Arg(1)->Arg(4);

// The same calls through a plain vector of function pointers.
void BM_VectorCall(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    std::vector<void (*)(X_PTR, X_PTR, X_PTR)> functions(static_cast<size_t>(2 * n), Bump);
    std::vector<long> counters(static_cast<size_t>(2 * n));
    for (auto _ : state)
        for (size_t i = 0; i < functions.size(); i++)
            functions[i](nullptr, nullptr, &counters[i]);
    long sum = 0;
    for (long c : counters)
        sum += c;
    benchmark::DoNotOptimize(sum);
    std::printf("# vector %d + %d: %ld calls\n", n, n, sum);
}
BENCHMARK(BM_VectorCall)->Arg(0)->Arg(1)->Arg(4);

// The bytes a connection sends for count messages with one str field of size bytes.
std::string ReadStream(size_t size, int count) {
    Xconn tx = XconnCreate();
    plex::test::ScriptDevice *device = nullptr;
    XconnSetLink(tx, plex::test::ScriptLinkCreate(&device));
    Xmsg msg = plex::bench::StrFieldMsg(size);
    for (int i = 0; i < count; i++)
        XconnMsgSend(tx, msg);
    XconnFlush(tx);
    std::string bytes = device->sent;
    XmsgDestroy(msg);
    XconnDestroy(tx);
    return bytes;
}

// A checksum of what was read back: the field's length and its first byte.
long long FieldSum(Xmsg msg) {
    X_STR text = nullptr;
    if (!XmsgNextStr(msg, &text) || text == nullptr)
        return -1;
    return static_cast<long long>(std::strlen(text)) + static_cast<unsigned char>(text[0]);
}

void Nop(X_PTR, X_PTR, X_PTR arg) {
    ++*static_cast<long *>(arg);
}

void ReadLoop(benchmark::State &state, size_t size, bool process, const char *label) {
    const std::string stream = ReadStream(size, 64);
    Xconn rx = XconnCreate();
    plex::test::ScriptDevice *device = nullptr;
    XconnSetLink(rx, plex::test::ScriptLinkCreate(&device));
    XconnSetReadSize(rx, 8192);
    device->feed = stream;
    device->feed_cycle = true;
    long calls = 0;
    if (process)
        XconnDefaultCbCreate(rx, Nop, &calls);
    long long sum = 0;
    long long bytes = 0;
    const long long per = static_cast<long long>(stream.size() / 64);
    for (auto _ : state) {
        Xmsg m = XconnMsgNext(rx, -1.0);
        if (m == nullptr) {
            state.SkipWithError("read failed");
            break;
        }
        if (process)
            XconnMsgProcess(rx, m);
        sum += FieldSum(m);
        bytes += per;
        XconnMsgDestroy(m);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
    std::printf("# %s: checksum %lld, %ld processed\n", label, sum, calls);
    XconnDestroy(rx);
}

// The floor: the same packets deserialised from one buffer and destroyed.
void DeserializeFloor(benchmark::State &state, size_t size, const char *label) {
    std::string stream = ReadStream(size, 64);
    std::vector<X_UCHAR> bytes(stream.begin(), stream.end());
    XutBuf buf = XutBufCreateStatic(bytes.data(), static_cast<X_INT4>(bytes.size()));
    XutBufSetSize(buf, static_cast<X_INT4>(bytes.size()));
    X_INT4 count = 0;
    XmsgHeaderStrTables tables{XutHashCreateInt(4), XutHashCreateStri(4), XutHashCreateInt(4),
                               &count};
    long long sum = 0;
    long long total = 0;
    for (auto _ : state) {
        if (buf->read_position >= buf->size)
            buf->read_position = 0;
        X_INT4 at = buf->read_position;
        Xmsg m = XmsgBufMsgDeserializeEx(buf, 0, &tables, 78, 0);
        if (m == nullptr) {
            state.SkipWithError("deserialise failed");
            break;
        }
        total += buf->read_position - at;
        sum += FieldSum(m);
        XmsgDestroy(m);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(total);
    std::printf("# %s: checksum %lld\n", label, sum);
    XutHashDestroyFreeValue(tables.in_num_to_name);
    XutHashDestroyFreeKey(tables.out_name_to_num);
    XutHashDestroy(tables.out_num_to_name, nullptr, nullptr);
    XutBufDestroy(buf);
}

void BM_ReadNext128(benchmark::State &state) {
    ReadLoop(state, 128, false, "read 128");
}
void BM_ReadProcess128(benchmark::State &state) {
    ReadLoop(state, 128, true, "read+process 128");
}
void BM_DeserializeFloor128(benchmark::State &state) {
    DeserializeFloor(state, 128, "deserialise 128");
}
void BM_ReadNext1K(benchmark::State &state) {
    ReadLoop(state, 1024, false, "read 1K");
}
void BM_ReadProcess1K(benchmark::State &state) {
    ReadLoop(state, 1024, true, "read+process 1K");
}
void BM_DeserializeFloor1K(benchmark::State &state) {
    DeserializeFloor(state, 1024, "deserialise 1K");
}
BENCHMARK(BM_ReadNext128);
BENCHMARK(BM_ReadProcess128);
BENCHMARK(BM_DeserializeFloor128);
BENCHMARK(BM_ReadNext1K);
BENCHMARK(BM_ReadProcess1K);
BENCHMARK(BM_DeserializeFloor1K);

} // namespace
