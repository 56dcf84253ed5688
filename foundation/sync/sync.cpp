// The one-way thread switch, the process mutex and the locks by address.
#include "foundation/sync/sync.h"
#include "foundation/core/upcalls.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>

#include <mutex>
#include <pthread.h>

namespace plex::ut {
std::atomic<int> thread_mode{0};
} // namespace plex::ut

namespace {

// Made by the switch and never destroyed.
XutMutex process_mutex = nullptr;
std::atomic<XutDSMM> resource_locks{nullptr};
std::mutex switching; // constant-initialised: no allocation before the switch

// Resource locks are keyed by address: the low 32 bits hash it, the whole compares.
X_UINT4 AddressHash(X_PTR key) {
    return static_cast<X_UINT4>(reinterpret_cast<std::uintptr_t>(key));
}
X_BOOL AddressEqual(X_PTR a, X_PTR b) {
    return a == b ? TRUE : FALSE;
}
X_BOOL AddressCopy(X_PTR key, X_PTR *out) {
    *out = key;
    return TRUE;
}
X_BOOL AddressForget(X_PTR) {
    return TRUE;
}

constexpr X_INT4 kIdleResourceLocks = 100;

// The switch, made once; false (nothing switched) when the heap refuses the process mutex
// or the lock registry, so that a later call can try again.
bool MakeSwitch() {
    XutMutex mutex = XutMutexCreateEx(1);
    if (mutex == nullptr)
        return false;
    // The registry stands before the flag is seen: a lock by address never finds it
    // half built.
    // Addresses follow the integer table's rule, so its own functions serve, which the
    // table applies without a call; ours stand in if the probe table is refused.
    XutDSMMHashFunc hash = AddressHash;
    XutDSMMEqualFunc equal = AddressEqual;
    if (XutHash words = XutHashCreateInt(0)) {
        hash = XutHashGetHashFunc(words);
        equal = XutHashGetTestFunc(words);
        XutHashDestroy(words, nullptr, nullptr);
    }
    XutDSMM registry = nullptr;
    if (!XutDSMMCreate(hash, equal, AddressCopy, AddressForget, XUT_DSMM_MUTEX, kIdleResourceLocks,
                       &registry) ||
        registry == nullptr) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XutMutexUnlock(mutex);
        XutMutexDestroy(mutex);
        XutErrNumRestore(state);
        return false;
    }
    process_mutex = mutex;
    XutSetCharFormat(XutGetCharFormatSystemDefault());
    resource_locks.store(registry, std::memory_order_release);
    plex::ut::thread_mode.store(1, std::memory_order_release);
    XutMutexUnlock(process_mutex);
    return true;
}

XutDSMM ResourceLocks() {
    return resource_locks.load(std::memory_order_acquire);
}

} // namespace

X_BOOL XutInitThreads(void) {
    if (plex::ut::ThreadMode())
        return TRUE;
    // A second caller waits here until the first switch is complete.
    std::lock_guard<std::mutex> hold(switching);
    if (plex::ut::ThreadMode())
        return TRUE;
    return MakeSwitch() ? TRUE : FALSE;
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

X_BOOL XutResourceLock(X_PTR address) {
    if (!plex::ut::ThreadMode())
        return TRUE;
    return plex::ut::DsmmObjectLock(ResourceLocks(), address);
}

X_BOOL XutResourceUnlock(X_PTR address) {
    if (!plex::ut::ThreadMode())
        return TRUE;
    return plex::ut::DsmmObjectUnlock(ResourceLocks(), address);
}
