// Deleting fields, and re-pointing fields appended by reference at new caller data.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/delete.h>
#include <plexcore/msg/names.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/str.h>

#include <cstring>

#include "foundation/core/err.h"
#include "messages/field.h"
#include "messages/msg.h"

namespace {

using plex::msg::kFieldSize;

using plex::ut::Fail;

// The checks of every update, in order: handle and data 3, count 4, type 15, a field not
// held by reference 7, a size word past 2^31 - 1 5. Then the two words are written.
X_BOOL Repoint(XmsgField field, X_INT4 type, const void *data, X_INT8 count, X_INT8 element) {
    // Every check comes before the first write, so a refused update leaves the field as it was.
    if (field == nullptr || data == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (count < 0)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    if (field->type != type)
        return Fail(X_ERR_TYPE_MISMATCH);
    // Only a pointer to caller data may be replaced. An inline or packed value has no such
    // pointer, and overwriting an owned one would lose the memory behind it.
    if ((field->flags & X_MSG_FIELD_BY_REF) == 0)
        return Fail(X_ERR_VALUE_INVALID);
    // The product is formed in 64 bits, so the limit test sees the true value: 2147483647 elements
    // of 8 bytes give 17179869176, which is refused rather than wrapped.
    X_INT8 size = count * element;
    if (size > plex::msg::kMaxSize)
        return Fail(X_ERR_VALUE_TOO_LARGE);
    field->size = static_cast<X_UINT4>(size);
    // The earlier data is not freed, as it belongs to the caller. The new data must outlive the
    // field's use of it.
    field->u.fragmented_value = const_cast<void *>(data);
    return TRUE;
}

X_BOOL RepointText(XmsgField field, X_INT4 type, const char *text) {
    // The size includes the closing zero, so "abc" gives 4. NULL gets length 0 and is left for
    // Repoint to report.
    X_INT8 length = text != nullptr ? static_cast<X_INT8>(std::strlen(text)) + 1 : 0;
    return Repoint(field, type, text, length, 1);
}

} // namespace

X_BOOL XmsgDeleteCurrent(Xmsg msg) {
    if (!plex::msg::Writable(msg) || !plex::msg::Ready(msg))
        return FALSE;
    // The read position is a byte offset into the array of field records. In an empty message the
    // upper bound is 0, so every cursor ends in X_ERR_END_OF_MSG.
    X_INT4 cursor = msg->field_data_buf.read_position;
    if (cursor < 0 || cursor >= kFieldSize * msg->num_fields)
        return Fail(X_ERR_END_OF_MSG);
    X_INT4 index = cursor / kFieldSize;
    XmsgField field = plex::msg::FieldAt(msg, index);
    // Removing the record leaves any bytes in the variable data unused. The mark makes a later
    // CloneInternal rebuild the values instead of copying that buffer whole.
    if ((field->flags & X_MSG_FIELD_INLINE) == 0)
        msg->fragmented = 1;
    // An owned value is one with none of the three location flags. It must be freed while the
    // record still exists, since the record holds the pointer to it.
    if ((field->flags & (X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET | X_MSG_FIELD_BY_REF)) == 0)
        plex::msg::FreeOwnedValue(field);
    XutBufDeleteRange(&msg->field_data_buf, index * kFieldSize, (index + 1) * kFieldSize);
    msg->num_fields--;
    // The cursor moves to the field that took the deleted one's place, or to the new last field if
    // the last was deleted. Of three fields, deleting index 0 leaves it on index 0, and deleting
    // index 2 leaves it on index 1.
    if (msg->num_fields == 0)
        msg->field_data_buf.read_position = 0;
    else if (index == msg->num_fields)
        msg->field_data_buf.read_position = (index - 1) * kFieldSize;
    else
        msg->field_data_buf.read_position = index * kFieldSize;
    if (msg->names != nullptr) {
        // The look-up of a field without a name is no failure of the delete.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        X_STR name = nullptr;
        // The name is looked up under the deleted field's index before the table is updated for
        // that index. The update runs whether or not the field had a name.
        if (XmsgGetNameIndex(msg, index, &name))
            XmsgFieldNameDelete(msg, name);
        XmsgNamesTableUpdate(msg, index);
        XutErrNumRestore(state);
    }
    return TRUE;
}

X_BOOL XmsgDeleteField(Xmsg msg, X_INT4 index) {
    if (!plex::msg::Writable(msg) || !plex::msg::Ready(msg))
        return FALSE;
    if (index < 0 || index >= msg->num_fields)
        return Fail(X_ERR_VALUE_INVALID);
    // Deletion by index works through the cursor, so the caller's previous read position is not
    // kept.
    msg->field_data_buf.read_position = index * kFieldSize;
    return XmsgDeleteCurrent(msg);
}

X_BOOL XmsgFieldUpdateStrPtr(XmsgField field, X_STR value) {
    return RepointText(field, X_MSG_FT_STR, value);
}
X_BOOL XmsgFieldUpdateUtf8Ptr(XmsgField field, X_STR value) {
    return RepointText(field, X_MSG_FT_UTF8, value);
}
X_BOOL XmsgFieldUpdateBinaryPtr(XmsgField field, X_PTR data, X_INT4 size) {
    // The size is already in bytes, hence an element size of 1.
    return Repoint(field, X_MSG_FT_BINARY, data, size, 1);
}
X_BOOL XmsgFieldUpdateInt2ArrayPtr(XmsgField field, X_INT2 *array, X_INT4 count) {
    // sizeof only looks at the type and does not read the array, so a NULL pointer reaches the
    // check in Repoint.
    return Repoint(field, X_MSG_FT_INT2_ARRAY, array, count, sizeof *array);
}
X_BOOL XmsgFieldUpdateInt4ArrayPtr(XmsgField field, X_INT4 *array, X_INT4 count) {
    return Repoint(field, X_MSG_FT_INT4_ARRAY, array, count, sizeof *array);
}
X_BOOL XmsgFieldUpdateInt8ArrayPtr(XmsgField field, X_INT8 *array, X_INT4 count) {
    return Repoint(field, X_MSG_FT_INT8_ARRAY, array, count, sizeof *array);
}
X_BOOL XmsgFieldUpdateReal4ArrayPtr(XmsgField field, X_REAL4 *array, X_INT4 count) {
    return Repoint(field, X_MSG_FT_REAL4_ARRAY, array, count, sizeof *array);
}
X_BOOL XmsgFieldUpdateReal8ArrayPtr(XmsgField field, X_REAL8 *array, X_INT4 count) {
    return Repoint(field, X_MSG_FT_REAL8_ARRAY, array, count, sizeof *array);
}
X_BOOL XmsgFieldUpdateReal16ArrayPtr(XmsgField field, X_REAL16 *array, X_INT4 count) {
    return Repoint(field, X_MSG_FT_REAL16_ARRAY, array, count, sizeof *array);
}
X_BOOL XmsgFieldUpdateTimestampArrayPtr(XmsgField field, X_REAL8 *array, X_INT4 count) {
    return Repoint(field, X_MSG_FT_TIMESTAMP_ARRAY, array, count, sizeof *array);
}
X_BOOL XmsgFieldUpdateBoolArrayPtr(XmsgField field, X_INT4 *array, X_INT4 count) {
    // Booleans are held as X_INT4, so each element counts with that width.
    return Repoint(field, X_MSG_FT_BOOLEAN_ARRAY, array, count, sizeof *array);
}
X_BOOL XmsgFieldUpdateGuidArrayPtr(XmsgField field, XutGuid *array, X_INT4 count) {
    return Repoint(field, X_MSG_FT_GUID_ARRAY, array, count, sizeof *array);
}
X_BOOL XmsgFieldUpdateStrArrayPtr(XmsgField field, X_STR *array, X_INT4 count) {
    // Arrays of pointers store the number of entries, not bytes, hence the element size 1: five
    // strings give size 5. CopyOwned reads the size word of such types in the same way.
    return Repoint(field, X_MSG_FT_STR_ARRAY, array, count, 1);
}
X_BOOL XmsgFieldUpdateUtf8ArrayPtr(XmsgField field, X_STR *array, X_INT4 count) {
    return Repoint(field, X_MSG_FT_UTF8_ARRAY, array, count, 1);
}
X_BOOL XmsgFieldUpdateMsgArrayPtr(XmsgField field, Xmsg *array, X_INT4 count) {
    return Repoint(field, X_MSG_FT_MSG_ARRAY, array, count, 1);
}
X_BOOL XmsgFieldUpdateMsgPtr(XmsgField field, Xmsg value) {
    // A single message has no length of its own, so its size word is 0; the XML update below does
    // the same.
    return Repoint(field, X_MSG_FT_MSG, value, 0, 1);
}
X_BOOL XmsgFieldUpdateXmlPtr(XmsgField field, XutXml value) {
    return Repoint(field, X_MSG_FT_XML, value, 0, 1);
}
