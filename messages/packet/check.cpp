// The packet check: every length, count and offset of a packet's header and extension is
// read through the bounded reader and compared with the packet's bounds in 64 bits before
// any reader of the packet converts, allocates or copies.
#include <plexcore/ut/err.h>

#include <cstring>

#include "messages/packet/packet.h"
#include "messages/packet/wire_reader.h"

namespace plex::msg::packet {

// Decides whether a packet's header and extension fit the bytes at hand. Check has ReadHeader copy
// the header into host byte order, compares the lengths with one another and with the bound, then
// walks the extension's entries. The host order given here tells ReadHeader whether to swap.
bool HostBig() noexcept {
    return wire::View::HostBig();
}

// Tests no length: the caller must know that kHeaderSize bytes are there, as Check does.
void ReadHeader(const X_UCHAR *data, bool big, Header *h) noexcept {
    // The 40 bytes at once; the items are then taken from the copy.
    X_UCHAR b[kHeaderSize];
    std::memcpy(b, data, sizeof b);
    const bool swap = big != HostBig();
    auto w32 = [&](X_INT4 at) {
        uint32_t v;
        std::memcpy(&v, b + at, 4);
        return swap ? __builtin_bswap32(v) : v;
    };
    auto w16 = [&](X_INT4 at) {
        uint16_t v;
        std::memcpy(&v, b + at, 2);
        return swap ? __builtin_bswap16(v) : v;
    };
    h->total = static_cast<X_INT4>(w32(kAtTotal));
    h->probe = w32(kAtProbe);
    h->version = w16(kAtVersion);
    h->flags = w16(kAtFlags);
    h->type = static_cast<X_INT4>(w32(kAtType));
    h->num_fields = static_cast<X_INT4>(w32(kAtFields));
    h->seq = w32(kAtSeq);
    h->srv_seq = w32(kAtSrvSeq);
    h->priority = static_cast<X_INT2>(w16(kAtPriority));
    h->delivery_mode = static_cast<int8_t>(b[kAtDelivery]);
    h->resend_mode = static_cast<int8_t>(b[kAtResend]);
    h->user_prop = static_cast<X_INT4>(w32(kAtUserProp));
    h->ext_length = static_cast<X_INT4>(w32(kAtExtLength));
}

Verdict Check(const X_UCHAR *data, X_INT8 bound, bool big, bool probe, Header *h,
              FaultInfo *fault) noexcept {
    if (fault != nullptr)
        *fault = FaultInfo{};
    auto corrupt = [] {
        XutErrNumSet(X_ERR_MSG_CORRUPT);
        return Verdict::kCorrupt;
    };
    // Returns before the header is read, so h is left unwritten.
    if (data == nullptr || bound < kHeaderSize) {
        XutErrNumSet(X_ERR_MSG_CORRUPT);
        return Verdict::kShort;
    }
    ReadHeader(data, big, h);
    if (probe && h->probe != kProbe)
        return corrupt();
    const X_INT8 total = h->total;
    if (total < kHeaderSize || total % 8 != 0)
        return corrupt();
    const X_INT8 ext = h->ext_length;
    // With a total of 48, an extension of 8 just fits and one of 16 is corrupt.
    if (ext < 0 || ext % 8 != 0 || kHeaderSize + ext > total)
        return corrupt();
    if (h->num_fields < 0)
        return corrupt();
    const X_INT8 body = total - kHeaderSize - ext;
    // A plain body needs at least 16 bytes per field, so a body of 32 allows two. A compressed
    // body cannot be measured that way and needs only its head.
    if (h->compressed() ? body < kCompressedHead : static_cast<X_INT8>(h->num_fields) * 16 > body)
        return corrupt();
    // Comes after the header's own tests, so an inconsistent header is corrupt even when bytes are
    // also lacking.
    if (total > bound) {
        XutErrNumSet(X_ERR_MSG_CORRUPT);
        return Verdict::kShort;
    }
    wire::View extension(data + kHeaderSize, ext, big);
    wire::Fault where;
    if (!wire::WalkEntries(
            extension, ext, false, [](const wire::Entry &) { return true; }, &where)) {
        if (fault != nullptr) {
            fault->in_extension = true;
            fault->unknown_type = where.unknown_type;
            fault->type = where.type;
            // The walk counts from the start of the extension, so 8 there becomes 48 in the
            // packet; -1 stays as it is.
            fault->offset = where.offset < 0 ? -1 : kHeaderSize + where.offset;
        }
        return Verdict::kCorrupt;
    }
    return Verdict::kSound;
}

} // namespace plex::msg::packet
