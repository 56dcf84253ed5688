// Receiver makes right: values written by hand in a foreign writer's byte order and real
// format, each read twice. Expected values are the published encodings of the numbers.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/messages/msg_support.h"

namespace {

using plex::test::Descriptor;
using plex::test::FieldAreaBuilder;
using plex::test::kInline;
using plex::test::kOffset;
using plex::test::Received;
using plex::test::StringBlock;
using Bytes = std::vector<std::uint8_t>;

// Ties a received message to a test's scope, so that an ASSERT that returns early still destroys
// it. The null test lets it take the result of a failed receive, which the test then reports
// itself. It must not be copied, since two holders of one pointer would both destroy it.
struct Holder {
    Xmsg msg;
    explicit Holder(Xmsg m) : msg(m) {}
    ~Holder() {
        if (msg != nullptr)
            XmsgDestroy(msg);
    }
};

// Turns the encoding of a single value into the other byte order. For an array it has to be
// applied to each element before joining them, because reversing the whole run would also reverse
// the order of the elements.
Bytes Rev(Bytes b) {
    return Bytes(b.rbegin(), b.rend());
}

Bytes Cat(const Bytes &a, const Bytes &b) {
    Bytes c(a);
    c.insert(c.end(), b.begin(), b.end());
    return c;
}

// The descriptor and the bytes of its value as they lie now.
Bytes Snapshot(Xmsg m, int i) {
    // Descriptors are 16 bytes each and lie one after another, so field 3 starts at byte 48.
    const std::uint8_t *d = m->field_data_buf.data + 16 * i;
    Bytes s(d, d + 16);
    Descriptor dd = plex::test::Decode(d);
    // A value held outside its descriptor is appended, since a conversion that rewrote only the
    // variable data would leave the 16 descriptor bytes as they were.
    if (dd.flags & kOffset)
        s.insert(s.end(), m->variable_data_buf.data + dd.offset,
                 m->variable_data_buf.data + dd.offset + dd.size);
    return s;
}

// Serves both for the formats a writer sent and for those a descriptor records now, so that the
// two can be compared member by member.
struct Formats {
    X_INT4 int_format;
    X_INT4 real_format;
};

// Moves the cursor to field i and leaves it there. The checks are EXPECT because an ASSERT cannot
// be used in a function that returns a value; the -1 start values then show up as a mismatch in
// the caller if a getter fails.
Formats FormatsAt(Xmsg m, int i) {
    Formats f{-1, -1};
    EXPECT_TRUE(XmsgSetCurrent(m, i));
    EXPECT_TRUE(XmsgGetCurrentFieldIntFormat(m, &f.int_format));
    EXPECT_TRUE(XmsgGetCurrentFieldRealFormat(m, &f.real_format));
    return f;
}

// Reads field i with read, twice, with the cursor set back in between: both reads give
// what check accepts, the descriptor records local formats after the first, and the second
// changes no byte.
void ReadTwice(Xmsg m, int i, const std::function<bool()> &read, const std::function<void()> &check,
               Formats before, bool real) {
    SCOPED_TRACE("field " + std::to_string(i));
    Formats f = FormatsAt(m, i);
    // Before the first read the descriptor must still carry the writer's formats: receiving the
    // message converts nothing.
    EXPECT_EQ(f.int_format, before.int_format);
    EXPECT_EQ(f.real_format, before.real_format);
    ASSERT_TRUE(XmsgSetCurrent(m, i));
    ASSERT_TRUE(read()) << XutErrNumGet();
    check();
    f = FormatsAt(m, i);
    EXPECT_EQ(f.int_format, XutGetIntFormat());
    // Reading a field that is not real changes only its integer format; the real format stays as
    // the writer sent it.
    EXPECT_EQ(f.real_format, real ? XutGetRealFormat() : before.real_format);
    // Taken only after the first read, because that read is the one allowed to change bytes.
    Bytes after_first = Snapshot(m, i);
    ASSERT_TRUE(XmsgSetCurrent(m, i));
    ASSERT_TRUE(read());
    // The value is checked again because swapping bytes a second time would bring back the foreign
    // order, which a successful return alone would not show.
    check();
    EXPECT_EQ(Snapshot(m, i), after_first) << "nothing left to convert";
}

// One row: a writer's real format and byte order, with the encodings of 1.5 and -2.5.
struct RealRow {
    const char *name;
    // The format code as it goes into the descriptor flags: 0 DEC D, 1 DEC G, 2 IEEE, 3 IBM 370.
    int real_format;
    bool big;
    // The digit is the width in bytes, a is 1.5 and b is -2.5. The bytes are already in the order
    // the writer stores them, so the test copies them without swapping.
    Bytes r4a, r4b, r8a, r8b;
};

const std::vector<RealRow> &RealRows() {
    // 1.5 is 0x3fc00000 and -2.5 is 0xc0200000 as IEEE singles, written here lowest byte first;
    // the big-endian row reverses them.
    static const Bytes ieee4a = {0x00, 0x00, 0xc0, 0x3f}, ieee4b = {0x00, 0x00, 0x20, 0xc0};
    static const Bytes ieee8a = {0, 0, 0, 0, 0, 0, 0xf8, 0x3f},
                       ieee8b = {0, 0, 0, 0, 0, 0, 0x04, 0xc0};
    // DEC reals are made of little-endian 16-bit words with the most significant word first. 1.5
    // is 0.75 * 2, which gives the word 0x40c0 and so the bytes c0 40.
    static const Bytes decf_a = {0xc0, 0x40, 0, 0}, decf_b = {0x20, 0xc1, 0, 0};
    // DEC D only adds fraction bits to the four-byte form, hence the four zero bytes joined on.
    // DEC G has a wider exponent, so its eight-byte values need bytes of their own. IBM counts in
    // powers of 16: 1.5 is 0x0.18 * 16, giving 41 18.
    static const std::vector<RealRow> rows = {
        {"IEEE little-endian", 2, false, ieee4a, ieee4b, ieee8a, ieee8b},
        {"IEEE big-endian", 2, true, Rev(ieee4a), Rev(ieee4b), Rev(ieee8a), Rev(ieee8b)},
        {"DEC D", 0, false, decf_a, decf_b, Cat(decf_a, Bytes(4, 0)), Cat(decf_b, Bytes(4, 0))},
        {"DEC G",
         1,
         false,
         decf_a,
         decf_b,
         {0x18, 0x40, 0, 0, 0, 0, 0, 0},
         {0x24, 0xc0, 0, 0, 0, 0, 0, 0}},
        {"IBM 370",
         3,
         true,
         {0x41, 0x18, 0, 0},
         {0xc1, 0x28, 0, 0},
         {0x41, 0x18, 0, 0, 0, 0, 0, 0},
         {0xc1, 0x28, 0, 0, 0, 0, 0, 0}},
    };
    return rows;
}

TEST(MsgConvert, RealsOfEveryFormat) {
    for (const RealRow &row : RealRows()) {
        SCOPED_TRACE(row.name);
        FieldAreaBuilder b(row.big);
        // The real format sits in the flags from bit 4 up, beside the inline or offset flag:
        // format 3 becomes 0x30.
        unsigned rf = static_cast<unsigned>(row.real_format) << 4;
        b.Inline(X_MSG_FT_REAL4, 4, row.r4a.data(), 4, kInline | rf);
        b.Inline(X_MSG_FT_REAL8, 8, row.r8b.data(), 8, kInline | rf);
        b.Inline(X_MSG_FT_TIMESTAMP, 8, row.r8a.data(), 8, kInline | rf);
        Bytes r4 = Cat(Cat(row.r4a, row.r4b), row.r4a);
        // Two different elements also test their order: reversing the 16 bytes as one run would
        // put -2.5 first.
        Bytes r8 = Cat(row.r8a, row.r8b);
        b.Placed(X_MSG_FT_REAL4_ARRAY, r4.data(), 12, 4, kOffset | rf);
        b.Placed(X_MSG_FT_REAL8_ARRAY, r8.data(), 16, 8, kOffset | rf);
        b.Placed(X_MSG_FT_TIMESTAMP_ARRAY, r8.data(), 16, 8, kOffset | rf);
        // A real array whose elements stand unaligned.
        b.Var("\x01", 1);
        // The last argument is 1 where the other real8 arrays pass 8, so the array follows
        // directly on the single byte added above.
        b.Placed(X_MSG_FT_REAL8_ARRAY, r8.data(), 16, 1, kOffset | rf);
        Holder h(Received(b, row.big));
        Xmsg m = h.msg;
        ASSERT_NE(m, nullptr);
        // Integer format 1 stands for a big-endian writer and 0 for a little-endian one. Field
        // numbers below follow the order of the appends above.
        Formats sent{row.big ? 1 : 0, row.real_format};
        X_REAL4 f = 0;
        X_REAL8 d = 0;
        X_REAL4 *fa = nullptr;
        X_REAL8 *da = nullptr;
        X_INT4 n = 0;
        ReadTwice(
            m, 0, [&] { return XmsgNextReal4(m, &f); }, [&] { EXPECT_EQ(f, 1.5f); }, sent, true);
        ReadTwice(
            m, 1, [&] { return XmsgNextReal8(m, &d); }, [&] { EXPECT_EQ(d, -2.5); }, sent, true);
        ReadTwice(
            m, 2, [&] { return XmsgNextTimestamp(m, &d); }, [&] { EXPECT_EQ(d, 1.5); }, sent, true);
        ReadTwice(
            m, 3, [&] { return XmsgNextReal4Array(m, &fa, &n); },
            [&] {
                // An ASSERT, so that a wrong count leaves this lambda before the elements are
                // indexed. It returns from the lambda only, and ReadTwice goes on.
                ASSERT_EQ(n, 3);
                EXPECT_EQ(fa[0], 1.5f);
                EXPECT_EQ(fa[1], -2.5f);
                EXPECT_EQ(fa[2], 1.5f);
            },
            sent, true);
        // Fields 4 and 6 are real8 arrays, 6 being the unaligned one, and field 5 is the timestamp
        // array. All three hold the same 16 bytes, so one check serves them.
        for (int i : {4, 5, 6}) {
            auto read = [&] {
                return i == 5 ? XmsgNextTimestampArray(m, &da, &n) : XmsgNextReal8Array(m, &da, &n);
            };
            ReadTwice(
                m, i, read,
                [&] {
                    ASSERT_EQ(n, 2);
                    // The elements are copied out because the array of field 6 may start at an
                    // address unfit for a double, where reading da[0] directly would be undefined.
                    X_REAL8 v[2];
                    std::memcpy(v, da, sizeof v);
                    EXPECT_EQ(v[0], 1.5);
                    EXPECT_EQ(v[1], -2.5);
                },
                sent, true);
        }
    }
}

TEST(MsgConvert, RealFormatAndByteOrderThatDoNotGoTogether) {
    // DEC values lie in little-endian words and IBM ones in big-endian words only.
    for (auto [rf, big] : {std::pair{0, true}, std::pair{1, true}, std::pair{3, false}}) {
        SCOPED_TRACE(rf);
        FieldAreaBuilder b(big);
        // The same bytes are used in all three cases, and they are a valid IBM 1.5, so the refusal
        // has to come from the pairing of format and byte order, not from the value.
        std::uint8_t v[8] = {0x41, 0x18};
        b.Inline(X_MSG_FT_REAL8, 8, v, 8, kInline | static_cast<unsigned>(rf) << 4);
        Holder h(Received(b, big));
        Bytes before = Snapshot(h.msg, 0);
        X_REAL8 d = 0;
        EXPECT_FALSE(XmsgNextReal8(h.msg, &d));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
        // A refused conversion must leave the descriptor as received, still naming the writer's
        // formats, and the cursor on the field; otherwise a later read would take unconverted
        // bytes for local ones.
        EXPECT_EQ(Snapshot(h.msg, 0), before);
        X_INT4 index = -1;
        EXPECT_TRUE(XmsgGetCurrent(h.msg, &index));
        EXPECT_EQ(index, 0);
    }
}

TEST(MsgConvert, IntegersGuidsAndReal16InBothByteOrders) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian writer" : "little-endian writer");
        // Takes one value written lowest byte first and gives it in the writer's order: {0x02,
        // 0x01} is 0x0102 and becomes 01 02 for the big-endian writer. Arrays are joined from
        // values already passed through it.
        auto w = [&](Bytes le) { return big ? Rev(le) : le; };
        Bytes i2 = w({0x02, 0x01}), i4 = w({0x04, 0x03, 0x02, 0x01});
        Bytes i8 = w({8, 7, 6, 5, 4, 3, 2, 1});
        Bytes r16(16);
        for (int i = 0; i < 16; i++)
            r16[i] = static_cast<std::uint8_t>(i);
        // The first three guid members are integers and swap one by one, while the last eight
        // bytes have a fixed order. A big-endian writer therefore sends 1 to 16 in plain sequence,
        // a little-endian one 4 3 2 1 6 5 8 7 and then 9 to 16.
        Bytes guid = Cat(Cat(Cat(w({4, 3, 2, 1}), w({6, 5})), w({8, 7})),
                         Bytes{9, 10, 11, 12, 13, 14, 15, 16});
        FieldAreaBuilder b(big);
        b.Inline(X_MSG_FT_INT2, 2, i2.data(), 2);
        b.Inline(X_MSG_FT_INT4, 4, i4.data(), 4);
        b.Inline(X_MSG_FT_INT8, 8, i8.data(), 8);
        b.Inline(X_MSG_FT_BOOLEAN, 4, i4.data(), 4);
        Bytes i4s = Cat(i4, i4), i2s = Cat(i2, Cat(i2, i2));
        // Two int4 elements fill the 8 bytes of an inline value, so this array is converted inside
        // the descriptor, while the arrays below are converted in the variable data.
        b.Inline(X_MSG_FT_INT4_ARRAY, 8, i4s.data(), 8);
        b.Placed(X_MSG_FT_INT2_ARRAY, i2s.data(), 6, 2);
        Bytes i8s = Cat(i8, i8);
        b.Placed(X_MSG_FT_INT8_ARRAY, i8s.data(), 16, 8);
        b.Placed(X_MSG_FT_BOOLEAN_ARRAY, i4s.data(), 8, 4);
        b.Placed(X_MSG_FT_REAL16, r16.data(), 16, 16);
        b.Placed(X_MSG_FT_GUID, guid.data(), 16, 16);
        Bytes guids = Cat(guid, guid);
        b.Placed(X_MSG_FT_GUID_ARRAY, guids.data(), 32, 16);
        b.Placed(X_MSG_FT_REAL16_ARRAY, r16.data(), 16, 16);
        Holder h(Received(b, big));
        Xmsg m = h.msg;
        Formats sent{big ? 1 : 0, 0}; // the builder records real format 0
        X_INT2 s = 0, *sa = nullptr;
        X_INT4 l = 0, *la = nullptr, n = 0;
        X_INT8 q = 0, *qa = nullptr;
        X_REAL16 r = 0, *ra = nullptr;
        XutGuid g{}, *ga = nullptr;
        ReadTwice(
            m, 0, [&] { return XmsgNextInt2(m, &s); }, [&] { EXPECT_EQ(s, 0x0102); }, sent, false);
        ReadTwice(
            m, 1, [&] { return XmsgNextInt4(m, &l); }, [&] { EXPECT_EQ(l, 0x01020304); }, sent,
            false);
        ReadTwice(
            m, 2, [&] { return XmsgNextInt8(m, &q); }, [&] { EXPECT_EQ(q, 0x0102030405060708LL); },
            sent, false);
        // The boolean travels as a four-byte integer and comes back whole, not reduced to 1, so a
        // missing swap is visible.
        ReadTwice(
            m, 3, [&] { return XmsgNextBool(m, &l); }, [&] { EXPECT_EQ(l, 0x01020304); }, sent,
            false);
        ReadTwice(
            m, 4, [&] { return XmsgNextInt4Array(m, &la, &n); },
            [&] { EXPECT_TRUE(n == 2 && la[0] == 0x01020304 && la[1] == 0x01020304); }, sent,
            false);
        ReadTwice(
            m, 5, [&] { return XmsgNextInt2Array(m, &sa, &n); },
            [&] { EXPECT_TRUE(n == 3 && sa[0] == 0x0102 && sa[2] == 0x0102); }, sent, false);
        ReadTwice(
            m, 6, [&] { return XmsgNextInt8Array(m, &qa, &n); },
            [&] { EXPECT_TRUE(n == 2 && qa[1] == 0x0102030405060708LL); }, sent, false);
        ReadTwice(
            m, 7, [&] { return XmsgNextBoolArray(m, &la, &n); },
            [&] { EXPECT_TRUE(n == 2 && la[1] == 0x01020304); }, sent, false);
        // real16 is 16 opaque bytes, reversed as a whole.
        Bytes want16 = big ? Rev(r16) : r16;
        // The big-endian writer's bytes 0 to 15 are expected as 15 to 0 and the other writer's
        // unchanged, which is the outcome on a little-endian reader.
        ReadTwice(
            m, 8, [&] { return XmsgNextReal16(m, &r); },
            [&] { EXPECT_EQ(std::memcmp(&r, want16.data(), 16), 0); }, sent, false);
        // Compares the first three members as numbers, so that a swap of the wrong width shows,
        // and the eight trailing bytes by their first and last.
        auto guid_ok = [](const XutGuid &v) {
            return v.data1 == 0x01020304u && v.data2 == 0x0506 && v.data3 == 0x0708 &&
                   v.data4[0] == 9 && v.data4[7] == 16;
        };
        ReadTwice(
            m, 9, [&] { return XmsgNextGuid(m, &g); }, [&] { EXPECT_TRUE(guid_ok(g)); }, sent,
            false);
        ReadTwice(
            m, 10, [&] { return XmsgNextGuidArray(m, &ga, &n); },
            [&] { EXPECT_TRUE(n == 2 && guid_ok(ga[0]) && guid_ok(ga[1])); }, sent, false);
        ReadTwice(
            m, 11, [&] { return XmsgNextReal16Array(m, &ra, &n); },
            [&] { EXPECT_TRUE(n == 1 && std::memcmp(ra, want16.data(), 16) == 0); }, sent, false);
    }
}

TEST(MsgConvert, StringArraysInBothByteOrders) {
    for (bool big : {false, true}) {
        FieldAreaBuilder b(big);
        // The empty string in the middle must count as an element of its own and not end the array
        // early.
        Bytes block = StringBlock({"one", "", "three"}, big);
        b.Placed(X_MSG_FT_STR_ARRAY, block.data(), static_cast<std::uint32_t>(block.size()), 8);
        Bytes empty = StringBlock({}, big);
        b.Placed(X_MSG_FT_UTF8_ARRAY, empty.data(), 8, 8);
        Holder h(Received(b, big));
        X_STR *array = nullptr;
        X_INT4 n = -1;
        for (int pass = 0; pass < 2; pass++) {
            // The reads below run to the end of the message, so the second pass has to set the
            // cursor back. The utf8 read relies on the str read having moved it to field 1.
            ASSERT_TRUE(XmsgSetCurrent(h.msg, 0));
            ASSERT_TRUE(XmsgNextStrArray(h.msg, &array, &n));
            ASSERT_EQ(n, 3);
            EXPECT_STREQ(array[0], "one");
            EXPECT_STREQ(array[1], "");
            EXPECT_STREQ(array[2], "three");
            ASSERT_TRUE(XmsgNextUtf8Array(h.msg, &array, &n));
            EXPECT_EQ(n, 0);
            // An array without elements is read successfully and gives a null pointer. The
            // variable still held the first field's array, so this also shows that the call wrote
            // to it.
            EXPECT_EQ(array, nullptr);
        }
    }
}

} // namespace
