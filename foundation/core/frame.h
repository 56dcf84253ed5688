// Internal view of the library frame.
#pragma once

namespace plex::ut {

// Called by a XutExit that is about to wait for another thread's XutExit, before it
// waits (tests use it to know the second caller has got that far). NULL: none.
using ExitWaitHook = void (*)();
void SetExitWaitHookForTest(ExitWaitHook hook) noexcept;

} // namespace plex::ut
