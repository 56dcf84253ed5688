// The field area: descriptors, the growth of the two buffers, the cursor, size words, the
// values a message owns, and the check of descriptors received from a peer.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/field.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/str.h>

#include <cstring>

#include "foundation/core/alloc.h"
#include "messages/field.h"
#include "messages/msg.h"

namespace plex::msg {

// Keeps a message's descriptors and their values in step: it sizes values by type code, makes room
// in the descriptor and variable data buffers, places values and frees those the message owns. An
// append first secures room through Expand, then writes a descriptor, places the value and finally
// counts the field with AddField. A pinned block is moved rather than resized, and its old memory
// waits on the message's retired list until FreeRetired runs. Descriptors from a peer go through
// ReceivedFieldValid, which joins the type tables with bounds checks.
bool IsFieldType(X_INT4 code) noexcept {
    return (code >= X_MSG_FT_CHAR && code <= X_MSG_FT_MSG_ARRAY) || code == X_MSG_FT_GUID ||
           code == X_MSG_FT_GUID_ARRAY || (code >= X_MSG_FT_XML && code <= X_MSG_FT_BYTE);
}

X_INT4 ElementSize(X_INT4 code) noexcept {
    switch (code) {
    case X_MSG_FT_INT2_ARRAY:
        return 2;
    case X_MSG_FT_INT4_ARRAY:
    case X_MSG_FT_REAL4_ARRAY:
    case X_MSG_FT_BOOLEAN_ARRAY:
        return 4;
    case X_MSG_FT_INT8_ARRAY:
    case X_MSG_FT_REAL8_ARRAY:
    case X_MSG_FT_TIMESTAMP_ARRAY:
        return 8;
    case X_MSG_FT_REAL16_ARRAY:
    case X_MSG_FT_GUID_ARRAY:
        return 16;
    default:
        return 0;
    }
}

X_INT4 PackedAlignment(X_INT4 code) noexcept {
    switch (code) {
    case X_MSG_FT_CHAR:
    case X_MSG_FT_STR:
    case X_MSG_FT_UTF8:
    case X_MSG_FT_BYTE:
        return 1;
    case X_MSG_FT_INT2:
    case X_MSG_FT_INT2_ARRAY:
        return 2;
    case X_MSG_FT_INT4:
    case X_MSG_FT_INT4_ARRAY:
    case X_MSG_FT_REAL4:
    case X_MSG_FT_REAL4_ARRAY:
    case X_MSG_FT_BOOLEAN:
    case X_MSG_FT_BOOLEAN_ARRAY:
        return 4;
    default:
        return 8;
    }
}

bool BufMakeRoom(XutBuf buffer, X_INT8 needed) noexcept {
    if (needed <= buffer->allocated_size)
        return true;
    if (needed > kMaxSize) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return false;
    }
    if (buffer->is_static) {
        // Memory of the caller's (a message built in refer mode) is never grown in place:
        // its contents move into memory of the message's own.
        X_INT4 keep = buffer->size;
        // At least one byte is requested, because an allocation of zero bytes may yield NULL and
        // would pass for exhausted memory here.
        auto *owned = static_cast<X_UCHAR *>(X_MALLOC(static_cast<X_SIZE>(keep > 0 ? keep : 1)));
        if (owned == nullptr) {
            XutErrNumSet(X_ERR_NO_MEMORY);
            return false;
        }
        if (keep > 0)
            std::memcpy(owned, buffer->data, static_cast<size_t>(keep));
        buffer->data = owned;
        buffer->allocated_size = keep > 0 ? keep : 1;
        // From here the block belongs to the buffer even if the growth below is refused;
        // FieldBufMakeRoom relies on this flag to know there is a copy to free.
        buffer->is_static = 0;
    }
    X_UCHAR *before = buffer->data;
    X_INT4 before_size = buffer->allocated_size;
    if (!XutBufGrow(buffer, static_cast<X_INT4>(needed)))
        return false;
    if (buffer->data == nullptr) {
        // The allocation was refused: keep what the buffer held.
        buffer->data = before;
        buffer->allocated_size = before_size;
        XutErrNumSet(X_ERR_NO_MEMORY);
        return false;
    }
    return true;
}

} // namespace plex::msg

// A block kept for what readers handed out of it.
struct XmsgRetiredBlock {
    XmsgRetiredBlock *next;
    X_UCHAR *block;
};

namespace plex::msg {

// Ownership of block passes to the message only on success. On failure the list is unchanged and
// the caller still has to deal with the block.
bool Retire(Xmsg msg, X_UCHAR *block) noexcept {
    auto *node = static_cast<XmsgRetiredBlock *>(X_MALLOC(sizeof(XmsgRetiredBlock)));
    if (node == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return false;
    }
    node->next = msg->retired;
    node->block = block;
    msg->retired = node;
    return true;
}

void FreeRetired(Xmsg msg) noexcept {
    while (XmsgRetiredBlock *node = msg->retired) {
        msg->retired = node->next;
        X_FREE(node->block);
        X_FREE(node);
    }
}

// The buffer must be one of the message's own two, since anything but field_data_buf is taken for
// the variable data when the pin is chosen. A pinned block may be neither resized nor freed here,
// as readers hold pointers into it.
bool FieldBufMakeRoom(Xmsg msg, XutBuf buffer, X_INT8 needed) noexcept {
    if (needed <= buffer->allocated_size)
        return true;
    X_UCHAR &pinned = buffer == &msg->field_data_buf ? msg->fields_pinned : msg->data_pinned;
    if (!pinned || buffer->is_static) {
        // The caller's memory is left where it is in any case.
        if (!BufMakeRoom(buffer, needed))
            return false;
        pinned = 0;
        return true;
    }
    // Grown as memory of the caller's would be: the contents move, the old block stays.
    XutBufRec moved = *buffer;
    // Marking the working copy static makes BufMakeRoom copy the contents to a new block instead
    // of resizing the pinned one. The real buffer is not touched until both the growth and the
    // retiring have succeeded.
    moved.is_static = 1;
    if (!BufMakeRoom(&moved, needed)) {
        // The copy made before the growth was refused is ours alone.
        if (moved.data != buffer->data && !moved.is_static)
            X_FREE(moved.data);
        return false;
    }
    // Retiring can itself run out of memory, so it comes before the swap: on failure the new block
    // is dropped and the message goes on with the old one, still pinned.
    if (!Retire(msg, buffer->data)) {
        X_FREE(moved.data);
        return false;
    }
    *buffer = moved;
    pinned = 0;
    return true;
}

bool ExpandSlow(Xmsg msg, X_INT8 value_size) noexcept {
    if (value_size < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return false;
    }
    if (value_size > kMaxSize) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return false;
    }
    X_INT8 fields = static_cast<X_INT8>(msg->field_data_buf.size) + kFieldSize;
    // The value's size is rounded up to a multiple of 8, so 13 bytes reserve 16. The sum is done
    // in 64 bits after the range checks above, so it cannot overflow before it is compared with
    // kMaxSize.
    X_INT8 values = static_cast<X_INT8>(msg->variable_data_buf.size) + ((value_size + 7) & ~7LL);
    if (fields > kMaxSize || values > kMaxSize) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return false;
    }
    return FieldBufMakeRoom(msg, &msg->field_data_buf, fields) &&
           FieldBufMakeRoom(msg, &msg->variable_data_buf, values);
}

// Room must have been secured beforehand, as nothing is checked here. Storing an offset rather
// than a pointer keeps the value findable when the variable data moves to another block.
X_UCHAR *PlaceValue(Xmsg msg, XmsgField field, X_INT4 align, X_INT8 size) noexcept {
    XutBufRec &var = msg->variable_data_buf;
    // Rounds up to align, which has to be a power of two. With var.size 13 and align 8, (13 + 7) &
    // ~7 gives 16; bytes 13 to 15 become the gap, and a value of 4 bytes leaves var.size at 20.
    X_INT4 at = (var.size + align - 1) & ~(align - 1);
    // The gap carries nothing of what the pooled buffer held before.
    if (at > var.size)
        std::memset(var.data + var.size, 0, static_cast<size_t>(at - var.size));
    field->flags |= X_MSG_FIELD_OFFSET;
    field->u.offset = static_cast<X_UINT4>(at);
    var.size = at + static_cast<X_INT4>(size);
    return var.data + at;
}

// Meant for descriptors with no inline, offset or by-ref flag, where the value word is a heap
// pointer. On others it would take inline bytes or an offset for an address, so
// XmsgDestroyFragRangeInternal tests the flags first.
void FreeOwnedValue(XmsgField field) noexcept {
    X_PTR value = field->u.fragmented_value;
    if (value == nullptr)
        return;
    switch (field->type) {
    case X_MSG_FT_STR_ARRAY:
    case X_MSG_FT_UTF8_ARRAY:
        FreeStrList(field->u.str_ptr, static_cast<X_INT4>(field->size));
        break;
    case X_MSG_FT_MSG:
        field->u.msg_ptr->read_only = 0;
        XmsgDestroy(field->u.msg_ptr);
        break;
    case X_MSG_FT_MSG_ARRAY: {
        auto *array = static_cast<Xmsg *>(value);
        // For an owned array of messages, size counts entries, not bytes, and a slot may be NULL.
        for (X_UINT4 i = 0; i < field->size; i++)
            if (array[i] != nullptr) {
                array[i]->read_only = 0;
                XmsgDestroy(array[i]);
            }
        X_FREE(array);
        break;
    }
    case X_MSG_FT_XML:
        XutXmlDestroy(static_cast<XutXml>(value));
        break;
    default:
        X_FREE(value);
        break;
    }
    // A second pass over the same field now stops at the NULL test instead of freeing again.
    field->u.fragmented_value = nullptr;
}

X_INT4 ScalarSize(X_INT4 code) noexcept {
    switch (code) {
    case X_MSG_FT_CHAR:
    case X_MSG_FT_BYTE:
        return 1;
    case X_MSG_FT_INT2:
        return 2;
    case X_MSG_FT_INT4:
    case X_MSG_FT_REAL4:
    case X_MSG_FT_BOOLEAN:
        return 4;
    case X_MSG_FT_INT8:
    case X_MSG_FT_REAL8:
    case X_MSG_FT_TIMESTAMP:
        return 8;
    case X_MSG_FT_REAL16:
    case X_MSG_FT_GUID:
        return 16;
    default:
        return 0;
    }
}

namespace {

// A 32-bit word of a value in the field's own byte order.
X_INT8 WordAt(const X_UCHAR *at, bool big) noexcept {
    X_UINT4 word;
    std::memcpy(&word, at, 4);
    if (big != (XutGetIntFormat() == 1))
        word = __builtin_bswap32(word);
    // Sign-extended, so a word of 0xffffffff comes back as -1 and fails the callers' tests for
    // negative counts and short totals.
    return static_cast<X_INT4>(word);
}

// A string block: the count, 4 bytes, a slot of 8 per string, then the strings.
bool StringBlockInside(const X_UCHAR *block, X_INT8 size, bool big) noexcept {
    if (size < 8)
        return false;
    X_INT8 count = WordAt(block, big);
    // A string takes at least a slot of 8 and its terminating zero, hence 9: two strings need 8 +
    // 18 = 26 bytes. Passing this also keeps the first string's start within the block, so the
    // length given to memchr cannot go negative.
    if (count < 0 || 8 + 9 * count > size)
        return false;
    X_INT8 at = 8 + 8 * count;
    for (X_INT8 i = 0; i < count; i++) {
        const void *nul = std::memchr(block + at, 0, static_cast<size_t>(size - at));
        if (nul == nullptr)
            return false;
        at = static_cast<const X_UCHAR *>(nul) - block + 1;
    }
    return true;
}

constexpr X_INT8 kPacketHeader = 40;

// A nested packet at the start of size bytes: a header, and a total length inside them.
X_INT8 PacketInside(const X_UCHAR *packet, X_INT8 size, bool big) noexcept {
    if (size < kPacketHeader)
        return 0;
    X_INT8 total = WordAt(packet, big);
    return total >= kPacketHeader && total <= size ? total : 0;
}

bool PacketBlockInside(const X_UCHAR *block, X_INT8 size, bool big) noexcept {
    if (size < 8)
        return false;
    X_INT8 count = WordAt(block, big);
    if (count < 0 || 8 + kPacketHeader * count > size)
        return false;
    X_INT8 at = 8;
    for (X_INT8 i = 0; i < count; i++) {
        X_INT8 total = PacketInside(block + at, size - at, big);
        if (total == 0)
            return false;
        // The next packet starts where this one's stated total ends. Bytes left over after the
        // last packet are accepted.
        at += total;
    }
    return true;
}

} // namespace

const X_UCHAR *ValueInside(const XmsgFieldRec *field, const X_UCHAR *var, X_INT8 var_len) noexcept {
    X_INT4 type = field->type;
    X_UCHAR location = field->flags & (X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET);
    bool big = (field->flags & X_MSG_FIELD_BIG_ENDIAN) != 0;
    X_INT8 size = static_cast<X_INT4>(field->size);
    X_INT4 scalar = ScalarSize(type);
    X_INT8 need = scalar > 0 ? scalar : size;
    if (need < 0)
        return nullptr;
    const X_UCHAR *value;
    if (location == X_MSG_FIELD_INLINE) {
        if (need > 8 || type == X_MSG_FT_MSG || type == X_MSG_FT_MSG_ARRAY ||
            type == X_MSG_FT_REAL16_ARRAY || type == X_MSG_FT_GUID_ARRAY)
            return nullptr;
        value = field->u.value;
    } else if (location == X_MSG_FIELD_OFFSET) {
        // A scalar's size word must hold too: clones and packets copy that many bytes.
        if (scalar > 0 && size > need)
            need = size;
        if (size < 0 || (var == nullptr && need > 0))
            return nullptr;
        // Added in 64 bits, so an offset near the 32-bit limit cannot wrap round to a small sum.
        // Offset 24 with 12 bytes ends at 36 and is refused when var_len is 32.
        if (static_cast<X_INT8>(field->u.offset) + need > var_len)
            return nullptr;
        value = var + field->u.offset;
    } else {
        return nullptr;
    }
    switch (type) {
    case X_MSG_FT_STR:
    case X_MSG_FT_UTF8:
    case X_MSG_FT_XML:
        // A text ends its value as a rule: its last byte is looked at before a search.
        return size > 0 && (value[size - 1] == 0 ||
                            std::memchr(value, 0, static_cast<size_t>(size)) != nullptr)
                   ? value
                   : nullptr;
    case X_MSG_FT_STR_ARRAY:
    case X_MSG_FT_UTF8_ARRAY:
        // An inline one holds no strings.
        return location == X_MSG_FIELD_INLINE || StringBlockInside(value, size, big) ? value
                                                                                     : nullptr;
    case X_MSG_FT_MSG:
        return PacketInside(value, size, big) != 0 ? value : nullptr;
    case X_MSG_FT_MSG_ARRAY:
        return PacketBlockInside(value, size, big) ? value : nullptr;
    default:
        return value;
    }
}

bool ReceivedFieldValid(const XmsgFieldRec *field, const X_UCHAR *var, X_INT8 var_len) noexcept {
    if (!IsFieldType(field->type))
        return false;
    X_UCHAR location = field->flags & (X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET);
    // Exactly one location flag must be set. With neither, the value word would count as a pointer
    // the message owns, and FreeOwnedValue would later free an address that came from the peer.
    if (location == 0 || location == (X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET) ||
        (field->flags & (X_MSG_FIELD_BY_REF | 0x80)) != 0)
        return false;
    X_INT4 element = ElementSize(field->type);
    if (element > 0 && field->size % static_cast<X_UINT4>(element) != 0)
        return false;
    return ValueInside(field, var, var_len) != nullptr;
}

} // namespace plex::msg

using plex::msg::kFieldSize;

X_BOOL XmsgExpand(Xmsg msg, X_INT4 size) {
    if (!plex::msg::Writable(msg))
        return FALSE;
    return plex::msg::Expand(msg, size) ? TRUE : FALSE;
}

// Sets the capacity of the descriptor buffer alone; the variable data is not touched. Capacity can
// be raised but not lowered, and asking for the present one succeeds without work.
X_BOOL XmsgSetDataMax(Xmsg msg, X_INT4 size) {
    if (!plex::msg::Writable(msg) || !plex::msg::Ready(msg))
        return FALSE;
    XutBufRec &fields = msg->field_data_buf;
    if (size < 0 || size < fields.allocated_size) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    if (size == fields.allocated_size)
        return TRUE;
    // Past 2^30 no power of two fits in 32 bits.
    if (size > (1 << 30)) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return FALSE;
    }
    X_INT4 capacity = XutRoundUpToPowerOf2(size);
    X_UCHAR *data;
    bool keep_old = !fields.is_static && msg->fields_pinned;
    if (fields.is_static || keep_old) {
        // The caller's memory, or a block readers handed out of, stays as it is; the
        // descriptors move to new memory of our own.
        data = static_cast<X_UCHAR *>(X_MALLOC(static_cast<X_SIZE>(capacity)));
        if (data != nullptr && fields.size > 0)
            std::memcpy(data, fields.data, static_cast<size_t>(fields.size));
        if (data != nullptr && keep_old && !plex::msg::Retire(msg, fields.data)) {
            X_FREE(data);
            return FALSE;
        }
    } else {
        data = static_cast<X_UCHAR *>(X_REALLOC(fields.data, static_cast<X_SIZE>(capacity)));
    }
    if (data == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    // Reached only once nothing can fail any more, so a refusal above leaves pointer, capacity and
    // pin agreeing with one another.
    msg->fields_pinned = 0;
    fields.data = data;
    fields.allocated_size = capacity;
    fields.is_static = 0;
    return TRUE;
}

X_BOOL XmsgSetCurrent(Xmsg msg, X_INT4 index) {
    if (!plex::msg::Valid(msg) || !plex::msg::Ready(msg))
        return FALSE;
    if (index < 0 || index >= msg->num_fields) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    // The cursor is a byte offset, not an index: with descriptors of 16 bytes, field 3 is at 48.
    msg->field_data_buf.read_position = index * kFieldSize;
    return TRUE;
}

// Takes a count of characters or elements and stores bytes: 5 characters of a string become 6 with
// the terminating zero, 3 elements of an INT4 array become 12. Remaining types store count as
// given.
X_BOOL XmsgSetFieldSize(XmsgField field, X_INT4 count) {
    if (field == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (count < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    if (field->type == X_MSG_FT_MSG) {
        XutErrNumSet(X_ERR_TYPE_MISMATCH);
        return FALSE;
    }
    X_INT8 size;
    if (field->type == X_MSG_FT_STR || field->type == X_MSG_FT_UTF8)
        size = static_cast<X_INT8>(count) + 1;
    else if (X_INT4 element = plex::msg::ElementSize(field->type); element > 0)
        size = static_cast<X_INT8>(count) * element;
    else
        size = count;
    if (size > plex::msg::kMaxSize) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return FALSE;
    }
    // Only the caller's own data may be declared larger: anything else would send readers
    // and the packet writer past the value.
    if ((field->flags & X_MSG_FIELD_BY_REF) == 0 && size > field->size) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return FALSE;
    }
    field->size = static_cast<X_UINT4>(size);
    return TRUE;
}

// Frees the owned values from first up to but not including end, clamped to the fields present.
// The descriptors stay, with those value words cleared, so repeating a range frees nothing twice.
X_BOOL XmsgDestroyFragRangeInternal(Xmsg msg, X_INT4 first, X_INT4 end) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (first < 0)
        first = 0;
    if (end > msg->num_fields)
        end = msg->num_fields;
    for (X_INT4 i = first; i < end; i++) {
        XmsgField field = plex::msg::FieldAt(msg, i);
        if ((field->flags & (X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET | X_MSG_FIELD_BY_REF)) == 0)
            plex::msg::FreeOwnedValue(field);
    }
    return TRUE;
}
