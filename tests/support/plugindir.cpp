// Linked into each test program: the static library's loader also looks for plug-ins in
// the build's plug-in folder, which the installed library knows nothing of.
#include "foundation/system/load.h"

namespace {

const bool named = (plex::ut::SetPluginDirForTests(PLEXCORE66_BINARY_DIR "/plugins"), true);

} // namespace
