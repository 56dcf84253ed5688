// Multiplexer costs against the bare Linux calls they stand on: a user event posted and
// taken, a ping-pong between two threads, arming and firing timers, an empty poll. Each
// prints a checksum of what it moved, so that faster never means wrong.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A wake-up built from an eventfd watched by epoll, the bare counterpart of a multiplexer with one
// user event. Post may be called from another thread; each object here has a single thread that
// takes.
struct EventFdWait {
    // In semaphore mode a read lowers the counter by one instead of clearing it, so two posts need
    // two takes.
    int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    EventFdWait() {
        epoll_event ev{};
        ev.events = EPOLLIN;
        epoll_ctl(ep, EPOLL_CTL_ADD, efd, &ev);
    }
    ~EventFdWait() {
        close(efd);
        close(ep);
    }
    void Post() {
        // An eventfd accepts only eight-byte values; this one is added to its counter.
        std::uint64_t one = 1;
        if (write(efd, &one, sizeof one) != sizeof one)
            std::abort();
    }
    void Take() {
        epoll_event ev{};
        // Waits without a time limit, and goes round again when a signal interrupts the wait and
        // epoll_wait returns -1.
        while (epoll_wait(ep, &ev, 1, -1) != 1) {
        }
        std::uint64_t value = 0;
        // The descriptor doesn't block, so this read would fail on a zero counter. It can't here,
        // as epoll has just reported it readable and no other thread takes from it.
        if (read(efd, &value, sizeof value) != sizeof value)
            std::abort();
    }
};

void BM_UserEventPostAndTake(benchmark::State &state) {
    XutMux mux = XutMuxCreate();
    XutEvent event = XutEventCreate();
    std::uint64_t sum = 0;
    for (auto _ : state) {
        XutEventPost(event, mux, nullptr, nullptr);
        // Adds 1 only if the very event just posted comes back, so the checksum must equal the
        // number of passes.
        sum += XutMuxEventNext(mux, 1) == event;
    }
    state.counters["checksum"] = static_cast<double>(sum);
    XutEventDestroy(event);
    XutMuxDestroy(mux);
}
BENCHMARK(BM_UserEventPostAndTake);

void BM_EventFdPostAndTake(benchmark::State &state) {
    EventFdWait w;
    std::uint64_t sum = 0;
    for (auto _ : state) {
        w.Post();
        w.Take();
        sum++;
    }
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_EventFdPostAndTake);

void BM_UserEventPingPong(benchmark::State &state) {
    // Comes before the multiplexers are made, as a second thread is about to use them.
    XutInitThreads();
    XutMux here = XutMuxCreate(), there = XutMuxCreate();
    XutEvent ping = XutEventCreate(), pong = XutEventCreate(), stop = XutEventCreate();
    // The peer waits on its own multiplexer and answers every event with pong, until stop arrives.
    std::thread peer([&] {
        for (;;) {
            XutEvent e = XutMuxEventNext(there, 1);
            if (e == stop)
                return;
            XutEventPost(pong, here, nullptr, nullptr);
        }
    });
    std::uint64_t sum = 0;
    for (auto _ : state) {
        XutEventPost(ping, there, nullptr, nullptr);
        sum += XutMuxEventNext(here, 1) == pong;
    }
    // The loop has taken a pong for each ping, so stop is the only event left for the peer. The
    // join must come before the destroys below, because the peer uses these objects until it
    // returns.
    XutEventPost(stop, there, nullptr, nullptr);
    peer.join();
    // kIsRate divides the count by the elapsed time, giving round trips per second.
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(sum), benchmark::Counter::kIsRate);
    state.counters["checksum"] = static_cast<double>(sum);
    for (XutEvent e : {ping, pong, stop})
        XutEventDestroy(e);
    XutMuxDestroy(here);
    XutMuxDestroy(there);
}
// This thread sleeps while the peer works, so its CPU time would make a round trip look too cheap;
// wall time covers both sides.
BENCHMARK(BM_UserEventPingPong)->UseRealTime();

void BM_EventFdPingPong(benchmark::State &state) {
    EventFdWait here, there;
    // An eventfd can't say which event woke the reader, so a flag takes the place of the stop
    // event.
    std::atomic<bool> done{false};
    std::thread peer([&] {
        for (;;) {
            there.Take();
            if (done.load())
                return;
            here.Post();
        }
    });
    std::uint64_t sum = 0;
    for (auto _ : state) {
        there.Post();
        here.Take();
        sum++;
    }
    // The flag is set before the post. The other way round, the peer could wake, still see false,
    // answer and then wait forever, and the join would hang.
    done = true;
    there.Post();
    peer.join();
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(sum), benchmark::Counter::kIsRate);
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_EventFdPingPong)->UseRealTime();

// Gives n intervals in seconds: all 1.0, or spread between 0.01 and 100. The fixed seed repeats
// the same sequence, so the timer and multimap runs work on equal input.
std::vector<double> Intervals(int n, bool random) {
    std::mt19937 gen(42);
    std::uniform_real_distribution<double> dist(0.01, 100.0);
    std::vector<double> out(static_cast<size_t>(n), 1.0);
    if (random)
        for (double &d : out)
            d = dist(gen);
    return out;
}

// Per timer: one event armed by a refresh and delivered once it is due. The test wall
// time moves the clock, so that no run waits.
void BM_TimerArmAndFire(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const bool random = state.range(1) != 0;
    XutMux mux = XutMuxCreate();
    std::vector<XutTimer> timers;
    std::vector<XutEvent> events;
    for (double interval : Intervals(n, random)) {
        timers.push_back(XutTimerCreate(interval, nullptr));
        // A null entry marks a timer that has not been posted yet; the first pass fills it in.
        events.push_back(nullptr);
    }
    XutEvent kick = XutEventCreate();
    XutTimeStruct now{1700000000, 0};
    std::uint64_t sum = 0;
    for (auto _ : state) {
        XutSetTestWallTimeStruct(&now);
        // The first pass posts every timer and keeps the event it returns; later passes repost
        // that event rather than asking for a new one.
        for (size_t i = 0; i < timers.size(); i++) {
            if (events[i] == nullptr)
                events[i] = XutTimerPost(timers[i], mux, nullptr, nullptr);
            else
                XutEventRepost(events[i]);
        }
        XutEventPost(kick, mux, nullptr, nullptr);
        XutMuxEventNext(mux, 1); // the refresh arms them; the kick ends the call
        // A jump of 1000 seconds exceeds the longest interval of 100, so every timer is due. With
        // interval 1.0, a timer armed at 1700000000 is due at 1700000001 and the clock now reads
        // 1700001000.
        now.seconds += 1000;
        XutSetTestWallTimeStruct(&now);
        // Takes exactly one event per timer, so none is left over for the next pass and the
        // checksum comes to passes times n.
        for (int i = 0; i < n; i++)
            sum += XutMuxEventNext(mux, 1) != nullptr;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
    state.counters["checksum"] = static_cast<double>(sum);
    for (XutEvent e : events)
        XutEventDestroy(e);
    XutEventDestroy(kick);
    XutMuxDestroy(mux);
    for (XutTimer t : timers)
        XutTimerDestroy(t);
}
// Combines three sizes with equal and random intervals, six runs in all; the function reads the
// pair through range(0) and range(1).
BENCHMARK(BM_TimerArmAndFire)
    ->ArgsProduct({{10, 1000, 10000}, {0, 1}})
    ->ArgNames({"timers", "random"});

void BM_MultimapArmAndFire(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<double> intervals = Intervals(n, state.range(1) != 0);
    // Has to allow equal keys: with fixed intervals all n deadlines of a pass are the same, and a
    // plain map would keep only one.
    std::multimap<double, int> armed;
    double now = 1700000000.0;
    std::uint64_t sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; i++)
            armed.emplace(now + intervals[static_cast<size_t>(i)], i);
        now += 1000;
        // The earliest deadline stands first, so the loop may stop at the first one not yet due.
        // As the clock moves 1000 seconds, each pass empties the map.
        while (!armed.empty() && armed.begin()->first <= now) {
            sum++;
            armed.erase(armed.begin());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_MultimapArmAndFire)
    ->ArgsProduct({{10, 1000, 10000}, {0, 1}})
    ->ArgNames({"timers", "random"});

// Nothing is ever posted to this multiplexer, so each call must come back empty-handed; the
// checksum counts those that do.
void BM_EmptyPoll(benchmark::State &state) {
    XutMux mux = XutMuxCreate();
    std::uint64_t sum = 0;
    for (auto _ : state)
        sum += XutMuxEventNext(mux, 0) == nullptr;
    state.counters["checksum"] = static_cast<double>(sum);
    XutMuxDestroy(mux);
}
BENCHMARK(BM_EmptyPoll);

void BM_EpollWaitZero(benchmark::State &state) {
    // No post is made here either. With a timeout of 0 epoll_wait returns at once with 0 ready
    // descriptors, and only that result is counted.
    EventFdWait w;
    std::uint64_t sum = 0;
    for (auto _ : state) {
        epoll_event ev{};
        sum += epoll_wait(w.ep, &ev, 1, 0) == 0;
    }
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_EpollWaitZero);

} // namespace
