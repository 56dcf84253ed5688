// The names-table calls: look-ups by index, removal, renumbering, fill from received
// arrays (hostile ones too) and extraction.
#include <gtest/gtest.h>
#include <plexcore/xmsg.h>

#include <map>
#include <string>
#include <vector>

#include "tests/messages/msg_support.h"

namespace {

using plex::test::NewMsg;

struct Holder {
    Xmsg msg = NewMsg();
    ~Holder() { XmsgDestroy(msg); }
};

// Every index's name, as XmsgGetNameIndex reports it.
std::map<int, std::string> Names(Xmsg m) {
    std::map<int, std::string> names;
    for (int i = 0; i < m->num_fields; i++) {
        X_STR name = nullptr;
        if (XmsgGetNameIndex(m, i, &name))
            names[i] = name;
    }
    return names;
}

TEST(MsgNamesTable, FillKeepsOneNamePerFieldAndOneFieldPerName) {
    Holder h;
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(XmsgAppendInt4(h.msg, i));
    std::vector<X_STR> names = {
        const_cast<X_STR>("a"), const_cast<X_STR>("A"), nullptr,
        const_cast<X_STR>("b"), const_cast<X_STR>("c"), const_cast<X_STR>("d"),
        const_cast<X_STR>("e")};
    std::vector<X_INT4> indices = {0, 1, 2, 0, 4, -1, 3};
    XmsgNamesTableFill(h.msg, names.data(), indices.data(), static_cast<X_INT4>(names.size()));
    // "A" repeats "a" without regard to case, "b" takes a bound index, NULL, 4 and -1 name
    // no field.
    std::map<int, std::string> expected = {{0, "a"}, {3, "e"}};
    EXPECT_EQ(Names(h.msg), expected);
    X_INT4 named = 0;
    ASSERT_TRUE(XmsgGetNumNamedFields(h.msg, &named));
    EXPECT_EQ(named, 2);
    XmsgNamesTableFill(h.msg, nullptr, indices.data(), 3);
    XmsgNamesTableFill(h.msg, names.data(), nullptr, 3);
    ASSERT_TRUE(XmsgGetNumNamedFields(h.msg, &named));
    EXPECT_EQ(named, 2);
}

TEST(MsgNamesTable, ExtractThenFillGivesTheSameNames) {
    Holder h;
    for (int i = 0; i < 6; i++)
        ASSERT_TRUE(XmsgAppendInt4(h.msg, i));
    X_STR *names = nullptr;
    X_INT4 *indices = nullptr;
    X_INT4 count = -1;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XmsgNamesTableExtract(h.msg, &names, &indices, &count));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    for (int i : {0, 2, 5})
        ASSERT_TRUE(plex::msg::NamesBind(h.msg, ("n" + std::to_string(i)).c_str(), i));
    ASSERT_TRUE(XmsgNamesTableExtract(h.msg, &names, &indices, &count));
    ASSERT_EQ(count, 3);
    Holder fresh;
    for (int i = 0; i < 6; i++)
        ASSERT_TRUE(XmsgAppendInt4(fresh.msg, i));
    XmsgNamesTableFill(fresh.msg, names, indices, count);
    EXPECT_EQ(Names(fresh.msg), Names(h.msg));
    XutFree(names);
    XutFree(indices);
    Xmsg clone = XmsgClone(h.msg);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(Names(clone), Names(h.msg));
    XmsgDestroy(clone);
}

TEST(MsgNamesTable, RemovalAndRenumbering) {
    Holder h;
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(XmsgAppendInt4(h.msg, i));
    EXPECT_FALSE(XmsgNamesTableUpdate(h.msg, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_FALSE(XmsgFieldNameDelete(h.msg, "x"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    ASSERT_TRUE(plex::msg::NamesBind(h.msg, "Zero", 0));
    ASSERT_TRUE(plex::msg::NamesBind(h.msg, "three", 3));
    ASSERT_TRUE(XmsgFieldNameDelete(h.msg, "ZERO")); // without regard to case
    ASSERT_TRUE(XmsgNamesTableUpdate(h.msg, 1));
    std::map<int, std::string> expected = {{2, "three"}};
    EXPECT_EQ(Names(h.msg), expected);
    X_STR name = nullptr;
    EXPECT_FALSE(XmsgGetNameIndex(h.msg, 0, &name));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_FALSE(XmsgGetNameIndex(h.msg, 0, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XmsgNamesDelete(h.msg, 2);
    EXPECT_TRUE(Names(h.msg).empty());
}

} // namespace
