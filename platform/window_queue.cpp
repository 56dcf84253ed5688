// Windows and socket registrations of the window-queue stand-in. The registrations are
// one holder in the descriptor table, so a socket's close drops its registration before
// the number can be given out again.
#include "platform/window_queue.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/socket.h>
#include <unordered_map>
#include <vector>

#include "platform/descriptor_table.h"
#include "platform/lasterror.h"

namespace plex::platform {
namespace {

struct Window {
    WindowProc proc;
    void *user;
};

struct Registration {
    std::uintptr_t window;
    std::uint32_t message;
    std::int32_t mask;
};

class Windows final : public FdHolder {
  public:
    Windows() noexcept : FdHolder(FdHolderKind::kWindow) {}
    void Forget(int fd) noexcept override {
        std::lock_guard<std::mutex> guard(mutex);
        registrations.erase(fd);
    }

    std::mutex mutex;
    std::uintptr_t next = 1;
    std::unordered_map<std::uintptr_t, Window> windows;
    std::unordered_map<int, Registration> registrations;
};

// Made on first use and never destroyed, so that exit with live threads is safe.
Windows &Table() noexcept {
    static Windows *table = new (std::nothrow) Windows();
    return *table;
}

std::uintptr_t Key(void *window) noexcept {
    return reinterpret_cast<std::uintptr_t>(window);
}

} // namespace

void *WindowCreate(WindowProc proc, void *user) noexcept {
    Windows &t = Table();
    std::lock_guard<std::mutex> guard(t.mutex);
    // Handles step by 16, so that none is 0 and a small integer is never one.
    std::uintptr_t key = t.next++ << 4;
    try {
        t.windows.emplace(key, Window{proc, user});
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return nullptr;
    }
    return reinterpret_cast<void *>(key);
}

bool WindowDestroy(void *window) noexcept {
    Windows &t = Table();
    std::vector<int> fds;
    {
        std::lock_guard<std::mutex> guard(t.mutex);
        if (t.windows.erase(Key(window)) == 0)
            return false;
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
    }
    // The table's lock is taken outside ours: its Forget takes ours.
    for (int fd : fds)
        FdRelease(fd, &t);
    return true;
}

bool WindowValid(void *window) noexcept {
    Windows &t = Table();
    std::lock_guard<std::mutex> guard(t.mutex);
    return t.windows.count(Key(window)) != 0;
}

std::int32_t WindowAsyncSelect(int fd, void *window, std::uint32_t message,
                               std::int32_t mask) noexcept {
    Windows &t = Table();
    if (!WindowValid(window))
        return kSockInvalid;
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
        return errno == ENOTSOCK ? kSockNotSocket : SocketErrorFromErrno(errno);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return SocketErrorFromErrno(errno);
    if (mask == 0) {
        {
            std::lock_guard<std::mutex> guard(t.mutex);
            t.registrations.erase(fd);
        }
        FdRelease(fd, &t);
        return 0;
    }
    int rc = FdClaim(fd, &t);
    if (rc == ENOMEM)
        return kSockNoBufs;
    FdHolderKind kind;
    if (rc == EEXIST && (!FdHeld(fd, &kind) || kind != FdHolderKind::kWindow))
        return kSockInvalid; // a completion port waits on it
    std::lock_guard<std::mutex> guard(t.mutex);
    if (t.windows.count(Key(window)) == 0)
        return kSockInvalid; // destroyed meanwhile
    try {
        t.registrations[fd] = Registration{Key(window), message, mask};
    } catch (const std::bad_alloc &) {
        return kSockNoBufs;
    }
    return 0;
}

void WindowForgetSocket(int fd) noexcept {
    Windows &t = Table();
    {
        std::lock_guard<std::mutex> guard(t.mutex);
        t.registrations.erase(fd);
    }
    FdRelease(fd, &t);
}

bool WindowSocketRegistration(int fd, void **window, std::uint32_t *message,
                              std::int32_t *mask) noexcept {
    Windows &t = Table();
    std::lock_guard<std::mutex> guard(t.mutex);
    auto it = t.registrations.find(fd);
    if (it == t.registrations.end())
        return false;
    *window = reinterpret_cast<void *>(it->second.window);
    *message = it->second.message;
    *mask = it->second.mask;
    return true;
}

} // namespace plex::platform
