// Guaranteed messages through the spool, per message: XconnSpoolMsgInsert, then
// XconnSpoolMsgDelete of the oldest entry (its acknowledgement), with 0, 100 and 10,000
// messages outstanding, for a file spool in a directory under TMPDIR and for a memory
// spool. The floor writes the same packet bytes with pwrite and fdatasync per message in
// the same directory. Counters: bytes written and syncs per message, counted through the
// file layer; the sum of the sequence numbers is the checksum. Then the sequence table's
// in-place number update, file against memory.
#include <benchmark/benchmark.h>

#include <plexcore/xconn.h>
#include <plexcore/xmsg.h>
#include <plexcore/xut.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "transport/conn/conn.h"
#include "transport/conn/gmd_io.h"

namespace {

std::atomic<long long> written{0}, syncs{0};

const plex::conn::GmdIo kCounting = [] {
    plex::conn::GmdIo io = plex::conn::GmdIoSystem();
    io.pwrite = [](int fd, const void *buf, size_t n, off_t at) -> ssize_t {
        written += static_cast<long long>(n);
        return plex::conn::GmdIoSystem().pwrite(fd, buf, n, at);
    };
    io.fdatasync = [](int fd) {
        ++syncs;
        return plex::conn::GmdIoSystem().fdatasync(fd);
    };
    return io;
}();

// A fresh directory under TMPDIR, removed at the end.
struct Scratch {
    std::string path;
    Scratch() {
        const char *tmp = std::getenv("TMPDIR");
        path = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/plexcore66-bench-XXXXXX";
        if (mkdtemp(path.data()) == nullptr)
            std::abort();
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

Xmsg GuaranteedMsg() {
    XmsgMt mt = XmsgMtLookup("bench_gmd");
    if (mt == nullptr)
        mt = XmsgMtCreate("bench_gmd", 7401, "str");
    Xmsg msg = XmsgCreate(mt);
    XmsgAppendStr(msg, std::string(128, 'g').c_str());
    XmsgSetDeliveryMode(msg, 2);
    return msg;
}

Xconn ConnIn(const std::string &dir) {
    XutOption opt = XutOptionLookup("ipc_gmd_directory");
    if (opt == nullptr)
        opt = XutOptionCreate("ipc_gmd_directory", X_OPTION_STRING);
    XutOptionSetStr(opt, dir.c_str());
    Xconn conn = XconnCreate();
    XconnSetGmdDirName(conn, "bench");
    return conn;
}

void SpoolLoop(benchmark::State &state, const char *name) {
    Scratch dir;
    Xconn conn = ConnIn(dir.path);
    plex::conn::GmdIoSet(&kCounting);
    XconnSpool spool = XconnSpoolCreate(conn, name);
    if (spool == nullptr) {
        state.SkipWithError("spool not made");
        return;
    }
    Xmsg msg = GuaranteedMsg();
    std::deque<X_UINT4> outstanding;
    for (long i = 0; i < state.range(0); i++) {
        XconnSpoolMsgInsert(spool, msg);
        X_UINT4 n = 0;
        XmsgGetSeqNum(msg, &n);
        outstanding.push_back(n);
    }
    written = 0;
    syncs = 0;
    unsigned long long checksum = 0;
    for (auto _ : state) {
        if (!XconnSpoolMsgInsert(spool, msg)) {
            state.SkipWithError("insert failed");
            break;
        }
        X_UINT4 n = 0;
        XmsgGetSeqNum(msg, &n);
        checksum += n;
        outstanding.push_back(n);
        XconnSpoolMsgDelete(spool, outstanding.front());
        outstanding.pop_front();
    }
    auto per = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.counters["msgs_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes_per_msg"] = static_cast<double>(written) / per;
    state.counters["syncs_per_msg"] = static_cast<double>(syncs) / per;
    state.SetLabel("checksum " + std::to_string(checksum));
    plex::conn::GmdIoSet(nullptr);
    XmsgDestroy(msg);
    XconnSpoolDestroy(spool);
    XconnDestroy(conn);
}

void BM_FileSpool(benchmark::State &state) {
    SpoolLoop(state, "bench");
}
void BM_MemorySpool(benchmark::State &state) {
    SpoolLoop(state, "memory");
}
BENCHMARK(BM_FileSpool)->Arg(0)->Arg(100)->Arg(10000)->UseRealTime();
BENCHMARK(BM_MemorySpool)->Arg(0)->Arg(100)->Arg(10000);

// The floor: the packet's bytes written and synced once per message.
void BM_WriteSyncFloor(benchmark::State &state) {
    Scratch dir;
    std::string path = dir.path + "/floor";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    Xmsg msg = GuaranteedMsg();
    XutBuf buf = XutBufCreate(64);
    X_PTR packet = nullptr;
    X_INT4 length = 0;
    XmsgBufMsgSerializeEx(buf, msg, nullptr, 0, &packet, &length);
    unsigned long long checksum = 0;
    off_t at = 16;
    for (auto _ : state) {
        if (pwrite(fd, packet, static_cast<size_t>(length), at) != length || fdatasync(fd) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        checksum += static_cast<unsigned long long>(length);
    }
    state.counters["msgs_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes_per_msg"] = length;
    state.counters["syncs_per_msg"] = 1;
    state.SetLabel("checksum " + std::to_string(checksum));
    XutBufDestroy(buf);
    XmsgDestroy(msg);
    close(fd);
}
BENCHMARK(BM_WriteSyncFloor)->UseRealTime();

void HsnUpdate(benchmark::State &state, const char *name) {
    Scratch dir;
    Xconn conn = ConnIn(dir.path);
    XconnHsn hsn = XconnHsnCreate(conn, name, 0);
    if (hsn == nullptr) {
        state.SkipWithError("table not made");
        return;
    }
    XconnAck ack{};
    ack.sender = const_cast<char *>("/bench/sender");
    ack.seq_num = 1;
    XconnHsnEntry entry = nullptr;
    XconnHsnGetEntry(hsn, &ack, &entry);
    unsigned long long checksum = 0;
    for (auto _ : state) {
        ack.seq_num++;
        XconnHsnEntryUpdateHsn(entry, &ack);
        checksum += ack.seq_num;
    }
    state.SetLabel("checksum " + std::to_string(checksum));
    XconnHsnDestroy(hsn);
    XconnDestroy(conn);
}

void BM_HsnUpdateFile(benchmark::State &state) {
    HsnUpdate(state, "bench");
}
void BM_HsnUpdateMemory(benchmark::State &state) {
    HsnUpdate(state, "memory");
}
BENCHMARK(BM_HsnUpdateFile);
BENCHMARK(BM_HsnUpdateMemory);

} // namespace

namespace {

// The timeout check per read with 10,000 spooled messages whose delivery timeouts have
// not passed (argument 1) against a connection whose delivery timeout is 0 (argument 0):
// neither may walk the spool. The counter is the failures seen, which must be 0.
void BM_GmdCheckNotDue(benchmark::State &state) {
    Scratch dir;
    Xconn conn = ConnIn(dir.path);
    XutOptionSetEnum(XutOptionLookup("ipc_gmd_type"), "memory");
    XconnSetTimeout(conn, X_CONN_TIMEOUT_DELIVERY, state.range(0) != 0 ? 3600.0 : 0.0);
    XconnGmdFileCreate(conn);
    XconnSpool spool = conn->spool;
    Xmsg msg = GuaranteedMsg();
    for (int i = 0; i < 10000; i++) {
        XmsgSetDeliveryTimeout(msg, state.range(0) != 0 ? 3600.0 : 0.0);
        XconnSpoolMsgInsert(spool, msg);
    }
    X_INT4 count = 0;
    X_REAL8 now = XutGetWallTime();
    for (auto _ : state)
        benchmark::DoNotOptimize(XconnGmdCheck(conn, now));
    XconnSpoolGetNumMsgs(spool, &count);
    state.counters["spooled"] = count;
    XmsgDestroy(msg);
    XconnDestroy(conn);
}

} // namespace

BENCHMARK(BM_GmdCheckNotDue)->Arg(0)->Arg(1);
