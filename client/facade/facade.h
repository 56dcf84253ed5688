// Internal helpers the facade modules share.
#pragma once

namespace plex::ipc {

// XipcConnInit, when the exported "gmd_failure" handler is still NULL: the step the
// connection-creating calls of the facade take first.
void FillConnHandlersWhenUnset() noexcept;

} // namespace plex::ipc
