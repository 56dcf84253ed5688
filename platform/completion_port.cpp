/*
 * Turns non-blocking socket calls into completion packets. An operation is tried as soon as it is
 * started. If it cannot finish, its record waits in the descriptor's queue, and a thread inside
 * PortGet carries it on once epoll reports the descriptor ready, then moves the record to the
 * packet queue. A descriptor must be associated with the port before anything can start on it. The
 * port's lock guards both kinds of queue, and a record's single next link serves whichever one it
 * is in, so its state must show that it is free before it is used again.
 */
#include "platform/completion_port.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/lasterror.h"
#include "platform/window_queue.h"

namespace plex::platform {

namespace {

// PortHolds reads the state without needing the lock, so the store is atomic. Release order lets a
// thread that sees the new state also see the record's fields written before it.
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

// Queues a packet in the record; under the port's lock. The eventfd counts it under the
// lock too, so that the count never falls behind the queue.
void Enqueue(CompletionPort *port, Overlapped *record, std::uint32_t bytes, bool success,
             std::int32_t error) noexcept {
    record->next = nullptr;
    record->bytes = bytes;
    record->success = success ? 1 : 0;
    record->error = success ? 0 : error;
    // A record coming from a pending queue goes from kPending straight to kQueued, so PortHolds
    // stays true throughout and the record cannot be started a second time in between.
    SetState(record, kQueued);
    if (port->tail != nullptr)
        port->tail->next = record;
    else
        port->head = record;
    port->tail = record;
    port->waits.Signal();
}

// A zero timeout makes this a pure check. poll also reports hang-ups and errors that were not
// asked for, so those count as readable too and the call that follows can pick them up.
bool Readable(int fd) noexcept {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

bool Retry(int err) noexcept {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// Tries the operation once, without blocking: false while it must wait for readiness.
// Done, it holds its result in success, error and bytes.
bool Try(Overlapped *r) noexcept {
    // Returns true because a failed operation is finished as well; bytes keeps what a send had
    // already put out.
    auto fail = [r](int err) {
        r->success = 0;
        r->error = SocketErrorFromErrno(err);
        return true;
    };
    switch (r->op) {
    case kOpRecv: {
        // A recv of zero bytes would not wait for data, so readiness is asked of poll instead.
        if (r->length == 0) {
            if (!Readable(r->fd))
                return false;
            r->success = 1;
            return true;
        }
        for (;;) {
            // MSG_DONTWAIT keeps this call from blocking even on a blocking socket, which matters
            // because Try runs under the port's lock.
            ssize_t n = recv(r->fd, r->data, r->length, MSG_DONTWAIT);
            if (n >= 0) {
                r->bytes = static_cast<std::uint32_t>(n);
                r->success = 1;
                return true;
            }
            if (errno != EINTR)
                return Retry(errno) ? false : fail(errno);
        }
    }
    case kOpSend:
        // bytes doubles as the resume point. If 600 of 1000 bytes go out before the socket fills,
        // Try returns false and the next attempt sends the remaining 400 from offset 600.
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
        while (r->bytes < r->length) {
            ssize_t n =
                send(r->fd, r->data + r->bytes, r->length - r->bytes, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0)
                r->bytes += static_cast<std::uint32_t>(n);
            else if (errno != EINTR)
                return Retry(errno) ? false : fail(errno);
        }
        r->success = 1;
        return true;
    case kOpAccept:
        for (;;) {
            // The listening socket may be blocking: accept only what is there.
            if (!Readable(r->fd))
                return false;
            int fd = accept4(r->fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // The connection may have gone between the poll and the accept; going round polls
                // again, so the loop ends when nothing is left to accept.
                if (Retry(errno) || errno == ECONNABORTED)
                    continue;
                return fail(errno);
            }
            // Into the descriptor made beforehand, which the prepared link holds.
            int rc = dup3(fd, r->accept_fd, O_CLOEXEC) < 0 ? errno : 0;
            // The connection stays open through accept_fd after a successful dup3, and is dropped
            // here after a failed one. errno was saved first, since close may change it.
            close(fd);
            if (rc != 0)
                return fail(rc);
            r->success = 1;
            return true;
        }
    default:
        return fail(EINVAL);
    }
}

void Push(CompletionPort::Pending &queue, Overlapped *record) noexcept {
    record->next = nullptr;
    if (queue.tail != nullptr)
        queue.tail->next = record;
    else
        queue.head = record;
    queue.tail = record;
}

// The record's state is left as it was, so the caller must queue the record or mark it out of the
// port.
Overlapped *Pop(CompletionPort::Pending &queue) noexcept {
    Overlapped *record = queue.head;
    if (record != nullptr) {
        queue.head = record->next;
        if (queue.head == nullptr)
            queue.tail = nullptr;
        record->next = nullptr;
    }
    return record;
}

// Completes what the descriptor lets through, in starting order, and watches it again
// for what still waits; under the port's lock.
void Progress(CompletionPort *port, int fd, CompletionPort::FdState &st) noexcept {
    // Each direction stops at its first operation that must wait, so a later one cannot overtake
    // it, while a stalled send does not hold up receives.
    for (CompletionPort::Pending *queue : {&st.reads, &st.writes})
        while (queue->head != nullptr && Try(queue->head)) {
            Overlapped *done = Pop(*queue);
            Enqueue(port, done, done->bytes, done->success != 0, done->error);
        }
    // Only directions with waiting work are watched: a pending receive alone gives EPOLLIN. Once
    // in_epoll is set, later calls pass false as Arm's last argument, and Forget knows there is a
    // registration to remove.
    std::uint32_t events =
        (st.reads.head != nullptr ? EPOLLIN : 0u) | (st.writes.head != nullptr ? EPOLLOUT : 0u);
    if (events != 0 && port->waits.Arm(fd, events, !st.in_epoll) == 0)
        st.in_epoll = true;
}

// A descriptor the waiter saw ready: the waiter performs its operations.
void HandleReady(CompletionPort *port, int fd, std::uint32_t) noexcept {
    std::lock_guard hold(port->lock);
    auto it = port->fds.find(fd);
    if (it != port->fds.end())
        Progress(port, fd, it->second);
}

std::int32_t Start(CompletionPort *port, Overlapped *record, std::int32_t op, int fd, int accept_fd,
                   void *data, std::uint32_t length) noexcept {
    std::lock_guard hold(port->lock);
    auto it = port->fds.find(fd);
    // Checked before any field is written, so a record still in use keeps its contents.
    if (it == port->fds.end() || PortHolds(record))
        return kSockInvalid;
    record->op = op;
    record->fd = fd;
    record->accept_fd = accept_fd;
    record->data = static_cast<unsigned char *>(data);
    record->length = length;
    record->bytes = 0;
    record->success = 0;
    record->error = 0;
    CompletionPort::FdState &st = it->second;
    CompletionPort::Pending &queue = op == kOpSend ? st.writes : st.reads;
    // Tried at once only when nothing is waiting in that direction; otherwise it would jump the
    // queue.
    if (queue.head == nullptr && Try(record)) {
        // Done at once: a failure is the start's, and gives no packet.
        if (record->success == 0)
            return record->error;
        Enqueue(port, record, record->bytes, true, 0);
        return 0;
    }
    Push(queue, record);
    // Must come before Progress, which may complete the record immediately and mark it kQueued; a
    // later store would overwrite that.
    SetState(record, kPending);
    Progress(port, fd, st);
    return 0;
}

// Ends every pending operation of the queue with the error; under the port's lock.
void Abort(CompletionPort *port, CompletionPort::Pending &queue, std::int32_t error) noexcept {
    while (Overlapped *record = Pop(queue))
        Enqueue(port, record, record->bytes, false, error);
}

} // namespace

CompletionPort::~CompletionPort() {
    // Out of the table first: no close can reach this port once it is going.
    FdReleaseAll(this);
    std::lock_guard hold(lock);
    for (auto &entry : fds)
        for (Pending *queue : {&entry.second.reads, &entry.second.writes})
            while (Overlapped *record = Pop(*queue))
                SetState(record, kOutOfPort);
    for (Overlapped *record = head; record != nullptr;) {
        // The link is read before the state changes, because from then on the record's owner may
        // use it again.
        Overlapped *next = record->next;
        record->next = nullptr;
        SetState(record, kOutOfPort);
        record = next;
    }
    head = tail = nullptr;
}

// Queuing the aborted packets signals the eventfd, so threads waiting in PortGet wake to collect
// them.
void CompletionPort::Forget(int fd) noexcept {
    std::lock_guard hold(lock);
    auto it = fds.find(fd);
    if (it == fds.end())
        return;
    // Their events come back to be destroyed.
    Abort(this, it->second.reads, kSockOperationAborted);
    Abort(this, it->second.writes, kSockOperationAborted);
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
    // A window whose registration of the socket was cancelled gives it up.
    if (rc == EEXIST && WindowReleaseCancelled(fd))
        rc = FdClaim(fd, port);
    if (rc == EEXIST || rc == EBADF)
        return kOsInvalidParameter;
    if (rc != 0)
        return rc;
    std::lock_guard hold(port->lock);
    // emplace can throw when memory runs out, which would end the program in a noexcept function.
    // The claim is given back so that the descriptor can be associated later.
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
    // The check and the queuing share one hold of the lock, so two threads posting the same record
    // to this port cannot both succeed.
    std::lock_guard hold(port->lock);
    if (PortHolds(record))
        return kOsInvalidParameter;
    Enqueue(port, record, bytes, success, error);
    return 0;
}

std::int32_t PortStartAccept(CompletionPort *port, int listen_fd, int accept_fd,
                             Overlapped *record) noexcept {
    return Start(port, record, kOpAccept, listen_fd, accept_fd, nullptr, 0);
}

std::int32_t PortStartRecv(CompletionPort *port, int fd, void *data, std::uint32_t length,
                           Overlapped *record) noexcept {
    return Start(port, record, kOpRecv, fd, -1, data, length);
}

std::int32_t PortStartSend(CompletionPort *port, int fd, const void *data, std::uint32_t length,
                           Overlapped *record) noexcept {
    return Start(port, record, kOpSend, fd, -1, const_cast<void *>(data), length);
}

Overlapped *PortGet(CompletionPort *port, std::int64_t timeout_ms, std::uint32_t *bytes,
                    bool *success) noexcept {
    // One deadline covers all rounds, so a wake-up whose packet went to another thread does not
    // extend the wait.
    Deadline deadline(timeout_ms);
    // With a zero timeout and associated descriptors, one Wait must still happen, since ready
    // operations are performed only after it. A receive whose data has just arrived is thus
    // completed and returned on the second round rather than reported as nothing.
    bool waited = false;
    for (;;) {
        Overlapped *record;
        bool no_descriptors;
        {
            std::lock_guard hold(port->lock);
            record = TakeQueued(port);
            no_descriptors = port->fds.empty();
        }
        if (record != nullptr) {
            *bytes = record->bytes;
            *success = record->success != 0;
            if (!*success)
                SetSocketError(record->error);
            return record;
        }
        // Without descriptors only posts can come, and the queue has shown there are none.
        if ((waited || (timeout_ms == 0 && no_descriptors)) && deadline.RemainingMs() == 0)
            return nullptr;
        epoll_event events[16];
        int n = port->waits.Wait(events, 16, deadline);
        waited = true;
        // A signal event needs no handling here: the next round takes the packet, and TakeQueued
        // consumes its count.
        for (int i = 0; i < n; i++)
            if (events[i].data.u64 != WaitSet::kSignalTag)
                HandleReady(port, static_cast<int>(events[i].data.u64), events[i].events);
        if (n < 0)
            return nullptr;
    }
}

// Takes no lock, so Start and PortPost can call it while holding the port's. The const_cast is
// there because atomic_ref needs a non-const object; the state is only loaded.
bool PortHolds(const Overlapped *record) noexcept {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t &>(record->state))
               .load(std::memory_order_acquire) != kOutOfPort;
}

} // namespace plex::platform
