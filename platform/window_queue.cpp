// Windows, message queues, timers and socket registrations of the window-queue stand-in.
// The registrations are one holder in the descriptor table, so a socket's close drops its
// registration before the number can be given out again. Lock order: the process-wide
// lock (windows and registrations), then a window's own lock.
#include "platform/window_queue.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "platform/descriptor_table.h"
#include "platform/lasterror.h"

namespace plex::platform {
namespace {

constexpr std::uint64_t kWakeTag = ~std::uint64_t{0};
constexpr std::int64_t kNever = INT64_MAX;

struct Queued {
    WindowMessage message;
    int fd;             // -1 unless readiness
    std::int32_t event; // the readiness event bit
};

struct Timer {
    std::int64_t deadline; // ns on the monotonic clock
    std::int64_t period;
};

struct Window {
    WindowProc proc = nullptr;
    void *user = nullptr;
    int wake = -1;
    int epoll = -1;
    std::mutex mutex;
    bool destroyed = false;
    bool app_queued = false;
    std::atomic<int> sockets{0}; // registrations naming the window
    std::deque<Queued> queue;
    std::unordered_map<std::uintptr_t, Timer> timers;
    // What a get's wait was told and the next gathering takes: a one-shot entry reports
    // once, so no report may be dropped.
    epoll_event reported[64];
    int reported_count = 0;
    // Registrations whose entry rests with events still armed, to arm again at the next
    // gathering: one that is cancelled or made again before that costs no call.
    std::vector<int> rearm;

    ~Window() {
        if (wake >= 0)
            close(wake);
        if (epoll >= 0)
            close(epoll);
    }
};

struct Registration {
    std::uintptr_t window;
    std::uint32_t message;
    std::int32_t mask;
    std::int32_t armed;
    bool watched;   // in the window's epoll set (disabled once it reported, until re-armed)
    bool listening; // a listening socket when it was first registered: FD_ACCEPT
    // False once cancelled: the entry (and its claim on the descriptor) stays until the
    // descriptor is forgotten, so that a later registration of this socket, made at every
    // readiness cycle, need not check it again.
    bool active;
    bool rearm = false; // listed in its window's rearm
};

using WindowPtr = std::shared_ptr<Window>;

std::int64_t Now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

std::int64_t DeadlineAfter(std::int64_t now, std::uint64_t ms) noexcept {
    if (ms > static_cast<std::uint64_t>((kNever - now) / 1000000))
        return kNever;
    return now + static_cast<std::int64_t>(ms) * 1000000;
}

// Drops queued readiness messages of the descriptor whose event is in events.
void DropQueued(Window &w, int fd, std::int32_t events) noexcept {
    for (auto it = w.queue.begin(); it != w.queue.end();) {
        if (it->fd == fd && (it->event & events) != 0)
            it = w.queue.erase(it);
        else
            ++it;
    }
}

// The conditions to watch for the armed events that can occur: on a listening socket
// readable means a pending connection, else data.
std::uint32_t EpollEvents(const Registration &r) noexcept {
    std::int32_t armed = r.armed;
    std::uint32_t events = 0;
    if (armed & (r.listening ? kFdAccept : kFdRead))
        events |= EPOLLIN;
    if (armed & (kFdWrite | kFdConnect))
        events |= EPOLLOUT;
    if (armed & kFdClose)
        events |= EPOLLRDHUP;
    // One report, then the entry rests until it is armed again: a fired registration
    // costs no call to take it out of the set.
    return events | EPOLLONESHOT;
}

// Brings the window's epoll set in line with what the registration has armed.
void Watch(Window &w, int fd, Registration &r) noexcept {
    r.rearm = false;
    if (r.armed == 0)
        return; // the entry, if any, reported and rests

    epoll_event ev{};
    ev.events = EpollEvents(r);
    ev.data.u64 = static_cast<std::uint64_t>(fd);
    if (epoll_ctl(w.epoll, r.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0 &&
        errno == EEXIST)
        epoll_ctl(w.epoll, EPOLL_CTL_MOD, fd, &ev);
    r.watched = true;
}

class Windows final : public FdHolder {
  public:
    Windows() noexcept : FdHolder(FdHolderKind::kWindow) {}
    void Forget(int fd) noexcept override {
        std::lock_guard<std::mutex> guard(mutex);
        Drop(fd);
    }

    WindowPtr Find(std::uintptr_t key) noexcept {
        auto it = windows.find(key);
        return it == windows.end() ? nullptr : it->second;
    }

    // Under the lock: removes the registration, its epoll entry and queued messages.
    void Drop(int fd) noexcept {
        auto it = registrations.find(fd);
        if (it == registrations.end())
            return;
        Cancel(fd, it->second, false);
        registrations.erase(it);
    }

    // Under the lock: takes the registration off its window (queued messages, and the
    // epoll entry unless keep_entry: a cancelled registration of an open socket may
    // leave it, for its window's next get to drop if it still reports), leaving the
    // registration's own entry.
    void Cancel(int fd, Registration &r, bool keep_entry) noexcept {
        if (WindowPtr w = Find(r.window)) {
            std::lock_guard<std::mutex> wg(w->mutex);
            if (r.watched && !keep_entry) {
                epoll_ctl(w->epoll, EPOLL_CTL_DEL, fd, nullptr);
                r.watched = false;
                // A report the descriptor's number may soon mean another socket by.
                int kept = 0;
                for (int i = 0; i < w->reported_count; ++i)
                    if (w->reported[i].data.u64 != static_cast<std::uint64_t>(fd))
                        w->reported[kept++] = w->reported[i];
                w->reported_count = kept;
            }
            DropQueued(*w, fd, -1);
            if (r.active)
                w->sockets.fetch_sub(1, std::memory_order_relaxed);
        } else {
            r.watched = false;
        }
        r.active = false;
        r.rearm = false;
        r.mask = r.armed = 0;
    }

    std::mutex mutex;
    std::uintptr_t next = 1;
    std::unordered_map<std::uintptr_t, WindowPtr> windows;
    std::unordered_map<int, Registration> registrations;
    std::atomic<bool> fail_next_create{false};
    std::atomic<std::uint64_t> app_posts{0};
};

// Made on first use and never destroyed, so that exit with live threads is safe.
Windows &Table() noexcept {
    static Windows *table = new (std::nothrow) Windows();
    return *table;
}

std::uintptr_t Key(void *window) noexcept {
    return reinterpret_cast<std::uintptr_t>(window);
}

WindowPtr Lookup(void *window) noexcept {
    Windows &t = Table();
    std::lock_guard<std::mutex> guard(t.mutex);
    return t.Find(Key(window));
}

std::int32_t SocketErrorOf(int fd) noexcept {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    return SocketErrorFromErrno(error);
}

void Drain(Window &w) noexcept {
    std::uint64_t count;
    while (read(w.wake, &count, sizeof count) > 0) {
    }
}

void Wake(Window &w) noexcept {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(w.wake, &one, sizeof one);
}

// Under both locks: queues the readiness that holds now for the window's armed events.
void Gather(Windows &t, std::uintptr_t key, Window &w) noexcept {
    epoll_event events[64];
    for (int fd : w.rearm) {
        auto it = t.registrations.find(fd);
        if (it != t.registrations.end() && it->second.window == key && it->second.active &&
            it->second.rearm) {
            it->second.rearm = false;
            Watch(w, fd, it->second);
        }
    }
    w.rearm.clear();
    int n = w.reported_count;
    for (int i = 0; i < n; ++i)
        events[i] = w.reported[i];
    w.reported_count = 0;
    int more = epoll_wait(w.epoll, events + n, 64 - n, 0);
    if (more > 0)
        n += more;
    for (int i = 0; i < n; ++i) {
        std::uint64_t tag = events[i].data.u64;
        if (tag == kWakeTag) {
            Drain(w);
            continue;
        }
        int fd = static_cast<int>(tag);
        auto it = t.registrations.find(fd);
        if (it == t.registrations.end() || it->second.window != key || !it->second.active) {
            epoll_ctl(w.epoll, EPOLL_CTL_DEL, fd, nullptr);
            if (it != t.registrations.end() && it->second.window == key)
                it->second.watched = false;
            continue;
        }
        Registration &r = it->second;
        std::uint32_t got = events[i].events;
        std::int32_t holds = 0;
        if (got & EPOLLIN)
            holds |= r.listening ? kFdAccept : kFdRead;
        if (got & EPOLLOUT)
            holds |= kFdWrite | kFdConnect;
        if (got & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
            holds |= kFdClose;
        std::int32_t fire = holds & r.armed;
        for (std::int32_t event : {kFdRead, kFdAccept, kFdWrite, kFdConnect, kFdClose}) {
            if ((fire & event) == 0)
                continue;
            bool queued = false;
            for (const Queued &q : w.queue)
                queued = queued || (q.fd == fd && q.event == event);
            if (!queued) {
                std::intptr_t error = event == kFdClose ? SocketErrorOf(fd) : 0;
                try {
                    w.queue.push_back(Queued{{r.message, static_cast<std::uintptr_t>(fd),
                                              static_cast<std::intptr_t>(event) | (error << 16)},
                                             fd,
                                             event});
                } catch (const std::bad_alloc &) {
                    continue; // stays armed: gathered again at the next get
                }
            }
            r.armed &= ~event;
        }
        if (fire == 0) {
            // Only a hang-up or error that no armed event takes: it is final, so the
            // descriptor leaves the set until its next registration.
            epoll_ctl(w.epoll, EPOLL_CTL_DEL, fd, nullptr);
            r.watched = false;
        } else if (r.armed != 0 && !r.rearm) {
            try {
                w.rearm.push_back(fd);
                r.rearm = true;
            } catch (const std::bad_alloc &) {
                Watch(w, fd, r);
            }
        }
    }
}

// Under the table's lock: the registration of a checked socket takes the new mask (0
// cancels it), on this window.
std::int32_t Register(Windows &t, int fd, void *window, std::uint32_t message, std::int32_t mask,
                      std::unordered_map<int, Registration>::iterator it) noexcept {
    Registration &r = it->second;
    if (mask == 0 || r.window != Key(window))
        t.Cancel(fd, r, r.window == Key(window)); // cancelled, or moved to another window
    if (mask == 0)
        return 0;
    WindowPtr w = t.Find(Key(window));
    if (!w)
        return kSockInvalid; // destroyed meanwhile
    r.window = Key(window);
    if (!r.active)
        w->sockets.fetch_add(1, std::memory_order_relaxed);
    r.active = true;
    std::lock_guard<std::mutex> wg(w->mutex);
    DropQueued(*w, fd, ~mask);
    if (r.message != message)
        DropQueued(*w, fd, -1);
    r.message = message;
    r.mask = mask;
    r.armed = mask;
    Watch(*w, fd, r);
    return 0;
}

} // namespace

void *WindowCreate(WindowProc proc, void *user) noexcept {
    Windows &t = Table();
    if (t.fail_next_create.exchange(false)) {
        errno = ENOMEM;
        return nullptr;
    }
    WindowPtr w;
    try {
        w = std::make_shared<Window>();
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return nullptr;
    }
    w->proc = proc;
    w->user = user;
    w->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    w->epoll = epoll_create1(EPOLL_CLOEXEC);
    if (w->wake < 0 || w->epoll < 0)
        return nullptr; // errno from the failed call
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeTag;
    if (epoll_ctl(w->epoll, EPOLL_CTL_ADD, w->wake, &ev) != 0)
        return nullptr;
    std::lock_guard<std::mutex> guard(t.mutex);
    // Handles step by 16, so that none is 0 and a small integer is never one.
    std::uintptr_t key = t.next++ << 4;
    try {
        t.windows.emplace(key, std::move(w));
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return nullptr;
    }
    return reinterpret_cast<void *>(key);
}

bool WindowDestroy(void *window) noexcept {
    Windows &t = Table();
    std::vector<int> fds;
    WindowPtr w;
    {
        std::lock_guard<std::mutex> guard(t.mutex);
        auto found = t.windows.find(Key(window));
        if (found == t.windows.end())
            return false;
        w = std::move(found->second);
        t.windows.erase(found);
        for (auto it = t.registrations.begin(); it != t.registrations.end();) {
            if (it->second.window == Key(window)) {
                try {
                    fds.push_back(it->first);
                } catch (const std::bad_alloc &) {
                    // The entry stays in the table until its socket is closed.
                }
                it = t.registrations.erase(it);
            } else {
                ++it;
            }
        }
        std::lock_guard<std::mutex> wg(w->mutex);
        w->destroyed = true;
        w->queue.clear();
        w->timers.clear();
    }
    Wake(*w);
    // The table's lock is taken outside ours: its Forget takes ours.
    for (int fd : fds)
        FdRelease(fd, &t);
    return true;
}

bool WindowValid(void *window) noexcept {
    return Lookup(window) != nullptr;
}

bool WindowSetUserData(void *window, void *user) noexcept {
    WindowPtr w = Lookup(window);
    if (!w) {
        errno = EBADF;
        return false;
    }
    std::lock_guard<std::mutex> wg(w->mutex);
    w->user = user;
    return true;
}

void *WindowUserData(void *window) noexcept {
    WindowPtr w = Lookup(window);
    if (!w) {
        errno = EBADF;
        return nullptr;
    }
    std::lock_guard<std::mutex> wg(w->mutex);
    return w->user;
}

bool WindowPost(void *window, std::uint32_t message, std::uintptr_t wparam,
                std::intptr_t lparam) noexcept {
    if (message == kWmApp)
        Table().app_posts.fetch_add(1, std::memory_order_relaxed);
    WindowPtr w = Lookup(window);
    if (!w) {
        errno = EBADF;
        return false;
    }
    {
        std::lock_guard<std::mutex> wg(w->mutex);
        if (w->destroyed) {
            errno = EBADF;
            return false;
        }
        if (message == kWmApp && w->app_queued)
            return true;
        try {
            w->queue.push_back(Queued{{message, wparam, lparam}, -1, 0});
        } catch (const std::bad_alloc &) {
            errno = ENOMEM;
            return false;
        }
        if (message == kWmApp)
            w->app_queued = true;
    }
    // Outside the lock, so that the woken get does not wait for it.
    Wake(*w);
    return true;
}

int WindowGet(void *window, WindowMessage *out) noexcept {
    Windows &t = Table();
    for (;;) {
        WindowPtr w = Lookup(window);
        if (!w) {
            errno = EBADF;
            return -1;
        }
        int timeout = -1;
        {
            // A window with sockets gathers their readiness under the registrations' lock;
            // one without only takes its wake-ups. A registration made meanwhile makes
            // the wait below return at once, and the next round gathers it.
            std::unique_lock<std::mutex> guard(t.mutex, std::defer_lock);
            if (w->sockets.load(std::memory_order_relaxed) != 0)
                guard.lock();
            std::lock_guard<std::mutex> wg(w->mutex);
            if (w->destroyed) {
                errno = EBADF;
                return -1;
            }
            if (guard.owns_lock())
                Gather(t, Key(window), *w);
            else
                Drain(*w);
            if (!w->queue.empty()) {
                *out = w->queue.front().message;
                w->queue.pop_front();
                if (out->message == kWmApp)
                    w->app_queued = false;
                return out->message == kWmQuit ? 0 : 1;
            }
            std::int64_t now = Now();
            std::int64_t earliest = kNever;
            for (auto &[id, timer] : w->timers) {
                if (timer.deadline <= now) {
                    timer.deadline = timer.period == 0 ? now : now + timer.period;
                    *out = WindowMessage{kWmTimer, id, 0};
                    return 1;
                }
                earliest = timer.deadline < earliest ? timer.deadline : earliest;
            }
            if (earliest != kNever) {
                std::int64_t ms = (earliest - now + 999999) / 1000000;
                timeout = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
            }
        }
        epoll_event got[64];
        int n = epoll_wait(w->epoll, got, 64, timeout);
        if (n > 0) {
            std::lock_guard<std::mutex> wg(w->mutex);
            for (int i = 0; i < n && w->reported_count < 64; ++i)
                w->reported[w->reported_count++] = got[i];
        }
    }
}

std::intptr_t WindowDispatch(void *window, const WindowMessage &message) noexcept {
    WindowPtr w = Lookup(window);
    if (!w)
        return 0;
    WindowProc proc;
    void *user;
    {
        std::lock_guard<std::mutex> wg(w->mutex);
        proc = w->proc;
        user = w->user;
    }
    if (proc == nullptr)
        return 0;
    return proc(window, message.message, message.wparam, message.lparam, user);
}

std::intptr_t WindowDefaultProc(void *, std::uint32_t, std::uintptr_t, std::intptr_t) noexcept {
    return 0;
}

bool WindowSetTimer(void *window, std::uintptr_t id, std::uint64_t ms) noexcept {
    WindowPtr w = Lookup(window);
    if (!w) {
        errno = EBADF;
        return false;
    }
    std::int64_t now = Now();
    std::int64_t deadline = DeadlineAfter(now, ms);
    {
        std::lock_guard<std::mutex> wg(w->mutex);
        if (w->destroyed) {
            errno = EBADF;
            return false;
        }
        try {
            w->timers[id] = Timer{deadline, deadline == kNever ? kNever : deadline - now};
        } catch (const std::bad_alloc &) {
            errno = ENOMEM;
            return false;
        }
    }
    Wake(*w);
    return true;
}

bool WindowKillTimer(void *window, std::uintptr_t id) noexcept {
    WindowPtr w = Lookup(window);
    if (!w) {
        errno = EBADF;
        return false;
    }
    // Ticks are made at retrieval, so removing the timer drops any tick not yet taken.
    std::lock_guard<std::mutex> wg(w->mutex);
    return w->timers.erase(id) != 0;
}

std::int32_t WindowAsyncSelect(int fd, void *window, std::uint32_t message,
                               std::int32_t mask) noexcept {
    Windows &t = Table();
    if (!WindowValid(window))
        return kSockInvalid;
    {
        // A socket registered before was checked and made non-blocking then.
        std::lock_guard<std::mutex> guard(t.mutex);
        auto it = t.registrations.find(fd);
        if (it != t.registrations.end())
            return Register(t, fd, window, message, mask, it);
    }
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
        return errno == ENOTSOCK ? kSockNotSocket : SocketErrorFromErrno(errno);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return SocketErrorFromErrno(errno);
    if (mask == 0)
        return 0;
    int listening = 0;
    socklen_t size = sizeof listening;
    getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size);
    int rc = FdClaim(fd, &t);
    if (rc == ENOMEM)
        return kSockNoBufs;
    FdHolderKind kind;
    if (rc == EEXIST && (!FdHeld(fd, &kind) || kind != FdHolderKind::kWindow))
        return kSockInvalid; // a completion port waits on it
    std::lock_guard<std::mutex> guard(t.mutex);
    auto it = t.registrations.find(fd);
    if (it == t.registrations.end()) {
        try {
            it = t.registrations
                     .try_emplace(
                         fd, Registration{Key(window), message, 0, 0, false, listening != 0, false})
                     .first;
        } catch (const std::bad_alloc &) {
            return kSockNoBufs;
        }
    }
    return Register(t, fd, window, message, mask, it);
}

void WindowForgetSocket(int fd) noexcept {
    Windows &t = Table();
    {
        std::lock_guard<std::mutex> guard(t.mutex);
        t.Drop(fd);
    }
    FdRelease(fd, &t);
}

bool WindowReleaseCancelled(int fd) noexcept {
    Windows &t = Table();
    {
        std::lock_guard<std::mutex> guard(t.mutex);
        auto it = t.registrations.find(fd);
        if (it == t.registrations.end() || it->second.active)
            return false;
        t.Drop(fd); // its window's epoll entry and reports go too
    }
    FdRelease(fd, &t);
    return true;
}

bool WindowSocketRegistration(int fd, void **window, std::uint32_t *message,
                              std::int32_t *mask) noexcept {
    Windows &t = Table();
    std::lock_guard<std::mutex> guard(t.mutex);
    auto it = t.registrations.find(fd);
    if (it == t.registrations.end() || !it->second.active)
        return false;
    *window = reinterpret_cast<void *>(it->second.window);
    *message = it->second.message;
    *mask = it->second.mask;
    return true;
}

std::int32_t WindowSocketArmed(int fd) noexcept {
    Windows &t = Table();
    std::lock_guard<std::mutex> guard(t.mutex);
    auto it = t.registrations.find(fd);
    return it == t.registrations.end() || !it->second.active ? -1 : it->second.armed;
}

void WindowFailNextCreate() noexcept {
    Table().fail_next_create.store(true);
}

bool WindowPostQuit(void *window) noexcept {
    return WindowPost(window, kWmQuit, 0, 0);
}

std::size_t WindowQueueLength(void *window) noexcept {
    WindowPtr w = Lookup(window);
    if (!w)
        return 0;
    std::lock_guard<std::mutex> wg(w->mutex);
    return w->queue.size();
}

std::uint64_t WindowAppPostCount() noexcept {
    return Table().app_posts.load(std::memory_order_relaxed);
}

} // namespace plex::platform
