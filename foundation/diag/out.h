// Internal view of the output module: the debug stream as the frame and the tests see it.
#pragma once

#include <plexcore/ut/sync.h>
#include <plexcore/ut/trace.h>

#include <cstdio>

#include "foundation/sync/sync.h"

namespace plex::ut {

// The open debug stream, or NULL while none is open. Does not open one.
std::FILE *DebugStream() noexcept;

// Makes the stream the debug stream under the given name (copied). NULL stream closes
// nothing and forgets the stream; the name stays as given.
void SetDebugStream(std::FILE *stream, const char *name);

// The catalog trace, or NULL before the first catalog or leveled output.
XutTraceRec CatalogTrace();

// Whether a catalog message of the level is worth building: the catalog trace is missing
// or its level reaches the level. Callers test this before XutOutCat.
bool CatalogWants(X_INT4 level);

} // namespace plex::ut
