// The one owner of SIGINT in the process. The handler only records (a count kept by its
// caller, a byte in a self-pipe); threads that wait elsewhere poll the pipe's read end.
#pragma once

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

} // namespace plex::platform
