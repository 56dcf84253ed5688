// The C locale, for numbers and names the library reads or writes whatever locale the
// application chose.
#pragma once

#include <locale.h>

namespace plex::ut {

// Made once, never freed; NULL only when the system cannot make it.
inline locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

} // namespace plex::ut
