// The one owner of SIGINT in the process. The handler only records (a count kept by its
// caller, a byte in a self-pipe); threads that wait elsewhere poll the pipe's read end.
#pragma once

#include <csetjmp>
#include <cstdint>

namespace plex::platform {

// Installs the handler for SIGINT (without SA_RESTART, so that blocking calls see EINTR)
// and creates the self-pipe, once per process; later calls do nothing and succeed (the
// handler stays installed on delivery).
// false with *error (errno) when the system refuses; a later call tries again.
bool SigintArm(void (*handler)(int), int *error) noexcept;

// The read end of the self-pipe (non-blocking), -1 before the first successful arm.
int SigintPipeFd() noexcept;
// Empties the self-pipe; returns how many bytes were waiting.
int SigintDrain() noexcept;
// Writes one byte to the self-pipe; async-signal-safe, keeps errno, a full pipe is fine.
void SigintNotify() noexcept;

// Guarded calls: while the in-progress count is above 0 the handler ignores SIGINT.
void GuardEnter() noexcept;
void GuardLeave() noexcept;
bool GuardActive() noexcept;

// The daemon's meaning of SIGINT, which replaces the library's for good: the handler
// counts the signal for SigintDaemonWait and writes the self-pipe; the interrupt count
// is not raised. False with *error when the system refuses.
bool SigintDaemonArm(int *error) noexcept;
// Waits for the next SIGINT taken under the daemon's meaning (each one once).
void SigintDaemonWait() noexcept;

// SIGTERM during a foreground service run: each one writes the 32-bit word control to
// fd (a pipe's write end) until SigtermControlEnd puts the previous disposition back.
void SigtermControlBegin(int fd, std::uint32_t control) noexcept;
void SigtermControlEnd() noexcept;

// Faults of one thread caught: SIGSEGV and SIGBUS on the calling thread store the report
// and jump back to jump (value 1). A fault on another thread, or any with pass_on set,
// takes the default action, as an unhandled exception would.
struct FaultReport {
    std::uint32_t code; // 0xc0000005 for SIGSEGV, 0xc0000006 for SIGBUS
    std::uintptr_t pc;
    std::uintptr_t address;
    bool write;
};
bool FaultCatchBegin(sigjmp_buf *jump, FaultReport *report, bool pass_on) noexcept;
// Restores the dispositions and the signal stack that FaultCatchBegin replaced.
void FaultCatchEnd() noexcept;

} // namespace plex::platform
