// The message object and the layer's thread switch.
#include <plexcore/msg/msg.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>

#include "messages/msg.h"
#include "messages/mt.h"

namespace plex::msg {
std::atomic<int> thread_mode{0};
} // namespace plex::msg

X_BOOL XmsgInitThreads(void) {
    if (plex::msg::ThreadMode())
        return TRUE;
    XutInitThreads();
    XmsgMtInitThreadSafe();
    // The type-table mutex exists now; holding it makes the rest happen once.
    XutMutex mutex = plex::msg::TypeTableMutex();
    XutMutexLock(mutex, -1.0);
    if (!plex::msg::ThreadMode())
        plex::msg::thread_mode.store(1, std::memory_order_release);
    XutMutexUnlock(mutex);
    return TRUE;
}
