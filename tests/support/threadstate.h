// Where another thread of this process is, read from /proc: the only way a test can tell
// that a thread has gone to sleep in the kernel rather than merely not run yet.
#pragma once

#include <sys/types.h>

namespace plex::test {

// The thread sleeps in the kernel (state S).
bool ThreadSleeping(pid_t tid);

// The thread sleeps inside read(2).
bool ThreadSleepsInRead(pid_t tid);

// The signal is pending for the thread itself (sent to it, not yet taken).
bool ThreadSignalPending(pid_t tid, int signal_number);

} // namespace plex::test
