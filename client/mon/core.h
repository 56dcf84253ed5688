// Monitor core: the process-wide monitor level.
#pragma once

#include <plexcore/xtypes.h>

namespace plex::ipc {

// The last level read from option "monitor_level" (X_IPC_MON_LEVEL_*).
X_INT4 SrvMonLevel();

} // namespace plex::ipc

// Reads option "monitor_level" into the monitor level: TRUE, or FALSE with error 3 for a
// missing value, 7 for a value that names no level (the level stays as it was), or the
// option layer's error.
X_BOOL ipcSrvMonLevelRead();
