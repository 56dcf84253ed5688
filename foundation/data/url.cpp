// URL encoding of bytes and texts, and decoding back.
#include <plexcore/ut/err.h>
#include <plexcore/ut/ident.h>

#include <cstring>

namespace {

// Writes bytes as URL text and reads such text back. The encoder copies a byte that Kept accepts
// and turns another into a percent sign and two hex digits; the string version measures its text
// and hands it to the byte version. The decoder undoes percent groups through HexValue and reads a
// plus as a space. The public calls return the number of characters written, without the
// terminator, or -1 on failure.
bool Kept(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return true;
    // strchr also finds the terminator of its list, so a zero byte needs the extra test to come
    // out as %00.
    return std::strchr("!$()*+-._", c) != nullptr && c != '\0';
}

int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

X_INT4 XutBinaryToUrlEncodedStr(const void *bytes, X_INT4 length, X_STR buffer, X_INT4 size) {
    if (bytes == nullptr || buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    if (length < 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return -1;
    }
    static const char kHex[] = "0123456789ABCDEF";
    const auto *in = static_cast<const unsigned char *>(bytes);
    X_INT4 written = 0;
    for (X_INT4 i = 0; i < length; ++i) {
        // One free byte before a kept byte, three before an encoded one.
        const bool kept = Kept(in[i]);
        // Checked before the write, so a percent group is never split: "a b" needs 6 bytes, 5 for
        // "a%20b" and 1 for the terminator.
        if (size - written < (kept ? 1 : 3)) {
            XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
            return -1;
        }
        if (kept) {
            buffer[written++] = static_cast<char>(in[i]);
        } else {
            buffer[written++] = '%';
            buffer[written++] = kHex[in[i] >> 4];
            buffer[written++] = kHex[in[i] & 0xF];
        }
    }
    if (size - written < 1) { // the terminator
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return -1;
    }
    buffer[written] = '\0';
    return written;
}

X_INT4 XutStrToUrlEncodedStr(X_CONST_STR text, X_STR buffer, X_INT4 size) {
    if (text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    const std::size_t length = std::strlen(text);
    if (length > 0x7FFFFFFF) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return -1;
    }
    return XutBinaryToUrlEncodedStr(text, static_cast<X_INT4>(length), buffer, size);
}

X_INT4 XutUrlEncodedStrToStr(X_STR text, X_STR buffer, X_INT4 size) {
    if (text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    if (buffer == nullptr) {
        // In place: the decoded text is never longer than the encoded one.
        buffer = text;
        const std::size_t length = std::strlen(text);
        size = length < 0x7FFFFFFF ? static_cast<X_INT4>(length + 1) : 0x7FFFFFFF;
    }
    if (size < 1) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL); // not even room for the terminator
        return -1;
    }
    X_INT4 written = 0;
    const char *p = text;
    // One byte is held back for the terminator; a text that does not fit is cut, and the count of
    // what was written is returned.
    while (size - written > 1 && *p != '\0') {
        if (*p == '+') {
            buffer[written++] = ' ';
            ++p;
        } else if (*p == '%') {
            // The order matters: p[2] is read only when p[1] is not the terminator.
            if (p[1] == '\0' || p[2] == '\0')
                return -1;
            const int high = HexValue(static_cast<unsigned char>(p[1]));
            const int low = HexValue(static_cast<unsigned char>(p[2]));
            if (high < 0 || low < 0) {
                XutErrNumSet(X_ERR_VALUE_INVALID);
                return -1;
            }
            // "%4A" gives high 4 and low 10, which make 0x4A, the letter J.
            buffer[written++] = static_cast<char>(high << 4 | low);
            p += 3;
        } else {
            buffer[written++] = *p++;
        }
    }
    buffer[written] = '\0';
    return written;
}
