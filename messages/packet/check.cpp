// The packet check: every length, count and offset of a packet's header and extension is
// read through the bounded reader and compared with the packet's bounds in 64 bits before
// any reader of the packet converts, allocates or copies.
#include <plexcore/ut/err.h>

#include "messages/packet/packet.h"
#include "messages/packet/wire_reader.h"

namespace plex::msg::packet {

bool HostBig() noexcept {
    return wire::View::HostBig();
}

void ReadHeader(const X_UCHAR *data, bool big, Header *h) noexcept {
    wire::View v(data, kHeaderSize, big);
    uint32_t w32 = 0;
    uint16_t w16 = 0;
    uint8_t w8 = 0;
    v.Read32(kAtTotal, &w32);
    h->total = static_cast<X_INT4>(w32);
    v.Read32(kAtProbe, &h->probe);
    v.Read16(kAtVersion, &h->version);
    v.Read16(kAtFlags, &h->flags);
    v.Read32(kAtType, &w32);
    h->type = static_cast<X_INT4>(w32);
    v.Read32(kAtFields, &w32);
    h->num_fields = static_cast<X_INT4>(w32);
    v.Read32(kAtSeq, &h->seq);
    v.Read32(kAtSrvSeq, &h->srv_seq);
    v.Read16(kAtPriority, &w16);
    h->priority = static_cast<X_INT2>(w16);
    v.Read8(kAtDelivery, &w8);
    h->delivery_mode = static_cast<int8_t>(w8);
    v.Read8(kAtResend, &w8);
    h->resend_mode = static_cast<int8_t>(w8);
    v.Read32(kAtUserProp, &w32);
    h->user_prop = static_cast<X_INT4>(w32);
    v.Read32(kAtExtLength, &w32);
    h->ext_length = static_cast<X_INT4>(w32);
}

Verdict Check(const X_UCHAR *data, X_INT8 bound, bool big, bool probe, Header *h,
              FaultInfo *fault) noexcept {
    if (fault != nullptr)
        *fault = FaultInfo{};
    auto corrupt = [] {
        XutErrNumSet(X_ERR_MSG_CORRUPT);
        return Verdict::kCorrupt;
    };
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
    if (ext < 0 || ext % 8 != 0 || kHeaderSize + ext > total)
        return corrupt();
    if (h->num_fields < 0)
        return corrupt();
    const X_INT8 body = total - kHeaderSize - ext;
    if (h->compressed() ? body < kCompressedHead : static_cast<X_INT8>(h->num_fields) * 16 > body)
        return corrupt();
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
            fault->offset = where.offset < 0 ? -1 : kHeaderSize + where.offset;
        }
        return Verdict::kCorrupt;
    }
    return Verdict::kSound;
}

} // namespace plex::msg::packet
