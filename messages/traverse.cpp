// The traversal: every field of a message read with the reader of its type and handed to
// the caller's function with its type, value, count, index and name.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/lists.h>
#include <plexcore/msg/names.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/out.h>

#include "foundation/core/catalog_msgs.h"
#include "foundation/diag/out.h"
#include "messages/field.h"
#include "messages/msg.h"

namespace {

using plex::msg::kFieldSize;

// The traversal's own storage for one field: the copy of a scalar, the pointer an array,
// string or message reader yields, and the count.
struct Slot {
    union {
        char c;
        X_UCHAR b;
        X_INT2 i2;
        X_INT4 i4;
        X_INT8 i8;
        X_REAL4 r4;
        X_REAL8 r8;
        X_REAL16 r16;
        XutGuid guid;
    } copy;
    X_PTR ptr;
    X_INT4 count;
};

// Reads the field at the cursor into the slot with the reader of its type. Returns whether
// the read succeeded; value and count are set for a success only (and for a text whose
// conversion failed, which still hands out the text as received).
bool ReadField(Xmsg msg, X_INT4 type, Slot &slot, X_PTR *value, X_INT4 **count) {
    bool ok = false;
    bool scalar = true;
    bool array = false;
    switch (type) {
    case X_MSG_FT_CHAR:
        ok = XmsgNextChar(msg, &slot.copy.c);
        break;
    case X_MSG_FT_BYTE:
        ok = XmsgNextByte(msg, &slot.copy.b);
        break;
    case X_MSG_FT_INT2:
        ok = XmsgNextInt2(msg, &slot.copy.i2);
        break;
    case X_MSG_FT_INT4:
        ok = XmsgNextInt4(msg, &slot.copy.i4);
        break;
    case X_MSG_FT_BOOLEAN:
        ok = XmsgNextBool(msg, &slot.copy.i4);
        break;
    case X_MSG_FT_INT8:
        ok = XmsgNextInt8(msg, &slot.copy.i8);
        break;
    case X_MSG_FT_REAL4:
        ok = XmsgNextReal4(msg, &slot.copy.r4);
        break;
    case X_MSG_FT_REAL8:
        ok = XmsgNextReal8(msg, &slot.copy.r8);
        break;
    case X_MSG_FT_TIMESTAMP:
        ok = XmsgNextTimestamp(msg, &slot.copy.r8);
        break;
    case X_MSG_FT_REAL16:
        ok = XmsgNextReal16(msg, &slot.copy.r16);
        break;
    case X_MSG_FT_GUID:
        ok = XmsgNextGuid(msg, &slot.copy.guid);
        break;
    default:
        scalar = false;
        break;
    }
    if (scalar) {
        if (ok)
            *value = &slot.copy;
        return ok;
    }
    switch (type) {
    case X_MSG_FT_STR:
    case X_MSG_FT_UTF8: {
        X_STR text = nullptr;
        ok = (type == X_MSG_FT_STR ? XmsgNextStr : XmsgNextUtf8)(msg, &text);
        // A text whose conversion failed is passed as it came.
        if (text != nullptr)
            *value = text;
        return ok || text != nullptr;
    }
    case X_MSG_FT_XML: {
        XutXml xml = nullptr;
        ok = XmsgNextXml(msg, &xml);
        slot.ptr = xml;
        break;
    }
    case X_MSG_FT_MSG: {
        Xmsg nested = nullptr;
        ok = XmsgNextMsg(msg, &nested);
        slot.ptr = nested;
        break;
    }
    case X_MSG_FT_BINARY:
        ok = XmsgNextBinary(msg, &slot.ptr, &slot.count);
        array = true;
        break;
    case X_MSG_FT_STR_ARRAY:
        ok = XmsgNextStrArray(msg, reinterpret_cast<X_STR **>(&slot.ptr), &slot.count);
        array = true;
        break;
    case X_MSG_FT_UTF8_ARRAY:
        ok = XmsgNextUtf8Array(msg, reinterpret_cast<X_STR **>(&slot.ptr), &slot.count);
        array = true;
        break;
    case X_MSG_FT_MSG_ARRAY:
        ok = XmsgNextMsgArray(msg, reinterpret_cast<Xmsg **>(&slot.ptr), &slot.count);
        array = true;
        break;
    case X_MSG_FT_INT2_ARRAY:
        ok = XmsgNextInt2Array(msg, reinterpret_cast<X_INT2 **>(&slot.ptr), &slot.count);
        array = true;
        break;
    case X_MSG_FT_INT4_ARRAY:
        ok = XmsgNextInt4Array(msg, reinterpret_cast<X_INT4 **>(&slot.ptr), &slot.count);
        array = true;
        break;
    case X_MSG_FT_BOOLEAN_ARRAY:
        ok = XmsgNextBoolArray(msg, reinterpret_cast<X_INT4 **>(&slot.ptr), &slot.count);
        array = true;
        break;
    case X_MSG_FT_INT8_ARRAY:
        ok = XmsgNextInt8Array(msg, reinterpret_cast<X_INT8 **>(&slot.ptr), &slot.count);
        array = true;
        break;
    case X_MSG_FT_REAL4_ARRAY:
        ok = XmsgNextReal4Array(msg, reinterpret_cast<X_REAL4 **>(&slot.ptr), &slot.count);
        array = true;
        break;
    case X_MSG_FT_REAL8_ARRAY:
        ok = XmsgNextReal8Array(msg, reinterpret_cast<X_REAL8 **>(&slot.ptr), &slot.count);
        array = true;
        break;
    case X_MSG_FT_TIMESTAMP_ARRAY:
        ok = XmsgNextTimestampArray(msg, reinterpret_cast<X_REAL8 **>(&slot.ptr), &slot.count);
        array = true;
        break;
    case X_MSG_FT_REAL16_ARRAY:
        ok = XmsgNextReal16Array(msg, reinterpret_cast<X_REAL16 **>(&slot.ptr), &slot.count);
        array = true;
        break;
    case X_MSG_FT_GUID_ARRAY:
        ok = XmsgNextGuidArray(msg, reinterpret_cast<XutGuid **>(&slot.ptr), &slot.count);
        array = true;
        break;
    default:
        return false;
    }
    if (ok) {
        *value = slot.ptr;
        if (array)
            *count = &slot.count;
    }
    return ok;
}

X_INT4 Rewind(Xmsg msg, X_INT4 result) {
    msg->field_data_buf.read_position = 0;
    return result;
}

} // namespace

X_INT4 XmsgTraverse(Xmsg msg, XmsgTraverseFunc func, X_PTR arg) {
    if (!plex::msg::Valid(msg) || !plex::msg::Ready(msg))
        return 0;
    if (func == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    // The function may change the message: the count is read again for every field.
    for (X_INT4 index = 0; index < msg->num_fields; index++) {
        if (static_cast<X_INT8>(index + 1) * kFieldSize > msg->field_data_buf.size)
            break;
        msg->field_data_buf.read_position = index * kFieldSize;
        XmsgField field = plex::msg::FieldAt(msg, index);
        X_INT2 type = field->type;
        Slot slot{};
        XmsgTraverseRec rec{&type, 0, nullptr, nullptr, field, index, nullptr};
        X_STR name = nullptr;
        if (msg->names != nullptr && XmsgGetNameIndex(msg, index, &name))
            rec.name = name;
        if ((field->flags & X_MSG_FIELD_UNKNOWN) != 0) {
            rec.unknown = 1;
            XmsgNextUnknown(msg);
        } else if (!plex::msg::IsFieldType(type)) {
            if (plex::ut::CatalogWants(2))
                XutOutCat(2, plex::ut::msg::kMsgFieldTypeNoReader, static_cast<long>(type),
                          static_cast<long>(index) * kFieldSize);
            continue;
        } else if (!ReadField(msg, type, slot, &rec.value, &rec.count)) {
            // What a failed read left behind is not handed on.
            rec.unknown = 1;
            rec.value = nullptr;
            rec.count = nullptr;
            msg->field_data_buf.read_position = (index + 1) * kFieldSize;
        }
        if (X_INT4 result = func(msg, &rec, arg); result != 0)
            return Rewind(msg, result);
    }
    Rewind(msg, 0);
    XutErrNumSet(X_ERR_END_OF_TRAVERSAL);
    return 0;
}
