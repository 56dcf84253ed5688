// Internal view of library loading: the test programs' plug-in folder, and the rule a
// library name from outside input must pass.
#pragma once

namespace plex::ut {

// One more folder to look for plug-ins in, after dlopen's search and the library's own
// plug-in folder; set only by the test programs (the build's plug-in folder), never by the
// library itself. The text must live as long as the process.
void SetPluginDirForTests(const char *dir);
// A library name may come from an option, a link name or the network: it must name a
// library on the search path, never a path of its own. Letters, digits, "_", "-" and ".",
// neither empty nor "." nor "..".
bool IsPlainName(const char *name) noexcept;

} // namespace plex::ut
