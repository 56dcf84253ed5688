// The default server connection: the process-wide object and the mutex that guards it.
#include <plexcore/ipc/srv.h>

#include <atomic>

namespace {

// Made by the thread switch and never destroyed; before it nothing is locked.
std::atomic<XutMutex> default_mutex{nullptr};

} // namespace

XutMutex XipcSrvInitThreadSafe(void) {
    XutMutex mutex = default_mutex.load(std::memory_order_acquire);
    if (mutex != nullptr)
        return mutex;
    XutMutex made = XutMutexCreateFast(0);
    if (made == nullptr)
        return nullptr;
    // Two switches at once keep the first mutex made.
    if (!default_mutex.compare_exchange_strong(mutex, made, std::memory_order_acq_rel)) {
        XutMutexDestroy(made);
        return mutex;
    }
    return made;
}
