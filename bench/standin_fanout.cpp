// The stand-in server's fan-out: one publisher and 1 or 10 subscribers, all plain
// connection-layer clients on loopback, with 128-byte and 1 KB messages. Each iteration
// publishes a batch and reads every copy back; the rate is messages delivered per second,
// and the checksum sums the bytes of every delivered payload's first and last character.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/server/wire_fixture.h"

namespace {

// Measures delivery from one publisher through the server to several subscribers, all driven from
// this one function. After every client has completed its handshake, each iteration sends a batch
// of 256 messages, flushes it and reads the batch from one subscriber after another. With 10
// subscribers that makes 2,560 deliveries per iteration. A missing copy stops the benchmark with
// an error.
constexpr int kBatch = 256;

void Fanout(benchmark::State &state) {
    const int subscribers = static_cast<int>(state.range(0));
    const int size = static_cast<int>(state.range(1));
    plex::test::Reridira server({}, false);
    if (!server.started()) {
        state.SkipWithError("reridira did not start");
        return;
    }
    server.Command("record off");
    plex::server::test::WireClient pub(server.link_name(), "/bench/pub");
    std::vector<std::unique_ptr<plex::server::test::WireClient>> subs;
    for (int i = 0; i < subscribers; i++) {
        subs.push_back(std::make_unique<plex::server::test::WireClient>(
            server.link_name(), "/bench/sub" + std::to_string(i)));
        // Every subscriber names the subject in its handshake before anything is published,
        // because the loop expects each of them to get the whole batch.
        if (!subs.back()->ok() || !subs.back()->Handshake({"/bench/data"})) {
            state.SkipWithError("a subscriber did not connect");
            return;
        }
    }
    if (!pub.ok() || !pub.Handshake()) {
        state.SkipWithError("the publisher did not connect");
        return;
    }
    XconnSetAutoFlushSize(pub.conn(), 64 * 1024);
    std::string payload(static_cast<size_t>(size), 'p');
    // A different last character lets the checksum cover both ends of the payload: each copy adds
    // 112 + 113 = 225.
    payload.back() = 'q';
    // Built once and sent over and over, so it must be destroyed on the early return inside the
    // loop as well as after it.
    Xmsg msg = XmsgCreate(XmsgMtLookupByNum(-30));
    XmsgSetDest(msg, "/bench/data");
    XmsgAppendStr(msg, payload.c_str());
    unsigned long long checksum = 0, delivered = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++)
            XconnMsgSend(pub.conn(), msg);
        // Pushes out what is still below the automatic flush size; otherwise the subscribers would
        // wait for messages held in the publisher's buffer.
        XconnFlush(pub.conn());
        for (auto &sub : subs)
            for (int i = 0; i < kBatch; i++) {
                Xmsg got = sub->Next(30.0);
                if (got == nullptr) {
                    state.SkipWithError("a copy did not arrive");
                    XmsgDestroy(msg);
                    return;
                }
                X_STR text = nullptr;
                // Reading starts from the first field.
                XmsgSetCurrent(got, 0);
                // The test for an empty text has to stay, since front and back are undefined on an
                // empty view.
                if (XmsgNextStr(got, &text) && text != nullptr && text[0] != '\0') {
                    std::string_view v(text);
                    checksum += static_cast<unsigned char>(v.front()) +
                                static_cast<unsigned char>(v.back());
                }
                delivered++;
                XconnMsgDestroy(got);
            }
    }
    XmsgDestroy(msg);
    state.SetItemsProcessed(static_cast<int64_t>(delivered));
    state.counters["delivered/s"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    std::printf("# fanout %d subscribers, %d B: %llu delivered, checksum %llu\n", subscribers, size,
                delivered, checksum);
}
// Measured in wall-clock time, since time spent waiting for deliveries would hardly show up as CPU
// time.
BENCHMARK(Fanout)
    ->Args({1, 128})
    ->Args({1, 1024})
    ->Args({10, 128})
    ->Args({10, 1024})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
