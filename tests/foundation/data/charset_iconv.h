// Helpers of the character-set tests: this machine's iconv(3) as the reference, and UCS-2
// texts as byte strings.
#pragma once

#include <plexcore/xut.h>

#include <iconv.h>
#include <optional>
#include <string>

namespace plex::test {

// Converts the whole input with a fresh converter; nothing when iconv refuses any of it.
inline std::optional<std::string> Iconv(const char *to, const char *from, const std::string &in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string buf = in;
    std::string out(in.size() * 8 + 16, '\0');
    char *ip = buf.data(), *op = out.data();
    size_t il = buf.size(), ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r == 0)
        r = iconv(cd, nullptr, nullptr, &op, &ol);
    iconv_close(cd);
    if (r != 0 || il != 0)
        return std::nullopt;
    out.resize(static_cast<size_t>(op - out.data()));
    return out;
}

// The one BMP character iconv decodes the bytes to.
inline std::optional<char16_t> IconvChar(const char *set, const std::string &bytes) {
    auto out = Iconv("UCS-2LE", set, bytes);
    if (!out || out->size() != 2)
        return std::nullopt;
    return static_cast<char16_t>(static_cast<unsigned char>((*out)[0]) |
                                 static_cast<unsigned char>((*out)[1]) << 8);
}

// A UCS-2 text as the bytes XutConvertStr takes, with its 0 unit.
inline std::string Ucs2Bytes(const std::u16string &text) {
    std::string s;
    for (char16_t c : text) {
        s.push_back(static_cast<char>(c & 0xFF));
        s.push_back(static_cast<char>(c >> 8));
    }
    s.append(2, '\0');
    return s;
}

// The UCS-2 text in a converted byte string.
inline std::u16string Ucs2Text(const char *bytes) {
    std::u16string s;
    for (size_t i = 0;; i += 2) {
        auto c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (c == 0)
            return s;
        s.push_back(c);
    }
}

// XutConvertStr to a std::string (UCS-2 results as their bytes without the 0 unit).
inline std::optional<std::string> Convert(const std::string &text, XutCharFormat from,
                                          XutCharFormat to) {
    X_STR out = nullptr;
    if (!XutConvertStr(text.c_str(), from, &out, to))
        return std::nullopt;
    std::string s = to == 25000 ? std::string(out, XutStrLenByte(out, 25000)) : std::string(out);
    XutFree(out);
    return s;
}

inline std::optional<std::u16string> ToUcs2(const std::string &text, XutCharFormat from) {
    X_STR out = nullptr;
    if (!XutConvertStr(text.c_str(), from, &out, 25000))
        return std::nullopt;
    std::u16string s = Ucs2Text(out);
    XutFree(out);
    return s;
}

inline std::optional<std::string> FromUcs2(const std::u16string &text, XutCharFormat to) {
    return Convert(Ucs2Bytes(text), 25000, to);
}

} // namespace plex::test
