// XutLibTsd: the library's per-thread record, zero-filled on the thread's first call.
#include <plexcore/ut/thread.h>

#include <cerrno>
#include <cstdlib>
#include <pthread.h>

#include "foundation/sync/tsd.h"

namespace {

pthread_key_t libtsd_key;
pthread_once_t libtsd_once = PTHREAD_ONCE_INIT;

// The calling thread's record, kept beside the key so that the error-number calls of every
// failure path cost one load. The key stays the owner: it frees the record when the thread
// ends, and whoever frees it clears this copy first.
thread_local XutLibTsd *cached_record = nullptr;

// The record is freed when its thread ends, however the thread ends, so that threads
// that never call XutThreadExit leave nothing behind.
void FreeLibTsd(void *value) {
    if (cached_record == value)
        cached_record = nullptr;
    std::free(value);
    // Per-thread data marked for it goes with the thread however it ends.
    plex::ut::TsdRunThreadEndDestructors();
}

void MakeKey() {
    pthread_key_create(&libtsd_key, FreeLibTsd);
}

} // namespace

namespace plex::ut {

pthread_key_t LibTsdKey() {
    pthread_once(&libtsd_once, MakeKey);
    return libtsd_key;
}

void LibTsdRelease(void *record) {
    if (record == nullptr)
        return;
    pthread_setspecific(LibTsdKey(), nullptr);
    if (cached_record == record)
        cached_record = nullptr;
    std::free(record);
}

} // namespace plex::ut

XutLibTsd *XutGetLibTsdValue(void) {
    if (cached_record != nullptr)
        return cached_record;
    // Only errno can change on this path; the callers rely on it staying put. The record
    // is made here without any lock of the library: the error-number calls come through.
    int saved_errno = errno;
    pthread_once(&libtsd_once, MakeKey);
    auto *tsd = static_cast<XutLibTsd *>(pthread_getspecific(libtsd_key));
    if (tsd == nullptr) {
        tsd = static_cast<XutLibTsd *>(std::calloc(1, sizeof(XutLibTsd)));
        if (tsd == nullptr)
            std::abort(); // no heap for a few hundred bytes: nothing sensible is left
        pthread_setspecific(libtsd_key, tsd);
    }
    cached_record = tsd;
    errno = saved_errno;
    return tsd;
}
