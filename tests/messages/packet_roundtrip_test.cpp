// Messages through a packet and back: every field type, every header item, properties and
// named fields, in copy and in refer mode; numbered header strings over many messages;
// pooled records reused by larger and smaller packets. A packet is the canonical form of
// its message: writing the message read back gives the same bytes.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "messages/msg.h"
#include "tests/messages/msg_support.h"
#include "tests/messages/packet_support.h"

namespace {

using plex::test::Buf;
using plex::test::ExactBuf;
using plex::test::FillHeader;
using plex::test::FirstDifference;
using plex::test::NewMsg;
using plex::test::Serialized;
using plex::test::Tables;

char by_ref_text[] = "a text the caller keeps";
X_INT4 by_ref_ints[5] = {1, 2, 3, 4, 5};
X_STR by_ref_texts[3] = {const_cast<X_STR>("one"), const_cast<X_STR>(""),
                         const_cast<X_STR>("three")};

// One field of every type by copy, named fields, and, with fragments, values by reference
// and nested messages.
void AppendEveryType(Xmsg m, bool fragments) {
    static const X_INT2 i2[3] = {1, -2, 3};
    static const X_INT4 i4[3] = {4, -5, 6};
    static const X_INT8 i8[2] = {7, -8};
    static const X_REAL4 r4[3] = {1.5f, 2.5f, 3.5f};
    static const X_REAL8 r8[2] = {4.25, 5.25};
    static const X_REAL16 r16[1] = {6.0L};
    static const X_INT4 bools[3] = {1, 0, 1};
    static const XutGuid guids[2] = {};
    static const char *texts[2] = {"alpha", "beta"};
    static const std::uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(
        XmsgAppendChar(m, 'c') && XmsgAppendByte(m, 0xfe) && XmsgAppendInt2(m, -2) &&
        XmsgAppendInt4(m, 0x7ffffff0) && XmsgAppendInt8(m, -(1LL << 40)) &&
        XmsgAppendReal4(m, 0.5) && XmsgAppendReal8(m, 1e300) && XmsgAppendTimestamp(m, 1.7e9) &&
        XmsgAppendBool(m, 1) && XmsgAppendReal16(m, 2.0L) && XmsgAppendGuid(m, guids[0]) &&
        XmsgAppendStr(m, "a string longer than eight") && XmsgAppendUtf8(m, "utf\xc3\xa9") &&
        XmsgAppendBinary(m, bytes, 12) && XmsgAppendInt2Array(m, i2, 3) &&
        XmsgAppendInt4Array(m, i4, 3) && XmsgAppendInt8Array(m, i8, 2) &&
        XmsgAppendReal4Array(m, r4, 3) && XmsgAppendReal8Array(m, r8, 2) &&
        XmsgAppendTimestampArray(m, r8, 2) && XmsgAppendBoolArray(m, bools, 3) &&
        XmsgAppendReal16Array(m, r16, 1) && XmsgAppendGuidArray(m, guids, 2) &&
        XmsgAppendStrArray(m, texts, 2) && XmsgAppendUtf8Array(m, texts, 2) &&
        XmsgAddNamedInt4(m, "qty", 3) && XmsgAddNamedStr(m, "Price", "12.5"));
    if (!fragments)
        return;
    XutXml xml = XutXmlCreate("<a>b</a>");
    Xmsg inner = NewMsg();
    XmsgAppendStr(inner, "inner text that is placed");
    XmsgSetSender(inner, "inner-sender");
    Xmsg pair[2] = {inner, inner};
    ASSERT_TRUE(XmsgAppendStrPtr(m, by_ref_text, nullptr) &&
                XmsgAppendInt4ArrayPtr(m, by_ref_ints, 5, nullptr) &&
                XmsgAppendStrArrayPtr(m, by_ref_texts, 3, nullptr) && XmsgAppendXml(m, xml) &&
                XmsgAppendXmlPtr(m, xml, nullptr) && XmsgAppendMsg(m, inner) &&
                XmsgAppendMsgArray(m, pair, 2) && XmsgAppendMsgPtr(m, inner, nullptr));
    // The by-reference ones must outlive m: the test keeps them to its end.
    static std::vector<Xmsg> kept_msgs;
    static std::vector<XutXml> kept_xml;
    kept_msgs.push_back(inner);
    kept_xml.push_back(xml);
}

void ExpectHeader(Xmsg m) {
    X_STR s = nullptr;
    ASSERT_TRUE(XmsgGetSender(m, &s));
    EXPECT_STREQ(s, "alice");
    ASSERT_TRUE(XmsgGetDest(m, &s));
    EXPECT_STREQ(s, "orders.new");
    ASSERT_TRUE(XmsgGetReplyTo(m, &s));
    EXPECT_STREQ(s, "replies.alice");
    X_UINT4 seq = 0;
    XmsgGetSeqNum(m, &seq);
    EXPECT_EQ(seq, 0x01020304u);
    XmsgGetSrvSeqNum(m, &seq);
    EXPECT_EQ(seq, 0xa0b0c0d0u);
    X_INT2 priority = 0;
    XmsgGetPriority(m, &priority);
    EXPECT_EQ(priority, -3);
    X_INT4 v = 0;
    XmsgGetDeliveryMode(m, &v);
    EXPECT_EQ(v, 2);
    XmsgGetResendMode(m, &v);
    EXPECT_EQ(v, 1);
    XmsgGetUserProp(m, &v);
    EXPECT_EQ(v, 0x55667788);
    X_REAL8 r = 0;
    XmsgGetDeliveryTimeout(m, &r);
    EXPECT_EQ(r, 7.5);
    X_INT4 type = 0, count = 0;
    X_INT8 area = 0;
    ASSERT_TRUE(XmsgPropExtGet(m, 5, &type, &area, &count));
    EXPECT_EQ(type, X_MSG_FT_INT4);
    X_INT4 qty = 0;
    ASSERT_TRUE(XmsgGetNamedInt4(m, "qty", &qty));
    EXPECT_EQ(qty, 3);
}

class RoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(RoundTrip, CopyAndReferGiveTheSamePacketBack) {
    const bool fragments = GetParam();
    Xmsg m = NewMsg();
    FillHeader(m);
    AppendEveryType(m, fragments);
    std::vector<std::uint8_t> packet = Serialized(m);
    ASSERT_FALSE(packet.empty());
    for (X_INT4 refer = 0; refer <= 1; refer++) {
        SCOPED_TRACE(refer);
        ExactBuf in(packet);
        Xmsg back = XmsgBufMsgDeserializeEx(in.b(), refer, nullptr, 0, 0);
        ASSERT_NE(back, nullptr) << XutErrNumGet();
        EXPECT_EQ(in.rec.read_position, in.rec.size);
        EXPECT_EQ(back->num_fields, m->num_fields);
        ExpectHeader(back);
        EXPECT_EQ(FirstDifference(Serialized(back), packet), -1);
        if (refer == 1) {
            // Read-only, and the caller's buffer only read.
            EXPECT_FALSE(XmsgAppendInt4(back, 1));
            EXPECT_EQ(XutErrNumGet(), X_ERR_READ_ONLY);
            EXPECT_FALSE(XmsgDestroy(back));
            EXPECT_EQ(in.Bytes(), packet);
            back->read_only = 0;
        }
        EXPECT_TRUE(XmsgDestroy(back));
    }
    XmsgDestroy(m);
}

INSTANTIATE_TEST_SUITE_P(Packets, RoundTrip, ::testing::Values(false, true),
                         [](const auto &param_info) {
                             return param_info.param ? "fragmented" : "plain";
                         });

TEST(RoundTrip, TwoPacketsBackToBack) {
    Xmsg a = NewMsg(), b = NewMsg();
    XmsgAppendStr(a, "first, a placed text");
    XmsgAppendInt4(b, 2);
    XmsgSetSender(b, "second");
    Buf buf;
    ASSERT_TRUE(XmsgBufMsgSerialize(buf.b, a));
    const X_INT4 first = buf.b->size;
    X_PTR where = nullptr;
    ASSERT_TRUE(XmsgBufMsgSerializeEx(buf.b, b, nullptr, 0, &where, nullptr));
    EXPECT_EQ(where, buf.b->data + first);
    X_INT4 total = 0;
    std::memcpy(&total, buf.b->data, 4);
    EXPECT_EQ(total, first);
    Xmsg a2 = XmsgBufMsgDeserialize(buf.b);
    Xmsg b2 = XmsgBufMsgDeserialize(buf.b);
    ASSERT_NE(a2, nullptr);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(Serialized(a2), Serialized(a));
    EXPECT_EQ(Serialized(b2), Serialized(b));
    EXPECT_EQ(buf.b->read_position, buf.b->size);
    // No packet left: the reader says 4 (the converter before it finds no header: 505),
    // and the read position stays.
    EXPECT_EQ(XmsgBufMsgDeserializeEx(buf.b, 0, nullptr, 0, 0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_EQ(XmsgBufMsgDeserialize(buf.b), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
    EXPECT_EQ(buf.b->read_position, buf.b->size);
    for (Xmsg m : {a, b, a2, b2})
        XmsgDestroy(m);
}

TEST(RoundTrip, NumberedHeaderStringsOverManyMessages) {
    Tables sender, receiver;
    Buf wire;
    std::vector<std::string> dests;
    for (int i = 0; i < 40; i++) {
        Xmsg m = NewMsg();
        XmsgSetSender(m, "alice");
        dests.push_back("orders." + std::to_string(i % 7));
        XmsgSetDest(m, dests.back().c_str());
        XmsgAppendInt4(m, i);
        ASSERT_TRUE(XmsgBufMsgSerializeEx(wire.b, m, &sender.t, 0, nullptr, nullptr));
        XmsgDestroy(m);
    }
    // Later packets carry numbers, not texts: shorter than the first ones.
    X_INT4 first = 0;
    std::memcpy(&first, wire.b->data, 4);
    EXPECT_LT(static_cast<X_INT8>(wire.b->size), static_cast<X_INT8>(first) * 40);
    // The receiver learns the names; the sender's own rebuild reads its numbering (own 1).
    for (int own = 0; own <= 1; own++) {
        wire.b->read_position = 0;
        for (int i = 0; i < 40; i++) {
            Xmsg m = XmsgBufMsgDeserializeEx(wire.b, 0, own ? &sender.t : &receiver.t, 0, own);
            ASSERT_NE(m, nullptr) << i << " " << XutErrNumGet();
            X_STR s = nullptr;
            ASSERT_TRUE(XmsgGetSender(m, &s));
            EXPECT_STREQ(s, "alice");
            ASSERT_TRUE(XmsgGetDest(m, &s));
            EXPECT_EQ(std::string(s), dests[static_cast<size_t>(i)]);
            XmsgDestroy(m);
        }
    }
}

TEST(RoundTrip, PooledRecordsTakeLargerAndSmallerPackets) {
    Xmsg big = NewMsg();
    for (int i = 0; i < 200; i++)
        XmsgAppendStr(big, "a text long enough to be placed in the variable data");
    Xmsg small = NewMsg();
    XmsgAppendInt4(small, 1);
    const std::vector<std::uint8_t> big_packet = Serialized(big), small_packet = Serialized(small);
    for (const auto *p : {&small_packet, &big_packet, &small_packet, &big_packet}) {
        ExactBuf in(*p);
        Xmsg m = XmsgBufMsgDeserializeEx(in.b(), 0, nullptr, 0, 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Serialized(m), *p);
        XmsgDestroy(m);
        // In refer mode too: the pooled record's views never outlive the packet.
        m = XmsgBufMsgDeserializeEx(in.b(), 1, nullptr, 0, 0);
        EXPECT_EQ(m, nullptr);
        in.rec.read_position = 0;
        m = XmsgBufMsgDeserializeEx(in.b(), 1, nullptr, 0, 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Serialized(m), *p);
        m->read_only = 0;
        XmsgDestroy(m);
    }
    XmsgDestroy(big);
    XmsgDestroy(small);
}

// A received message keeps small buffers in its own record: fields appended after it came
// move them out without losing a value, also one a reader was handed before; the record
// then serves the next packet, larger or smaller.
TEST(RoundTrip, ReceivedMessageGrowsPastWhatItCameWith) {
    struct Case {
        const char *name;
        int texts;   // placed texts of the packet
        size_t size; // bytes of each
    };
    const Case cases[] = {
        {"no fields", 0, 0},
        {"one short text", 1, 12},
        {"texts that fill the record", 9, 1000},
        {"more than a record carries", 40, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text(c.size, 't');
        const char *appended = "appended after the packet came, long enough to be placed";
        Xmsg source = NewMsg();
        for (int i = 0; i < c.texts; i++)
            XmsgAppendStr(source, text.c_str());
        const std::vector<std::uint8_t> packet = Serialized(source);
        // Without a pool every packet takes a new record; with one the records come back.
        for (int round = 0; round < 2; round++) {
            ASSERT_TRUE(plex::test::SetPoolSize(round == 0 ? 0 : 10));
            ExactBuf in(packet);
            Xmsg m = XmsgBufMsgDeserializeEx(in.b(), 0, nullptr, 0, 0);
            ASSERT_NE(m, nullptr);
            X_STR first = nullptr;
            if (c.texts > 0) {
                ASSERT_TRUE(XmsgNextStr(m, &first));
            }
            ASSERT_TRUE(XmsgAppendStr(m, appended));
            ASSERT_TRUE(XmsgAppendInt4(m, 99));
            if (c.texts > 0) {
                EXPECT_EQ(std::string(first), text) << "a value handed out before the growth";
            }
            // Every value, old and new, reads back as it was written.
            ASSERT_TRUE(XmsgSetCurrent(m, 0));
            for (int i = 0; i < c.texts; i++) {
                X_STR s = nullptr;
                ASSERT_TRUE(XmsgNextStr(m, &s));
                EXPECT_EQ(std::string(s), text) << "text " << i;
            }
            X_STR last = nullptr;
            X_INT4 number = 0;
            ASSERT_TRUE(XmsgNextStr(m, &last));
            EXPECT_STREQ(last, appended);
            ASSERT_TRUE(XmsgNextInt4(m, &number));
            EXPECT_EQ(number, 99);
            XmsgDestroy(m);
            // The pooled record, with what it grew to, takes the packet as it came.
            ExactBuf again(packet);
            m = XmsgBufMsgDeserializeEx(again.b(), 0, nullptr, 0, 0);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(FirstDifference(Serialized(m), packet), -1);
            XmsgDestroy(m);
        }
        XmsgDestroy(source);
    }
}

TEST(RoundTrip, ArgumentsAreChecked) {
    Xmsg m = NewMsg();
    const std::vector<std::uint8_t> packet = Serialized(m);
    ExactBuf in(packet);
    EXPECT_EQ(XmsgBufMsgDeserializeEx(nullptr, 0, nullptr, 0, 0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XmsgBufMsgDeserializeEx(in.b(), 2, nullptr, 0, 0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_EQ(XmsgBufMsgDeserializeEx(in.b(), 0, nullptr, 0, 2), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_EQ(in.rec.read_position, 0);
    EXPECT_FALSE(XmsgBufPacketToMsg(in.b(), nullptr, 0, nullptr, 0, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    Xmsg out = m;
    EXPECT_FALSE(XmsgBufPacketToMsg(in.b(), &out, 2, nullptr, 0, 0));
    EXPECT_EQ(out, nullptr);
    ASSERT_TRUE(XmsgBufPacketToMsg(in.b(), &out, 0, nullptr, 0, 0));
    ASSERT_NE(out, nullptr);
    XmsgDestroy(out);
    XmsgDestroy(m);
}

TEST(RoundTrip, SwapHeaderExtExchangesTheBuffersAndChecksBoth) {
    Xmsg a = NewMsg(), b = NewMsg();
    X_INT4 v = 9;
    XmsgPropExtSet(a, 5, X_MSG_FT_INT4, &v, 0);
    X_UCHAR *a_data = a->header_ext_buf.data, *b_data = b->header_ext_buf.data;
    X_INT4 a_size = a->header_ext_buf.size;
    ASSERT_TRUE(XmsgSwapHeaderExt(a, b));
    EXPECT_EQ(a->header_ext_buf.data, b_data);
    EXPECT_EQ(b->header_ext_buf.data, a_data);
    EXPECT_EQ(b->header_ext_buf.size, a_size);
    EXPECT_EQ(a->header_ext_buf.size, 0);
    X_INT4 type = 0, count = 0;
    X_INT8 area = 0;
    EXPECT_TRUE(XmsgPropExtGet(b, 5, &type, &area, &count));
    EXPECT_FALSE(XmsgSwapHeaderExt(a, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XmsgDestroy(b);
    EXPECT_FALSE(XmsgSwapHeaderExt(b, a));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
    XmsgDestroy(a);
}

// A received message's extension lives in its record; swapped away, it stays good after
// that record is destroyed and taken by the next packet.
TEST(RoundTrip, SwappedExtensionOutlivesTheReceivedMessage) {
    auto packet_with = [](X_INT4 value) {
        Xmsg m = NewMsg();
        XmsgPropExtSet(m, 5, X_MSG_FT_INT4, &value, 0);
        std::vector<std::uint8_t> bytes = Serialized(m);
        XmsgDestroy(m);
        return bytes;
    };
    ExactBuf first(packet_with(9)), second(packet_with(7));
    Xmsg received = XmsgBufMsgDeserializeEx(first.b(), 0, nullptr, 0, 0);
    ASSERT_NE(received, nullptr);
    Xmsg other = NewMsg();
    ASSERT_TRUE(XmsgSwapHeaderExt(received, other));
    XmsgDestroy(received);
    Xmsg next = XmsgBufMsgDeserializeEx(second.b(), 0, nullptr, 0, 0);
    ASSERT_NE(next, nullptr);
    // The scalar comes in an 8-byte area.
    auto value_of = [](Xmsg m) {
        X_INT4 type = 0, count = 0, value = 0;
        X_INT8 area = 0;
        EXPECT_TRUE(XmsgPropExtGet(m, 5, &type, &area, &count));
        std::memcpy(&value, &area, sizeof value);
        return value;
    };
    EXPECT_EQ(value_of(other), 9);
    EXPECT_EQ(value_of(next), 7);
    XmsgDestroy(next);
    XmsgDestroy(other);
}

} // namespace

namespace {

// After the switch, two threads each write and read their own messages in their own
// buffers, pooled records and compression included: nothing is shared behind them.
TEST(RoundTripThreads, TwoThreadsEachWithTheirOwnMessages) {
    XmsgInitThreads();
    // The type exists before the threads look it up.
    ASSERT_NE(plex::test::TestType(), nullptr);
    auto work = [](int id, int *failures) {
        Buf buf;
        for (int i = 0; i < 300; i++) {
            Xmsg m = NewMsg();
            FillHeader(m);
            XmsgAppendInt4(m, id * 1000 + i);
            XmsgAppendStr(m, "a text long enough to be placed in the variable data");
            buf.b->size = 0;
            buf.b->read_position = 0;
            Xmsg back = nullptr;
            X_INT4 value = 0;
            int step = 0;
            if (!XmsgBufMsgSerialize(buf.b, m) || (step = 1, false) ||
                (back = XmsgBufMsgDeserialize(buf.b)) == nullptr || (step = 2, false) ||
                !XmsgSetCurrent(back, 0) || !XmsgNextInt4(back, &value) ||
                (step = 3, value != id * 1000 + i)) {
                ++*failures;
                std::fprintf(stderr, "thread %d message %d: step %d, error %d\n", id, i, step,
                             static_cast<int>(XutErrNumGet()));
            }
            if (back != nullptr)
                XmsgDestroy(back);
            XmsgDestroy(m);
        }
    };
    int failures[2] = {0, 0};
    std::thread a(work, 1, &failures[0]), b(work, 2, &failures[1]);
    a.join();
    b.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
}

} // namespace
