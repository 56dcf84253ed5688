// Real number converters between IEEE, DEC F/D/G and IBM 370, in place.
//
// Every converter works on the integer image of the value, copied in and out with
// memcpy: no floating-point arithmetic, so a signalling NaN or a DEC reserved operand
// passes through as bits. Images are kept in the encoding's logical order (sign in the
// top bit); only Load and Store know how each encoding lies in memory.
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/out.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "foundation/core/catalog_msgs.h"
#include "foundation/diag/out.h"

namespace {

namespace msg = plex::ut::msg;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr X_INT4 kHost = std::endian::native == std::endian::little ? 0 : 1;
constexpr X_INT4 kLittle = 0;
constexpr X_INT4 kBig = 1;

enum class Enc { Ieee, Dec, Ibm };

// DEC values always lie in little-endian words, IBM values always big-endian.
bool FormatFits(Enc enc, X_INT4 format) {
    switch (enc) {
    case Enc::Ieee:
        return format == kLittle || format == kBig;
    case Enc::Dec:
        return format == kLittle;
    case Enc::Ibm:
        return format == kBig;
    }
    return false;
}

bool Accept(X_PTR value, Enc from, X_INT4 src_format, Enc to, X_INT4 dst_format) {
    if (value == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    if (!FormatFits(from, src_format) || !FormatFits(to, dst_format)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return false;
    }
    return true;
}

// DEC words stand most significant word first, each word little-endian.
u32 DecWords32(u32 w) {
    return (w << 16) | (w >> 16);
}
u64 DecWords64(u64 w) {
    w = ((w & 0x0000FFFF0000FFFFull) << 16) | ((w >> 16) & 0x0000FFFF0000FFFFull);
    return (w << 32) | (w >> 32);
}

constexpr u32 kSign32 = 0x80000000u;
constexpr u64 kSign64 = 0x8000000000000000ull;
constexpr u64 kFrac52 = (u64{1} << 52) - 1;
constexpr u64 kFrac55 = (u64{1} << 55) - 1;
constexpr u64 kFrac56 = (u64{1} << 56) - 1;

// Clamps are reported, never failed; the message is skipped when the catalog trace's
// level is below it.
constexpr X_INT4 kWarningLevel = 2;
void Warn(X_INT4 number) {
    if (plex::ut::CatalogWants(kWarningLevel))
        XutOutCat(kWarningLevel, number);
}
void Warn(X_INT4 number, long argument) {
    if (plex::ut::CatalogWants(kWarningLevel))
        XutOutCat(kWarningLevel, number, argument);
}

// The byte of sign and upper exponent bits moves by one: the exponent by two. A carry
// or borrow out of that byte is lost, and one out of the exponent reaches the sign.
// Out of the target's range a value never wraps into another: too large gives the target's
// largest value (or IEEE's infinity), too small its zero, the sign kept where the target has
// a signed zero (DEC's negative zero is a reserved operand, so DEC gets the plain zero).
constexpr u32 kDecFLargest = 0x7FFFFFFFu; // exponent 255, fraction all ones

u32 IeeeToDecF(u32 v) {
    if (((v >> 23) & 0xFFu) >= 254)
        return (v & kSign32) | kDecFLargest; // beyond DEC F's exponent 255
    return (v & 0x00FFFFFFu) | (((v >> 24) + 1u) & 0xFFu) << 24;
}
u32 DecFToIeee(u32 v) {
    if (((v >> 23) & 0xFFu) <= 2)
        return v & kSign32; // below IEEE's normal range
    return (v & 0x00FFFFFFu) | (((v >> 24) - 1u) & 0xFFu) << 24;
}

u32 IeeeToIbm32(u32 v) {
    const u32 e = (v >> 23) & 0xFFu;
    const u32 r = (e + 1) % 4;
    const u32 m = ((v & 0x7FFFFFu) | 0x800000u) >> (3 - r);
    const u32 exponent = ((e + 1 - r) / 4 + 33) & 0x7Fu;
    return (v & kSign32) | exponent << 24 | m;
}

u32 Ibm32ToIeee(u32 v) {
    X_INT4 e = static_cast<X_INT4>((v >> 24) & 0x7Fu);
    u32 f = v & 0xFFFFFFu;
    if (e < 33) {
        e = 33;
        Warn(msg::kRealIbmExpLow);
    } else if (e > 96) {
        e = 96;
        Warn(msg::kRealIbmExpHigh);
    }
    X_INT4 x;
    if (f & 0x800000u) {
        x = 4 * e - 130;
    } else if (f & 0x400000u) {
        f <<= 1;
        x = 4 * e - 131;
    } else if (f & 0x200000u) {
        f <<= 2;
        x = 4 * e - 132;
    } else if (f & 0x100000u) {
        f <<= 3;
        x = 4 * e - 133;
    } else {
        x = 4 * e - 129; // unnormalised: left as it is
    }
    if (x <= 0)
        return v & kSign32; // below IEEE single's normal range: the signed zero
    if (x >= 255)
        return (v & kSign32) | 0x7F800000u; // beyond it: the signed infinity
    return (v & kSign32) | (static_cast<u32>(x) & 0xFFu) << 23 | (f & 0x7FFFFFu);
}

// Unbiased IEEE double exponent, as a 16-bit signed number.
X_INT4 Unbiased(u64 v) {
    return static_cast<std::int16_t>(static_cast<X_INT4>((v >> 52) & 0x7FF) - 1023);
}

u64 IeeeToDecD(u64 v) {
    X_INT4 u = Unbiased(v);
    if (u >= 127) {
        Warn(msg::kRealDecExpHigh, u);
        u = 126;
    }
    if (u < -128)
        return 0; // below DEC D's exponent 1: the zero
    const u64 exponent = static_cast<u64>(u + 129) & 0xFFu;
    return (v & kSign64) | exponent << 55 | (v & kFrac52) << 3;
}

u64 IeeeToDecG(u64 v) {
    X_INT4 u = Unbiased(v);
    if (u >= 1023) {
        Warn(msg::kRealDecExpHigh, u);
        u = 1022;
    }
    const u64 exponent = static_cast<u64>(u + 1025) & 0x7FFu;
    return (v & kSign64) | exponent << 52 | (v & kFrac52);
}

u64 DecDToIeee(u64 v) {
    const X_INT4 d = static_cast<X_INT4>((v >> 55) & 0xFFu);
    if (d == 0)
        return v & kSign64; // a DEC zero with stray bits (or a reserved operand) is no number
    const X_INT4 exponent = static_cast<std::int8_t>(static_cast<std::uint8_t>(d - 129)) + 1023;
    return (v & kSign64) | static_cast<u64>(exponent) << 52 | ((v & kFrac55) >> 3);
}

u64 DecDToDecG(u64 v) {
    const u64 d = (v >> 55) & 0xFFu;
    return (v & kSign64) | (d + 896) << 52 | ((v & kFrac55) >> 3);
}

// Sign and exponent fall together: below exponent 2 the borrow flips the sign, as the
// single-precision byte rule does.
u64 DecGToIeee(u64 v) {
    if (((v >> 52) & 0x7FFu) <= 2)
        return v & kSign64; // below IEEE's normal range: the signed zero
    const u64 top = ((v >> 52) - 2) & 0xFFFu;
    return top << 52 | (v & kFrac52);
}

u64 DecGToDecD(u64 v) {
    const X_INT4 u = static_cast<std::int16_t>(static_cast<X_INT4>((v >> 52) & 0x7FFu) - 1024);
    u64 exponent;
    if (u >= 127) {
        Warn(msg::kRealDecGExpHigh, u);
        exponent = 254;
    } else if (u < -127) {
        return 0; // below DEC D's exponent 1: the zero
    } else {
        exponent = static_cast<u64>(u + 128) & 0xFFu;
    }
    return (v & kSign64) | exponent << 55 | (v & kFrac52) << 3;
}

u64 IeeeToIbm64(u64 v) {
    const X_INT4 e = static_cast<X_INT4>((v >> 52) & 0x7FFu);
    const X_INT4 r = (e + 1) % 4;
    const u64 m = ((v & kFrac52) | (u64{1} << 52)) << r;
    X_INT4 x = e + 4 - r;
    if (x < 767) {
        x = 767;
        Warn(msg::kRealIbmDoubleExpRange);
    } else if (x > 1275) {
        x = 1275;
        Warn(msg::kRealIbmDoubleExpRange);
    }
    const u64 exponent = static_cast<u64>((x + 1) / 4 - 192) & 0x7Fu;
    return (v & kSign64) | exponent << 56 | (m & kFrac56);
}

u64 Ibm64ToIeee(u64 v) {
    const X_INT4 e = static_cast<X_INT4>((v >> 56) & 0x7Fu);
    u64 f = v & kFrac56;
    X_INT4 x;
    if (f & (u64{1} << 55)) {
        f >>= 3;
        x = 4 * e + 766;
    } else if (f & (u64{1} << 54)) {
        f >>= 2;
        x = 4 * e + 765;
    } else if (f & (u64{1} << 53)) {
        f >>= 1;
        x = 4 * e + 764;
    } else if (f & (u64{1} << 52)) {
        x = 4 * e + 763;
    } else {
        x = 4 * e + 767; // unnormalised: left as it is
    }
    return (v & kSign64) | (static_cast<u64>(x) & 0x7FFu) << 52 | (f & kFrac52);
}

// Images of 4 or 8 bytes as each encoding lies in memory.
template <typename Image> Image Load(const void *p, X_INT4 format) {
    Image w;
    std::memcpy(&w, p, sizeof w);
    if (format != kHost) {
        if constexpr (sizeof(Image) == 4)
            w = __builtin_bswap32(w);
        else
            w = __builtin_bswap64(w);
    }
    return w;
}

template <typename Image> void Store(void *p, Image w, X_INT4 format) {
    if (format != kHost) {
        if constexpr (sizeof(Image) == 4)
            w = __builtin_bswap32(w);
        else
            w = __builtin_bswap64(w);
    }
    std::memcpy(p, &w, sizeof w);
}

template <typename Image> Image DecWords(Image w) {
    if constexpr (sizeof(Image) == 4)
        return DecWords32(w);
    else
        return DecWords64(w);
}

template <Enc E, typename Image> Image LoadAs(const void *p, X_INT4 format) {
    if constexpr (E == Enc::Dec)
        return DecWords(Load<Image>(p, kLittle));
    else if constexpr (E == Enc::Ibm)
        return Load<Image>(p, kBig);
    else
        return Load<Image>(p, format);
}

template <Enc E, typename Image> void StoreAs(void *p, Image w, X_INT4 format) {
    if constexpr (E == Enc::Dec)
        Store<Image>(p, DecWords(w), kLittle);
    else if constexpr (E == Enc::Ibm)
        Store<Image>(p, w, kBig);
    else
        Store<Image>(p, w, format);
}

// One direct converter: checks, the zero rule of the source, the bit rule.
template <Enc From, Enc To, typename Image, Image (*Rule)(Image)>
X_BOOL Direct(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    if (!Accept(value, From, src_format, To, dst_format))
        return FALSE;
    const Image v = LoadAs<From, Image>(value, src_format);
    constexpr Image kSign = Image{1} << (sizeof(Image) * 8 - 1);
    if (From == Enc::Ieee && (v & ~kSign) == 0) {
        // IEEE zero of either sign: all zero bytes.
        std::memset(value, 0, sizeof(Image));
        return TRUE;
    }
    if (From != Enc::Ieee && v == 0)
        return TRUE; // only the all-zero DEC or IBM value is zero
    StoreAs<To, Image>(value, Rule(v), dst_format);
    return TRUE;
}

// The DEC and IBM pairs go through IEEE in this platform's byte order. Both byte
// orders are checked before the first step, so a refused call leaves the value as it
// was.
template <Enc From, Enc To, X_BOOL (*First)(X_PTR, X_INT4, X_INT4),
          X_BOOL (*Second)(X_PTR, X_INT4, X_INT4)>
X_BOOL Through(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    if (!Accept(value, From, src_format, To, dst_format))
        return FALSE;
    if (!First(value, src_format, kHost))
        return FALSE;
    return Second(value, kHost, dst_format) ? TRUE : FALSE;
}

} // namespace

X_BOOL XutSwapReal4IeeeToDecF(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Direct<Enc::Ieee, Enc::Dec, u32, IeeeToDecF>(value, src_format, dst_format);
}
X_BOOL XutSwapReal4DecFToIeee(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Direct<Enc::Dec, Enc::Ieee, u32, DecFToIeee>(value, src_format, dst_format);
}
X_BOOL XutSwapReal4IeeeToIbm370(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Direct<Enc::Ieee, Enc::Ibm, u32, IeeeToIbm32>(value, src_format, dst_format);
}
X_BOOL XutSwapReal4Ibm370ToIeee(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Direct<Enc::Ibm, Enc::Ieee, u32, Ibm32ToIeee>(value, src_format, dst_format);
}
X_BOOL XutSwapReal4DecFToIbm370(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Through<Enc::Dec, Enc::Ibm, XutSwapReal4DecFToIeee, XutSwapReal4IeeeToIbm370>(
        value, src_format, dst_format);
}
X_BOOL XutSwapReal4Ibm370ToDecF(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Through<Enc::Ibm, Enc::Dec, XutSwapReal4Ibm370ToIeee, XutSwapReal4IeeeToDecF>(
        value, src_format, dst_format);
}

X_BOOL XutSwapReal8IeeeToDecD(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Direct<Enc::Ieee, Enc::Dec, u64, IeeeToDecD>(value, src_format, dst_format);
}
X_BOOL XutSwapReal8IeeeToDecG(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Direct<Enc::Ieee, Enc::Dec, u64, IeeeToDecG>(value, src_format, dst_format);
}
X_BOOL XutSwapReal8DecDToIeee(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Direct<Enc::Dec, Enc::Ieee, u64, DecDToIeee>(value, src_format, dst_format);
}
X_BOOL XutSwapReal8DecDToDecG(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Direct<Enc::Dec, Enc::Dec, u64, DecDToDecG>(value, src_format, dst_format);
}
X_BOOL XutSwapReal8DecGToIeee(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Direct<Enc::Dec, Enc::Ieee, u64, DecGToIeee>(value, src_format, dst_format);
}
X_BOOL XutSwapReal8DecGToDecD(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Direct<Enc::Dec, Enc::Dec, u64, DecGToDecD>(value, src_format, dst_format);
}
X_BOOL XutSwapReal8IeeeToIbm370(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Direct<Enc::Ieee, Enc::Ibm, u64, IeeeToIbm64>(value, src_format, dst_format);
}
X_BOOL XutSwapReal8Ibm370ToIeee(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Direct<Enc::Ibm, Enc::Ieee, u64, Ibm64ToIeee>(value, src_format, dst_format);
}
X_BOOL XutSwapReal8DecDToIbm370(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Through<Enc::Dec, Enc::Ibm, XutSwapReal8DecDToIeee, XutSwapReal8IeeeToIbm370>(
        value, src_format, dst_format);
}
X_BOOL XutSwapReal8Ibm370ToDecD(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Through<Enc::Ibm, Enc::Dec, XutSwapReal8Ibm370ToIeee, XutSwapReal8IeeeToDecD>(
        value, src_format, dst_format);
}
X_BOOL XutSwapReal8DecGToIbm370(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Through<Enc::Dec, Enc::Ibm, XutSwapReal8DecGToIeee, XutSwapReal8IeeeToIbm370>(
        value, src_format, dst_format);
}
X_BOOL XutSwapReal8Ibm370ToDecG(X_PTR value, X_INT4 src_format, X_INT4 dst_format) {
    return Through<Enc::Ibm, Enc::Dec, XutSwapReal8Ibm370ToIeee, XutSwapReal8IeeeToDecG>(
        value, src_format, dst_format);
}
