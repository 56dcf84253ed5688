// Internal view of the thread switch: the layers read the flag to decide whether to lock.
#pragma once

#include <atomic>

#include <plexcore/ut/sync.h>

#include "foundation/core/upcalls.h"

namespace plex::ut {

// 0 until XutInitThreads, then 1 for the life of the process.
extern std::atomic<int> thread_mode;

inline bool ThreadMode() noexcept {
    return thread_mode.load(std::memory_order_acquire) != 0;
}

} // namespace plex::ut
