// The appends: every field type by copy, by reference, nested messages and unknown values.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/field.h>
#include <plexcore/ut/charset.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/str.h>

#include <cstring>

#include "foundation/core/alloc.h"
#include "foundation/core/err.h"
#include "messages/field.h"
#include "messages/msg.h"

namespace {

using plex::msg::kMaxSize;

// Gate the appends run before they look at their arguments, so a message that cannot take a field
// is reported ahead of a bad argument. Ready is not asked when Writable has already refused.
bool Begin(Xmsg msg) {
    return plex::msg::Writable(msg) && plex::msg::Ready(msg);
}

using plex::ut::Fail;

// Byte sizes are reckoned in 64 bits; one past 2^31 - 1 fails before anything is read.
bool SizeFits(X_INT8 size) {
    return size <= kMaxSize || Fail(X_ERR_VALUE_TOO_LARGE);
}

// A value of n bytes: in the descriptor when it may be and is at most 8 bytes, else at the
// next offset of the alignment in the variable data.
X_BOOL Value(Xmsg msg, X_INT4 type, const void *bytes, X_INT8 n, X_INT4 align, bool may_inline) {
    // The size is bounded here so that the later cast to X_UINT4 loses nothing. The caller has
    // already run Begin and checked the pointer; neither is repeated here.
    if (!SizeFits(n))
        return FALSE;
    // Three X_INT2 values make 6 bytes and go into the descriptor; three X_INT4 values make 12 and
    // go to the variable data. An empty value is inline too, unless the caller forbids it.
    bool inline_value = may_inline && n <= 8;
    // Alignment may skip up to align - 1 bytes before the value, so the request covers n + align:
    // 12 bytes at alignment 4 ask for 16. This is the last step that can fail, and it comes before
    // the descriptor is begun.
    if (!plex::msg::Expand(msg, inline_value ? n : n + align))
        return FALSE;
    XmsgField field = plex::msg::NewField(msg, type, static_cast<X_UINT4>(n));
    if (inline_value) {
        field->flags |= X_MSG_FIELD_INLINE;
        if (n > 0)
            std::memcpy(field->u.value, bytes, static_cast<size_t>(n));
    } else {
        X_UCHAR *to = plex::msg::PlaceValue(msg, field, align, n);
        if (n > 0)
            std::memcpy(to, bytes, static_cast<size_t>(n));
    }
    // Reached once the descriptor and the bytes are both in place; the refusals above return
    // before it, so a failed append adds no field.
    plex::msg::AddField(msg);
    return TRUE;
}

// A scalar of at most 8 bytes, in its descriptor: built whole and stored at once (inlined,
// so that its size is known where it is copied).
[[gnu::always_inline]] inline X_BOOL Scalar(Xmsg msg, X_INT4 type, const void *bytes, X_INT4 n) {
    // No SizeFits here: the callers pass sizes of 1, 2, 4 or 8 bytes, which fit the descriptor's
    // value.
    if (!Begin(msg) || !plex::msg::Expand(msg, n))
        return FALSE;
    // The record is a local copy, so the message is not touched by the flag and the value until
    // the memcpy below stores the finished descriptor in the next slot. AddField must follow that
    // copy.
    XmsgFieldRec field = plex::msg::FieldHead(msg, type, static_cast<X_UINT4>(n));
    field.flags |= X_MSG_FIELD_INLINE;
    std::memcpy(field.u.value, bytes, static_cast<size_t>(n));
    std::memcpy(plex::msg::NextField(msg), &field, sizeof field);
    plex::msg::AddField(msg);
    return TRUE;
}

// Common path of the fixed-size arrays. Checks run in the order message, pointer, count, so a NULL
// array is refused even with a count of 0, while a non-NULL array with count 0 gives an empty
// field.
template <typename T>
X_BOOL Array(Xmsg msg, X_INT4 type, const T *array, X_INT4 count, bool may_inline = true) {
    if (!Begin(msg))
        return FALSE;
    if (array == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (count < 0)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    // Multiplied in 64 bits: the largest count, 2^31 - 1, times 16 bytes cannot overflow, and
    // Value then refuses the result as too large.
    X_INT8 n = static_cast<X_INT8>(count) * static_cast<X_INT8>(sizeof(T));
    // The alignment comes out as the element size: 2 for X_INT2, 8 for X_REAL8, 16 for XutGuid.
    return Value(msg, type, array, n, alignof(T) < 16 ? sizeof(T) : 16, may_inline);
}

// Stores the string with its terminating NUL, which counts in the size: "1234567" takes 8 bytes
// and stays in the descriptor, one more character moves it to the variable data. The empty string
// is a field of size 1.
X_BOOL Text(Xmsg msg, X_INT4 type, const char *text) {
    if (!Begin(msg))
        return FALSE;
    if (text == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    return Value(msg, type, text, static_cast<X_INT8>(std::strlen(text)) + 1, 1, true);
}

// Packs a string array into one block: the count in 4 bytes, 4 bytes of padding, an 8-byte slot
// per string, then the strings back to back, each with its NUL. A first pass validates and
// measures, a second copies, so a NULL element is found before the message changes.
X_BOOL StrBlock(Xmsg msg, X_INT4 type, X_CONST_STR const *array, X_INT4 count) {
    if (!Begin(msg))
        return FALSE;
    if (array == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (count < 0)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    // For {"ab", "c"} the head is 8 + 16 = 24 bytes and the strings add 3 + 2, so the block is 29
    // bytes.
    X_INT8 block = 8 + 8 * static_cast<X_INT8>(count);
    if (!SizeFits(block))
        return FALSE;
    for (X_INT4 i = 0; i < count; i++) {
        if (array[i] == nullptr)
            return Fail(X_ERR_NULL_POINTER);
        block += static_cast<X_INT8>(std::strlen(array[i])) + 1;
        // Tested after each string, so the sum stays near the limit at most plus one string and a
        // long array stops early.
        if (!SizeFits(block))
            return FALSE;
    }
    // The extra 8 bytes leave room for aligning the block. Unlike Value, this path does not use
    // the descriptor even for an empty array, whose block is exactly 8 bytes.
    if (!SizeFits(block) || !plex::msg::Expand(msg, block + 8))
        return FALSE;
    XmsgField field = plex::msg::NewField(msg, type, static_cast<X_UINT4>(block));
    X_UCHAR *to = plex::msg::PlaceValue(msg, field, 8, block);
    std::memcpy(to, &count, 4);
    // The padding and the slots carry nothing of what the buffer held before.
    std::memset(to + 4, 0, 4 + 8 * static_cast<size_t>(count));
    // Skips the count, the padding and the slots; the strings start here. The slots stay zero.
    to += 8 + 8 * static_cast<size_t>(count);
    for (X_INT4 i = 0; i < count; i++) {
        size_t n = std::strlen(array[i]) + 1;
        std::memcpy(to, array[i], n);
        to += n;
    }
    plex::msg::AddField(msg);
    return TRUE;
}

// A message that may be nested in msg: valid and not msg itself.
using plex::msg::AllNestable;
using plex::msg::Nestable;

// The stored copy of a nested message: read-only, one holder, never a resend.
Xmsg NestedCopy(Xmsg other) {
    Xmsg copy = plex::msg::CloneInternal(other, true);
    if (copy != nullptr) {
        copy->read_only = 1;
        copy->ref_count = 1;
        copy->resend_mode = 0;
    }
    return copy;
}

// Adds a field that holds a pointer to storage made for the message, without the by-reference flag
// that Ref sets. It cannot fail, so the caller must have called Expand already; that way no copy
// is left without a holder. The size is 0 for a single message and the element count for an array.
X_BOOL Owned(Xmsg msg, X_INT4 type, X_UINT4 size, X_PTR value) {
    XmsgField field = plex::msg::NewField(msg, type, size);
    field->char_format = XutGetCharFormatSystemDefault();
    field->u.fragmented_value = value;
    msg->fragmented = 1;
    plex::msg::AddField(msg);
    return TRUE;
}

// A field that refers to the caller's data.
X_BOOL Ref(Xmsg msg, X_INT4 type, X_PTR data, X_INT8 size, XmsgField *out) {
    // The caller's data is not copied: the descriptor holds just the pointer. The data must
    // therefore stay in place for as long as the field is used.
    if (!SizeFits(size) || !plex::msg::Expand(msg, 4))
        return FALSE;
    XmsgField field = plex::msg::NewField(msg, type, static_cast<X_UINT4>(size));
    field->flags |= X_MSG_FIELD_BY_REF;
    field->u.fragmented_value = data;
    msg->fragmented = 1;
    plex::msg::AddField(msg);
    // Written on success alone; after a failure the caller's variable keeps its old content. NULL
    // means the caller does not want the field.
    if (out != nullptr)
        *out = field;
    return TRUE;
}

// Checks of a by-reference append: the message, then the data, then the count.
bool RefBegin(Xmsg msg, const void *data, X_INT4 count) {
    if (!Begin(msg))
        return false;
    if (data == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    return count >= 0 || Fail(X_ERR_VALUE_TOO_SMALL);
}

// By-reference counterpart of Array. The size recorded is in bytes: 5 X_INT4 values give 20. The
// appends of string and message arrays call Ref themselves and record the element count instead.
template <typename T>
X_BOOL RefArray(Xmsg msg, X_INT4 type, T *array, X_INT4 count, XmsgField *out) {
    if (!RefBegin(msg, array, count))
        return FALSE;
    return Ref(msg, type, array, static_cast<X_INT8>(count) * static_cast<X_INT8>(sizeof(T)), out);
}

} // namespace

namespace plex::msg {

// Validity is tested before identity, so a bad handle yields Valid's result and not
// X_ERR_VALUE_INVALID, which stands for a message offered to itself.
bool Nestable(Xmsg msg, Xmsg other) noexcept {
    if (!Valid(other))
        return false;
    if (other != msg)
        return true;
    XutErrNumSet(X_ERR_VALUE_INVALID);
    return false;
}

// Stops at the first element that is refused. With a count of 0 it returns true without reading
// the array, which XmsgAppendUnknown relies on when it passes a placeholder address.
bool AllNestable(Xmsg msg, Xmsg const *array, X_INT4 count) noexcept {
    for (X_INT4 i = 0; i < count; i++)
        if (!Nestable(msg, array[i]))
            return false;
    return true;
}

} // namespace plex::msg

X_BOOL XmsgAppendChar(Xmsg msg, char value) {
    return Scalar(msg, X_MSG_FT_CHAR, &value, 1);
}

X_BOOL XmsgAppendByte(Xmsg msg, X_UCHAR value) {
    return Scalar(msg, X_MSG_FT_BYTE, &value, 1);
}

X_BOOL XmsgAppendInt2(Xmsg msg, X_INT2 value) {
    return Scalar(msg, X_MSG_FT_INT2, &value, 2);
}

X_BOOL XmsgAppendInt4(Xmsg msg, X_INT4 value) {
    return Scalar(msg, X_MSG_FT_INT4, &value, 4);
}

X_BOOL XmsgAppendInt8(Xmsg msg, X_INT8 value) {
    return Scalar(msg, X_MSG_FT_INT8, &value, 8);
}

// The value arrives as a double and is narrowed first, because the field holds 4 bytes. 0.1 is
// stored as the nearest float, not as the double that was passed.
X_BOOL XmsgAppendReal4(Xmsg msg, X_REAL8 value) {
    X_REAL4 rounded = static_cast<X_REAL4>(value);
    return Scalar(msg, X_MSG_FT_REAL4, &rounded, 4);
}

X_BOOL XmsgAppendReal8(Xmsg msg, X_REAL8 value) {
    return Scalar(msg, X_MSG_FT_REAL8, &value, 8);
}

X_BOOL XmsgAppendTimestamp(Xmsg msg, X_REAL8 value) {
    return Scalar(msg, X_MSG_FT_TIMESTAMP, &value, 8);
}

// The 4 bytes are stored as given; a value such as 2 is not turned into TRUE.
X_BOOL XmsgAppendBool(Xmsg msg, X_INT4 value) {
    return Scalar(msg, X_MSG_FT_BOOLEAN, &value, 4);
}

// The buffer starts as zeros, so bytes 10 to 15 are zero in the message and do not carry whatever
// the argument's padding held.
X_BOOL XmsgAppendReal16(Xmsg msg, X_REAL16 value) {
    if (!Begin(msg))
        return FALSE;
    // Only the first 10 bytes of a long double passed by value are significant.
    X_UCHAR bytes[16] = {};
    std::memcpy(bytes, &value, 10);
    return Value(msg, X_MSG_FT_REAL16, bytes, 16, 16, false);
}

X_BOOL XmsgAppendGuid(Xmsg msg, XutGuid value) {
    static_assert(sizeof(XutGuid) == 16);
    if (!Begin(msg))
        return FALSE;
    return Value(msg, X_MSG_FT_GUID, &value, 16, 16, false);
}

X_BOOL XmsgAppendStr(Xmsg msg, X_CONST_STR value) {
    return Text(msg, X_MSG_FT_STR, value);
}

X_BOOL XmsgAppendUtf8(Xmsg msg, X_CONST_STR value) {
    return Text(msg, X_MSG_FT_UTF8, value);
}

// Stores the document's text, as a string append would, and keeps no hold on the XutXml object, so
// the caller may destroy it afterwards. A failed XutXmlGetStr is reported as X_ERR_NULL_POINTER,
// like a NULL value; a NULL text is stored as the empty string.
X_BOOL XmsgAppendXml(Xmsg msg, XutXml value) {
    if (!Begin(msg))
        return FALSE;
    X_STR text = nullptr;
    if (value == nullptr || !XutXmlGetStr(value, &text))
        return Fail(X_ERR_NULL_POINTER);
    return Text(msg, X_MSG_FT_XML, text != nullptr ? text : "");
}

// A size of 0 is accepted and gives an empty field, but data must still be non-NULL. Eight bytes
// fit in the descriptor; nine go to an 8-byte boundary in the variable data.
X_BOOL XmsgAppendBinary(Xmsg msg, const void *data, X_INT4 size) {
    if (!Begin(msg))
        return FALSE;
    if (data == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (size < 0)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    return Value(msg, X_MSG_FT_BINARY, data, size, 8, true);
}

X_BOOL XmsgAppendInt2Array(Xmsg msg, const X_INT2 *array, X_INT4 count) {
    return Array(msg, X_MSG_FT_INT2_ARRAY, array, count);
}

X_BOOL XmsgAppendInt4Array(Xmsg msg, const X_INT4 *array, X_INT4 count) {
    return Array(msg, X_MSG_FT_INT4_ARRAY, array, count);
}

X_BOOL XmsgAppendInt8Array(Xmsg msg, const X_INT8 *array, X_INT4 count) {
    return Array(msg, X_MSG_FT_INT8_ARRAY, array, count);
}

X_BOOL XmsgAppendReal4Array(Xmsg msg, const X_REAL4 *array, X_INT4 count) {
    return Array(msg, X_MSG_FT_REAL4_ARRAY, array, count);
}

X_BOOL XmsgAppendReal8Array(Xmsg msg, const X_REAL8 *array, X_INT4 count) {
    return Array(msg, X_MSG_FT_REAL8_ARRAY, array, count);
}

X_BOOL XmsgAppendTimestampArray(Xmsg msg, const X_REAL8 *array, X_INT4 count) {
    return Array(msg, X_MSG_FT_TIMESTAMP_ARRAY, array, count);
}

X_BOOL XmsgAppendBoolArray(Xmsg msg, const X_INT4 *array, X_INT4 count) {
    return Array(msg, X_MSG_FT_BOOLEAN_ARRAY, array, count);
}

// The caller's 16 bytes of each element travel as they are.
X_BOOL XmsgAppendReal16Array(Xmsg msg, const X_REAL16 *array, X_INT4 count) {
    return Array(msg, X_MSG_FT_REAL16_ARRAY, array, count, false);
}

// Inlining is turned off, which matters for a count of 0: 16-byte elements exceed the descriptor
// anyway, but an empty array would otherwise get the inline flag.
X_BOOL XmsgAppendGuidArray(Xmsg msg, const XutGuid *array, X_INT4 count) {
    return Array(msg, X_MSG_FT_GUID_ARRAY, array, count, false);
}

X_BOOL XmsgAppendStrArray(Xmsg msg, X_CONST_STR const *array, X_INT4 count) {
    return StrBlock(msg, X_MSG_FT_STR_ARRAY, array, count);
}

X_BOOL XmsgAppendUtf8Array(Xmsg msg, X_CONST_STR const *array, X_INT4 count) {
    return StrBlock(msg, X_MSG_FT_UTF8_ARRAY, array, count);
}

// Room is secured before the clone is made, so nothing can fail between NestedCopy and Owned and
// leave the clone behind. Later changes to other do not reach the copy.
X_BOOL XmsgAppendMsg(Xmsg msg, Xmsg other) {
    if (!Begin(msg) || !Nestable(msg, other) || !plex::msg::Expand(msg, 4))
        return FALSE;
    Xmsg copy = NestedCopy(other);
    if (copy == nullptr)
        return FALSE;
    return Owned(msg, X_MSG_FT_MSG, 0, copy);
}

X_BOOL XmsgAppendMsgArray(Xmsg msg, Xmsg const *array, X_INT4 count) {
    if (!Begin(msg))
        return FALSE;
    if (array == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (count < 0)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    // Every element is checked before anything is allocated, so a bad one in the middle leaves
    // nothing to undo.
    if (!AllNestable(msg, array, count) || !plex::msg::Expand(msg, 4))
        return FALSE;
    // One slot is allocated even for a count of 0, so the field holds a real pointer and NULL
    // means an allocation failure.
    auto *copies =
        static_cast<Xmsg *>(X_CALLOC(sizeof(Xmsg) * (count > 0 ? static_cast<size_t>(count) : 1)));
    if (copies == nullptr)
        return Fail(X_ERR_NO_MEMORY);
    for (X_INT4 i = 0; i < count; i++) {
        copies[i] = NestedCopy(array[i]);
        if (copies[i] == nullptr) {
            // The error number of the failed clone is saved over the cleanup, so that the caller
            // sees why the append failed and not what the destroying calls may set.
            X_INT4 state[X_ERR_STATE_WORDS];
            XutErrNumSave(state);
            // Copies 0 to i - 1 exist; slot i is the NULL one. NestedCopy made them read-only, so
            // that mark is taken off before each is destroyed.
            for (X_INT4 j = 0; j < i; j++) {
                copies[j]->read_only = 0;
                XmsgDestroy(copies[j]);
            }
            X_FREE(copies);
            XutErrNumRestore(state);
            return FALSE;
        }
    }
    return Owned(msg, X_MSG_FT_MSG_ARRAY, static_cast<X_UINT4>(count), copies);
}

// Adds two fields, the string and then the number, which is tried only when the string was stored.
// The message is checked first so that its error takes precedence over a NULL string.
X_BOOL XmsgAppendStrReal8(Xmsg msg, X_CONST_STR string, X_REAL8 value) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (string == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    return XmsgAppendStr(msg, string) && XmsgAppendReal8(msg, value);
}

// The count of 0 merely satisfies RefBegin's count test. The length is measured now, NUL included,
// and is not updated if the caller later changes the string.
X_BOOL XmsgAppendStrPtr(Xmsg msg, X_STR value, XmsgField *field) {
    if (!RefBegin(msg, value, 0))
        return FALSE;
    return Ref(msg, X_MSG_FT_STR, value, static_cast<X_INT8>(std::strlen(value)) + 1, field);
}

X_BOOL XmsgAppendUtf8Ptr(Xmsg msg, X_STR value, XmsgField *field) {
    if (!RefBegin(msg, value, 0))
        return FALSE;
    return Ref(msg, X_MSG_FT_UTF8, value, static_cast<X_INT8>(std::strlen(value)) + 1, field);
}

X_BOOL XmsgAppendBinaryPtr(Xmsg msg, X_PTR data, X_INT4 size, XmsgField *field) {
    if (!RefBegin(msg, data, size))
        return FALSE;
    return Ref(msg, X_MSG_FT_BINARY, data, size, field);
}

X_BOOL XmsgAppendInt2ArrayPtr(Xmsg msg, X_INT2 *array, X_INT4 count, XmsgField *field) {
    return RefArray(msg, X_MSG_FT_INT2_ARRAY, array, count, field);
}

X_BOOL XmsgAppendInt4ArrayPtr(Xmsg msg, X_INT4 *array, X_INT4 count, XmsgField *field) {
    return RefArray(msg, X_MSG_FT_INT4_ARRAY, array, count, field);
}

X_BOOL XmsgAppendInt8ArrayPtr(Xmsg msg, X_INT8 *array, X_INT4 count, XmsgField *field) {
    return RefArray(msg, X_MSG_FT_INT8_ARRAY, array, count, field);
}

X_BOOL XmsgAppendReal4ArrayPtr(Xmsg msg, X_REAL4 *array, X_INT4 count, XmsgField *field) {
    return RefArray(msg, X_MSG_FT_REAL4_ARRAY, array, count, field);
}

X_BOOL XmsgAppendReal8ArrayPtr(Xmsg msg, X_REAL8 *array, X_INT4 count, XmsgField *field) {
    return RefArray(msg, X_MSG_FT_REAL8_ARRAY, array, count, field);
}

X_BOOL XmsgAppendReal16ArrayPtr(Xmsg msg, X_REAL16 *array, X_INT4 count, XmsgField *field) {
    return RefArray(msg, X_MSG_FT_REAL16_ARRAY, array, count, field);
}

X_BOOL XmsgAppendTimestampArrayPtr(Xmsg msg, X_REAL8 *array, X_INT4 count, XmsgField *field) {
    return RefArray(msg, X_MSG_FT_TIMESTAMP_ARRAY, array, count, field);
}

X_BOOL XmsgAppendBoolArrayPtr(Xmsg msg, X_INT4 *array, X_INT4 count, XmsgField *field) {
    return RefArray(msg, X_MSG_FT_BOOLEAN_ARRAY, array, count, field);
}

X_BOOL XmsgAppendGuidArrayPtr(Xmsg msg, XutGuid *array, X_INT4 count, XmsgField *field) {
    return RefArray(msg, X_MSG_FT_GUID_ARRAY, array, count, field);
}

// The recorded size is the number of strings, not bytes. The elements are neither measured nor
// tested for NULL, unlike in StrBlock.
X_BOOL XmsgAppendStrArrayPtr(Xmsg msg, X_STR *array, X_INT4 count, XmsgField *field) {
    if (!RefBegin(msg, array, count))
        return FALSE;
    return Ref(msg, X_MSG_FT_STR_ARRAY, array, count, field);
}

X_BOOL XmsgAppendUtf8ArrayPtr(Xmsg msg, X_STR *array, X_INT4 count, XmsgField *field) {
    if (!RefBegin(msg, array, count))
        return FALSE;
    return Ref(msg, X_MSG_FT_UTF8_ARRAY, array, count, field);
}

// Each element must be valid and different from msg, as for the copying append, but the messages
// stay the caller's: no clone is made and no read-only mark is set.
X_BOOL XmsgAppendMsgArrayPtr(Xmsg msg, Xmsg *array, X_INT4 count, XmsgField *field) {
    if (!RefBegin(msg, array, count) || !AllNestable(msg, array, count))
        return FALSE;
    return Ref(msg, X_MSG_FT_MSG_ARRAY, array, count, field);
}

// Uses Begin and not RefBegin, since Nestable already judges other. The size is 0, as in
// XmsgAppendMsg; the pointer is the whole value.
X_BOOL XmsgAppendMsgPtr(Xmsg msg, Xmsg other, XmsgField *field) {
    if (!Begin(msg) || !Nestable(msg, other))
        return FALSE;
    return Ref(msg, X_MSG_FT_MSG, other, 0, field);
}

X_BOOL XmsgAppendXmlPtr(Xmsg msg, XutXml value, XmsgField *field) {
    if (!RefBegin(msg, value, 0))
        return FALSE;
    return Ref(msg, X_MSG_FT_XML, value, 0, field);
}

// Adds a placeholder of the requested type through the normal appends, then flags it as unknown.
// The field thus has a well-formed value, zero or empty for most types, and its size fits its
// type.
X_BOOL XmsgAppendUnknown(Xmsg msg, X_INT4 code) {
    if (!Begin(msg))
        return FALSE;
    if (!plex::msg::IsFieldType(code))
        return Fail(X_ERR_FIELD_TYPE_INVALID);
    // Source of the zero values, long enough for the widest scalar, the 16-byte real or GUID.
    static const X_UCHAR zeros[16] = {};
    // Element type does not matter for an empty array: any non-NULL address will do.
    const auto *none = reinterpret_cast<const X_INT8 *>(zeros);
    X_BOOL made = FALSE;
    switch (code) {
    case X_MSG_FT_CHAR:
        made = XmsgAppendChar(msg, 0);
        break;
    case X_MSG_FT_BINARY:
        made = XmsgAppendBinary(msg, zeros, 1);
        break;
    case X_MSG_FT_STR:
        made = XmsgAppendStr(msg, "");
        break;
    case X_MSG_FT_UTF8:
        made = XmsgAppendUtf8(msg, "");
        break;
    case X_MSG_FT_STR_ARRAY:
    case X_MSG_FT_UTF8_ARRAY: {
        // StrBlock refuses a NULL array, so a one-element array is passed with a count of 0; the
        // element is not read. The result is an 8-byte block with a zero count.
        X_CONST_STR empty[1] = {""};
        made = StrBlock(msg, code, empty, 0);
        break;
    }
    case X_MSG_FT_INT2:
    case X_MSG_FT_INT4:
    case X_MSG_FT_INT8:
    case X_MSG_FT_REAL4:
    case X_MSG_FT_REAL8:
    case X_MSG_FT_TIMESTAMP:
    case X_MSG_FT_BOOLEAN:
    case X_MSG_FT_BYTE: {
        // Sizes indexed by type code. The table ends at X_MSG_FT_BYTE, so a type added to this
        // case needs a code no greater than that and its own entry; without an entry its size
        // would be 0.
        X_INT4 sizes[X_MSG_FT_BYTE + 1] = {};
        sizes[X_MSG_FT_INT2] = 2;
        sizes[X_MSG_FT_INT4] = sizes[X_MSG_FT_REAL4] = sizes[X_MSG_FT_BOOLEAN] = 4;
        sizes[X_MSG_FT_INT8] = sizes[X_MSG_FT_REAL8] = sizes[X_MSG_FT_TIMESTAMP] = 8;
        sizes[X_MSG_FT_BYTE] = 1;
        made = Scalar(msg, code, zeros, sizes[code]);
        break;
    }
    case X_MSG_FT_REAL16:
    case X_MSG_FT_GUID:
        made = Value(msg, code, zeros, 16, 16, false);
        break;
    case X_MSG_FT_REAL16_ARRAY:
    case X_MSG_FT_GUID_ARRAY:
        // Empty and not inline, matching what the copying appends of these arrays produce for a
        // count of 0.
        made = Value(msg, code, zeros, 0, 16, false);
        break;
    case X_MSG_FT_XML: {
        // A temporary document; XmsgAppendXml copies its text, so it can be destroyed whether or
        // not the append succeeded.
        XutXml empty = XutXmlCreate("");
        if (empty == nullptr)
            return Fail(X_ERR_NO_MEMORY);
        made = XmsgAppendXml(msg, empty);
        XutXmlDestroy(empty);
        break;
    }
    case X_MSG_FT_MSG: {
        Xmsg info = XmsgAllocInternal(-40, 16, 16, 0);
        if (info == nullptr)
            return FALSE;
        // The placeholder is a small message with the single string "UNKNOWN". XmsgAppendMsg nests
        // a clone, so info itself is still this function's to destroy.
        made = XmsgAppendStr(info, "UNKNOWN") && XmsgAppendMsg(msg, info);
        X_INT4 state[X_ERR_STATE_WORDS];
        // Keeps the append's error number from being replaced while info is destroyed.
        XutErrNumSave(state);
        XmsgDestroy(info);
        XutErrNumRestore(state);
        break;
    }
    case X_MSG_FT_MSG_ARRAY:
        // The address serves just to pass the NULL test; with a count of 0 no element is read.
        made = XmsgAppendMsgArray(msg, reinterpret_cast<Xmsg const *>(zeros), 0);
        break;
    default: {
        // The numeric arrays: empty, inline.
        made = Value(msg, code, none, 0, plex::msg::ElementSize(code), true);
        break;
    }
    }
    // The new field is the last one, at num_fields - 1. The test matters: after a failed append
    // that index would name an earlier field, which would wrongly become unknown.
    if (made)
        plex::msg::FieldAt(msg, msg->num_fields - 1)->flags |= X_MSG_FIELD_UNKNOWN;
    return made;
}
