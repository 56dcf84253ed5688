// Internal view of the output module: the debug stream as the frame and the tests see it.
#pragma once

#include <cstdio>

namespace plex::ut {

// The open debug stream, or NULL while none is open. Does not open one.
std::FILE *DebugStream() noexcept;

// Makes the stream the debug stream under the given name (copied). NULL stream closes
// nothing and forgets the stream; the name stays as given.
void SetDebugStream(std::FILE *stream, const char *name);

} // namespace plex::ut
