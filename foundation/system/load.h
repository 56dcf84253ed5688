// Internal view of library loading.
#pragma once

namespace plex::ut {

// One more folder to look for plug-ins in, after dlopen's search and the library's own
// plug-in folder; set only by the test programs (the build's plug-in folder), never by the
// library itself. The text must live as long as the process.
void SetPluginDirForTests(const char *dir);

} // namespace plex::ut
