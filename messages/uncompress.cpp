// The lazy uncompression of a received compressed data area. The body is the peer's:
// every length in it is checked before it sizes anything, and a failure leaves the
// message exactly as it was, so that a later call can try again.
#include <plexcore/msg/msg.h>
#include <plexcore/ut/compress.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/str.h>

#include <cstring>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/data/compress.h"
#include "foundation/diag/out.h"
#include "messages/field.h"
#include "messages/msg.h"
#include "messages/packet/wire_reader.h"

namespace {

using plex::msg::kFieldSize;
using plex::msg::kMaxSize;

constexpr X_INT4 kPrefixSize = 5;

X_BOOL Refuse(X_INT4 error) {
    XutErrNumSet(error);
    if (plex::ut::CatalogWants(2))
        XutOutCat(2, plex::ut::msg::kMsgUncompressFailed, XutErrStrGet());
    XutErrNumSet(error);
    return FALSE;
}

} // namespace

X_BOOL XmsgUncompress(Xmsg msg) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    if ((msg->header_flags & X_MSG_HEADER_COMPRESSED) == 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    const XutBufRec &var = msg->variable_data_buf;
    X_INT8 avail = static_cast<X_INT8>(var.size) - var.read_position;
    if (var.read_position < 0 || avail < kPrefixSize)
        return Refuse(X_ERR_MSG_CORRUPT);
    // The head and the descriptors are read through the bounded reader, in the byte order
    // of the side that compressed the body.
    const plex::msg::wire::View head(var.data + var.read_position, avail, false);
    uint8_t sender_format = 0;
    head.Read8(0, &sender_format);
    if (sender_format > 1)
        return Refuse(X_ERR_MSG_CORRUPT);
    const bool sender_big = sender_format == 1;
    uint32_t stated = 0;
    plex::msg::wire::View(head.data(), avail, sender_big).Read32(1, &stated);
    X_INT8 length = stated;
    X_INT8 descriptors = static_cast<X_INT8>(msg->num_fields) * kFieldSize;
    if (msg->num_fields < 0 || length < descriptors || length > kMaxSize)
        return Refuse(X_ERR_MSG_CORRUPT);

    // The destination grows with the output, never past the stated length: a small body
    // cannot make the process allocate what a peer asks for.
    X_INT8 compressed = avail - kPrefixSize;
    X_INT8 start = compressed * 4 + 4096;
    XutBufRec out{};
    out.allocated_size = static_cast<X_INT4>(start < length ? start : length);
    out.data = static_cast<X_UCHAR *>(
        X_MALLOC(static_cast<X_SIZE>(out.allocated_size > 0 ? out.allocated_size : 1)));
    if (out.data == nullptr)
        return Refuse(X_ERR_NO_MEMORY);
    if (out.allocated_size == 0)
        out.allocated_size = 1;
    // A view of the body, so that the message's read position stays where it is.
    XutBufRec body = var;
    body.read_position = var.read_position + kPrefixSize;
    body.is_static = 1;
    X_INT4 caller_error = XutErrNumGet();
    if (!plex::ut::UncompressUpTo(&out, &body, length)) {
        X_INT4 error = XutErrNumGet();
        X_FREE(out.data);
        // Output that would pass the stated length is corrupt; the driver's own failures
        // keep its error.
        return Refuse(error == X_ERR_VALUE_TOO_SMALL ? X_ERR_MSG_CORRUPT : error);
    }
    XutErrNumSet(caller_error);
    if (out.size != length) {
        X_FREE(out.data);
        return Refuse(X_ERR_MSG_CORRUPT);
    }
    // Every descriptor, in this platform's byte order, must hold within the body.
    const X_UCHAR *values = out.data + descriptors;
    X_INT8 values_len = length - descriptors;
    const plex::msg::wire::View area(out.data, descriptors, sender_big);
    for (X_INT4 i = 0; i < msg->num_fields; i++) {
        const X_INT8 at = static_cast<X_INT8>(i) * kFieldSize;
        XmsgFieldRec field;
        std::memcpy(&field, out.data + at, sizeof field);
        area.Read16(at + 2, &field.char_format);
        area.Read32(at + 4, &field.size);
        if (field.flags & X_MSG_FIELD_OFFSET)
            area.Read32(at + 8, &field.u.offset);
        if (!plex::msg::ReceivedFieldValid(&field, values, values_len)) {
            X_FREE(out.data);
            return Refuse(X_ERR_MSG_CORRUPT);
        }
        std::memcpy(out.data + at, &field, sizeof field);
    }
    // Only now do the two buffers change: room first, so that a refusal changes nothing.
    XutBufRec &fields = msg->field_data_buf;
    XutBufRec &data = msg->variable_data_buf;
    bool keep_data = !data.is_static && data.allocated_size >= values_len && data.data != nullptr;
    X_UCHAR *fresh = nullptr;
    if (!keep_data) {
        fresh =
            static_cast<X_UCHAR *>(X_MALLOC(static_cast<X_SIZE>(values_len > 0 ? values_len : 1)));
        if (fresh == nullptr) {
            X_FREE(out.data);
            return Refuse(X_ERR_NO_MEMORY);
        }
    }
    if (!plex::msg::BufMakeRoom(&fields, descriptors)) {
        X_INT4 error = XutErrNumGet();
        X_FREE(out.data);
        if (fresh != nullptr)
            X_FREE(fresh);
        return Refuse(error);
    }
    if (descriptors > 0)
        std::memcpy(fields.data, out.data, static_cast<size_t>(descriptors));
    fields.size = static_cast<X_INT4>(descriptors);
    fields.read_position = 0;
    if (!keep_data) {
        if (!data.is_static && data.data != nullptr)
            X_FREE(data.data);
        data.data = fresh;
        data.allocated_size = static_cast<X_INT4>(values_len > 0 ? values_len : 1);
        data.is_static = 0;
    }
    if (values_len > 0)
        std::memcpy(data.data, values, static_cast<size_t>(values_len));
    data.size = static_cast<X_INT4>(values_len);
    data.read_position = 0;
    X_FREE(out.data);
    msg->header_flags &= static_cast<X_UINT2>(~X_MSG_HEADER_COMPRESSED);
    return TRUE;
}
