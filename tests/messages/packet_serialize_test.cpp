// The packet writer against packets the fixture builds byte by byte: scalars, texts at the
// inline edge, arrays at each alignment, fragmented messages rebuilt with rebased offsets
// and zeroed unused bytes, packets back to back, compression, and the failures that must
// leave the buffer and the tables as they were.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/diag/out.h"
#include "messages/packet/packet.h"
#include "plugins/compressor_zlib/zlib_driver.h"
#include "tests/messages/msg_support.h"
#include "tests/messages/packet_support.h"
#include "tests/support/options.h"
#include "tests/support/output.h"
#include "tests/support/packet.h"

namespace {

using plex::test::Buf;
using plex::test::ExtWriter;
using plex::test::FieldAreaBuilder;
using plex::test::FirstDifference;
using plex::test::kInline;
using plex::test::kOffset;
using plex::test::NewMsg;
using plex::test::PacketBuilder;
using plex::test::Serialized;

// A packet of the fixture for the message of the test type with the area given.
std::vector<std::uint8_t> Expected(const FieldAreaBuilder &area) {
    PacketBuilder pb(false);
    pb.DefaultExt().Area(area);
    return pb.Bytes();
}

// Descriptor flags of this process's values: IEEE reals, inline or placed.
constexpr unsigned kIn = kInline | plex::test::kRealIeee, kAt = kOffset | plex::test::kRealIeee;

const char kEdge7[] = "1234567";  // 8 bytes with its NUL: inline
const char kEdge8[] = "12345678"; // 9 bytes: placed

// Pairs a function that fills a message with one that builds the field area expected for it. Both
// are plain function pointers, so the lambdas in the table can't capture anything.
struct Case {
    const char *name;
    bool (*append)(Xmsg);
    FieldAreaBuilder (*area)();
};

FieldAreaBuilder Empty() {
    return FieldAreaBuilder(false);
}

const Case kCases[] = {
    {"no fields", [](Xmsg) { return true; }, Empty},
    {"scalars",
     [](Xmsg m) {
         return XmsgAppendInt4(m, 0x01020304) && XmsgAppendChar(m, 'x') &&
                XmsgAppendInt8(m, 0x0102030405060708LL) && XmsgAppendReal8(m, 2.5) != 0;
     },
     [] {
         FieldAreaBuilder b(false);
         X_INT4 i4 = 0x01020304;
         char c = 'x';
         X_INT8 i8 = 0x0102030405060708LL;
         X_REAL8 r8 = 2.5;
         // Values of up to 8 bytes sit in the descriptor itself: the int4 with 4 bytes, the char
         // with 1, the int8 and the real8 with 8 each. The type numbers are written out, so a
         // changed constant in the library shows up as a difference.
         b.Inline(7, 4, &i4, 4, kIn)
             .Inline(1, 1, &c, 1, kIn)
             .Inline(9, 8, &i8, 8, kIn)
             .Inline(13, 8, &r8, 8, kIn);
         return b;
     }},
    {"texts at the inline edge",
     [](Xmsg m) { return XmsgAppendStr(m, kEdge7) && XmsgAppendStr(m, kEdge8) != 0; },
     [] {
         FieldAreaBuilder b(false);
         // Seven characters and the NUL make 8 bytes, which still fit inline; one character more
         // makes 9, and the text is placed with alignment 1.
         b.Inline(3, 8, kEdge7, 8, kIn).Placed(3, kEdge8, 9, 1, kAt);
         return b;
     }},
    {"arrays at each alignment",
     [](Xmsg m) {
         static const X_INT2 i2[5] = {1, 2, 3, 4, 5};
         static const X_INT4 i4[3] = {6, 7, 8};
         static const X_INT8 i8[2] = {9, 10};
         return XmsgAppendStr(m, "odd length text") && XmsgAppendInt2Array(m, i2, 5) &&
                XmsgAppendInt4Array(m, i4, 3) && XmsgAppendInt8Array(m, i8, 2) != 0;
     },
     [] {
         static const X_INT2 i2[5] = {1, 2, 3, 4, 5};
         static const X_INT4 i4[3] = {6, 7, 8};
         static const X_INT8 i8[2] = {9, 10};
         FieldAreaBuilder b(false);
         // Counted from the start of the variable data, the text takes bytes 0 to 16 and the int2
         // array 16 to 26; two bytes of padding bring the int4 array to 28, and it ends at 40,
         // already a multiple of 8 for the int8 array.
         b.Placed(3, "odd length text", 16, 1, kAt)
             .Placed(6, i2, 10, 2, kAt)
             .Placed(8, i4, 12, 4, kAt)
             .Placed(10, i8, 16, 8, kAt);
         return b;
     }},
};

class SerializeTable : public ::testing::TestWithParam<Case> {};

TEST_P(SerializeTable, MatchesTheFixture) {
    Xmsg msg = NewMsg();
    ASSERT_TRUE(GetParam().append(msg));
    std::vector<std::uint8_t> got = Serialized(msg);
    std::vector<std::uint8_t> want = Expected(GetParam().area());
    // FirstDifference gives -1 when the two packets are equal.
    EXPECT_EQ(FirstDifference(got, want), -1);
    XmsgDestroy(msg);
}

INSTANTIATE_TEST_SUITE_P(Messages, SerializeTable, ::testing::ValuesIn(kCases),
                         [](const auto &param_info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "no fields" becomes "no_fields".
                             std::string n = param_info.param.name;
                             for (char &c : n)
                                 if (c == ' ')
                                     c = '_';
                             return n;
                         });

TEST(Serialize, NewMessageIs56BytesAndTheOutArgumentsSayWhere) {
    Xmsg msg = NewMsg();
    Buf buf;
    X_PTR where = nullptr;
    X_INT4 length = 0;
    ASSERT_TRUE(XmsgBufMsgSerializeEx(buf.b, msg, nullptr, 0, &where, &length));
    EXPECT_EQ(length, 56);
    EXPECT_EQ(buf.b->size, 56);
    // The buffer was empty, so the packet starts at its first byte.
    EXPECT_EQ(where, buf.b->data);
    XmsgDestroy(msg);
}

TEST(Serialize, NullAndInvalidArguments) {
    Xmsg msg = NewMsg();
    Buf buf;
    EXPECT_FALSE(XmsgBufMsgSerialize(nullptr, msg));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgBufMsgSerialize(buf.b, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // The handle is used again after this on purpose: the writer has to recognise a destroyed
    // message and answer with an error.
    XmsgDestroy(msg);
    EXPECT_FALSE(XmsgBufMsgSerialize(buf.b, msg));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
    EXPECT_EQ(buf.b->size, 0);
}

} // namespace

namespace {

char text_abc[] = "abc";
X_INT4 ints3[3] = {1, 2, 3};
X_INT8 int8s[1] = {7};
X_STR texts2[2] = {const_cast<X_STR>("a"), const_cast<X_STR>("bc")};

// Values by reference, XML, a nested message and an owned msg_array, rebuilt into the
// packet at their alignments with rebased offsets and zero unused bytes.
TEST(Serialize, FragmentedMessageIsRebuilt) {
    // inner and xml go in by reference as well, so they must stay alive until the message has been
    // serialised, and are destroyed after it.
    Xmsg inner = NewMsg();
    XutXml xml = XutXmlCreate("<x/>");
    Xmsg m = NewMsg();
    Xmsg pair[2] = {inner, inner};
    ASSERT_TRUE(XmsgAppendStrPtr(m, text_abc, nullptr) &&
                XmsgAppendInt4ArrayPtr(m, ints3, 3, nullptr) &&
                XmsgAppendStrArrayPtr(m, texts2, 2, nullptr) && XmsgAppendXmlPtr(m, xml, nullptr) &&
                XmsgAppendInt8ArrayPtr(m, int8s, 1, nullptr) &&
                XmsgAppendMsgPtr(m, inner, nullptr) && XmsgAppendMsgArray(m, pair, 2));

    PacketBuilder nested(false);
    nested.DefaultExt();
    const std::vector<std::uint8_t> inner_packet = nested.Bytes();
    // The size is written as a literal 56 in the expected area below, so it is checked here first.
    ASSERT_EQ(inner_packet.size(), 56u);
    // A string array is a count in 8 bytes, one 8-byte slot for each text, then the texts with
    // their NULs: 8 + 16 + 5 = 29 bytes. The slots hold addresses only in memory and are zero in a
    // packet.
    std::vector<std::uint8_t> block = {2, 0, 0, 0, 0, 0, 0, 0};
    block.resize(8 + 16, 0);
    // The length 5 is needed because the text has a NUL inside; without it the string would end
    // after "a".
    for (char c : std::string("a\0bc\0", 5))
        block.push_back(static_cast<std::uint8_t>(c));
    std::vector<std::uint8_t> array = {2, 0, 0, 0, 0, 0, 0, 0};
    array.insert(array.end(), inner_packet.begin(), inner_packet.end());
    array.insert(array.end(), inner_packet.begin(), inner_packet.end());
    FieldAreaBuilder area(false);
    // The offsets run: text 0 to 4, int4 array 4 to 16, string array 16 to 45, XML 45 to 50, then
    // padding to 56 for the int8 array, the nested packet at 64 and the message array from 120 to
    // 240.
    area.Placed(3, "abc", 4, 1, kAt)
        .Placed(8, ints3, 12, 4, kAt)
        .Placed(4, block.data(), static_cast<std::uint32_t>(block.size()), 8, kAt)
        .Placed(70, "<x/>", 5, 1, kAt)
        .Placed(10, int8s, 8, 8, kAt)
        .Placed(17, inner_packet.data(), 56, 8, kAt)
        .Placed(18, array.data(), static_cast<std::uint32_t>(array.size()), 8, kAt,
                XutGetCharFormatSystemDefault());
    std::vector<std::uint8_t> got = Serialized(m);
    EXPECT_EQ(FirstDifference(got, Expected(area)), -1);
    XmsgDestroy(m);
    XmsgDestroy(inner);
    XutXmlDestroy(xml);
}

// A str_array that has been read holds addresses in its slots; the block copy of a message
// that is not fragmented clears them in the output.
TEST(Serialize, SlotsOfAReadStrArrayGoOutZero) {
    Xmsg m = NewMsg();
    const char *texts[2] = {"a", "bc"};
    ASSERT_TRUE(XmsgAppendStrArray(m, texts, 2));
    ASSERT_FALSE(m->fragmented);
    X_STR *array = nullptr;
    X_INT4 count = 0;
    // Called for its side effect: reading the array writes addresses into the slots, which must
    // not reach the packet.
    ASSERT_TRUE(XmsgNextStrArray(m, &array, &count));
    std::vector<std::uint8_t> got = Serialized(m);
    std::vector<std::uint8_t> block = {2, 0, 0, 0, 0, 0, 0, 0};
    block.resize(8 + 16, 0);
    for (char c : std::string("a\0bc\0", 5))
        block.push_back(static_cast<std::uint8_t>(c));
    FieldAreaBuilder area(false);
    area.Placed(4, block.data(), static_cast<std::uint32_t>(block.size()), 8, kAt);
    EXPECT_EQ(FirstDifference(got, Expected(area)), -1);
    XmsgDestroy(m);
}

// The zlib driver is registered whatever the name, so an unknown name fails at the lookup alone.
// The option keeps its value after the test, so each test that compresses sets it first.
void UseCompressor(const char *name) {
    plexZlibDriverRegister();
    XutOption opt = plex::test::EnsureOption("Compression_Name", X_OPTION_STRING);
    ASSERT_TRUE(XutOptionSetStr(opt, name));
}

// Twenty placed texts of 39 bytes each, long and repetitive enough for the compressed packet to
// come out smaller. The caller destroys the message.
Xmsg Compressible() {
    Xmsg m = NewMsg();
    for (int i = 0; i < 20; i++)
        XmsgAppendStr(m, "compressible compressible compressible");
    XmsgSetCompression(m, 1);
    return m;
}

TEST(Serialize, CompressedBodyReadsBackToTheSameFields) {
    UseCompressor("zlib");
    Xmsg m = Compressible();
    XutErrNumSet(X_ERR_END_OF_MSG);
    std::vector<std::uint8_t> packet = Serialized(m);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_MSG) << "a serialise leaves the error number";
    XmsgSetCompression(m, 0);
    const std::vector<std::uint8_t> plain = Serialized(m);
    EXPECT_LT(packet.size(), plain.size());
    EXPECT_EQ(plex::test::GetWord(packet.data() + 10, 2, false) & plex::test::kFlagCompressed,
              plex::test::kFlagCompressed);
    // The body begins after 40 fixed bytes and the length stored at offset 36. When compressed it
    // opens with a format byte and the 4-byte size of the unpacked data, the fields and the
    // variable data together.
    const std::size_t body = 40 + plex::test::GetWord(packet.data() + 36, 4, false);
    EXPECT_EQ(packet[body], 0) << "the compressing side's integer format";
    EXPECT_EQ(plex::test::GetWord(packet.data() + body + 1, 4, false),
              static_cast<std::uint64_t>(m->field_data_buf.size + m->variable_data_buf.size));
    plex::test::ExactBuf in(packet);
    Xmsg back = XmsgBufMsgDeserializeEx(in.b(), 0, nullptr, 0, 0);
    ASSERT_NE(back, nullptr) << XutErrNumGet();
    // A message still compressed goes on as it came.
    EXPECT_EQ(Serialized(back), packet);
    // The data is unpacked before the setting is cleared, so that the next packet is written from
    // plain fields and can match the uncompressed one.
    ASSERT_TRUE(XmsgUncompress(back));
    XmsgSetCompression(back, 0);
    EXPECT_EQ(Serialized(back), plain);
    XmsgDestroy(back);
    XmsgDestroy(m);
}

TEST(Serialize, CompressionWithoutADriverWarnsAndSendsPlain) {
    UseCompressor("no_such_driver");
    Xmsg m = Compressible();
    // The reference packet is taken with compression off and before the capture starts, so the
    // warning found later comes from the compressing attempt.
    XmsgSetCompression(m, 0);
    const std::vector<std::uint8_t> plain = Serialized(m);
    XmsgSetCompression(m, 1);
    plex::test::OutputCapture out;
    XutErrNumSet(X_ERR_END_OF_MSG);
    EXPECT_EQ(Serialized(m), plain);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_MSG);
    EXPECT_NE(out.text().find("VES-VT-00220-W"), std::string::npos) << out.text();
    XmsgDestroy(m);
}

// A failure anywhere inside takes the buffer and the tables back to where they were.
TEST(Serialize, FailuresLeaveTheBufferAndTheTables) {
    // The first message gives the tables and the buffer some contents, so that a rollback has to
    // restore an earlier state and not just empty them.
    plex::test::Tables tables;
    Buf buf;
    Xmsg first = NewMsg();
    XmsgSetSender(first, "alice");
    ASSERT_TRUE(XmsgBufMsgSerializeEx(buf.b, first, &tables.t, 0, nullptr, nullptr));
    const std::vector<std::uint8_t> before = buf.Bytes();
    const X_INT4 counter = tables.counter;

    // A by-reference cycle.
    Xmsg a = NewMsg(), b = NewMsg();
    // A sender the tables have not met, so an entry made for it before the failure would show in
    // the counter.
    XmsgSetSender(a, "bob");
    // a holds b and b holds a, so the writer would never reach an innermost message; the nesting
    // limit ends it with an error.
    ASSERT_TRUE(XmsgAppendMsgPtr(a, b, nullptr) && XmsgAppendMsgPtr(b, a, nullptr));
    EXPECT_FALSE(XmsgBufMsgSerializeEx(buf.b, a, &tables.t, 0, nullptr, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    EXPECT_EQ(buf.Bytes(), before);
    EXPECT_EQ(tables.counter, counter);

    // A nested message destroyed under the field.
    Xmsg c = NewMsg(), gone = NewMsg();
    XmsgSetSender(c, "carol");
    ASSERT_TRUE(XmsgAppendMsgPtr(c, gone, nullptr));
    // The field in c still points at this message, and the writer meets it only after it has begun
    // the packet.
    XmsgDestroy(gone);
    EXPECT_FALSE(XmsgBufMsgSerializeEx(buf.b, c, &tables.t, 0, nullptr, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
    EXPECT_EQ(buf.Bytes(), before);
    EXPECT_EQ(tables.counter, counter);

    // Cut the cycle so that both can go.
    a->num_fields = 0;
    b->num_fields = 0;
    // c is in no cycle, but its field still refers to the destroyed message.
    c->num_fields = 0;
    for (Xmsg m : {first, a, b, c})
        XmsgDestroy(m);
}

TEST(Serialize, NestingUpToTheLimit) {
    const int limit = plex::msg::packet::kMaxNesting;
    // One message more than the limit is made; the last stays unlinked until the failing case
    // needs it.
    std::vector<Xmsg> chain;
    for (int i = 0; i <= limit; i++)
        chain.push_back(NewMsg());
    // 64 levels: the outermost and 63 below it.
    for (int i = 0; i + 1 < limit; i++)
        ASSERT_TRUE(XmsgAppendMsgPtr(chain[static_cast<size_t>(i)],
                                     chain[static_cast<size_t>(i + 1)], nullptr));
    Buf buf;
    EXPECT_TRUE(XmsgBufMsgSerialize(buf.b, chain[0])) << XutErrNumGet();
    // Emptied so that the size check after the failing call can expect 0.
    buf.b->size = 0;
    // This link adds level 65, one past the limit.
    ASSERT_TRUE(XmsgAppendMsgPtr(chain[static_cast<size_t>(limit - 1)],
                                 chain[static_cast<size_t>(limit)], nullptr));
    EXPECT_FALSE(XmsgBufMsgSerialize(buf.b, chain[0]));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    EXPECT_EQ(buf.b->size, 0);
    for (Xmsg m : chain)
        XmsgDestroy(m);
}

} // namespace
