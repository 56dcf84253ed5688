// The packet converter over packets the fixture writes byte by byte in a foreign byte
// order, real format or character set: every header item, every entry type, the
// descriptors (values untouched), compressed bodies, and the detection's refusals. This
// machine is the writer of every packet it makes, so foreign packets come only from the
// fixture; DEC and IBM values are bit patterns written here.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugins/compressor_zlib/zlib_driver.h"
#include "tests/messages/msg_support.h"
#include "tests/messages/packet_support.h"
#include "tests/support/options.h"
#include "tests/support/output.h"
#include "tests/support/packet.h"

namespace {

using plex::test::Decode;
using plex::test::Descriptor;
using plex::test::ExactBuf;
using plex::test::ExtWriter;
using plex::test::FieldAreaBuilder;
using plex::test::GetWord;
using plex::test::kInline;
using plex::test::kOffset;
using plex::test::PacketBuilder;

// This process: little-endian, IEEE, code page 437.
constexpr X_INT4 kLittle = 0, kBig = 1, kIeee = 2, kIbm = 3, kDecD = 0, kDecG = 1;

// The source formats default to -1, which asks the converter to detect them from the packet's own
// header; the target defaults to this process. The buffer is converted in place, so a test that
// needs the original bytes must keep its own copy.
bool Swap(ExactBuf &in, X_INT4 si = -1, X_INT4 sr = -1, X_INT4 sc = -1, X_INT4 ti = kLittle,
          X_INT4 tr = kIeee, X_INT4 tc = 437) {
    return XmsgBufPacketSwap(in.b(), si, sr, sc, ti, tr, tc) != 0;
}

// Taking ints lets the tables write values such as 0xc1 without a cast. Only the low eight bits of
// each survive.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<std::uint8_t> v;
    for (int b : list)
        v.push_back(static_cast<std::uint8_t>(b));
    return v;
}

// The header items, entries and descriptors a foreign writer sends, built in either order.
PacketBuilder Sample(bool big) {
    // Every header value has bytes that change when reversed: seq 0x01020304 goes out as 01 02 03
    // 04 from a big-endian writer and 04 03 02 01 from a little-endian one. The negative type and
    // priority also show that the sign survives.
    PacketBuilder pb(big);
    pb.type = -12345;
    pb.seq = 0x01020304;
    pb.srv_seq = 0xf0e0d0c0;
    pb.priority = -7;
    pb.delivery = 3;
    pb.resend = 1;
    pb.user_prop = 0x11223344;
    ExtWriter ext(big);
    // The real8 has to stay the first entry, because the test that uses this sample reads its
    // value at the fixed offset 48 and starts its comparison of entries there.
    ext.Real8(31, 7.5)
        .Str(-117, "peer")
        .Int4(5, -2)
        .Int4Array(6, {1, -2, 3})
        .StrArray(7, {"ab", "", "cde"})
        .Entry(8, 5, ext.Word(0x0102, 2));
    // Counted takes its body as raw bytes, so each element must already be in the writer's order:
    // 0x0102, 0x0304 become 01 02 03 04 when big is set and 02 01 04 03 when it is not.
    std::vector<std::uint8_t> i2s;
    for (int v : {0x0102, 0x0304})
        for (std::uint8_t b : ext.Word(static_cast<std::uint64_t>(v), 2))
            i2s.push_back(b);
    std::vector<std::uint8_t> i8s = ext.Word(0x0102030405060708ULL, 8);
    ext.Counted(10, 6, 2, i2s).Counted(11, 10, 1, i8s).Entry(12, 1, {'z'}).Entry(13, 77, {0xfe});
    pb.Ext(ext);
    FieldAreaBuilder area(big);
    // The field values are the same bytes whichever order is asked for. The converter does not
    // touch values, so they only need to arrive as they were sent.
    const std::uint8_t four[4] = {1, 2, 3, 4};
    area.Inline(7, 4, four, 4, kInline | 0x20);
    // The size 16 is the 15 characters and the terminator. Character format 850 differs from the
    // 437 of this process, so the descriptor's own number can be told from a default.
    area.Placed(3, "a placed string", 16, 1, kOffset | 0x20, 850);
    const std::uint8_t shorts[6] = {0, 1, 0, 2, 0, 3};
    area.Placed(6, shorts, 6, 2, kOffset | 0x20);
    pb.Area(area);
    return pb;
}

TEST(PacketSwap, DetectsABigEndianWriterAndConvertsHeaderEntriesAndDescriptors) {
    const std::vector<std::uint8_t> big = Sample(true).Bytes();
    // The same message written by a little-endian writer serves as the expected result. This works
    // only while both builds give the same layout, hence the size check before any offset is used.
    const std::vector<std::uint8_t> little = Sample(false).Bytes();
    ASSERT_EQ(big.size(), little.size());
    ExactBuf in(big);
    ASSERT_TRUE(Swap(in)) << XutErrNumGet();
    const std::vector<std::uint8_t> got = in.Bytes();
    // The read position has to be at the start still, since the same buffer is deserialized
    // further down.
    EXPECT_EQ(in.rec.read_position, 0);
    // The header, and every entry but the real8's word after its size, read as a
    // little-endian writer's.
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + 40),
              std::vector<std::uint8_t>(little.begin(), little.begin() + 40));
    // Offset 36 of the 40-byte header holds the length of the entries, so the descriptors begin at
    // 40 + ext.
    const X_INT4 ext = static_cast<X_INT4>(GetWord(little.data() + 36, 4, false));
    // The real8 entry starts at 40 with a four-byte head and a four-byte word, which puts its
    // value at 48. Starting there skips the word that is left in the writer's order.
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 48, got.begin() + 40 + ext),
              std::vector<std::uint8_t>(little.begin() + 48, little.begin() + 40 + ext));
    // The real8's value converted, its word 4 as written.
    double timeout = 0;
    std::memcpy(&timeout, got.data() + 48, 8);
    EXPECT_EQ(timeout, 7.5);
    // Descriptors: size, offset and character format converted, values, variable data and
    // format bits as they came.
    const std::uint8_t *d = got.data() + 40 + ext;
    // Each descriptor is 16 bytes. The converted one is decoded as little-endian and the sent one
    // as big-endian, so equal numbers mean that the bytes were reversed.
    for (int i = 0; i < 3; i++) {
        Descriptor now = Decode(d + 16 * i, false),
                   sent = Decode(big.data() + 40 + ext + 16 * i, true);
        EXPECT_EQ(now.size, sent.size);
        EXPECT_EQ(now.char_format, sent.char_format);
        EXPECT_EQ(now.flags, sent.flags);
        // A placed field has an offset, which is a number and is converted; an inline field has
        // its value in the descriptor, which must be the same eight raw bytes.
        if (sent.flags & kOffset)
            EXPECT_EQ(now.offset, sent.offset);
        else
            EXPECT_EQ(std::memcmp(now.value, sent.value, 8), 0);
    }
    // The three descriptors take 3 * 16 = 48 bytes; what follows is the variable data.
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 40 + ext + 48, got.end()),
              std::vector<std::uint8_t>(big.begin() + 40 + ext + 48, big.end()));

    // The message the converted packet gives.
    Xmsg m = XmsgBufMsgDeserializeEx(in.b(), 0, nullptr, 0, 0);
    ASSERT_NE(m, nullptr) << XutErrNumGet();
    // The sender is not in the fixed header: it comes from the string entry with key -117, so this
    // also shows that the converted entries can be walked.
    X_STR sender = nullptr;
    ASSERT_TRUE(XmsgGetSender(m, &sender));
    EXPECT_STREQ(sender, "peer");
    X_INT4 type = 0;
    XmsgGetTypeNum(m, &type);
    EXPECT_EQ(type, -12345);
    X_UINT4 srv = 0;
    XmsgGetSrvSeqNum(m, &srv);
    EXPECT_EQ(srv, 0xf0e0d0c0u);
    X_INT2 priority = 0;
    XmsgGetPriority(m, &priority);
    EXPECT_EQ(priority, -7);
    EXPECT_EQ(m->num_fields, 3);
    EXPECT_EQ(m->field_data_buf.data[1] & 0x08, 0x08) << "fields keep the writer's order";
    XmsgDestroy(m);
}

// One entry alone, its bytes before and after conversion from the big-endian IEEE writer.
struct EntryCase {
    const char *what;
    // A plain function pointer, which a lambda without captures converts to, so that the table can
    // hold the builders directly.
    std::vector<std::uint8_t> (*entry)(bool big);
    // The length of this result also decides how many bytes of the packet are compared.
    std::vector<std::uint8_t> (*want)(); // the converted entry
};

// An entry begins with a two-byte size in units of eight bytes, then one byte of type and one of
// key. A guid takes 4 + 4 + 16 = 24 bytes, so its size reads 3, 0 after conversion. The word that
// follows is a count for arrays and is reversed, but for a single guid, int8 or real8 it stays as
// written: 0, 0, 0, 1.
const EntryCase kEntries[] = {
    {"guid: first 4, then 2 and 2 reversed, last 8 kept",
     [](bool big) {
         ExtWriter e(big);
         e.Counted(1, 64, 1, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
         return e.bytes();
     },
     [] {
         return Bytes(
             {3, 0, 64, 1, 0, 0, 0, 1, 4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16});
     }},
    {"int8 value reversed",
     [](bool big) {
         ExtWriter e(big);
         e.Counted(1, 9, 1, Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
         return e.bytes();
     },
     [] {
         return Bytes({2, 0, 9, 1, 0, 0, 0, 1, 8, 7, 6, 5, 4, 3, 2, 1});
     }},
    {"binary: length reversed, block and bytes kept",
     [](bool big) {
         ExtWriter e(big);
         // Character format 437 is 0x01b5, and it is expected as 0x01, 0xb5 still, because the
         // block that holds it is not converted.
         e.Binary(1, {0xaa, 0xbb}, 0x08, 437);
         return e.bytes();
     },
     [] {
         // Head, length, eight-byte block and two data bytes make 18, padded with zeros to 24.
         // Only the size and the first length of 2 change order; the second 2, inside the block,
         // does not.
         return Bytes({3, 0, 2, 1, 2,    0,    0, 0, 2, 0x08, 0x01, 0xb5,
                       0, 0, 0, 2, 0xaa, 0xbb, 0, 0, 0, 0,    0,    0});
     }},
    {"real4 IEEE 1.0 reversed",
     [](bool big) {
         ExtWriter e(big);
         // A real4 sits in the word where other types have their count, so the bits of 1.0 are
         // passed as the count and the body is empty.
         e.Counted(1, 11, 0x3f800000, {});
         return e.bytes();
     },
     [] {
         return Bytes({1, 0, 11, 1, 0, 0, 0x80, 0x3f});
     }},
    {"real8_array of two reversed",
     [](bool big) {
         ExtWriter e(big);
         // The bit patterns of 1.0 and -2.0. With two different values a swap of the elements
         // would show as well as a missed reversal within one.
         std::vector<std::uint8_t> v = e.Word(0x3ff0000000000000ULL, 8),
                                   w = e.Word(0xc000000000000000ULL, 8);
         v.insert(v.end(), w.begin(), w.end());
         e.Counted(1, 14, 2, v);
         return e.bytes();
     },
     [] {
         return Bytes(
             {3, 0, 14, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0xc0});
     }},
};

TEST(PacketSwap, EveryEntryTypeFromABigEndianWriter) {
    for (const EntryCase &c : kEntries) {
        SCOPED_TRACE(c.what);
        PacketBuilder pb(true);
        ExtWriter raw(true);
        // The case supplies a finished entry, so it is appended raw. Being alone in the packet, it
        // starts right after the header at offset 40.
        raw.Bytes(c.entry(true));
        pb.Ext(raw);
        ExactBuf in(pb.Bytes());
        ASSERT_TRUE(Swap(in)) << XutErrNumGet();
        std::vector<std::uint8_t> want = c.want();
        std::vector<std::uint8_t> got(in.rec.data + 40, in.rec.data + 40 + want.size());
        EXPECT_EQ(got, want);
    }
}

// Real entries across real formats, by explicit formats: the value's bytes before and
// after, each a bit pattern of 1.0 (or -2.0) in its format.
struct RealCase {
    const char *what;
    X_INT4 src_int, src_real, dst_int, dst_real;
    int type; // 11 real4, 13 real8
    // Only the value's bytes, in memory order; the test adds the entry head and, for a real8, the
    // word in front.
    std::vector<std::uint8_t> before, after;
};

// IEEE 1.0 is 0x3f800000. IBM 370 counts powers of 16 from 64, so 0x41100000 is 1/16 * 16. DEC F
// and D count powers of 2 from 128 with a fraction from one half, giving 0x4080 as the first word,
// stored low byte first as 80 40. DEC_G has a wider exponent counted from 1024, giving 0x4010. A
// real4 is DEC F in both DEC_D and DEC_G, so it does not change.
const RealCase kReals[] = {
    {"real4 IEEE to IBM 370", kLittle, kIeee, kBig, kIbm, 11, Bytes({0, 0, 0x80, 0x3f}),
     Bytes({0x41, 0x10, 0, 0})},
    {"real4 IBM 370 to IEEE", kBig, kIbm, kLittle, kIeee, 11, Bytes({0xc1, 0x20, 0, 0}),
     Bytes({0, 0, 0, 0xc0})},
    {"real4 IEEE to DEC F", kLittle, kIeee, kLittle, kDecD, 11, Bytes({0, 0, 0x80, 0x3f}),
     Bytes({0x80, 0x40, 0, 0})},
    {"real4 between DEC_D and DEC_G untouched", kLittle, kDecD, kLittle, kDecG, 11,
     Bytes({0x80, 0x40, 0, 0}), Bytes({0x80, 0x40, 0, 0})},
    {"real8 IEEE to IBM 370", kLittle, kIeee, kBig, kIbm, 13, Bytes({0, 0, 0, 0, 0, 0, 0xf0, 0x3f}),
     Bytes({0x41, 0x10, 0, 0, 0, 0, 0, 0})},
    {"real8 DEC_D to DEC_G", kLittle, kDecD, kLittle, kDecG, 13,
     Bytes({0x80, 0x40, 0, 0, 0, 0, 0, 0}), Bytes({0x10, 0x40, 0, 0, 0, 0, 0, 0})},
};

TEST(PacketSwap, RealEntriesAcrossRealFormats) {
    for (const RealCase &c : kReals) {
        SCOPED_TRACE(c.what);
        // The builder needs the source's byte order for the header and the entry's size; the value
        // comes ready-made from the case.
        const bool big = c.src_int == kBig;
        PacketBuilder pb(big);
        ExtWriter e(big);
        if (c.type == 11)
            e.Entry(1, 11, c.before);
        else {
            // A real8 has a word between the head and the value, so its value starts 8 bytes into
            // the entry, against 4 for a real4.
            std::vector<std::uint8_t> body = e.Word(1, 4);
            body.insert(body.end(), c.before.begin(), c.before.end());
            e.Entry(1, 13, body);
        }
        pb.Ext(e);
        ExactBuf in(pb.Bytes());
        // The formats are passed explicitly, so the header's flags need not name them. The code
        // page is the same on both sides, which keeps text conversion out of the result.
        ASSERT_TRUE(Swap(in, c.src_int, c.src_real, 437, c.dst_int, c.dst_real, 437))
            << XutErrNumGet();
        const std::uint8_t *value = in.rec.data + 40 + (c.type == 11 ? 4 : 8);
        EXPECT_EQ(std::vector<std::uint8_t>(value, value + c.after.size()), c.after);
    }
}

TEST(PacketSwap, TextsFromCodePage37To437) {
    // Byte order and real format match this process, so the character set alone makes the packet
    // foreign.
    PacketBuilder pb(false);
    pb.flags = static_cast<std::uint16_t>(pb.flags | plex::test::kFlagEbcdic);
    ExtWriter e(false);
    // "AB" and {"C", "", "D"} in EBCDIC.
    e.Entry(1, 3, Bytes({0xc1, 0xc2, 0}));
    // Three eight-byte slots of zeros come before the texts, which follow each other with their
    // terminators: "C", then a lone zero for the empty one, then "D".
    e.Counted(2, 4, 3, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0,    0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0xc3, 0, 0, 0xc4, 0}));
    pb.Ext(e);
    ExactBuf in(pb.Bytes());
    ASSERT_TRUE(Swap(in)) << XutErrNumGet();
    EXPECT_EQ(std::string(reinterpret_cast<char *>(in.rec.data + 44)), "AB");
    // The first entry is 4 + 3 bytes, padded to 8, so the array starts at 48. Its head and count
    // take 8 bytes and its slots 24.
    const char *texts = reinterpret_cast<char *>(in.rec.data + 48 + 8 + 24);
    EXPECT_STREQ(texts, "C");
    EXPECT_STREQ(texts + 2, "");
    EXPECT_STREQ(texts + 3, "D");
    // The header flags keep describing the writer.
    EXPECT_EQ(GetWord(in.rec.data + 10, 2, false) & plex::test::kFlagEbcdic,
              plex::test::kFlagEbcdic);
}

TEST(PacketSwap, EqualFormatsLeaveThePacketAsItIs) {
    std::vector<std::uint8_t> packet = Sample(false).Bytes();
    // Even one that is corrupt: nothing is read past the formats.
    plex::test::PacketBuilder::Poke(packet, 36, 0x7ffffff8, 4, false);
    // The poked length of the entries reaches far past this allocation, so an attempt to walk them
    // would read outside it.
    ExactBuf in(packet);
    EXPECT_TRUE(Swap(in));
    EXPECT_EQ(in.Bytes(), packet);
    EXPECT_TRUE(Swap(in, kLittle, kIeee, 437));
    EXPECT_EQ(in.Bytes(), packet);
}

// Each row spoils one thing. The first has version 78, so only the probe can be refused; the
// others have the good probe, so only the version can. Read as a signed 16-bit number, 0x8000 is
// -32768.
TEST(PacketSwap, DetectionRefusesAMissingProbeAndAnOldVersion) {
    struct Row {
        const char *what;
        std::uint32_t probe;
        std::uint16_t version;
        X_INT4 error;
    } rows[] = {
        {"no probe", 0x12345678, 78, X_ERR_MSG_CORRUPT},
        {"version 71", 0xdeadbeef, 71, X_ERR_PROTOCOL_MISMATCH},
        {"version negative", 0xdeadbeef, 0x8000, X_ERR_PROTOCOL_MISMATCH},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PacketBuilder pb(true);
        pb.probe = r.probe;
        pb.version = r.version;
        pb.DefaultExt();
        const std::vector<std::uint8_t> packet = pb.Bytes();
        ExactBuf in(packet);
        EXPECT_FALSE(Swap(in));
        EXPECT_EQ(XutErrNumGet(), r.error);
        // A refusal must come before anything is written, which also lets the same buffer be
        // converted below.
        EXPECT_EQ(in.Bytes(), packet);
        // Explicit formats test neither.
        EXPECT_TRUE(Swap(in, kBig, kIeee, 437)) << XutErrNumGet();
    }
}

TEST(PacketSwap, CompressedBodyKeepsItsDescriptorsUntilUncompressed) {
    // The driver has to be registered and named in the option before the body can be uncompressed.
    plexZlibDriverRegister();
    XutOption opt = plex::test::EnsureOption("Compression_Name", X_OPTION_STRING);
    ASSERT_TRUE(XutOptionSetStr(opt, "zlib"));
    FieldAreaBuilder area(true);
    const std::uint8_t four[4] = {0, 0, 0, 9};
    area.Inline(7, 4, four, 4, kInline | 0x20);
    area.Placed(3, "a string in a compressed body", 30, 1, kOffset | 0x20);
    PacketBuilder pb(true);
    pb.DefaultExt().CompressedArea(area);
    const std::vector<std::uint8_t> packet = pb.Bytes();
    ExactBuf in(packet);
    ASSERT_TRUE(Swap(in)) << XutErrNumGet();
    const X_INT4 ext = static_cast<X_INT4>(GetWord(in.rec.data + 36, 4, false));
    // The descriptors are inside the compressed bytes, out of the converter's reach, so everything
    // after the entries must be identical.
    EXPECT_EQ(std::vector<std::uint8_t>(in.rec.data + 40 + ext, in.rec.data + in.rec.size),
              std::vector<std::uint8_t>(packet.begin() + 40 + ext, packet.end()));
    // Refer mode: a compressed body gives a writable message.
    Xmsg m = XmsgBufMsgDeserializeEx(in.b(), 1, nullptr, 0, 0);
    ASSERT_NE(m, nullptr) << XutErrNumGet();
    EXPECT_EQ(m->read_only, 0);
    ASSERT_TRUE(XmsgUncompress(m)) << XutErrNumGet();
    ASSERT_EQ(m->num_fields, 2);
    // The size now reads as 30 in this process's order, so the descriptors were converted while
    // the body was uncompressed.
    Descriptor d = plex::test::FieldBytes(m, 1);
    EXPECT_EQ(d.size, 30u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m->variable_data_buf.data + d.offset)),
              "a string in a compressed body");
    // Appending shows that the message can still grow after the body was replaced.
    EXPECT_TRUE(XmsgAppendInt4(m, 1));
    XmsgDestroy(m);
}

TEST(PacketSwap, UnknownEntryTypeIsReportedAndThePacketStaysAsItCame) {
    PacketBuilder pb(true);
    ExtWriter e(true);
    // The valid int4 entry takes offsets 40 to 47, which puts the unknown one at 48. It also shows
    // that a good entry is not left converted when a later one fails.
    e.Int4(1, 5).Entry(2, 99, Bytes({0, 0, 0, 0}));
    pb.Ext(e);
    const std::vector<std::uint8_t> packet = pb.Bytes();
    ExactBuf in(packet);
    plex::test::OutputCapture out;
    EXPECT_FALSE(Swap(in));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
    EXPECT_EQ(in.Bytes(), packet);
    EXPECT_NE(out.text().find("VES-VT-00146-W"), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("type 99 at offset 48"), std::string::npos) << out.text();
}

TEST(PacketSwap, NullBuffer) {
    EXPECT_FALSE(XmsgBufPacketSwap(nullptr, -1, -1, -1, 0, 2, 437));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // A buffer record without data gets the same error as no buffer at all.
    XutBufRec empty{};
    EXPECT_FALSE(XmsgBufPacketSwap(&empty, -1, -1, -1, 0, 2, 437));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

} // namespace

namespace {

// Detection takes the real format from the header flags: an IBM 370 writer's real4 and
// real8 entries come out as IEEE values.
TEST(PacketSwap, DetectionTakesTheRealFormatFromTheFlags) {
    PacketBuilder pb(true);
    pb.flags = 3; // IBM 370
    ExtWriter e(true);
    // 0x41100000 is 1.0 in the IBM format. In the real8 below, 0xc1 is the same exponent with the
    // sign bit set and the fraction is 2/16, so the value is -2.0.
    e.Entry(1, 11, Bytes({0x41, 0x10, 0, 0}));
    std::vector<std::uint8_t> r8 = e.Word(1, 4);
    for (int b : {0xc1, 0x20, 0, 0, 0, 0, 0, 0})
        r8.push_back(static_cast<std::uint8_t>(b));
    e.Entry(2, 13, r8);
    pb.Ext(e);
    ExactBuf in(pb.Bytes());
    ASSERT_TRUE(Swap(in)) << XutErrNumGet();
    float r4 = 0;
    double d8 = 0;
    // The real4's value is 4 bytes into the entry at 40. That entry is 8 bytes long, so the
    // real8's value is at 48 + 8 = 56.
    std::memcpy(&r4, in.rec.data + 44, 4);
    std::memcpy(&d8, in.rec.data + 56, 8);
    EXPECT_EQ(r4, 1.0f);
    EXPECT_EQ(d8, -2.0);
}

} // namespace
