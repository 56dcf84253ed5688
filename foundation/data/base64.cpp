// Base64 with the standard alphabet and "=" padding, no line breaks.
#include <plexcore/ut/err.h>
#include <plexcore/ut/ident.h>

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of an alphabet character, or -1.
int Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

X_BOOL XutBase64Encode(const void *bytes, X_INT4 length, X_STR buffer, X_INT4 size) {
    if (bytes == nullptr || buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (length < 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    // In 64 bits: for a length near 2^31 the room would wrap in 32.
    const std::int64_t need = 4 * ((std::int64_t{length} + 2) / 3) + 1;
    if (std::int64_t{size} < need) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    const auto *in = static_cast<const unsigned char *>(bytes);
    char *out = buffer;
    X_INT4 i = 0;
    for (; length - i >= 3; i += 3) {
        const std::uint32_t group = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
        *out++ = kAlphabet[group >> 18];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        *out++ = kAlphabet[(group >> 6) & 0x3F];
        *out++ = kAlphabet[group & 0x3F];
    }
    if (length - i > 0) {
        const bool two = length - i == 2;
        const std::uint32_t group = in[i] << 16 | (two ? in[i + 1] << 8 : 0);
        *out++ = kAlphabet[group >> 18];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        *out++ = two ? kAlphabet[(group >> 6) & 0x3F] : '=';
        *out++ = '=';
    }
    *out = '\0';
    return TRUE;
}

X_BOOL XutBase64Decode(X_CONST_STR text, void *buffer, X_INT4 size, X_INT4 *length) {
    if (text == nullptr || buffer == nullptr || length == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *length = 0;
    auto *out = static_cast<unsigned char *>(buffer);
    X_INT4 written = 0;
    int in_group = 0; // characters of the current group seen
    int pending = 0;  // bits read but not yet written
    std::uint32_t bits = 0;
    const char *p = text;
    for (; *p != '\0' && *p != '='; ++p) {
        const int v = Value(static_cast<unsigned char>(*p));
        if (v < 0)
            continue;
        if (written >= size) {
            XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
            return FALSE;
        }
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        pending += 6;
        // Each byte is written as soon as the character that completes it arrives, so
        // the room test above bounds every write.
        if (pending >= 8) {
            pending -= 8;
            out[written++] = static_cast<unsigned char>(bits >> pending);
            bits &= (1u << pending) - 1;
        }
        in_group = (in_group + 1) % 4;
    }
    if (in_group != 0 && *p != '=') {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    *length = written;
    return TRUE;
}
