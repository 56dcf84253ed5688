// The one-way thread switch, the process mutex and the locks by address.
#include "foundation/sync/sync.h"

#include <plexcore/ut/charset.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>

#include <pthread.h>

namespace plex::ut {
std::atomic<int> thread_mode{0};
} // namespace plex::ut

namespace {

// Made by the switch and never destroyed.
XutMutex process_mutex = nullptr;
pthread_once_t switch_once = PTHREAD_ONCE_INIT;

void MakeSwitch() {
    process_mutex = XutMutexCreateEx(1);
    XutSetCharFormat(XutGetCharFormatSystemDefault());
    plex::ut::thread_mode.store(1, std::memory_order_release);
    XutMutexUnlock(process_mutex);
}

} // namespace

X_BOOL XutInitThreads(void) {
    if (plex::ut::ThreadMode())
        return TRUE;
    // A second caller waits here until the first switch is complete.
    pthread_once(&switch_once, MakeSwitch);
    return TRUE;
}

X_BOOL XutProcessMutexLock(void) {
    if (!plex::ut::ThreadMode())
        return TRUE;
    return XutMutexLock(process_mutex, -1.0);
}

X_BOOL XutProcessMutexUnlock(void) {
    if (!plex::ut::ThreadMode())
        return TRUE;
    return XutMutexUnlock(process_mutex);
}

