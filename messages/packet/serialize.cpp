// The packet writer: a message becomes one packet appended to a growable buffer; header,
// header extension, and a body that is block-copied, rebuilt from the values a fragmented
// message holds through pointers, or compressed. Every byte that carries no meaning goes
// out as zero, and a failure takes the buffer and the tables back to where they were.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/packet.h>
#include <plexcore/msg/propext.h>
#include <plexcore/ut/charset.h>
#include <plexcore/ut/compress.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/out.h>

#include <cstring>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/err.h"
#include "foundation/diag/out.h"
#include "messages/field.h"
#include "messages/msg.h"
#include "messages/packet/packet.h"
#include "messages/propext.h"

namespace {

using namespace plex::msg::packet;

using plex::ut::Fail;

// The alignment of a rebuilt value, counted from the packet's start: an XML value held
// through a pointer goes out as its text, unaligned.
X_INT4 Alignment(X_INT4 type, bool through_pointer) {
    return type == X_MSG_FT_XML && through_pointer ? 1 : plex::msg::PackedAlignment(type);
}

bool IsTextArray(X_INT4 type) {
    return type == X_MSG_FT_STR_ARRAY || type == X_MSG_FT_UTF8_ARRAY;
}

// Clears what a str_array, utf8_array or msg_array value holds that means nothing on the
// wire: the word after the count and, for the text arrays, the slots (which a reader
// fills with addresses). The count stands in the byte order big.
void ClearUnused(X_INT4 type, X_UCHAR *value, X_INT8 size, bool big) {
    if (size < 8 || (!IsTextArray(type) && type != X_MSG_FT_MSG_ARRAY))
        return;
    std::memset(value + 4, 0, 4);
    if (type == X_MSG_FT_MSG_ARRAY)
        return;
    uint32_t count;
    std::memcpy(&count, value, 4);
    if (big != HostBig())
        count = __builtin_bswap32(count);
    X_INT8 slots = static_cast<X_INT8>(count) * 8;
    if (slots <= size - 8)
        std::memset(value + 8, 0, static_cast<size_t>(slots));
}

class Writer {
  public:
    Writer(XutBuf buffer, X_INT8 start) : buf_(buffer), start_(start) {}

    X_INT8 used() const { return buf_->size; }
    X_UCHAR *at(X_INT8 offset) const { return buf_->data + offset; }

    // Room for the used length to reach end; 5 past the longest packet.
    bool Room(X_INT8 end) {
        if (end - start_ > kMaxPacket || end > plex::msg::kMaxSize)
            return Fail(X_ERR_VALUE_TOO_LARGE);
        if (end <= buf_->allocated_size)
            return true;
        return XutBufGrow(buf_, static_cast<X_INT4>(end)) != 0;
    }
    // Appends n bytes (zeros when bytes is NULL); false with the error.
    bool Put(const void *bytes, X_INT8 n) {
        if (!Room(used() + n))
            return false;
        if (n > 0) {
            if (bytes != nullptr)
                std::memcpy(at(used()), bytes, static_cast<size_t>(n));
            else
                std::memset(at(used()), 0, static_cast<size_t>(n));
        }
        buf_->size += static_cast<X_INT4>(n);
        return true;
    }
    // Zeros up to the next multiple of align from the packet's start.
    bool Align(X_INT4 align) {
        X_INT8 rel = used() - start_;
        X_INT8 gap = ((rel + align - 1) & ~static_cast<X_INT8>(align - 1)) - rel;
        return Put(nullptr, gap);
    }

  private:
    XutBuf buf_;
    X_INT8 start_;
};

bool Write(XutBuf buffer, Xmsg msg, XmsgHeaderStrTables *tables, X_INT4 version, int depth);

// A value held through a pointer, written at the used length (already aligned for its
// type) in the layout of a value appended by copy; its size goes to *size.
bool WritePointed(Writer &w, XutBuf buffer, const XmsgFieldRec &d, int depth, X_INT8 *size) {
    const X_INT8 from = w.used();
    switch (d.type) {
    case X_MSG_FT_STR_ARRAY:
    case X_MSG_FT_UTF8_ARRAY: {
        auto *texts = static_cast<X_STR *>(d.u.fragmented_value);
        const X_UINT4 count = d.size;
        if (texts == nullptr && count > 0)
            return Fail(X_ERR_NULL_POINTER);
        const uint32_t word = count;
        if (!w.Put(&word, 4) || !w.Put(nullptr, 4 + static_cast<X_INT8>(count) * 8))
            return false;
        for (X_UINT4 i = 0; i < count; i++) {
            if (texts[i] == nullptr)
                return Fail(X_ERR_NULL_POINTER);
            if (!w.Put(texts[i], static_cast<X_INT8>(std::strlen(texts[i])) + 1))
                return false;
        }
        break;
    }
    case X_MSG_FT_MSG:
        if (!Write(buffer, d.u.msg_ptr, nullptr, 0, depth + 1))
            return false;
        break;
    case X_MSG_FT_MSG_ARRAY: {
        auto *array = static_cast<Xmsg *>(d.u.fragmented_value);
        const X_UINT4 count = d.size;
        if (array == nullptr && count > 0)
            return Fail(X_ERR_NULL_POINTER);
        const uint32_t word = count;
        if (!w.Put(&word, 4) || !w.Put(nullptr, 4))
            return false;
        for (X_UINT4 i = 0; i < count; i++)
            if (!Write(buffer, array[i], nullptr, 0, depth + 1))
                return false;
        break;
    }
    case X_MSG_FT_XML: {
        X_STR text = nullptr;
        if (d.u.fragmented_value == nullptr)
            return Fail(X_ERR_NULL_POINTER);
        if (!XutXmlGetStr(static_cast<XutXml>(d.u.fragmented_value), &text) ||
            !w.Put(text, static_cast<X_INT8>(std::strlen(text)) + 1))
            return false;
        break;
    }
    default:
        if (d.u.fragmented_value == nullptr && d.size > 0)
            return Fail(X_ERR_NULL_POINTER);
        if (!w.Put(d.u.fragmented_value, d.size))
            return false;
        break;
    }
    *size = w.used() - from;
    return true;
}

// The rebuilt body of a fragmented message: every descriptor, then each value that is not
// inline, copied from the message's own variable data or from where a pointer holds it.
bool WriteFragmented(Writer &w, XutBuf buffer, Xmsg msg, int depth) {
    const X_INT8 descriptors = static_cast<X_INT8>(msg->num_fields) * plex::msg::kFieldSize;
    if (descriptors < 0 || descriptors > msg->field_data_buf.size)
        return Fail(X_ERR_MSG_CORRUPT);
    const X_INT8 table = w.used();
    if (!w.Put(msg->field_data_buf.data, descriptors))
        return false;
    const X_INT8 data_start = w.used();
    const XutBufRec &var = msg->variable_data_buf;
    for (X_INT4 i = 0; i < msg->num_fields; i++) {
        const X_INT8 slot = table + static_cast<X_INT8>(i) * plex::msg::kFieldSize;
        XmsgFieldRec d;
        std::memcpy(&d, w.at(slot), sizeof d);
        if ((d.flags & X_MSG_FIELD_INLINE) != 0)
            continue;
        X_INT8 value_at;
        X_INT8 size;
        if ((d.flags & X_MSG_FIELD_OFFSET) != 0) {
            size = d.size;
            if (static_cast<X_INT8>(d.u.offset) + size > var.size)
                return Fail(X_ERR_MSG_CORRUPT);
            if (!w.Align(Alignment(d.type, false)))
                return false;
            value_at = w.used();
            if (!w.Put(var.data + d.u.offset, size))
                return false;
            ClearUnused(d.type, w.at(value_at), size, (d.flags & X_MSG_FIELD_BIG_ENDIAN) != 0);
        } else {
            // Aligned first, so that the value's offset is where its bytes begin.
            if (!w.Align(Alignment(d.type, true)))
                return false;
            value_at = w.used();
            if (!WritePointed(w, buffer, d, depth, &size))
                return false;
            d.flags = static_cast<X_UCHAR>((d.flags & ~(X_MSG_FIELD_INLINE | X_MSG_FIELD_BY_REF)) |
                                           X_MSG_FIELD_OFFSET);
        }
        if (size > 0xffffffffLL)
            return Fail(X_ERR_VALUE_TOO_LARGE);
        d.size = static_cast<X_UINT4>(size);
        // An in-memory pointer becomes a 32-bit offset; the word after it is zero.
        std::memset(d.u.value, 0, sizeof d.u.value);
        d.u.offset = static_cast<X_UINT4>(value_at - data_start);
        std::memcpy(w.at(slot), &d, sizeof d);
    }
    return true;
}

// The body of a message that is not fragmented: its descriptors and its variable data as
// they are, with the unused words of the array blocks cleared in the output.
bool WriteBlock(Writer &w, Xmsg msg) {
    const X_INT8 descriptors = static_cast<X_INT8>(msg->num_fields) * plex::msg::kFieldSize;
    if (descriptors < 0 || descriptors > msg->field_data_buf.size)
        return Fail(X_ERR_MSG_CORRUPT);
    const XutBufRec &var = msg->variable_data_buf;
    const X_INT8 table = w.used();
    if (!w.Room(table + descriptors + ((static_cast<X_INT8>(var.size) + 7) & ~7LL)))
        return false;
    if (descriptors == 0)
        return true;
    w.Put(msg->field_data_buf.data, descriptors);
    const X_INT8 data_start = w.used();
    w.Put(var.data, var.size);
    // The message's own descriptors are the same bytes, and they were not just written.
    for (X_INT4 i = 0; i < msg->num_fields; i++) {
        const X_UCHAR *d =
            msg->field_data_buf.data + static_cast<X_INT8>(i) * plex::msg::kFieldSize;
        const X_INT4 type = static_cast<int8_t>(d[0]);
        if (!IsTextArray(type) && type != X_MSG_FT_MSG_ARRAY)
            continue;
        XmsgFieldRec f;
        std::memcpy(&f, d, sizeof f);
        if ((f.flags & X_MSG_FIELD_OFFSET) == 0 ||
            static_cast<X_INT8>(f.u.offset) + f.size > var.size)
            continue;
        ClearUnused(type, w.at(data_start + f.u.offset), f.size,
                    (f.flags & X_MSG_FIELD_BIG_ENDIAN) != 0);
    }
    return true;
}

// Replaces the plain body by its compressed form; false leaves the body plain after
// warning 220. Either way the caller's error number stays as it was.
bool Compress(Writer &w, XutBuf buffer, X_INT8 body_start) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    const X_INT8 plain = w.used() - body_start;
    XutBufRec source{};
    source.data = w.at(body_start);
    source.size = static_cast<X_INT4>(plain);
    source.allocated_size = static_cast<X_INT4>(plain);
    source.is_static = 1;
    XutBufRec dest{};
    dest.data = static_cast<X_UCHAR *>(X_MALLOC(static_cast<X_SIZE>(plain)));
    dest.allocated_size = static_cast<X_INT4>(plain);
    bool done = false;
    if (dest.data == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
    } else if (XutCompress(&dest, &source)) {
        const X_INT8 compressed = dest.size;
        // Room first: the plain body stays until the compressed one surely fits.
        if (w.Room(body_start + ((compressed + 12) & ~7LL))) {
            buffer->size = static_cast<X_INT4>(body_start);
            const uint8_t format = static_cast<uint8_t>(XutGetIntFormat());
            const uint32_t length = static_cast<uint32_t>(plain);
            w.Put(&format, 1);
            w.Put(&length, 4);
            w.Put(dest.data, compressed);
            done = true;
        }
    }
    if (!done && plex::ut::CatalogWants(2))
        XutOutCat(2, plex::ut::msg::kMsgCompressFailed, XutErrStrGet());
    if (dest.data != nullptr)
        X_FREE(dest.data);
    XutErrNumRestore(state);
    return done;
}

bool Write(XutBuf buffer, Xmsg msg, XmsgHeaderStrTables *tables, X_INT4 version, int depth) {
    if (!plex::msg::Valid(msg))
        return false;
    if (depth > kMaxNesting)
        return Fail(X_ERR_VALUE_TOO_LARGE);
    const X_INT8 start = buffer->size;
    Writer w(buffer, start);
    if (!w.Room(start + kHeaderSize))
        return false;
    buffer->size = static_cast<X_INT4>(start + kHeaderSize);
    if (!XmsgPropExtSetStd(msg, buffer, tables, version))
        return false;
    const X_INT8 body_start = w.used();
    const X_INT8 ext_length = body_start - start - kHeaderSize;

    X_UINT2 flags = static_cast<X_UINT2>(XutGetRealFormat() & X_MSG_HEADER_REAL_FORMAT);
    if (XutGetCharFormatSystemDefault() == 37)
        flags |= X_MSG_HEADER_EBCDIC;
    if ((msg->header_flags & X_MSG_HEADER_COMPRESSED) != 0) {
        // A received body still compressed goes on as it came.
        const XutBufRec &var = msg->variable_data_buf;
        X_INT8 from =
            var.read_position >= 0 && var.read_position <= var.size ? var.read_position : 0;
        if (!w.Put(var.data + from, var.size - from))
            return false;
        flags |= X_MSG_HEADER_COMPRESSED;
    } else {
        if (!(msg->fragmented ? WriteFragmented(w, buffer, msg, depth) : WriteBlock(w, msg)))
            return false;
        if (msg->compression && w.used() > body_start) {
            if (Compress(w, buffer, body_start))
                flags |= X_MSG_HEADER_COMPRESSED;
        }
    }
    if (!w.Align(8))
        return false;

    const X_INT4 total = static_cast<X_INT4>(w.used() - start);
    // Built on the stack and copied at once.
    X_UCHAR h[kHeaderSize] = {};
    auto put32 = [&h](X_INT4 at, uint32_t v) { std::memcpy(h + at, &v, 4); };
    auto put16 = [&h](X_INT4 at, uint16_t v) { std::memcpy(h + at, &v, 2); };
    put32(kAtTotal, static_cast<uint32_t>(total));
    put32(kAtProbe, msg->magic);
    put16(kAtVersion, msg->header_version);
    put16(kAtFlags, flags);
    put32(kAtType, static_cast<uint32_t>(msg->type_num));
    put32(kAtFields, static_cast<uint32_t>(msg->num_fields));
    put32(kAtSeq, msg->seq_num);
    put32(kAtSrvSeq, msg->srv_seq_num);
    put16(kAtPriority, static_cast<uint16_t>(msg->priority));
    h[kAtDelivery] = static_cast<X_UCHAR>(msg->delivery_mode);
    h[kAtResend] = static_cast<X_UCHAR>(msg->resend_mode);
    put32(kAtUserProp, static_cast<uint32_t>(msg->user_prop));
    put32(kAtExtLength, static_cast<uint32_t>(ext_length));
    std::memcpy(w.at(start), h, sizeof h);
    return true;
}

} // namespace

X_BOOL XmsgBufMsgSerializeEx(XutBuf buffer, Xmsg msg, XmsgHeaderStrTables *tables, X_INT4 version,
                             X_PTR *packet, X_INT4 *length) {
    if (buffer == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!plex::msg::Valid(msg))
        return FALSE;
    const X_INT4 start = buffer->size;
    const X_INT4 last =
        tables != nullptr && tables->out_last_num != nullptr ? *tables->out_last_num : 0;
    if (!Write(buffer, msg, tables, version, 1)) {
        buffer->size = start;
        plex::msg::TablesRollBack(tables, last);
        return FALSE;
    }
    if (packet != nullptr)
        *packet = buffer->data + start;
    if (length != nullptr)
        *length = buffer->size - start;
    return TRUE;
}

X_BOOL XmsgBufMsgSerialize(XutBuf buffer, Xmsg msg) {
    return XmsgBufMsgSerializeEx(buffer, msg, nullptr, 0, nullptr, nullptr);
}
