// The process's table of descriptors that a platform waiter holds: a descriptor belongs
// to at most one completion port or one window's socket registration. The socket close
// tells the table first, so that a closed descriptor leaves its holder before its number
// can be handed out again.
#pragma once

namespace plex::platform {

enum class FdHolderKind : int { kPort = 1, kWindow = 2 };

// What holds descriptors. Forget runs with the table's lock held: it may take the
// holder's own lock, and must not call back into the table.
class FdHolder {
  public:
    explicit FdHolder(FdHolderKind kind) noexcept : holder_kind(kind) {}
    virtual ~FdHolder() = default;
    FdHolder(const FdHolder &) = delete;
    FdHolder &operator=(const FdHolder &) = delete;
    // The descriptor is about to be closed: drop it and end what waits on it.
    virtual void Forget(int fd) noexcept = 0;

    const FdHolderKind holder_kind;
};

// Enters the descriptor for the holder. 0; EEXIST when a holder (this one included)
// has it; EBADF for a negative descriptor; ENOMEM.
int FdClaim(int fd, FdHolder *holder) noexcept;
// Whether a holder has the descriptor, and of which kind. Only a snapshot.
bool FdHeld(int fd, FdHolderKind *kind) noexcept;
// Takes the descriptor out of the table if this holder has it, without Forget.
void FdRelease(int fd, FdHolder *holder) noexcept;
// Takes every descriptor of the holder out of the table (the holder is going away).
void FdReleaseAll(FdHolder *holder) noexcept;
// Called before the descriptor is closed: its holder forgets it.
void FdForget(int fd) noexcept;

} // namespace plex::platform
