// Header extensions per message: writing and reading back a message with sender,
// destination, reply-to and two properties, in the plain form, the numbered form with
// warm tables (every name already known, as on a busy connection) and the numbered form
// without tables, with the bytes written; and the linear walk of XmsgPropExtGet to the last
// of 1, 8 and 32 properties against an unordered_map lookup of the same values.
#include <plexcore/xmsg.h>

#include <benchmark/benchmark.h>

#include <unordered_map>

#include "messages/hdrstr.h"
#include "messages/msg.h"

namespace {

Xmsg Typical() {
    Xmsg msg = XmsgCreate(XmsgMtLookupByNum(-801));
    XmsgSetSender(msg, "trader-17");
    XmsgSetDest(msg, "orders.equities.new");
    XmsgSetReplyTo(msg, "replies.trader-17");
    X_INT4 seq = 1234;
    XmsgPropExtSet(msg, 5, X_MSG_FT_INT4, &seq, 0);
    XmsgPropExtSet(msg, 6, X_MSG_FT_STR, "desk-A", 0);
    return msg;
}

enum Form { kPlain, kWarm, kNoTables };

void BM_SetGetStd(benchmark::State &state) {
    Form form = static_cast<Form>(state.range(0));
    Xmsg msg = Typical();
    if (form != kPlain)
        XmsgSetHeaderStrEncode(msg, 1);
    X_INT4 tx_counter = 0, rx_counter = 0;
    XmsgHeaderStrTables tx{}, rx{};
    plex::msg::HeaderStrTablesInit(&tx, &tx_counter);
    plex::msg::HeaderStrTablesInit(&rx, &rx_counter);
    XmsgHeaderStrTables *send = form == kWarm ? &tx : nullptr;
    XmsgHeaderStrTables *receive = form == kWarm ? &rx : nullptr;
    XutBuf buf = XutBufCreate(256);
    Xmsg back = XmsgCreate(XmsgMtLookupByNum(-801));
    auto once = [&] {
        buf->size = 0;
        buf->read_position = 0;
        XmsgPropExtSetStd(msg, buf, send, 80);
        XmsgDestroy(back);
        back = XmsgCreate(XmsgMtLookupByNum(-801));
        XmsgPropExtGetStd(back, buf, buf->size, receive, 80, 0);
    };
    once(); // the tables learn every name
    for (auto _ : state) {
        once();
        benchmark::DoNotOptimize(back);
    }
    state.counters["bytes"] = buf->size;
    XmsgDestroy(back);
    XmsgDestroy(msg);
    XutBufDestroy(buf);
    plex::msg::HeaderStrTablesFree(&tx);
    plex::msg::HeaderStrTablesFree(&rx);
}
BENCHMARK(BM_SetGetStd)->Arg(kPlain)->Arg(kWarm)->Arg(kNoTables)->ArgName("form");

void BM_PropExtGetLast(benchmark::State &state) {
    Xmsg msg = XmsgCreate(XmsgMtLookupByNum(-801));
    X_INT4 n = static_cast<X_INT4>(state.range(0));
    for (X_INT4 k = 0; k < n; k++)
        XmsgPropExtSet(msg, k + 1, X_MSG_FT_INT4, &k, 0);
    for (auto _ : state) {
        X_INT4 value = 0;
        XmsgPropExtGet(msg, n, nullptr, &value, nullptr);
        benchmark::DoNotOptimize(value);
    }
    XmsgDestroy(msg);
}
BENCHMARK(BM_PropExtGetLast)->Arg(1)->Arg(8)->Arg(32);

void BM_UnorderedMapLast(benchmark::State &state) {
    std::unordered_map<int, X_INT4> map;
    int n = static_cast<int>(state.range(0));
    for (int k = 0; k < n; k++)
        map[k + 1] = k;
    for (auto _ : state) {
        X_INT4 value = map.find(n)->second;
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_UnorderedMapLast)->Arg(1)->Arg(8)->Arg(32);

} // namespace
