// The read and write lists (called from C) and the traversal of every field.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/diag/out.h"
#include "tests/messages/lists_calls.h"
#include "tests/messages/msg_support.h"
#include "tests/support/output.h"

namespace {

using plex::test::NewMsg;

struct Holder {
    Xmsg msg = NewMsg();
    ~Holder() {
        if (msg != nullptr)
            XmsgDestroy(msg);
    }
};

X_INT4 Cursor(Xmsg m) {
    X_INT4 index = -1;
    return XmsgGetCurrent(m, &index) ? index : -1;
}

TEST(MsgLists, EveryCodeWrittenAndReadBackFromC) {
    Holder h, nested;
    ASSERT_TRUE(XmsgAppendInt4(nested.msg, 42));
    XutXml xml = XutXmlCreate("<a/>");
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(plex_lists_write_all(h.msg, plex::test::TestType(), nested.msg, xml), 0);
    XutXmlDestroy(xml);
    X_INT4 fields = 0;
    ASSERT_TRUE(XmsgGetNumFields(h.msg, &fields));
    EXPECT_EQ(fields, 28);
    EXPECT_EQ(plex_lists_read_all(h.msg, plex::test::TestType()), 0);
    // The write-only codes set their items.
    X_STR *scopes = nullptr;
    X_INT4 count = 0;
    ASSERT_TRUE(XmsgGetScopeList(h.msg, &scopes, &count));
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(scopes[0], "scope1");
    XutPtrAry servers = XutPtrAryCreate(1);
    ASSERT_TRUE(XmsgGetDestServerList(h.msg, servers));
    X_INT4 n = 0;
    X_PTR first = nullptr;
    ASSERT_TRUE(XutPtrAryGetItemCount(servers, &n));
    ASSERT_EQ(n, 1);
    ASSERT_TRUE(XutPtrAryGetItemAtIndex(servers, 0, &first));
    EXPECT_STREQ(static_cast<const char *>(first), "server1");
    XutPtrAryDestroy(servers, nullptr, nullptr);
}

TEST(MsgLists, RefusedCodesAndEmptyLists) {
    Holder h;
    ASSERT_TRUE(XmsgAppendInt4(h.msg, 1));
    EXPECT_EQ(plex_lists_refusals(h.msg), 0);
}

TEST(MsgLists, FailureHalfWayAndReadOnly) {
    Holder h;
    EXPECT_EQ(plex_lists_stop_midway(h.msg), 0);
    EXPECT_FALSE(XmsgRead(nullptr, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgWrite(nullptr, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// What a traversal saw of one field, copied out during the call.
struct Seen {
    X_INT2 type;
    X_INT4 unknown;
    bool has_value;
    bool has_count;
    X_INT4 count;
    X_INT4 index;
    std::string name;
    std::vector<unsigned char> copy; // the first bytes the value points at
    X_PTR value;
    XmsgField field;
};

struct Trace {
    std::vector<Seen> seen;
    X_INT4 stop_at = -1;
    X_INT4 stop_with = 0;
};

X_INT4 Record(Xmsg, XmsgTraverseRec *rec, X_PTR arg) {
    auto *trace = static_cast<Trace *>(arg);
    Seen s{};
    s.type = *rec->type;
    s.unknown = rec->unknown;
    s.has_value = rec->value != nullptr;
    s.has_count = rec->count != nullptr;
    s.count = rec->count != nullptr ? *rec->count : -1;
    s.index = rec->index;
    s.name = rec->name != nullptr ? rec->name : "";
    s.value = rec->value;
    s.field = rec->field;
    if (rec->value != nullptr)
        s.copy.assign(static_cast<unsigned char *>(rec->value),
                      static_cast<unsigned char *>(rec->value) + 8);
    trace->seen.push_back(s);
    return rec->index == trace->stop_at ? trace->stop_with : 0;
}

template <typename T> T As(const Seen &s) {
    T v;
    std::memcpy(&v, s.copy.data(), sizeof v < 8 ? sizeof v : 8);
    return v;
}

TEST(MsgTraverse, RecordOfEveryKind) {
    Holder h, nested;
    Xmsg m = h.msg;
    X_INT4 ints[3] = {4, 5, 6};
    X_CONST_STR texts[2] = {"a", "bc"};
    ASSERT_TRUE(XmsgAppendChar(m, 'z'));
    ASSERT_TRUE(XmsgAddNamedInt4(m, "answer", 42));
    ASSERT_TRUE(XmsgAppendInt8(m, -(1LL << 40)));
    ASSERT_TRUE(XmsgAppendReal8(m, 0.25));
    ASSERT_TRUE(XmsgAppendStr(m, "hello"));
    ASSERT_TRUE(XmsgAppendInt4Array(m, ints, 3));
    ASSERT_TRUE(XmsgAppendStrArray(m, texts, 2));
    ASSERT_TRUE(XmsgAppendBinary(m, "xyz", 3));
    ASSERT_TRUE(XmsgAppendUnknown(m, X_MSG_FT_INT4));
    ASSERT_TRUE(XmsgAppendMsg(m, nested.msg));
    ASSERT_TRUE(XmsgAppendBool(m, 1));
    ASSERT_TRUE(XmsgSetCurrent(m, 3));

    Trace t;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XmsgTraverse(m, Record, &t), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    EXPECT_EQ(Cursor(m), 0) << "back at the first field";
    ASSERT_EQ(t.seen.size(), 11u);
    for (size_t i = 0; i < t.seen.size(); i++) {
        EXPECT_EQ(t.seen[i].index, static_cast<X_INT4>(i));
        EXPECT_EQ(t.seen[i].field, plex::test::FieldAt(m, static_cast<int>(i)));
    }
    EXPECT_EQ(t.seen[0].type, X_MSG_FT_CHAR);
    EXPECT_EQ(As<char>(t.seen[0]), 'z');
    EXPECT_FALSE(t.seen[0].has_count);
    EXPECT_EQ(t.seen[1].name, "answer");
    EXPECT_EQ(As<X_INT4>(t.seen[1]), 42);
    EXPECT_EQ(t.seen[0].name, "") << "an unnamed field has no name";
    EXPECT_EQ(As<X_INT8>(t.seen[2]), -(1LL << 40));
    EXPECT_EQ(As<X_REAL8>(t.seen[3]), 0.25);
    EXPECT_STREQ(static_cast<const char *>(t.seen[4].value), "hello");
    EXPECT_FALSE(t.seen[4].has_count);
    ASSERT_TRUE(t.seen[5].has_count);
    EXPECT_EQ(t.seen[5].count, 3);
    EXPECT_EQ(std::memcmp(t.seen[5].value, ints, sizeof ints), 0);
    EXPECT_EQ(t.seen[6].count, 2);
    EXPECT_STREQ(static_cast<X_STR *>(t.seen[6].value)[1], "bc");
    EXPECT_EQ(t.seen[7].count, 3);
    EXPECT_EQ(std::memcmp(t.seen[7].value, "xyz", 3), 0);
    EXPECT_EQ(t.seen[8].unknown, 1);
    EXPECT_FALSE(t.seen[8].has_value);
    EXPECT_FALSE(t.seen[8].has_count);
    EXPECT_EQ(t.seen[9].type, X_MSG_FT_MSG);
    EXPECT_TRUE(t.seen[9].has_value);
    EXPECT_NE(t.seen[9].value, nested.msg) << "the field's own copy";
    EXPECT_EQ(As<X_INT4>(t.seen[10]), 1);
    for (size_t i = 0; i < t.seen.size(); i++)
        EXPECT_EQ(t.seen[i].unknown, i == 8 ? 1 : 0) << i;
}

TEST(MsgTraverse, StopsWithTheCallbacksResult) {
    Holder h;
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(XmsgAppendInt4(h.msg, i));
    Trace t;
    t.stop_at = 1;
    t.stop_with = 5;
    EXPECT_EQ(XmsgTraverse(h.msg, Record, &t), 5);
    EXPECT_EQ(t.seen.size(), 2u);
    EXPECT_EQ(Cursor(h.msg), 0);
}

TEST(MsgTraverse, EmptyMessageAndBadArguments) {
    Holder h;
    Trace t;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XmsgTraverse(h.msg, Record, &t), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    EXPECT_TRUE(t.seen.empty());
    EXPECT_EQ(XmsgTraverse(h.msg, nullptr, &t), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XmsgTraverse(nullptr, Record, &t), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(MsgTraverse, FieldWithoutReaderIsReportedAndSkipped) {
    Holder h;
    ASSERT_TRUE(XmsgAppendInt4(h.msg, 1));
    ASSERT_TRUE(XmsgAppendInt4(h.msg, 2));
    ASSERT_TRUE(XmsgAppendInt4(h.msg, 3));
    // A peer's field of type 66, which has a name but no reader.
    plex::test::FieldAt(h.msg, 1)->type = X_MSG_FT_MSGID;
    plex::test::OutputCapture out;
    Trace t;
    EXPECT_EQ(XmsgTraverse(h.msg, Record, &t), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    ASSERT_EQ(t.seen.size(), 2u);
    EXPECT_EQ(t.seen[0].index, 0);
    EXPECT_EQ(t.seen[1].index, 2);
    EXPECT_EQ(As<X_INT4>(t.seen[1]), 3);
    EXPECT_NE(out.text().find("VES-VT-00145-W"), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("66"), std::string::npos);
    EXPECT_NE(out.text().find("16"), std::string::npos) << "the cursor's byte offset";
}

TEST(MsgTraverse, BelowItsLevelTheSkippedFieldIsNotReported) {
    XutOutCat(9, 145, 0L, 0L); // makes the catalog trace
    XutTraceRec cat = plex::ut::CatalogTrace();
    ASSERT_NE(cat, nullptr);
    ASSERT_TRUE(XutTraceLevelSet(cat, 1));
    Holder h;
    ASSERT_TRUE(XmsgAppendInt4(h.msg, 1));
    plex::test::FieldAt(h.msg, 0)->type = X_MSG_FT_WSTR;
    plex::test::OutputCapture out;
    Trace t;
    EXPECT_EQ(XmsgTraverse(h.msg, Record, &t), 0);
    EXPECT_TRUE(t.seen.empty());
    EXPECT_EQ(out.text(), "");
}

TEST(MsgTraverse, FailedReadsAreUnknownButUnconvertedTextIsPassed) {
    plex::test::FieldAreaBuilder b(false);
    b.Placed(X_MSG_FT_STR, "plain text", 11, 1, plex::test::kOffset, 9999); // no such code page
    b.Raw(X_MSG_FT_INT4_ARRAY, plex::test::kOffset, 64, 0);                 // past the data
    b.Inline(X_MSG_FT_INT4, 4, "\x05\0\0\0", 4);
    Holder h;
    XmsgDestroy(h.msg);
    h.msg = plex::test::Received(b, false);
    Trace t;
    EXPECT_EQ(XmsgTraverse(h.msg, Record, &t), 0);
    ASSERT_EQ(t.seen.size(), 3u);
    EXPECT_EQ(t.seen[0].unknown, 0);
    EXPECT_STREQ(static_cast<const char *>(t.seen[0].value), "plain text");
    EXPECT_EQ(t.seen[1].unknown, 1);
    EXPECT_FALSE(t.seen[1].has_value);
    EXPECT_FALSE(t.seen[1].has_count);
    EXPECT_EQ(t.seen[2].unknown, 0);
    EXPECT_EQ(As<X_INT4>(t.seen[2]), 5);
}

} // namespace
