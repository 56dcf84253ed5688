// A bounded reader of wire bytes: a view over [start, end) of a buffer whose offsets and
// sizes are checked in 64-bit arithmetic, items read through memcpy in a given byte order,
// and one checked walker over header-extension entries. Every refusal is 505.
#pragma once

#include <plexcore/ut/err.h>
#include <plexcore/xtypes.h>

#include <cstdint>
#include <cstring>

namespace plex::msg::wire {

class View {
  public:
    View() noexcept : View(nullptr, 0, false) {}
    View(const X_UCHAR *data, X_INT8 length, bool big_endian) noexcept
        : data_(data), length_(length < 0 ? 0 : length), big_(big_endian) {}

    X_INT8 length() const noexcept { return length_; }
    const X_UCHAR *data() const noexcept { return data_; }
    bool big_endian() const noexcept { return big_; }

    // Whether size bytes from offset lie inside the view.
    bool Has(X_INT8 offset, X_INT8 size) const noexcept {
        return offset >= 0 && size >= 0 && offset <= length_ && size <= length_ - offset;
    }
    // A view of size bytes from offset, or an empty view with ok false.
    View Sub(X_INT8 offset, X_INT8 size, bool *ok) const noexcept {
        *ok = Has(offset, size);
        return *ok ? View(data_ + offset, size, big_) : View(data_, 0, big_);
    }

    template <typename T> bool Read(X_INT8 offset, T *out) const noexcept {
        if (!Has(offset, sizeof(T)))
            return false;
        X_UCHAR bytes[sizeof(T)];
        std::memcpy(bytes, data_ + offset, sizeof(T));
        if (big_ != HostBig())
            for (size_t i = 0; i < sizeof(T) / 2; i++) {
                X_UCHAR b = bytes[i];
                bytes[i] = bytes[sizeof(T) - 1 - i];
                bytes[sizeof(T) - 1 - i] = b;
            }
        std::memcpy(out, bytes, sizeof(T));
        return true;
    }
    bool Read8(X_INT8 offset, uint8_t *out) const noexcept { return Read(offset, out); }
    bool Read16(X_INT8 offset, uint16_t *out) const noexcept { return Read(offset, out); }
    bool Read32(X_INT8 offset, uint32_t *out) const noexcept { return Read(offset, out); }
    bool Read64(X_INT8 offset, uint64_t *out) const noexcept { return Read(offset, out); }

    // Whether a NUL stands in [offset, length).
    bool HasNul(X_INT8 offset) const noexcept {
        return offset >= 0 && offset < length_ &&
               std::memchr(data_ + offset, 0, static_cast<size_t>(length_ - offset)) != nullptr;
    }

    static bool HostBig() noexcept {
        const uint16_t probe = 1;
        uint8_t first;
        std::memcpy(&first, &probe, 1);
        return first == 0;
    }

  private:
    const X_UCHAR *data_;
    X_INT8 length_;
    bool big_;
};

// One header-extension entry as the walker found it, already checked.
struct Entry {
    X_INT8 offset; // from the start of the extension
    X_INT8 size;   // in bytes
    X_INT4 type;
    X_INT4 key;   // signed 8-bit
    X_INT4 word4; // the 32-bit word at offset 4
    View bytes;   // the whole entry
};

// Whether the type code is one an extension entry may carry.
inline bool EntryTypeKnown(X_INT4 type) noexcept {
    return (type >= 1 && type <= 14) || type == 64 || type == 77;
}

// The element size of an array entry's type; 0 for the others.
inline X_INT8 EntryElementSize(X_INT4 type) noexcept {
    switch (type) {
    case 6:
        return 2;
    case 8:
    case 12:
        return 4;
    case 10:
    case 14:
        return 8;
    default:
        return 0;
    }
}

// Checks that everything an entry of its type holds lies inside it.
inline bool EntryValid(const Entry &e) noexcept {
    const View &v = e.bytes;
    X_INT8 count = e.word4;
    switch (e.type) {
    case 1:
    case 5:
    case 7:
    case 11:
    case 77:
        return v.Has(0, 8);
    case 9:
    case 13:
        return v.Has(8, 8);
    case 64:
        return v.Has(8, 16);
    case 3:
        return v.HasNul(4);
    case 2:
        return count >= 0 && v.Has(8, 8) && v.Has(16, count);
    case 4: {
        if (count < 0 || !v.Has(8, 8 * count))
            return false;
        X_INT8 at = 8 + 8 * count;
        for (X_INT8 i = 0; i < count; i++) {
            if (!v.HasNul(at))
                return false;
            at +=
                static_cast<X_INT8>(std::strlen(reinterpret_cast<const char *>(v.data() + at))) + 1;
        }
        return true;
    }
    default: {
        X_INT8 element = EntryElementSize(e.type);
        return element > 0 && count >= 0 && v.Has(8, element * count);
    }
    }
}

// Where a walk stopped: the offset of the entry that broke the layout (-1 for the length
// itself) and its type code, and whether that code is one no entry may carry.
struct Fault {
    X_INT8 offset = -1;
    X_INT4 type = 0;
    bool unknown_type = false;
};

// Walks the entries of an extension of length bytes inside view (from its start): each
// entry is checked before visit(entry) runs; visit returns false to stop. False with 505
// for a length or entry that breaks the layout (described through fault when it is
// given); nothing is visited past the first fault when check_first is set, since the
// whole extension is checked before the first visit.
template <typename Visit>
bool WalkEntries(const View &view, X_INT8 length, bool check_first, Visit visit,
                 Fault *fault = nullptr) noexcept {
    if (length < 0 || length % 8 != 0 || !view.Has(0, length)) {
        if (fault != nullptr)
            *fault = Fault{};
        XutErrNumSet(X_ERR_MSG_CORRUPT);
        return false;
    }
    for (int pass = check_first ? 0 : 1; pass < 2; pass++) {
        X_INT8 at = 0;
        while (at < length) {
            int16_t units = 0;
            uint8_t type = 0;
            int8_t key = 0;
            uint32_t word4 = 0;
            view.Read(at, &units);
            view.Read(at + 2, &type);
            view.Read(at + 3, &key);
            bool ok = units >= 1 && static_cast<X_INT8>(units) * 8 <= length - at &&
                      view.Read32(at + 4, &word4);
            Entry e{at,
                    static_cast<X_INT8>(units) * 8,
                    static_cast<X_INT4>(type),
                    static_cast<X_INT4>(key),
                    static_cast<X_INT4>(word4),
                    View(nullptr, 0, false)};
            const bool sized = ok;
            if (ok) {
                bool inside = false;
                e.bytes = view.Sub(at, e.size, &inside);
                ok = inside && EntryTypeKnown(e.type) && EntryValid(e);
            }
            if (!ok) {
                if (fault != nullptr)
                    *fault = Fault{at, e.type, sized && !EntryTypeKnown(e.type)};
                XutErrNumSet(X_ERR_MSG_CORRUPT);
                return false;
            }
            if (pass == 1 && !visit(e))
                return true;
            at += e.size;
        }
    }
    return true;
}

} // namespace plex::msg::wire
