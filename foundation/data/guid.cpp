// GUIDs: creation from the kernel's random source, and the braced text form.
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/ident.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/random.h>

namespace {

// Makes random GUIDs, prints them in braced form, and parses text back into the structure. Parsing
// first splits the text into five fields, then checks the length and digits of each, and converts
// only when all have passed, so the digit helpers rely on input that is already known to be
// hexadecimal. Both creation and parsing build a local GUID and copy it out at the end, which
// leaves the caller's structure untouched on failure.
bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Setting bit 0x20 folds upper case to lower: 'F' (0x46) becomes 'f' (0x66), giving 5 + 10 = 15.
unsigned HexDigit(char c) {
    if (c <= '9')
        return static_cast<unsigned>(c - '0');
    return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// The number of a run of hexadecimal digits (at most 8 of them).
std::uint32_t HexNumber(std::string_view digits) {
    std::uint32_t n = 0;
    for (char c : digits)
        n = n << 4 | HexDigit(c);
    return n;
}

// Takes two digits for each byte, high half first, so digits must hold at least 2 * count
// characters; "a1f0" gives 0xA1, 0xF0.
void HexBytes(std::string_view digits, X_UCHAR *out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<X_UCHAR>(HexDigit(digits[2 * i]) << 4 | HexDigit(digits[2 * i + 1]));
}

bool IsSeparator(char c) {
    return c == '{' || c == '-' || c == '}';
}

} // namespace

X_BOOL XutCreateGuid(XutGuid *guid) {
    if (guid == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    X_UCHAR bytes[16];
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until all 16 are there.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            XutErrNumSetC(errno);
            XutErrNumSet(X_ERR_VALUE_UNKNOWN);
            return FALSE;
        }
        got += static_cast<std::size_t>(n);
    }
    XutGuid g;
    std::memcpy(&g.data1, bytes, 4);
    std::memcpy(&g.data2, bytes + 4, 2);
    std::memcpy(&g.data3, bytes + 6, 2);
    std::memcpy(g.data4, bytes + 8, 8);
    // A random GUID: version 4, variant 10xx.
    g.data3 = static_cast<X_UINT2>((g.data3 & 0x0FFF) | 0x4000);
    // For example, 0xFF becomes 0xBF: the low six bits stay random.
    g.data4[0] = static_cast<X_UCHAR>((g.data4[0] & 0x3F) | 0x80);
    *guid = g;
    return TRUE;
}

X_STR XutGuidToGuidStr(const XutGuid *guid, X_STR buffer) {
    if (guid == nullptr || buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    const X_UCHAR *d = guid->data4;
    // The text is 38 characters and a terminating zero; buffer must have room for X_GUID_STR_SIZE
    // bytes.
    std::snprintf(buffer, X_GUID_STR_SIZE, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned>(guid->data1), static_cast<unsigned>(guid->data2),
                  static_cast<unsigned>(guid->data3), d[0], d[1], d[2], d[3], d[4], d[5], d[6],
                  d[7]);
    return buffer;
}

X_BOOL XutGuidStrToGuid(X_CONST_STR text, XutGuid *guid) {
    if (text == nullptr || guid == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // Looks at no more than 41 bytes, enough to tell an overlong text from one of 40 characters.
    const std::size_t length = strnlen(text, 41);
    if (length > 40) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return FALSE;
    }
    // Five fields between separators; a run of separators counts as one.
    std::string_view fields[5];
    std::size_t found = 0;
    // Braces are optional, and whatever follows the fifth field is ignored.
    for (std::size_t i = 0; i < length && found < 5;) {
        while (i < length && IsSeparator(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < length && !IsSeparator(text[i]))
            ++i;
        if (i > start)
            fields[found++] = std::string_view(text + start, i - start);
    }
    // Fields 1 to 3 are numbers that must fit their width (a 32-bit build could keep
    // no more); fields 4 and 5 must give all of their bytes.
    constexpr std::size_t kMax[5] = {8, 4, 4, 40, 40};
    // Short numbers are accepted in the first three fields, so "1a" gives 0x1A, while the last two
    // need 4 and 12 digits to fill their 2 and 6 bytes.
    constexpr std::size_t kMin[5] = {1, 1, 1, 4, 12};
    for (std::size_t f = 0; f < 5; ++f) {
        bool good = f < found && fields[f].size() >= kMin[f] && fields[f].size() <= kMax[f];
        for (std::size_t i = 0; good && i < fields[f].size(); ++i)
            good = IsHex(fields[f][i]);
        if (!good) {
            XutErrNumSet(X_ERR_VALUE_INVALID);
            return FALSE;
        }
    }
    XutGuid g;
    g.data1 = HexNumber(fields[0]);
    g.data2 = static_cast<X_UINT2>(HexNumber(fields[1]));
    g.data3 = static_cast<X_UINT2>(HexNumber(fields[2]));
    HexBytes(fields[3], g.data4, 2);
    HexBytes(fields[4], g.data4 + 2, 6);
    *guid = g;
    return TRUE;
}

// Frees the structure itself, so it is for heap GUIDs only; XutCreateGuid fills the caller's
// storage and allocates nothing.
X_BOOL XutDestroyGuid(XutGuid *guid) {
    if (guid == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutFreeCheck(guid, "guid", __FILE__, __LINE__);
    return TRUE;
}
