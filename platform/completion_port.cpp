#include "platform/completion_port.h"

#include <atomic>
#include <cerrno>
#include <new>

#include "platform/lasterror.h"

namespace plex::platform {

namespace {

void SetState(Overlapped *record, std::int32_t state) noexcept {
    std::atomic_ref<std::int32_t>(record->state).store(state, std::memory_order_release);
}

// Takes the oldest packet and one count of the eventfd; under the port's lock.
Overlapped *TakeQueued(CompletionPort *port) noexcept {
    Overlapped *record = port->head;
    if (record == nullptr)
        return nullptr;
    port->head = record->next;
    if (port->head == nullptr)
        port->tail = nullptr;
    record->next = nullptr;
    SetState(record, kOutOfPort);
    port->waits.Consume();
    return record;
}

// A descriptor the waiter saw ready. Overlapped operations are completed here.
void HandleReady(CompletionPort *, int, std::uint32_t) noexcept {}

} // namespace

CompletionPort::~CompletionPort() {
    // Out of the table first: no close can reach this port once it is going.
    FdReleaseAll(this);
    std::lock_guard hold(lock);
    for (Overlapped *record = head; record != nullptr;) {
        Overlapped *next = record->next;
        record->next = nullptr;
        SetState(record, kOutOfPort);
        record = next;
    }
    head = tail = nullptr;
}

void CompletionPort::Forget(int fd) noexcept {
    std::lock_guard hold(lock);
    auto it = fds.find(fd);
    if (it == fds.end())
        return;
    if (it->second.in_epoll)
        waits.Remove(fd);
    fds.erase(it);
}

CompletionPort *PortCreate(int *error) noexcept {
    auto *port = new (std::nothrow) CompletionPort;
    if (port == nullptr) {
        *error = ENOMEM;
        return nullptr;
    }
    int rc = port->waits.Init(true);
    if (rc != 0) {
        delete port;
        *error = rc;
        return nullptr;
    }
    return port;
}

CompletionPort *AsPort(Object *object) noexcept {
    if (object == nullptr || object->kind() != ObjectKind::kPort)
        return nullptr;
    return static_cast<CompletionPort *>(object);
}

int PortAssociate(CompletionPort *port, int fd) noexcept {
    if (fd < 0)
        return kOsInvalidParameter;
    int rc = FdClaim(fd, port);
    if (rc == EEXIST || rc == EBADF)
        return kOsInvalidParameter;
    if (rc != 0)
        return rc;
    std::lock_guard hold(port->lock);
    try {
        port->fds.emplace(fd, CompletionPort::FdState{});
    } catch (...) {
        FdRelease(fd, port);
        return ENOMEM;
    }
    return 0;
}

int PortPost(CompletionPort *port, Overlapped *record, std::uint32_t bytes, bool success,
             std::int32_t error) noexcept {
    std::lock_guard hold(port->lock);
    if (PortHolds(record))
        return kOsInvalidParameter;
    record->next = nullptr;
    record->bytes = bytes;
    record->success = success ? 1 : 0;
    record->error = success ? 0 : error;
    SetState(record, kQueued);
    if (port->tail != nullptr)
        port->tail->next = record;
    else
        port->head = record;
    port->tail = record;
    // Under the lock, so that the count never falls behind the queue.
    port->waits.Signal();
    return 0;
}

Overlapped *PortGet(CompletionPort *port, std::int64_t timeout_ms, std::uint32_t *bytes,
                    bool *success) noexcept {
    Deadline deadline(timeout_ms);
    bool waited = false;
    for (;;) {
        Overlapped *record;
        {
            std::lock_guard hold(port->lock);
            record = TakeQueued(port);
        }
        if (record != nullptr) {
            *bytes = record->bytes;
            *success = record->success != 0;
            if (!*success)
                SetSocketError(record->error);
            return record;
        }
        if (waited && deadline.RemainingMs() == 0)
            return nullptr;
        epoll_event events[16];
        int n = port->waits.Wait(events, 16, deadline);
        waited = true;
        for (int i = 0; i < n; i++)
            if (events[i].data.u64 != WaitSet::kSignalTag)
                HandleReady(port, static_cast<int>(events[i].data.u64), events[i].events);
        if (n < 0)
            return nullptr;
    }
}

bool PortHolds(const Overlapped *record) noexcept {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t &>(record->state))
               .load(std::memory_order_acquire) != kOutOfPort;
}

} // namespace plex::platform
