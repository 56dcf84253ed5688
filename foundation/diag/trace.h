// Internal view of traces, for the output module.
#pragma once

#include <plexcore/ut/trace.h>

namespace plex::ut {

// Whether the trace writes a line of the level (no file test).
bool TraceWrites(XutTraceRec trace, X_INT4 level);

// The trace's level.
X_INT4 TraceLevel(XutTraceRec trace);

} // namespace plex::ut
