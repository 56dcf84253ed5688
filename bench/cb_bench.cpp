// Callback calls against a plain loop over function pointers, before and after the thread
// switch; lobe lookups against a map under a mutex.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// Measures how long callback dispatch takes through a single list, two merged lists and an
// indirect type, and how long a per-object lookup takes, with plain C++ loops and a locked map as
// yardsticks. Callbacks bump counters owned by the benchmark, and their sum is reported as the
// checksum. Types are shared by number across repeated runs, while most lists and counters belong
// to one run; the four-thread benchmark keeps its own in statics. The registrations at the end fix
// the run order, which matters because the thread switch affects the whole process.
struct CallData {
    XutCb cb;
};

void Bump(X_PTR, X_PTR, X_PTR arg) {
    ++*static_cast<long *>(arg);
}

// The benchmark library may enter a function several times while it settles the iteration count,
// so a type left by an earlier run is reused and created only when the lookup finds none.
XutCbType MakeType(X_INT4 number) {
    XutCbType type = XutCbTypeNumLookup(number);
    return type != nullptr ? type : XutCbTypeCreate(number, nullptr);
}

// Callback i is handed the address of counters[i]. The vector therefore needs at least as many
// elements as there are callbacks, and must neither be resized nor die while the list can still be
// called.
XutCbList MakeList(X_INT4 number, X_PTR owner, int callbacks, std::vector<long> &counters) {
    XutCbList list = XutCbListCreate(MakeType(number), owner);
    for (int i = 0; i < callbacks; i++)
        XutCbListCbCreate(list, Bump, &counters[static_cast<size_t>(i)]);
    return list;
}

long Sum(const std::vector<long> &v) {
    long s = 0;
    for (long x : v)
        s += x;
    return s;
}

void BM_ListCall(benchmark::State &state) {
    if (state.range(1) != 0)
        XutInitThreads();
    int n = static_cast<int>(state.range(0));
    // Sixteen slots match the largest count registered below; a larger argument needs a larger
    // vector.
    std::vector<long> counters(16);
    XutCbList list = MakeList(2000, nullptr, n, counters);
    CallData data{};
    for (auto _ : state)
        XutCbListCall(list, nullptr, &data);
    state.counters["checksum"] = static_cast<double>(Sum(counters));
    XutCbListDestroy(list);
}

void BM_VectorOfFunctions(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    std::vector<long> counters(16);
    std::vector<std::pair<void (*)(X_PTR, X_PTR, X_PTR), long *>> fns;
    for (int i = 0; i < n; i++)
        fns.push_back({Bump, &counters[static_cast<size_t>(i)]});
    CallData data{};
    for (auto _ : state) {
        for (auto &[f, arg] : fns)
            f(nullptr, &data, arg);
        // Forces the counter writes out to memory, so the optimiser can't fold many rounds into
        // one addition.
        benchmark::ClobberMemory();
    }
    // With n = 4, 1000 iterations give 4000.
    state.counters["checksum"] = static_cast<double>(Sum(counters));
}

void BM_MergeCall(benchmark::State &state) {
    if (state.range(1) != 0)
        XutInitThreads();
    int n = static_cast<int>(state.range(0));
    std::vector<long> counters(32);
    int object = 0;
    // Both lists have type 2001, one owned by object and one with a null owner. Each gets n
    // callbacks, so a merged call that runs them all makes 2n bumps.
    XutCbList own = MakeList(2001, &object, n, counters);
    std::vector<long> global_counters(16);
    XutCbList global = MakeList(2001, nullptr, n, global_counters);
    CallData data{};
    for (auto _ : state)
        XutCbMergeCall(own, global, &object, &data);
    state.counters["checksum"] = static_cast<double>(Sum(counters) + Sum(global_counters));
    XutCbListDestroy(own);
    XutCbListDestroy(global);
}

// An indirect type with a global flag of 1: each call finds the object's list in the lobe.
void BM_TypeCallIndirect(benchmark::State &state) {
    if (state.range(1) != 0)
        XutInitThreads();
    int n = static_cast<int>(state.range(0));
    XutCbType type = MakeType(2002);
    XutCbTypeSetGlobFlag(type, 1);
    std::vector<int> objects(64);
    std::vector<long> counters(16);
    // All 64 objects share the same n counters, so the sum doesn't depend on which object was
    // called.
    for (int &o : objects)
        for (int i = 0; i < n; i++)
            XutCbTypeCbCreate(type, &o, Bump, &counters[static_cast<size_t>(i)]);
    CallData data{};
    // The mask wraps the index because 64 is a power of two: 63 is followed by 0.
    size_t next = 0;
    for (auto _ : state)
        XutCbTypeCall(type, &objects[next++ & 63], &data);
    state.counters["checksum"] = static_cast<double>(Sum(counters));
    // The type outlives this run but the objects and counters don't. Without the clearing, a later
    // run whose objects land on the same addresses could meet callbacks that point to dead
    // counters.
    for (int &o : objects)
        XutCbObjClear(type, &o);
}

// Several threads bump the same counter, so the increment must be atomic; relaxed order is enough
// because only the total is used.
void BumpShared(X_PTR, X_PTR, X_PTR arg) {
    static_cast<std::atomic<long> *>(arg)->fetch_add(1, std::memory_order_relaxed);
}

// Four threads call one list of four callbacks at once.
void BM_ListCallFourThreads(benchmark::State &state) {
    static XutCbList list = nullptr;
    static std::atomic<long> counters[4];
    // Thread 0 alone builds the list. The timed loop holds the threads at its start until all have
    // arrived, so the others don't read the pointer before it is set.
    if (state.thread_index() == 0 && list == nullptr) {
        XutInitThreads();
        list = XutCbListCreate(MakeType(2003), nullptr);
        for (auto &c : counters)
            XutCbListCbCreate(list, BumpShared, &c);
    }
    CallData data{};
    for (auto _ : state)
        XutCbListCall(list, nullptr, &data);
    // The threads also meet at the end of the loop, so the total is complete here. The counters
    // are static and not reset, so it includes calls from earlier runs.
    if (state.thread_index() == 0) {
        long sum = 0;
        for (auto &c : counters)
            sum += c.load();
        state.counters["checksum"] = static_cast<double>(sum);
    }
}

void BM_LobeGet(benchmark::State &state) {
    XutInitThreads();
    XutLobe lobe = XutLobeDeclare(2004, 8);
    std::vector<int64_t> objects(1024);
    for (int64_t &o : objects) {
        int64_t address = reinterpret_cast<intptr_t>(&o);
        XutLobeSet(&o, lobe, &address);
    }
    int64_t out = 0, sum = 0;
    size_t next = 0;
    for (auto _ : state) {
        XutLobeGet(&objects[next++ & 1023], lobe, &out);
        sum += out & 0xff;
    }
    // Built from the low bytes of addresses, so it varies with where the vector was placed and
    // need not equal the map's.
    state.counters["checksum"] = static_cast<double>(sum);
}

void BM_UnorderedMapUnderMutex(benchmark::State &state) {
    std::unordered_map<const void *, int64_t> map;
    std::mutex mutex;
    std::vector<int64_t> objects(1024);
    for (int64_t &o : objects)
        map[&o] = reinterpret_cast<intptr_t>(&o);
    int64_t sum = 0;
    size_t next = 0;
    for (auto _ : state) {
        // Only one thread runs this, so the lock is timed without contention.
        std::lock_guard<std::mutex> hold(mutex);
        sum += map.find(&objects[next++ & 1023])->second & 0xff;
    }
    state.counters["checksum"] = static_cast<double>(sum);
}

} // namespace

// Second argument: 1 after the thread switch. The switch is never undone, so the runs
// before it come first.
BENCHMARK(BM_ListCall)->Args({1, 0})->Args({4, 0})->Args({16, 0});
BENCHMARK(BM_VectorOfFunctions)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_MergeCall)->Args({4, 0});
BENCHMARK(BM_TypeCallIndirect)->Args({4, 0});
BENCHMARK(BM_ListCall)->Args({1, 1})->Args({4, 1})->Args({16, 1});
BENCHMARK(BM_MergeCall)->Args({4, 1});
BENCHMARK(BM_TypeCallIndirect)->Args({4, 1});
BENCHMARK(BM_ListCallFourThreads)->Threads(4);
BENCHMARK(BM_LobeGet);
BENCHMARK(BM_UnorderedMapUnderMutex);
