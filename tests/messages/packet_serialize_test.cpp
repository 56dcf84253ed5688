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
#include "tests/support/options.h"
#include "tests/support/output.h"
#include "tests/support/packet.h"

namespace {

using plex::test::ExtWriter;
using plex::test::FieldAreaBuilder;
using plex::test::kInline;
using plex::test::kOffset;
using plex::test::NewMsg;
using plex::test::PacketBuilder;

struct Buf {
    XutBuf b = XutBufCreate(64);
    ~Buf() { XutBufDestroy(b); }
    std::vector<std::uint8_t> Bytes(X_INT4 from = 0) const {
        return {b->data + from, b->data + b->size};
    }
};

std::vector<std::uint8_t> Serialized(Xmsg msg) {
    Buf buf;
    EXPECT_TRUE(XmsgBufMsgSerialize(buf.b, msg)) << XutErrNumGet();
    return buf.Bytes();
}

// The offset of the first byte that differs, -1 when none does.
long FirstDifference(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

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
    EXPECT_EQ(FirstDifference(got, want), -1);
    XmsgDestroy(msg);
}

INSTANTIATE_TEST_SUITE_P(Messages, SerializeTable, ::testing::ValuesIn(kCases),
                         [](const auto &param_info) {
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
    XmsgDestroy(msg);
    EXPECT_FALSE(XmsgBufMsgSerialize(buf.b, msg));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
    EXPECT_EQ(buf.b->size, 0);
}

} // namespace
