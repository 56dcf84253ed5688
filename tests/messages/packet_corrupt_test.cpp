// Corrupt packets, one row per check of the packet, each through the converter (a
// big-endian writer's packet, so that conversion would run) and through the reader (this
// process's order, copy and refer mode), with the packet in an allocation of exactly its
// size behind 8 bytes of earlier data: the refusal, the read position unchanged, the
// converter's packet unchanged, nothing leaked, nothing read outside.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/messages/msg_support.h"
#include "tests/messages/packet_support.h"
#include "tests/support/packet.h"

namespace {

using plex::test::ExactBuf;
using plex::test::ExtWriter;
using plex::test::FieldAreaBuilder;
using plex::test::kOffset;
using plex::test::PacketBuilder;
using Packet = std::vector<std::uint8_t>;

// A sound packet: an extension of two entries and two fields, one placed.
PacketBuilder Sound(bool big) {
    PacketBuilder pb(big);
    ExtWriter ext(big);
    ext.Real8(31, 1.0).Str(-117, "peer");
    pb.Ext(ext);
    FieldAreaBuilder area(big);
    const std::uint8_t four[4] = {1, 2, 3, 4};
    area.Inline(7, 4, four, 4, plex::test::kInline | 0x20);
    area.Placed(3, "a placed string", 16, 1, kOffset | 0x20);
    pb.Area(area);
    return pb;
}

// Overwrites bytes in place and leaves the vector's size alone. Offsets count from the packet's
// own start: the rows use 0 for the total length, 16 for the number of fields and 36 for the
// extension length.
void Poke(Packet &p, std::size_t at, std::uint64_t v, int width, bool big) {
    PacketBuilder::Poke(p, at, v, width, big);
}

// Rows are initialised by position, so one that sets converter_passes must also spell out
// reader_error, even when it is the default.
struct Row {
    const char *what;
    std::function<Packet(bool big)> make;
    X_INT4 reader_error = X_ERR_MSG_CORRUPT; // the converter's is always 505
    bool converter_passes = false;           // the converter does not look at it
};

// Adds no field area, so a refusal comes from the extension and not from a descriptor.
Packet WithExt(bool big, const ExtWriter &ext) {
    PacketBuilder pb(big);
    pb.Ext(ext);
    return pb.Bytes();
}

// Built once, on the first call, and shared by both refusal tests. Each row holds a function and
// not bytes, because the converter needs the big-endian form and the reader the other.
const std::vector<Row> &Rows() {
    static const std::vector<Row> rows = {
        {"fewer than 40 bytes",
         [](bool big) {
             Packet p = Sound(big).Bytes();
             // One byte short of the 40-byte head. The reader reports too few bytes here, not
             // corruption, while the converter still gives 505.
             p.resize(39);
             return p;
         },
         X_ERR_VALUE_TOO_SMALL},
        {"total length below 40",
         [](bool big) {
             Packet p = Sound(big).Bytes();
             // 32 is a multiple of 8, so the alignment check cannot be the one that refuses it.
             Poke(p, 0, 32, 4, big);
             return p;
         }},
        {"total length negative",
         [](bool big) {
             Packet p = Sound(big).Bytes();
             // Read as a signed number this is -8, again a multiple of 8, so the sign is what has
             // to be noticed.
             Poke(p, 0, 0xfffffff8u, 4, big);
             return p;
         }},
        {"total length not a multiple of 8",
         [](bool big) {
             Packet p = Sound(big).Bytes();
             Poke(p, 0, p.size() - 4, 4, big);
             return p;
         }},
        {"total length past the bytes present",
         [](bool big) {
             Packet p = Sound(big).Bytes();
             // Behind() puts 8 bytes in front, so this length equals the size of the whole buffer.
             // It is refused only if the bytes present are counted from the packet's start, not
             // the buffer's.
             Poke(p, 0, p.size() + 8, 4, big);
             return p;
         },
         X_ERR_VALUE_TOO_SMALL},
        {"extension length negative",
         [](bool big) {
             Packet p = Sound(big).Bytes();
             // This is -16 as a signed number, so it keeps the multiple of 8 and fails for its
             // sign.
             Poke(p, 36, 0xfffffff0u, 4, big);
             return p;
         }},
        {"extension length not a multiple of 8",
         [](bool big) {
             Packet p = Sound(big).Bytes();
             Poke(p, 36, 20, 4, big);
             return p;
         }},
        {"extension past the total length",
         [](bool big) {
             Packet p = Sound(big).Bytes();
             // The extension alone is as long as the packet. With the 40-byte head before it, it
             // ends 40 bytes past the total length.
             Poke(p, 36, p.size(), 4, big);
             return p;
         }},
        {"number of fields negative",
         [](bool big) {
             Packet p = Sound(big).Bytes();
             Poke(p, 16, 0xffffffffu, 4, big);
             return p;
         }},
        {"descriptors past the body",
         [](bool big) {
             Packet p = Sound(big).Bytes();
             // 134217728 is positive and passes a sign check. With descriptors of 16 bytes or more
             // the product would not fit a signed 32-bit number, so a bound computed in one could
             // wrap.
             Poke(p, 16, 0x08000000u, 4, big);
             return p;
         }},
        {"compressed body shorter than its head",
         [](bool big) {
             PacketBuilder pb(big);
             pb.flags |= plex::test::kFlagCompressed;
             pb.Body({0, 0, 0});
             Packet p = pb.Bytes();
             // The total length now ends at the head, which leaves a compressed body of no bytes
             // at all.
             Poke(p, 0, 40, 4, big);
             return p;
         }},
        {"compressed body stating fewer bytes than its descriptors",
         [](bool big) {
             PacketBuilder pb(big);
             FieldAreaBuilder area(big);
             const std::uint8_t four[4] = {1, 2, 3, 4};
             area.Inline(7, 4, four, 4, plex::test::kInline | 0x20);
             pb.CompressedArea(area);
             // Set after the area is compressed: the header claims two fields while the stated
             // expanded length covers one.
             pb.fields = 2;
             return pb.Bytes();
         },
         X_ERR_MSG_CORRUPT, true},
        {"compressed body with more fields than its bytes could expand to",
         [](bool big) {
             PacketBuilder pb(big);
             FieldAreaBuilder area(big);
             pb.CompressedArea(area);
             Packet p = pb.Bytes();
             // There is no extension, so the body follows the 40-byte head directly. Its stated
             // expanded length is the four bytes from offset 1.
             const std::size_t body = 40;
             Poke(p, body + 1, 0x7ffffff0, 4, big); // the stated length allows them
             // 117440512 fields against an empty area. Since the stated length permits them, the
             // refusal has to come from the number of compressed bytes really present.
             Poke(p, 16, 0x07000000, 4, big);
             return p;
         },
         X_ERR_MSG_CORRUPT, true},
        {"entry of size 0",
         [](bool big) {
             ExtWriter e(big);
             // The first entry is sound, so the walk must reach the second. Stepping on by a size
             // of 0 would never leave it.
             e.Int4(1, 1).Entry(2, 7, {0, 0, 0, 0}, 0);
             return WithExt(big, e);
         }},
        {"entry past the extension",
         [](bool big) {
             ExtWriter e(big);
             e.Int4(1, 1).Entry(2, 7, {0, 0, 0, 0}, 2);
             return WithExt(big, e);
         }},
        {"array count past its entry",
         [](bool big) {
             ExtWriter e(big);
             e.Int4Array(1, {1, 2}, 1000);
             return WithExt(big, e);
         }},
        {"negative array count",
         [](bool big) {
             ExtWriter e(big);
             // The count is -1 if signed and 4294967295 if not; the entry holds 8 bytes of data.
             e.Counted(1, 8, 0xffffffffu, {0, 0, 0, 1, 0, 0, 0, 2});
             return WithExt(big, e);
         }},
        {"str_array count past its entry",
         [](bool big) {
             ExtWriter e(big);
             // Two texts are present, so looking for the third would run on past the entry.
             e.StrArray(1, {"a", "b"}, 3);
             return WithExt(big, e);
         }},
        {"text without its NUL",
         [](bool big) {
             ExtWriter e(big);
             // Four letters with no terminator: a search for the end of the text must stop at the
             // end of the entry.
             e.Entry(1, 3, {'a', 'b', 'c', 'd'}, -1, false);
             return WithExt(big, e);
         }},
        {"unknown entry type",
         [](bool big) {
             ExtWriter e(big);
             e.Entry(1, 66, {0, 0, 0, 0});
             return WithExt(big, e);
         }},
        {"wrong probe",
         [](bool big) {
             PacketBuilder pb = Sound(big);
             pb.probe = 0xdeadbeee;
             return pb.Bytes();
         }},
        {"descriptor past the variable data (the field area's check)",
         [](bool big) {
             PacketBuilder pb(big);
             FieldAreaBuilder area(big);
             // The descriptor claims 16 bytes from offset 4, so it ends at 20, but only 6 bytes of
             // variable data were written.
             area.Raw(3, kOffset | 0x20, 16, 4).Var("short", 6);
             pb.Area(area);
             return pb.Bytes();
         },
         X_ERR_MSG_CORRUPT, true},
        {"descriptor with both location bits",
         [](bool big) {
             PacketBuilder pb(big);
             FieldAreaBuilder area(big);
             // A value lies either in the descriptor or in the variable data, so both bits
             // together contradict each other.
             area.Raw(7, plex::test::kInline | kOffset, 4, 0);
             pb.Area(area);
             return pb.Bytes();
         },
         X_ERR_MSG_CORRUPT, true},
    };
    return rows;
}

// The packet behind 8 bytes of earlier data, the read position inside them.
Packet Behind(const Packet &p) {
    // Eight bytes keep the packet on a multiple of 8. From a read position of 3 a call has to move
    // up to 8 to find it.
    Packet all(8, 0xee);
    all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(PacketCorrupt, TheConverterRefusesEveryRowAndLeavesThePacket) {
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.what);
        const Packet bytes = Behind(row.make(true));
        ExactBuf in(bytes);
        in.rec.read_position = 3;
        const bool ok = XmsgBufPacketSwap(in.b(), -1, -1, -1, 0, 2, 437) != 0;
        EXPECT_EQ(in.rec.read_position, 3);
        if (row.converter_passes) {
            EXPECT_TRUE(ok) << XutErrNumGet();
            // A row that passes has been converted in place, so the comparison with the old bytes
            // and the second call no longer apply.
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
        // Equal bytes show that the checks finished before the first value was swapped.
        EXPECT_EQ(in.Bytes(), bytes);
        // Explicit formats run the same check (the probe aside).
        const bool explicit_ok = XmsgBufPacketSwap(in.b(), 1, 2, 437, 0, 2, 437) != 0;
        // With the formats given, the probe need not decide the byte order, so this row's result
        // is left open, and its bytes may have been converted.
        if (std::string(row.what) != "wrong probe") {
            EXPECT_FALSE(explicit_ok);
            EXPECT_EQ(in.Bytes(), bytes);
        }
    }
}

TEST(PacketCorrupt, TheReaderRefusesEveryRowAndLeavesTheReadPosition) {
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.what);
        const Packet bytes = Behind(row.make(false));
        // 0 copies and 1 refers to the buffer. Each mode gets its own buffer, so one run cannot
        // affect the next.
        for (X_INT4 refer = 0; refer <= 1; refer++) {
            SCOPED_TRACE(refer);
            ExactBuf in(bytes);
            in.rec.read_position = 3;
            Xmsg m = XmsgBufMsgDeserializeEx(in.b(), refer, nullptr, 0, 0);
            EXPECT_EQ(m, nullptr);
            EXPECT_EQ(XutErrNumGet(), row.reader_error);
            EXPECT_EQ(in.rec.read_position, 3);
            EXPECT_EQ(in.Bytes(), bytes);
        }
    }
}

// The sound packet itself passes both, so that every row above fails for its own fault.
TEST(PacketCorrupt, TheSoundPacketPasses) {
    // Uses the same 8 leading bytes and read position as the rows, which shows that this layout
    // does not cause their refusals.
    ExactBuf big(Behind(Sound(true).Bytes()));
    big.rec.read_position = 3;
    ASSERT_TRUE(XmsgBufPacketSwap(big.b(), -1, -1, -1, 0, 2, 437)) << XutErrNumGet();
    // Reads the bytes just converted in place. The converter leaves the read position at 3, so the
    // reader finds the same packet.
    Xmsg m = XmsgBufMsgDeserializeEx(big.b(), 0, nullptr, 0, 0);
    ASSERT_NE(m, nullptr) << XutErrNumGet();
    // The packet is the last thing in the buffer, so a complete read ends exactly at its size.
    EXPECT_EQ(big.rec.read_position, big.rec.size);
    XmsgDestroy(m);
}

} // namespace
