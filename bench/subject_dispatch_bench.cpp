// Subject dispatch of a processed message: a cached destination costs one exact lookup and
// the merge of two heaps, whatever the number of patterns; without the cache (size 0) every
// message walks the table of patterns again.
#include <plexcore/xipc.h>
#include <plexcore/xmsg.h>
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

void Count(X_PTR, X_PTR, X_PTR arg) {
    ++*static_cast<long *>(arg);
}

XmsgMt BenchType() {
    XmsgMt mt = XmsgMtLookup("subject_bench_str");
    return mt != nullptr ? mt : XmsgMtCreate("subject_bench_str", 7101, "str");
}

// A warm object with `matching` callbacks whose patterns match "/b/x/y" and as many that do
// not, each with its own argument.
struct Object {
    XipcSrvConn srv = nullptr;
    std::vector<long> counts;
    explicit Object(int matching, X_REAL8 cache_size) : counts(2 * matching + 1, 0) {
        XutOptionSetBool(XutOptionLookup("server_auto_connect"), FALSE);
        XutOptionSetNum(XutOptionLookup("_subject_cb_cache_size"), cache_size);
        srv = XipcSrvConnCreate("/bench", nullptr, "tcp:127.0.0.1:1", nullptr);
        XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM);
        // None is the destination itself, whose entry a registration would pin.
        const char *hits[] = {"/b/x/*", "/b/*/y", "/b/...", "/*/x/*"};
        for (int i = 0; i < matching; i++) {
            XipcSrvConnSubjectCbCreate(srv, hits[i % 4], nullptr, Count, &counts[i]);
            std::string miss = "/other/" + std::to_string(i) + "/*";
            XipcSrvConnSubjectCbCreate(srv, miss.c_str(), nullptr, Count, &counts[matching + i]);
        }
    }
    ~Object() { XipcSrvConnDestroy(srv); }
    long Calls() const {
        long sum = 0;
        for (long c : counts)
            sum += c;
        return sum;
    }
};

void Dispatch(benchmark::State &state, X_REAL8 cache_size) {
    Object o(static_cast<int>(state.range(0)), cache_size);
    Xmsg msg = XmsgCreate(BenchType());
    XmsgAppendStr(msg, "payload");
    XmsgSetDest(msg, "/b/x/y");
    for (auto _ : state)
        XipcSrvConnMsgProcess(o.srv, msg);
    XmsgDestroy(msg);
    // Each message reaches every matching callback once.
    state.counters["checksum"] = static_cast<double>(o.Calls());
    state.counters["calls_per_msg"] =
        static_cast<double>(o.Calls()) / static_cast<double>(state.iterations());
}

void BM_SubjectDispatchCached(benchmark::State &state) {
    Dispatch(state, 1000.0);
}
BENCHMARK(BM_SubjectDispatchCached)->RangeMultiplier(4)->Range(1, 256);

void BM_SubjectDispatchUncached(benchmark::State &state) {
    Dispatch(state, 0.0);
}
BENCHMARK(BM_SubjectDispatchUncached)->RangeMultiplier(4)->Range(1, 256);

} // namespace
