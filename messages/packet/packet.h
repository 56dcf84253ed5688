// Internal view of the message packet: its header, the one check every reader of packet
// bytes runs before it converts, allocates or copies anything, and the message layer's
// nesting limit.
#pragma once

#include <plexcore/msg/hdrstr.h>
#include <plexcore/msg/msg.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

#include <cstdint>

namespace plex::msg::packet {

constexpr X_INT4 kHeaderSize = 40;
constexpr X_UINT4 kProbe = 0xdeadbeefu;
// The oldest header version a peer may write.
constexpr X_INT4 kOldestVersion = 72;
// How deep messages may nest inside messages (a packet inside a field's value), counting
// the outermost one; past it a call fails with 5. One limit for the whole layer.
constexpr int kMaxNesting = 64;
// The longest packet: the largest 32-bit length that is a multiple of 8.
constexpr X_INT8 kMaxPacket = 0x7ffffff8;
// The compressed body's head: the compressing side's integer format, then the
// uncompressed length.
constexpr X_INT4 kCompressedHead = 5;

// Offsets of the header items.
enum HeaderOffset : X_INT4 {
    kAtTotal = 0,
    kAtProbe = 4,
    kAtVersion = 8,
    kAtFlags = 10,
    kAtType = 12,
    kAtFields = 16,
    kAtSeq = 20,
    kAtSrvSeq = 24,
    kAtPriority = 28,
    kAtDelivery = 30,
    kAtResend = 31,
    kAtUserProp = 32,
    kAtExtLength = 36,
};

// The header items of a packet, read in its writer's byte order.
struct Header {
    X_INT4 total;
    X_UINT4 probe;
    X_UINT2 version;
    X_UINT2 flags;
    X_INT4 type;
    X_INT4 num_fields;
    X_UINT4 seq;
    X_UINT4 srv_seq;
    X_INT2 priority;
    int8_t delivery_mode;
    int8_t resend_mode;
    X_INT4 user_prop;
    X_INT4 ext_length;

    bool compressed() const noexcept { return (flags & X_MSG_HEADER_COMPRESSED) != 0; }
    // Bytes of the body: descriptors and variable data, or the compressed form.
    X_INT8 body() const noexcept { return static_cast<X_INT8>(total) - kHeaderSize - ext_length; }
};

// Where the extension walk stopped, for the converter's report.
struct FaultInfo {
    bool in_extension = false;
    bool unknown_type = false;
    X_INT4 type = 0;
    X_INT8 offset = -1; // from the packet's start
};

enum class Verdict {
    kSound,
    kShort,   // fewer bytes present than the header or the total length asks for
    kCorrupt, // the layout is broken
};

// Checks the packet at data, of which bound bytes are present, written in the byte order
// big: at least 40 bytes; a total length of at least 40, a multiple of 8 and within the
// bound; with probe, the probe word 0xdeadbeef; a header-extension length of at least 0,
// a multiple of 8 and within the total; a number of fields of at least 0 whose
// descriptors a plain body holds, or the 5-byte head of a compressed one; and every
// extension entry sound. Reads through memcpy (any address). Sets 505 unless sound; the
// items read go to *header, the walker's fault to *fault when given. Writes nothing.
Verdict Check(const X_UCHAR *data, X_INT8 bound, bool big, bool probe, Header *header,
              FaultInfo *fault = nullptr) noexcept;

// Reads the header items in the byte order big (at least 40 bytes at data).
void ReadHeader(const X_UCHAR *data, bool big, Header *header) noexcept;

// Whether this process is big-endian.
bool HostBig() noexcept;

} // namespace plex::msg::packet
