// Internal view of the interrupt guard, for code that waits elsewhere.
#pragma once

namespace plex::ut {

// A descriptor that becomes readable at each counted SIGINT (-1 before the handler is
// armed), and the call that empties it again.
int InterruptFd() noexcept;
void InterruptDrain() noexcept;

} // namespace plex::ut
