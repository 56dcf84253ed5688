// The traffic log of connections: the mutex that keeps the lines of different messages
// apart in one file.
#include <plexcore/conn/spool.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/thread.h>

#include <atomic>

#include "foundation/core/alloc.h"
#include "foundation/core/upcalls.h"

namespace {
std::atomic<XutMutex> log_mutex{nullptr};
} // namespace

X_BOOL XconnLogInitThreads(void) {
    if (log_mutex.load(std::memory_order_acquire) != nullptr)
        return TRUE;
    plex::ut::ProcessLock hold;
    if (log_mutex.load(std::memory_order_relaxed) != nullptr)
        return TRUE;
    XutMutex mutex = XutMutexCreateFast(0);
    if (mutex == nullptr)
        return plex::core::OutOfMemory(FALSE);
    log_mutex.store(mutex, std::memory_order_release);
    return TRUE;
}
