// Messages point to point over tcp loopback: a connection pair in one process after the
// thread switch (a listening connection on port 0, a client connection, the accept with
// its init exchange in a second thread). The benchmark thread sends with the default auto
// flush and flushes at the end of each batch; a reader thread takes and destroys each
// message. The same payloads go through ZeroMQ PUSH/PULL over tcp loopback when libzmq
// was found at build time, and its run reports the ratio of the two rates.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/link.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/str.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <time.h>

#ifdef PLEX_HAVE_ZMQ
#include <zmq.h>
#endif

namespace {

constexpr int kBatch = 100000;

// The rate each transport reached per payload size, for the ratio.
std::map<int, double> conn_rates;

// The payload of message seq: its number in decimal and ';', then filler up to size bytes.
// Only the head changes from one message to the next; the text keeps its filler. The
// number is written and read without stdio, so that the harness costs both transports
// little.
void FillPayload(std::string &text, long long seq, size_t size) {
    if (text.size() != size)
        text.assign(size, 'p');
    char *end = std::to_chars(text.data(), text.data() + size, seq).ptr;
    if (end < text.data() + size)
        *end = ';';
}

long long SeqOf(const char *text) {
    long long seq = 0;
    std::from_chars(text, text + strnlen(text, 32), seq);
    return seq;
}

// What the reader has taken: a count and the sum of the numbers, waited on by the sender.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    long long count = 0;
    long long checksum = 0;
    void Add(long long seq) {
        std::lock_guard<std::mutex> hold(mutex);
        count++;
        checksum += seq;
        if (count % 1024 == 0)
            changed.notify_all();
    }
    void Wake() {
        std::lock_guard<std::mutex> hold(mutex);
        changed.notify_all();
    }
    // Waits until target messages came, or the reader stopped.
    bool WaitFor(long long target, const std::atomic<bool> &reading) {
        std::unique_lock<std::mutex> hold(mutex);
        while (count < target && reading.load()) {
            changed.wait_for(hold, std::chrono::milliseconds(1));
        }
        return count >= target;
    }
};

// The CPU time the whole process (its threads and the kernel's work for them) has used.
double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs the timed batches: send(seq, text) sends one payload, end() runs after each
// batch (a flush); each batch's time lasts until the reader has taken all of it. The rate
// reached, and the figures of the run in the counters.
template <typename Send, typename End>
double RunBatches(benchmark::State &state, size_t size, Received &got,
                  const std::atomic<bool> &reading, Send send, End end) {
    std::string text;
    long long seq = 0;
    double elapsed = 0.0;
    double cpu = 0.0;
    for (auto _ : state) {
        double cpu_start = ProcessCpuSeconds();
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; i++) {
            FillPayload(text, seq++, size);
            if (!send(text)) {
                state.SkipWithError("send failed");
                break;
            }
        }
        end();
        if (!got.WaitFor(seq, reading)) {
            state.SkipWithError("the reader stopped");
            break;
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        elapsed += seconds;
        cpu += ProcessCpuSeconds() - cpu_start;
        state.SetIterationTime(seconds);
    }
    // The CPU time of every thread of the process per message, less swayed by other load
    // on the machine than the rate.
    if (seq > 0)
        state.counters["cpu_ns/msg"] = cpu * 1e9 / static_cast<double>(seq);
    return elapsed > 0.0 ? static_cast<double>(seq) / elapsed : 0.0;
}

// What the reader took, with the checksum a complete run must give.
void Report(benchmark::State &state, const Received &got) {
    state.SetItemsProcessed(got.count);
    state.counters["msgs/s"] =
        benchmark::Counter(static_cast<double>(got.count), benchmark::Counter::kIsRate);
    state.counters["received"] = static_cast<double>(got.count);
    state.counters["checksum"] = static_cast<double>(got.checksum);
    state.counters["expected_checksum"] =
        static_cast<double>(got.count) * static_cast<double>(got.count - 1) / 2.0;
}

XmsgMt BenchType() {
    XmsgMt mt = XmsgMtLookup("bench_p2p");
    return mt != nullptr ? mt : XmsgMtCreate("bench_p2p", 7103, "str");
}

std::string PortOf(Xconn server) {
    XipcLink link = nullptr;
    XconnGetLink(server, &link);
    XutProperties list = XutPropertiesCreate();
    XutPropertiesSet(list, "link.addr", "");
    std::string addr;
    if (XipcLinkIoctl(link, 0, list))
        if (X_STR v = XutPropertiesGet(list, "link.addr"))
            addr = v;
    XutPropertiesDestroy(list);
    size_t colon = addr.rfind(':');
    return colon == std::string::npos ? "" : addr.substr(colon + 1);
}

void ConnPointToPoint(benchmark::State &state) {
    const auto size = static_cast<size_t>(state.range(0));
    XconnInitThreads();
    BenchType();
    Xconn server = XconnCreateServerTcp(0);
    if (server == nullptr) {
        state.SkipWithError("no listening connection");
        return;
    }
    std::string port = PortOf(server);
    Xconn accepted = nullptr;
    std::thread acceptor([&] { accepted = XconnAccept(server); });
    Xconn client = XconnCreateClientTcp("127.0.0.1", std::atoi(port.c_str()));
    acceptor.join();
    if (client == nullptr || accepted == nullptr) {
        state.SkipWithError("no connection pair");
        return;
    }
    Received got;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (Xmsg m = XconnMsgNext(accepted, -1.0)) {
            X_STR text = nullptr;
            if (XmsgNextStr(m, &text))
                got.Add(SeqOf(text));
            XconnMsgDestroy(m);
        }
        reading = false;
        got.Wake();
    });
    XmsgMt mt = BenchType();
    double rate = RunBatches(
        state, size, got, reading,
        [&](const std::string &text) {
            Xmsg msg = XmsgCreate(mt);
            bool sent = XmsgAppendStr(msg, text.c_str()) && XconnMsgSend(client, msg);
            XmsgDestroy(msg);
            return sent;
        },
        [&] { XconnFlush(client); });
    XconnDestroy(client); // the reader's next read fails: it ends
    reader.join();
    XconnDestroy(accepted);
    XconnDestroy(server);
    Report(state, got);
    conn_rates[static_cast<int>(size)] = rate;
}

#ifdef PLEX_HAVE_ZMQ
void ZmqPushPull(benchmark::State &state) {
    const auto size = static_cast<size_t>(state.range(0));
    void *context = zmq_ctx_new();
    void *push = zmq_socket(context, ZMQ_PUSH);
    void *pull = zmq_socket(context, ZMQ_PULL);
    char endpoint[256] = "";
    size_t endpoint_size = sizeof endpoint;
    if (zmq_bind(push, "tcp://127.0.0.1:*") != 0 ||
        zmq_getsockopt(push, ZMQ_LAST_ENDPOINT, endpoint, &endpoint_size) != 0 ||
        zmq_connect(pull, endpoint) != 0) {
        state.SkipWithError("no zmq pair");
        return;
    }
    Received got;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        std::string buffer(size + 1, '\0');
        for (;;) {
            int n = zmq_recv(pull, buffer.data(), size, 0);
            if (n < 0)
                break;
            buffer[static_cast<size_t>(n < static_cast<int>(size) ? n : static_cast<int>(size))] =
                '\0';
            got.Add(SeqOf(buffer.data()));
        }
        // A socket belongs to its thread: the reader closes its own.
        zmq_close(pull);
        reading = false;
        got.Wake();
    });
    double rate = RunBatches(
        state, size, got, reading,
        [&](const std::string &text) { return zmq_send(push, text.data(), size, 0) >= 0; }, [] {});
    int linger = 0;
    zmq_setsockopt(push, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(push);
    zmq_ctx_shutdown(context); // ends the reader's receive with ETERM
    reader.join();
    zmq_ctx_term(context);
    Report(state, got);
    // The connection's rate over ZeroMQ's at this size (the connection runs first).
    auto conn = conn_rates.find(static_cast<int>(size));
    if (rate > 0.0 && conn != conn_rates.end())
        state.counters["conn/zmq"] = conn->second / rate;
}
#endif

} // namespace

BENCHMARK(ConnPointToPoint)->Arg(128)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
#ifdef PLEX_HAVE_ZMQ
BENCHMARK(ZmqPushPull)->Arg(128)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif
