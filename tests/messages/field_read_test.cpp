// The readers in local formats: every type read back, and the common refusals in their
// order.
#include <gtest/gtest.h>
#include <plexcore/xmsg.h>

#include <cstring>
#include <string>

#include "tests/messages/msg_support.h"

namespace {

using plex::test::NewMsg;

struct Holder {
    Xmsg msg = NewMsg();
    ~Holder() { XmsgDestroy(msg); }
};

X_INT4 Cursor(Xmsg m) {
    X_INT4 index = -1;
    return XmsgGetCurrent(m, &index) ? index : -1;
}

TEST(MsgRead, EveryTypeReadsBack) {
    Holder h;
    Xmsg m = h.msg;
    X_INT4 ints[3] = {1, -2, 3};
    X_REAL8 reals[2] = {0.5, -1.25};
    XutGuid guids[2] = {};
    guids[1].data1 = 77;
    X_CONST_STR texts[3] = {"alpha", "", "gamma"};
    ASSERT_TRUE(XmsgAppendChar(m, 'q'));
    ASSERT_TRUE(XmsgAppendByte(m, 200));
    ASSERT_TRUE(XmsgAppendInt2(m, -3));
    ASSERT_TRUE(XmsgAppendInt8(m, 1LL << 40));
    ASSERT_TRUE(XmsgAppendReal4(m, 2.5));
    ASSERT_TRUE(XmsgAppendTimestamp(m, 12.75));
    ASSERT_TRUE(XmsgAppendReal16(m, 3.0L));
    ASSERT_TRUE(XmsgAppendGuid(m, guids[1]));
    ASSERT_TRUE(XmsgAppendInt4Array(m, ints, 3));
    ASSERT_TRUE(XmsgAppendReal8Array(m, reals, 2));
    ASSERT_TRUE(XmsgAppendGuidArray(m, guids, 2));
    ASSERT_TRUE(XmsgAppendBinary(m, "bin\0ary", 7));
    ASSERT_TRUE(XmsgAppendStr(m, "a longer string kept in the variable data"));
    ASSERT_TRUE(XmsgAppendStrArray(m, texts, 3));
    ASSERT_TRUE(XmsgAppendStrArray(m, texts, 0));
    ASSERT_TRUE(XmsgSetCurrent(m, 0));

    char c = 0;
    X_UCHAR b = 0;
    X_INT2 i2 = 0;
    X_INT8 i8 = 0;
    X_REAL4 r4 = 0;
    X_REAL8 r8 = 0;
    X_REAL16 r16 = 0;
    XutGuid g = {};
    ASSERT_TRUE(XmsgNextChar(m, &c));
    EXPECT_EQ(c, 'q');
    ASSERT_TRUE(XmsgNextByte(m, &b));
    EXPECT_EQ(b, 200);
    ASSERT_TRUE(XmsgNextInt2(m, &i2));
    EXPECT_EQ(i2, -3);
    ASSERT_TRUE(XmsgNextInt8(m, &i8));
    EXPECT_EQ(i8, 1LL << 40);
    ASSERT_TRUE(XmsgNextReal4(m, &r4));
    EXPECT_EQ(r4, 2.5f);
    ASSERT_TRUE(XmsgNextTimestamp(m, &r8));
    EXPECT_EQ(r8, 12.75);
    ASSERT_TRUE(XmsgNextReal16(m, &r16));
    EXPECT_EQ(r16, 3.0L);
    ASSERT_TRUE(XmsgNextGuid(m, &g));
    EXPECT_EQ(g.data1, 77u);
    X_INT4 *ia = nullptr;
    X_REAL8 *ra = nullptr;
    XutGuid *ga = nullptr;
    X_INT4 n = 0;
    ASSERT_TRUE(XmsgNextInt4Array(m, &ia, &n));
    ASSERT_EQ(n, 3);
    EXPECT_EQ(ia[1], -2);
    ASSERT_TRUE(XmsgNextReal8Array(m, &ra, &n));
    ASSERT_EQ(n, 2);
    EXPECT_EQ(ra[1], -1.25);
    ASSERT_TRUE(XmsgNextGuidArray(m, &ga, &n));
    ASSERT_EQ(n, 2);
    EXPECT_EQ(ga[1].data1, 77u);
    X_PTR data = nullptr;
    ASSERT_TRUE(XmsgNextBinary(m, &data, &n));
    ASSERT_EQ(n, 7);
    EXPECT_EQ(std::memcmp(data, "bin\0ary", 7), 0);
    X_STR s = nullptr;
    ASSERT_TRUE(XmsgNextStr(m, &s));
    EXPECT_STREQ(s, "a longer string kept in the variable data");
    X_STR *sa = nullptr;
    ASSERT_TRUE(XmsgNextStrArray(m, &sa, &n));
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(sa[0], "alpha");
    EXPECT_STREQ(sa[1], "");
    EXPECT_STREQ(sa[2], "gamma");
    ASSERT_TRUE(XmsgNextStrArray(m, &sa, &n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(sa, nullptr);
    EXPECT_EQ(Cursor(m), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_MSG);
}

TEST(MsgRead, RefusalsInOrderLeaveTheCursor) {
    Holder h;
    Xmsg m = h.msg;
    ASSERT_TRUE(XmsgAppendInt4(m, 5));
    ASSERT_TRUE(XmsgAppendUnknown(m, X_MSG_FT_INT4));
    ASSERT_TRUE(XmsgSetCurrent(m, 0));
    X_STR s = nullptr;
    X_INT4 v = 0;
    EXPECT_FALSE(XmsgNextStr(m, &s));
    EXPECT_EQ(XutErrNumGet(), X_ERR_FIELD_TYPE_MISMATCH);
    EXPECT_FALSE(XmsgNextInt4(m, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(Cursor(m), 0);
    X_INT4 known = -1, type = 0;
    ASSERT_TRUE(XmsgGetCurrentFieldKnown(m, &known));
    EXPECT_EQ(known, 1);
    EXPECT_FALSE(XmsgNextUnknown(m));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_MISMATCH);
    ASSERT_TRUE(XmsgNextInt4(m, &v));
    EXPECT_EQ(v, 5);
    ASSERT_TRUE(XmsgNextType(m, &type));
    EXPECT_EQ(type, X_MSG_FT_INT4);
    EXPECT_FALSE(XmsgNextInt4(m, &v));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_UNKNOWN);
    ASSERT_TRUE(XmsgGetCurrentFieldKnown(m, &known));
    EXPECT_EQ(known, 0);
    ASSERT_TRUE(XmsgNextUnknown(m));
    EXPECT_FALSE(XmsgNextInt4(m, &v));
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_MSG);
    // A cursor a truncation left beyond the end reads as the end.
    ASSERT_TRUE(XmsgSetNumFields(m, 1));
    EXPECT_FALSE(XmsgGetCurrent(m, &v));
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_MSG);
    EXPECT_EQ(v, 0);
    m->magic = 0;
    EXPECT_FALSE(XmsgNextInt4(m, &v));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
    m->magic = X_MSG_MAGIC;
}

TEST(MsgRead, XmlAndNestedMessages) {
    Holder h;
    Xmsg m = h.msg;
    Xmsg inner = NewMsg();
    ASSERT_TRUE(XmsgAppendInt4(inner, 9));
    ASSERT_TRUE(XmsgAppendMsg(m, inner));
    ASSERT_TRUE(XmsgAppendMsgPtr(m, inner, nullptr));
    XutXml xml = XutXmlCreate("<a/>");
    ASSERT_TRUE(XmsgAppendXml(m, xml));
    XutXmlDestroy(xml);
    ASSERT_TRUE(XmsgSetCurrent(m, 0));
    Xmsg nested = nullptr;
    ASSERT_TRUE(XmsgNextMsg(m, &nested));
    EXPECT_NE(nested, inner); // the message's own copy
    X_INT4 v = 0;
    ASSERT_TRUE(XmsgNextInt4(nested, &v));
    EXPECT_EQ(v, 9);
    ASSERT_TRUE(XmsgNextMsg(m, &nested));
    EXPECT_EQ(nested, inner);
    XutXml got = nullptr;
    ASSERT_TRUE(XmsgNextXml(m, &got));
    X_STR text = nullptr;
    ASSERT_TRUE(XutXmlGetStr(got, &text));
    EXPECT_STREQ(text, "<a/>");
    // Read again: the same value, now held by the field.
    ASSERT_TRUE(XmsgSetCurrent(m, 2));
    XutXml again = nullptr;
    ASSERT_TRUE(XmsgNextXml(m, &again));
    EXPECT_EQ(again, got);
    XmsgDestroy(inner);
}

} // namespace
