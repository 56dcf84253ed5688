// Guaranteed messages point to point over tcp loopback, a connection pair in one process
// after the thread switch: the benchmark thread sends with delivery mode "some", a reader
// takes and destroys each message (its automatic acknowledgement), and a third thread
// reads the acknowledgements, each of which deletes its spool entry. File spool, memory
// spool, and the same traffic sent best effort.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/link.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/str.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

enum Mode { kBestEffort, kMemory, kFile };

// Gives an empty string when the link does not report an address or the address has no colon. The
// value is copied into addr before the list it came from is destroyed.
std::string ServerPort(XipcLink server) {
    XutProperties list = XutPropertiesCreate();
    XutPropertiesSet(list, "link.addr", "");
    std::string addr;
    if (XipcLinkIoctl(server, 0, list)) {
        if (X_STR v = XutPropertiesGet(list, "link.addr"))
            addr = v;
    }
    XutPropertiesDestroy(list);
    size_t colon = addr.rfind(':');
    return colon == std::string::npos ? "" : addr.substr(colon + 1);
}

// The type is looked up first because the benchmarks share it and the library runs each function
// several times; only the first call has to create it.
XmsgMt BenchType() {
    XmsgMt mt = XmsgMtLookup("bench_gmd");
    return mt != nullptr ? mt : XmsgMtCreate("bench_gmd", 7102, "int4 str");
}

// The sender's and the receiver's connections over one accepted tcp link, with no
// init exchange.
struct Pair {
    XipcLink server = nullptr;
    Xconn a = nullptr, b = nullptr;
    // Either both connections are set or both stay null, so a caller needs to test only one of
    // them. The listener is kept in server even on failure, and the destructor handles whatever
    // was made.
    Pair() {
        server = XipcLinkCreateServer("tcp:127.0.0.1:0");
        if (server == nullptr)
            return;
        XipcLink client = XipcLinkCreateClient(("tcp:127.0.0.1:" + ServerPort(server)).c_str());
        if (client == nullptr)
            return;
        XipcLink peer = XipcLinkAcceptClient(server);
        if (peer == nullptr) {
            // No connection holds the client link yet, so the destructor could not reach it and it
            // is destroyed by hand.
            XipcLinkDestroy(client);
            return;
        }
        a = XconnCreate();
        b = XconnCreate();
        XconnSetLink(a, client);
        XconnSetLink(b, peer);
    }
    ~Pair() {
        if (a != nullptr)
            XconnDestroy(a);
        if (b != nullptr)
            XconnDestroy(b);
        if (server != nullptr)
            XipcLinkDestroy(server);
    }
    Pair(const Pair &) = delete;
    Pair &operator=(const Pair &) = delete;
};

void BM_PointToPoint(benchmark::State &state, Mode mode, const char *label) {
    XconnInitThreads();
    XmsgMt mt = BenchType();
    std::string dir;
    if (mode == kFile) {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a string literal.
        char tmpl[] = "/tmp/plexcore66_gmd_bench_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            state.SkipWithError("no temporary directory");
            return;
        }
        dir = tmpl;
    }
    XutOption gmd_dir = XutOptionLookup("ipc_gmd_directory");
    if (gmd_dir == nullptr)
        gmd_dir = XutOptionCreate("ipc_gmd_directory", X_OPTION_STRING);
    // These options outlast a run, so both are set each time, before the connections are made;
    // otherwise a run would keep the spool type of the one before it.
    XutOptionSetStr(gmd_dir, dir.empty() ? "/tmp" : dir.c_str());
    XutOptionSetEnum(XutOptionLookup("ipc_gmd_type"), mode == kFile ? "default" : "memory");
    {
        // The inner block ends before the directory is removed, so the connections are destroyed
        // while their spool directory still exists.
        Pair p;
        if (p.b == nullptr) {
            state.SkipWithError("no loopback pair");
            return;
        }
        if (mode != kBestEffort) {
            XconnSetGmdDirName(p.a, "bench");
            XconnSetGmdBaseName(p.a, "gmd");
            if (!XconnGmdFileCreate(p.a)) {
                state.SkipWithError("no spool");
                return;
            }
        }
        std::atomic<long long> received{0};
        std::atomic<bool> stop{false};
        // Only the reader writes this, and it is read after the join, so it needs no atomic.
        unsigned long long checksum = 0;
        std::thread reader([&] {
            while (!stop.load()) {
                // The short wait lets the thread look at stop when nothing arrives.
                Xmsg m = XconnMsgNext(p.b, 0.05);
                if (m == nullptr) {
                    XconnFlush(p.b); // the acknowledgements still buffered
                    continue;
                }
                X_INT4 n = 0;
                XmsgSetCurrent(m, 0);
                if (XmsgNextInt4(m, &n))
                    checksum = checksum * 1099511628211ull + static_cast<X_UINT4>(n);
                XconnMsgDestroy(m);
                // Counted after the destroy, so a full count means that every message was also
                // acknowledged on the reader's side.
                received.fetch_add(1);
            }
            XconnFlush(p.b);
        });
        std::thread acks([&] {
            if (mode == kBestEffort)
                return;
            // Without this loop nothing would read the acknowledgements during the run, and the
            // spool would keep growing. Best effort has none, so that thread returns at once.
            while (!stop.load())
                XconnRead(p.a, 0.01);
        });
        const std::string text(100, 'g');
        X_INT4 i = 0;
        for (auto _ : state) {
            Xmsg msg = XmsgCreate(mt);
            // Numbers start at 1, so after the loop i is also the count that received has to
            // reach.
            XmsgAppendInt4(msg, ++i);
            XmsgAppendStr(msg, text.c_str());
            XmsgSetDeliveryMode(msg, mode == kBestEffort ? 0 : 1);
            bool sent = XconnMsgSend(p.a, msg);
            XmsgDestroy(msg);
            if (!sent) {
                state.SkipWithError("send failed");
                break;
            }
        }
        XconnFlush(p.a);
        // Every message taken, and, for a spool, every acknowledgement back.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        X_INT4 pending = 0;
        // The timed loop is over, so this wait is not in the measured time. For a spool both
        // conditions are needed: a message can be received while its acknowledgement is still on
        // the way back. Best effort never asks for the pending count, which stays 0.
        while (std::chrono::steady_clock::now() < deadline) {
            bool acked =
                mode == kBestEffort || (XconnGetGmdNumPending(p.a, &pending) && pending == 0);
            if (received.load() >= i && acked)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The threads are stopped only now, because the wait above depends on both of them. They
        // use p and must be joined before it is destroyed.
        stop = true;
        reader.join();
        acks.join();
        // The test is for inequality, so messages delivered twice fail the run as well as missing
        // ones.
        if (received.load() != i)
            state.SkipWithError("messages lost");
        state.SetItemsProcessed(received.load());
        std::printf("# %s: %lld messages, checksum %016llx, %ld left spooled\n", label,
                    received.load(), checksum, static_cast<long>(pending));
    }
    if (!dir.empty())
        std::filesystem::remove_all(dir);
}

void BM_FileSpool(benchmark::State &state) {
    BM_PointToPoint(state, kFile, "file spool");
}
void BM_MemorySpool(benchmark::State &state) {
    BM_PointToPoint(state, kMemory, "memory spool");
}
void BM_BestEffort(benchmark::State &state) {
    BM_PointToPoint(state, kBestEffort, "best effort");
}
// Real time is needed because much of the work is done by the reader and acknowledgement threads,
// whose CPU time the benchmark thread's clock does not count.
BENCHMARK(BM_FileSpool)->UseRealTime();
BENCHMARK(BM_MemorySpool)->UseRealTime();
BENCHMARK(BM_BestEffort)->UseRealTime();

} // namespace
