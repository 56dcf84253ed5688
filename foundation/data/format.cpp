// Integer and real format codes of this process, their names, and plain byte reversal.
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// Reports the byte order and real format of this build as small integer codes, turns such codes
// into names, and reverses the bytes of 2, 4, 8 and 16-byte values in place. The codes index the
// name tables, so code 1 gives BIG_ENDIAN for integers and DEC_G for reals, and the order of each
// table must match its codes. The reversals do not depend on the host's byte order.
constexpr X_INT4 kHostIntFormat = std::endian::native == std::endian::little ? 0 : 1;
constexpr X_INT4 kHostRealFormat = 2; // IEEE

constexpr X_CONST_STR kIntFormatNames[] = {"LITTLE_ENDIAN", "BIG_ENDIAN"};
constexpr X_CONST_STR kRealFormatNames[] = {"DEC_D", "DEC_G", "IEEE", "IBM_370"};

template <std::size_t N>
X_BOOL NameOf(const X_CONST_STR (&names)[N], X_INT4 format, X_CONST_STR *name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // An unknown code is an answer, not an error: the error number stays as it was.
    if (format < 0 || static_cast<std::size_t>(format) >= N)
        return FALSE;
    *name = names[format];
    return TRUE;
}

// Works on a local copy through memcpy, so value needs no particular alignment. It must not be
// null, as nothing here checks it.
template <typename Word> X_PTR Reverse(X_PTR value) {
    Word w;
    std::memcpy(&w, value, sizeof w);
    if constexpr (sizeof(Word) == 2)
        w = __builtin_bswap16(w);
    else if constexpr (sizeof(Word) == 4)
        w = __builtin_bswap32(w);
    else
        w = __builtin_bswap64(w);
    std::memcpy(value, &w, sizeof w);
    return value;
}

} // namespace

X_INT4 XutGetIntFormat(void) {
    return kHostIntFormat;
}
X_INT4 XutGetRealFormat(void) {
    return kHostRealFormat;
}
X_INT4 Xutptstcp(void) {
    return 0;
}

X_BOOL XutIntFormatToStr(X_INT4 format, X_CONST_STR *name) {
    return NameOf(kIntFormatNames, format, name);
}

X_BOOL XutRealFormatToStr(X_INT4 format, X_CONST_STR *name) {
    return NameOf(kRealFormatNames, format, name);
}

X_PTR XutSwapTwoBytes(X_PTR value) {
    return Reverse<std::uint16_t>(value);
}
X_PTR XutSwapFourBytes(X_PTR value) {
    return Reverse<std::uint32_t>(value);
}
X_PTR XutSwapEightBytes(X_PTR value) {
    return Reverse<std::uint64_t>(value);
}

X_PTR XutSwapSixteenBytes(X_PTR value) {
    std::uint64_t half[2];
    std::memcpy(half, value, sizeof half);
    // The halves trade places as well as being reversed, so bytes 0 to 15 end up as 15 to 0. low
    // holds the new first half until the old one has been read.
    const std::uint64_t low = __builtin_bswap64(half[1]);
    half[1] = __builtin_bswap64(half[0]);
    half[0] = low;
    std::memcpy(value, half, sizeof half);
    return value;
}
