// Internal view of the file-name module.
#pragma once

#include <string>

namespace plex::ut {

// <home>/standard/<base><ext>, as XutBuildDirName and XutBuildFileName join them (an empty
// home gives a name relative to the current directory); sized by the parts, which may come
// from the environment.
std::string StandardFileName(const char *home, const char *base, const char *ext);
// <home>/<subdir>/<base><ext>, joined the same way.
std::string HomeFileName(const char *home, const char *subdir, const char *base, const char *ext);

} // namespace plex::ut
