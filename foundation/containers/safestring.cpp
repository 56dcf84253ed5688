// Safe strings: growable NUL-terminated text held by value, growing in fixed steps.
#include <plexcore/ut/err.h>
#include <plexcore/ut/str.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foundation/core/alloc.h"

namespace {

// Grows a NUL-terminated buffer held with its capacity and length in a small struct that callers
// keep by value. The append calls lead to AppendBytes, which has Reserve make room and then writes
// the bytes and a new NUL; single characters skip this while they fit. Copying goes the same way
// after emptying the string, and prepending builds a second string and swaps it in. While text is
// set, length + 1 stays within capacity. A null text means no buffer yet, and the growing calls
// then allocate one.
constexpr X_INT4 kDefaultStep = 256;

// Callers see a failed allocation only by the null text in the returned struct, whose capacity and
// length are then 0.
XutSafeString MakeEmpty(X_INT4 capacity) {
    XutSafeString s{nullptr, 0, 0};
    s.text = static_cast<X_STR>(X_MALLOC(static_cast<X_SIZE>(capacity)));
    if (s.text == nullptr)
        return plex::core::OutOfMemory(s);
    s.text[0] = 0;
    s.capacity = capacity;
    return s;
}

// Whether text points into the string's own buffer.
bool Inside(const XutSafeString *string, X_CONST_STR text) {
    if (string->text == nullptr)
        return false;
    auto base = reinterpret_cast<uintptr_t>(string->text);
    auto at = reinterpret_cast<uintptr_t>(text);
    return at >= base && at - base < static_cast<uintptr_t>(string->capacity);
}

// Appends count bytes; text may lie in the string's own buffer.
// Makes room for count more bytes and the NUL, growing by whole steps in one reallocation;
// on failure the string is as it was. Gives the offset of text when it lay in the string's
// own buffer (the buffer may move), else -1.
bool Reserve(XutSafeString *string, X_CONST_STR text, size_t count, X_INT4 step,
             ptrdiff_t *own_offset) {
    // A step below 1 would never reach the capacity needed.
    if (step < 1)
        step = 1;
    // Without a buffer the other two fields may hold anything, so they are reset before the sums
    // below use them.
    if (string->text == nullptr) {
        string->capacity = 0;
        string->length = 0;
    }
    *own_offset = text != nullptr && Inside(string, text) ? text - string->text : -1;
    X_INT8 needed = static_cast<X_INT8>(string->length) + static_cast<X_INT8>(count) + 1;
    X_INT8 capacity = string->capacity;
    if (needed <= capacity)
        return true;
    // Rounds the shortfall up to whole steps: with capacity 256, length 250 and 10 more bytes,
    // needed is 261, the shortfall 5 becomes one step of 256, and the new capacity is 512.
    capacity += (needed - capacity + step - 1) / step * step;
    if (capacity > INT_MAX) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return false;
    }
    auto *grown = static_cast<X_STR>(X_REALLOC(string->text, static_cast<X_SIZE>(capacity)));
    if (grown == nullptr)
        return plex::core::OutOfMemory(false);
    // A first allocation comes with undefined contents, so it is made a valid empty string.
    if (string->text == nullptr)
        grown[0] = 0;
    string->text = grown;
    string->capacity = static_cast<X_INT4>(capacity);
    return true;
}

X_BOOL AppendBytes(XutSafeString *string, X_CONST_STR text, size_t count, X_INT4 step) {
    if (string == nullptr || text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    ptrdiff_t own_offset = -1;
    if (!Reserve(string, text, count, step, &own_offset))
        return FALSE;
    // The reallocation may have moved the buffer and freed the old one, so text is found again by
    // its offset.
    if (own_offset >= 0)
        text = string->text + own_offset;
    std::memmove(string->text + string->length, text, count);
    string->length += static_cast<X_INT4>(count);
    // The count excludes the source's terminator, so the NUL is written separately, in the extra
    // byte Reserve allowed for.
    string->text[string->length] = 0;
    return TRUE;
}

} // namespace

XutSafeString XutSafeStringCreate(void) {
    return MakeEmpty(kDefaultStep);
}

XutSafeString XutSafeStringQCreate(X_INT4 capacity) {
    // The NUL needs one byte at least.
    return MakeEmpty(capacity < 1 ? 1 : capacity);
}

// The struct comes by value, so the caller's own copy still holds the freed address and must not
// be used or destroyed again.
X_BOOL XutSafeStringDestroy(XutSafeString string) {
    X_FREE(string.text);
    return TRUE;
}

X_BOOL XutSafeStringAppend(XutSafeString *string, X_CONST_STR text) {
    return XutSafeStringQAppend(string, text, kDefaultStep);
}

// The null check on text must come before strlen; a null string is left for AppendBytes to report.
X_BOOL XutSafeStringQAppend(XutSafeString *string, X_CONST_STR text, X_INT4 step) {
    if (text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    return AppendBytes(string, text, std::strlen(text), step);
}

X_BOOL XutSafeStringAppendChar(XutSafeString *string, char character) {
    return XutSafeStringQAppendChar(string, character, kDefaultStep);
}

X_BOOL XutSafeStringQAppendChar(XutSafeString *string, char character, X_INT4 step) {
    // The common case: room for the byte and the NUL.
    if (string != nullptr && string->text != nullptr && string->length + 2 <= string->capacity) {
        string->text[string->length++] = character;
        string->text[string->length] = 0;
        return TRUE;
    }
    return AppendBytes(string, &character, 1, step);
}

X_BOOL XutSafeStringAppendInt4(XutSafeString *string, X_INT4 value) {
    // The longest value, -2147483648, takes 11 characters and the NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    return XutSafeStringAppend(string, text);
}

X_BOOL XutSafeStringPrepend(XutSafeString *string, X_CONST_STR text) {
    if (string == nullptr || text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The old buffer is freed only once the joined text is complete, so text may point into it,
    // and a failure leaves the string unchanged. The result starts from the default capacity, so a
    // larger one set earlier is not kept.
    XutSafeString joined = XutSafeStringCreate();
    if (joined.text == nullptr || !XutSafeStringAppend(&joined, text) ||
        (string->text != nullptr &&
         !AppendBytes(&joined, string->text, static_cast<size_t>(string->length), kDefaultStep))) {
        XutSafeStringDestroy(joined);
        return FALSE;
    }
    XutSafeStringDestroy(*string);
    *string = joined;
    return TRUE;
}

// Keeps the buffer and its capacity for reuse.
X_BOOL XutSafeStringClear(XutSafeString *string) {
    if (string == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (string->text == nullptr) {
        *string = XutSafeStringCreate();
        return string->text != nullptr;
    }
    string->text[0] = 0;
    string->length = 0;
    return TRUE;
}

X_BOOL XutSafeStringCopy(XutSafeString *string, X_CONST_STR text) {
    return XutSafeStringQCopy(string, text, kDefaultStep);
}

X_BOOL XutSafeStringQCopy(XutSafeString *string, X_CONST_STR text, X_INT4 step) {
    if (string == nullptr || text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // Text out of the string itself is moved to the front, as if copied first.
    if (Inside(string, text)) {
        size_t n = std::strlen(text);
        // The ranges may overlap, hence memmove; n + 1 takes the NUL along. Copying from offset 6
        // of "hello world" leaves "world" with length 5, and no growth is needed.
        std::memmove(string->text, text, n + 1);
        string->length = static_cast<X_INT4>(n);
        return TRUE;
    }
    // Room first, so that a refused growth leaves the old text.
    size_t n = std::strlen(text);
    // Reserve works on a copy with length 0, so room is counted for the new text alone. On success
    // the copy must replace the original, whose pointer may have been freed by the reallocation.
    XutSafeString emptied = *string;
    emptied.length = 0;
    ptrdiff_t unused = -1;
    if (!Reserve(&emptied, nullptr, n, step, &unused))
        return FALSE;
    *string = emptied;
    string->text[0] = 0;
    return AppendBytes(string, text, n, step);
}

// Only grows: a capacity no larger than the present one is an error. The request is rounded up to
// a multiple of the default step, so 300 gives 512.
X_BOOL XutSafeStringResize(XutSafeString *string, X_INT4 capacity) {
    if (string == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (capacity <= (string->text != nullptr ? string->capacity : 0)) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    X_INT8 rounded =
        (static_cast<X_INT8>(capacity) + kDefaultStep - 1) / kDefaultStep * kDefaultStep;
    if (rounded > INT_MAX) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return FALSE;
    }
    bool fresh = string->text == nullptr;
    auto *grown = static_cast<X_STR>(X_REALLOC(string->text, static_cast<X_SIZE>(rounded)));
    if (grown == nullptr)
        return plex::core::OutOfMemory(FALSE);
    string->text = grown;
    if (fresh) {
        string->text[0] = 0;
        string->length = 0;
    }
    string->capacity = static_cast<X_INT4>(rounded);
    return TRUE;
}

X_BOOL XutSafeStringShorten(XutSafeString *string, X_INT4 count) {
    if (string == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // A count equal to the length is allowed and empties the string. These refusals set no error
    // number, unlike a null string.
    if (string->text == nullptr || count < 0 || count > string->length)
        return FALSE;
    string->length -= count;
    string->text[string->length] = 0;
    return TRUE;
}
