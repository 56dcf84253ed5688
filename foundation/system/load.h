// Internal view of library loading: the rule a library name from outside input must pass.
#pragma once

namespace plex::ut {

// A library name may come from an option, a link name or the network: it must name a
// library on the search path, never a path of its own. Letters, digits, "_", "-" and ".",
// neither empty nor "." nor "..".
bool IsPlainName(const char *name) noexcept;

} // namespace plex::ut
