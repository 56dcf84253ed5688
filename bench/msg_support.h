// The typical ten-field message of the message benchmarks: its type, its values and the
// appends that build it.
#pragma once

#include <plexcore/xmsg.h>

#include <cstdint>

namespace plex::bench {

inline const X_INT4 kArray[8] = {1, 2, 3, 4, 5, 6, 7, 8};
inline const std::uint8_t kBinary[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
inline const char *const kLong = "a forty character string of market data!";

inline XmsgMt Type() {
    static XmsgMt mt = [] {
        XmsgMt made = XmsgMtLookup("bench_quote");
        return made != nullptr ? made : XmsgMtCreate("bench_quote", 8080, "verbose");
    }();
    return mt;
}

inline bool AppendTen(Xmsg msg) {
    return XmsgAppendInt4(msg, 42) && XmsgAppendInt8(msg, 1LL << 40) &&
           XmsgAppendReal8(msg, 101.25) && XmsgAppendTimestamp(msg, 1.7e9) &&
           XmsgAppendBool(msg, 1) && XmsgAppendStr(msg, "ACME") && XmsgAppendStr(msg, "NYSE") &&
           XmsgAppendStr(msg, kLong) && XmsgAppendInt4Array(msg, kArray, 8) &&
           XmsgAppendBinary(msg, kBinary, 64);
}

#ifdef PLEX_HAVE_MSGPACK
// The same ten values packed by msgpack-c (the includer includes msgpack.hpp).
template <typename Packer> void PackTen(Packer &pack) {
    pack.pack_int32(42);
    pack.pack_int64(1LL << 40);
    pack.pack_double(101.25);
    pack.pack_double(1.7e9);
    pack.pack_true();
    pack.pack_str(4);
    pack.pack_str_body("ACME", 4);
    pack.pack_str(4);
    pack.pack_str_body("NYSE", 4);
    pack.pack_str(40);
    pack.pack_str_body(kLong, 40);
    pack.pack_array(8);
    for (X_INT4 v : kArray)
        pack.pack_int32(v);
    pack.pack_bin(64);
    pack.pack_bin_body(reinterpret_cast<const char *>(kBinary), 64);
}
#endif

} // namespace plex::bench
