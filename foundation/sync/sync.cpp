// The one-way thread switch and the process mutex.
#include "foundation/sync/sync.h"

#include <plexcore/ut/charset.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>

namespace plex::ut {
std::atomic<int> thread_mode{0};
} // namespace plex::ut

namespace {
// Created by the switch and never destroyed.
XutMutex process_mutex = nullptr;
} // namespace

X_BOOL XutInitThreads(void) {
    if (plex::ut::ThreadMode())
        return TRUE;
    // The switch is made before a second thread uses the library, so this test and
    // the creation below need no lock of their own.
    process_mutex = XutMutexCreateEx(1);
    XutSetCharFormat(XutGetCharFormatSystemDefault());
    plex::ut::thread_mode.store(1, std::memory_order_release);
    XutMutexUnlock(process_mutex);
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
