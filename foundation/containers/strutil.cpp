// String comparisons, case conversion and copies. Folding is fixed to A-Z so that the
// order of every case-insensitive registry is the same on every platform and locale.
#include <plexcore/ut/err.h>
#include <plexcore/ut/strutil.h>

#include <cstring>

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

} // namespace

X_INT4 XutStrCmpi(X_CONST_STR a, X_CONST_STR b) {
    for (;; ++a, ++b) {
        // Equal bytes need no folding.
        if (*a == *b) {
            if (*a == 0)
                return 0;
            continue;
        }
        int fa = Folded(*a);
        int fb = Folded(*b);
        if (fa != fb)
            return fa - fb;
        if (fa == 0)
            return 0;
    }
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
