// Nested messages received inside a packet: built on first read over the outer message's
// bytes, converted from the writer's formats, and refused whole when any element is bad.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/messages/msg_support.h"
#include "tests/support/packet.h"

namespace {

using plex::test::FieldAreaBuilder;
using plex::test::kInline;
using plex::test::kOffset;
using plex::test::PacketBuilder;
using Bytes = std::vector<std::uint8_t>;

// A nested packet of one int4 field (0x01020304) and one str field, by a writer of big.
Bytes NestedPacket(bool big, const char *text = "nested text") {
    // The field area is built first and then wrapped in a packet by a builder of the same byte
    // order, so the header, the descriptors and the values agree. The int4 lies in its descriptor
    // and the string, with its terminator, in the variable data.
    FieldAreaBuilder area(big);
    std::uint8_t four[4];
    plex::test::Write32(four, 0x01020304u, big);
    area.Inline(X_MSG_FT_INT4, 4, four, 4);
    area.Placed(X_MSG_FT_STR, text, static_cast<std::uint32_t>(std::strlen(text) + 1), 1);
    PacketBuilder pb(big);
    pb.DefaultExt().Area(area);
    return pb.Bytes();
}

// An outer packet holding a msg field and a msg_array field, deserialised as a
// connection receives it.
struct Outer {
    // The members are built in this order and the message may stay null when the packet is
    // refused, so each test asserts on msg before using it.
    Bytes packet;
    XutBuf buf = nullptr;
    Xmsg msg = nullptr;

    Outer(bool big, const Bytes &nested, const Bytes &array) {
        FieldAreaBuilder area(big);
        // The fields of an IEEE writer.
        constexpr unsigned kIeee = kOffset | plex::test::kRealIeee;
        area.Placed(X_MSG_FT_MSG, nested.data(), static_cast<std::uint32_t>(nested.size()), 8,
                    kIeee);
        area.Placed(X_MSG_FT_MSG_ARRAY, array.data(), static_cast<std::uint32_t>(array.size()), 8,
                    kIeee);
        PacketBuilder pb(big);
        pb.DefaultExt().Area(area);
        packet = pb.Bytes();
        buf = XutBufCreate(static_cast<X_INT4>(packet.size()));
        std::memcpy(buf->data, packet.data(), packet.size());
        // Copying the bytes does not tell the buffer how much it holds. The size has to be set
        // before the deserialise call, which gets nothing but the buffer.
        buf->size = static_cast<X_INT4>(packet.size());
        msg = XmsgBufMsgDeserialize(buf);
    }
    ~Outer() {
        // The message is destroyed before the buffer it was deserialised from.
        if (msg != nullptr)
            XmsgDestroy(msg);
        XutBufDestroy(buf);
    }
};

// Checks the extension and both fields of one nested message. Its ASSERTs return from this helper
// only, so a caller carries on after a failure.
void ExpectNestedFields(Xmsg nested) {
    ASSERT_NE(nested, nullptr);
    X_REAL8 timeout = 0;
    ASSERT_TRUE(XmsgGetDeliveryTimeout(nested, &timeout));
    EXPECT_EQ(timeout, -666.0) << "the header extension converted from the writer's formats";
    X_INT4 v = 0;
    X_STR s = nullptr;
    // The cursor is set explicitly because the same nested message is checked more than once, and
    // the previous check left it past the string.
    ASSERT_TRUE(XmsgSetCurrent(nested, 0));
    ASSERT_TRUE(XmsgNextInt4(nested, &v)) << XutErrNumGet();
    EXPECT_EQ(v, 0x01020304);
    ASSERT_TRUE(XmsgNextStr(nested, &s));
    EXPECT_STREQ(s, "nested text");
}

TEST(MsgNestedRead, BuiltOnceFromEitherByteOrder) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian writer" : "little-endian writer");
        Outer o(big, NestedPacket(big),
                plex::test::PacketBlock({NestedPacket(big), NestedPacket(big)}, big));
        ASSERT_NE(o.msg, nullptr) << XutErrNumGet();
        Xmsg first = nullptr, second = nullptr;
        Xmsg *array = nullptr, *array2 = nullptr;
        X_INT4 n = 0;
        ASSERT_TRUE(XmsgNextMsg(o.msg, &first)) << XutErrNumGet();
        ExpectNestedFields(first);
        // Relies on the read of the msg field having moved the outer cursor to field 1.
        ASSERT_TRUE(XmsgNextMsgArray(o.msg, &array, &n)) << XutErrNumGet();
        ASSERT_EQ(n, 2);
        ExpectNestedFields(array[0]);
        ExpectNestedFields(array[1]);
        X_UINT2 cf = 0;
        ASSERT_TRUE(XmsgSetCurrent(o.msg, 0));
        ASSERT_TRUE(XmsgGetCurrentFieldCharFormat(o.msg, &cf));
        EXPECT_EQ(cf, XutGetCharFormatSystemDefault());
        ASSERT_TRUE(XmsgNextMsg(o.msg, &second));
        // The same pointer must come back, so that one handed out by an earlier read still refers
        // to the field's message.
        EXPECT_EQ(second, first) << "built once";
        ASSERT_TRUE(XmsgNextMsgArray(o.msg, &array2, &n));
        EXPECT_EQ(array2, array);
        ExpectNestedFields(second);
        // The outer message owns them.
        EXPECT_FALSE(XmsgDestroy(first));
        EXPECT_EQ(XutErrNumGet(), X_ERR_READ_ONLY);
        EXPECT_FALSE(XmsgDestroy(array[1]));
        EXPECT_EQ(XutErrNumGet(), X_ERR_READ_ONLY);
        // A clone copies them; both go with their owners.
        Xmsg clone = XmsgClone(o.msg);
        ASSERT_NE(clone, nullptr);
        Xmsg cloned = nullptr;
        // The clone is read through its own cursor and destroyed here, while the original lives
        // until Outer goes. A nested message shared by the two would be destroyed twice.
        ASSERT_TRUE(XmsgSetCurrent(clone, 0));
        ASSERT_TRUE(XmsgNextMsg(clone, &cloned));
        ExpectNestedFields(cloned);
        XmsgDestroy(clone);
    }
}

TEST(MsgNestedRead, CorruptLastElementLeavesNothingBuilt) {
    for (int fault = 0; fault < 2; fault++) {
        SCOPED_TRACE(fault == 0 ? "bad probe" : "bad nested descriptor");
        bool big = true;
        Bytes bad = NestedPacket(big);
        if (fault == 0) {
            PacketBuilder::Poke(bad, plex::test::kPkProbe, 0x12345678, 4, big);
        } else {
            // The str descriptor's offset points past the nested variable data.
            std::size_t desc = 40 + 16 + 16; // header, extension entry, first descriptor
            // 40 + 16 + 16 = 72 is where the second descriptor starts, and its offset word lies 8
            // bytes in, at 80. The offset 0x1000 is 4096, while the nested string takes only 12
            // bytes.
            PacketBuilder::Poke(bad, desc + 8, 0x1000, 4, big);
        }
        // The bad packet comes second, so the first element can already have been built when the
        // fault is found and has to be given up again.
        Outer o(big, NestedPacket(big), plex::test::PacketBlock({NestedPacket(big), bad}, big));
        ASSERT_NE(o.msg, nullptr) << XutErrNumGet();
        ASSERT_TRUE(XmsgSetCurrent(o.msg, 1));
        // Points into the live descriptor area, so later looks through d see any change, while
        // before keeps a copy to compare with.
        const std::uint8_t *d = o.msg->field_data_buf.data + 16;
        Bytes before(d, d + 16);
        // The second attempt must fail just as the first did, which shows that the first left no
        // half-built array to be returned.
        for (int attempt = 0; attempt < 2; attempt++) {
            Xmsg *array = nullptr;
            X_INT4 n = -1;
            EXPECT_FALSE(XmsgNextMsgArray(o.msg, &array, &n));
            EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
            EXPECT_EQ(array, nullptr);
            X_INT4 index = -1;
            ASSERT_TRUE(XmsgGetCurrent(o.msg, &index));
            EXPECT_EQ(index, 1);
            plex::test::Descriptor dd = plex::test::Decode(d);
            EXPECT_NE(dd.flags & kOffset, 0u) << "still the received form";
            // Only the bad probe demands an unchanged descriptor; for the bad nested descriptor
            // the test asks just that the offset form remains.
            if (fault == 0) {
                EXPECT_EQ(Bytes(d, d + 16), before) << "nothing converted";
            }
        }
    }
}

TEST(MsgNestedRead, CorruptNestedFieldIsUnknownToTheTraversal) {
    Bytes bad = NestedPacket(false);
    PacketBuilder::Poke(bad, plex::test::kPkProbe, 0, 4, false);
    Outer o(false, bad, plex::test::PacketBlock({}, false));
    ASSERT_NE(o.msg, nullptr) << XutErrNumGet();
    struct Seen {
        int fields = 0;
        int unknown = 0;
    } seen;
    // Captures nothing, so that it can be passed as a plain callback; the counters travel through
    // arg instead. It returns 0 to let the traversal go on.
    auto visit = [](Xmsg, XmsgTraverseRec *rec, X_PTR arg) -> X_INT4 {
        auto *s = static_cast<Seen *>(arg);
        s->fields++;
        if (rec->unknown) {
            s->unknown++;
            EXPECT_EQ(rec->value, nullptr);
        }
        return 0;
    };
    EXPECT_EQ(XmsgTraverse(o.msg, visit, &seen), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    // The unreadable message is still visited, marked unknown and without a value, and the
    // traversal continues to the empty array after it. Two fields are seen, one of them unknown.
    EXPECT_EQ(seen.fields, 2);
    EXPECT_EQ(seen.unknown, 1);
}

} // namespace
