// Byte buffers. Sizes are 32-bit in the record but every sum is made in 64 bits, so a
// buffer near 2 GiB is refused (error 5) rather than grown into a block too small.
#include <plexcore/ut/err.h>
#include <plexcore/ut/str.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/containers/buf.h"
#include "foundation/core/alloc.h"
#include "foundation/core/upcalls.h"

namespace {

constexpr X_INT4 kDefaultSize = 2048;

// The resize factor; the one place it is read.
X_REAL8 ReadResizeFactor() {
    XutOption opt = XutOptionLookup("_buffer_resize_factor");
    X_REAL8 factor = 1.0;
    if (opt != nullptr && XutOptionGetNum(opt, &factor) && factor >= 0.0 && std::isfinite(factor))
        return factor;
    return 1.0;
}

// Allocated size for a needed size n: (f / log10 n + 1) n, rounded up to 16 bytes and
// cut to 2^31 - 1. A size of 1 counts as 2, where log10 is not 0.
X_INT8 GrowthSize(X_INT8 n) {
    if (n < 2)
        n = 2;
    double f = XutBufGetResizeFactor();
    double x = (f / std::log10(static_cast<double>(n)) + 1.0) * static_cast<double>(n);
    if (!(x < static_cast<double>(INT_MAX)))
        return INT_MAX;
    X_INT8 k = (static_cast<X_INT8>(x) + 15) & ~static_cast<X_INT8>(15);
    return k > INT_MAX ? INT_MAX : k;
}

// False with error 30 when the heap refuses; the buffer is then as it was.
bool Reallocate(XutBuf buffer, X_INT8 allocated) {
    auto *data = static_cast<X_UCHAR *>(X_REALLOC(buffer->data, static_cast<X_SIZE>(allocated)));
    if (data == nullptr)
        return plex::core::OutOfMemory(false);
    buffer->data = data;
    buffer->allocated_size = static_cast<X_INT4>(allocated);
    return true;
}

// Makes room for needed bytes in all; on failure the buffer is unchanged.
bool EnsureRoom(XutBuf buffer, X_INT8 needed) {
    if (needed <= buffer->allocated_size)
        return true;
    if (needed > INT_MAX) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return false;
    }
    if (buffer->is_static) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return false;
    }
    return Reallocate(buffer, GrowthSize(needed));
}

// Bytes left to read; a read position past the size leaves none.
X_INT4 Readable(XutBuf buffer) {
    return buffer->read_position < buffer->size ? buffer->size - buffer->read_position : 0;
}

// Checks start and end against size (end -1 meaning size); false with the error set.
bool CheckRange(X_INT4 size, X_INT4 start, X_INT4 *end) {
    if (start < 0 || start > size || *end < -1 || *end > size) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return false;
    }
    if (*end == -1)
        *end = size;
    return true;
}

bool IsPowerOfTwo(X_INT4 n) {
    return n > 0 && (n & (n - 1)) == 0;
}

X_INT8 AlignUp(X_INT8 offset, X_INT4 alignment) {
    return (offset + alignment - 1) & ~static_cast<X_INT8>(alignment - 1);
}

// Offset of place in the buffer's contents, or -1 when it lies outside 0..size.
X_INT8 OffsetOf(XutBuf buffer, X_PTR place) {
    auto base = reinterpret_cast<uintptr_t>(buffer->data);
    auto at = reinterpret_cast<uintptr_t>(place);
    if (at < base || at - base > static_cast<uintptr_t>(buffer->size))
        return -1;
    return static_cast<X_INT8>(at - base);
}

// Appends count bytes found at offset from in source (which may be destination: the
// source address is taken only after the destination has grown).
X_PTR AppendFrom(XutBuf destination, XutBuf source, X_INT4 from, X_INT4 count) {
    X_INT8 needed = static_cast<X_INT8>(destination->size) + count;
    if (!EnsureRoom(destination, needed))
        return nullptr;
    X_UCHAR *to = destination->data + destination->size;
    if (count > 0)
        std::memmove(to, source->data + from, static_cast<size_t>(count));
    destination->size = static_cast<X_INT4>(needed);
    return to;
}

} // namespace

X_INT8 plex::ut::BufGrowthSize(X_INT8 needed) {
    return GrowthSize(needed);
}

XutBuf XutBufCreate(X_INT4 size) {
    if (size < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    auto *buffer = static_cast<XutBuf>(X_CALLOC(sizeof(XutBufRec)));
    if (buffer == nullptr)
        return plex::core::OutOfMemory<XutBuf>(nullptr);
    X_INT4 allocated = size == 0 ? kDefaultSize : size;
    buffer->data = static_cast<X_UCHAR *>(X_MALLOC(static_cast<X_SIZE>(allocated)));
    if (buffer->data == nullptr) {
        X_FREE(buffer);
        return plex::core::OutOfMemory<XutBuf>(nullptr);
    }
    buffer->allocated_size = allocated;
    return buffer;
}

XutBuf XutBufCreateStatic(X_PTR memory, X_INT4 size) {
    if (memory == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (size < 1) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    auto *buffer = static_cast<XutBuf>(X_CALLOC(sizeof(XutBufRec)));
    if (buffer == nullptr)
        return plex::core::OutOfMemory<XutBuf>(nullptr);
    buffer->data = static_cast<X_UCHAR *>(memory);
    buffer->allocated_size = size;
    buffer->is_static = 1;
    return buffer;
}

X_BOOL XutBufDestroy(XutBuf buffer) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (!buffer->is_static)
        X_FREE(buffer->data);
    std::memset(buffer, 0, sizeof *buffer);
    X_FREE(buffer);
    return TRUE;
}

X_BOOL XutBufGetSize(XutBuf buffer, X_INT4 *size) {
    if (buffer == nullptr || size == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *size = buffer->size;
    return TRUE;
}

X_REAL8 XutBufGetResizeFactor(void) {
    static const X_REAL8 factor = ReadResizeFactor();
    return factor;
}

X_BOOL XutBufGrow(XutBuf buffer, X_INT4 size) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (buffer->is_static) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    if (size < 1) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    // Never below what the buffer holds already.
    X_INT8 allocated = GrowthSize(size);
    if (allocated > buffer->allocated_size && !Reallocate(buffer, allocated))
        return FALSE;
    return TRUE;
}

X_BOOL XutBufSetSize(XutBuf buffer, X_INT4 size) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (size < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    if (size > buffer->size) {
        if (!EnsureRoom(buffer, size))
            return FALSE;
    } else if (buffer->read_position > size) {
        buffer->read_position = size;
    }
    buffer->size = size;
    return TRUE;
}

X_PTR XutBufAllocAligned(XutBuf buffer, X_INT4 length, X_INT4 alignment) {
    if (length < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    if (!IsPowerOfTwo(alignment)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    X_INT8 offset = AlignUp(buffer->size, alignment);
    // Room first: a refused growth must leave the size within the allocation.
    if (!EnsureRoom(buffer, offset + length))
        return nullptr;
    // The padding is cleared: these bytes go out with the rest.
    std::memset(buffer->data + buffer->size, 0, static_cast<size_t>(offset - buffer->size));
    buffer->size = static_cast<X_INT4>(offset + length);
    return buffer->data + offset;
}

X_PTR XutBufNextAligned(XutBuf buffer, X_INT4 length, X_INT4 alignment) {
    if (length < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    if (!IsPowerOfTwo(alignment)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    X_INT8 offset = AlignUp(buffer->read_position, alignment);
    buffer->read_position = offset > INT_MAX ? INT_MAX : static_cast<X_INT4>(offset);
    if (Readable(buffer) < length)
        return nullptr;
    X_PTR at = buffer->data + buffer->read_position;
    buffer->read_position += length;
    return at;
}

X_PTR XutBufAppendBuf(XutBuf destination, XutBuf source, X_INT4 length) {
    if (destination == nullptr || source == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    X_INT4 available = Readable(source);
    if (length == -1)
        length = available;
    if (length < 0 || length > available) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    X_PTR copied = AppendFrom(destination, source, source->read_position, length);
    if (copied != nullptr)
        source->read_position += length;
    return copied;
}

X_PTR XutBufAppendRange(XutBuf destination, XutBuf source, X_INT4 start, X_INT4 end) {
    if (destination == nullptr || source == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (!CheckRange(source->size, start, &end))
        return nullptr;
    if (end < start) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    return AppendFrom(destination, source, start, end - start);
}

XutBuf XutBufCloneRange(XutBuf source, X_INT4 start, X_INT4 end) {
    if (source == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (!CheckRange(source->size, start, &end))
        return nullptr;
    XutBuf clone = XutBufCreate(end - start);
    if (clone == nullptr)
        return nullptr;
    AppendFrom(clone, source, start, end - start);
    return clone;
}

X_BOOL XutBufDeleteRange(XutBuf buffer, X_INT4 start, X_INT4 end) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (!CheckRange(buffer->size, start, &end))
        return FALSE;
    if (end < start) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    std::memmove(buffer->data + start, buffer->data + end, static_cast<size_t>(buffer->size - end));
    buffer->size -= end - start;
    return TRUE;
}

namespace {
// The offset a place names: NULL is the start; anything outside 0..size is error 7.
bool PlaceOffset(XutBuf buffer, X_PTR place, X_INT4 *offset) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    X_INT8 at = place == nullptr ? 0 : OffsetOf(buffer, place);
    if (at < 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return false;
    }
    *offset = static_cast<X_INT4>(at);
    return true;
}
} // namespace

X_BOOL XutBufReset(XutBuf buffer, X_PTR place) {
    X_INT4 offset;
    if (!PlaceOffset(buffer, place, &offset))
        return FALSE;
    buffer->size = offset;
    if (buffer->read_position > offset)
        buffer->read_position = offset;
    return TRUE;
}

X_BOOL XutBufRewind(XutBuf buffer, X_PTR place) {
    X_INT4 offset;
    if (!PlaceOffset(buffer, place, &offset))
        return FALSE;
    buffer->read_position = offset;
    return TRUE;
}
