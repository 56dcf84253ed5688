// Event-dispatch costs against the bare Linux calls they stand on: a cross-thread post
// and get round trip through the window queue, compared with the same exchange over two
// bare eventfds. Each prints a checksum of what it moved, so that faster never means wrong.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "platform/window_queue.h"

namespace {

using namespace plex::platform;

constexpr std::uint32_t kPing = 0x7100;
constexpr std::uint32_t kStop = 0x7101;

void BM_WindowQueuePostGetRoundTrip(benchmark::State &state) {
    void *here = WindowCreate(nullptr, nullptr);
    void *there = WindowCreate(nullptr, nullptr);
    std::thread peer([&] {
        WindowMessage m{};
        while (WindowGet(there, &m) == 1 && m.message != kStop)
            WindowPost(here, kPing, m.wparam + 1, 0);
    });
    std::uint64_t sum = 0, n = 0;
    WindowMessage m{};
    for (auto _ : state) {
        WindowPost(there, kPing, n++, 0);
        if (WindowGet(here, &m) != 1)
            std::abort();
        sum += m.wparam;
    }
    WindowPost(there, kStop, 0, 0);
    peer.join();
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    state.counters["checksum"] = static_cast<double>(sum);
    WindowDestroy(here);
    WindowDestroy(there);
}
BENCHMARK(BM_WindowQueuePostGetRoundTrip)->UseRealTime();

// A blocking eventfd: its read waits until a value was written, and takes it whole.
struct BareEventFd {
    int fd = eventfd(0, EFD_CLOEXEC);
    ~BareEventFd() { close(fd); }
    void Post(std::uint64_t value) {
        if (write(fd, &value, sizeof value) != sizeof value)
            std::abort();
    }
    std::uint64_t Take() {
        std::uint64_t value = 0;
        if (read(fd, &value, sizeof value) != sizeof value)
            std::abort();
        return value;
    }
};

void BM_EventFdRoundTrip(benchmark::State &state) {
    BareEventFd here, there;
    std::atomic<bool> done{false};
    std::thread peer([&] {
        for (;;) {
            std::uint64_t value = there.Take();
            if (done.load())
                return;
            here.Post(value + 1);
        }
    });
    std::uint64_t sum = 0, n = 0;
    for (auto _ : state) {
        there.Post(++n); // eventfd values add up: never 0, one in flight at a time
        sum += here.Take() - 1;
    }
    done = true;
    there.Post(1);
    peer.join();
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_EventFdRoundTrip)->UseRealTime();

} // namespace
