// Security manager internals shared by the manager calls and the asynchronous requests.
#pragma once

#include <plexcore/conn/edm.h>
#include <plexcore/ipc/sm.h>
#include <plexcore/ut/rwmutex.h>
#include <plexcore/ut/thread.h>
#include <plexcore/ut/trace.h>

#include <atomic>

struct XsmStruct {
    // 1 while closed, 0 while open; the processor thread reads it without the lock.
    std::atomic<X_INT4> closed;
    X_INT4 flags; // kAcceptNull | kAutoAuth, from the options at open
    XsmDriverDevice device;
    XutThread processor;             // the processor thread while open in thread mode
    std::atomic<Xedm> processor_edm; // its event dispatch manager
    XutRwMutex lock;                 // taken in thread mode only
    XutMutex open_close;             // keeps an open out of a close that waits for its thread
    XutTraceRec trace;
};

namespace plex::sm {

constexpr X_INT4 kAcceptNull = 1;
constexpr X_INT4 kAutoAuth = 2;

// Whether XsmInit has run, and whether XsmInitThreads has.
bool Initialised() noexcept;
bool ThreadMode() noexcept;

// FALSE with 27001 before XsmInit, or 3 for a NULL manager.
bool CheckManager(Xsm sm) noexcept;

// The checks of an authorization's arguments (27001, 3, 7 for a negative count), then the
// count result words set to 0; false with the error.
bool PrepareAuthorize(Xsm sm, X_INT4 count, const X_INT4 *resources, const X_INT4 *raids,
                      X_INT4 *results) noexcept;

// True for an open manager; otherwise the "<tag> - SM not opened" line and false with
// 27002. The caller holds the lock.
bool CheckOpen(Xsm sm, const char *tag) noexcept;

// Writes a level-9 line to the manager's trace, keeping the caller's error state.
void Trace(Xsm sm, const char *format, ...) X_PRINTF_LIKE(2, 3);

// Holds the manager's lock for a scope in thread mode; nothing outside it.
class RwHold {
  public:
    enum Kind { kRead, kWrite };
    RwHold(Xsm sm, Kind kind) noexcept;
    ~RwHold();
    RwHold(const RwHold &) = delete;
    RwHold &operator=(const RwHold &) = delete;

  private:
    XutRwMutex lock_;
};

// Starts the processor thread of an opening manager and waits until its event dispatch
// manager exists; false with the error when either cannot be had (no thread is left).
bool StartProcessor(Xsm sm) noexcept;

// Wakes the processor thread of a manager marked closed and waits for it to end; requests
// still queued complete first, refused as the closed manager refuses them.
void StopProcessor(Xsm sm) noexcept;

} // namespace plex::sm
