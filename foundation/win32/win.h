// Internal view of the Windows helpers.
#pragma once

namespace plex::ut {

// Replaces the real sleep of XutWinSleep (NULL puts it back), so that tests of the
// long sleeps of the fatal path need not wait.
using SleepHook = void (*)(double seconds);
void SetSleepHookForTest(SleepHook hook) noexcept;

} // namespace plex::ut
