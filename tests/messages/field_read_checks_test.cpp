// What the readers refuse: descriptors of a peer that point outside the message's
// buffers (505, nothing changed), and the common rules of every reader.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plugins/compressor_zlib/zlib_driver.h"
#include "tests/messages/msg_support.h"
#include "tests/support/options.h"
#include "tests/support/output.h"
#include "tests/support/packet.h"

namespace {

using plex::test::FieldAreaBuilder;
using plex::test::kInline;
using plex::test::kOffset;
using plex::test::PacketBuilder;
using plex::test::Received;
using Bytes = std::vector<std::uint8_t>;

using Reader = std::function<bool(Xmsg)>;

// One reader of every kind, with outs of its own.
struct Readers {
    char c;
    X_UCHAR b;
    X_INT2 i2;
    X_INT4 i4;
    X_INT8 i8;
    X_REAL4 r4;
    X_REAL8 r8;
    X_REAL16 r16;
    XutGuid g;
    X_PTR p;
    X_STR s;
    X_STR *sa;
    Xmsg m;
    Xmsg *ma;
    XutXml x;
    X_INT2 *i2a;
    X_INT4 *i4a;
    X_INT8 *i8a;
    X_REAL4 *r4a;
    X_REAL8 *r8a;
    X_REAL16 *r16a;
    XutGuid *ga;
    X_INT4 n;

    Reader For(X_INT4 type) {
        switch (type) {
        case X_MSG_FT_CHAR:
            return [this](Xmsg m_) { return XmsgNextChar(m_, &c); };
        case X_MSG_FT_BYTE:
            return [this](Xmsg m_) { return XmsgNextByte(m_, &b); };
        case X_MSG_FT_INT2:
            return [this](Xmsg m_) { return XmsgNextInt2(m_, &i2); };
        case X_MSG_FT_INT4:
            return [this](Xmsg m_) { return XmsgNextInt4(m_, &i4); };
        case X_MSG_FT_BOOLEAN:
            return [this](Xmsg m_) { return XmsgNextBool(m_, &i4); };
        case X_MSG_FT_INT8:
            return [this](Xmsg m_) { return XmsgNextInt8(m_, &i8); };
        case X_MSG_FT_REAL4:
            return [this](Xmsg m_) { return XmsgNextReal4(m_, &r4); };
        case X_MSG_FT_REAL8:
            return [this](Xmsg m_) { return XmsgNextReal8(m_, &r8); };
        case X_MSG_FT_TIMESTAMP:
            return [this](Xmsg m_) { return XmsgNextTimestamp(m_, &r8); };
        case X_MSG_FT_REAL16:
            return [this](Xmsg m_) { return XmsgNextReal16(m_, &r16); };
        case X_MSG_FT_GUID:
            return [this](Xmsg m_) { return XmsgNextGuid(m_, &g); };
        case X_MSG_FT_BINARY:
            return [this](Xmsg m_) { return XmsgNextBinary(m_, &p, &n); };
        case X_MSG_FT_STR:
            return [this](Xmsg m_) { return XmsgNextStr(m_, &s); };
        case X_MSG_FT_UTF8:
            return [this](Xmsg m_) { return XmsgNextUtf8(m_, &s); };
        case X_MSG_FT_XML:
            return [this](Xmsg m_) { return XmsgNextXml(m_, &x); };
        case X_MSG_FT_STR_ARRAY:
            return [this](Xmsg m_) { return XmsgNextStrArray(m_, &sa, &n); };
        case X_MSG_FT_UTF8_ARRAY:
            return [this](Xmsg m_) { return XmsgNextUtf8Array(m_, &sa, &n); };
        case X_MSG_FT_MSG:
            return [this](Xmsg m_) { return XmsgNextMsg(m_, &m); };
        case X_MSG_FT_MSG_ARRAY:
            return [this](Xmsg m_) { return XmsgNextMsgArray(m_, &ma, &n); };
        case X_MSG_FT_INT2_ARRAY:
            return [this](Xmsg m_) { return XmsgNextInt2Array(m_, &i2a, &n); };
        case X_MSG_FT_INT4_ARRAY:
            return [this](Xmsg m_) { return XmsgNextInt4Array(m_, &i4a, &n); };
        case X_MSG_FT_BOOLEAN_ARRAY:
            return [this](Xmsg m_) { return XmsgNextBoolArray(m_, &i4a, &n); };
        case X_MSG_FT_INT8_ARRAY:
            return [this](Xmsg m_) { return XmsgNextInt8Array(m_, &i8a, &n); };
        case X_MSG_FT_REAL4_ARRAY:
            return [this](Xmsg m_) { return XmsgNextReal4Array(m_, &r4a, &n); };
        case X_MSG_FT_REAL8_ARRAY:
            return [this](Xmsg m_) { return XmsgNextReal8Array(m_, &r8a, &n); };
        case X_MSG_FT_TIMESTAMP_ARRAY:
            return [this](Xmsg m_) { return XmsgNextTimestampArray(m_, &r8a, &n); };
        case X_MSG_FT_REAL16_ARRAY:
            return [this](Xmsg m_) { return XmsgNextReal16Array(m_, &r16a, &n); };
        case X_MSG_FT_GUID_ARRAY:
            return [this](Xmsg m_) { return XmsgNextGuidArray(m_, &ga, &n); };
        default:
            return nullptr;
        }
    }
};

const X_INT4 kEveryType[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                             15, 16, 17, 18, 64, 65, 70, 71, 72, 73, 74, 75, 76, 77};

X_INT4 Cursor(Xmsg m) {
    X_INT4 index = -1;
    return XmsgGetCurrent(m, &index) ? index : -1;
}

struct Corrupt {
    const char *name;
    X_INT4 type;
    std::function<void(FieldAreaBuilder &)> build;
};

const std::vector<Corrupt> &CorruptRows() {
    static const std::vector<Corrupt> rows = {
        {"inline str longer than 8", 3, [](auto &b) { b.Raw(3, kInline, 9, 0); }},
        {"inline real16", 15, [](auto &b) { b.Raw(15, kInline, 16, 0); }},
        {"inline guid", 64, [](auto &b) { b.Raw(64, kInline, 16, 0); }},
        {"inline msg", 17, [](auto &b) { b.Raw(17, kInline, 8, 0); }},
        {"inline msg_array", 18, [](auto &b) { b.Raw(18, kInline, 0, 0); }},
        {"inline binary longer than 8", 2, [](auto &b) { b.Raw(2, kInline, 9, 0); }},
        {"inline int4_array of 12 bytes", 8, [](auto &b) { b.Raw(8, kInline, 12, 0); }},
        {"offset array past the data", 8,
         [](auto &b) { b.Raw(8, kOffset, 8, 4).Var("12345678", 8); }},
        {"offset near 2^32", 2, [](auto &b) { b.Raw(2, kOffset, 32, 0xfffffff0u).Var("1234", 4); }},
        {"negative size", 2, [](auto &b) { b.Raw(2, kOffset, 0x80000000u, 0).Var("1234", 4); }},
        {"scalar past the data", 7, [](auto &b) { b.Raw(7, kOffset, 4, 6).Var("12345678", 8); }},
        {"scalar whose size word passes the data", 7,
         [](auto &b) { b.Raw(7, kOffset, 64, 0).Var("12345678", 8); }},
        {"real16 past the data", 15, [](auto &b) { b.Raw(15, kOffset, 16, 0).Var("12345678", 8); }},
        {"str without NUL", 3, [](auto &b) { b.Placed(3, "abcdefghij", 10, 1); }},
        {"utf8 without NUL", 73, [](auto &b) { b.Placed(73, "abcdefghij", 10, 1); }},
        {"xml without NUL", 70, [](auto &b) { b.Placed(70, "<abcdefgh/>", 11, 1); }},
        {"inline str without NUL", 3, [](auto &b) { b.Inline(3, 4, "abcd", 4); }},
        {"str_array count past the block", 4,
         [](auto &b) {
             Bytes blk = plex::test::CountedBlock(5, Bytes(8, 0), false);
             b.Placed(4, blk.data(), static_cast<std::uint32_t>(blk.size()), 8);
         }},
        {"str_array negative count", 4,
         [](auto &b) {
             Bytes blk = plex::test::CountedBlock(0xffffffffu, Bytes(8, 0), false);
             b.Placed(4, blk.data(), static_cast<std::uint32_t>(blk.size()), 8);
         }},
        {"str_array last string without NUL", 74,
         [](auto &b) {
             Bytes blk = plex::test::CountedBlock(
                 2, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 'b', 'c'}, false);
             b.Placed(74, blk.data(), static_cast<std::uint32_t>(blk.size()), 8);
         }},
        {"str_array shorter than its head", 4, [](auto &b) { b.Placed(4, "\1\0\0\0", 4, 8); }},
        {"msg shorter than a header", 17,
         [](auto &b) {
             Bytes p(32, 0);
             plex::test::Write32(p.data(), 32, false);
             b.Placed(17, p.data(), 32, 8);
         }},
        {"msg longer than its field", 17,
         [](auto &b) {
             Bytes p(48, 0);
             plex::test::Write32(p.data(), 56, false);
             b.Placed(17, p.data(), 48, 8);
         }},
        {"msg_array count past the block", 18,
         [](auto &b) {
             Bytes blk = plex::test::CountedBlock(2, Bytes(40, 0), false);
             b.Placed(18, blk.data(), static_cast<std::uint32_t>(blk.size()), 8);
         }},
        {"msg_array element past the block", 18,
         [](auto &b) {
             Bytes p(40, 0);
             plex::test::Write32(p.data(), 48, false);
             Bytes blk = plex::test::CountedBlock(1, p, false);
             b.Placed(18, blk.data(), static_cast<std::uint32_t>(blk.size()), 8);
         }},
    };
    return rows;
}

TEST(MsgReadChecks, CorruptDescriptorsGive505AndChangeNothing) {
    for (const Corrupt &row : CorruptRows()) {
        SCOPED_TRACE(row.name);
        FieldAreaBuilder b(false);
        row.build(b);
        Xmsg m = Received(b, false);
        ASSERT_NE(m, nullptr);
        Bytes fields(m->field_data_buf.data, m->field_data_buf.data + 16);
        Bytes var(m->variable_data_buf.data, m->variable_data_buf.data + m->variable_data_buf.size);
        Readers r{};
        Reader read = r.For(row.type);
        for (int attempt = 0; attempt < 2; attempt++) {
            XutErrNumSet(X_ERR_NONE);
            EXPECT_FALSE(read(m));
            EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
            EXPECT_EQ(Cursor(m), 0);
            EXPECT_EQ(Bytes(m->field_data_buf.data, m->field_data_buf.data + 16), fields);
            EXPECT_EQ(Bytes(m->variable_data_buf.data,
                            m->variable_data_buf.data + m->variable_data_buf.size),
                      var);
        }
        EXPECT_TRUE(XmsgDestroy(m));

        // A packet with such a descriptor is not taken in at all.
        PacketBuilder pb(false);
        pb.DefaultExt().Area(b);
        Bytes packet = pb.Bytes();
        XutBuf buf = XutBufCreateStatic(packet.data(), static_cast<X_INT4>(packet.size()));
        buf->size = static_cast<X_INT4>(packet.size());
        EXPECT_EQ(XmsgBufMsgDeserialize(buf), nullptr);
        EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
        XutBufDestroy(buf);
    }
}

TEST(MsgReadChecks, DescriptorOutsideTheDescriptorBuffer) {
    Xmsg m = plex::test::NewMsg();
    ASSERT_TRUE(XmsgAppendInt4(m, 1));
    m->field_data_buf.size = 8; // a field count the descriptors do not back
    X_INT4 v = 0;
    EXPECT_FALSE(XmsgNextInt4(m, &v));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
    m->field_data_buf.size = 16;
    XmsgDestroy(m);
}

TEST(MsgReadChecks, ByReferenceOrOwnedFormsNeverComeFromAPeer) {
    plexZlibDriverRegister();
    ASSERT_TRUE(
        XutOptionSetStr(plex::test::EnsureOption("Compression_Name", X_OPTION_STRING), "zlib"));
    plex::test::OutputCapture quiet;
    // The location bits of a received descriptor: exactly one of inline and offset; the
    // sound form is taken in.
    for (unsigned flags : {0x02u, 0u, 0x03u, 0x04u, 0x05u, 0x06u}) {
        SCOPED_TRACE(flags);
        FieldAreaBuilder b(false);
        b.Raw(2, flags, 4, 0).Var("abcd", 4);
        PacketBuilder pb(false);
        pb.DefaultExt().Area(b);
        Bytes packet = pb.Bytes();
        XutBuf buf = XutBufCreateStatic(packet.data(), static_cast<X_INT4>(packet.size()));
        buf->size = static_cast<X_INT4>(packet.size());
        Xmsg taken = XmsgBufMsgDeserialize(buf);
        Xmsg compressed = plex::test::Compressed(b.Body(), b.fields());
        if (flags == 0x02u) {
            EXPECT_NE(taken, nullptr);
            EXPECT_TRUE(XmsgUncompress(compressed));
            XmsgDestroy(taken);
        } else {
            EXPECT_EQ(taken, nullptr);
            EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
            EXPECT_FALSE(XmsgUncompress(compressed));
            EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
            compressed->header_flags = 0;
            compressed->num_fields = 0;
        }
        XutBufDestroy(buf);
        XmsgDestroy(compressed);
    }
}

TEST(MsgReadChecks, EveryReaderKeepsTheCommonRules) {
    for (X_INT4 type : kEveryType) {
        SCOPED_TRACE(type);
        Readers r{};
        Reader read = r.For(type);
        Xmsg m = plex::test::NewMsg();
        // Past the end: 508.
        EXPECT_FALSE(read(m));
        EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_MSG);
        // An unknown value: 12, before the type is looked at.
        ASSERT_TRUE(XmsgAppendUnknown(m, type == X_MSG_FT_INT4 ? X_MSG_FT_STR : X_MSG_FT_INT4));
        ASSERT_TRUE(XmsgAppendUnknown(m, type));
        EXPECT_FALSE(read(m));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_UNKNOWN);
        EXPECT_EQ(Cursor(m), 0);
        ASSERT_TRUE(XmsgNextUnknown(m));
        EXPECT_FALSE(read(m));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_UNKNOWN);
        EXPECT_EQ(Cursor(m), 1);
        // Another type: 510.
        ASSERT_TRUE(type == X_MSG_FT_INT4 ? XmsgAppendStr(m, "s") : XmsgAppendInt4(m, 1));
        ASSERT_TRUE(XmsgSetCurrent(m, 2));
        EXPECT_FALSE(read(m));
        EXPECT_EQ(XutErrNumGet(), X_ERR_FIELD_TYPE_MISMATCH);
        EXPECT_EQ(Cursor(m), 2);
        XmsgDestroy(m);
    }
}

TEST(MsgReadChecks, QueriesAndTheTwoFieldReader) {
    Xmsg m = plex::test::NewMsg();
    X_INT4 index = 7;
    EXPECT_FALSE(XmsgGetCurrent(m, &index));
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_MSG);
    EXPECT_EQ(index, 0) << "set to 0 first";
    ASSERT_TRUE(XmsgAppendStr(m, "label"));
    ASSERT_TRUE(XmsgAppendStr(m, "not a real8"));
    ASSERT_TRUE(XmsgAppendUnknown(m, X_MSG_FT_INT2));
    X_STR s = nullptr;
    X_REAL8 r = 0;
    EXPECT_FALSE(XmsgNextStrReal8(m, &s, &r));
    EXPECT_EQ(XutErrNumGet(), X_ERR_FIELD_TYPE_MISMATCH);
    EXPECT_STREQ(s, "label");
    EXPECT_EQ(Cursor(m), 1) << "after the str field";
    EXPECT_FALSE(XmsgNextUnknown(m));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_MISMATCH);
    ASSERT_TRUE(XmsgSetCurrent(m, 2));
    X_INT4 known = -1, size = -1;
    ASSERT_TRUE(XmsgGetCurrentFieldKnown(m, &known));
    EXPECT_EQ(known, 0);
    ASSERT_TRUE(XmsgGetCurrentFieldSize(m, &size));
    EXPECT_EQ(size, 2);
    ASSERT_TRUE(XmsgNextUnknown(m));
    EXPECT_FALSE(XmsgNextUnknown(m));
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_MSG);
    X_INT4 used = 0, max = 0;
    X_PTR data = nullptr;
    ASSERT_TRUE(XmsgGetDataSize(m, &used));
    ASSERT_TRUE(XmsgGetDataMax(m, &max));
    ASSERT_TRUE(XmsgGetDataPtr(m, &data));
    EXPECT_EQ(used, 48);
    EXPECT_EQ(max, 1024);
    EXPECT_EQ(data, m->field_data_buf.data);
    EXPECT_FALSE(XmsgGetDataSize(m, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // A field with both real-format bits set is IBM 370.
    ASSERT_TRUE(XmsgAppendReal8(m, 1.0));
    plex::test::FieldAt(m, 3)->flags |= X_MSG_FIELD_REAL_FORMAT;
    ASSERT_TRUE(XmsgSetCurrent(m, 3));
    X_INT4 rf = -1;
    ASSERT_TRUE(XmsgGetCurrentFieldRealFormat(m, &rf));
    EXPECT_EQ(rf, 3);
    XmsgDestroy(m);
}

} // namespace
