// Receiving over a loopback TCP pair through the library's receives against a plain recv
// loop, and the readiness wait on a ready socket against a bare poll. The wait per chunk
// is the cost to watch.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Times transfers over a loopback connection received in three ways, and a readiness check on an
// idle socket done in two. Pair sets up the connection: it listens on port 0, so the system picks
// a free port, which must be read back before the client can connect. The client can connect
// before the accept on the same thread because the listening socket queues it. Transfer then sends
// from the server end in a second thread while the chosen receive runs on the client end.
struct Pair {
    int listener, client, server;
    Pair() {
        listener = XutSocketCreateServerTcpEx("127.0.0.1", 0);
        X_INT4 port = 0;
        XutSocketGetPort(listener, &port);
        client = XutSocketCreateClientTcp("127.0.0.1", port);
        server = XutSocketAccept(listener);
    }
    ~Pair() {
        close(client);
        close(server);
        close(listener);
    }
};

enum class How { kRecvTimeout, kRecvAll, kPlainRecv };

// One recv may return only part of what was asked for, hence the loop. A close or an error ends it
// early, with the count received so far.
int PlainRecv(int fd, char *buf, int len) {
    int total = 0;
    while (total < len) {
        ssize_t n = recv(fd, buf + total, static_cast<size_t>(len - total), 0);
        if (n <= 0)
            break;
        total += static_cast<int>(n);
    }
    return total;
}

void Transfer(benchmark::State &state, How how) {
    const int len = static_cast<int>(state.range(0));
    Pair p;
    std::vector<char> out(static_cast<size_t>(len)), in(static_cast<size_t>(len));
    for (int i = 0; i < len; i++)
        out[static_cast<size_t>(i)] = static_cast<char>(i * 31 + 7);
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        // The sender needs its own thread: a large transfer can exceed what the socket buffers
        // hold, and a send on the receiving thread would then block with nobody reading. Starting
        // the thread is timed, equally for every way of receiving.
        std::thread writer([&] {
            size_t sent = 0;
            while (sent < out.size()) {
                // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
                // would end the process.
                ssize_t n = send(p.server, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
        });
        int got = 0;
        X_INT4 timed_out = 0;
        switch (how) {
        case How::kRecvTimeout:
            got = XutSocketRecvTimeout(p.client, in.data(), len, 0, 5.0, &timed_out);
            break;
        case How::kRecvAll:
            got = XutSocketRecvAll(p.client, in.data(), len, 0);
            break;
        case How::kPlainRecv:
            got = PlainRecv(p.client, in.data(), len);
            break;
        }
        // Joined before the next round, so two writers never mix their bytes on the stream.
        writer.join();
        // The checksum of one transfer, the same for every way of receiving it.
        checksum = static_cast<std::uint64_t>(got);
        for (int i = 0; i < got; i++)
            checksum = checksum * 31 + static_cast<unsigned char>(in[static_cast<size_t>(i)]);
        benchmark::DoNotOptimize(checksum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
    state.counters["checksum"] = static_cast<double>(checksum % 1000000007u);
}

void BM_SocketRecvTimeout(benchmark::State &s) {
    Transfer(s, How::kRecvTimeout);
}
void BM_SocketRecvAll(benchmark::State &s) {
    Transfer(s, How::kRecvAll);
}
void BM_PlainRecvLoop(benchmark::State &s) {
    Transfer(s, How::kPlainRecv);
}
BENCHMARK(BM_SocketRecvTimeout)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_SocketRecvAll)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_PlainRecvLoop)->Arg(64 << 10)->Arg(1 << 20);

void BM_SocketCheckReady(benchmark::State &state) {
    Pair p;
    long ready = 0;
    for (auto _ : state)
        ready += XutSocketCheck(p.client, 1, 0.0);
    // Every wait found the socket ready.
    state.counters["checksum"] = static_cast<double>(ready == state.iterations());
}
BENCHMARK(BM_SocketCheckReady);

void BM_BarePollReady(benchmark::State &state) {
    Pair p;
    long ready = 0;
    for (auto _ : state) {
        // An idle connection has room in its send buffer, so the poll for POLLOUT returns at once.
        pollfd fd{p.client, POLLOUT, 0};
        ready += poll(&fd, 1, 0) == 1 && (fd.revents & POLLOUT) != 0;
    }
    // Reports 1 if every poll found the socket ready, otherwise 0.
    state.counters["checksum"] = static_cast<double>(ready == state.iterations());
}
BENCHMARK(BM_BarePollReady);

} // namespace
