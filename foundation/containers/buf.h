// Byte buffer internals shared with the tests.
#pragma once

#include <plexcore/xtypes.h>

namespace plex::ut {

// The allocated size the growth rule gives for a needed size.
X_INT8 BufGrowthSize(X_INT8 needed);

} // namespace plex::ut
