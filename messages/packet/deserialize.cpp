// The packet reader: a packet in this process's formats becomes a message, copying the
// packet's bytes or referring into them. The packet is checked whole (header, probe,
// extension, descriptors) before anything is allocated or copied; a refusal leaves the
// read position where it was and frees what was made.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/packet.h>
#include <plexcore/msg/propext.h>
#include <plexcore/ut/charset.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>

#include <cstring>

#include "foundation/core/alloc.h"
#include "messages/msg.h"
#include "messages/packet/packet.h"
#include "messages/packet/wire_reader.h"
#include "messages/propext.h"

namespace {

using namespace plex::msg::packet;

Xmsg Refuse(X_INT4 error) {
    XutErrNumSet(error);
    return nullptr;
}

constexpr X_UCHAR kLocationBits =
    X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET | X_MSG_FIELD_BY_REF | 0x80;

// Every descriptor of a plain body, read through memcpy (the packet may sit at any
// address), must hold within the body's variable data.
bool DescriptorsSound(const X_UCHAR *descriptors, X_INT4 count, const X_UCHAR *var,
                      X_INT8 var_len) {
    for (X_INT4 i = 0; i < count; i++) {
        const X_UCHAR *at = descriptors + static_cast<X_INT8>(i) * plex::msg::kFieldSize;
        // Most fields are scalars in their descriptor: nothing of theirs can point outside.
        uint32_t size;
        std::memcpy(&size, at + 4, 4);
        X_INT4 scalar = plex::msg::ScalarSize(at[0]);
        if (scalar > 0 && scalar <= 8 && (at[1] & kLocationBits) == X_MSG_FIELD_INLINE && size <= 8)
            continue;
        XmsgFieldRec field;
        std::memcpy(&field, at, sizeof field);
        if (!plex::msg::ReceivedFieldValid(&field, var, var_len))
            return false;
    }
    return true;
}

// The most a deflate stream expands: about 1032 bytes out for each byte in.
constexpr X_INT8 kMaxExpansion = 1032;

// Whether a compressed body can hold the number of fields its packet states: the
// uncompressed length in its head holds their descriptors, and its compressed bytes could
// expand to them. Until the body is uncompressed the number is the peer's word, and the
// names of the header extension are bound to fields by it.
bool FieldsFitCompressed(const X_UCHAR *body, X_INT8 length, X_INT4 num_fields) {
    const plex::msg::wire::View head(body, length, false);
    uint8_t format = 0;
    uint32_t stated = 0;
    if (!head.Read8(0, &format) || format > 1 ||
        !plex::msg::wire::View(body, length, format == 1).Read32(1, &stated))
        return false;
    const X_INT8 descriptors = static_cast<X_INT8>(num_fields) * plex::msg::kFieldSize;
    return descriptors <= stated && descriptors <= (length - kCompressedHead + 1) * kMaxExpansion;
}

// A buffer made a view over bytes of the caller's.
void Refer(XutBufRec *buf, X_UCHAR *bytes, X_INT8 length) {
    if (!buf->is_static && buf->data != nullptr)
        X_FREE(buf->data);
    buf->data = bytes;
    buf->read_position = 0;
    buf->size = static_cast<X_INT4>(length);
    buf->allocated_size = static_cast<X_INT4>(length);
    buf->is_static = 1;
}

void Copy(XutBufRec *buf, const X_UCHAR *bytes, X_INT8 length) {
    if (length > 0)
        std::memcpy(buf->data, bytes, static_cast<size_t>(length));
    buf->read_position = 0;
    buf->size = static_cast<X_INT4>(length);
}

} // namespace

Xmsg XmsgBufMsgDeserializeEx(XutBuf buffer, X_INT4 refer, XmsgHeaderStrTables *tables,
                             X_INT4 version, X_INT4 own) {
    if (buffer == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    if ((refer != 0 && refer != 1) || (own != 0 && own != 1))
        return Refuse(X_ERR_VALUE_INVALID);
    const X_INT4 entry = buffer->read_position;
    const X_INT8 p = (static_cast<X_INT8>(entry) + 7) & ~7LL;
    const X_INT8 bound = static_cast<X_INT8>(buffer->size) - p;
    if (buffer->data == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    if (entry < 0 || bound < kHeaderSize)
        return Refuse(X_ERR_VALUE_TOO_SMALL);
    X_UCHAR *packet = buffer->data + p;
    Header h;
    switch (Check(packet, bound, HostBig(), true, &h)) {
    case Verdict::kSound:
        break;
    case Verdict::kShort:
        return Refuse(X_ERR_VALUE_TOO_SMALL);
    case Verdict::kCorrupt:
        return Refuse(X_ERR_MSG_CORRUPT);
    }
    const bool compressed = h.compressed();
    const X_INT8 descriptor_bytes = compressed ? 0 : static_cast<X_INT8>(h.num_fields) * 16;
    const X_INT8 data_length = h.body() - descriptor_bytes;
    X_UCHAR *body = packet + kHeaderSize + h.ext_length;
    if (compressed ? !FieldsFitCompressed(body, data_length, h.num_fields)
                   : !DescriptorsSound(body, h.num_fields, body + descriptor_bytes, data_length))
        return Refuse(X_ERR_MSG_CORRUPT);

    // Refer mode takes views of the caller's bytes; a compressed body needs no descriptor
    // buffer until it is uncompressed.
    const bool own_buffers = refer == 0;
    Xmsg msg =
        plex::msg::AllocWithTail(h.type, own_buffers ? static_cast<X_INT4>(descriptor_bytes) : 0,
                                 own_buffers ? static_cast<X_INT4>(data_length) : 0, h.ext_length);
    if (msg == nullptr)
        return nullptr;
    msg->header_version = h.version;
    msg->header_flags = h.flags;
    msg->seq_num = h.seq;
    msg->srv_seq_num = h.srv_seq;
    msg->priority = h.priority;
    msg->delivery_mode = h.delivery_mode;
    msg->resend_mode = h.resend_mode;
    msg->user_prop = h.user_prop;
    msg->compression = compressed ? 1 : 0;
    // Named fields are bound only to fields the packet has.
    msg->num_fields = h.num_fields;

    buffer->read_position = static_cast<X_INT4>(p + kHeaderSize);
    if (!plex::msg::PropExtGetStdFresh(msg, buffer, h.ext_length, tables, version, own)) {
        X_INT4 error = XutErrNumGet();
        buffer->read_position = entry;
        msg->num_fields = 0;
        XmsgDestroy(msg);
        return Refuse(error);
    }
    if (own_buffers) {
        if (!compressed)
            Copy(&msg->field_data_buf, body, descriptor_bytes);
        Copy(&msg->variable_data_buf, body + descriptor_bytes, data_length);
    } else {
        if (!compressed)
            Refer(&msg->field_data_buf, body, descriptor_bytes);
        Refer(&msg->variable_data_buf, body + descriptor_bytes, data_length);
        // Uncompressing gives a compressed message buffers of its own.
        msg->read_only = compressed ? 0 : 1;
    }
    buffer->read_position = static_cast<X_INT4>(p + h.total);
    return msg;
}

Xmsg XmsgBufMsgDeserialize(XutBuf buffer) {
    if (!XmsgBufPacketSwap(buffer, -1, -1, -1, XutGetIntFormat(), XutGetRealFormat(),
                           XutGetCharFormat()))
        return nullptr;
    return XmsgBufMsgDeserializeEx(buffer, 0, nullptr, 0, 0);
}

X_BOOL XmsgBufPacketToMsg(XutBuf buffer, Xmsg *msg, X_INT4 refer, XmsgHeaderStrTables *tables,
                          X_INT4 version, X_INT4 own) {
    if (msg == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *msg = XmsgBufMsgDeserializeEx(buffer, refer, tables, version, own);
    return *msg != nullptr ? TRUE : FALSE;
}
