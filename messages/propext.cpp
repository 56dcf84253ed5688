// Typed, keyed properties kept in a message's header-extension buffer.
#include <plexcore/msg/propext.h>
#include <plexcore/ut/charset.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/out.h>

#include <cstring>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/err.h"
#include "foundation/diag/out.h"
#include "messages/msg.h"
#include "messages/packet/wire_reader.h"
#include "messages/propext.h"

namespace {

using plex::ut::Fail;

// Keeps typed properties as a chain of entries in the message's header-extension buffer, each
// padded to a multiple of 8 bytes and led by its length in 8-byte units, its type and the low byte
// of its key. Setting sizes the value, appends the new entry and then deletes the old one of the
// same key. Getting and deleting first find the entry by walking the chain. Small values are
// copied out, while texts, binary data and arrays are handed out as pointers into the buffer. The
// length is a signed 16-bit number, which bounds an entry at 32767 units.
constexpr X_INT8 kMaxUnits = 32767;

// The bytes an entry of the type and count takes, or -1 for a type that cannot be written.
X_INT8 EntrySize(X_INT4 type, const void *value, X_INT8 count) {
    // Rounds up to a multiple of 8: 21 becomes 28 and then 24, while 16 becomes 23 and then 16
    // again.
    auto round = [](X_INT8 n) { return (n + 7) & ~X_INT8(7); };
    switch (type) {
    case 1:
    case 5:
    case 7:
    case 11:
        return 8;
    case 9:
    case 13:
        return 16;
    case 64:
        return 24;
    case 3:
        // Four head bytes, the text and its NUL: "hello" takes 10 bytes, rounded to 16. The count
        // plays no part for a text.
        return round(4 + static_cast<X_INT8>(std::strlen(static_cast<const char *>(value))) + 1);
    case 2:
        return round(16 + count);
    case 4: {
        // An 8-byte head, one 8-byte pointer slot per string, then the strings with their NULs:
        // "ab" and "c" take 8 + 16 + 3 + 2 = 29 bytes, rounded to 32.
        X_INT8 size = 8 + 8 * count;
        auto *texts = static_cast<const char *const *>(value);
        for (X_INT8 i = 0; i < count; i++) {
            // A code apart from -1, so that callers can report a NULL pointer rather than a bad
            // type.
            if (texts[i] == nullptr)
                return -2;
            size += static_cast<X_INT8>(std::strlen(texts[i])) + 1;
            // Past the limit the exact size no longer matters, since the callers refuse it either
            // way.
            if (size > kMaxUnits * 8)
                break;
        }
        return round(size);
    }
    default: {
        X_INT8 element = plex::msg::wire::EntryElementSize(type);
        return element > 0 ? round(8 + element * count) : -1;
    }
    }
}

// The entry of a key's low byte; the buffer's read position is left at it (or the end).
bool FindEntry(Xmsg msg, X_INT4 key, plex::msg::wire::Entry *found) {
    XutBufRec &buf = msg->header_ext_buf;
    plex::msg::wire::View view(buf.data, buf.size, plex::msg::wire::View::HostBig());
    bool hit = false;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    plex::msg::wire::WalkEntries(view, buf.size, false, [&](const plex::msg::wire::Entry &e) {
        // Both sides are narrowed to a signed byte, so keys that differ only above the low byte
        // are the same property: 200 finds the entry of -56.
        if (static_cast<int8_t>(e.key) != static_cast<int8_t>(key))
            return true;
        *found = e;
        hit = true;
        return false;
    });
    XutErrNumRestore(state);
    buf.read_position = hit ? static_cast<X_INT4>(found->offset) : buf.size;
    return hit;
}

} // namespace

namespace plex::msg {

namespace {

// Room for size more bytes at the buffer's used length; where they go, or NULL with the
// error.
X_UCHAR *EntryRoom(XutBuf buffer, X_INT8 size) noexcept {
    X_INT8 end = static_cast<X_INT8>(buffer->size) + size;
    // Making room may move the data, so the address is taken afterwards and holds only until the
    // buffer next grows. The used length stays as it is; the caller advances it once the entry is
    // written.
    if (end > kMaxSize || !BufMakeRoom(buffer, end))
        return nullptr;
    return buffer->data + buffer->size;
}

// The four bytes that open an entry.
void EntryHead(X_UCHAR *e, X_INT8 size, X_INT4 type, X_INT4 key) noexcept {
    // The callers pass a multiple of 8 no larger than 32767 * 8, so the quotient fits: an entry of
    // 24 bytes stores 3.
    int16_t units = static_cast<int16_t>(size / 8);
    std::memcpy(e, &units, 2);
    e[2] = static_cast<X_UCHAR>(type);
    e[3] = static_cast<X_UCHAR>(key & 0xff);
}

// A text entry: the text once measured, copied with its NUL, and only the padding after
// it cleared.
bool AppendText(XutBuf buffer, X_INT4 key, const char *text) noexcept {
    const X_INT8 length = static_cast<X_INT8>(std::strlen(text)) + 1;
    // "hello" has length 6 with its NUL: 4 + 6 + 7 = 17, cut down to 16. The padding is at most 7
    // bytes, so it lies within the last eight.
    const X_INT8 size = (4 + length + 7) & ~X_INT8(7);
    if (size > kMaxUnits * 8)
        return Fail(X_ERR_VALUE_TOO_LARGE);
    X_UCHAR *e = EntryRoom(buffer, size);
    if (e == nullptr)
        return false;
    // The last eight bytes first: the text then overwrites what of them it covers.
    std::memset(e + size - 8, 0, 8);
    EntryHead(e, size, 3, key);
    std::memcpy(e + 4, text, static_cast<size_t>(length));
    buffer->size += static_cast<X_INT4>(size);
    return true;
}

// An entry of an 8-byte value after a count of one: 16 bytes written at once.
bool AppendWord8(XutBuf buffer, X_INT4 key, X_INT4 type, const void *value) noexcept {
    X_UCHAR e[16];
    EntryHead(e, 16, type, key);
    const X_INT4 one = 1;
    std::memcpy(e + 4, &one, 4);
    std::memcpy(e + 8, value, 8);
    X_UCHAR *to = EntryRoom(buffer, 16);
    if (to == nullptr)
        return false;
    std::memcpy(to, e, 16);
    buffer->size += 16;
    return true;
}

} // namespace

// Texts and single 8-byte values take their own short paths. The other types are sized first, and
// the refusals come before the buffer's used length moves.
bool AppendEntry(XutBuf buffer, X_INT4 key, X_INT4 type, const void *value, X_INT4 count) noexcept {
    if (count < 0)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    if (type == 3)
        return AppendText(buffer, key, static_cast<const char *>(value));
    if (type == 9 || type == 13)
        return AppendWord8(buffer, key, type, value);
    X_INT8 size = EntrySize(type, value, count);
    if (size == -2)
        return Fail(X_ERR_NULL_POINTER);
    if (size < 0)
        return Fail(X_ERR_FIELD_TYPE_INVALID);
    if (size > kMaxUnits * 8)
        return Fail(X_ERR_VALUE_TOO_LARGE);
    X_INT8 start = buffer->size;
    X_UCHAR *e = EntryRoom(buffer, size);
    if (e == nullptr)
        return false;
    // Clears the padding and, for a str_array, the pointer slots, so that no stale bytes go into
    // the entry.
    std::memset(e, 0, static_cast<size_t>(size));
    EntryHead(e, size, type, key);
    X_INT4 one = 1;
    switch (type) {
    case 1:
        std::memcpy(e + 4, value, 1);
        break;
    case 5:
        std::memcpy(e + 4, value, 2);
        break;
    case 7:
    case 11:
        std::memcpy(e + 4, value, 4);
        break;
    case 64:
        std::memcpy(e + 4, &one, 4);
        std::memcpy(e + 8, value, 16);
        break;
    case 2: {
        // The eight bytes from offset 8 are laid out like the start of an XmsgField: type, flags,
        // character format and size. XmsgPropExtGetBinary copies them straight into one, so the
        // two must stay in step.
        std::memcpy(e + 4, &count, 4);
        e[8] = 2;
        // Bit 0x08 tells the integer format and bits 4 and 5 hold the real format: integer format
        // 1 with real format 2 gives 0x28.
        e[9] = static_cast<X_UCHAR>((XutGetIntFormat() == 1 ? 0x08 : 0) |
                                    ((XutGetRealFormat() & 3) << 4));
        X_UINT2 cf = static_cast<X_UINT2>(XutGetCharFormat());
        std::memcpy(e + 10, &cf, 2);
        std::memcpy(e + 12, &count, 4);
        if (count > 0)
            std::memcpy(e + 16, value, static_cast<size_t>(count));
        break;
    }
    case 4: {
        std::memcpy(e + 4, &count, 4);
        // The strings start after the slots: for two strings at offset 8 + 16 = 24. The slots stay
        // zero until XmsgPropExtGet fills them.
        X_UCHAR *to = e + 8 + 8 * static_cast<size_t>(count);
        auto *texts = static_cast<const char *const *>(value);
        for (X_INT4 i = 0; i < count; i++) {
            size_t n = std::strlen(texts[i]) + 1;
            std::memcpy(to, texts[i], n);
            to += n;
        }
        break;
    }
    default:
        std::memcpy(e + 4, &count, 4);
        if (count > 0)
            std::memcpy(e + 8, value, static_cast<size_t>(wire::EntryElementSize(type) * count));
        break;
    }
    buffer->size = static_cast<X_INT4>(start + size);
    return true;
}

} // namespace plex::msg

X_BOOL XmsgPropExtSet(Xmsg msg, X_INT4 key, X_INT4 type, const void *value, X_INT4 count) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (value == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (count < 0)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    // The same sizing is done again in AppendEntry; it is done here first so that a bad type can
    // also be reported through the catalog.
    X_INT8 size = EntrySize(type, value, count);
    if (size == -1) {
        if (plex::ut::CatalogWants(2))
            XutOutCat(2, plex::ut::msg::kPropExtTypeInvalid, static_cast<long>(type));
        return Fail(X_ERR_FIELD_TYPE_INVALID);
    }
    if (size == -2)
        return Fail(X_ERR_NULL_POINTER);
    if (size > kMaxUnits * 8)
        return Fail(X_ERR_VALUE_TOO_LARGE);
    // Every check is made before the old property goes, so a refused set changes nothing;
    // the new entry is written first and the old one removed after it.
    XutBufRec &buf = msg->header_ext_buf;
    X_INT4 before = buf.size;
    if (!plex::msg::AppendEntry(&buf, key, type, value, count))
        return FALSE;
    plex::msg::wire::Entry old{};
    X_INT4 end = buf.size;
    // The new entry has the same key, so the search is limited to the bytes before it. Without
    // this a first set would find and delete its own entry.
    buf.size = before;
    bool had = FindEntry(msg, key, &old);
    buf.size = end;
    if (had)
        XutBufDeleteRange(&buf, static_cast<X_INT4>(old.offset),
                          static_cast<X_INT4>(old.offset + old.size));
    return TRUE;
}

// What value must point to depends on the stored type: room for the value itself for the scalars,
// room for a pointer for the rest. Such a pointer leads into the message's own buffer and does not
// outlive a change to it.
X_BOOL XmsgPropExtGet(Xmsg msg, X_INT4 key, X_INT4 *type, void *value, X_INT4 *count) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (value == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    plex::msg::wire::Entry e{};
    if (!FindEntry(msg, key, &e))
        return Fail(X_ERR_NOT_FOUND);
    X_UCHAR *at = msg->header_ext_buf.data + e.offset;
    X_INT4 t = static_cast<int8_t>(at[2]);
    bool counted = t == 2 || t == 4 || plex::msg::wire::EntryElementSize(t) > 0;
    // Checked before anything is stored, so a refused call leaves the caller's variables alone.
    if (counted && count == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    X_PTR pointer = nullptr;
    switch (t) {
    case 1:
    case 77:
        std::memcpy(value, at + 4, 1);
        break;
    case 5:
        std::memcpy(value, at + 4, 2);
        break;
    case 7:
    case 11:
        std::memcpy(value, at + 4, 4);
        break;
    case 9:
    case 13:
        std::memcpy(value, at + 8, 8);
        break;
    case 3:
        pointer = at + 4;
        break;
    case 64:
        pointer = at + 8;
        break;
    case 2:
        pointer = at + 16;
        break;
    case 4: {
        // The slots are filled with the strings' present addresses at each read, because the
        // buffer may have moved since the last one. PutProperties zeroes them again in the copy it
        // sends.
        auto *slots = reinterpret_cast<X_STR *>(at + 8);
        X_UCHAR *text = at + 8 + 8 * static_cast<size_t>(e.word4);
        for (X_INT4 i = 0; i < e.word4; i++) {
            X_STR s = reinterpret_cast<X_STR>(text);
            std::memcpy(&slots[i], &s, sizeof s);
            text += std::strlen(s) + 1;
        }
        pointer = slots;
        break;
    }
    default:
        pointer = at + 8;
        break;
    }
    if (pointer != nullptr)
        std::memcpy(value, &pointer, sizeof pointer);
    if (counted)
        *count = e.word4;
    if (type != nullptr)
        *type = t;
    return TRUE;
}

X_BOOL XmsgPropExtGetBinary(Xmsg msg, X_INT4 key, XmsgField field) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (field == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    plex::msg::wire::Entry e{};
    if (!FindEntry(msg, key, &e))
        return Fail(X_ERR_NOT_FOUND);
    if (e.type != 2)
        return Fail(X_ERR_VALUE_INVALID);
    X_UCHAR *at = msg->header_ext_buf.data + e.offset;
    X_INT4 length = e.word4;
    // At least one byte is asked for, so that an empty value does not look like a refused
    // allocation.
    auto *copy = static_cast<X_UCHAR *>(X_MALLOC(length > 0 ? static_cast<size_t>(length) : 1));
    if (copy == nullptr)
        return Fail(X_ERR_NO_MEMORY);
    if (length > 0)
        std::memcpy(copy, at + 16, static_cast<size_t>(length));
    std::memcpy(field, at + 8, 8);
    bool writer_big = (field->flags & X_MSG_FIELD_BIG_ENDIAN) != 0;
    // The header was stored in the writer's byte order. When that differs from this process's, the
    // two multi-byte members are swapped and the flag is changed to match; the data bytes are left
    // alone.
    if (writer_big != (XutGetIntFormat() == 1)) {
        field->char_format = __builtin_bswap16(field->char_format);
        field->size = __builtin_bswap32(field->size);
        field->flags = static_cast<X_UCHAR>((field->flags & ~X_MSG_FIELD_BIG_ENDIAN) |
                                            (XutGetIntFormat() == 1 ? X_MSG_FIELD_BIG_ENDIAN : 0));
    }
    // The field now holds the allocated copy, which does not depend on the message's buffer.
    field->u.fragmented_value = copy;
    return TRUE;
}

X_BOOL XmsgPropExtDelete(Xmsg msg, X_INT4 key) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    plex::msg::wire::Entry e{};
    if (!FindEntry(msg, key, &e))
        return Fail(X_ERR_NOT_FOUND);
    XutBufDeleteRange(&msg->header_ext_buf, static_cast<X_INT4>(e.offset),
                      static_cast<X_INT4>(e.offset + e.size));
    return TRUE;
}
