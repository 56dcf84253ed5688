// Fibonacci heap against the standard containers it replaces: plain priority order, and the
// timeout pattern where most entries are moved or cancelled before they fall due.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <map>
#include <queue>
#include <random>
#include <vector>

namespace {

// The value 1 is a marker in the shape of a function pointer and must never be called; it is only
// handed to XutFHeapCreate. The nodes put into such heaps here all point at a double.
XutFHeapCompareFunc DoubleKeys() {
    return reinterpret_cast<XutFHeapCompareFunc>(uintptr_t{1});
}

// The fixed seed gives every benchmark with the same n the same keys, so their checksums can be
// compared. The keys are at least 0 and below 1,000,000.
std::vector<double> RandomKeys(size_t n) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> dist(0.0, 1e6);
    std::vector<double> keys(n);
    for (double &k : keys)
        k = dist(rng);
    return keys;
}

// Takes every node off in order and sums the keys.
double Drain(XutFHeap heap) {
    double sum = 0;
    // A null node means that the heap is empty. The nodes taken off are not destroyed, because the
    // callers insert the same ones again in the next round.
    while (XutFHeapNode node = XutFHeapDeleteMin(heap)) {
        X_PTR data;
        XutFHeapNodeGet(node, 1, &data);
        sum += *static_cast<double *>(data);
    }
    return sum;
}

void BM_FHeapInsertDeleteMin(benchmark::State &state) {
    auto n = static_cast<size_t>(state.range(0));
    std::vector<double> keys = RandomKeys(n);
    std::vector<XutFHeapNode> nodes(n);
    // Each node keeps a pointer into keys, so the vector must not grow or go away while the nodes
    // are in use. Making them here keeps their allocation out of the timing.
    for (size_t i = 0; i < n; i++)
        nodes[i] = XutFHeapNodeCreate(&keys[i]);
    XutFHeap heap = XutFHeapCreate(DoubleKeys());
    double sum = 0;
    for (auto _ : state) {
        for (XutFHeapNode node : nodes)
            XutFHeapInsert(heap, node);
        sum += Drain(heap);
    }
    // Dividing by the rounds gives the sum of one round, which does not depend on how many rounds
    // were run.
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
    XutFHeapDestroy(heap);
    for (XutFHeapNode node : nodes)
        XutFHeapNodeDestroy(node);
}

void BM_PriorityQueueInsertPop(benchmark::State &state) {
    auto n = static_cast<size_t>(state.range(0));
    std::vector<double> keys = RandomKeys(n);
    double sum = 0;
    for (auto _ : state) {
        // std::greater puts the smallest key on top, the order in which the heap gives up its
        // nodes. The queue is new in each round, so the growth of its vector is timed too.
        std::priority_queue<double, std::vector<double>, std::greater<>> queue;
        for (double k : keys)
            queue.push(k);
        while (!queue.empty()) {
            sum += queue.top();
            queue.pop();
        }
    }
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
}

// Each round: insert n timeouts, then move three in eight earlier, cancel four in eight, and
// let the rest fall due in order.
void BM_FHeapTimeouts(benchmark::State &state) {
    auto n = static_cast<size_t>(state.range(0));
    std::vector<double> keys = RandomKeys(n);
    // The nodes point here and not at keys, because moving a timeout halves its value in place and
    // the next round needs the first values again.
    std::vector<double> due(n);
    std::vector<XutFHeapNode> nodes(n);
    for (size_t i = 0; i < n; i++)
        nodes[i] = XutFHeapNodeCreate(&due[i]);
    XutFHeap heap = XutFHeapCreate(DoubleKeys());
    double sum = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < n; i++) {
            due[i] = keys[i];
            XutFHeapInsert(heap, nodes[i]);
        }
        for (size_t i = 0; i < n; i++) {
            // Of every eight entries, 0 to 2 are moved, 3 to 6 cancelled and 7 left alone. With n
            // = 1024 that is 384, 512 and 128, so Drain takes off 512.
            switch (i % 8) {
            case 0:
            case 1:
            case 2:
                // The new key is stored first, then the heap is told. It must not be larger than
                // the old one, and halving a key of 0 or more keeps to that.
                due[i] *= 0.5;
                XutFHeapDecreaseKey(heap, nodes[i]);
                break;
            case 3:
            case 4:
            case 5:
            case 6:
                XutFHeapDeleteNode(heap, nodes[i]);
                break;
            default:
                break;
            }
        }
        sum += Drain(heap);
    }
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
    XutFHeapDestroy(heap);
    for (XutFHeapNode node : nodes)
        XutFHeapNodeDestroy(node);
}

void BM_MultimapTimeouts(benchmark::State &state) {
    auto n = static_cast<size_t>(state.range(0));
    std::vector<double> keys = RandomKeys(n);
    std::vector<std::multimap<double, size_t>::iterator> where(n);
    double sum = 0;
    for (auto _ : state) {
        std::multimap<double, size_t> timers;
        for (size_t i = 0; i < n; i++)
            where[i] = timers.emplace(keys[i], i);
        for (size_t i = 0; i < n; i++) {
            switch (i % 8) {
            case 0:
            case 1:
            case 2: {
                // A multimap key cannot be changed in place, so a move is an erase and a new
                // insert. The old key has to be read first, since erasing makes the iterator
                // invalid.
                double earlier = where[i]->first * 0.5;
                timers.erase(where[i]);
                where[i] = timers.emplace(earlier, i);
                break;
            }
            case 3:
            case 4:
            case 5:
            case 6:
                // Erasing by the saved iterator needs no search and leaves the other iterators
                // valid. This one is not used again until the next round fills it.
                timers.erase(where[i]);
                break;
            default:
                break;
            }
        }
        while (!timers.empty()) {
            sum += timers.begin()->first;
            timers.erase(timers.begin());
        }
    }
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
}

} // namespace

// All sizes are multiples of 8, so the shares in the timeout rounds come out exact, and each heap
// benchmark has a container row of equal size to compare with.
BENCHMARK(BM_FHeapInsertDeleteMin)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17);
BENCHMARK(BM_PriorityQueueInsertPop)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17);
BENCHMARK(BM_FHeapTimeouts)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17);
BENCHMARK(BM_MultimapTimeouts)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17);
