// Completion ports: a first-in first-out queue of completion packets that any thread
// posts to without blocking and several threads may wait on, each packet going to one of
// them. A packet lives in the caller's overlapped record, so posting never allocates and
// a record can sit in one port once. Descriptors associated with a port leave it when
// they are closed through the socket close.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/descriptor_table.h"
#include "platform/handle.h"
#include "platform/wait_set.h"

namespace plex::platform {

// The record a packet lives in. Zeroed, it is out of every port.
struct Overlapped {
    Overlapped *next;    // in the packet queue, or in its descriptor's pending operations
    std::uint32_t bytes; // the packet's byte count
    std::int32_t success;
    std::int32_t error; // the socket error number of a failed packet
    std::int32_t state; // kOutOfPort, kQueued, kPending; read it through PortHolds
    // A pending overlapped operation: what it reads or writes, and for an accept the
    // descriptor the connection is put in.
    std::int32_t op;
    int fd;
    int accept_fd;
    unsigned char *data;
    std::uint32_t length;
};

enum : std::int32_t { kOutOfPort = 0, kQueued = 1, kPending = 2 };
enum : std::int32_t { kOpAccept = 1, kOpRecv = 2, kOpSend = 3 };
// The socket error of an operation whose descriptor was closed under it.
constexpr std::int32_t kSockOperationAborted = 995;

class CompletionPort final : public Object, public FdHolder {
  public:
    CompletionPort() noexcept : Object(ObjectKind::kPort), FdHolder(FdHolderKind::kPort) {}
    ~CompletionPort() override;
    void Forget(int fd) noexcept override;

    std::mutex lock;
    Overlapped *head = nullptr;
    Overlapped *tail = nullptr;
    WaitSet waits; // its eventfd counts the queued packets
    struct Pending {
        Overlapped *head = nullptr;
        Overlapped *tail = nullptr;
    };
    struct FdState {
        bool in_epoll = false;
        Pending reads;  // accepts and receives, in the order they started
        Pending writes; // sends
    };
    std::unordered_map<int, FdState> fds; // the associated descriptors, under lock
};

// A new port with one reference (closed with Close); NULL with *error.
CompletionPort *PortCreate(int *error) noexcept;
// NULL unless the object is a port.
CompletionPort *AsPort(Object *object) noexcept;
// Associates the descriptor with the port (key 0). 0; kOsInvalidParameter when a port or
// a window registration already has it, or it is negative; ENOMEM.
int PortAssociate(CompletionPort *port, int fd) noexcept;
// Queues a packet in the record. 0; kOsInvalidParameter when the record is in a port.
int PortPost(CompletionPort *port, Overlapped *record, std::uint32_t bytes, bool success,
             std::int32_t error) noexcept;
// Takes the oldest packet, waiting up to timeout_ms (below 0: for ever): its record, with
// *bytes and *success; NULL when the time ran out. A failed packet sets the thread's
// socket last-error word to its error.
Overlapped *PortGet(CompletionPort *port, std::int64_t timeout_ms, std::uint32_t *bytes,
                    bool *success) noexcept;
// Overlapped operations on a descriptor associated with the port. Each started one gives
// exactly one packet later; operations of one direction complete in the order they
// started. 0, or the socket error number found at the start (no packet follows).
// accept: the connection goes into accept_fd (dup3). recv: up to length bytes; 0 bytes at
// the end of the stream, and a zero-length receive completes once the socket is
// readable. send: completes once the whole length is out, or with the error and the bytes
// sent so far.
std::int32_t PortStartAccept(CompletionPort *port, int listen_fd, int accept_fd,
                             Overlapped *record) noexcept;
std::int32_t PortStartRecv(CompletionPort *port, int fd, void *data, std::uint32_t length,
                           Overlapped *record) noexcept;
std::int32_t PortStartSend(CompletionPort *port, int fd, const void *data, std::uint32_t length,
                           Overlapped *record) noexcept;
// Whether the record is in a port now.
bool PortHolds(const Overlapped *record) noexcept;

} // namespace plex::platform
