// Text read into the message's character format, and values handed out that must outlive
// the growth of the message's buffers.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/messages/msg_support.h"
#include "tests/support/packet.h"

namespace {

using plex::test::FieldAreaBuilder;
using plex::test::kInline;
using plex::test::kOffset;
using plex::test::Received;
using Bytes = std::vector<std::uint8_t>;

constexpr X_UINT2 kEbcdic = 37, kPc = 437, kUcs2 = 25000;

// "abc" and "hello" in code page 37.
const char kAbc37[] = "\x81\x82\x83";
const char kHello37[] = "\x88\x85\x93\x93\x96";

// Reading the format moves the cursor to field i and leaves it there, so callers have to set the
// position again before their next read.
X_UINT2 CharFormatAt(Xmsg m, int i) {
    X_UINT2 cf = 0;
    EXPECT_TRUE(XmsgSetCurrent(m, i));
    EXPECT_TRUE(XmsgGetCurrentFieldCharFormat(m, &cf));
    return cf;
}

TEST(MsgCharRead, DirectTableTranslatesInPlace) {
    FieldAreaBuilder b(false);
    // The length 6 counts the five letters and the terminator. This field is placed first, so its
    // text starts at offset 0 of the variable data, which the check for translation in place
    // depends on.
    b.Placed(X_MSG_FT_STR, kHello37, 6, 1, kOffset, kEbcdic);
    Bytes block = plex::test::StringBlock({kAbc37, kHello37}, false);
    b.Placed(X_MSG_FT_STR_ARRAY, block.data(), static_cast<std::uint32_t>(block.size()), 8, kOffset,
             kEbcdic);
    b.Inline(X_MSG_FT_CHAR, 1, "\x81", 1, kInline, kEbcdic);
    Xmsg m = Received(b, false);
    ASSERT_TRUE(XmsgSetCharFormat(m, kPc));
    // Setting the message's format converts nothing by itself. The field keeps its own format
    // until it is read.
    EXPECT_EQ(CharFormatAt(m, 0), kEbcdic);
    X_STR s = nullptr;
    X_STR *array = nullptr;
    X_INT4 n = 0;
    char c = 0;
    // The second pass reads fields that the first one has already translated. Each field's
    // recorded format must have changed with its bytes, or the text would be translated twice and
    // come out garbled.
    for (int pass = 0; pass < 2; pass++) {
        ASSERT_TRUE(XmsgSetCurrent(m, 0));
        ASSERT_TRUE(XmsgNextStr(m, &s));
        EXPECT_STREQ(s, "hello");
        EXPECT_EQ(reinterpret_cast<X_UCHAR *>(s), m->variable_data_buf.data) << "in place";
        ASSERT_TRUE(XmsgNextStrArray(m, &array, &n));
        ASSERT_EQ(n, 2);
        EXPECT_STREQ(array[0], "abc");
        EXPECT_STREQ(array[1], "hello");
        ASSERT_TRUE(XmsgNextChar(m, &c));
        EXPECT_EQ(c, 'a');
        EXPECT_EQ(CharFormatAt(m, 0), kPc);
        EXPECT_EQ(CharFormatAt(m, 1), kPc);
        EXPECT_EQ(CharFormatAt(m, 2), kPc);
    }
    EXPECT_EQ(m->fragmented, 0) << "nothing moved out";
    XmsgDestroy(m);
}

TEST(MsgCharRead, LongerConversionMakesTheValueTheMessagesOwn) {
    FieldAreaBuilder b(false);
    b.Placed(X_MSG_FT_STR, "abcdefghij", 11, 1, kOffset, kPc);
    b.Inline(X_MSG_FT_UTF8, 4, "xyz", 4, kInline, kPc);
    Bytes block = plex::test::StringBlock({"one", "two"}, false);
    b.Placed(X_MSG_FT_STR_ARRAY, block.data(), static_cast<std::uint32_t>(block.size()), 8, kOffset,
             kPc);
    Xmsg m = Received(b, false);
    // UCS-2 takes two bytes per character, so no value fits its old place: the 11 bytes of the
    // first string become 22, and the 4 inline bytes of the second become 8.
    ASSERT_TRUE(XmsgSetCharFormat(m, kUcs2));
    X_STR s = nullptr, u = nullptr;
    X_STR *array = nullptr;
    X_INT4 n = 0;
    ASSERT_TRUE(XmsgNextStr(m, &s)) << XutErrNumGet();
    ASSERT_TRUE(XmsgNextUtf8(m, &u)) << XutErrNumGet();
    ASSERT_TRUE(XmsgNextStrArray(m, &array, &n)) << XutErrNumGet();
    const unsigned char want[] = {'a', 0, 'b', 0, 'c', 0};
    EXPECT_EQ(std::memcmp(s, want, sizeof want), 0);
    // The literal spells out seven bytes and the compiler adds an eighth, so the comparison covers
    // three characters and a two-byte terminator. The string array element below is checked the
    // same way.
    EXPECT_EQ(std::memcmp(u, "x\0y\0z\0\0", 8), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::memcmp(array[1], "t\0w\0o\0\0", 8), 0);
    EXPECT_EQ(m->fragmented, 1);
    ASSERT_TRUE(XmsgSetCurrent(m, 0));
    X_INT4 size = 0;
    ASSERT_TRUE(XmsgGetCurrentFieldSize(m, &size));
    EXPECT_EQ(size, 22);
    // The owned values travel with clones and packets and go with the message.
    Xmsg clone = XmsgClone(m);
    ASSERT_NE(clone, nullptr);
    XutBuf buf = XutBufCreate(64);
    ASSERT_TRUE(XmsgBufMsgSerialize(buf, m)) << XutErrNumGet();
    ASSERT_TRUE(XmsgBufMsgSerialize(buf, clone)) << XutErrNumGet();
    Xmsg back = XmsgBufMsgDeserialize(buf);
    ASSERT_NE(back, nullptr) << XutErrNumGet();
    // The deserialized message has a format of its own. It is set to UCS-2 so that the bytes can
    // be compared with the same expected array.
    ASSERT_TRUE(XmsgSetCharFormat(back, kUcs2));
    X_STR again = nullptr;
    ASSERT_TRUE(XmsgNextStr(back, &again));
    EXPECT_EQ(std::memcmp(again, want, sizeof want), 0);
    XmsgDestroy(back);
    XutBufDestroy(buf);
    XmsgDestroy(clone);
    XmsgDestroy(m);
}

TEST(MsgCharRead, VariantsRestoreTheMessagesFormat) {
    FieldAreaBuilder b(false);
    b.Placed(X_MSG_FT_STR, kHello37, 6, 1, kOffset, kEbcdic);
    b.Inline(X_MSG_FT_CHAR, 1, "a", 1, kInline, kPc);
    Xmsg m = Received(b, false);
    // 1252 differs from the format of both fields and from those passed to the calls below, so a
    // format that was not restored would be noticed.
    ASSERT_TRUE(XmsgSetCharFormat(m, 1252));
    X_STR s = nullptr;
    ASSERT_TRUE(XmsgNextStrCharFormat(m, &s, kPc));
    EXPECT_STREQ(s, "hello");
    EXPECT_EQ(m->char_format, 1252);
    // A char has no direct table into UCS-2: the read fails, the cursor stays.
    char c = 0;
    EXPECT_FALSE(XmsgNextCharCharFormat(m, &c, kUcs2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_EQ(m->char_format, 1252);
    X_INT4 index = -1;
    ASSERT_TRUE(XmsgGetCurrent(m, &index));
    EXPECT_EQ(index, 1);
    ASSERT_TRUE(XmsgNextCharCharFormat(m, &c, kPc)) << "its own format needs nothing";
    EXPECT_EQ(c, 'a');
    X_STR *array = nullptr;
    X_INT4 n = 0;
    // Both fields have been read, so this call fails at the end of the message. The format has to
    // be restored on this path too, not just after a successful read.
    EXPECT_FALSE(XmsgNextUtf8ArrayCharFormat(m, &array, &n, kPc));
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_MSG);
    EXPECT_EQ(m->char_format, 1252);
    XmsgDestroy(m);
}

// A nested packet of one int4 field, written little-endian.
Bytes NestedPacket() {
    FieldAreaBuilder area(false);
    std::uint8_t four[4] = {7, 0, 0, 0};
    area.Inline(X_MSG_FT_INT4, 4, four, 4, kInline | plex::test::kRealIeee);
    plex::test::PacketBuilder pb(false);
    pb.DefaultExt().Area(area);
    return pb.Bytes();
}

TEST(MsgHandedOut, ValuesOutliveTheGrowthOfBothBuffers) {
    FieldAreaBuilder b(false);
    const char text[] = "a string that lies in the variable data";
    b.Placed(X_MSG_FT_STR, text, sizeof text, 1);
    std::int32_t two[2] = {11, 22};
    // Two int4 values fill the 8 inline bytes, so the pointer handed out for them leads into the
    // descriptor buffer. The four values placed next lead into the variable data. Together they
    // cover the growth of either buffer.
    b.Inline(X_MSG_FT_INT4_ARRAY, 8, two, 8);
    std::int32_t four[4] = {1, 2, 3, 4};
    b.Placed(X_MSG_FT_INT4_ARRAY, four, 16, 4);
    Bytes nested = NestedPacket();
    b.Placed(X_MSG_FT_MSG, nested.data(), static_cast<std::uint32_t>(nested.size()), 8,
             kOffset | plex::test::kRealIeee);
    b.Placed(X_MSG_FT_XML, "<doc>text</doc>", 16, 1);
    Xmsg m = Received(b, false);
    ASSERT_EQ(m->read_only, 0) << "a received copy is writable";
    X_STR s = nullptr;
    X_INT4 *inl = nullptr, *placed = nullptr, n1 = 0, n2 = 0;
    Xmsg inner = nullptr;
    XutXml xml = nullptr;
    ASSERT_TRUE(XmsgNextStr(m, &s));
    ASSERT_TRUE(XmsgNextInt4Array(m, &inl, &n1));
    ASSERT_TRUE(XmsgNextInt4Array(m, &placed, &n2));
    ASSERT_TRUE(XmsgNextMsg(m, &inner)) << XutErrNumGet();
    ASSERT_TRUE(XmsgNextXml(m, &xml)) << XutErrNumGet();
    X_UCHAR *fields_before = m->field_data_buf.data;
    X_UCHAR *data_before = m->variable_data_buf.data;
    std::vector<std::int32_t> filler(64, 5);
    // The loop runs until both buffers have moved. An append adds 16 bytes of descriptor but 256
    // bytes of values, so one buffer may move several times before the other does.
    while (m->field_data_buf.data == fields_before || m->variable_data_buf.data == data_before)
        ASSERT_TRUE(XmsgAppendInt4Array(m, filler.data(), 64));
    // These pointers were handed out before the growth. They can be read because the message keeps
    // the old memory instead of freeing it when a buffer moves.
    EXPECT_STREQ(s, text);
    ASSERT_EQ(n1, 2);
    EXPECT_EQ(inl[1], 22);
    ASSERT_EQ(n2, 4);
    EXPECT_EQ(placed[3], 4);
    X_INT4 v = 0;
    ASSERT_TRUE(XmsgSetCurrent(inner, 0));
    ASSERT_TRUE(XmsgNextInt4(inner, &v));
    EXPECT_EQ(v, 7);
    X_STR xt = nullptr;
    ASSERT_TRUE(XutXmlGetStr(xml, &xt));
    EXPECT_STREQ(xt, "<doc>text</doc>");
    // The moved copies read the same.
    ASSERT_TRUE(XmsgSetCurrent(m, 0));
    X_STR s2 = nullptr;
    ASSERT_TRUE(XmsgNextStr(m, &s2));
    EXPECT_STREQ(s2, text);
    // A different address shows that the message now reads from its new buffer, while the older
    // pointer still leads to the earlier memory.
    EXPECT_NE(s2, s);
    // The buffers grew as they would have unread.
    Xmsg twin = Received(b, false);
    // The twin gets the same appends without any reads before them. Equal capacities then show
    // that keeping the old buffers does not alter the growth rule.
    while (twin->num_fields < m->num_fields)
        ASSERT_TRUE(XmsgAppendInt4Array(twin, filler.data(), 64));
    EXPECT_EQ(twin->field_data_buf.allocated_size, m->field_data_buf.allocated_size);
    EXPECT_EQ(twin->variable_data_buf.allocated_size, m->variable_data_buf.allocated_size);
    XmsgDestroy(twin);
    // XmsgSetDataMax moves a pinned descriptor buffer the same way.
    X_PTR area = nullptr;
    ASSERT_TRUE(XmsgGetDataPtr(m, &area));
    ASSERT_TRUE(XmsgSetDataMax(m, 4 * m->field_data_buf.allocated_size));
    // The first byte of a descriptor is its type, and field 0 is a string. It is read through the
    // address fetched before the move, so the old descriptor buffer must still be there.
    EXPECT_EQ(static_cast<X_UCHAR *>(area)[0], X_MSG_FT_STR);
    XmsgDestroy(m);
}

} // namespace
