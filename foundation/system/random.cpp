// The library's own pseudo-random numbers: one process-wide sequence.
#include <plexcore/ut/frame.h>
#include <plexcore/ut/sync.h>

#include "foundation/sync/sync.h"

namespace {

// Under the process mutex.
X_UINT4 random_state = 1;

} // namespace

X_INT4 XutRandom(void) {
    X_UINT4 state{};
    {
        plex::ut::ProcessLock lock;
        random_state = random_state * 1103515245u + 12345u;
        state = random_state;
    }
    return static_cast<X_INT4>((state >> 16) & 0x7fff);
}

X_BOOL XutRandomSeed(X_UINT4 seed) {
    plex::ut::ProcessLock lock;
    random_state = seed;
    return TRUE;
}
