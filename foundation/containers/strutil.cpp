// String comparisons, case conversion and copies. Folding is fixed to A-Z so that the
// order of every case-insensitive registry is the same on every platform and locale.
#include <plexcore/ut/err.h>
#include <plexcore/ut/strutil.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "foundation/core/alloc.h"

namespace {

// Each byte's folded value, indexed by the byte as unsigned: A-Z count as a-z, bytes
// from 0x80 take part as signed values.
constexpr struct FoldTable {
    int value[256];
    constexpr FoldTable() : value() {
        for (int b = 0; b < 256; ++b) {
            int v = b < 128 ? b : b - 256;
            value[b] = (v >= 'A' && v <= 'Z') ? v + 32 : v;
        }
    }
} kFold;

inline int Folded(char c) {
    return kFold.value[static_cast<unsigned char>(c)];
}

inline bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Compares up to n bytes at *a and *b, moving both on; true with *result set once the
// order is known (a difference or the end), false when n bytes were equal.
inline bool CmpiBytes(X_CONST_STR &a, X_CONST_STR &b, size_t n, X_INT4 *result) {
    for (; n > 0; --n, ++a, ++b) {
        // Equal bytes need no folding.
        if (*a == *b) {
            if (*a == 0)
                break;
            continue;
        }
        int fa = Folded(*a);
        int fb = Folded(*b);
        if (fa != fb || fa == 0) {
            *result = fa - fb;
            return true;
        }
    }
    if (n == 0)
        return false;
    *result = 0;
    return true;
}

#if defined(__x86_64__) || defined(__i386__)
// Blocks of a and b are loaded whole, which is safe up to the end of their pages even
// past the terminator. The sanitizers would take the bytes read after the terminator
// for errors: the block compares are left out of their checks.
#define PLEX_NO_SANITIZE __attribute__((no_sanitize("address", "thread")))

// Bytes from p to the end of its page.
inline size_t PageLeft(X_CONST_STR p) {
    return 4096 - (reinterpret_cast<uintptr_t>(p) & 4095);
}

// Per byte: zero where the folded bytes of a and b differ or a ends, else nonzero. A-Z
// moved to the bottom of the signed range are the only bytes below -128 + 26.
PLEX_NO_SANITIZE __attribute__((target("avx2"))) inline __m256i Stops32(X_CONST_STR a,
                                                                        X_CONST_STR b) {
    const __m256i shift = _mm256_set1_epi8(static_cast<char>(0x80 - 'A'));
    const __m256i bound = _mm256_set1_epi8(static_cast<char>(-128 + 26));
    const __m256i bit = _mm256_set1_epi8(0x20);
    __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a));
    __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b));
    __m256i fa = _mm256_or_si256(
        va, _mm256_and_si256(_mm256_cmpgt_epi8(bound, _mm256_add_epi8(va, shift)), bit));
    __m256i fb = _mm256_or_si256(
        vb, _mm256_and_si256(_mm256_cmpgt_epi8(bound, _mm256_add_epi8(vb, shift)), bit));
    return _mm256_min_epu8(va, _mm256_cmpeq_epi8(fa, fb));
}

__attribute__((target("avx2"))) inline unsigned ZeroMask32(__m256i v) {
    return static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}

PLEX_NO_SANITIZE __attribute__((target("avx2"))) X_INT4 CmpiAvx2(X_CONST_STR a, X_CONST_STR b) {
    for (;;) {
        size_t left = std::min(PageLeft(a), PageLeft(b));
        for (; left >= 64; left -= 64, a += 64, b += 64) {
            __m256i low = Stops32(a, b);
            __m256i high = Stops32(a + 32, b + 32);
            if (ZeroMask32(_mm256_min_epu8(low, high)) != 0) {
                unsigned low_mask = ZeroMask32(low);
                int i =
                    low_mask != 0 ? __builtin_ctz(low_mask) : 32 + __builtin_ctz(ZeroMask32(high));
                return Folded(a[i]) - Folded(b[i]);
            }
        }
        X_INT4 result;
        if (CmpiBytes(a, b, left, &result)) // up to the end of the nearer page
            return result;
    }
}

PLEX_NO_SANITIZE X_INT4 CmpiSse2(X_CONST_STR a, X_CONST_STR b) {
    const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - 'A'));
    const __m128i bound = _mm_set1_epi8(static_cast<char>(-128 + 26));
    const __m128i bit = _mm_set1_epi8(0x20);
    for (;;) {
        size_t left = std::min(PageLeft(a), PageLeft(b));
        for (; left >= 16; left -= 16, a += 16, b += 16) {
            __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
            __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
            __m128i fa = _mm_or_si128(
                va, _mm_and_si128(_mm_cmpgt_epi8(bound, _mm_add_epi8(va, shift)), bit));
            __m128i fb = _mm_or_si128(
                vb, _mm_and_si128(_mm_cmpgt_epi8(bound, _mm_add_epi8(vb, shift)), bit));
            __m128i stop = _mm_min_epu8(va, _mm_cmpeq_epi8(fa, fb));
            auto mask =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(stop, _mm_setzero_si128())));
            if (mask != 0) {
                int i = __builtin_ctz(mask);
                return Folded(a[i]) - Folded(b[i]);
            }
        }
        X_INT4 result;
        if (CmpiBytes(a, b, left, &result))
            return result;
    }
}

using CmpiFunction = X_INT4 (*)(X_CONST_STR, X_CONST_STR);

CmpiFunction ChooseCmpi() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? CmpiAvx2 : CmpiSse2;
}

const CmpiFunction kCmpi = ChooseCmpi();
#endif

} // namespace

X_INT4 XutStrCmpi(X_CONST_STR a, X_CONST_STR b) {
    X_INT4 result;
#if defined(__x86_64__) || defined(__i386__)
    // Short names differ or end early: bytes first, blocks for what runs on.
    if (CmpiBytes(a, b, 8, &result))
        return result;
    return kCmpi(a, b);
#else
    CmpiBytes(a, b, SIZE_MAX, &result);
    return result;
#endif
}

X_INT4 XutStrNCmpi(X_CONST_STR a, X_CONST_STR b, X_INT4 n) {
    for (; n > 0; --n, ++a, ++b) {
        int fa = Folded(*a);
        int fb = Folded(*b);
        if (fa != fb)
            return fa - fb;
        if (fa == 0)
            return 0;
    }
    return 0;
}

namespace {
// Whether string starts (or ends) with affix, byte for byte or after folding.
X_BOOL HasAffix(X_CONST_STR string, X_CONST_STR affix, bool at_end, bool fold) {
    if (string == nullptr || affix == nullptr)
        return FALSE;
    size_t n = std::strlen(affix);
    size_t len = std::strlen(string);
    if (n > len)
        return FALSE;
    X_CONST_STR start = at_end ? string + len - n : string;
    for (size_t i = 0; i < n; ++i) {
        bool same = fold ? Folded(start[i]) == Folded(affix[i]) : start[i] == affix[i];
        if (!same)
            return FALSE;
    }
    return TRUE;
}
} // namespace

X_BOOL XutStrStartsWith(X_CONST_STR string, X_CONST_STR prefix) {
    return HasAffix(string, prefix, false, false);
}

X_BOOL XutStriStartsWith(X_CONST_STR string, X_CONST_STR prefix) {
    return HasAffix(string, prefix, false, true);
}

X_BOOL XutStrEndsWith(X_CONST_STR string, X_CONST_STR suffix) {
    return HasAffix(string, suffix, true, false);
}

X_BOOL XutStriEndsWith(X_CONST_STR string, X_CONST_STR suffix) {
    return HasAffix(string, suffix, true, true);
}

X_BOOL XutIsWhiteEmptyOrNullStr(X_CONST_STR string) {
    if (string == nullptr)
        return TRUE;
    for (; *string != 0; ++string)
        if (!IsWhite(*string))
            return FALSE;
    return TRUE;
}

X_BOOL XutStrListEquali(X_STR *list_a, X_INT4 count_a, X_STR *list_b, X_INT4 count_b) {
    if (count_a != count_b)
        return FALSE;
    if (count_a < 1)
        return TRUE;
    for (X_INT4 i = 0; i < count_a; ++i)
        if (XutStrCmpi(list_a[i], list_b[i]) != 0)
            return FALSE;
    return TRUE;
}

namespace {
// Copies source into destination (which may be source) with from..to moved by shift.
X_STR CopyShifting(X_STR destination, X_CONST_STR source, char from, char to, int shift) {
    X_STR out = destination;
    do {
        char c = *source;
        *out++ = (c >= from && c <= to) ? static_cast<char>(c + shift) : c;
    } while (*source++ != 0);
    return destination;
}
} // namespace

X_STR XutStrLwr(X_STR destination, X_CONST_STR source) {
    return CopyShifting(destination, source, 'A', 'Z', 32);
}

X_STR XutStrUpr(X_STR destination, X_CONST_STR source) {
    return CopyShifting(destination, source, 'a', 'z', -32);
}

X_STR XutStrDup(X_CONST_STR string) {
    if (string == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    size_t len = std::strlen(string) + 1;
    auto *copy = static_cast<X_STR>(X_MALLOC(len));
    if (copy == nullptr)
        return plex::core::OutOfMemory<X_STR>(nullptr);
    std::memcpy(copy, string, len);
    return copy;
}

X_STR XutStrStripChar(X_CONST_STR string, char character) {
    if (string == nullptr)
        return nullptr;
    auto *copy = static_cast<X_STR>(X_MALLOC(std::strlen(string) + 1));
    if (copy == nullptr)
        return plex::core::OutOfMemory<X_STR>(nullptr);
    X_STR out = copy;
    for (; *string != 0; ++string)
        if (*string != character)
            *out++ = *string;
    *out = 0;
    return copy;
}

X_STR *XutStrListDup(X_STR *list, X_INT4 count) {
    if (list == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (count < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    // One slot at least, so that an empty list is still an array of its own.
    X_SIZE slots = count > 0 ? static_cast<X_SIZE>(count) : 1;
    auto *copy = static_cast<X_STR *>(X_MALLOC(slots * sizeof(X_STR)));
    if (copy == nullptr)
        return plex::core::OutOfMemory<X_STR *>(nullptr);
    for (X_INT4 i = 0; i < count; ++i) {
        copy[i] = list[i] != nullptr ? XutStrDup(list[i]) : nullptr;
        if (list[i] != nullptr && copy[i] == nullptr) {
            while (i-- > 0)
                X_FREE(copy[i]);
            X_FREE(copy);
            return nullptr;
        }
    }
    return copy;
}

X_BOOL XutGetSubStr(X_CONST_STR string, X_STR destination, X_INT4 start, X_INT4 count) {
    if (destination == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    destination[0] = 0;
    if (string == nullptr || start < 1 || count < 1)
        return FALSE;
    size_t len = std::strlen(string);
    if (static_cast<size_t>(start) > len)
        return FALSE;
    size_t available = len - static_cast<size_t>(start - 1);
    size_t n = static_cast<size_t>(count) < available ? static_cast<size_t>(count) : available;
    std::memcpy(destination, string + start - 1, n);
    destination[n] = 0;
    return n == static_cast<size_t>(count) ? TRUE : FALSE;
}
