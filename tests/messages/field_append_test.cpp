// Appends by copy, as one table of descriptors decoded from the wire layout.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/messages/msg_support.h"

namespace {

using plex::test::Decode;
using plex::test::Descriptor;
using plex::test::FieldBytes;
using plex::test::kInline;
using plex::test::kOffset;
using plex::test::NewMsg;
using plex::test::VarAt;

// The sample values are at namespace scope so that the lambdas in Rows can use them without
// capturing, and they still exist when the lambdas run.
const X_INT2 kI2[5] = {1, -2, 3, -4, 5};
const X_INT4 kI4[3] = {7, -8, 9};
const X_INT8 kI8[2] = {1LL << 40, -3};
const X_REAL4 kR4[3] = {1.5f, -2.25f, 3.0f};
const X_REAL8 kR8[2] = {0.5, -1e300};
const X_INT4 kBools[2] = {1, 0};

// One append and the descriptor it must produce. An empty bytes vector means that the value is not
// compared, either because it has no bytes or, for the single real16, because another test does
// it.
struct Row {
    const char *what;
    std::function<X_BOOL(Xmsg)> append;
    int type;
    unsigned location; // kInline or kOffset
    std::uint32_t size;
    unsigned align;                  // for kOffset
    std::vector<std::uint8_t> bytes; // the value as it must stand
};

// Copies the values as they lie in memory on this machine. For a literal, n is the number of
// characters, so the terminator is left out.
template <typename T> std::vector<std::uint8_t> Bytes(const T *p, size_t n) {
    const auto *b = reinterpret_cast<const std::uint8_t *>(p);
    return std::vector<std::uint8_t>(b, b + n * sizeof(T));
}

// Includes the terminator, which counts towards a text's size: 7 characters give 8 bytes.
std::vector<std::uint8_t> Text(const char *s) {
    return std::vector<std::uint8_t>(s, s + std::strlen(s) + 1);
}

std::vector<Row> Rows() {
    // These are static because the append lambdas run after Rows has returned. The plain locals
    // below are read only while the table is built.
    static const XutGuid guid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    static const XutGuid guids[2] = {guid, guid};
    static X_REAL16 r16[2] = {1.0L, -2.0L};
    static const char *strs[2] = {"a", "bc"};
    X_INT4 four = -123456;
    X_INT8 eight = 0x0102030405060708LL;
    X_REAL8 half = 0.5;
    // XmsgAppendReal4 is given the double 0.1, so the expected bytes are those of the value
    // rounded to a float.
    X_REAL4 rounded = static_cast<X_REAL4>(0.1);
    X_INT2 two = -2;
    X_UCHAR byte = 0xfe;
    char c = 'x';
    // A boolean is stored as it was given: 42 is not turned into 1.
    X_INT4 truth = 42;
    // The layout of a string array: a 4-byte count, 4 bytes of padding, one 8-byte zero slot per
    // string, then the texts with their terminators. For "a" and "bc" that is 8 + 16 + 2 + 3 = 29
    // bytes.
    std::vector<std::uint8_t> block = {2, 0, 0, 0};
    block.resize(8 + 16, 0);
    for (const char *s : {"a", "bc"})
        block.insert(block.end(), s, s + std::strlen(s) + 1);
    // For texts, binaries and most arrays the size decides: up to 8 bytes stay inside the
    // descriptor, and 9 or more go to the variable data. The real16 and guid types go to the
    // variable data even when empty, so their empty arrays have an aligned offset and size 0.
    return {
        {"char", [](Xmsg m) { return XmsgAppendChar(m, 'x'); }, 1, kInline, 1, 0, Bytes(&c, 1)},
        {"byte", [](Xmsg m) { return XmsgAppendByte(m, 0xfe); }, 77, kInline, 1, 0,
         Bytes(&byte, 1)},
        {"int2", [](Xmsg m) { return XmsgAppendInt2(m, -2); }, 5, kInline, 2, 0, Bytes(&two, 1)},
        {"int4", [](Xmsg m) { return XmsgAppendInt4(m, -123456); }, 7, kInline, 4, 0,
         Bytes(&four, 1)},
        {"int8", [](Xmsg m) { return XmsgAppendInt8(m, 0x0102030405060708LL); }, 9, kInline, 8, 0,
         Bytes(&eight, 1)},
        {"real4 rounded", [](Xmsg m) { return XmsgAppendReal4(m, 0.1); }, 11, kInline, 4, 0,
         Bytes(&rounded, 1)},
        {"real8", [](Xmsg m) { return XmsgAppendReal8(m, 0.5); }, 13, kInline, 8, 0,
         Bytes(&half, 1)},
        {"timestamp", [](Xmsg m) { return XmsgAppendTimestamp(m, 0.5); }, 71, kInline, 8, 0,
         Bytes(&half, 1)},
        {"bool as given", [](Xmsg m) { return XmsgAppendBool(m, 42); }, 75, kInline, 4, 0,
         Bytes(&truth, 1)},
        {"str of 7 inline", [](Xmsg m) { return XmsgAppendStr(m, "1234567"); }, 3, kInline, 8, 0,
         Text("1234567")},
        {"str of 8 placed", [](Xmsg m) { return XmsgAppendStr(m, "12345678"); }, 3, kOffset, 9, 1,
         Text("12345678")},
        {"empty str", [](Xmsg m) { return XmsgAppendStr(m, ""); }, 3, kInline, 1, 0, Text("")},
        {"utf8", [](Xmsg m) { return XmsgAppendUtf8(m, "h\xc3\xa9llo w\xc3\xb6rld"); }, 73, kOffset,
         14, 1, Text("h\xc3\xa9llo w\xc3\xb6rld")},
        {"xml",
         [](Xmsg m) {
             XutXml x = XutXmlCreate("<a>text</a>");
             X_BOOL ok = XmsgAppendXml(m, x);
             // The document is destroyed right after the append, so the field must hold its own
             // copy of the text.
             XutXmlDestroy(x);
             return ok;
         },
         70, kOffset, 12, 1, Text("<a>text</a>")},
        {"binary of 8 inline", [](Xmsg m) { return XmsgAppendBinary(m, "abcdefgh", 8); }, 2,
         kInline, 8, 0, Bytes("abcdefgh", 8)},
        {"binary of 9 placed", [](Xmsg m) { return XmsgAppendBinary(m, "abcdefghi", 9); }, 2,
         kOffset, 9, 8, Bytes("abcdefghi", 9)},
        {"empty binary", [](Xmsg m) { return XmsgAppendBinary(m, "", 0); }, 2, kInline, 0, 0, {}},
        {"int2_array of 4 inline", [](Xmsg m) { return XmsgAppendInt2Array(m, kI2, 4); }, 6,
         kInline, 8, 0, Bytes(kI2, 4)},
        {"int2_array of 5 placed", [](Xmsg m) { return XmsgAppendInt2Array(m, kI2, 5); }, 6,
         kOffset, 10, 2, Bytes(kI2, 5)},
        {"empty int4_array",
         [](Xmsg m) { return XmsgAppendInt4Array(m, kI4, 0); },
         8,
         kInline,
         0,
         0,
         {}},
        {"int4_array of 2 inline", [](Xmsg m) { return XmsgAppendInt4Array(m, kI4, 2); }, 8,
         kInline, 8, 0, Bytes(kI4, 2)},
        {"int4_array of 3", [](Xmsg m) { return XmsgAppendInt4Array(m, kI4, 3); }, 8, kOffset, 12,
         4, Bytes(kI4, 3)},
        {"int8_array of 1 inline", [](Xmsg m) { return XmsgAppendInt8Array(m, kI8, 1); }, 10,
         kInline, 8, 0, Bytes(kI8, 1)},
        {"int8_array of 2", [](Xmsg m) { return XmsgAppendInt8Array(m, kI8, 2); }, 10, kOffset, 16,
         8, Bytes(kI8, 2)},
        {"real4_array of 3", [](Xmsg m) { return XmsgAppendReal4Array(m, kR4, 3); }, 12, kOffset,
         12, 4, Bytes(kR4, 3)},
        {"real8_array of 2", [](Xmsg m) { return XmsgAppendReal8Array(m, kR8, 2); }, 14, kOffset,
         16, 8, Bytes(kR8, 2)},
        {"timestamp_array of 2", [](Xmsg m) { return XmsgAppendTimestampArray(m, kR8, 2); }, 72,
         kOffset, 16, 8, Bytes(kR8, 2)},
        {"boolean_array of 2 inline", [](Xmsg m) { return XmsgAppendBoolArray(m, kBools, 2); }, 76,
         kInline, 8, 0, Bytes(kBools, 2)},
        {"real16", [](Xmsg m) { return XmsgAppendReal16(m, 1.0L); }, 15, kOffset, 16, 16, {}},
        {"real16_array of 2", [](Xmsg m) { return XmsgAppendReal16Array(m, r16, 2); }, 16, kOffset,
         32, 16, Bytes(r16, 2)},
        {"empty real16_array",
         [](Xmsg m) { return XmsgAppendReal16Array(m, r16, 0); },
         16,
         kOffset,
         0,
         16,
         {}},
        {"guid", [](Xmsg m) { return XmsgAppendGuid(m, guid); }, 64, kOffset, 16, 16,
         Bytes(&guid, 1)},
        {"guid_array of 2", [](Xmsg m) { return XmsgAppendGuidArray(m, guids, 2); }, 65, kOffset,
         32, 16, Bytes(guids, 2)},
        {"empty guid_array",
         [](Xmsg m) { return XmsgAppendGuidArray(m, guids, 0); },
         65,
         kOffset,
         0,
         16,
         {}},
        {"str_array of 1 and 2 characters", [](Xmsg m) { return XmsgAppendStrArray(m, strs, 2); },
         4, kOffset, 29, 8, block},
        {"utf8_array", [](Xmsg m) { return XmsgAppendUtf8Array(m, strs, 2); }, 74, kOffset, 29, 8,
         block},
    };
}

// Each row after a char that leaves the variable data unaligned, so that every alignment
// shows.
TEST(FieldAppend, DescriptorsAsATable) {
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.what);
        Xmsg msg = NewMsg();
        ASSERT_NE(msg, nullptr);
        ASSERT_TRUE(XmsgAppendStr(msg, "123456789")); // 10 bytes of variable data
        ASSERT_TRUE(row.append(msg));
        EXPECT_EQ(msg->num_fields, 2);
        // Two descriptors of 16 bytes each.
        EXPECT_EQ(msg->field_data_buf.size, 32);
        EXPECT_EQ(msg->field_data_buf.read_position, 0) << "appends never move the cursor";
        Descriptor d = FieldBytes(msg, 1);
        EXPECT_EQ(d.type, row.type);
        // The low three bits tell where the value is; the checks below cover the other bits of the
        // flags.
        EXPECT_EQ(d.flags & 0x07, row.location);
        EXPECT_EQ(d.flags & 0x08, 0u) << "this platform's integer format";
        EXPECT_EQ(d.flags & 0x30, 0x20u) << "this platform's real format, IEEE";
        EXPECT_EQ(d.flags & 0xc0, 0u);
        EXPECT_EQ(d.char_format, msg->char_format);
        EXPECT_EQ(d.size, row.size);
        if (row.location == kInline) {
            // Starts out as zeros, so comparing all 8 bytes also proves that the part behind a
            // short value is cleared.
            std::uint8_t want[8] = {};
            if (!row.bytes.empty())
                std::memcpy(want, row.bytes.data(), row.bytes.size());
            EXPECT_EQ(std::memcmp(d.value, want, 8), 0) << "left-aligned, unused bytes 0";
        } else {
            EXPECT_EQ(d.high, 0u) << "bytes 12-15 of an offset are 0";
            EXPECT_EQ(d.offset % row.align, 0u);
            EXPECT_GE(d.offset, 10u);
            // Together with the alignment check this allows only the first fitting offset after
            // the 10 bytes already there: 10 for alignment 2, 12 for 4, and 16 for both 8 and 16.
            EXPECT_LT(d.offset, 10u + row.align);
            // No padding follows the value; a gap is added only when the next value needs one.
            EXPECT_EQ(msg->variable_data_buf.size, static_cast<X_INT4>(d.offset + d.size));
            for (std::uint32_t i = 10; i < d.offset; i++)
                EXPECT_EQ(*VarAt(msg, i), 0) << "the alignment gap is zeroed";
            if (!row.bytes.empty()) {
                EXPECT_EQ(std::memcmp(VarAt(msg, d.offset), row.bytes.data(), row.bytes.size()), 0);
            }
        }
        EXPECT_TRUE(XmsgDestroy(msg));
    }
}

// The significant 10 bytes of a real16, then zeros.
TEST(FieldAppend, Real16ByValueKeepsTenBytes) {
    Xmsg msg = NewMsg();
    X_REAL16 value = -12345.678L;
    ASSERT_TRUE(XmsgAppendReal16(msg, value));
    Descriptor d = FieldBytes(msg, 0);
    const std::uint8_t *v = VarAt(msg, d.offset);
    // Only 10 bytes are compared, since the last 6 of the local variable are padding with no
    // defined content. In the message those 6 must be zero.
    EXPECT_EQ(std::memcmp(v, &value, 10), 0);
    for (int i = 10; i < 16; i++)
        EXPECT_EQ(v[i], 0);
    X_REAL16 back;
    std::memcpy(&back, v, 16);
    EXPECT_EQ(back, value);
    XmsgDestroy(msg);
}

// Each refused call must set its own error and add no field. The null checks come before the
// count, so a null array is refused even with count 0.
TEST(FieldAppend, ArgumentErrors) {
    Xmsg msg = NewMsg();
    const X_INT4 one = 1;
    struct Case {
        const char *what;
        std::function<X_BOOL()> call;
        X_INT4 error;
    } cases[] = {
        {"NULL str", [&] { return XmsgAppendStr(msg, nullptr); }, X_ERR_NULL_POINTER},
        {"NULL utf8", [&] { return XmsgAppendUtf8(msg, nullptr); }, X_ERR_NULL_POINTER},
        {"NULL xml", [&] { return XmsgAppendXml(msg, nullptr); }, X_ERR_NULL_POINTER},
        {"NULL binary", [&] { return XmsgAppendBinary(msg, nullptr, 0); }, X_ERR_NULL_POINTER},
        {"negative binary", [&] { return XmsgAppendBinary(msg, "x", -1); }, X_ERR_VALUE_TOO_SMALL},
        {"NULL array, count 0", [&] { return XmsgAppendInt4Array(msg, nullptr, 0); },
         X_ERR_NULL_POINTER},
        {"negative count", [&] { return XmsgAppendInt4Array(msg, &one, -1); },
         X_ERR_VALUE_TOO_SMALL},
        {"NULL str array", [&] { return XmsgAppendStrArray(msg, nullptr, 0); }, X_ERR_NULL_POINTER},
        {"NULL element",
         [&] {
             // The first string is valid, so this checks that a null found later in the list still
             // leaves the message without a new field.
             X_CONST_STR list[2] = {"a", nullptr};
             return XmsgAppendStrArray(msg, list, 2);
         },
         X_ERR_NULL_POINTER},
        {"NULL message", [] { return XmsgAppendInt4(nullptr, 1); }, X_ERR_NULL_POINTER},
        {"str then NULL", [&] { return XmsgAppendStrReal8(msg, nullptr, 1.0); },
         X_ERR_NULL_POINTER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(XutErrNumGet(), c.error);
        EXPECT_EQ(msg->num_fields, 0);
    }
    // A pair call adds two fields or none: with a null text the number was not appended either,
    // and here both are.
    ASSERT_TRUE(XmsgAppendStrReal8(msg, "pair", 2.5));
    EXPECT_EQ(msg->num_fields, 2);
    // Type 13 is real8, the second half of the pair.
    EXPECT_EQ(FieldBytes(msg, 1).type, 13);
    // A read-only message refuses, and so does a destroyed one.
    msg->read_only = 1;
    EXPECT_FALSE(XmsgAppendInt4(msg, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_READ_ONLY);
    msg->read_only = 0;
    XmsgDestroy(msg);
    EXPECT_FALSE(XmsgAppendInt4(msg, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
}

// A byte size past 2^31 - 1 fails before any data is read: a small array with a huge
// count is enough.
TEST(FieldAppend, SizesPastTheLimitFailWithFive) {
    Xmsg msg = NewMsg();
    X_INT2 i2[1] = {};
    X_INT4 i4[1] = {};
    X_INT8 i8[1] = {};
    X_REAL4 r4[1] = {};
    X_REAL8 r8[1] = {};
    X_REAL16 r16[1] = {};
    XutGuid g[1] = {};
    // INT_MAX / 2 + 1 is 2^30, and at 2 bytes per element that makes 2^31, one more than the
    // limit. The wider types exceed it by far more.
    const X_INT4 huge = INT_MAX / 2 + 1; // x2 passes 2^31 - 1
    struct Case {
        const char *what;
        std::function<X_BOOL()> call;
    } cases[] = {
        {"int2", [&] { return XmsgAppendInt2Array(msg, i2, huge); }},
        {"int4", [&] { return XmsgAppendInt4Array(msg, i4, huge); }},
        {"int8", [&] { return XmsgAppendInt8Array(msg, i8, huge); }},
        {"real4", [&] { return XmsgAppendReal4Array(msg, r4, huge); }},
        {"real8", [&] { return XmsgAppendReal8Array(msg, r8, huge); }},
        {"timestamp", [&] { return XmsgAppendTimestampArray(msg, r8, huge); }},
        {"bool", [&] { return XmsgAppendBoolArray(msg, i4, huge); }},
        {"real16", [&] { return XmsgAppendReal16Array(msg, r16, huge); }},
        {"guid", [&] { return XmsgAppendGuidArray(msg, g, huge); }},
        {"str slots",
         [&] {
             X_CONST_STR one[1] = {"s"};
             // INT_MAX / 8 is 268435455, whose slots take 2147483640 bytes; only the 8 bytes in
             // front of the slots bring the total to 2^31. The call must fail before it looks for
             // a second string, as the list has just one.
             return XmsgAppendStrArray(msg, one, INT_MAX / 8);
         }},
        {"utf8 slots",
         [&] {
             X_CONST_STR one[1] = {"s"};
             return XmsgAppendUtf8Array(msg, one, INT_MAX / 8);
         }},
        {"int2 ptr", [&] { return XmsgAppendInt2ArrayPtr(msg, i2, huge, nullptr); }},
        {"int4 ptr", [&] { return XmsgAppendInt4ArrayPtr(msg, i4, huge, nullptr); }},
        {"int8 ptr", [&] { return XmsgAppendInt8ArrayPtr(msg, i8, huge, nullptr); }},
        {"real4 ptr", [&] { return XmsgAppendReal4ArrayPtr(msg, r4, huge, nullptr); }},
        {"real8 ptr", [&] { return XmsgAppendReal8ArrayPtr(msg, r8, huge, nullptr); }},
        {"timestamp ptr", [&] { return XmsgAppendTimestampArrayPtr(msg, r8, huge, nullptr); }},
        {"bool ptr", [&] { return XmsgAppendBoolArrayPtr(msg, i4, huge, nullptr); }},
        {"real16 ptr", [&] { return XmsgAppendReal16ArrayPtr(msg, r16, huge, nullptr); }},
        {"guid ptr", [&] { return XmsgAppendGuidArrayPtr(msg, g, huge, nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
        EXPECT_EQ(msg->num_fields, 0);
    }
    // Just below: a binary of 2^31 - 1 is refused only by the room it needs, not by size.
    XmsgField field = nullptr;
    // A field by reference holds only a pointer, so its size can be set to almost 2^31 without
    // that much memory being needed.
    ASSERT_TRUE(XmsgAppendInt4ArrayPtr(msg, i4, 1, &field));
    EXPECT_FALSE(XmsgSetFieldSize(field, huge));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    // The refused size leaves the old one in place, one int4 of 4 bytes.
    EXPECT_EQ(field->size, 4u);
    // The size is given in elements: INT_MAX / 4 is 536870911, which makes 2147483644 bytes and
    // just fits.
    EXPECT_TRUE(XmsgSetFieldSize(field, INT_MAX / 4));
    XmsgDestroy(msg);
}

// Every append zeroes the gaps, the padding and the slots: a record back from the pool
// carries nothing of the message before it.
TEST(FieldAppend, PooledRecordHoldsOnlyZerosInGapsAndSlots) {
    Xmsg first = NewMsg();
    // Fills the record's variable data with a non-zero pattern, so that bytes left unwritten by
    // the next message stand out.
    std::vector<std::uint8_t> marker(900, 0xa5);
    ASSERT_TRUE(XmsgAppendBinary(first, marker.data(), 900));
    // Kept only to compare addresses; the message itself is not used through it after the destroy.
    Xmsg keep = first;
    ASSERT_TRUE(XmsgDestroy(first));
    Xmsg msg = NewMsg();
    ASSERT_EQ(msg, keep) << "the record comes back from the pool";
    const char *strs[3] = {"x", "yy", "zzz"};
    // The order is chosen to leave gaps. The first string ends at 10 and the int8 array starts at
    // 16, the second string ends at 43 and the string array starts at 48, and the later 16-byte
    // alignments leave more.
    ASSERT_TRUE(XmsgAppendStr(msg, "123456789"));
    ASSERT_TRUE(XmsgAppendInt8Array(msg, kI8, 2));
    ASSERT_TRUE(XmsgAppendStr(msg, "abcdefghij"));
    ASSERT_TRUE(XmsgAppendStrArray(msg, strs, 3));
    ASSERT_TRUE(XmsgAppendReal16(msg, 3.0L));
    ASSERT_TRUE(XmsgAppendInt2Array(msg, kI2, 5));
    XutGuid marked;
    // This guid's own bytes equal the marker. They lie inside a value, so they are not counted as
    // stray.
    std::memset(&marked, 0xa5, sizeof marked);
    ASSERT_TRUE(XmsgAppendGuidArray(msg, &marked, 1));
    // Everything in the variable data is a value, zero padding or a zero slot: no marker
    // byte survives outside the values themselves.
    std::vector<bool> value_byte(static_cast<size_t>(msg->variable_data_buf.size), false);
    for (int i = 0; i < msg->num_fields; i++) {
        Descriptor d = FieldBytes(msg, i);
        if ((d.flags & kOffset) == 0)
            continue;
        std::uint32_t from = d.offset, to = d.offset + d.size;
        // Type 4 is a string array. Its first 8 + 24 bytes are left out of the value bytes, so
        // that they are examined like a gap.
        if (d.type == 4)
            from += 8 + 8 * 3; // count, padding and slots must be zero too
        for (std::uint32_t b = from; b < to; b++)
            value_byte[b] = true;
    }
    int stray = 0;
    // Counts non-zero bytes outside the values. The first 4 bytes of field 3, the string array,
    // are excepted because they hold its count of 3.
    for (size_t b = 0; b < value_byte.size(); b++)
        if (!value_byte[b] && VarAt(msg, static_cast<std::uint32_t>(b))[0] != 0 &&
            !(b >= FieldBytes(msg, 3).offset && b < FieldBytes(msg, 3).offset + 4))
            stray++;
    EXPECT_EQ(stray, 0);
    XmsgDestroy(msg);
}

} // namespace
