// The readers of nested messages and XML values: a received nested packet, or an array of
// them, becomes messages on first read, built over its bytes in the variable data; an XML
// text becomes an XML value.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/packet.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/charset.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/str.h>

#include <cstring>

#include "foundation/core/alloc.h"
#include "messages/msg.h"
#include "messages/packet/packet.h"
#include "messages/read.h"

namespace {

using namespace plex::msg::read;

// A nested packet inside the variable data, with the bytes it spans.
struct Packet {
    X_UCHAR *at;
    X_INT4 size;
};

// Every nested packet of a field checked whole in the field's recorded byte order before
// any byte of them is converted: lengths, probe and header-extension entries.
bool CheckPackets(XmsgField field, const Packet *packets, X_INT4 count) {
    bool big = (field->flags & X_MSG_FIELD_BIG_ENDIAN) != 0;
    for (X_INT4 i = 0; i < count; i++) {
        plex::msg::packet::Header header;
        if (plex::msg::packet::Check(packets[i].at, packets[i].size, big, true, &header) !=
                plex::msg::packet::Verdict::kSound ||
            header.total > packets[i].size)
            return Fail(X_ERR_MSG_CORRUPT);
    }
    return true;
}

// A buffer that spans exactly one nested packet, so that the packet layer sees no byte of
// the outer message beyond it.
XutBufRec Span(const Packet &packet) {
    XutBufRec buf{};
    buf.data = packet.at;
    buf.size = packet.size;
    buf.allocated_size = packet.size;
    buf.is_static = 1;
    return buf;
}

// Converts the checked packets in place from the formats the descriptor records to this
// process's, and records that in the descriptor.
bool MakePacketsRight(XmsgField field, const Packet *packets, X_INT4 count) {
    X_INT4 from_int = (field->flags & X_MSG_FIELD_BIG_ENDIAN) != 0 ? 1 : 0;
    X_INT4 from_real = (field->flags & X_MSG_FIELD_REAL_FORMAT) >> 4;
    X_INT4 to_real = XutGetRealFormat();
    XutCharFormat to_char = XutGetCharFormat();
    for (X_INT4 i = 0; i < count; i++) {
        XutBufRec buf = Span(packets[i]);
        if (!XmsgBufPacketSwap(&buf, from_int, from_real, field->char_format, XutGetIntFormat(),
                               to_real, to_char))
            return false;
    }
    // The bytes now lie in this process's formats, whatever becomes of the build.
    SetLocalIntFormat(field);
    field->flags =
        static_cast<X_UCHAR>((field->flags & ~X_MSG_FIELD_REAL_FORMAT) | ((to_real & 3) << 4));
    field->char_format = to_char;
    return true;
}

// A read-only message over a converted nested packet, referring to its bytes.
Xmsg BuildNested(const Packet &packet) {
    XutBufRec buf = Span(packet);
    Xmsg nested = XmsgBufMsgDeserializeEx(&buf, 1, nullptr, 0, 0);
    if (nested != nullptr)
        nested->read_only = 1;
    return nested;
}

void DestroyNested(Xmsg *built, X_INT4 count) {
    for (X_INT4 i = 0; i < count; i++) {
        built[i]->read_only = 0;
        XmsgDestroy(built[i]);
    }
    X_FREE(built);
}

} // namespace

X_BOOL XmsgNextMsg(Xmsg msg, Xmsg *value) {
    XmsgField field = Start(msg, X_MSG_FT_MSG, value);
    if (field == nullptr)
        return FALSE;
    if ((field->flags & (X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET)) != 0) {
        X_UCHAR *packet = Locate(msg, field);
        if (packet == nullptr)
            return FALSE;
        Packet one{packet, static_cast<X_INT4>(field->size)};
        if (!CheckPackets(field, &one, 1) || !MakePacketsRight(field, &one, 1))
            return FALSE;
        Xmsg nested = BuildNested(one);
        if (nested == nullptr)
            return FALSE;
        Pin(msg, field);
        field->flags &= static_cast<X_UCHAR>(~kLocation);
        field->u.msg_ptr = nested;
        field->size = 0;
        field->char_format = XutGetCharFormatSystemDefault();
        msg->fragmented = 1;
    }
    *value = field->u.msg_ptr;
    Advance(msg);
    return TRUE;
}

X_BOOL XmsgNextMsgArray(Xmsg msg, Xmsg **array, X_INT4 *count) {
    XmsgField field =
        Start(msg, X_MSG_FT_MSG_ARRAY, count != nullptr ? static_cast<void *>(array) : nullptr);
    if (field == nullptr)
        return FALSE;
    if ((field->flags & (X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET)) != 0) {
        X_UCHAR *block = Locate(msg, field);
        if (block == nullptr)
            return FALSE;
        X_UINT4 word;
        std::memcpy(&word, block, 4);
        if (Foreign(field))
            word = __builtin_bswap32(word);
        X_INT4 n = static_cast<X_INT4>(word); // within the block's size: checked
        if (n == 0) {
            std::memcpy(block, &word, 4);
            SetLocalIntFormat(field);
            *array = nullptr;
            *count = 0;
            Advance(msg);
            return TRUE;
        }
        // The whole field is checked, then converted, then built: all or nothing.
        auto *packets = static_cast<Packet *>(X_MALLOC(sizeof(Packet) * static_cast<size_t>(n)));
        if (packets == nullptr)
            return Fail(X_ERR_NO_MEMORY);
        X_INT8 at = 8;
        for (X_INT4 i = 0; i < n; i++) {
            // The element ends where its total length says, inside the block: checked.
            packets[i].at = block + at;
            X_UINT4 total;
            std::memcpy(&total, packets[i].at, 4);
            if (Foreign(field))
                total = __builtin_bswap32(total);
            packets[i].size = static_cast<X_INT4>(total);
            at += total;
        }
        bool ok = CheckPackets(field, packets, n) && MakePacketsRight(field, packets, n);
        if (ok)
            std::memcpy(block, &word, 4);
        auto *built =
            ok ? static_cast<Xmsg *>(X_CALLOC(sizeof(Xmsg) * static_cast<size_t>(n))) : nullptr;
        if (ok && built == nullptr)
            XutErrNumSet(X_ERR_NO_MEMORY);
        for (X_INT4 i = 0; built != nullptr && i < n; i++) {
            built[i] = BuildNested(packets[i]);
            if (built[i] == nullptr) {
                X_INT4 error = XutErrNumGet();
                DestroyNested(built, i);
                built = nullptr;
                XutErrNumSet(error);
            }
        }
        X_FREE(packets);
        if (built == nullptr)
            return FALSE;
        Pin(msg, field);
        field->flags &= static_cast<X_UCHAR>(~kLocation);
        field->u.fragmented_value = built;
        field->size = static_cast<X_UINT4>(n);
        field->char_format = XutGetCharFormatSystemDefault();
        msg->fragmented = 1;
    }
    *array = static_cast<Xmsg *>(field->u.fragmented_value);
    *count = static_cast<X_INT4>(field->size);
    Advance(msg);
    return TRUE;
}

// An inline text becomes an XML value that holds a copy; an offset text one that borrows
// the text where it lies in the variable data, which stays where it is from then on.
X_BOOL XmsgNextXml(Xmsg msg, XutXml *value) {
    XmsgField field = Start(msg, X_MSG_FT_XML, value);
    if (field == nullptr)
        return FALSE;
    if ((field->flags & (X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET)) != 0) {
        X_UCHAR *text = Locate(msg, field);
        if (text == nullptr)
            return FALSE;
        bool inline_text = (field->flags & X_MSG_FIELD_INLINE) != 0;
        XutXml xml = inline_text ? XutXmlCreate(reinterpret_cast<X_CONST_STR>(text))
                                 : XutXmlCreateStatic(reinterpret_cast<X_STR>(text));
        if (xml == nullptr)
            return Fail(X_ERR_NO_MEMORY);
        Pin(msg, field);
        field->flags &= static_cast<X_UCHAR>(~(X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET));
        field->u.fragmented_value = xml;
        msg->fragmented = 1;
    }
    *value = static_cast<XutXml>(field->u.fragmented_value);
    Advance(msg);
    return TRUE;
}
