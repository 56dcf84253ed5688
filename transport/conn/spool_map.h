// The 24-byte records of a spool's ".map" file, little-endian. Record 0 is the header
// (0, highest number, in-use flag, record count, 0); the others are entries (time,
// sequence number, slot position, slot size, 0).
#pragma once

#include <plexcore/xtypes.h>

#include <cstring>

namespace plex::conn {

constexpr X_INT8 kMapRecordSize = 24;

struct MapRecord {
    X_REAL8 time;
    X_UINT4 seq_num;
    // Positions and slot sizes are 64-bit in SpoolEntry but 32-bit here, so only values below 4
    // GiB survive the round trip.
    X_UINT4 pos;
    X_UINT4 slot;
};

// Shifting out the low byte first makes the layout independent of the host's byte order:
// 0x01020304 is stored as 04 03 02 01.
inline void MapPut4(unsigned char *at, X_UINT4 v) {
    for (int i = 0; i < 4; i++)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline X_UINT4 MapGet4(const unsigned char *at) {
    X_UINT4 v = 0;
    // Widened before the shift, since a byte of 0x80 or more, promoted to int, would reach the
    // sign bit at i = 3.
    for (int i = 0; i < 4; i++)
        v |= static_cast<X_UINT4>(at[i]) << (8 * i);
    return v;
}

inline void MapEncode(unsigned char *at, const MapRecord &r) {
    X_UINT8 bits;
    std::memcpy(&bits, &r.time, 8);
    MapPut4(at, static_cast<X_UINT4>(bits));
    MapPut4(at + 4, static_cast<X_UINT4>(bits >> 32));
    MapPut4(at + 8, r.seq_num);
    MapPut4(at + 12, r.pos);
    MapPut4(at + 16, r.slot);
    // Zeroes the tail so that all 24 bytes are defined; MapDecode ignores it.
    MapPut4(at + 20, 0);
}

inline MapRecord MapDecode(const unsigned char *at) {
    // The high half must be 64-bit before it is shifted by 32.
    X_UINT8 bits = MapGet4(at) | static_cast<X_UINT8>(MapGet4(at + 4)) << 32;
    MapRecord r;
    std::memcpy(&r.time, &bits, 8);
    r.seq_num = MapGet4(at + 8);
    r.pos = MapGet4(at + 12);
    r.slot = MapGet4(at + 16);
    return r;
}

// Shares the entry layout: hsn sits at seq_num's offset, in_use at pos's, count at slot's.
inline void MapEncodeHeader(unsigned char *at, X_UINT4 hsn, X_UINT4 in_use, X_UINT4 count) {
    std::memset(at, 0, kMapRecordSize);
    MapPut4(at + 8, hsn);
    MapPut4(at + 12, in_use);
    MapPut4(at + 16, count);
}

inline void MapDecodeHeader(const unsigned char *at, X_UINT4 *hsn, X_UINT4 *in_use,
                            X_UINT4 *count) {
    *hsn = MapGet4(at + 8);
    *in_use = MapGet4(at + 12);
    *count = MapGet4(at + 16);
}

} // namespace plex::conn
