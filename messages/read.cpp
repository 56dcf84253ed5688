// The field readers: the queries at the cursor and the typed readers that hand out a
// value and move the cursor on.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/str.h>

#include <cstring>

#include "messages/field.h"
#include "messages/msg.h"

namespace {

using plex::msg::kFieldSize;

bool Fail(X_INT4 error) {
    XutErrNumSet(error);
    return false;
}

XmsgField Refuse(X_INT4 error) {
    XutErrNumSet(error);
    return nullptr;
}

// The field at the cursor of a valid, uncompressed message, after the out pointer check;
// NULL with 508 past the end (a truncation may have left the cursor beyond it).
XmsgField Current(Xmsg msg, const void *out) {
    if (!plex::msg::Valid(msg))
        return nullptr;
    if (out == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (!plex::msg::Ready(msg))
        return nullptr;
    X_INT4 cursor = msg->field_data_buf.read_position;
    if (cursor < 0 || cursor >= kFieldSize * msg->num_fields) {
        XutErrNumSet(X_ERR_END_OF_MSG);
        return nullptr;
    }
    return plex::msg::FieldAt(msg, cursor / kFieldSize);
}

// What a field's value needs before it can be handed out in this process's formats.
enum Conversion { kNone = 0, kOrder = 1, kReal = 2, kChar = 4 };

// The field at the cursor, ready to be read as the given type, or NULL: 508, 12, 510, and
// 31 for a value recorded in other formats than the target, which this reader does not
// convert yet.
XmsgField Start(Xmsg msg, X_INT4 type, const void *out, int conversions, X_UINT2 char_target = 0) {
    XmsgField field = Current(msg, out);
    if (field == nullptr)
        return nullptr;
    if ((field->flags & X_MSG_FIELD_UNKNOWN) != 0)
        return Refuse(X_ERR_VALUE_UNKNOWN);
    if (field->type != type)
        return Refuse(X_ERR_FIELD_TYPE_MISMATCH);
    bool big = (field->flags & X_MSG_FIELD_BIG_ENDIAN) != 0;
    if (((conversions & kOrder) != 0 && big != (XutGetIntFormat() == 1)) ||
        ((conversions & kReal) != 0 &&
         ((field->flags & X_MSG_FIELD_REAL_FORMAT) >> 4) != XutGetRealFormat()) ||
        ((conversions & kChar) != 0 && field->char_format != char_target))
        return Refuse(X_ERR_UNSUPPORTED);
    return field;
}

X_UCHAR *ValueAt(Xmsg msg, XmsgField field) {
    if ((field->flags & X_MSG_FIELD_INLINE) != 0)
        return field->u.value;
    if ((field->flags & X_MSG_FIELD_OFFSET) != 0)
        return msg->variable_data_buf.data + field->u.offset;
    return static_cast<X_UCHAR *>(field->u.fragmented_value);
}

void Advance(Xmsg msg) {
    msg->field_data_buf.read_position += kFieldSize;
}

template <typename T> X_BOOL Scalar(Xmsg msg, X_INT4 type, T *out, int conversions) {
    XmsgField field = Start(msg, type, out, conversions);
    if (field == nullptr)
        return FALSE;
    std::memcpy(out, ValueAt(msg, field), sizeof(T));
    Advance(msg);
    return TRUE;
}

template <typename T> X_BOOL Array(Xmsg msg, X_INT4 type, T **out, X_INT4 *count, int conversions) {
    XmsgField field =
        Start(msg, type, count != nullptr ? static_cast<void *>(out) : nullptr, conversions);
    if (field == nullptr)
        return FALSE;
    *out = reinterpret_cast<T *>(ValueAt(msg, field));
    *count = static_cast<X_INT4>(field->size / sizeof(T));
    Advance(msg);
    return TRUE;
}

X_BOOL Text(Xmsg msg, X_INT4 type, X_STR *out) {
    XmsgField field = Start(msg, type, out, kChar, msg != nullptr ? msg->char_format : 0);
    if (field == nullptr)
        return FALSE;
    *out = reinterpret_cast<X_STR>(ValueAt(msg, field));
    Advance(msg);
    return TRUE;
}

// A block in the variable data: the count, 4 bytes of padding, a slot of 8 bytes per
// string, then the strings one after another. The slots are filled with the strings'
// addresses, checked to end inside the block.
X_BOOL TextArray(Xmsg msg, X_INT4 type, X_STR **out, X_INT4 *count) {
    XmsgField field = Start(msg, type, count != nullptr ? static_cast<void *>(out) : nullptr, kChar,
                            msg != nullptr ? msg->char_format : 0);
    if (field == nullptr)
        return FALSE;
    if ((field->flags & X_MSG_FIELD_INLINE) != 0) {
        *out = nullptr;
        *count = 0;
    } else if ((field->flags & X_MSG_FIELD_OFFSET) != 0) {
        if (((field->flags & X_MSG_FIELD_BIG_ENDIAN) != 0) != (XutGetIntFormat() == 1))
            return Fail(X_ERR_UNSUPPORTED);
        X_UCHAR *block = ValueAt(msg, field);
        X_INT8 size = field->size;
        X_INT4 n = 0;
        if (size < 8)
            return Fail(X_ERR_MSG_CORRUPT);
        std::memcpy(&n, block, 4);
        if (n < 0 || 8 + 8 * static_cast<X_INT8>(n) > size)
            return Fail(X_ERR_MSG_CORRUPT);
        auto *slots = reinterpret_cast<X_STR *>(block + 8);
        X_INT8 at = 8 + 8 * static_cast<X_INT8>(n);
        for (X_INT4 i = 0; i < n; i++) {
            const void *end =
                at < size ? std::memchr(block + at, 0, static_cast<size_t>(size - at)) : nullptr;
            if (end == nullptr)
                return Fail(X_ERR_MSG_CORRUPT);
            at = static_cast<const X_UCHAR *>(end) - block + 1;
        }
        at = 8 + 8 * static_cast<X_INT8>(n);
        for (X_INT4 i = 0; i < n; i++) {
            X_STR text = reinterpret_cast<X_STR>(block + at);
            std::memcpy(&slots[i], &text, sizeof text);
            at += static_cast<X_INT8>(std::strlen(text)) + 1;
        }
        *out = n > 0 ? slots : nullptr;
        *count = n;
    } else {
        *out = field->u.str_ptr;
        *count = static_cast<X_INT4>(field->size);
    }
    Advance(msg);
    return TRUE;
}

} // namespace

X_BOOL XmsgGetCurrent(Xmsg msg, X_INT4 *index) {
    if (index != nullptr)
        *index = 0;
    if (Current(msg, index) == nullptr)
        return FALSE;
    *index = msg->field_data_buf.read_position / kFieldSize;
    return TRUE;
}

X_BOOL XmsgGetCurrentFieldKnown(Xmsg msg, X_INT4 *known) {
    XmsgField field = Current(msg, known);
    if (field == nullptr)
        return FALSE;
    *known = (field->flags & X_MSG_FIELD_UNKNOWN) == 0 ? 1 : 0;
    return TRUE;
}

X_BOOL XmsgGetCurrentFieldType(Xmsg msg, X_INT4 *type) {
    XmsgField field = Current(msg, type);
    if (field == nullptr)
        return FALSE;
    *type = field->type;
    return TRUE;
}

X_BOOL XmsgNextType(Xmsg msg, X_INT4 *type) {
    return XmsgGetCurrentFieldType(msg, type);
}

X_BOOL XmsgNextUnknown(Xmsg msg) {
    int dummy = 0;
    XmsgField field = Current(msg, &dummy);
    if (field == nullptr)
        return FALSE;
    if ((field->flags & X_MSG_FIELD_UNKNOWN) == 0)
        return Fail(X_ERR_VALUE_MISMATCH);
    Advance(msg);
    return TRUE;
}

X_BOOL XmsgNextChar(Xmsg msg, char *value) {
    XmsgField field =
        Start(msg, X_MSG_FT_CHAR, value, kChar, msg != nullptr ? msg->char_format : 0);
    if (field == nullptr)
        return FALSE;
    *value = static_cast<char>(field->u.value[0]);
    Advance(msg);
    return TRUE;
}
X_BOOL XmsgNextByte(Xmsg msg, X_UCHAR *value) {
    return Scalar(msg, X_MSG_FT_BYTE, value, kNone);
}
X_BOOL XmsgNextInt2(Xmsg msg, X_INT2 *value) {
    return Scalar(msg, X_MSG_FT_INT2, value, kOrder);
}
X_BOOL XmsgNextInt4(Xmsg msg, X_INT4 *value) {
    return Scalar(msg, X_MSG_FT_INT4, value, kOrder);
}
X_BOOL XmsgNextInt8(Xmsg msg, X_INT8 *value) {
    return Scalar(msg, X_MSG_FT_INT8, value, kOrder);
}
X_BOOL XmsgNextBool(Xmsg msg, X_INT4 *value) {
    return Scalar(msg, X_MSG_FT_BOOLEAN, value, kOrder);
}
X_BOOL XmsgNextReal4(Xmsg msg, X_REAL4 *value) {
    return Scalar(msg, X_MSG_FT_REAL4, value, kOrder | kReal);
}
X_BOOL XmsgNextReal8(Xmsg msg, X_REAL8 *value) {
    return Scalar(msg, X_MSG_FT_REAL8, value, kOrder | kReal);
}
X_BOOL XmsgNextTimestamp(Xmsg msg, X_REAL8 *value) {
    return Scalar(msg, X_MSG_FT_TIMESTAMP, value, kOrder | kReal);
}
X_BOOL XmsgNextReal16(Xmsg msg, X_REAL16 *value) {
    return Scalar(msg, X_MSG_FT_REAL16, value, kOrder);
}
X_BOOL XmsgNextGuid(Xmsg msg, XutGuid *value) {
    return Scalar(msg, X_MSG_FT_GUID, value, kOrder);
}
X_BOOL XmsgNextInt2Array(Xmsg msg, X_INT2 **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_INT2_ARRAY, array, count, kOrder);
}
X_BOOL XmsgNextInt4Array(Xmsg msg, X_INT4 **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_INT4_ARRAY, array, count, kOrder);
}
X_BOOL XmsgNextInt8Array(Xmsg msg, X_INT8 **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_INT8_ARRAY, array, count, kOrder);
}
X_BOOL XmsgNextBoolArray(Xmsg msg, X_INT4 **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_BOOLEAN_ARRAY, array, count, kOrder);
}
X_BOOL XmsgNextReal4Array(Xmsg msg, X_REAL4 **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_REAL4_ARRAY, array, count, kOrder | kReal);
}
X_BOOL XmsgNextReal8Array(Xmsg msg, X_REAL8 **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_REAL8_ARRAY, array, count, kOrder | kReal);
}
X_BOOL XmsgNextTimestampArray(Xmsg msg, X_REAL8 **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_TIMESTAMP_ARRAY, array, count, kOrder | kReal);
}
X_BOOL XmsgNextReal16Array(Xmsg msg, X_REAL16 **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_REAL16_ARRAY, array, count, kOrder);
}
X_BOOL XmsgNextGuidArray(Xmsg msg, XutGuid **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_GUID_ARRAY, array, count, kOrder);
}
X_BOOL XmsgNextBinary(Xmsg msg, X_PTR *data, X_INT4 *size) {
    XmsgField field =
        Start(msg, X_MSG_FT_BINARY, size != nullptr ? static_cast<void *>(data) : nullptr, kNone);
    if (field == nullptr)
        return FALSE;
    *data = ValueAt(msg, field);
    *size = static_cast<X_INT4>(field->size);
    Advance(msg);
    return TRUE;
}
X_BOOL XmsgNextStr(Xmsg msg, X_STR *value) {
    return Text(msg, X_MSG_FT_STR, value);
}
X_BOOL XmsgNextUtf8(Xmsg msg, X_STR *value) {
    return Text(msg, X_MSG_FT_UTF8, value);
}
X_BOOL XmsgNextStrArray(Xmsg msg, X_STR **array, X_INT4 *count) {
    return TextArray(msg, X_MSG_FT_STR_ARRAY, array, count);
}
X_BOOL XmsgNextUtf8Array(Xmsg msg, X_STR **array, X_INT4 *count) {
    return TextArray(msg, X_MSG_FT_UTF8_ARRAY, array, count);
}

X_BOOL XmsgNextMsg(Xmsg msg, Xmsg *value) {
    XmsgField field = Start(msg, X_MSG_FT_MSG, value, kNone);
    if (field == nullptr)
        return FALSE;
    if ((field->flags & (X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET)) != 0)
        return Fail(X_ERR_UNSUPPORTED); // a packet inside the variable data
    *value = field->u.msg_ptr;
    Advance(msg);
    return TRUE;
}

X_BOOL XmsgNextMsgArray(Xmsg msg, Xmsg **array, X_INT4 *count) {
    XmsgField field = Start(msg, X_MSG_FT_MSG_ARRAY,
                            count != nullptr ? static_cast<void *>(array) : nullptr, kNone);
    if (field == nullptr)
        return FALSE;
    if ((field->flags & (X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET)) != 0)
        return Fail(X_ERR_UNSUPPORTED);
    *array = static_cast<Xmsg *>(field->u.fragmented_value);
    *count = static_cast<X_INT4>(field->size);
    Advance(msg);
    return TRUE;
}

// An inline or offset text becomes an XML value of the field's own that holds a copy, so
// that it never depends on the variable data staying where it is.
X_BOOL XmsgNextXml(Xmsg msg, XutXml *value) {
    XmsgField field = Start(msg, X_MSG_FT_XML, value, kNone);
    if (field == nullptr)
        return FALSE;
    if ((field->flags & (X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET)) != 0) {
        X_UCHAR *text = ValueAt(msg, field);
        if (field->size == 0 || std::memchr(text, 0, field->size) == nullptr)
            return Fail(X_ERR_MSG_CORRUPT);
        XutXml xml = XutXmlCreate(reinterpret_cast<X_CONST_STR>(text));
        if (xml == nullptr)
            return Fail(X_ERR_NO_MEMORY);
        field->flags &= static_cast<X_UCHAR>(~(X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET));
        field->u.fragmented_value = xml;
        msg->fragmented = 1;
    }
    *value = static_cast<XutXml>(field->u.fragmented_value);
    Advance(msg);
    return TRUE;
}
