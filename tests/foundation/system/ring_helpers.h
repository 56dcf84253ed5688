// Ring buffer test helpers: times from seconds, the application clock, and the entries
// of a buffer read back oldest first.
#pragma once

#include <plexcore/xut.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/system/ring.h"

namespace plex::test {

inline XutTimeStruct T(double seconds) {
    return plex::ring::FromMicros(std::llround(seconds * 1e6));
}
inline double Sec(const XutTimeStruct &t) {
    return static_cast<double>(plex::ring::Micros(t)) / 1e6;
}
inline void Clock(double seconds) {
    XutTimeStruct t = T(seconds);
    XutSetCurrentTimeStruct(&t);
}

// One entry as (time, value), the value by the ring's type as a real, or its text.
struct Seen {
    double time;
    double value;
    std::string text;
    bool operator==(const Seen &o) const {
        return time == o.time && value == o.value && text == o.text;
    }
};

inline Seen Read(const XutRingEntry *e, X_INT4 type) {
    Seen s{Sec(e->time), 0.0, ""};
    X_PTR v = plex::ring::ValuePtr(e, type);
    switch (type) {
    case plex::ring::kNumeric:
        s.value = *static_cast<X_REAL8 *>(v);
        break;
    case plex::ring::kFloat:
        s.value = e->value.real;
        break;
    case plex::ring::kString:
        s.text = v != nullptr ? static_cast<const char *>(v) : "<null>";
        break;
    case plex::ring::kVoid:
        s.value = static_cast<double>(reinterpret_cast<std::uintptr_t>(e->value.ptr));
        break;
    default:
        s.value = e->value.word;
        break;
    }
    return s;
}

// The used entries in circular order, walked by hand (not through the iterator).
inline std::vector<Seen> Entries(XutRingHdr h) {
    std::vector<Seen> out;
    X_INT4 type = plex::ring::RingType(h->ring);
    X_INT4 held = plex::ring::Changes(h);
    XutRingEntry *e = plex::ring::Oldest(h);
    for (X_INT4 i = 0; i < held; i++, e = plex::ring::After(h, e))
        if (e->status != 0)
            out.push_back(Read(e, type));
    return out;
}

inline std::vector<double> Times(XutRingHdr h) {
    std::vector<double> out;
    for (const Seen &s : Entries(h))
        out.push_back(s.time);
    return out;
}

inline std::vector<double> Values(XutRingHdr h) {
    std::vector<double> out;
    for (const Seen &s : Entries(h))
        out.push_back(s.value);
    return out;
}

// Files a numeric value at time t with the clock following the data.
inline XutRingEntry *Feed(XutRing ring, double t, double value, X_UINT2 status = 2) {
    Clock(t);
    XutTimeStruct at = T(t);
    return XutRingArchiveValue(ring, &at, &value, status, 0);
}

} // namespace plex::test
