// Link objects over a loopback tcp pair: XipcLinkSend and XipcLinkRecv in chunks of
// 128 B, 1 KB and 64 KB, against send and recv on the same sockets, so that the cost of
// the filter table's indirection shows. A receiver thread drains the peer; each run
// prints the checksum of the bytes that arrived.
#include <plexcore/conn/link.h>
#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ut/str.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

// Sends chunks from a client link to its accepted peer over loopback, while a second thread drains
// the peer and sums the bytes. Pair sets up and tears down the three links. Transfer is compiled
// twice: through the link calls, and with plain send and recv on the same descriptors. The main
// thread sends, waits for the bytes to arrive, shuts down its sending side, joins the reader and
// only then reads the checksum.
struct Pair {
    XipcLink server = nullptr, client = nullptr, peer = nullptr;
    Pair() {
        // Port 0 lets the system choose a free port, so the real address has to be read back from
        // the link before a client can be made.
        server = XipcLinkCreateServer("tcp:127.0.0.1:0");
        XutProperties list = XutPropertiesCreate();
        XutPropertiesSet(list, "link.addr", "");
        XipcLinkIoctl(server, 0, list);
        std::string addr = XutPropertiesGet(list, "link.addr");
        // addr is a std::string with its own copy of the text, so it outlives the list.
        XutPropertiesDestroy(list);
        client =
            XipcLinkCreateClient(("tcp:127.0.0.1:" + addr.substr(addr.rfind(':') + 1)).c_str());
        peer = XipcLinkAcceptClient(server);
    }
    ~Pair() {
        XipcLinkDestroy(peer);
        XipcLinkDestroy(client);
        XipcLinkDestroy(server);
    }
    static int Socket(XipcLink link) {
        uintptr_t source = 0;
        XipcLinkGetMultiplexSource(link, &source);
        return static_cast<int>(source);
    }
};

template <bool kThroughLink> void Transfer(benchmark::State &state) {
    Pair pair;
    if (pair.peer == nullptr) {
        state.SkipWithError("no loopback link");
        return;
    }
    const auto chunk = static_cast<X_INT4>(state.range(0));
    std::vector<unsigned char> out(static_cast<size_t>(chunk));
    // The cast keeps the low eight bits, so the pattern wraps: i = 36 gives 252, and i = 37 gives
    // 259 - 256 = 3.
    for (size_t i = 0; i < out.size(); i++)
        out[i] = static_cast<unsigned char>(i * 7);
    const int client_fd = Pair::Socket(pair.client), peer_fd = Pair::Socket(pair.peer);
    std::atomic<std::int64_t> received{0};
    std::atomic<std::uint64_t> checksum{0};
    // The thread captures by reference, so it has to be joined before pair and the atomics go out
    // of scope.
    std::thread reader([&] {
        std::vector<unsigned char> in(65536);
        std::uint64_t sum = 0;
        for (;;) {
            X_INT4 n = kThroughLink
                           ? XipcLinkRecv(pair.peer, in.data(), static_cast<X_INT4>(in.size()))
                           : static_cast<X_INT4>(recv(peer_fd, in.data(), in.size(), 0));
            // recv returns 0 once the sender has shut down and the data is drained, and a negative
            // value on error; both end the thread.
            if (n <= 0)
                break;
            for (X_INT4 i = 0; i < n; i++)
                sum += in[static_cast<size_t>(i)];
            received.fetch_add(n, std::memory_order_release);
        }
        checksum = sum;
    });
    std::int64_t sent = 0;
    for (auto _ : state) {
        // A send may take only part of the chunk, so off advances by what was accepted. If 40000
        // of 65536 bytes go out first, the next call offers 25536.
        for (X_INT4 off = 0; off < chunk;) {
            X_INT4 n = kThroughLink ? XipcLinkSend(pair.client, out.data() + off, chunk - off)
                                    : static_cast<X_INT4>(send(client_fd, out.data() + off,
                                                               chunk - off, MSG_NOSIGNAL));
            if (n < 0) {
                state.SkipWithError("send failed");
                break;
            }
            off += n;
        }
        sent += chunk;
    }
    while (received.load(std::memory_order_acquire) < sent)
        std::this_thread::yield();
    // Ends the stream in one direction, which lets the blocked reader see the end and return.
    // Without it the join would wait forever.
    shutdown(client_fd, SHUT_WR);
    reader.join();
    state.SetBytesProcessed(sent);
    state.counters["checksum"] = static_cast<double>(checksum.load());
}

void BM_XipcLinkSendRecv(benchmark::State &state) {
    Transfer<true>(state);
}
// Real time is used because the reader's work happens in another thread, whose CPU time the main
// thread's clock does not include.
BENCHMARK(BM_XipcLinkSendRecv)->Arg(128)->Arg(1024)->Arg(65536)->UseRealTime();

void BM_SocketSendRecv(benchmark::State &state) {
    Transfer<false>(state);
}
BENCHMARK(BM_SocketSendRecv)->Arg(128)->Arg(1024)->Arg(65536)->UseRealTime();

} // namespace
