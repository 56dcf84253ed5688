// Internal view of the field area, shared by the appends, clone and uncompression.
#pragma once

#include <plexcore/msg/field.h>

#include <cstring>

#include "messages/msg.h"

namespace plex::msg {

// Whether a code names a field type (codes 19 to 22 and 66 to 69 do not).
bool IsFieldType(X_INT4 code) noexcept;
// The element size of a numeric, time-stamp, boolean, real16 or guid array; 0 otherwise.
X_INT4 ElementSize(X_INT4 code) noexcept;
// The alignment of a value in a packed variable data area (a clone's, a packet's rebuilt
// one): at most 8.
X_INT4 PackedAlignment(X_INT4 code) noexcept;
// Room for one more descriptor and a value of value_size bytes (the XmsgExpand rule).
bool ExpandSlow(Xmsg msg, X_INT8 value_size) noexcept;
inline bool Expand(Xmsg msg, X_INT8 value_size) noexcept {
    // Nearly every append finds the room there already.
    if (value_size >= 0 && value_size <= 0x7fffffff &&
        static_cast<X_INT8>(msg->field_data_buf.size) + 16 <= msg->field_data_buf.allocated_size &&
        static_cast<X_INT8>(msg->variable_data_buf.size) + ((value_size + 7) & ~7LL) <=
            msg->variable_data_buf.allocated_size)
        return true;
    return ExpandSlow(msg, value_size);
}
// A cleared descriptor at the end of the descriptors, with the message's formats; the
// field counts once AddField has run.
inline XmsgFieldRec FieldHead(Xmsg msg, X_INT4 type, X_UINT4 size) noexcept {
    XmsgFieldRec head;
    std::memset(&head, 0, sizeof head);
    head.type = static_cast<int8_t>(type);
    head.size = size;
    head.flags = static_cast<X_UCHAR>((msg->int_format == 1 ? X_MSG_FIELD_BIG_ENDIAN : 0) |
                                      ((msg->real_format & 3) << 4));
    head.char_format = msg->char_format;
    return head;
}
// Where the next descriptor goes.
inline XmsgField NextField(Xmsg msg) noexcept {
    return reinterpret_cast<XmsgField>(msg->field_data_buf.data + msg->field_data_buf.size);
}
inline XmsgField NewField(Xmsg msg, X_INT4 type, X_UINT4 size) noexcept {
    XmsgField field = NextField(msg);
    XmsgFieldRec head = FieldHead(msg, type, size);
    std::memcpy(field, &head, sizeof head);
    return field;
}
inline void AddField(Xmsg msg) noexcept {
    msg->field_data_buf.size += 16;
    msg->num_fields++;
}
// Places size bytes of value at the next aligned offset of the variable data (the gap
// before it zeroed), sets the field's offset, and returns where the value goes.
X_UCHAR *PlaceValue(Xmsg msg, XmsgField field, X_INT4 align, X_INT8 size) noexcept;
// Whether other may be nested in msg: a valid message (3, 507) other than msg itself (7).
bool Nestable(Xmsg msg, Xmsg other) noexcept;
bool AllNestable(Xmsg msg, Xmsg const *array, X_INT4 count) noexcept;
// Frees a value the message owns and clears the value word.
void FreeOwnedValue(XmsgField field) noexcept;

} // namespace plex::msg
