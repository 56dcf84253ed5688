// Internals of the character sets shared by the registry and the converters.
#pragma once

#include <plexcore/ut/charset.h>

#include <atomic>
#include <cstring>

namespace plex::ut {

inline constexpr XutCharFormat kCharFormatUcs2 = 25000;

// Entry count with the ordering the loader publishes it with: a reader that sees it non-zero
// also sees the tables.
inline X_UINT4 CharFormatEntries(const XutCharFormatInfo *row) {
    return std::atomic_ref<X_UINT4>(const_cast<X_UINT4 &>(row->entry_count))
        .load(std::memory_order_acquire);
}

// The family partners the escape-switched converters use, recorded by the loader once
// their tables are complete; NULL while not loaded.
struct CharsetPartners {
    std::atomic<const XutCharFormatInfo *> jis0201{nullptr};
    std::atomic<const XutCharFormatInfo *> jis0208{nullptr};
    std::atomic<const XutCharFormatInfo *> jis0212{nullptr};
    std::atomic<const XutCharFormatInfo *> gb1988{nullptr};
    std::atomic<const XutCharFormatInfo *> gb2312{nullptr};
    std::atomic<const XutCharFormatInfo *> ksc5601{nullptr};
    std::atomic<const XutCharFormatInfo *> ksc5636{nullptr};
};
extern CharsetPartners charset_partners;

// 16-bit units of UCS-2 text kept in byte strings, which need not be aligned.
inline X_UINT2 Ucs2At(const char *p) {
    X_UINT2 u;
    std::memcpy(&u, p, sizeof u);
    return u;
}
inline void Ucs2Put(char *p, X_UINT2 u) {
    std::memcpy(p, &u, sizeof u);
}

// The converters of the rows (see XutCharFormatInfo).
X_STR SbToUcs2(const XutCharFormatInfo *row, X_CONST_STR text);
X_STR SbFromUcs2(const XutCharFormatInfo *row, X_CONST_STR text);
X_STR Big5ToUcs2(const XutCharFormatInfo *row, X_CONST_STR text);
X_STR Big5FromUcs2(const XutCharFormatInfo *row, X_CONST_STR text);
X_STR SjisToUcs2(const XutCharFormatInfo *row, X_CONST_STR text);
X_STR SjisFromUcs2(const XutCharFormatInfo *row, X_CONST_STR text);
X_STR JisToUcs2(const XutCharFormatInfo *row, X_CONST_STR text);
X_STR JisFromUcs2(const XutCharFormatInfo *row, X_CONST_STR text);
X_STR GbToUcs2(const XutCharFormatInfo *row, X_CONST_STR text);
X_STR GbFromUcs2(const XutCharFormatInfo *row, X_CONST_STR text);
X_STR KscToUcs2(const XutCharFormatInfo *row, X_CONST_STR text);
X_STR KscFromUcs2(const XutCharFormatInfo *row, X_CONST_STR text);
X_STR Ucs2ToUcs2(const XutCharFormatInfo *row, X_CONST_STR text);
X_STR Ucs2FromUcs2(const XutCharFormatInfo *row, X_CONST_STR text);

} // namespace plex::ut
