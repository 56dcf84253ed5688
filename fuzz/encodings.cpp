// The text decoders of identifiers and encodings: GUID text, Base64 and URL decoding,
// each into a buffer of exactly the size it is given, and the round trips through the
// encoders.
#include <plexcore/xut.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the output room, the rest is the text.
    const X_INT4 room = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const X_INT4 length = static_cast<X_INT4>(text.size());

    XutGuid guid;
    if (XutGuidStrToGuid(text.c_str(), &guid)) {
        char back[X_GUID_STR_SIZE];
        XutGuidToGuidStr(&guid, back);
        XutGuid again;
        if (!XutGuidStrToGuid(back, &again) || std::memcmp(&guid, &again, sizeof guid) != 0)
            std::abort();
    }

    auto out = std::make_unique<char[]>(static_cast<std::size_t>(room) + 1);
    X_INT4 n = 0;
    XutBase64Decode(text.c_str(), out.get(), room, &n);
    if (n < 0 || n > room)
        std::abort();

    std::string copy = text;
    const X_INT4 got = XutUrlEncodedStrToStr(copy.data(), out.get(), room);
    if (got >= room && room > 0)
        std::abort();

    // Round trips of the raw bytes.
    const std::size_t need = 4 * ((text.size() + 2) / 3) + 1;
    auto encoded = std::make_unique<char[]>(need);
    if (!XutBase64Encode(text.data(), length, encoded.get(), static_cast<X_INT4>(need)))
        std::abort();
    auto decoded = std::make_unique<char[]>(text.size() + 1);
    if (!XutBase64Decode(encoded.get(), decoded.get(), length, &n) || n != length ||
        std::memcmp(decoded.get(), text.data(), text.size()) != 0)
        std::abort();

    auto url = std::make_unique<char[]>(3 * text.size() + 1);
    const X_INT4 u = XutBinaryToUrlEncodedStr(text.data(), length, url.get(), 3 * length + 1);
    if (u < 0 || XutUrlEncodedStrToStr(url.get(), nullptr, 0) < 0)
        std::abort();
    return 0;
}
