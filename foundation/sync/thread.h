// Internals of the thread module that other modules and the tests reach.
#pragma once

namespace plex::ut {

// One pass of the import-thread checker: closes at most one adopted thread that has
// ended. TRUE when it closed one.
bool ThreadCheckerPass();
// The number of adopted threads not yet closed.
int AdoptedThreadCount();
// Waits until the checker thread has ended; FALSE when it was never started.
bool ThreadCheckerWaitEnded();

} // namespace plex::ut
