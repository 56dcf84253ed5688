// Field areas written and read byte by byte, apart from the library: a decoder of the
// 16-byte descriptors as the wire layout gives them, and a builder of descriptors,
// variable data and compressed bodies in either byte order, for corrupt variants too.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace plex::test {

// One descriptor as its bytes say, in the byte order given.
struct Descriptor {
    int type;
    unsigned flags;
    unsigned char_format;
    std::uint32_t size;
    std::uint32_t offset;  // bytes 8-11
    std::uint32_t high;    // bytes 12-15
    std::uint64_t pointer; // bytes 8-15 as one word (memory only)
    std::uint8_t value[8]; // bytes 8-15 as they are
};

inline std::uint32_t Read32(const std::uint8_t *p, bool big) {
    return big ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                  p[3])
               : (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 |
                  p[0]);
}

inline void Write32(std::uint8_t *p, std::uint32_t v, bool big) {
    for (int i = 0; i < 4; i++)
        p[big ? 3 - i : i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline Descriptor Decode(const void *bytes, bool big = false) {
    const auto *p = static_cast<const std::uint8_t *>(bytes);
    Descriptor d{};
    d.type = static_cast<std::int8_t>(p[0]);
    d.flags = p[1];
    d.char_format = big ? (unsigned(p[2]) << 8 | p[3]) : (unsigned(p[3]) << 8 | p[2]);
    d.size = Read32(p + 4, big);
    d.offset = Read32(p + 8, big);
    d.high = Read32(p + 12, big);
    std::memcpy(&d.pointer, p + 8, 8);
    std::memcpy(d.value, p + 8, 8);
    return d;
}

// Flag bits of the layout.
constexpr unsigned kInline = 0x01, kOffset = 0x02, kByRef = 0x04, kBigEndian = 0x08,
                   kUnknown = 0x40;

// A counted block of the layout in the byte order big: the 32-bit count, 4 padding bytes,
// then the rest as given.
inline std::vector<std::uint8_t> CountedBlock(std::uint32_t count,
                                              const std::vector<std::uint8_t> &rest, bool big) {
    std::vector<std::uint8_t> block(8, 0);
    Write32(block.data(), count, big);
    block.insert(block.end(), rest.begin(), rest.end());
    return block;
}

// The block of a str_array or utf8_array field: the count, an empty slot of 8 bytes per
// string, then the texts with their NULs one after another.
inline std::vector<std::uint8_t> StringBlock(const std::vector<std::string> &texts, bool big) {
    std::vector<std::uint8_t> rest(8 * texts.size(), 0);
    for (const std::string &t : texts)
        rest.insert(rest.end(), t.c_str(), t.c_str() + t.size() + 1);
    return CountedBlock(static_cast<std::uint32_t>(texts.size()), rest, big);
}

// The block of a msg_array field: the count, then the packets one after another.
inline std::vector<std::uint8_t> PacketBlock(const std::vector<std::vector<std::uint8_t>> &packets,
                                             bool big) {
    std::vector<std::uint8_t> rest;
    for (const auto &p : packets)
        rest.insert(rest.end(), p.begin(), p.end());
    return CountedBlock(static_cast<std::uint32_t>(packets.size()), rest, big);
}

// A field area built by hand in one byte order.
class FieldAreaBuilder {
  public:
    explicit FieldAreaBuilder(bool big) : big_(big) {}

    // An inline field; its value bytes stay as given (readers convert them).
    FieldAreaBuilder &Inline(int type, std::uint32_t size, const void *value, unsigned n,
                             unsigned flags = kInline, unsigned char_format = 437) {
        std::uint8_t d[16] = {};
        Head(d, type, flags, char_format, size);
        std::memcpy(d + 8, value, n);
        desc_.insert(desc_.end(), d, d + 16);
        return *this;
    }

    // A field whose value goes at the next offset of the alignment.
    FieldAreaBuilder &Placed(int type, const void *value, std::uint32_t n, unsigned align,
                             unsigned flags = kOffset, unsigned char_format = 437) {
        while (var_.size() % align != 0)
            var_.push_back(0);
        std::uint8_t d[16] = {};
        Head(d, type, flags, char_format, n);
        Write32(d + 8, static_cast<std::uint32_t>(var_.size()), big_);
        desc_.insert(desc_.end(), d, d + 16);
        const auto *v = static_cast<const std::uint8_t *>(value);
        var_.insert(var_.end(), v, v + n);
        return *this;
    }

    // A raw descriptor, for corrupt ones.
    FieldAreaBuilder &Raw(int type, unsigned flags, std::uint32_t size, std::uint32_t offset) {
        std::uint8_t d[16] = {};
        Head(d, type, flags, 437, size);
        Write32(d + 8, offset, big_);
        desc_.insert(desc_.end(), d, d + 16);
        return *this;
    }

    FieldAreaBuilder &Var(const void *bytes, std::size_t n) {
        const auto *v = static_cast<const std::uint8_t *>(bytes);
        var_.insert(var_.end(), v, v + n);
        return *this;
    }

    int fields() const { return static_cast<int>(desc_.size() / 16); }
    std::vector<std::uint8_t> area() const {
        std::vector<std::uint8_t> a(desc_);
        a.insert(a.end(), var_.begin(), var_.end());
        return a;
    }
    const std::vector<std::uint8_t> &var() const { return var_; }

    // The compressed body: the sender's integer format, the uncompressed length in the
    // sender's byte order (stated, unless given), then the zlib stream of the area.
    std::vector<std::uint8_t> Body(long long stated = -1) const {
        return CompressedBody(area(), big_, stated);
    }

    static std::vector<std::uint8_t> CompressedBody(const std::vector<std::uint8_t> &area, bool big,
                                                    long long stated = -1) {
        uLongf n = compressBound(static_cast<uLong>(area.size()));
        std::vector<std::uint8_t> z(n);
        compress2(z.data(), &n, area.data(), static_cast<uLong>(area.size()), 6);
        z.resize(n);
        std::vector<std::uint8_t> body(5 + z.size());
        body[0] = big ? 1 : 0;
        Write32(
            body.data() + 1,
            static_cast<std::uint32_t>(stated >= 0 ? stated : static_cast<long long>(area.size())),
            big);
        if (!z.empty())
            std::memcpy(body.data() + 5, z.data(), z.size());
        return body;
    }

  private:
    void Head(std::uint8_t *d, int type, unsigned flags, unsigned char_format,
              std::uint32_t size) const {
        d[0] = static_cast<std::uint8_t>(type);
        d[1] = static_cast<std::uint8_t>(flags | (big_ ? kBigEndian : 0));
        d[2] = static_cast<std::uint8_t>(big_ ? char_format >> 8 : char_format);
        d[3] = static_cast<std::uint8_t>(big_ ? char_format : char_format >> 8);
        Write32(d + 4, size, big_);
    }

    bool big_;
    std::vector<std::uint8_t> desc_;
    std::vector<std::uint8_t> var_;
};

} // namespace plex::test
