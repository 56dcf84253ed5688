// Links over a loopback tcp pair against the same exchange written directly on the
// socket calls: a 64-byte ping-pong through posted receives and sends (one multiplexer
// per side) against epoll with non-blocking calls, a one-way bulk transfer in 64 KB
// sends, and a synchronous ping-pong. Each prints a checksum of the bytes it moved.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Measures what the link layer costs by moving the same bytes through links and through plain
// socket calls on the same kind of connection. LinkPair sets up both ends, and the plain variants
// borrow its sockets through Fd. PostedSide and EpollSide each play one end of an exchange, with a
// second thread at the other end. Ping-pong peers stop when a last, unanswered message arrives
// after the done flag is set, while bulk readers stop at end of stream. In every case the thread
// is joined before the pair it uses is destroyed.
struct LinkPair {
    XutLink server = XutLinkCreateServer("tcp", "127.0.0.1", "");
    XutLink a = nullptr, b = nullptr;
    LinkPair() {
        X_CONST_STR address = nullptr;
        XutLinkGetAddress(server, nullptr, nullptr, &address);
        a = XutLinkCreateClient("tcp", "127.0.0.1", address);
        // Connect and accept can run in turn on one thread because the kernel completes a TCP
        // connection to a listening socket before accept is called.
        XutLinkConnect(a, -1.0);
        b = XutLinkAcceptClient(server);
    }
    ~LinkPair() {
        XutLinkDestroy(a);
        XutLinkDestroy(b);
        XutLinkDestroy(server);
    }
    // The link still owns the socket, so callers must not close it. The cast holds because the
    // links here are tcp links, whose device is a socket device.
    static int Fd(XutLink link) {
        X_PTR device = nullptr;
        XutLinkGetDevice(link, &device);
        return static_cast<XutLinkSocketDevice *>(device)->socket;
    }
};

// A 64-byte message holds 0 to 63 and sums to 2016. A 64 KB chunk repeats 0 to 255 256 times and
// sums to 8355840.
std::uint64_t Sum(const X_UCHAR *data, int n) {
    std::uint64_t s = 0;
    for (int i = 0; i < n; i++)
        s += data[i];
    return s;
}

// One side of a posted exchange: sends a message from out, then receives one into in.
struct PostedSide {
    XutMux mux = XutMuxCreate();
    XutBuf out, in;
    XutEvent send = nullptr, recv = nullptr;
    int size;
    explicit PostedSide(int n) : out(XutBufCreate(n)), in(XutBufCreate(n)), size(n) {
        out->size = size;
        for (int i = 0; i < size; i++)
            out->data[i] = static_cast<X_UCHAR>(i);
    }
    ~PostedSide() {
        // The events go first, since they were posted with the buffers and the multiplexer
        // destroyed below.
        XutEventDestroy(send);
        XutEventDestroy(recv);
        XutBufDestroy(out);
        XutBufDestroy(in);
        XutMuxDestroy(mux);
    }
    void Send(XutLink link) {
        // Rewinding the read position makes the same bytes available to send again, while size
        // stays as the constructor set it.
        out->read_position = 0;
        // The first call posts the event and later calls repost it. It stays tied to the link of
        // that first call, so one PostedSide must serve one link only; Receive works the same way.
        if (send == nullptr)
            send = XutLinkPostSend(link, mux, out, nullptr, nullptr);
        else
            XutEventRepost(send);
        XutMuxEventNext(mux, 1);
    }
    std::uint64_t Receive(XutLink link) {
        in->size = 0;
        // TCP may deliver a message in pieces, so the event is reposted until the buffer is full:
        // 40 bytes and then 24 complete a message of 64.
        while (in->size < size) {
            if (recv == nullptr)
                recv = XutLinkPostRecv(link, mux, in, nullptr, nullptr);
            else
                XutEventRepost(recv);
            XutMuxEventNext(mux, 1);
        }
        return Sum(in->data, in->size);
    }
};

void BM_PostedPingPong64(benchmark::State &state) {
    XutInitThreads();
    LinkPair pair;
    std::atomic<bool> done{false};
    std::thread peer([&] {
        // Created inside the thread, so that each side runs its own multiplexer.
        PostedSide side(64);
        while (true) {
            side.Receive(pair.b);
            // Tested after the receive and before the reply, so the peer leaves without answering
            // the last message.
            if (done.load())
                return;
            side.Send(pair.b);
        }
    });
    PostedSide side(64);
    std::uint64_t sum = 0;
    for (auto _ : state) {
        side.Send(pair.a);
        sum += side.Receive(pair.a);
    }
    // Set before the last send, so that the peer finds it true once that message has woken it. The
    // last timed reply is already in by then, so the peer cannot stop early.
    done = true;
    side.Send(pair.a);
    peer.join();
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["checksum"] = static_cast<double>(sum);
}
// Wall time is used because much of a round trip is spent waiting or in the peer thread, which the
// CPU time of this thread would not show.
BENCHMARK(BM_PostedPingPong64)->UseRealTime();

// The same exchange on epoll with non-blocking recv and send.
struct EpollSide {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    int fd;
    explicit EpollSide(int socket) : fd(socket) {
        XutSocketSetBlockMode(fd, 0);
        epoll_event ev{};
        ev.events = EPOLLIN;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    }
    ~EpollSide() { close(ep); }
    void Wait(std::uint32_t events) {
        epoll_event ev{};
        ev.events = events;
        // Replaces the previous interest instead of adding to it. If EPOLLOUT stayed set, a wait
        // for input would return at once whenever the socket could be written.
        epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
        // A wait cut short by a signal returns -1 and is repeated.
        while (epoll_wait(ep, &ev, 1, -1) != 1) {
        }
    }
    void Send(const X_UCHAR *data, int n) {
        int done = 0;
        // Tries the call first and waits only when it makes no progress, so epoll is not entered
        // while the socket buffer has room. A partial send continues from done.
        while (done < n) {
            ssize_t k =
                send(fd, data + done, static_cast<size_t>(n - done), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (k > 0)
                done += static_cast<int>(k);
            else
                Wait(EPOLLOUT);
        }
    }
    std::uint64_t Receive(X_UCHAR *data, int n) {
        int done = 0;
        while (done < n) {
            ssize_t k = recv(fd, data + done, static_cast<size_t>(n - done), MSG_DONTWAIT);
            if (k > 0)
                done += static_cast<int>(k);
            else if (k == 0)
                break;
            else
                Wait(EPOLLIN);
        }
        return Sum(data, done);
    }
};

void BM_EpollPingPong64(benchmark::State &state) {
    LinkPair pair;
    std::atomic<bool> done{false};
    std::thread peer([&] {
        EpollSide side(LinkPair::Fd(pair.b));
        X_UCHAR buf[64];
        while (true) {
            side.Receive(buf, 64);
            if (done.load())
                return;
            side.Send(buf, 64);
        }
    });
    EpollSide side(LinkPair::Fd(pair.a));
    X_UCHAR out[64], in[64];
    for (int i = 0; i < 64; i++)
        out[i] = static_cast<X_UCHAR>(i);
    std::uint64_t sum = 0;
    for (auto _ : state) {
        side.Send(out, 64);
        sum += side.Receive(in, 64);
    }
    done = true;
    side.Send(out, 64);
    peer.join();
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_EpollPingPong64)->UseRealTime();

constexpr int kChunk = 64 * 1024;
// One iteration sends 64 chunks of 64 KB, which is 4 MiB.
constexpr int kChunksPerRun = 64;

void BM_PostedBulk(benchmark::State &state) {
    XutInitThreads();
    LinkPair pair;
    std::atomic<std::uint64_t> received{0};
    std::thread reader([&] {
        std::vector<X_UCHAR> buf(kChunk);
        // Both bulk benchmarks read with plain recv, so they differ only in how the data is sent.
        int fd = LinkPair::Fd(pair.b);
        for (;;) {
            ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0)
                return;
            received += Sum(buf.data(), static_cast<int>(n));
        }
    });
    PostedSide side(kChunk);
    for (auto _ : state)
        for (int i = 0; i < kChunksPerRun; i++)
            side.Send(pair.a);
    // Closing the write direction lets the reader drain what is still queued and then get 0 from
    // recv. Only after the join is the received total complete.
    shutdown(LinkPair::Fd(pair.a), SHUT_WR);
    reader.join();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk * kChunksPerRun);
    state.counters["checksum"] = static_cast<double>(received.load());
}
BENCHMARK(BM_PostedBulk)->UseRealTime();

void BM_EpollBulk(benchmark::State &state) {
    LinkPair pair;
    std::atomic<std::uint64_t> received{0};
    std::thread reader([&] {
        std::vector<X_UCHAR> buf(kChunk);
        int fd = LinkPair::Fd(pair.b);
        for (;;) {
            ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0)
                return;
            received += Sum(buf.data(), static_cast<int>(n));
        }
    });
    EpollSide side(LinkPair::Fd(pair.a));
    std::vector<X_UCHAR> out(kChunk);
    for (int i = 0; i < kChunk; i++)
        out[static_cast<size_t>(i)] = static_cast<X_UCHAR>(i);
    for (auto _ : state)
        for (int i = 0; i < kChunksPerRun; i++)
            side.Send(out.data(), kChunk);
    shutdown(side.fd, SHUT_WR);
    reader.join();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk * kChunksPerRun);
    state.counters["checksum"] = static_cast<double>(received.load());
}
BENCHMARK(BM_EpollBulk)->UseRealTime();

// kLink is a compile-time constant, so choosing between the link calls and the plain calls adds no
// run-time decision to the loop.
template <bool kLink> void SyncPingPong(benchmark::State &state) {
    LinkPair pair;
    std::atomic<bool> done{false};
    std::thread peer([&] {
        char buf[64];
        while (true) {
            // A short receive means that the connection ended or failed, and the peer then stops
            // without looking at the flag.
            if (kLink ? XutLinkRecvAll(pair.b, buf, 64) != 64
                      : XutSocketRecvAll(LinkPair::Fd(pair.b), buf, 64, 0) != 64)
                return;
            if (done.load())
                return;
            if (kLink)
                XutLinkSend(pair.b, buf, 64);
            else
                send(LinkPair::Fd(pair.b), buf, 64, MSG_NOSIGNAL);
        }
    });
    char out[64], in[64];
    for (int i = 0; i < 64; i++)
        out[i] = static_cast<char>(i);
    std::uint64_t sum = 0;
    for (auto _ : state) {
        if (kLink) {
            XutLinkSend(pair.a, out, 64);
            XutLinkRecvAll(pair.a, in, 64);
        } else {
            send(LinkPair::Fd(pair.a), out, 64, MSG_NOSIGNAL);
            XutSocketRecvAll(LinkPair::Fd(pair.a), in, 64, 0);
        }
        sum += Sum(reinterpret_cast<X_UCHAR *>(in), 64);
    }
    done = true;
    // The closing message goes out on the plain socket in both variants; the peer needs only its
    // 64 bytes to wake up and see done.
    send(LinkPair::Fd(pair.a), out, 64, MSG_NOSIGNAL);
    peer.join();
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["checksum"] = static_cast<double>(sum);
}

void BM_LinkSyncPingPong64(benchmark::State &state) {
    SyncPingPong<true>(state);
}
void BM_PlainSyncPingPong64(benchmark::State &state) {
    SyncPingPong<false>(state);
}
BENCHMARK(BM_LinkSyncPingPong64)->UseRealTime();
BENCHMARK(BM_PlainSyncPingPong64)->UseRealTime();

} // namespace
