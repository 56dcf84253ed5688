// Whole message packets written byte by byte, apart from the library, from the packet
// layout: the 40-byte header in either byte order, a header extension (ExtWriter), a
// plain body (FieldAreaBuilder) or a compressed one, and the padding; any word may be
// overridden afterwards for corrupt forms.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/extentry.h"
#include "tests/support/fieldarea.h"

namespace plex::test {

// The real-format bits of a descriptor for IEEE values.
constexpr unsigned kRealIeee = 0x20;

// Header flags.
constexpr unsigned kFlagEbcdic = 0x04, kFlagCompressed = 0x08;

// Offsets of the header items.
constexpr std::size_t kPkTotal = 0, kPkProbe = 4, kPkVersion = 8, kPkFlags = 10, kPkType = 12,
                      kPkFields = 16, kPkSeq = 20, kPkSrvSeq = 24, kPkPriority = 28,
                      kPkDelivery = 30, kPkResend = 31, kPkUserProp = 32, kPkExtLength = 36;

// Writes width bytes of v at p in the byte order big.
inline void PutWord(std::uint8_t *p, std::uint64_t v, int width, bool big) {
    for (int i = 0; i < width; i++)
        p[big ? width - 1 - i : i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint64_t GetWord(const std::uint8_t *p, int width, bool big) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; i++)
        v |= std::uint64_t(p[big ? width - 1 - i : i]) << (8 * i);
    return v;
}

class PacketBuilder {
  public:
    explicit PacketBuilder(bool big = false) : big_(big) {}

    bool big() const { return big_; }

    std::uint32_t probe = 0xdeadbeef;
    std::uint16_t version = 78;
    std::uint16_t flags = 2; // IEEE, code page 437, plain
    std::int32_t type = 4711;
    std::int32_t fields = 0;
    std::uint32_t seq = 0, srv_seq = 0;
    std::int16_t priority = 0;
    std::int8_t delivery = 0, resend = 0;
    std::int32_t user_prop = 0;

    PacketBuilder &Ext(const ExtWriter &ext) {
        ext_ = ext.bytes();
        return *this;
    }
    // The extension a message without header items carries: the delivery timeout unknown.
    PacketBuilder &DefaultExt() {
        ExtWriter ext(big_);
        ext.Real8(31, -666.0);
        return Ext(ext);
    }
    PacketBuilder &Area(const FieldAreaBuilder &area) {
        body_ = area.area();
        fields = area.fields();
        flags = static_cast<std::uint16_t>(flags & ~kFlagCompressed);
        return *this;
    }
    PacketBuilder &CompressedArea(const FieldAreaBuilder &area) {
        body_ = area.Body();
        fields = area.fields();
        flags = static_cast<std::uint16_t>(flags | kFlagCompressed);
        return *this;
    }
    PacketBuilder &Body(const std::vector<std::uint8_t> &body) {
        body_ = body;
        return *this;
    }

    // The whole packet, padded with zeros to a multiple of 8.
    std::vector<std::uint8_t> Bytes() const {
        std::size_t length = 40 + ext_.size() + body_.size();
        std::size_t total = (length + 7) / 8 * 8;
        std::vector<std::uint8_t> p(total, 0);
        std::uint8_t *h = p.data();
        PutWord(h + kPkTotal, total, 4, big_);
        PutWord(h + kPkProbe, probe, 4, big_);
        PutWord(h + kPkVersion, version, 2, big_);
        PutWord(h + kPkFlags, flags, 2, big_);
        PutWord(h + kPkType, static_cast<std::uint32_t>(type), 4, big_);
        PutWord(h + kPkFields, static_cast<std::uint32_t>(fields), 4, big_);
        PutWord(h + kPkSeq, seq, 4, big_);
        PutWord(h + kPkSrvSeq, srv_seq, 4, big_);
        PutWord(h + kPkPriority, static_cast<std::uint16_t>(priority), 2, big_);
        h[kPkDelivery] = static_cast<std::uint8_t>(delivery);
        h[kPkResend] = static_cast<std::uint8_t>(resend);
        PutWord(h + kPkUserProp, static_cast<std::uint32_t>(user_prop), 4, big_);
        PutWord(h + kPkExtLength, ext_.size(), 4, big_);
        if (!ext_.empty())
            std::memcpy(h + 40, ext_.data(), ext_.size());
        if (!body_.empty())
            std::memcpy(h + 40 + ext_.size(), body_.data(), body_.size());
        return p;
    }

    // Overrides width bytes at offset of a packet built in the byte order big.
    static void Poke(std::vector<std::uint8_t> &packet, std::size_t offset, std::uint64_t v,
                     int width, bool big) {
        PutWord(packet.data() + offset, v, width, big);
    }

  private:
    bool big_;
    std::vector<std::uint8_t> ext_;
    std::vector<std::uint8_t> body_;
};

} // namespace plex::test
