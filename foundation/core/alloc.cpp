// The library's allocator: the C heap, with failures raised as fatal errors.
#include "foundation/core/alloc.h"
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "foundation/core/upcalls.h"

namespace {

// Heap marks: the bytes the heap holds from the system (the address of a fresh block says
// nothing under glibc), the highest seen so far under the process mutex.
X_SIZE highest_mark = 0;
// The first mark taken, fixed once set.
std::atomic<X_SIZE> initial_mark{0};
std::atomic<bool> initial_set{false};

// The allocations left before the armed refusal (0: disarmed), and whether it was made.
std::atomic<long> refuse_countdown{0};
std::atomic<bool> refusal_made{false};

// The hot path pays one relaxed load while the hook is disarmed.
inline bool Refused() {
    return refuse_countdown.load(std::memory_order_relaxed) != 0 && plex::core::AllocationRefused();
}

} // namespace

X_STR plex::core::CopyN(const char *s, size_t n) {
    auto *out = static_cast<X_STR>(X_MALLOC(n + 1));
    if (out == nullptr)
        return OutOfMemory<X_STR>(nullptr);
    std::memcpy(out, s, n);
    out[n] = '\0';
    return out;
}

bool plex::core::FailNthAllocation(long n) {
    bool made = refusal_made.exchange(false);
    refuse_countdown.store(n < 0 ? 0 : n);
    return made;
}

bool plex::core::AllocationRefused() {
    long left = refuse_countdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (refuse_countdown.compare_exchange_weak(left, left - 1)) {
            if (left != 1)
                return false;
            refusal_made.store(true);
            return true;
        }
    }
    return false;
}

void plex::core::NoMemory() {
    XutFatalError("Out of memory");
    XutErrNumSet(X_ERR_NO_MEMORY);
}

X_PTR XutMalloc(X_SIZE size) {
    void *p = size != 0 && Refused() ? nullptr : std::malloc(size);
    if (p == nullptr && size != 0)
        XutFatalError("Out of memory");
    return p;
}

X_PTR XutCalloc(X_SIZE size) {
    void *p = size != 0 && Refused() ? nullptr : std::calloc(1, size);
    if (p == nullptr && size != 0)
        XutFatalError("Out of memory");
    return p;
}

X_PTR XutRealloc(X_PTR block, X_SIZE size) {
    // A size of 0 would release the block; the library never means that.
    if (size == 0)
        size = 1;
    void *p = Refused() ? nullptr : std::realloc(block, size);
    if (p == nullptr)
        XutFatalError("Out of memory");
    return p;
}

void XutFree(X_PTR block) {
    std::free(block);
}

X_PTR XutMallocCheck(X_SIZE size, X_CONST_STR tag, X_CONST_STR file, X_INT4 line) {
    void *p = XutMalloc(size);
    if (p == nullptr && size != 0)
        XutFatalError("X_MALLOC <%s>: %ld bytes: out of heap: file %s, line %ld", tag,
                      static_cast<long>(size), file, static_cast<long>(line));
    return p;
}

X_PTR XutCallocCheck(X_SIZE size, X_CONST_STR tag, X_CONST_STR file, X_INT4 line) {
    void *p = XutCalloc(size);
    if (p == nullptr && size != 0)
        XutFatalError("X_CALLOC <%s>: %ld bytes: out of heap: file %s, line %ld", tag,
                      static_cast<long>(size), file, static_cast<long>(line));
    return p;
}

X_PTR XutReallocCheck(X_PTR block, X_SIZE size, X_CONST_STR tag, X_CONST_STR file, X_INT4 line) {
    if (block == nullptr)
        return XutMallocCheck(size, "var", __FILE__, __LINE__);
    void *p = XutRealloc(block, size);
    if (p == nullptr)
        XutFatalError("X_REALLOC <%s>: %ld bytes: out of heap: file %s, line %ld", tag,
                      static_cast<long>(size), file, static_cast<long>(line));
    return p;
}

void XutFreeCheck(X_PTR block, X_CONST_STR, X_CONST_STR, X_INT4) {
    XutFree(block);
}

X_SIZE XutGetCurrentSbrk(void) {
    plex::ut::ProcessLock lock;
    struct mallinfo2 mi = mallinfo2();
    X_SIZE held = mi.arena + mi.hblkhd;
    if (held > highest_mark)
        highest_mark = held;
    X_SIZE mark = highest_mark;
    return mark;
}

void XutSetInitialSbrk(void) {
    if (initial_set.load(std::memory_order_acquire))
        return;
    X_SIZE mark = XutGetCurrentSbrk();
    plex::ut::ProcessLock lock;
    if (!initial_set.load(std::memory_order_relaxed)) {
        initial_mark.store(mark, std::memory_order_relaxed);
        initial_set.store(true, std::memory_order_release);
    }
}

X_SIZE XutGetInitialSbrk(void) {
    XutSetInitialSbrk();
    return initial_mark.load(std::memory_order_relaxed);
}
