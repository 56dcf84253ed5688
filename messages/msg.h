// Internal view of the message object module: the layer's thread flag.
#pragma once

#include <atomic>

namespace plex::msg {

// 0 until XmsgInitThreads has switched the layer, then 1 for the life of the process.
extern std::atomic<int> thread_mode;
inline bool ThreadMode() noexcept {
    return thread_mode.load(std::memory_order_acquire) != 0;
}

} // namespace plex::msg
