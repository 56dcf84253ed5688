// Event-dispatch costs against the bare Linux calls they stand on: ping-pong between two
// managers over a loopback tcp link pair against a bare epoll loop, one active link among
// idle ones, a cross-thread event post, periodic timeouts, and a cross-thread post and get
// round trip through the window queue against two bare eventfds. Each prints a checksum of
// what it moved, so that faster never means wrong.
#include <benchmark/benchmark.h>

#include <plexcore/conn/edm.h>
#include <plexcore/conn/link.h>
#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/time.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/window_queue.h"
#include "transport/link/link.h"
#include "transport/link/socket_device.h"

namespace {

using namespace plex::platform;

// The peer thread answers kPing and ends on kStop without answering, so the two numbers must
// differ.
constexpr std::uint32_t kPing = 0x7100;
constexpr std::uint32_t kStop = 0x7101;

// The peer adds one to each number it gets and the posts are numbered from 0, so three rounds post
// 0, 1, 2, get back 1, 2, 3 and leave a checksum of 6. A round starts only after the last answer
// came, so neither queue holds more than one ping.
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
    // The stop message ends the peer's waiting get. The join must come before either window is
    // destroyed, because the peer uses both.
    WindowPost(there, kStop, 0, 0);
    peer.join();
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    state.counters["checksum"] = static_cast<double>(sum);
    WindowDestroy(here);
    WindowDestroy(there);
}
// Without UseRealTime the rate would rest on the CPU time of the benchmark thread, which leaves
// out the time it spends blocked while the peer works.
BENCHMARK(BM_WindowQueuePostGetRoundTrip)->UseRealTime();

// A blocking eventfd: its read waits until a value was written, and takes it whole.
struct BareEventFd {
    int fd = eventfd(0, EFD_CLOEXEC);
    ~BareEventFd() { close(fd); }
    void Post(std::uint64_t value) {
        if (write(fd, &value, sizeof value) != sizeof value)
            std::abort();
    }
    // Reading resets the counter to 0, so two posts before one take arrive as a single sum: posts
    // of 3 and 4 give one take of 7.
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
        // The peer sent value + 1, so taking 1 off gives back n: three rounds add 1, 2 and 3, the
        // same checksum of 6 that the window queue gives for three rounds.
        sum += here.Take() - 1;
    }
    // The flag is set before the last post, so the peer woken by that post sees it and returns
    // without answering. The posted 1 only wakes it and is not counted.
    done = true;
    there.Post(1);
    peer.join();
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_EventFdRoundTrip)->UseRealTime();

// ---- managers

// A listening link, a client connected to it and the accepted peer.
struct Pair {
    XipcLink server = nullptr, client = nullptr, peer = nullptr;
    // The address is asked for once and kept for the process, so later pairs connect to the
    // listener the first one was given. This holds together because Listener() returns the same
    // link on every call. One thread can connect and then accept, since the kernel completes a tcp
    // connection on the listening socket before it is accepted.
    explicit Pair(XipcLink listener) {
        static std::string name;
        if (name.empty()) {
            XutProperties list = XutPropertiesCreate();
            XutPropertiesSet(list, "link.addr", "");
            XipcLinkIoctl(listener, 0, list);
            std::string addr = XutPropertiesGet(list, "link.addr");
            XutPropertiesDestroy(list);
            name = "tcp:127.0.0.1:" + addr.substr(addr.rfind(':') + 1);
        }
        client = XipcLinkCreateClient(name.c_str());
        peer = XipcLinkAcceptClient(listener);
        if (client == nullptr || peer == nullptr)
            std::abort();
    }
    ~Pair() {
        XipcLinkDestroy(peer);
        XipcLinkDestroy(client);
    }
};

XipcLink Listener() {
    // Port 0 lets the kernel pick a free port, which is why Pair has to ask for the address
    // afterwards. The link is made on the first call and then shared by all the pairs.
    static XipcLink server = XipcLinkCreateServer("tcp:127.0.0.1:0");
    if (server == nullptr)
        std::abort();
    return server;
}

constexpr int kMessage = 64;

// One side of the ping-pong: collects whole 64-byte messages and, when echoing, sends each
// back at once.
struct Side {
    XipcLink link;
    bool echo;
    char buf[kMessage];
    // Bytes of the current message already in buf. Between calls it stays from 0 to 63, so the
    // next receive has room for at least one byte.
    int have = 0;
    std::uint64_t messages = 0, sum = 0;
};

// Tcp may deliver a message in pieces, so each call asks only for what is still missing and cannot
// run into the next message. If 40 bytes come first, have becomes 40 and the call ends; the next
// asks for 24, reaches 64, resets have and counts one message.
X_INT4 TakeMessage(X_PTR, XedmCallData *, X_PTR argument) {
    auto *side = static_cast<Side *>(argument);
    X_INT4 n = XipcLinkRecv(side->link, side->buf + side->have, kMessage - side->have);
    if (n <= 0)
        return 0;
    side->have += n;
    if (side->have < kMessage)
        return 0;
    side->have = 0;
    ++side->messages;
    side->sum += static_cast<unsigned char>(side->buf[0]);
    if (side->echo && XipcLinkSend(side->link, side->buf, kMessage) != kMessage)
        std::abort();
    return 0;
}

void BM_EdmPingPong(benchmark::State &state) {
    XedmInitThreads();
    Pair pair(Listener());
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::thread echo([&] {
        Xedm b = XedmCreate("echo");
        Side side{pair.peer, true, {}, 0, 0, 0};
        XedmLinkAdd(b, pair.peer, 0, TakeMessage, &side);
        // Set only once the echo manager exists and its link is registered, so that this setup
        // stays out of the timed loop.
        ready = true;
        while (!stop.load())
            XedmDispatch(b, 0.05);
        XedmDestroy(b);
    });
    while (!ready.load())
        std::this_thread::yield();
    Xedm a = XedmCreate("ping");
    Side side{pair.client, false, {}, 0, 0, 0};
    XedmLinkAdd(a, pair.client, 0, TakeMessage, &side);
    char message[kMessage];
    std::uint64_t n = 0;
    for (auto _ : state) {
        std::memset(message, static_cast<int>(++n & 0x7f), sizeof message);
        if (XipcLinkSend(pair.client, message, kMessage) != kMessage)
            std::abort();
        // A dispatch may return with only part of the reply read, so the loop waits for the
        // message count to rise and not for one dispatch to end.
        std::uint64_t want = side.messages + 1;
        while (side.messages < want)
            XedmDispatch(a, -1.0);
    }
    // The echo thread looks at the flag between dispatches, which are given 0.05 seconds each. It
    // must be joined before pair goes out of scope, because it still uses pair.peer and its own
    // Side.
    stop = true;
    echo.join();
    XedmDestroy(a);
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    state.counters["checksum"] = static_cast<double>(side.sum);
}
BENCHMARK(BM_EdmPingPong)->UseRealTime();

// The same exchange on a bare epoll loop per side, over the same kind of link pair.
void ReadWhole(int fd, char *buf) {
    int have = 0;
    while (have < kMessage) {
        ssize_t n = read(fd, buf + have, static_cast<size_t>(kMessage - have));
        if (n > 0)
            have += static_cast<int>(n);
        else if (n == 0)
            return;
    }
}

void BM_EpollPingPong(benchmark::State &state) {
    Pair pair(Listener());
    // The links still own these sockets and the Pair destroys them, so only the epoll descriptors
    // are closed here. Sending and reading on the raw descriptors leaves the link layer out of the
    // timed path.
    int client = static_cast<XipcLinkSocketDevice>(pair.client->device)->socket;
    int peer = static_cast<XipcLinkSocketDevice>(pair.peer->device)->socket;
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        int ep = epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        epoll_ctl(ep, EPOLL_CTL_ADD, peer, &ev);
        char buf[kMessage];
        while (!stop.load()) {
            // The 50 ms limit lets the thread look at stop again when nothing arrives, the same
            // interval as the managed echo loop uses.
            if (epoll_wait(ep, &ev, 1, 50) <= 0)
                continue;
            ReadWhole(peer, buf);
            if (send(peer, buf, kMessage, MSG_NOSIGNAL) != kMessage)
                break;
        }
        close(ep);
    });
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    epoll_ctl(ep, EPOLL_CTL_ADD, client, &ev);
    char message[kMessage], reply[kMessage];
    std::uint64_t n = 0, sum = 0;
    for (auto _ : state) {
        std::memset(message, static_cast<int>(++n & 0x7f), sizeof message);
        if (send(client, message, kMessage, MSG_NOSIGNAL) != kMessage)
            std::abort();
        // The wait has no time limit, but a signal can still end it with -1, so it is repeated
        // until the socket is reported readable.
        while (epoll_wait(ep, &ev, 1, -1) != 1) {
        }
        ReadWhole(client, reply);
        sum += static_cast<unsigned char>(reply[0]);
    }
    stop = true;
    echo.join();
    close(ep);
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_EpollPingPong)->UseRealTime();

// Takes at most one byte per call and adds its value to the counter registered with the link, so
// the sum shows which bytes were really read.
X_INT4 TakeByte(X_PTR thing, XedmCallData *, X_PTR argument) {
    char c;
    if (XipcLinkRecv(static_cast<XipcLink>(thing), &c, 1) == 1)
        *static_cast<std::uint64_t *>(argument) += static_cast<unsigned char>(c);
    return 0;
}

// One link written to, among idle registered ones: the I/O pass walks them all.
void BM_EdmOneActiveAmongIdle(benchmark::State &state) {
    std::vector<Pair *> idle;
    // Each pair holds two sockets, so the largest argument, with the active pair added, opens
    // 2,002 besides the listener, and the process limit on open files must allow that.
    for (int64_t i = 0; i < state.range(0); ++i)
        idle.push_back(new Pair(Listener()));
    Pair active(Listener());
    Xedm edm = XedmCreate("idle");
    std::uint64_t sum = 0, unused = 0;
    for (Pair *p : idle)
        XedmLinkAdd(edm, p->peer, 0, TakeByte, &unused);
    XedmLinkAdd(edm, active.peer, 0, TakeByte, &sum);
    std::uint64_t n = 0;
    for (auto _ : state) {
        char c = static_cast<char>(++n & 0x7f);
        if (XipcLinkSend(active.client, &c, 1) != 1)
            std::abort();
        XedmDispatch(edm, -1.0);
    }
    // The manager goes first, while the links registered with it still exist; the pairs then
    // destroy the links.
    XedmDestroy(edm);
    for (Pair *p : idle)
        delete p;
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_EdmOneActiveAmongIdle)->Arg(1)->Arg(100)->Arg(1000)->UseRealTime();

// Every one of 64 links written to at once, dispatched until each byte was read.
void BM_EdmAllOf64Ready(benchmark::State &state) {
    std::vector<Pair *> pairs;
    for (int i = 0; i < 64; ++i)
        pairs.push_back(new Pair(Listener()));
    Xedm edm = XedmCreate("busy");
    std::uint64_t sum = 0;
    for (Pair *p : pairs)
        XedmLinkAdd(edm, p->peer, 0, TakeByte, &sum);
    std::uint64_t n = 0, want = 0;
    for (auto _ : state) {
        char c = static_cast<char>(++n & 0x7f);
        for (Pair *p : pairs)
            if (XipcLinkSend(p->client, &c, 1) != 1)
                std::abort();
        // Both want and sum run over the whole benchmark and are not reset per round: a first
        // round of byte 1 brings want to 64, a second of byte 2 to 64 + 128 = 192. One dispatch
        // may serve only some of the links, hence the loop.
        want += 64 * static_cast<std::uint64_t>(static_cast<unsigned char>(c));
        while (sum < want)
            XedmDispatch(edm, -1.0);
    }
    XedmDestroy(edm);
    for (Pair *p : pairs)
        delete p;
    state.SetItemsProcessed(static_cast<int64_t>(n) * 64);
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_EdmAllOf64Ready)->UseRealTime();

// The data pointer is a number in disguise and must not be followed. The release store pairs with
// the acquire load in the posting thread's wait.
X_INT4 Seen(X_PTR thing, XedmCallData *, X_PTR argument) {
    X_PTR data = nullptr;
    XedmEventGetData(static_cast<XedmEvent>(thing), &data);
    static_cast<std::atomic<std::uint64_t> *>(argument)->store(
        reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
    return 0;
}

// An event posted from another thread to an owner waiting in its block, until it ran.
void BM_EdmCrossThreadEvent(benchmark::State &state) {
    XedmInitThreads();
    std::atomic<Xedm> edm{nullptr};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> seen{0};
    std::thread owner([&] {
        Xedm e = XedmCreate("owner");
        edm = e;
        while (!stop.load())
            XedmDispatch(e, 0.05);
        XedmDestroy(e);
    });
    while (edm.load() == nullptr)
        std::this_thread::yield();
    std::uint64_t n = 0, sum = 0;
    for (auto _ : state) {
        ++n;
        XedmEventAdd(edm.load(), reinterpret_cast<X_PTR>(static_cast<std::uintptr_t>(n)), Seen,
                     &seen);
        // Only one event is under way at a time, so seen cannot run past n and a test for equality
        // is enough. Numbering starts at 1 because seen starts at 0, which would otherwise look
        // like an event that already ran.
        while (seen.load(std::memory_order_acquire) != n)
            std::this_thread::yield();
        sum += n;
    }
    // The last event has run by now, so the owner can leave its loop and destroy its manager with
    // no post still to come.
    stop = true;
    owner.join();
    state.counters["posts"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_EdmCrossThreadEvent)->UseRealTime();

X_INT4 Tick(X_PTR, XedmCallData *, X_PTR argument) {
    ++*static_cast<std::uint64_t *>(argument);
    return 0;
}

// 10,000 periodic timeouts, all due at each pass of the test wall time: the cost per
// expired timeout.
void BM_EdmPeriodicTimeouts(benchmark::State &state) {
    XutTimeStruct now{1000000, 0};
    // The test time is set before the timeouts are added, so their first second counts from
    // 1000000 and ends at 1000001, the time of the first pass.
    XutSetTestWallTimeStruct(&now);
    Xedm edm = XedmCreate("timeouts");
    std::uint64_t ticks = 0;
    constexpr int kTimeouts = 10000;
    for (int i = 0; i < kTimeouts; ++i)
        XedmTimeoutAdd(edm, 1.0, Tick, &ticks);
    for (auto _ : state) {
        // The step equals the timeouts' interval, so each falls due once per pass: three passes
        // should leave 30,000 ticks. The 0.0 below keeps the dispatch from waiting.
        ++now.seconds;
        XutSetTestWallTimeStruct(&now);
        XedmDispatch(edm, 0.0);
    }
    XedmDestroy(edm);
    // Items are the callbacks that ran and not 10,000 times the passes, so a missed timeout shows
    // in the count.
    state.SetItemsProcessed(static_cast<int64_t>(ticks));
    state.counters["checksum"] = static_cast<double>(ticks);
}
BENCHMARK(BM_EdmPeriodicTimeouts)->UseRealTime();

} // namespace
