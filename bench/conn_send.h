// The send benchmarks shared by conn_bench (before the thread switch) and conn_mt_bench
// (after it): XconnMsgSend of a message with one str field onto the scripted link, which
// counts and discards what it is handed, with the default auto flush; and the floor, a
// serialisation into a reused buffer and a copy of the packet.
#pragma once

#include <plexcore/conn/conn.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/packet.h>
#include <plexcore/ut/str.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/script_link.h"

namespace plex::bench {

inline Xmsg StrFieldMsg(size_t size) {
    XmsgMt mt = XmsgMtLookup("bench_str");
    if (mt == nullptr)
        mt = XmsgMtCreate("bench_str", 7101, "str");
    Xmsg msg = XmsgCreate(mt);
    std::string text(size, 'p');
    XmsgAppendStr(msg, text.c_str());
    XmsgSetDest(msg, "/bench/subject");
    return msg;
}

// Sends the message over and over; the bytes the link took are the checksum.
inline void SendLoop(benchmark::State &state, size_t field, const char *label) {
    Xconn conn = XconnCreate();
    plex::test::ScriptDevice *device = nullptr;
    XipcLink link = plex::test::ScriptLinkCreate(&device);
    device->discard = true;
    XconnSetLink(conn, link);
    Xmsg msg = StrFieldMsg(field);
    for (auto _ : state) {
        if (!XconnMsgSend(conn, msg))
            state.SkipWithError("send failed");
    }
    XconnFlush(conn);
    long long bytes = device->bytes;
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
    state.counters["bytes_per_packet"] =
        state.iterations() > 0 ? static_cast<double>(bytes) / state.iterations() : 0;
    std::printf("# %s: %lld bytes sent\n", label, bytes);
    XmsgDestroy(msg);
    XconnDestroy(conn);
}

// The floor: the packet serialised into a reused buffer and copied out.
inline void SerializeFloor(benchmark::State &state, size_t field, const char *label) {
    Xmsg msg = StrFieldMsg(field);
    XutBuf buf = XutBufCreate(1 << 16);
    std::vector<char> out(1 << 16);
    long long bytes = 0;
    for (auto _ : state) {
        buf->size = 0;
        X_PTR packet = nullptr;
        X_INT4 length = 0;
        XmsgBufMsgSerializeEx(buf, msg, nullptr, 78, &packet, &length);
        std::memcpy(out.data(), packet, static_cast<size_t>(length));
        benchmark::DoNotOptimize(out.data());
        bytes += length;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
    state.counters["bytes_per_packet"] =
        state.iterations() > 0 ? static_cast<double>(bytes) / state.iterations() : 0;
    std::printf("# %s: %lld bytes serialised\n", label, bytes);
    XutBufDestroy(buf);
    XmsgDestroy(msg);
}

} // namespace plex::bench
