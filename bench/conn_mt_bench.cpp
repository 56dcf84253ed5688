// Connections after the thread switch: XconnMsgSend under the write lock onto the
// scripted link, against the same floor. The switch comes before any connection.
#include "bench/conn_send.h"

namespace {

void BM_Send128Threads(benchmark::State &state) {
    XconnInitThreads();
    plex::bench::SendLoop(state, 128, "send 128 threads");
}
void BM_Send1KThreads(benchmark::State &state) {
    XconnInitThreads();
    plex::bench::SendLoop(state, 1024, "send 1K threads");
}
void BM_SerializeCopy128Threads(benchmark::State &state) {
    XconnInitThreads();
    plex::bench::SerializeFloor(state, 128, "floor 128 threads");
}
BENCHMARK(BM_Send128Threads);
BENCHMARK(BM_SerializeCopy128Threads);
BENCHMARK(BM_Send1KThreads);

} // namespace
