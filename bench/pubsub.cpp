// Publish -> server -> subscribe over loopback: one publisher and one subscriber, each a
// thread with a server connection of its own (after XipcInitThreads), through a reridira
// on a free port, with a 128-byte and a 1 KB string field. Measured: messages received per
// second, and the one-way latency from a steady-clock timestamp in each message (one
// clock: both ends are in this process). A full-speed run's latency includes the time a
// message queues behind the ones before it; a paced run sends each message once the one
// before it has arrived, and flushes it at once, so its latency is the path's own. The
// same shapes run with nats.c against nats-server when both were found at build time.
// Each run prints a checksum of what the subscriber received.
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/reridira.h"

#ifdef PLEX_HAVE_NATS
#include <nats/nats.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace {

// Messages per run: as fast as the publisher goes, or paced (each sent once the one before
// it has arrived, so that the latency is the path's own, without queueing).
constexpr int kMessages = 200000;
constexpr int kPacedMessages = 20000;

struct Shape {
    size_t size;
    bool paced;
    int count;
    explicit Shape(const benchmark::State &state)
        : size(static_cast<size_t>(state.range(0))), paced(state.range(1) != 0),
          count(paced ? kPacedMessages : kMessages) {}
};
constexpr const char *kSubject = "/bench/pubsub";

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the subscriber saw: latencies in nanoseconds and a checksum of the bytes.
struct Outcome {
    std::vector<int64_t> latencies;
    uint64_t checksum = 1469598103934665603ull;
    int received = 0;
    std::atomic<int> arrived{0}; // what a paced publisher waits for
    double seconds = 0.0;
    void Add(int64_t sent_at, const char *text, size_t length) {
        latencies.push_back(Now() - sent_at);
        for (size_t i = 0; i < length; i++)
            checksum = (checksum ^ static_cast<unsigned char>(text[i])) * 1099511628211ull;
        received++;
        arrived.store(received, std::memory_order_release);
    }
    // A paced publisher's wait for message i - 1 (at most 30 seconds).
    void AwaitArrived(int i) const {
        int64_t deadline = Now() + 30'000'000'000;
        while (arrived.load(std::memory_order_acquire) < i && Now() < deadline)
            std::this_thread::yield();
    }
};

void Report(benchmark::State &state, Outcome &o, const char *label, const Shape &shape) {
    std::sort(o.latencies.begin(), o.latencies.end());
    auto pct = [&](double p) {
        if (o.latencies.empty())
            return 0.0;
        size_t at = std::min(o.latencies.size() - 1, static_cast<size_t>(p * o.latencies.size()));
        return static_cast<double>(o.latencies[at]) / 1000.0;
    };
    double rate = o.seconds > 0 ? o.received / o.seconds : 0.0;
    state.counters["msgs_per_s"] = rate;
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["p999_us"] = pct(0.999);
    std::printf("# %s %zu B%s: %d received, %.0f msgs/s, p50 %.1f us, p99 %.1f us, checksum "
                "%016llx\n",
                label, shape.size, shape.paced ? " paced" : "", o.received, rate, pct(0.5),
                pct(0.99), static_cast<unsigned long long>(o.checksum));
    if (o.received != shape.count)
        state.SkipWithError("messages missing");
}

// ---- Through reridira

XmsgMt BenchType() {
    XmsgMt mt = XmsgMtLookup("bench_pubsub");
    return mt != nullptr ? mt : XmsgMtCreate("bench_pubsub", 7401, "int8 str");
}

XipcSrvConn Open(const std::string &link, const char *usid) {
    XipcSrvConn srv = XipcSrvConnCreate(usid, nullptr, link.c_str(), nullptr);
    if (srv != nullptr && !XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) {
        XipcSrvConnDestroy(srv);
        return nullptr;
    }
    return srv;
}

void BM_PubSubReridira(benchmark::State &state) {
    const Shape shape(state);
    XipcInitThreads();
    plex::test::Reridira server({"--slow-limit", "1000000000"}, false);
    if (!server.started()) {
        state.SkipWithError("reridira did not start");
        return;
    }
    // The server keeps no copy of what it routes.
    server.Command("record off");
    XmsgMt mt = BenchType();
    for (auto _ : state) {
        XipcSrvConn sub = Open(server.link_name(), "/bench/sub");
        XipcSrvConn pub = Open(server.link_name(), "/bench/pub");
        X_STR names[] = {const_cast<X_STR>(kSubject)};
        if (sub == nullptr || pub == nullptr ||
            !XipcSrvConnSubjectBatchSubscribe(sub, names, 1, 1, nullptr)) {
            state.SkipWithError("open or subscribe failed");
            break;
        }
        Outcome o;
        o.latencies.reserve(static_cast<size_t>(shape.count));
        std::atomic<bool> go{false};
        std::thread subscriber([&] {
            while (!go)
                std::this_thread::yield();
            int64_t start = Now();
            while (o.received < shape.count) {
                Xmsg msg = XipcSrvConnMsgNext(sub, 30.0);
                if (msg == nullptr)
                    break;
                X_INT8 sent_at = 0;
                X_STR text = nullptr;
                if (XmsgNextInt8(msg, &sent_at) && XmsgNextStr(msg, &text))
                    o.Add(sent_at, text, std::strlen(text));
                XconnMsgDestroy(msg);
            }
            o.seconds = static_cast<double>(Now() - start) / 1e9;
        });
        std::thread publisher([&] {
            // The field holds size bytes with its NUL.
            std::string text(shape.size - 1, 'p');
            go = true;
            for (int i = 0; i < shape.count; i++) {
                if (shape.paced)
                    o.AwaitArrived(i);
                text[0] = static_cast<char>('a' + i % 26);
                Xmsg msg = XmsgCreate(mt);
                bool sent = XmsgSetDest(msg, kSubject) && XmsgAppendInt8(msg, Now()) &&
                            XmsgAppendStr(msg, text.c_str()) && XipcSrvConnMsgSend(pub, msg, 0);
                XmsgDestroy(msg);
                if (!sent || (shape.paced && !XipcSrvConnFlush(pub)))
                    break;
            }
            XipcSrvConnFlush(pub);
        });
        publisher.join();
        subscriber.join();
        Report(state, o, "reridira", shape);
        XipcSrvConnDestroy(pub);
        XipcSrvConnDestroy(sub);
    }
}
// Arguments: the field's size, and 1 for the paced run.
BENCHMARK(BM_PubSubReridira)
    ->Args({128, 0})
    ->Args({1024, 0})
    ->Args({128, 1})
    ->Args({1024, 1})
    ->Iterations(1)
    ->UseRealTime();

#ifdef PLEX_HAVE_NATS

// A nats-server on a free loopback port, stopped with the benchmark.
struct NatsServer {
    pid_t pid = -1;
    int port = 0;
    NatsServer() {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
            if (fd >= 0)
                close(fd);
            return;
        }
        port = ntohs(addr.sin_port);
        close(fd);
        std::string port_text = std::to_string(port);
        const char *argv[] = {PLEX_NATS_SERVER,  "-a",   "127.0.0.1", "-p",
                              port_text.c_str(), nullptr};
        if (posix_spawn(&pid, PLEX_NATS_SERVER, nullptr, nullptr, const_cast<char **>(argv),
                        environ) != 0)
            pid = -1;
    }
    ~NatsServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // A connection, retried while the server comes up (at most ten seconds); with
    // send_asap each publish is written at once instead of by the flusher a moment later.
    natsConnection *Connect(bool send_asap = false) const {
        std::string url = "nats://127.0.0.1:" + std::to_string(port);
        natsOptions *opts = nullptr;
        if (natsOptions_Create(&opts) != NATS_OK)
            return nullptr;
        natsOptions_SetURL(opts, url.c_str());
        natsOptions_SetSendAsap(opts, send_asap);
        natsConnection *nc = nullptr;
        int64_t deadline = Now() + 10'000'000'000;
        while (natsConnection_Connect(&nc, opts) != NATS_OK && Now() < deadline)
            std::this_thread::yield();
        natsOptions_Destroy(opts);
        return nc;
    }
};

void BM_PubSubNats(benchmark::State &state) {
    const Shape shape(state);
    NatsServer server;
    if (server.pid <= 0) {
        state.SkipWithError("nats-server did not start");
        return;
    }
    for (auto _ : state) {
        natsConnection *sub_nc = server.Connect();
        natsConnection *pub_nc = server.Connect(shape.paced);
        natsSubscription *sub = nullptr;
        if (sub_nc == nullptr || pub_nc == nullptr ||
            natsConnection_SubscribeSync(&sub, sub_nc, "bench.pubsub") != NATS_OK ||
            natsSubscription_SetPendingLimits(sub, -1, -1) != NATS_OK ||
            natsConnection_Flush(sub_nc) != NATS_OK) {
            state.SkipWithError("nats connect or subscribe failed");
            break;
        }
        Outcome o;
        o.latencies.reserve(static_cast<size_t>(shape.count));
        std::atomic<bool> go{false};
        std::thread subscriber([&] {
            while (!go)
                std::this_thread::yield();
            int64_t start = Now();
            while (o.received < shape.count) {
                natsMsg *msg = nullptr;
                if (natsSubscription_NextMsg(&msg, sub, 30000) != NATS_OK)
                    break;
                const char *data = natsMsg_GetData(msg);
                int length = natsMsg_GetDataLength(msg);
                int64_t sent_at = 0;
                if (length >= 8) {
                    std::memcpy(&sent_at, data, 8);
                    o.Add(sent_at, data + 8, static_cast<size_t>(length - 8));
                }
                natsMsg_Destroy(msg);
            }
            o.seconds = static_cast<double>(Now() - start) / 1e9;
        });
        std::thread publisher([&] {
            // The same bytes as the string field: a timestamp, then the text without its NUL.
            std::string payload(8 + shape.size - 1, 'p');
            go = true;
            for (int i = 0; i < shape.count; i++) {
                if (shape.paced)
                    o.AwaitArrived(i);
                payload[8] = static_cast<char>('a' + i % 26);
                int64_t now = Now();
                std::memcpy(payload.data(), &now, 8);
                if (natsConnection_Publish(pub_nc, "bench.pubsub", payload.data(),
                                           static_cast<int>(payload.size())) != NATS_OK)
                    break;
            }
            natsConnection_Flush(pub_nc);
        });
        publisher.join();
        subscriber.join();
        Report(state, o, "nats", shape);
        natsSubscription_Destroy(sub);
        natsConnection_Destroy(pub_nc);
        natsConnection_Destroy(sub_nc);
    }
}
BENCHMARK(BM_PubSubNats)
    ->Args({128, 0})
    ->Args({1024, 0})
    ->Args({128, 1})
    ->Args({1024, 1})
    ->Iterations(1)
    ->UseRealTime();

#endif

} // namespace
