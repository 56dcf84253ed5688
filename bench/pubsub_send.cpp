// The cost per message of sending through a server connection object against sending on
// its connection directly: the object's own share (its lock, the auto-connect rule, the
// lent sender and destination, the write-buffer callbacks). Both send a message with one
// str field of 128 bytes onto the scripted link, which counts and discards the bytes, in
// thread mode, as a threaded application would.
#include <plexcore/conn/conn.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/header.h>

#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/conn_send.h"
#include "client/srv/srvconn_internal.h"

namespace {

// An object whose full connection is the scripted link.
struct ScriptedObject {
    XipcSrvConn srv = nullptr;
    Xconn conn = nullptr;
    plex::test::ScriptDevice *device = nullptr;

    ScriptedObject() {
        XipcInitThreads();
        srv = XipcSrvConnCreate("/bench/publisher", nullptr, "tcp:127.0.0.1:1", "/bench");
        conn = XconnCreate();
        XconnSetLink(conn, plex::test::ScriptLinkCreate(&device));
        device->discard = true;
        srv->conn = conn;
        ipcSrvConnStatusChanged(srv, X_IPC_SRV_STATUS_NONE, X_IPC_SRV_STATUS_FULL, true);
    }
    ~ScriptedObject() {
        XconnFlush(conn);
        XipcSrvConnDestroy(srv);
    }
};

template <typename Send> void Loop(benchmark::State &state, const char *dest, Send send) {
    ScriptedObject o;
    Xmsg msg = plex::bench::StrFieldMsg(128);
    XmsgSetDest(msg, dest);
    for (auto _ : state) {
        if (!send(o, msg))
            state.SkipWithError("send failed");
    }
    XconnFlush(o.conn);
    long long bytes = o.device->bytes;
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_packet"] =
        state.iterations() > 0 ? static_cast<double>(bytes) / state.iterations() : 0;
    std::printf("# %s: %lld bytes sent\n", dest, bytes);
    XmsgDestroy(msg);
}

void BM_ConnSend(benchmark::State &state) {
    Loop(state, "/bench/subject",
         [](ScriptedObject &o, Xmsg msg) { return XconnMsgSend(o.conn, msg) != FALSE; });
}
BENCHMARK(BM_ConnSend);

void BM_SrvConnSendAbsolute(benchmark::State &state) {
    Loop(state, "/bench/subject",
         [](ScriptedObject &o, Xmsg msg) { return XipcSrvConnMsgSend(o.srv, msg, 1) != FALSE; });
}
BENCHMARK(BM_SrvConnSendAbsolute);

void BM_SrvConnSendRelative(benchmark::State &state) {
    Loop(state, "subject",
         [](ScriptedObject &o, Xmsg msg) { return XipcSrvConnMsgSend(o.srv, msg, 1) != FALSE; });
}
BENCHMARK(BM_SrvConnSendRelative);

} // namespace
