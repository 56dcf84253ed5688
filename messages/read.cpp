// The field readers: the queries at the cursor and the typed readers that hand out a
// value and move the cursor on. Values arrive in the writer's formats; each reader makes
// its value right in place the first time it is read and records the local formats in the
// descriptor, so that a second read finds nothing to do. Every value of a descriptor held
// inline or in the variable data is checked against the message's own buffers before it
// is touched: the descriptor may be a peer's.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/charset.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/str.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "foundation/core/alloc.h"
#include "messages/field.h"
#include "messages/msg.h"
#include "messages/read.h"

namespace plex::msg::read {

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
// NULL with 508 past the end (a truncation may have left the cursor beyond it) and 505
// for a descriptor that does not lie inside the descriptor buffer.
XmsgField Current(Xmsg msg, const void *out) {
    if (!plex::msg::Valid(msg))
        return nullptr;
    if (out == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    if (!plex::msg::Ready(msg))
        return nullptr;
    X_INT8 cursor = msg->field_data_buf.read_position;
    if (cursor < 0 || cursor >= static_cast<X_INT8>(kFieldSize) * msg->num_fields)
        return Refuse(X_ERR_END_OF_MSG);
    if (cursor % kFieldSize != 0 || cursor + kFieldSize > msg->field_data_buf.size)
        return Refuse(X_ERR_MSG_CORRUPT);
    return plex::msg::FieldAt(msg, static_cast<X_INT4>(cursor / kFieldSize));
}

// The field at the cursor, ready to be read as the given type: 508, 12, 510.
XmsgField Start(Xmsg msg, X_INT4 type, const void *out) {
    XmsgField field = Current(msg, out);
    if (field == nullptr)
        return nullptr;
    if ((field->flags & X_MSG_FIELD_UNKNOWN) != 0)
        return Refuse(X_ERR_VALUE_UNKNOWN);
    if (field->type != type)
        return Refuse(X_ERR_FIELD_TYPE_MISMATCH);
    return field;
}

bool Owned(XmsgField field) {
    return (field->flags & kLocation) == 0;
}

// The address of the field's value, checked against the message's buffers when the value
// lies in them; NULL with 505 otherwise.
X_UCHAR *Locate(Xmsg msg, XmsgField field, X_INT4 scalar_size) {
    X_UCHAR location = field->flags & (X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET);
    if (location == 0)
        return static_cast<X_UCHAR *>(field->u.fragmented_value);
    // A scalar of up to 8 bytes in its descriptor always fits.
    if (location == X_MSG_FIELD_INLINE && scalar_size > 0 && scalar_size <= 8)
        return field->u.value;
    const XutBufRec &var = msg->variable_data_buf;
    const X_UCHAR *value = plex::msg::ValueInside(field, var.data, var.size);
    if (value == nullptr)
        XutErrNumSet(X_ERR_MSG_CORRUPT);
    return const_cast<X_UCHAR *>(value);
}

// Records that an address inside the buffer the field's value lies in has been handed out.
void Pin(Xmsg msg, XmsgField field) {
    if ((field->flags & X_MSG_FIELD_INLINE) != 0)
        msg->fields_pinned = 1;
    else if ((field->flags & X_MSG_FIELD_OFFSET) != 0)
        msg->data_pinned = 1;
}

void Advance(Xmsg msg) {
    msg->field_data_buf.read_position += kFieldSize;
}

bool Foreign(XmsgField field) {
    return ((field->flags & X_MSG_FIELD_BIG_ENDIAN) != 0) != kHostBig;
}

void SetLocalIntFormat(XmsgField field) {
    field->flags = static_cast<X_UCHAR>((field->flags & ~X_MSG_FIELD_BIG_ENDIAN) |
                                        (kHostBig ? X_MSG_FIELD_BIG_ENDIAN : 0));
}

} // namespace plex::msg::read

namespace {

using namespace plex::msg::read;

constexpr XutCharFormat kUcs2 = 25000;

// Byte order, on byte images: values may lie at any address.
template <typename U> U Bswap(U v) {
    if constexpr (sizeof(U) == 2)
        return __builtin_bswap16(v);
    else if constexpr (sizeof(U) == 4)
        return __builtin_bswap32(v);
    else
        return __builtin_bswap64(v);
}

template <typename U> void SwapEach(X_UCHAR *at, X_INT8 count) {
    for (X_INT8 i = 0; i < count; i++, at += sizeof(U)) {
        U v;
        std::memcpy(&v, at, sizeof v);
        v = Bswap(v);
        std::memcpy(at, &v, sizeof v);
    }
}

void Reverse(X_UCHAR *at, X_INT4 n) {
    for (X_INT4 i = 0; i < n / 2; i++) {
        X_UCHAR b = at[i];
        at[i] = at[n - 1 - i];
        at[n - 1 - i] = b;
    }
}

// How a type's elements are made right.
enum class Kind { kNone, kOrder, kReal, kReal16, kGuid };

using RealFunc = X_BOOL (*)(X_PTR, X_INT4, X_INT4);

// The converter from one real format to another, by element size; NULL where the two share
// one encoding (the byte order is then all that differs).
RealFunc RealConverter(X_INT4 width, X_INT4 from, X_INT4 to) {
    static const RealFunc real4[4][4] = {
        {nullptr, nullptr, XutSwapReal4DecFToIeee, XutSwapReal4DecFToIbm370},
        {nullptr, nullptr, XutSwapReal4DecFToIeee, XutSwapReal4DecFToIbm370},
        {XutSwapReal4IeeeToDecF, XutSwapReal4IeeeToDecF, nullptr, XutSwapReal4IeeeToIbm370},
        {XutSwapReal4Ibm370ToDecF, XutSwapReal4Ibm370ToDecF, XutSwapReal4Ibm370ToIeee, nullptr},
    };
    static const RealFunc real8[4][4] = {
        {nullptr, XutSwapReal8DecDToDecG, XutSwapReal8DecDToIeee, XutSwapReal8DecDToIbm370},
        {XutSwapReal8DecGToDecD, nullptr, XutSwapReal8DecGToIeee, XutSwapReal8DecGToIbm370},
        {XutSwapReal8IeeeToDecD, XutSwapReal8IeeeToDecG, nullptr, XutSwapReal8IeeeToIbm370},
        {XutSwapReal8Ibm370ToDecD, XutSwapReal8Ibm370ToDecG, XutSwapReal8Ibm370ToIeee, nullptr},
    };
    return width == 4 ? real4[from & 3][to & 3] : real8[from & 3][to & 3];
}

// Makes count elements of the given width right in place and records the local formats in
// the descriptor. FALSE (nothing changed) when a real converter refuses the formats.
bool MakeRight(XmsgField field, X_UCHAR *at, X_INT8 count, X_INT4 width, Kind kind) {
    bool foreign = Foreign(field);
    if (kind == Kind::kReal) {
        X_INT4 from = (field->flags & X_MSG_FIELD_REAL_FORMAT) >> 4;
        X_INT4 to = XutGetRealFormat();
        if (from != to) {
            if (RealConverter(width, from, to) != nullptr) {
                RealFunc convert = RealConverter(width, from, to);
                X_INT4 src = (field->flags & X_MSG_FIELD_BIG_ENDIAN) != 0 ? 1 : 0;
                // The formats are the same for every element: a refusal comes at the first.
                if (count > 0 && !convert(at, src, XutGetIntFormat()))
                    return false;
                for (X_INT8 i = 1; i < count; i++)
                    convert(at + i * width, src, XutGetIntFormat());
                foreign = false;
            }
            field->flags =
                static_cast<X_UCHAR>((field->flags & ~X_MSG_FIELD_REAL_FORMAT) | ((to & 3) << 4));
        }
    }
    if (foreign) {
        switch (kind) {
        case Kind::kNone:
            break;
        case Kind::kReal16:
            for (X_INT8 i = 0; i < count; i++)
                Reverse(at + 16 * i, 16);
            break;
        case Kind::kGuid:
            for (X_INT8 i = 0; i < count; i++) {
                Reverse(at + 16 * i, 4);
                Reverse(at + 16 * i + 4, 2);
                Reverse(at + 16 * i + 6, 2);
            }
            break;
        default:
            if (width == 2)
                SwapEach<std::uint16_t>(at, count);
            else if (width == 4)
                SwapEach<std::uint32_t>(at, count);
            else if (width == 8)
                SwapEach<std::uint64_t>(at, count);
            break;
        }
    }
    if (kind != Kind::kNone)
        SetLocalIntFormat(field);
    return true;
}

template <typename T> X_BOOL Scalar(Xmsg msg, X_INT4 type, T *out, Kind kind) {
    XmsgField field = Start(msg, type, out);
    if (field == nullptr)
        return FALSE;
    X_UCHAR *at = Locate(msg, field, sizeof(T));
    if (at == nullptr || !MakeRight(field, at, 1, sizeof(T), kind))
        return FALSE;
    std::memcpy(out, at, sizeof(T));
    Advance(msg);
    return TRUE;
}

template <typename T> X_BOOL Array(Xmsg msg, X_INT4 type, T **out, X_INT4 *count, Kind kind) {
    XmsgField field = Start(msg, type, count != nullptr ? static_cast<void *>(out) : nullptr);
    if (field == nullptr)
        return FALSE;
    X_UCHAR *at = Locate(msg, field);
    X_INT8 n = static_cast<X_INT8>(field->size) / static_cast<X_INT8>(sizeof(T));
    if (at == nullptr || !MakeRight(field, at, n, sizeof(T), kind))
        return FALSE;
    Pin(msg, field);
    *out = reinterpret_cast<T *>(at);
    *count = static_cast<X_INT4>(n);
    Advance(msg);
    return TRUE;
}

// The direct translation between two formats, or NULL when none is needed (same format)
// or none exists (*direct false then).
const XutCharFormatDriver *Translation(XutCharFormat from, XutCharFormat to, bool *direct) {
    const XutCharFormatDriver *driver = from == to ? nullptr : XutCharFormatDriverLookup(from, to);
    *direct = driver != nullptr;
    return driver;
}

// Whether a text of a format ends within avail bytes (UCS-2 ends with a zero unit).
bool TextEnds(const X_UCHAR *text, X_INT8 avail, XutCharFormat format) {
    if (format != kUcs2)
        return avail > 0 && std::memchr(text, 0, static_cast<size_t>(avail)) != nullptr;
    for (X_INT8 i = 0; i + 1 < avail; i += 2)
        if (text[i] == 0 && text[i + 1] == 0)
            return true;
    return false;
}

// The bytes of a text in a format, its terminator included.
X_INT8 TextSize(X_CONST_STR text, XutCharFormat format) {
    return static_cast<X_INT8>(XutStrLenByte(text, format)) + (format == kUcs2 ? 2 : 1);
}

// Converts a text into a new one; NULL with the converter's error (30 when it set none).
X_STR Converted(X_CONST_STR text, XutCharFormat from, XutCharFormat to) {
    X_STR fresh = nullptr;
    XutErrNumSet(X_ERR_NONE);
    if (!XutConvertStr(text, from, &fresh, to) || fresh == nullptr) {
        if (fresh != nullptr)
            X_FREE(fresh);
        if (XutErrNumGet() == X_ERR_NONE)
            XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    return fresh;
}

X_BOOL Text(Xmsg msg, X_INT4 type, X_STR *out, XutCharFormat target) {
    XmsgField field = Start(msg, type, out);
    if (field == nullptr)
        return FALSE;
    X_UCHAR *at = Locate(msg, field);
    if (at == nullptr)
        return FALSE;
    XutCharFormat from = field->char_format;
    bool direct = false;
    const XutCharFormatDriver *driver = Translation(from, target, &direct);
    // Converting through UCS-2 reads the text in its own width: it must end inside too.
    if (from != target && !direct && !Owned(field) && (field->flags & X_MSG_FIELD_BY_REF) == 0 &&
        !TextEnds(at, static_cast<X_INT4>(field->size), from))
        return Fail(X_ERR_MSG_CORRUPT);
    Pin(msg, field);
    auto *text = reinterpret_cast<X_STR>(at);
    *out = text;
    Advance(msg);
    if (from == target)
        return TRUE;
    if (direct) {
        XutSwapStr(text, driver);
        field->char_format = target;
        return TRUE;
    }
    X_STR fresh = Converted(text, from, target);
    if (fresh == nullptr)
        return FALSE;
    X_INT8 size = TextSize(fresh, target);
    if (size > plex::msg::kMaxSize) {
        X_FREE(fresh);
        return Fail(X_ERR_VALUE_TOO_LARGE);
    }
    bool fits = size <= static_cast<X_INT8>(field->size);
    if (fits && (field->flags & X_MSG_FIELD_INLINE) != 0) {
        std::memset(field->u.value, 0, sizeof field->u.value);
        std::memcpy(field->u.value, fresh, static_cast<size_t>(size));
        X_FREE(fresh);
    } else if (fits && (field->flags & X_MSG_FIELD_OFFSET) != 0) {
        std::memcpy(at, fresh, static_cast<size_t>(size));
        X_FREE(fresh);
    } else {
        // The field takes the new text as its own.
        if (Owned(field))
            plex::msg::FreeOwnedValue(field);
        field->flags &= static_cast<X_UCHAR>(~kLocation);
        field->u.fragmented_value = fresh;
        msg->fragmented = 1;
        *out = fresh;
    }
    field->size = static_cast<X_UINT4>(size);
    field->char_format = target;
    return TRUE;
}

// A string array: in the variable data a block of the count, 4 bytes of padding, a slot of
// 8 bytes per string, then the strings one after another; the slots are filled with the
// strings' addresses on each read. In memory the array and its count.
X_BOOL TextArray(Xmsg msg, X_INT4 type, X_STR **out, X_INT4 *count, XutCharFormat target) {
    XmsgField field = Start(msg, type, count != nullptr ? static_cast<void *>(out) : nullptr);
    if (field == nullptr)
        return FALSE;
    X_UCHAR *block = Locate(msg, field);
    if (block == nullptr && !Owned(field) && (field->flags & X_MSG_FIELD_BY_REF) == 0)
        return FALSE;
    XutCharFormat from = field->char_format;
    bool direct = false;
    const XutCharFormatDriver *driver = Translation(from, target, &direct);
    X_STR *array = nullptr;
    X_INT4 n = 0;
    if ((field->flags & X_MSG_FIELD_INLINE) != 0) {
        // An inline descriptor holds no strings.
    } else if ((field->flags & X_MSG_FIELD_OFFSET) != 0) {
        X_UINT4 word;
        std::memcpy(&word, block, 4);
        if (Foreign(field))
            word = __builtin_bswap32(word);
        n = static_cast<X_INT4>(word);
        X_INT8 size = static_cast<X_INT4>(field->size);
        X_INT8 at = 8 + 8 * static_cast<X_INT8>(n);
        if (from != target && !direct)
            for (X_INT4 i = 0; i < n; i++) {
                if (!TextEnds(block + at, size - at, from))
                    return Fail(X_ERR_MSG_CORRUPT);
                at += static_cast<X_INT8>(std::strlen(reinterpret_cast<char *>(block + at))) + 1;
            }
        std::memcpy(block, &word, 4);
        SetLocalIntFormat(field);
        if (n > 0) {
            Pin(msg, field);
            at = 8 + 8 * static_cast<X_INT8>(n);
            for (X_INT4 i = 0; i < n; i++) {
                X_STR text = reinterpret_cast<X_STR>(block + at);
                std::memcpy(block + 8 + 8 * static_cast<X_INT8>(i), &text, sizeof text);
                at += static_cast<X_INT8>(std::strlen(text)) + 1;
            }
            array = reinterpret_cast<X_STR *>(block + 8);
        }
    } else {
        array = field->u.str_ptr;
        n = static_cast<X_INT4>(field->size);
    }
    *out = array;
    *count = n;
    Advance(msg);
    if (from == target || n == 0)
        return TRUE;
    // The strings of an array lie wherever the block puts them: read through the slots.
    auto text_at = [&](X_INT4 i) {
        X_STR text;
        std::memcpy(&text, reinterpret_cast<X_UCHAR *>(array) + 8 * static_cast<X_INT8>(i),
                    sizeof text);
        return text;
    };
    if (direct) {
        for (X_INT4 i = 0; i < n; i++)
            XutSwapStr(text_at(i), driver);
        field->char_format = target;
        return TRUE;
    }
    auto *fresh = static_cast<X_STR *>(X_CALLOC(sizeof(X_STR) * static_cast<size_t>(n)));
    if (fresh == nullptr)
        return Fail(X_ERR_NO_MEMORY);
    for (X_INT4 i = 0; i < n; i++) {
        fresh[i] = Converted(text_at(i), from, target);
        if (fresh[i] == nullptr) {
            X_INT4 error = XutErrNumGet();
            plex::msg::FreeStrList(fresh, i);
            return Fail(error);
        }
    }
    if (Owned(field))
        plex::msg::FreeOwnedValue(field);
    field->flags &= static_cast<X_UCHAR>(~kLocation);
    field->u.str_ptr = fresh;
    field->size = static_cast<X_UINT4>(n);
    field->char_format = target;
    msg->fragmented = 1;
    *out = fresh;
    return TRUE;
}

// Runs a reader with the message's character format replaced for the call.
template <typename Read> X_BOOL WithCharFormat(Xmsg msg, XutCharFormat format, Read read) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    X_UINT2 kept = msg->char_format;
    msg->char_format = format;
    X_BOOL result = read();
    msg->char_format = kept;
    return result;
}

// A query of the field at the cursor.
template <typename T, typename Get> X_BOOL Query(Xmsg msg, T *out, Get get) {
    XmsgField field = Current(msg, out);
    if (field == nullptr)
        return FALSE;
    *out = get(field);
    return TRUE;
}

// A query of the field area.
template <typename T, typename Get> X_BOOL AreaQuery(Xmsg msg, T *out, Get get) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (out == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!plex::msg::Ready(msg))
        return FALSE;
    *out = get(msg);
    return TRUE;
}

} // namespace

X_BOOL XmsgGetDataSize(Xmsg msg, X_INT4 *size) {
    return AreaQuery(msg, size, [](Xmsg m) { return m->field_data_buf.size; });
}

X_BOOL XmsgGetDataPtr(Xmsg msg, X_PTR *data) {
    return AreaQuery(msg, data, [](Xmsg m) {
        m->fields_pinned = 1;
        return static_cast<X_PTR>(m->field_data_buf.data);
    });
}

X_BOOL XmsgGetDataMax(Xmsg msg, X_INT4 *capacity) {
    return AreaQuery(msg, capacity, [](Xmsg m) { return m->field_data_buf.allocated_size; });
}

X_BOOL XmsgGetCurrent(Xmsg msg, X_INT4 *index) {
    if (index != nullptr)
        *index = 0;
    if (Current(msg, index) == nullptr)
        return FALSE;
    *index = msg->field_data_buf.read_position / kFieldSize;
    return TRUE;
}

X_BOOL XmsgGetCurrentFieldKnown(Xmsg msg, X_INT4 *known) {
    return Query(msg, known,
                 [](XmsgField f) { return (f->flags & X_MSG_FIELD_UNKNOWN) == 0 ? 1 : 0; });
}

X_BOOL XmsgGetCurrentFieldType(Xmsg msg, X_INT4 *type) {
    return Query(msg, type, [](XmsgField f) { return static_cast<X_INT4>(f->type); });
}

X_BOOL XmsgNextType(Xmsg msg, X_INT4 *type) {
    return XmsgGetCurrentFieldType(msg, type);
}

X_BOOL XmsgGetCurrentFieldSize(Xmsg msg, X_INT4 *size) {
    return Query(msg, size, [](XmsgField f) { return static_cast<X_INT4>(f->size); });
}

X_BOOL XmsgGetCurrentFieldIntFormat(Xmsg msg, X_INT4 *format) {
    return Query(msg, format,
                 [](XmsgField f) { return (f->flags & X_MSG_FIELD_BIG_ENDIAN) != 0 ? 1 : 0; });
}

X_BOOL XmsgGetCurrentFieldRealFormat(Xmsg msg, X_INT4 *format) {
    return Query(msg, format,
                 [](XmsgField f) { return (f->flags & X_MSG_FIELD_REAL_FORMAT) >> 4; });
}

X_BOOL XmsgGetCurrentFieldCharFormat(Xmsg msg, X_UINT2 *format) {
    return Query(msg, format, [](XmsgField f) { return f->char_format; });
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
    XmsgField field = Start(msg, X_MSG_FT_CHAR, value);
    if (field == nullptr)
        return FALSE;
    X_UCHAR *at = Locate(msg, field, 1);
    if (at == nullptr)
        return FALSE;
    XutCharFormat target = msg->char_format;
    if (field->char_format != target) {
        bool direct = false;
        const XutCharFormatDriver *driver = Translation(field->char_format, target, &direct);
        if (!direct)
            return Fail(X_ERR_NOT_FOUND);
        XutSwapChar(reinterpret_cast<X_STR>(at), driver);
        field->char_format = target;
    }
    *value = static_cast<char>(at[0]);
    Advance(msg);
    return TRUE;
}
X_BOOL XmsgNextByte(Xmsg msg, X_UCHAR *value) {
    return Scalar(msg, X_MSG_FT_BYTE, value, Kind::kNone);
}
X_BOOL XmsgNextInt2(Xmsg msg, X_INT2 *value) {
    return Scalar(msg, X_MSG_FT_INT2, value, Kind::kOrder);
}
X_BOOL XmsgNextInt4(Xmsg msg, X_INT4 *value) {
    return Scalar(msg, X_MSG_FT_INT4, value, Kind::kOrder);
}
X_BOOL XmsgNextInt8(Xmsg msg, X_INT8 *value) {
    return Scalar(msg, X_MSG_FT_INT8, value, Kind::kOrder);
}
X_BOOL XmsgNextBool(Xmsg msg, X_INT4 *value) {
    return Scalar(msg, X_MSG_FT_BOOLEAN, value, Kind::kOrder);
}
X_BOOL XmsgNextReal4(Xmsg msg, X_REAL4 *value) {
    return Scalar(msg, X_MSG_FT_REAL4, value, Kind::kReal);
}
X_BOOL XmsgNextReal8(Xmsg msg, X_REAL8 *value) {
    return Scalar(msg, X_MSG_FT_REAL8, value, Kind::kReal);
}
X_BOOL XmsgNextTimestamp(Xmsg msg, X_REAL8 *value) {
    return Scalar(msg, X_MSG_FT_TIMESTAMP, value, Kind::kReal);
}
X_BOOL XmsgNextReal16(Xmsg msg, X_REAL16 *value) {
    return Scalar(msg, X_MSG_FT_REAL16, value, Kind::kReal16);
}
X_BOOL XmsgNextGuid(Xmsg msg, XutGuid *value) {
    return Scalar(msg, X_MSG_FT_GUID, value, Kind::kGuid);
}
X_BOOL XmsgNextInt2Array(Xmsg msg, X_INT2 **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_INT2_ARRAY, array, count, Kind::kOrder);
}
X_BOOL XmsgNextInt4Array(Xmsg msg, X_INT4 **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_INT4_ARRAY, array, count, Kind::kOrder);
}
X_BOOL XmsgNextInt8Array(Xmsg msg, X_INT8 **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_INT8_ARRAY, array, count, Kind::kOrder);
}
X_BOOL XmsgNextBoolArray(Xmsg msg, X_INT4 **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_BOOLEAN_ARRAY, array, count, Kind::kOrder);
}
X_BOOL XmsgNextReal4Array(Xmsg msg, X_REAL4 **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_REAL4_ARRAY, array, count, Kind::kReal);
}
X_BOOL XmsgNextReal8Array(Xmsg msg, X_REAL8 **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_REAL8_ARRAY, array, count, Kind::kReal);
}
X_BOOL XmsgNextTimestampArray(Xmsg msg, X_REAL8 **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_TIMESTAMP_ARRAY, array, count, Kind::kReal);
}
X_BOOL XmsgNextReal16Array(Xmsg msg, X_REAL16 **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_REAL16_ARRAY, array, count, Kind::kReal16);
}
X_BOOL XmsgNextGuidArray(Xmsg msg, XutGuid **array, X_INT4 *count) {
    return Array(msg, X_MSG_FT_GUID_ARRAY, array, count, Kind::kGuid);
}
X_BOOL XmsgNextBinary(Xmsg msg, X_PTR *data, X_INT4 *size) {
    X_UCHAR **bytes = reinterpret_cast<X_UCHAR **>(data);
    X_INT4 n = 0;
    if (!Array(msg, X_MSG_FT_BINARY, size != nullptr ? bytes : nullptr, &n, Kind::kNone))
        return FALSE;
    *size = n;
    return TRUE;
}
X_BOOL XmsgNextStr(Xmsg msg, X_STR *value) {
    return Text(msg, X_MSG_FT_STR, value, msg != nullptr ? msg->char_format : 0);
}
X_BOOL XmsgNextUtf8(Xmsg msg, X_STR *value) {
    return Text(msg, X_MSG_FT_UTF8, value, msg != nullptr ? msg->char_format : 0);
}
X_BOOL XmsgNextStrArray(Xmsg msg, X_STR **array, X_INT4 *count) {
    return TextArray(msg, X_MSG_FT_STR_ARRAY, array, count, msg != nullptr ? msg->char_format : 0);
}
X_BOOL XmsgNextUtf8Array(Xmsg msg, X_STR **array, X_INT4 *count) {
    return TextArray(msg, X_MSG_FT_UTF8_ARRAY, array, count, msg != nullptr ? msg->char_format : 0);
}

X_BOOL XmsgNextCharCharFormat(Xmsg msg, char *value, X_UINT2 format) {
    return WithCharFormat(msg, format, [&] { return XmsgNextChar(msg, value); });
}
X_BOOL XmsgNextStrCharFormat(Xmsg msg, X_STR *value, X_UINT2 format) {
    return WithCharFormat(msg, format, [&] { return XmsgNextStr(msg, value); });
}
X_BOOL XmsgNextStrArrayCharFormat(Xmsg msg, X_STR **array, X_INT4 *count, X_UINT2 format) {
    return WithCharFormat(msg, format, [&] { return XmsgNextStrArray(msg, array, count); });
}
X_BOOL XmsgNextUtf8CharFormat(Xmsg msg, X_STR *value, X_UINT2 format) {
    return WithCharFormat(msg, format, [&] { return XmsgNextUtf8(msg, value); });
}
X_BOOL XmsgNextUtf8ArrayCharFormat(Xmsg msg, X_STR **array, X_INT4 *count, X_UINT2 format) {
    return WithCharFormat(msg, format, [&] { return XmsgNextUtf8Array(msg, array, count); });
}

X_BOOL XmsgNextStrReal8(Xmsg msg, X_STR *string, X_REAL8 *value) {
    return XmsgNextStr(msg, string) && XmsgNextReal8(msg, value);
}

namespace plex::msg {

bool BlankCredentials(Xmsg msg) noexcept {
    X_INT4 index = 0;
    X_INT4 type = 0;
    if (msg->type_num == -85) {
        index = 1;
        type = X_MSG_FT_BINARY;
    } else if (msg->type_num == -81) {
        index = 6;
        type = X_MSG_FT_STR;
    } else {
        return true;
    }
    if (!Ready(msg))
        return false;
    if (index >= msg->num_fields || (index + 1) * kFieldSize > msg->field_data_buf.size)
        return true;
    XmsgField field = FieldAt(msg, index);
    X_INT8 saved = msg->field_data_buf.read_position;
    msg->field_data_buf.read_position = static_cast<X_INT8>(index) * kFieldSize;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    bool blanked = false;
    bool plain = (field->flags & (X_MSG_FIELD_UNKNOWN | X_MSG_FIELD_BY_REF)) == 0;
    if (plain && field->type == type && type == X_MSG_FT_BINARY) {
        X_PTR data = nullptr;
        X_INT4 size = 0;
        if (XmsgNextBinary(msg, &data, &size) && size >= 0 && (size == 0 || data != nullptr)) {
            if (size > 0)
                std::memset(data, 0, static_cast<size_t>(size));
            blanked = true;
        }
    } else if (plain && field->type == type) {
        // A two-byte text (either byte order) is not blanked in place: it is left unknown.
        bool wide = field->char_format == kUcs2 || field->char_format == 0xa861;
        X_UCHAR *at = wide ? nullptr : read::Locate(msg, field, 0);
        if (at != nullptr) {
            std::memset(at, 0, std::strlen(reinterpret_cast<char *>(at)));
            blanked = true;
        }
    }
    XutErrNumRestore(state);
    if (!blanked)
        field->flags |= X_MSG_FIELD_UNKNOWN;
    msg->field_data_buf.read_position = saved;
    return true;
}

} // namespace plex::msg
