// Header-extension properties: entry sizes and bytes, replacement and deletion, reads into
// an 8-byte area, binary blocks from another writer, and refusals that change nothing.
#include <gtest/gtest.h>
#include <plexcore/xmsg.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/messages/msg_support.h"

namespace {

using plex::test::NewMsg;

// Owns one message for the length of a scope, so it is destroyed even when a failed ASSERT returns
// from the test early. Do not copy a Holder: both copies would destroy the same message.
struct Holder {
    Xmsg msg = NewMsg();
    ~Holder() { XmsgDestroy(msg); }
};

// Copies the extension bytes out, so a snapshot stays as it was while later calls change the
// message.
std::vector<X_UCHAR> Ext(Xmsg m) {
    return {m->header_ext_buf.data, m->header_ext_buf.data + m->header_ext_buf.size};
}

// An entry is a 16-bit size in units of 8 bytes, the type in byte 2, the key in byte 3, then the
// value. A str starts at byte 4 and counts its terminator: "abc" takes 4 + 3 + 1 = 8, while "abcd"
// takes 9 and rounds up to 16. Array elements start at byte 8, so one int4 needs 12 and also
// rounds to 16.
TEST(MsgPropExt, EntrySizesAndBytes) {
    X_INT4 i4 = 7;
    X_INT8 i8 = 8;
    XutGuid g = {};
    const char *three = "abc", *four = "abcd";
    struct Row {
        X_INT4 key, type;
        const void *value;
        X_INT4 count;
        X_INT4 size;
    } rows[] = {
        {5, X_MSG_FT_STR, three, 0, 8},      {6, X_MSG_FT_STR, four, 0, 16},
        {7, X_MSG_FT_INT8, &i8, 0, 16},      {8, X_MSG_FT_GUID, &g, 0, 24},
        {9, X_MSG_FT_INT4_ARRAY, &i4, 0, 8}, {10, X_MSG_FT_INT4_ARRAY, &i4, 1, 16},
        {300, X_MSG_FT_INT4, &i4, 0, 8},     {-1, X_MSG_FT_BINARY, "xyz", 3, 24},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        // A fresh message for each row keeps a single entry in the buffer, so the buffer's size is
        // the entry's size.
        Holder h;
        ASSERT_TRUE(XmsgPropExtSet(h.msg, row.key, row.type, row.value, row.count));
        std::vector<X_UCHAR> e = Ext(h.msg);
        ASSERT_EQ(e.size(), static_cast<size_t>(row.size));
        int16_t units;
        std::memcpy(&units, e.data(), 2);
        EXPECT_EQ(units * 8, row.size);
        EXPECT_EQ(e[2], row.type);
        // Just the low byte of the key is stored: 300 becomes 44 and -1 becomes 255.
        EXPECT_EQ(e[3], static_cast<X_UCHAR>(row.key & 0xff));
    }
    // Padding is zero, and the str_array slots too.
    Holder h;
    X_CONST_STR texts[] = {"a", ""};
    ASSERT_TRUE(XmsgPropExtSet(h.msg, 1, X_MSG_FT_STR_ARRAY, texts, 2));
    std::vector<X_UCHAR> e = Ext(h.msg);
    ASSERT_EQ(e.size(), 32u); // 8 + 16 slots + "a\0" "\0", rounded
    // The two 8-byte slots must be checked before a read of this property, because a read stores
    // addresses in them.
    for (size_t i = 8; i < 24; i++)
        EXPECT_EQ(e[i], 0) << i;
    EXPECT_EQ(e[24], 'a');
    // Byte 25 ends "a", byte 26 is the whole of the empty string, and 27 to 31 are padding.
    for (size_t i = 25; i < 32; i++)
        EXPECT_EQ(e[i], 0) << i;
}

TEST(MsgPropExt, ReplaceDeleteAndRead) {
    Holder h;
    X_INT4 a = 1, b = 2;
    X_REAL8 r = 2.5;
    ASSERT_TRUE(XmsgPropExtSet(h.msg, 5, X_MSG_FT_INT4, &a, 0));
    ASSERT_TRUE(XmsgPropExtSet(h.msg, 6, X_MSG_FT_REAL8, &r, 0));
    ASSERT_TRUE(XmsgPropExtSet(h.msg, 261, X_MSG_FT_INT4, &b, 0)); // 261 is key 5
    std::vector<X_UCHAR> e = Ext(h.msg);
    // Key 6 takes 16 bytes and the one remaining key 5 takes 8. Had 261 been kept as a key of its
    // own, there would be 32.
    ASSERT_EQ(e.size(), 24u);
    EXPECT_EQ(e[3], 6); // the replaced property moved to the end
    EXPECT_EQ(e[16 + 3], 5);
    unsigned char area[8];
    // The fill pattern shows how far the read writes: an int4 may change the first four bytes and
    // no more.
    std::memset(area, 0xee, sizeof area);
    X_INT4 type = 0;
    ASSERT_TRUE(XmsgPropExtGet(h.msg, 5, &type, area, nullptr));
    EXPECT_EQ(type, X_MSG_FT_INT4);
    X_INT4 got;
    std::memcpy(&got, area, 4);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(area[4], 0xee); // the rest of the area is left as it was
    ASSERT_TRUE(XmsgPropExtDelete(h.msg, 6));
    EXPECT_EQ(Ext(h.msg).size(), 8u);
    EXPECT_FALSE(XmsgPropExtGet(h.msg, 6, &type, area, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    X_CONST_STR texts[] = {"one", "two"};
    ASSERT_TRUE(XmsgPropExtSet(h.msg, -99, X_MSG_FT_STR_ARRAY, texts, 2));
    X_STR *slots = nullptr;
    X_INT4 count = 0;
    // A scalar read accepts a null count, as above, but an array read refuses it, since the caller
    // could not know how many slots are valid.
    EXPECT_FALSE(XmsgPropExtGet(h.msg, -99, &type, &slots, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    ASSERT_TRUE(XmsgPropExtGet(h.msg, -99, &type, &slots, &count));
    EXPECT_EQ(type, X_MSG_FT_STR_ARRAY);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(slots[0], "one");
    EXPECT_STREQ(slots[1], "two");
}

// Each refused call on h.msg aims at key 5, which already holds a value. As a set replaces the old
// entry, a refusal that came after the removal would lose it; the comparison with the snapshot in
// before would show that.
TEST(MsgPropExt, RefusalsLeaveTheOldProperty) {
    Holder h;
    X_INT4 a = 1;
    ASSERT_TRUE(XmsgPropExtSet(h.msg, 5, X_MSG_FT_INT4, &a, 0));
    std::vector<X_UCHAR> before = Ext(h.msg);
    X_CONST_STR with_null[] = {"a", nullptr};
    // With 4 bytes in front and a terminator this needs 262141 bytes, above the 262136 that a
    // 16-bit count of 8-byte units can express.
    std::string huge(32767 * 8, 'x');
    EXPECT_FALSE(XmsgPropExtSet(h.msg, 5, X_MSG_FT_INT4, nullptr, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgPropExtSet(h.msg, 5, X_MSG_FT_INT4_ARRAY, &a, -1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_FALSE(XmsgPropExtSet(h.msg, 5, X_MSG_FT_MSG, &a, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_FIELD_TYPE_INVALID);
    EXPECT_FALSE(XmsgPropExtSet(h.msg, 5, X_MSG_FT_STR_ARRAY, with_null, 2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgPropExtSet(h.msg, 5, X_MSG_FT_STR, huge.c_str(), 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    // The largest str that fits: 4 + length + 1 <= 32767 * 8.
    std::string largest(32767 * 8 - 5, 'y');
    ASSERT_TRUE(XmsgPropExtSet(h.msg, 9, X_MSG_FT_STR, largest.c_str(), 0));
    // The large entry has to go before the comparison, which expects key 5 alone.
    ASSERT_TRUE(XmsgPropExtDelete(h.msg, 9));
    EXPECT_EQ(Ext(h.msg), before);
    Xmsg bad = NewMsg();
    bad->magic = 0;
    EXPECT_FALSE(XmsgPropExtSet(bad, 5, X_MSG_FT_INT4, &a, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
    // The magic is put back so that XmsgDestroy gets a valid message. The checks before it are
    // EXPECTs, so a failure there still reaches this line.
    bad->magic = X_MSG_MAGIC;
    XmsgDestroy(bad);
}

TEST(MsgPropExt, BinaryFromABigEndianWriter) {
    Holder h;
    ASSERT_TRUE(XmsgPropExtSet(h.msg, 3, X_MSG_FT_BINARY, "data!", 5));
    XmsgFieldRec field{};
    // The two refusals differ: an absent key gives X_ERR_NOT_FOUND, a key that holds another type
    // gives X_ERR_VALUE_INVALID.
    EXPECT_FALSE(XmsgPropExtGetBinary(h.msg, 4, &field));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    X_INT4 a = 1;
    ASSERT_TRUE(XmsgPropExtSet(h.msg, 4, X_MSG_FT_STR, "s", 0));
    EXPECT_FALSE(XmsgPropExtGetBinary(h.msg, 4, &field));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    (void)a;
    // The block as a big-endian writer laid it out.
    X_UCHAR *block = h.msg->header_ext_buf.data + 8;
    // Key 3 was set first, so its entry opens the buffer and its block starts at byte 8. The
    // native value is kept to compare with what the read returns.
    X_UINT2 cf = 0;
    std::memcpy(&cf, block + 2, 2);
    // The flag and the swapped fields belong together: with the flag missing, a little-endian
    // reader would take the length 5 as 83886080. The other flag bits in this byte are kept.
    block[1] |= X_MSG_FIELD_BIG_ENDIAN;
    X_UINT2 cf_big = __builtin_bswap16(cf);
    X_UINT4 len_big = __builtin_bswap32(5u);
    std::memcpy(block + 2, &cf_big, 2);
    std::memcpy(block + 4, &len_big, 4);
    ASSERT_TRUE(XmsgPropExtGetBinary(h.msg, 3, &field));
    EXPECT_EQ(field.type, X_MSG_FT_BINARY);
    EXPECT_EQ(field.size, 5u);
    EXPECT_EQ(field.char_format, cf);
    // The returned field is already in native order, so the flag must be clear or a later reader
    // would swap it again.
    EXPECT_EQ(field.flags & X_MSG_FIELD_BIG_ENDIAN, 0);
    EXPECT_EQ(std::memcmp(field.u.fragmented_value, "data!", 5), 0);
    // The value is the caller's own copy to free, apart from the message's buffer.
    XutFree(field.u.fragmented_value);
}

} // namespace

namespace {

// Consecutive str fields are read as name and value, so five fields give two pairs and a leftover
// name. The way back writes two fields for each pair, hence four.
TEST(MsgProperties, BothWays) {
    Holder h;
    ASSERT_TRUE(XmsgAppendStr(h.msg, "host"));
    ASSERT_TRUE(XmsgAppendStr(h.msg, "alpha"));
    ASSERT_TRUE(XmsgAppendStr(h.msg, "port"));
    ASSERT_TRUE(XmsgAppendStr(h.msg, "5101"));
    ASSERT_TRUE(XmsgAppendStr(h.msg, "odd"));
    XutProperties list = XmsgPropertiesCreateMsg(h.msg);
    ASSERT_NE(list, nullptr);
    X_INT4 count = 0;
    ASSERT_TRUE(XutPropertiesGetCount(list, &count));
    EXPECT_EQ(count, 2); // the name without a value is dropped
    // The lookup ignores case: the name was stored as "port".
    EXPECT_STREQ(XutPropertiesGet(list, "PORT"), "5101");
    Xmsg back = XmsgPropertiesMsgCreate(list);
    ASSERT_NE(back, nullptr);
    X_INT4 num = 0;
    ASSERT_TRUE(XmsgGetTypeNum(back, &num));
    EXPECT_EQ(num, -801);
    ASSERT_TRUE(XmsgGetNumFields(back, &num));
    EXPECT_EQ(num, 4);
    // The message and the list are released separately; making one from the other does not hand
    // over ownership.
    XmsgDestroy(back);
    XutPropertiesDestroy(list);

    Holder stop;
    ASSERT_TRUE(XmsgAppendStr(stop.msg, "a"));
    ASSERT_TRUE(XmsgAppendStr(stop.msg, "1"));
    ASSERT_TRUE(XmsgAppendInt4(stop.msg, 2)); // not a str: the list ends here
    ASSERT_TRUE(XmsgAppendStr(stop.msg, "b"));
    ASSERT_TRUE(XmsgAppendStr(stop.msg, "2"));
    list = XmsgPropertiesCreateMsg(stop.msg);
    ASSERT_TRUE(XutPropertiesGetCount(list, &count));
    EXPECT_EQ(count, 1);
    XutPropertiesDestroy(list);

    // An empty list is valid input and gives a message with no fields, whereas a null list is an
    // error and gives no message.
    XutProperties empty = XutPropertiesCreate();
    Xmsg none = XmsgPropertiesMsgCreate(empty);
    ASSERT_NE(none, nullptr);
    ASSERT_TRUE(XmsgGetNumFields(none, &num));
    EXPECT_EQ(num, 0);
    XmsgDestroy(none);
    XutPropertiesDestroy(empty);
    EXPECT_EQ(XmsgPropertiesMsgCreate(nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

} // namespace
