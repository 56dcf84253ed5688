// The library's own options, created while the option table is built.
#pragma once

namespace plex::ut {

// Creates the library options after the first one, in their order, with their checks,
// defaults and environment overrides, runs the site option files at their place and
// starts output. An option that exists already keeps its place and is left alone. Runs
// once, from the table's build, under the process mutex.
void CreateLibraryOptions();

} // namespace plex::ut
