// Connections before the thread switch: XconnMsgSend onto the scripted link against the
// serialise-and-copy floor, and XconnReadCbCall with per-type and all-types callbacks
// against a loop over function pointers.
#include <plexcore/conn/conncb.h>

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

} // namespace
