// The direct translation tables between single-byte code pages, generated into
// charmap_direct.cpp by tools/charmap_gen.
#pragma once

#include <plexcore/ut/charset.h>

namespace plex::ut {

extern const XutCharFormatDriver kCharFormatDrivers[];
extern const X_SIZE kCharFormatDriverCount;

} // namespace plex::ut
