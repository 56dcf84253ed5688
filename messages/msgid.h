// Internal view of the message ids: a hook for the tests.
#pragma once

#include <cstdint>

namespace plex::msg {

// Sets the process's message counter, so that a test can reach the step past 2^32.
void SetMessageCounter(uint64_t value) noexcept;

} // namespace plex::msg
