// Message-type lookups by number and by name (in mixed case), over the built-in types and
// 1,000 application types, before and after the thread switch, against std::unordered_map.
#include <plexcore/xmsg.h>

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "messages/msg.h"

namespace {

struct Keys {
    std::vector<X_INT4> nums;
    std::vector<std::string> names; // in mixed case
};

X_INT4 Gather(X_CONST_STR name, XmsgMt mt, X_PTR arg) {
    auto *keys = static_cast<Keys *>(arg);
    X_INT4 num = 0;
    XmsgMtGetNum(mt, &num);
    keys->nums.push_back(num);
    std::string mixed(name);
    for (size_t i = 0; i < mixed.size(); i += 2)
        mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
    keys->names.push_back(mixed);
    return 0;
}

const Keys &AllKeys() {
    static const Keys keys = [] {
        for (int i = 0; i < 1000; i++)
            XmsgMtCreate(("application_type_" + std::to_string(i)).c_str(), 1 + i * 7, "int4");
        Keys k;
        XmsgMtTraverse(Gather, &k);
        return k;
    }();
    return keys;
}

void Mode(benchmark::State &state, bool threads) {
    if (threads)
        XmsgInitThreads();
    state.SetLabel(plex::msg::ThreadMode() ? "thread mode" : "single");
}

void LookupByNum(benchmark::State &state, bool threads) {
    const Keys &keys = AllKeys();
    Mode(state, threads);
    size_t i = 0;
    X_INT8 found = 0;
    for (auto _ : state) {
        XmsgMt mt = XmsgMtLookupByNum(keys.nums[i]);
        found += mt != nullptr;
        benchmark::DoNotOptimize(mt);
        if (++i == keys.nums.size())
            i = 0;
    }
    // Every key is registered: anything but 1 means a wrong lookup.
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void LookupByName(benchmark::State &state, bool threads) {
    const Keys &keys = AllKeys();
    Mode(state, threads);
    size_t i = 0;
    X_INT8 found = 0;
    for (auto _ : state) {
        XmsgMt mt = XmsgMtLookup(keys.names[i].c_str());
        found += mt != nullptr;
        benchmark::DoNotOptimize(mt);
        if (++i == keys.names.size())
            i = 0;
    }
    // Every key is registered: anything but 1 means a wrong lookup.
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void StdMapByNum(benchmark::State &state) {
    const Keys &keys = AllKeys();
    std::unordered_map<int32_t, void *> map;
    for (X_INT4 num : keys.nums)
        map[num] = XmsgMtLookupByNum(num);
    size_t i = 0;
    X_INT8 found = 0;
    for (auto _ : state) {
        auto it = map.find(keys.nums[i]);
        void *mt = it != map.end() ? it->second : nullptr;
        found += mt != nullptr;
        benchmark::DoNotOptimize(mt);
        if (++i == keys.nums.size())
            i = 0;
    }
    // Every key is registered: anything but 1 means a wrong lookup.
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

std::string Lower(const char *text) {
    std::string s(text);
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The case folding of the sought name is counted in, as the library must do it too.
void StdMapByName(benchmark::State &state) {
    const Keys &keys = AllKeys();
    std::unordered_map<std::string, void *> map;
    for (const std::string &name : keys.names)
        map[Lower(name.c_str())] = XmsgMtLookup(name.c_str());
    size_t i = 0;
    X_INT8 found = 0;
    for (auto _ : state) {
        auto it = map.find(Lower(keys.names[i].c_str()));
        void *mt = it != map.end() ? it->second : nullptr;
        found += mt != nullptr;
        benchmark::DoNotOptimize(mt);
        if (++i == keys.names.size())
            i = 0;
    }
    // Every key is registered: anything but 1 means a wrong lookup.
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

} // namespace

// Registered in running order: the single-threaded runs come before the switch.
BENCHMARK_CAPTURE(LookupByNum, single, false);
BENCHMARK_CAPTURE(LookupByName, single, false);
BENCHMARK(StdMapByNum);
BENCHMARK(StdMapByName);
BENCHMARK_CAPTURE(LookupByNum, thread_mode, true);
BENCHMARK_CAPTURE(LookupByName, thread_mode, true);
