// The zlib compressor driver's registration, shared by the plug-in and in-process users.
#pragma once

#include <plexcore/xtypes.h>

// Registers the driver "zlib" with the compressor registry; FALSE with its error when
// the name is registered already.
X_BOOL plexZlibDriverRegister(void);
